// qvpasswd: adds users to, and verifies users against, the password file of the gateway's Basic
// authentication.
//
//   qvpasswd pwfile -a [user [password [real name]]]   add a user (interactively without a user)
//   qvpasswd pwfile -v [user [password]]               verify a user (interactively without a user)
//
// The file holds one user per line, "user:hash:::real name::", where hash is a salted crypt(3) hash of the
// password. Lines are only ever appended; an existing file is never rewritten, and cut back only to its
// own length: a line that cannot be written whole (a full disk, the file size limit) is cut off again, so
// the file is left byte for byte as it was. A missing file is offered for creation, and a new file is made
// readable and writable by its owner only; an add whose offer is declined stops there.
//
// Passwords not given on the command line are read from the terminal without echo, or from standard
// input when that is not a terminal; each is asked twice.
//
// The gateway and -v read the file up to its first empty line. An add never puts a user where they do not
// look: a file with an empty line before its end is refused, unchanged, and an added line is read back
// with the shared reader before the add is reported (a line that would not be found is cut off again).
//
// Exit status: 0 when the user was added or verified; 1 when the user exists already, is not in the
// file or gave a wrong password, when an add was declined its new file or its line could not be written
// or found, and when an interactive -v verified nobody (its input ended before a user's passwords);
// 2 for a usage error, refused input or a file that cannot be used.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "gateway/qvpwfile.h"

namespace {

enum { kExitDone = 0, kExitRefused = 1, kExitError = 2 };

// Longest line read from standard input, line end not counted.
const size_t kInputSize = 1024;

const char Usage[] =
    "   Usage: qvpasswd pwfile -a [user [password [real name]]]  -- add a user\n"
    "                   pwfile -v [user [password]]]             -- verify a user\n";

struct Option {
  char name[32];
  int (*handler)(int argc, char** argv);
};

int AddUser(int argc, char** argv);
int VerifyUser(int argc, char** argv);

const Option Options[8] = {
    {"-a", AddUser},      {"-add", AddUser},      {"-adduser", AddUser},      {"-add_user", AddUser},
    {"-v", VerifyUser},   {"-verify", VerifyUser}, {"-verifyuser", VerifyUser}, {"-verify_user", VerifyUser},
};

// ---------------------------------------------------------------------------------------------------
// Reading from standard input

// Reads one line of standard input into buffer (size bytes), without its line end.
// Returns the line's length, -1 at end of input before any character, or -2 when the line does not fit
// (the rest of it is read and dropped).
int _ReadLine(char* buffer, size_t size) {
  size_t length = 0;
  int tooLong = 0;
  int c;
  while ((c = getchar()) != EOF && c != '\n') {
    if (length + 1 < size) {
      buffer[length++] = (char)c;
    } else {
      tooLong = 1;
    }
  }
  buffer[length] = '\0';
  if (tooLong) {
    explicit_bzero(buffer, size);
    return -2;
  }
  if (c == EOF && length == 0) return -1;
  return (int)length;
}

// Prints prompt and reads one line: as _ReadLine.
int GetInput(const char* prompt, char* buffer, size_t size) {
  fputs(prompt, stdout);
  fflush(stdout);
  int length = _ReadLine(buffer, size);
  if (length == -2) fputs("Input line too long.\n", stderr);
  return length;
}

// Asks prompt until the answer begins with y or n (either case). End of input answers no.
int YesNo(const char* prompt) {
  char answer[kInputSize];
  for (;;) {
    fputs(prompt, stdout);
    fflush(stdout);
    int length = _ReadLine(answer, sizeof answer);
    if (length == -1) {
      fputs("\n", stdout);
      return 'N';
    }
    if (length < 0) continue;
    const char* p = answer;
    while (*p == ' ' || *p == '\t') p++;
    if (*p == 'y' || *p == 'Y') return 'Y';
    if (*p == 'n' || *p == 'N') return 'N';
  }
}

// Terminal settings saved while echo is off, so that a signal can put them back.
struct termios _savedTerminal;
volatile sig_atomic_t _echoIsOff = 0;

void _RestoreTerminalOnSignal(int sig) {
  int saved = errno;
  if (_echoIsOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &_savedTerminal);
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved;
}

// Prints prompt and reads a password line: from the terminal with echo off when standard input is a
// terminal, else as a plain line of standard input. Returns as _ReadLine.
int _ReadPassword(const char* prompt, char* buffer, size_t size) {
  int terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &_savedTerminal) == 0;
  struct sigaction action, oldActions[4];
  const int signals[4] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  if (terminal) {
    memset(&action, 0, sizeof action);
    action.sa_handler = _RestoreTerminalOnSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 4; i++) sigaction(signals[i], &action, &oldActions[i]);
    struct termios quiet = _savedTerminal;
    quiet.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) _echoIsOff = 1;
  }
  fputs(prompt, stdout);
  fflush(stdout);
  int length = _ReadLine(buffer, size);
  if (terminal) {
    if (_echoIsOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &_savedTerminal);
    _echoIsOff = 0;
    for (int i = 0; i < 4; i++) sigaction(signals[i], &oldActions[i], nullptr);
  } else {
    fputs("\n", stdout);
  }
  if (length == -2) fputs("Password too long.\n", stderr);
  return length;
}

// Asks for a password and its retyping until both agree and are acceptable. The password goes to
// buffer (size bytes). Returns 0, or -1 at end of input.
int _AskPassword(char* buffer, size_t size) {
  char again[kInputSize];
  for (;;) {
    int length = _ReadPassword("MERO user password: ", buffer, size);
    if (length == -1) return -1;
    if (length == -2) continue;
    if (length == 0) {
      fputs("Password must not be empty.\n", stderr);
      continue;
    }
    if ((size_t)length > QVL_PWFILE_PASSWORD_MAX) {
      explicit_bzero(buffer, size);
      fputs("Password too long.\n", stderr);
      continue;
    }
    for (;;) {
      int second = _ReadPassword("MERO retype password: ", again, sizeof again);
      if (second == -1) {
        explicit_bzero(buffer, size);
        return -1;
      }
      if (second >= 0 && strcmp(buffer, again) == 0) {
        explicit_bzero(again, sizeof again);
        return 0;
      }
      explicit_bzero(again, sizeof again);
      fputs("Passwords do not match!  Try again!\n", stdout);
      length = _ReadPassword("MERO user password: ", buffer, size);
      if (length == -1) return -1;
      if (length <= 0 || (size_t)length > QVL_PWFILE_PASSWORD_MAX) break;  // ask afresh
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Hashing

// Hashes password with a fresh salt into out (size bytes). Returns 0 or -1 with a message.
int EncryptPassword(const char* password, char* out, size_t size) {
  if (QvlPwFileHashPassword(password, out, size) != 0) {
    fputs("Can't hash the password.\n", stderr);
    return -1;
  }
  return 0;
}

// Asks for a password twice and hashes it into out. Returns 0, or -1 at end of input or when hashing
// fails.
int GetEncryptedPassword(char* out, size_t size) {
  char password[kInputSize];
  if (_AskPassword(password, sizeof password) != 0) return -1;
  int status = EncryptPassword(password, out, size);
  explicit_bzero(password, sizeof password);
  return status;
}

// ---------------------------------------------------------------------------------------------------
// The file

// Creates path, which must not exist yet, readable and writable by its owner only. Returns a descriptor
// open for reading and appending, or -1.
int CreateFile(const char* path) {
  return open(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

// Opens the password file for reading (mode "r") or for reading and appending (mode "a"). When it does
// not exist, offers to create it. Returns the stream, or null (after a message) when the file cannot be
// opened, is not a regular file, or its creation was declined.
//
// With offer false a missing file is created without asking, as appending always does. *declined (when
// given) tells whether a null result means that creation was declined.
FILE* OpenFile(const char* path, const char* mode, bool offer = true, bool* declined = nullptr) {
  int append = mode[0] == 'a';
  if (declined != nullptr) *declined = false;
  // The open never waits (a FIFO in the file's place); what was opened is checked below.
  int fd = open(path, (append ? O_RDWR | O_APPEND : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (offer) {
      printf("\"%s\" file does not exist!  ", path);
      if (YesNo("Create it? (y|n):") != 'Y') {
        if (declined != nullptr) *declined = true;
        return nullptr;
      }
    }
    fd = CreateFile(path);
  }
  if (fd < 0) {
    perror("Can't open password file!");
    return nullptr;
  }
  struct stat st;
  int usable = fstat(fd, &st) == 0;
  if (usable && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    usable = 0;
  }
  int now = usable ? fcntl(fd, F_GETFL) : -1;
  if (usable && (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0)) usable = 0;
  if (!usable) {
    perror("Can't open password file!");
    close(fd);
    return nullptr;
  }
  FILE* stream = fdopen(fd, append ? "a+" : "r");
  if (stream == nullptr) {
    perror("Can't open password file!");
    close(fd);
  }
  return stream;
}

// Searches stream from its current position for user. Returns 1 with the entry in entry when found, 0
// when not, -1 when reading fails.
int _SearchUser(FILE* stream, const char* user, QvlPwEnt* entry) {
  for (;;) {
    int status = QvlPwFileReadEntry(stream, entry);
    if (status < 0) {
      perror("Can't read password file!");
      return -1;
    }
    if (status == 0) return 0;
    if (strcmp(entry->pw_name, user) == 0) return 1;
  }
}

// 1 when the file has a line for user, 0 when not, -1 when that cannot be determined, -2 when the file is
// missing and its creation was declined (nothing is said then).
int FindUser(const char* path, const char* user) {
  bool declined = false;
  FILE* stream = OpenFile(path, "r", true, &declined);
  if (stream == nullptr) {
    if (declined) return -2;
    printf("Can't determine if user \"%s\" exists\n", user);
    return -1;
  }
  QvlPwEnt entry;
  int found = _SearchUser(stream, user, &entry);
  fclose(stream);
  if (found < 0) printf("Can't determine if user \"%s\" exists\n", user);
  return found;
}

// Appends one line to the file behind stream (open for reading and appending). A last line that lacks
// its line end gets one first, so that the new line stays a line of its own. The line goes straight to the
// descriptor, never through the stream's buffer, so that nothing of it is left to be written later. A line
// that cannot be written whole is cut off again, the file left at its old length. Returns 0 or -1 with a
// message.
int _AppendLine(FILE* stream, const char* line, off_t* oldSize) {
  int fd = fileno(stream);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    perror("Can't write password file!");
    return -1;
  }
  *oldSize = st.st_size;
  std::string text;
  if (st.st_size > 0) {
    char last = '\n';
    if (pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text += '\n';
  }
  text += line;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int failure = n < 0 ? errno : EIO;
      if (done > 0 && ftruncate(fd, st.st_size) != 0) {
        perror("Can't cut the password file back to its old length");
      }
      errno = failure;
      perror("Can't write password file!");
      return -1;
    }
    done += (size_t)n;
  }
  return 0;
}

// Number of the first empty line of the file behind stream (a line end alone, or a carriage return and
// its line end), where the shared reader stops, when there are lines after it or it is the file's last;
// 0 when the reader reads the whole file. -1 when the file cannot be read.
long _EmptyLineBeforeEnd(FILE* stream) {
  rewind(stream);
  QvlPwEnt entry;
  int status;
  while ((status = QvlPwFileReadEntry(stream, &entry)) == 1) {
  }
  explicit_bzero(&entry, sizeof entry);
  if (status < 0) return -1;
  bool atEnd = feof(stream) != 0;
  // Counted again line by line: the reader skips over-long lines without counting them.
  rewind(stream);
  if (atEnd) return 0;
  long number = 1;
  int c, previous = '\n', beforePrevious = '\n';
  while ((c = getc(stream)) != EOF) {
    if (c == '\n') {
      if (previous == '\n' || (previous == '\r' && beforePrevious == '\n')) return number;
      number++;
    }
    beforePrevious = previous;
    previous = c;
  }
  return number;
}

// Refuses a file whose entries end at an empty line before its end: a user appended there would never be
// found by the gateway or by -v, and a user already after it would be added a second time. Returns 0 when
// the file can take a user, else -1 after a message.
int _CheckEntriesReachTheEnd(FILE* stream, const char* path) {
  long line = _EmptyLineBeforeEnd(stream);
  if (line < 0) {
    perror("Can't read password file!");
    return -1;
  }
  if (line > 0) {
    fprintf(stderr,
            "Line %ld of \"%s\" is empty: the server and -v stop reading there, so a user added after it\n"
            "would never be found. Remove the empty line, and add the user again.\n",
            line, path);
    return -1;
  }
  return 0;
}

// Reads the file back after line for user was appended (the file was oldSize bytes before): an entry of
// user with hash must be found where the gateway looks. A line that is not found is cut off again.
// Returns 0, or -1 after a message.
int _CheckAddedLineIsFound(FILE* stream, const char* path, const char* user, const char* hash,
                           off_t oldSize) {
  rewind(stream);
  QvlPwEnt entry;
  int found = _SearchUser(stream, user, &entry);
  bool same = found == 1 && strcmp(entry.pw_passwd, hash) == 0;
  explicit_bzero(&entry, sizeof entry);
  if (same) return 0;
  if (ftruncate(fileno(stream), oldSize) != 0) perror("Can't cut the password file back to its old length");
  fprintf(stderr, "User \"%s\" could not be added to \"%s\" where the server finds it; the file is left as "
          "it was.\n", user, path);
  return -1;
}

// ---------------------------------------------------------------------------------------------------
// Checks of what goes into a line

int _CheckUser(const char* user) {
  if (user[0] == '\0') {
    fputs("User id must not be empty.\n", stderr);
    return 0;
  }
  if (!QvlPwFileFieldIsValid(user)) {
    fputs("User id must not contain \":\", carriage returns or line feeds.\n", stderr);
    return 0;
  }
  return 1;
}

int _CheckRealName(const char* realName) {
  if (!QvlPwFileFieldIsValid(realName)) {
    fputs("Real name must not contain \":\", carriage returns or line feeds.\n", stderr);
    return 0;
  }
  return 1;
}

// Makes the line for user into line (QVL_PWFILE_LINE_MAX + 1 bytes). Returns 0 or -1 with a message.
int _MakeLine(char* line, const char* user, const char* hash, const char* realName) {
  if (QvlPwFileFormatLine(line, QVL_PWFILE_LINE_MAX + 1, user, hash, realName) < 0) {
    fprintf(stderr, "The entry of user \"%s\" would be longer than %d characters.\n", user,
            QVL_PWFILE_LINE_MAX);
    return -1;
  }
  return 0;
}

void _WarnVisiblePassword() {
  fputs("Warning: a password given on the command line can be seen by other users of this system.\n",
        stderr);
}

// ---------------------------------------------------------------------------------------------------
// Adding

// After an add whose line could not be written (it was cut back off): a password file that this run made
// (existed: whether the name was there before) and that holds nothing goes again, so that a failed add
// leaves no empty file behind.
void _RemoveFileMadeForNothing(const char* path, bool existed) {
  struct stat now;
  if (!existed && stat(path, &now) == 0 && S_ISREG(now.st_mode) && now.st_size == 0) unlink(path);
}

int AddUsersInteractively(const char* path) {
  // A file that the offer below makes goes again when no line could be written into it.
  struct stat before;
  bool existed = lstat(path, &before) == 0;
  bool declined = false;
  FILE* stream = OpenFile(path, "a", true, &declined);
  if (stream == nullptr) return declined ? kExitRefused : kExitError;
  if (_CheckEntriesReachTheEnd(stream, path) != 0) {
    fclose(stream);
    return kExitError;
  }
  int status = kExitDone;
  bool failedWrite = false;
  char user[kInputSize];
  char realName[kInputSize];
  char hash[QVL_PWFILE_HASH_SIZE];
  char line[QVL_PWFILE_LINE_MAX + 1];
  for (;;) {
    int length = GetInput("MERO userid: ", user, sizeof user);
    if (length == -1 || length == 0) break;
    if (length < 0 || !_CheckUser(user)) {
      status = kExitError;
      continue;
    }
    int found = FindUser(path, user);
    if (found < 0) {
      status = kExitError;
      break;
    }
    if (found == 1) {
      printf("User \"%s\" already exists.\n\n", user);
      if (status == kExitDone) status = kExitRefused;
      continue;
    }
    if (GetEncryptedPassword(hash, sizeof hash) != 0) {
      status = kExitError;
      break;
    }
    length = GetInput("MERO real name or comment: ", realName, sizeof realName);
    if (length == -1) realName[0] = '\0';
    if (length == -2 || !_CheckRealName(realName) || _MakeLine(line, user, hash, realName) != 0) {
      status = kExitError;
      continue;
    }
    off_t oldSize = 0;
    if (_AppendLine(stream, line, &oldSize) != 0) {
      status = kExitRefused;
      failedWrite = true;
      break;
    }
    if (_CheckAddedLineIsFound(stream, path, user, hash, oldSize) != 0) {
      status = kExitRefused;
      failedWrite = true;
      break;
    }
    printf("User \"%s\" has been added.\n\n", user);
  }
  if (fclose(stream) != 0) {
    status = kExitError;
    failedWrite = true;
  }
  if (failedWrite) _RemoveFileMadeForNothing(path, existed);
  return status;
}

int AddUser(int argc, char** argv) {
  const char* path = argv[1];
  int words = argc - 3;
  if (words == 0) return AddUsersInteractively(path);
  const char* user = argv[3];
  const char* realName = words >= 3 ? argv[5] : "";
  if (!_CheckUser(user) || !_CheckRealName(realName)) return kExitError;
  if (words >= 2) {
    _WarnVisiblePassword();
    if (argv[4][0] == '\0') {
      fputs("Password must not be empty.\n", stderr);
      return kExitError;
    }
  }
  // A file that the offer below makes for this line goes again when the line cannot be written.
  struct stat before;
  bool existed = lstat(path, &before) == 0;
  int found = FindUser(path, user);
  if (found == -2) return kExitRefused;  // the file was not to be made
  if (found < 0) return kExitError;
  if (found == 1) {
    printf("User \"%s\" already exists!\n", user);
    return kExitRefused;
  }
  if (existed) {
    FILE* check = OpenFile(path, "r", false);
    if (check == nullptr) return kExitError;
    int refused = _CheckEntriesReachTheEnd(check, path);
    fclose(check);
    if (refused != 0) return kExitError;
  }
  char hash[QVL_PWFILE_HASH_SIZE];
  if (words == 1 ? GetEncryptedPassword(hash, sizeof hash) != 0
                 : EncryptPassword(argv[4], hash, sizeof hash) != 0)
    return kExitError;
  char line[QVL_PWFILE_LINE_MAX + 1];
  if (_MakeLine(line, user, hash, realName) != 0) return kExitError;
  // Appending creates a missing file (owner only) without asking again: it was offered above.
  FILE* stream = OpenFile(path, "a", false);
  if (stream == nullptr) return kExitError;
  off_t oldSize = 0;
  int failed = _AppendLine(stream, line, &oldSize);
  if (!failed && _CheckAddedLineIsFound(stream, path, user, hash, oldSize) != 0) failed = 1;
  if (fclose(stream) != 0 && !failed) {
    perror("Can't write password file!");
    failed = 1;
  }
  if (failed) {
    _RemoveFileMadeForNothing(path, existed);
    return kExitRefused;
  }
  printf("User \"%s\" has been added.\n", user);
  return kExitDone;
}

// ---------------------------------------------------------------------------------------------------
// Verifying

// Looks user up from the current position of stream and prints the outcome. Returns an exit status.
int _VerifyInStream(FILE* stream, const char* user, const char* password) {
  QvlPwEnt entry;
  int found = _SearchUser(stream, user, &entry);
  int status;
  if (found < 0) {
    status = kExitError;
  } else if (found == 0) {
    printf("User \"%s\" not found in password file.\n", user);
    status = kExitRefused;
  } else if (QvlPwFileCheckPassword(&entry, password)) {
    printf("User \"%s\" verified.\n", user);
    status = kExitDone;
  } else {
    printf("User \"%s\" incorrect password.\n", user);
    status = kExitRefused;
  }
  explicit_bzero(&entry, sizeof entry);
  return status;
}

int VerifyUsersInteractively(const char* path) {
  FILE* stream = OpenFile(path, "r");
  if (stream == nullptr) return kExitError;
  int status = kExitDone;
  int asked = 0;
  char user[kInputSize];
  char password[kInputSize];
  for (;;) {
    int length = GetInput("MERO userid: ", user, sizeof user);
    if (length == -1 || length == 0) break;
    if (length < 0) {
      status = kExitError;
      continue;
    }
    // Input that ends before the user's password was given twice verified nobody.
    if (_AskPassword(password, sizeof password) != 0) {
      printf("User \"%s\" not verified: the input ended.\n", user);
      if (status < kExitRefused) status = kExitRefused;
      break;
    }
    asked++;
    rewind(stream);
    int outcome = _VerifyInStream(stream, user, password);
    explicit_bzero(password, sizeof password);
    fputs("\n", stdout);
    if (outcome > status) status = outcome;
    if (outcome == kExitError) break;
  }
  fclose(stream);
  // A script that checks a password this way must never read success from a run that checked nothing.
  if (asked == 0 && status == kExitDone) {
    fputs("No user was verified.\n", stdout);
    status = kExitRefused;
  }
  return status;
}

int VerifyUser(int argc, char** argv) {
  const char* path = argv[1];
  int words = argc - 3;
  if (words == 0) return VerifyUsersInteractively(path);
  const char* user = argv[3];
  if (!_CheckUser(user)) return kExitError;
  char password[kInputSize];
  if (words == 1) {
    if (_AskPassword(password, sizeof password) != 0) return kExitError;
  } else {
    _WarnVisiblePassword();
    if (strlen(argv[4]) >= sizeof password) {
      fputs("Password too long.\n", stderr);
      return kExitError;
    }
    strcpy(password, argv[4]);
  }
  FILE* stream = OpenFile(path, "r");
  int status = kExitError;
  if (stream != nullptr) {
    status = _VerifyInStream(stream, user, password);
    fclose(stream);
  }
  explicit_bzero(password, sizeof password);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering keeps messages in order with the prompts even when output goes to a pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // A write past the file size limit then fails with EFBIG, and the line is cut off again, where the
  // signal's default action would end the tool with half a line in the file.
  signal(SIGXFSZ, SIG_IGN);
  if (argc < 3 || argc > 6) {
    fputs(Usage, stdout);
    return kExitError;
  }
  for (const Option& option : Options) {
    if (strcmp(argv[2], option.name) == 0) return option.handler(argc, argv);
  }
  fputs(Usage, stdout);
  return kExitError;
}
