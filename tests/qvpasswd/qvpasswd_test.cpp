// qvpasswd driven as a user drives it: through a pseudo-terminal for the prompts, and through standard
// input and output for scripted use.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/xserver/ownchild.h"

namespace {

std::string Tool() { return std::string(TAVORIN_BINARY_DIR) + "/src/qvpasswd/qvpasswd"; }

struct Result {
  int status = -1;     // exit status, -1 when the tool did not exit normally
  std::string output;  // standard output and standard error together, CRs removed
  std::string noRun;   // why the tool could not be started (no pipe, no process, no terminal), else ""
};

std::vector<char*> Argv(const std::vector<std::string>& args) {
  static std::string tool;
  tool = Tool();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Waits for the tool's own process (a positive id: never "any child").
int WaitStatus(pid_t pid) {
  int status = 0;
  if (pid <= 0) return -1;
  while (waitpid(pid, &status, 0) != pid)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string WithoutCR(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// Runs the tool with input on standard input (a pipe that is closed after it). Unprivileged: when the
// tests run as root, the tool runs as nobody, whom file modes bind (a child that cannot drop ends 126).
Result RunPiped(const std::vector<std::string>& args, const std::string& input, bool unprivileged = false) {
  Result r;
  int in[2], out[2];
  if (pipe(in) != 0) {
    r.noRun = std::string("pipe: ") + strerror(errno);
    ADD_FAILURE() << r.noRun;
    return r;
  }
  if (pipe(out) != 0) {
    r.noRun = std::string("pipe: ") + strerror(errno);
    ADD_FAILURE() << r.noRun;
    close(in[0]);
    close(in[1]);
    return r;
  }
  std::vector<char*> argv = Argv(args);
  pid_t pid = fork();
  if (pid < 0) {
    r.noRun = std::string("fork: ") + strerror(errno);
    ADD_FAILURE() << r.noRun;
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return r;
  }
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    if (unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) r.output.append(buffer, (size_t)n);
  close(out[0]);
  r.status = WaitStatus(pid);
  r.output = WithoutCR(r.output);
  return r;
}

// A dialogue at a terminal: wait until the tool has printed `expect`, then type `send`.
struct Step {
  std::string expect;
  std::string send;
};

// Reads from the terminal's master side into `seen` until it contains `text` after position `from`.
// Returns the position after the text, or npos on timeout or end of output.
size_t ReadUntil(int master, std::string& seen, size_t from, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::string clean = WithoutCR(seen);
    size_t at = clean.find(text, from);
    if (at != std::string::npos) return at + text.size();
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now())
                   .count();
    if (left <= 0) return std::string::npos;
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buffer[1024];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return std::string::npos;  // EIO once the tool has closed the terminal
    seen.append(buffer, (size_t)n);
  }
}

// Runs the tool on a pseudo-terminal (standard input, output and error), following the dialogue. Where no
// pseudo-terminal can be had (a /dev without one, a container), nothing runs: noRun says why, for the
// test to skip on.
Result RunPty(const std::vector<std::string>& args, const std::vector<Step>& steps) {
  std::vector<char*> argv = Argv(args);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    Result none;
    none.noRun = std::string("no pseudo-terminal for the tool (forkpty: ") + strerror(errno) + ")";
    return none;
  }
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  size_t position = 0;
  for (const Step& step : steps) {
    size_t next = ReadUntil(master, seen, position, step.expect);
    if (next == std::string::npos) {
      ADD_FAILURE() << "never saw \"" << step.expect << "\"; output so far:\n" << WithoutCR(seen);
      SignalOwnChild(pid, SIGKILL);
      break;
    }
    position = next;
    (void)!write(master, step.send.data(), step.send.size());
  }
  ReadUntil(master, seen, position, std::string(1, '\0'));  // everything until the tool ends
  close(master);
  Result r;
  r.status = WaitStatus(pid);
  r.output = WithoutCR(seen);
  return r;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Each test works in a directory of its own, since tests of this program run side by side.
class QvpasswdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "qvpasswd-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    file_ = dir_ + "/passwd";
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    (void)!system(command.c_str());
  }
  // Adds a user from the command line to an existing file.
  void Add(const std::string& user, const std::string& password, const std::string& realName = "") {
    std::vector<std::string> args = {file_, "-a", user, password};
    if (!realName.empty()) args.push_back(realName);
    Result r = RunPiped(args, "");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  std::string dir_;
  std::string file_;
};

TEST_F(QvpasswdTest, AddFromCommandLineCreatesPrivateFileOfHashedLines) {
  Result r = RunPiped({file_, "-a", "alice", "S3cret pass", "Alice Smith"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("\"" + file_ + "\" file does not exist!  Create it? (y|n):"), std::string::npos);
  EXPECT_NE(r.output.find("User \"alice\" has been added.\n"), std::string::npos);
  EXPECT_NE(r.output.find("can be seen by other users"), std::string::npos) << r.output;

  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Add("bob", "pw2");  // no real name: an empty fifth field
  std::string text = Slurp(file_);
  EXPECT_TRUE(std::regex_match(text, std::regex("alice:\\$(y|6)\\$[^:\n]+:::Alice Smith::\n"
                                                "bob:\\$(y|6)\\$[^:\n]+:::::\n")))
      << text;
  EXPECT_EQ(text.find("S3cret"), std::string::npos);
}

TEST_F(QvpasswdTest, VerifyFromCommandLine) {
  Spit(file_, "");
  Add("alice", "S3cret", "Alice");
  Add("alice2", "other");
  struct Case {
    std::string user, password;
    int status;
    std::string message;
  } cases[] = {
      {"alice", "S3cret", 0, "User \"alice\" verified.\n"},
      {"alice", "s3cret", 1, "User \"alice\" incorrect password.\n"},  // differs in case only
      {"alice", "S3cret ", 1, "User \"alice\" incorrect password.\n"},
      {"alice2", "S3cret", 1, "User \"alice2\" incorrect password.\n"},
      {"alic", "S3cret", 1, "User \"alic\" not found in password file.\n"},  // a prefix of a user id
      {"Alice", "S3cret", 1, "User \"Alice\" not found in password file.\n"},
  };
  for (const Case& c : cases) {
    Result r = RunPiped({file_, "-v", c.user, c.password, "ignored real name"}, "");
    EXPECT_EQ(r.status, c.status) << c.user << "/" << c.password << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

TEST_F(QvpasswdTest, DuplicateUserLeavesFileUnchanged) {
  Spit(file_, "");
  Add("alice", "first");
  std::string before = Slurp(file_);
  Result r = RunPiped({file_, "-a", "alice", "second", "Someone Else"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("User \"alice\" already exists!\n"), std::string::npos) << r.output;
  EXPECT_EQ(Slurp(file_), before);
  EXPECT_EQ(RunPiped({file_, "-v", "alice", "first"}, "").status, 0);
}

TEST_F(QvpasswdTest, InteractiveAddAtTerminalAsksTwiceWithoutEcho) {
  Spit(file_, "");
  Result r = RunPty({file_, "-a"},
                    {{"MERO userid: ", "carol\n"},
                     {"MERO user password: ", "Pa55word\n"},
                     {"MERO retype password: ", "Typo\n"},
                     {"Passwords do not match!  Try again!\n", ""},
                     {"MERO user password: ", "Pa55word\n"},
                     {"MERO retype password: ", "Pa55word\n"},
                     {"MERO real name or comment: ", "Carol Jones\n"},
                     {"User \"carol\" has been added.\n\n", ""},
                     {"MERO userid: ", "carol\n"},  // added earlier in this run: seen at once
                     {"User \"carol\" already exists.\n\n", ""},
                     {"MERO userid: ", "dave\n"},
                     {"MERO user password: ", "d4ve\n"},
                     {"MERO retype password: ", "d4ve\n"},
                     {"MERO real name or comment: ", "\n"},
                     {"User \"dave\" has been added.\n\n", ""},
                     {"MERO userid: ", "\n"}});
  if (!r.noRun.empty()) GTEST_SKIP() << r.noRun;
  EXPECT_EQ(r.status, 1) << r.output;  // one user was refused as existing
  // Names typed at the terminal are echoed, passwords never.
  EXPECT_NE(r.output.find("carol"), std::string::npos);
  EXPECT_EQ(r.output.find("Pa55word"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Typo"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("d4ve"), std::string::npos) << r.output;
  EXPECT_TRUE(std::regex_match(Slurp(file_), std::regex("carol:\\$[^:\n]+:::Carol Jones::\n"
                                                        "dave:\\$[^:\n]+:::::\n")))
      << Slurp(file_);

  // A user given on the command line without a password is asked for it at the terminal.
  Result v = RunPty({file_, "-v", "carol"},
                    {{"MERO user password: ", "Pa55word\n"}, {"MERO retype password: ", "Pa55word\n"}});
  ASSERT_EQ(v.noRun, "");
  EXPECT_EQ(v.status, 0) << v.output;
  EXPECT_NE(v.output.find("User \"carol\" verified.\n"), std::string::npos) << v.output;
  EXPECT_EQ(v.output.find("Pa55word"), std::string::npos) << v.output;
}

TEST_F(QvpasswdTest, PasswordsFromStandardInputWhenNotATerminal) {
  Spit(file_, "");
  // Added with the password read from standard input, twice.
  Result add = RunPiped({file_, "-a", "erin"}, "pw-of-erin\npw-of-erin\n");
  EXPECT_EQ(add.status, 0) << add.output;
  EXPECT_EQ(RunPiped({file_, "-v", "erin", "pw-of-erin"}, "").status, 0);

  // Two answers that differ, then end of input: nothing is added and the tool does not hang.
  Result mismatch = RunPiped({file_, "-a", "fay"}, "one\ntwo\n");
  EXPECT_EQ(mismatch.status, 2) << mismatch.output;
  EXPECT_NE(mismatch.output.find("Passwords do not match!  Try again!\n"), std::string::npos);
  EXPECT_EQ(Slurp(file_).find("fay"), std::string::npos);

  // Interactive verification: right, wrong, unknown, then an empty line ends the run.
  Result verify = RunPiped({file_, "-v"},
                           "erin\npw-of-erin\npw-of-erin\n"
                           "erin\nwrong\nwrong\n"
                           "nobody\nx\nx\n"
                           "\n");
  EXPECT_EQ(verify.status, 1) << verify.output;
  std::string out = verify.output;
  size_t a = out.find("User \"erin\" verified.\n\n");
  size_t b = out.find("User \"erin\" incorrect password.\n\n");
  size_t c = out.find("User \"nobody\" not found in password file.\n\n");
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos) << out;
  ASSERT_NE(c, std::string::npos) << out;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

TEST_F(QvpasswdTest, MissingFileIsOfferedForCreationOnly) {
  const std::string offer = "\"" + file_ + "\" file does not exist!  Create it? (y|n):";
  // Declined: nothing is created and nothing is added.
  Result no = RunPiped({file_, "-v", "alice", "pw"}, "n\n");
  EXPECT_EQ(no.status, 2);
  EXPECT_NE(no.output.find(offer), std::string::npos) << no.output;
  EXPECT_FALSE(Exists(file_));

  // A declined offer stops an add, from the command line as interactively, whatever the answer's case:
  // status 1 and no file (a mistyped path gets no stray password file).
  const struct {
    std::vector<std::string> args;
    std::string answer;
  } declines[] = {{{file_, "-a", "alice", "pw"}, "n\n"},
                  {{file_, "-a", "alice", "pw", "Alice"}, "N\n"},
                  {{file_, "-a", "alice"}, "no\npw\npw\n"},
                  {{file_, "-a"}, "n\nalice\npw\npw\n\n"}};
  for (const auto& d : declines) {
    SCOPED_TRACE(d.args.size());
    Result declined = RunPiped(d.args, d.answer);
    EXPECT_EQ(declined.status, 1) << declined.output;
    EXPECT_NE(declined.output.find(offer), std::string::npos) << declined.output;
    EXPECT_EQ(declined.output.find("has been added"), std::string::npos) << declined.output;
    EXPECT_FALSE(Exists(file_));
  }

  // Yes makes the file, for its owner only, and the user is added. A file that does not exist yet holds no
  // user, which is no reason for doubt.
  Result accepted = RunPiped({file_, "-a", "alice", "pw"}, "y\n");
  EXPECT_EQ(accepted.status, 0) << accepted.output;
  EXPECT_NE(accepted.output.find("Create it? (y|n):User \"alice\" has been added.\n"), std::string::npos)
      << accepted.output;
  EXPECT_EQ(accepted.output.find("Can't determine"), std::string::npos) << accepted.output;
  ASSERT_TRUE(Exists(file_));
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(RunPiped({file_, "-v", "alice", "pw"}, "").status, 0);
  ASSERT_EQ(unlink(file_.c_str()), 0);

  // End of input at the question counts as no: a verify stops without creating the file.
  Result eof = RunPiped({file_, "-v", "alice", "pw"}, "");
  EXPECT_EQ(eof.status, 2);
  EXPECT_FALSE(Exists(file_));

  // Other answers ask again; yes creates an empty file, in which the user is then not found.
  Result yes = RunPiped({file_, "-v", "alice", "pw"}, "maybe\n\nyes\n");
  EXPECT_EQ(yes.status, 1) << yes.output;
  EXPECT_NE(yes.output.find(offer + "Create it? (y|n):Create it? (y|n):User"), std::string::npos)
      << yes.output;
  EXPECT_NE(yes.output.find("User \"alice\" not found in password file.\n"), std::string::npos);
  ASSERT_TRUE(Exists(file_));
  EXPECT_EQ(Slurp(file_), "");

  // An existing file is never offered for creation, so never emptied.
  Add("alice", "pw");
  std::string before = Slurp(file_);
  Result again = RunPiped({file_, "-a", "bob", "pw"}, "y\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.output.find("does not exist"), std::string::npos);
  EXPECT_EQ(Slurp(file_).compare(0, before.size(), before), 0);
}

TEST_F(QvpasswdTest, FileThatCannotBeReadIsAnError) {
  // A directory in place of the file cannot be read even by root.
  ASSERT_EQ(mkdir(file_.c_str(), 0700), 0);
  for (const char* option : {"-v", "-a"}) {
    Result r = RunPiped({file_, option, "alice", "pw"}, "y\n");
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_NE(r.output.find("Can't open password file!"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("does not exist"), std::string::npos) << r.output;
  }
  Result interactive = RunPiped({file_, "-a"}, "alice\n");
  EXPECT_EQ(interactive.status, 2);
}

TEST_F(QvpasswdTest, FileWithoutReadPermissionIsAnError) {
  // The tool runs as a user that file modes bind (nobody, when the tests run as root): the same file is
  // read while its mode lets that user read it, and refused once it does not.
  Spit(file_, "");
  Add("alice", "pw");
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  Result readable = RunPiped({file_, "-v", "alice", "pw"}, "", true);
  EXPECT_EQ(readable.status, 0) << readable.output;
  ASSERT_EQ(chmod(file_.c_str(), 0), 0);
  Result r = RunPiped({file_, "-v", "alice", "pw"}, "y\n", true);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("Can't open password file!"), std::string::npos) << r.output;
}

TEST_F(QvpasswdTest, RefusedFieldsLeaveFileUnchanged) {
  Spit(file_, "");
  Add("alice", "pw");
  std::string before = Slurp(file_);
  struct Case {
    std::vector<std::string> args;
    std::string input, message;
  } cases[] = {
      {{"-a", "", "pw"}, "", "User id must not be empty."},
      {{"-a", "eve:0", "pw"}, "", "must not contain"},
      {{"-a", "eve\nmallory", "pw"}, "", "must not contain"},
      {{"-a", "eve", "pw", "Eve:Admin"}, "", "must not contain"},
      {{"-a", "eve", "pw", "Eve\rX"}, "", "must not contain"},
      {{"-a", "eve", ""}, "", "Password must not be empty."},
      {{"-a", "eve", "pw", std::string(300, 'x')}, "", "longer than 255"},
      {{"-a", std::string(240, 'e'), "pw"}, "", "longer than 255"},
      {{"-a", "eve"}, "\n\n", "Password must not be empty."},  // empty answers, then end of input
      {{"-a", "eve"}, std::string(2000, 'p') + "\n", "Password too long."},
      {{"-a"}, "eve:x\n\n", "must not contain"},
      {{"-v", ""}, "", "User id must not be empty."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {file_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = RunPiped(args, c.input);
    EXPECT_EQ(r.status, 2) << c.message << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(Slurp(file_), before) << c.message;
  }
}

TEST_F(QvpasswdTest, UsageTextForBadCommandLines) {
  const std::string usage =
      "   Usage: qvpasswd pwfile -a [user [password [real name]]]  -- add a user\n"
      "                   pwfile -v [user [password]]]             -- verify a user\n";
  std::vector<std::vector<std::string>> lines = {
      {},
      {file_},
      {file_, "-x"},
      {file_, "-A", "alice", "pw"},  // options are compared with letter case
      {file_, "-a", "alice", "pw", "Alice", "extra"},
  };
  for (const auto& args : lines) {
    Result r = RunPiped(args, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, usage);
  }
  EXPECT_FALSE(Exists(file_));
  // Every spelling of the two options is known.
  Spit(file_, "");
  const char* adds[] = {"-a", "-add", "-adduser", "-add_user"};
  const char* verifies[] = {"-v", "-verify", "-verifyuser", "-verify_user"};
  for (int i = 0; i < 4; i++) {
    std::string user = std::string("u") + std::to_string(i);
    EXPECT_EQ(RunPiped({file_, adds[i], user, "pw"}, "").status, 0) << adds[i];
    EXPECT_EQ(RunPiped({file_, verifies[i], user, "pw"}, "").status, 0) << verifies[i];
  }
}

TEST_F(QvpasswdTest, AddedLineStaysALineOfItsOwn) {
  // A hand-edited file whose last line lacks its line end.
  Spit(file_, "");
  Add("alice", "pw");
  std::string text = Slurp(file_);
  text.pop_back();
  Spit(file_, text);
  Add("bob", "pw2");
  EXPECT_EQ(RunPiped({file_, "-v", "alice", "pw"}, "").status, 0);
  EXPECT_EQ(RunPiped({file_, "-v", "bob", "pw2"}, "").status, 0);
}

// The server and -v stop at the first empty line of the file. A file edited by hand with such a line
// before its end takes no user, from the command line or at the prompts: the user would never be found,
// and one already after the line would be added twice. A file whose end would turn the added line into
// one after an empty line has it cut off again. Either way the file stays as it was.
TEST_F(QvpasswdTest, AddNeverPutsAUserWhereTheFileIsNotRead) {
  Spit(file_, "");
  Add("alice", "pw-a");
  Add("bob", "pw-b");
  const std::string alice = Slurp(file_).substr(0, Slurp(file_).find('\n') + 1);
  const std::string bob = Slurp(file_).substr(alice.size());
  struct Case {
    const char* what;
    std::string text;
    int status;
    std::string message;
    bool bobUnread;  // bob's line stands after the empty line: adding bob again would add him twice
  } cases[] = {
      {"empty line between users", alice + "\n" + bob, 2, "Line 2 of", true},
      {"empty line at the end", alice + bob + "\n", 2, "Line 3 of", false},
      {"empty line first", "\n" + alice + bob, 2, "Line 1 of", true},
      {"CR LF line between users", alice + "\r\n" + bob, 2, "Line 2 of", true},
      {"CR alone at the end", alice + bob + "\r", 1, "could not be added", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spit(file_, c.text);
    std::vector<std::string> users = {"carol"};
    if (c.bobUnread) users.push_back("bob");
    for (const std::string& user : users) {
      Result add = RunPiped({file_, "-a", user, "pw-new"}, "");
      EXPECT_EQ(add.status, c.status) << add.output;
      EXPECT_NE(add.output.find(c.message), std::string::npos) << add.output;
      EXPECT_EQ(add.output.find("has been added"), std::string::npos) << add.output;
      EXPECT_EQ(Slurp(file_), c.text);
    }
    Result prompts = RunPiped({file_, "-a"}, "carol\npw-new\npw-new\nCarol\n\n");
    EXPECT_NE(prompts.status, 0) << prompts.output;
    EXPECT_EQ(prompts.output.find("has been added"), std::string::npos) << prompts.output;
    EXPECT_EQ(Slurp(file_), c.text);
  }
  // Without the empty line the same file takes the user, and -v finds it.
  Spit(file_, alice + bob);
  Add("carol", "pw-c");
  EXPECT_EQ(RunPiped({file_, "-v", "carol", "pw-c"}, "").status, 0);
}

// -v at the prompts succeeds only when it verified someone: input that is empty, or that ends before a
// user's password was given twice, checked nothing, and a script reading the status must not see success.
TEST_F(QvpasswdTest, InteractiveVerifyOfNobodyIsNoSuccess) {
  Spit(file_, "");
  Add("erin", "pw-e");
  struct Case {
    const char* input;
    int status;
  } cases[] = {
      {"", 1},
      {"\n", 1},
      {"erin\n", 1},
      {"erin\npw-e\n", 1},
      {"erin\npw-e\npw-e\nerin\npw-e\n", 1},
      {"erin\npw-e\npw-e\n", 0},
      {"erin\npw-e\npw-e\n\n", 0},
  };
  for (const Case& c : cases) {
    Result r = RunPiped({file_, "-v"}, c.input);
    EXPECT_EQ(r.status, c.status) << "input: " << c.input << "\n" << r.output;
  }
}

}  // namespace
