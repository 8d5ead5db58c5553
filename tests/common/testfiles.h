// Files and folders for test fixtures, shared by every test program.
#ifndef TAVORIN_TESTS_TESTFILES_H
#define TAVORIN_TESTS_TESTFILES_H

#include <string>
#include <vector>

// Writes a file, creating its parent folders.
void WriteFile(const std::string &path, const std::string &content);
// The whole file, or the empty string when it cannot be read.
std::string ReadFile(const std::string &path);
// The names in a folder, less "." and "..", sorted; none when it cannot be read.
std::vector<std::string> SortedNames(const std::string &dir);
// A fresh empty folder below the test's working directory, named after `name` and the process. It is
// removed when the test that made it passes (a folder made by a suite's set-up: when the whole run passes)
// and kept, with a line saying where, when it fails.
std::string MakeScratchDir(const std::string &name);
// Has a folder that the caller made go or stay with the scratch folders made at this point, as above.
void AddScratchDir(const std::string &dir);
// The staging folders of runs of mkbook or idxforge in a folder: the names there that are prefix and six
// letters or digits (".NAME.mkbook." in books/ for a book's compiles, ".libidx.new." in the collection's
// folder for its index).
std::vector<std::string> StagingFolders(const std::string &dir, const std::string &prefix);
// Runs a shell command and returns its standard output; *status, when given, receives its exit status
// (-1 when it did not exit normally).
std::string RunCommand(const std::string &command, int *status = nullptr);

// The text with every occurrence of from replaced by to (from not empty), left to right, never in what was
// put in.
std::string Replaced(std::string text, const std::string &from, const std::string &to);

// Sets an environment variable (a null value unsets it) for the rest of the scope; its old value, or its
// absence, comes back at the end of the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    // Sets it again, to another value.
    void set(const char *value);

  private:
    std::string name_, old_;
    bool had_;
};

// Latin-1 text in UTF-8 (the same characters).
std::string Utf8OfLatin1(const std::string &latin1);

// A book of a collection made at test time: its name and the body of its one chapter.
struct TestBook {
    const char *name;
    std::string body;
};
// Two books of one chapter with accented words: "latin" compiled from Latin-1 sources, with the words "a"
// and "d" and a word holding the byte 0x1A ("&#26;mega"), and "utf" from UTF-8, with a word holding a
// character beyond Latin-1 ("\xc5\x93uvre").
extern const std::vector<TestBook> kLatinAndUtf8Books;
// Compiles a book (titled with its name, one chapter "Only" holding the body) into the collection coll with
// mkbook: "" when it went through, else what mkbook said; *said (when given) gets what it said either way.
std::string CompileBook(const std::string &coll, const TestBook &book, std::string *said = nullptr);
// Compiles each book with CompileBook, then the collection's index with idxforge (all books, every element):
// "" when both went through, else what the tool that failed said. The index is built once the file system's
// clock has moved past the compiles (PassTheFileClock), as when a keeper indexes a while after compiling:
// it then knows each book's files by which files they are.
std::string CompileCollection(const std::string &coll, const std::vector<TestBook> &books);
// Returns once a file changed in the folder dir is stamped later than every change made before the call:
// the file system stamps changes in steps of its clock, and a collection index keeps which files a book's
// entry was made from only for files changed in a step before its build began.
void PassTheFileClock(const std::string &dir);

// The kinds of file that are not regular which the fences against such files are tested with.
extern const char *const kNotRegularKinds[3];  // "FIFO", "link to /dev/zero", "folder"
// Puts a file of one of those kinds in the place of path; the file there, if any, is kept beside it
// (PATH.kept) for RestoreFile. A failure is a test failure.
void ReplaceWithNotRegular(const std::string &path, const std::string &kind);
// Removes what stands at path and puts the kept file back, when there is one.
void RestoreFile(const std::string &path);
// The reason a save of one of the program's own files gives when a file of that kind stands in its place.
std::string NotRegularReason(const std::string &kind);

#endif
