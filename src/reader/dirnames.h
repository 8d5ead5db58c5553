// The file names of a reader window's file dialog: the names in one directory, sorted, without those that
// begin with '.' and without the temporary files of saves ("NAME.save.XXXXXX").
#ifndef TAVORIN_READER_DIRNAMES_H
#define TAVORIN_READER_DIRNAMES_H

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

// The places tried, each with its reason (an errno), in words: "PLACE (REASON), PLACE (REASON)".
std::string _READERtriedPlaces(const std::vector<std::pair<std::string, int>>& tried);

#endif
