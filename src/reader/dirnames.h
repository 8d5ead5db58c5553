// The file names of a reader window's file dialog: the names in one directory, sorted, without those that
// begin with '.' and without the temporary files of saves ("NAME.save.XXXXXX").
#ifndef TAVORIN_READER_DIRNAMES_H
#define TAVORIN_READER_DIRNAMES_H

#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

struct _Ilist;

// A new item list of the names (the caller destroys it with ILISTdestroy); empty when the directory cannot
// be read or `dir` is null.
_Ilist* _READERdirNames(const char* dir);

// The longest name the file dialog of `dir` may take: one that fits the window's name buffer of `buffer`
// bytes, keeps the path (the directory, a slash and the name) shorter than `pathLimit` bytes, and can be
// saved in the directory (the save's temporary name included). 0 when none fits.
int _READERnameMax(const char* dir, int buffer, int pathLimit);

// Why the file `path` could not be read, for an error box: the system's reason when the file is missing,
// is a folder or cannot be read (`err`, the failed read's errno, when it is not 0 and nothing else tells),
// `notRegular` for a FIFO, device or socket, and `otherwise` when the file reads but holds no valid
// content.
std::string _READERreadProblem(const char* path, int err, const char* notRegular, const char* otherwise);

// Where a text that its own folder cannot take is kept instead, in order: that folder (when given), the
// home folder, the temporary folder TMPDIR names and /tmp (these three only by absolute names); each once.
std::vector<std::string> _READERkeepPlaces(const char* own);

// Writes text into "<dir>/<name>.unsaved.<n>" for the first n from 1 that names nothing, made anew (never over
// anything, never through a link) with `mode` from its making on: a text kept where others may look (the
// home folder, a temporary folder) is given 0600, and is readable by nobody else at any moment. With a
// folder held open (not AT_FDCWD) the file is made there by its name, dir only naming it, and gets exactly
// mode. The path in *where, or false with errno set (a file begun is removed again).
bool _READERwriteUnsaved(const std::string& dir, const std::string& name, const std::string& text,
                         std::string* where, int folder, int mode);

// The places tried, each with its reason (an errno), in words: "PLACE (REASON), PLACE (REASON)".
std::string _READERtriedPlaces(const std::vector<std::pair<std::string, int>>& tried);

// The folder a reader window keeps its own files in (journals, query lists, filter groups, exports), for one
// file operation. The private folder is the user's own and is named by its path. A folder of the public
// directory (PUBLIC/paths, PUBLIC/words, PUBLIC/filters, PUBLIC/exports) is shared: other users may write
// the public directory and may put a link or a folder of their own where the folder or a file of it goes.
// It is held open as OSopenSharedFolder opens it (never through a link; made sticky, with the public
// directory's mode, when missing), its files are read only when they are not links, and a file is replaced
// or removed only when it is this user's.
class ReaderFolder {
  public:
    ReaderFolder(const char* dir, bool shared);
    ~ReaderFolder();
    ReaderFolder(const ReaderFolder&) = delete;
    ReaderFolder& operator=(const ReaderFolder&) = delete;
    // Makes the folder ready for its files: with make, the private folder is made with its parents when it
    // is missing (a folder that cannot be made is said by the file operation that needs it); a public one is
    // held open, and with make made when missing. false, for a public folder, with why() naming the folder
    // and the reason ("PUBLIC/words is a symbolic link").
    bool hold(bool make);
    // Where a file is written for the "At" saves (HISTsaveAt, LWINwriteListAt, OSsaveWholeRegularAt):
    // AT_FDCWD and the file's path in the private folder; the folder held and the file's name in a public
    // one. fileMode() is the mode to give a new file: 0666 in the private folder (less the umask; a file
    // there keeps its own), readable as far as the public directory is in a public one (exactly that).
    int fd() const;
    std::string target(const char* name) const;
    int fileMode() const;
    // The file's path, for messages.
    std::string path(const char* name) const;
    // Whether something stands at the name (in a public folder, a link is judged as itself).
    bool exists(const char* name) const;
    // Whether this user may write the file over (a save) or remove it: in a public folder only when it is
    // missing or their own; false with why() ("it belongs to another user (daemon)").
    bool mayReplace(const char* name);
    // The file opened for reading (in a public folder a regular file, never through a link); null with
    // errno set.
    FILE* open(const char* name);
    // Why the read of a file failed: in the private folder as _READERreadProblem says it; in a public one the
    // reason its open failed ("it is a symbolic link"), or `otherwise` when it opened.
    std::string readProblem(const char* name, int err, const char* notRegular, const char* otherwise) const;
    // Removes the file (in a public folder only this user's, never a folder); false with why().
    bool remove(const char* name);
    // The names the file dialog lists (as _READERdirNames); a public folder that cannot be held lists none.
    _Ilist* names();
    const std::string& why() const { return reason; }
    bool isShared() const { return shared; }

  private:
    std::string dir;
    bool shared;
    int folder = -1;
    unsigned top = 0;  // the public directory's mode
    bool openFailed = false;
    std::string reason;
};

#endif
