// Directory reader of the gateway: the entries of one directory with their file status, read into a list
// that can be filtered while it is read, sorted and walked. The collection registry finds the books of a
// collection with it and the directory listing page lists a directory with it; the daemon links it too.
//
// Failures raise gateway exceptions: a null path, directory or entry -3, a failed allocation -2, a list
// found damaged while sorting -6. A directory that cannot be opened is not an exception: QvlDirNew then
// returns null.
#ifndef TAVORIN_GATEWAY_QVDIR_H
#define TAVORIN_GATEWAY_QVDIR_H

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

struct QvlDirEntry {
  char* name;           // the entry's name (own copy)
  struct stat status;   // stat of the directory path joined with the name (symbolic links followed)
  QvlDirEntry* next;
  QvlDirEntry* previous;
};

struct QvlDirectory {
  int count;            // number of entries kept
  QvlDirEntry* first;
  QvlDirEntry* cursor;  // next entry QvlDirNextEntry returns; null at the end
};

// Keeps an entry when it returns non-zero.
typedef unsigned char (*QvlDirFilter)(QvlDirEntry* entry);
// Negative when a comes before b, 0 when they are equal, positive otherwise.
typedef int (*QvlDirCompare)(QvlDirEntry* a, QvlDirEntry* b);

// Reads the directory at path. A filter given here becomes the process's current filter; a null filter
// uses the current one (the last one given, none at first). Every entry readdir delivers ("." and ".."
// included), in the order delivered, is kept unless its stat fails (a dangling symbolic link) or the
// current filter refuses it. Null when the directory cannot be opened.
QvlDirectory* QvlDirNew(const char* path, QvlDirFilter filter);
// Frees every entry and the record.
void QvlDirDelete(QvlDirectory* directory);
int QvlDirCount(QvlDirectory* directory);
// The cursor goes back to the first entry.
void QvlDirReset(QvlDirectory* directory);
// The entry at the cursor, which then advances; null after the last entry until QvlDirReset.
QvlDirEntry* QvlDirNextEntry(QvlDirectory* directory);
// Sorts in ascending order of compare (strcmp of the names when null); entries that compare equal keep
// their order. The cursor is reset afterwards.
void QvlDirSort(QvlDirectory* directory, QvlDirCompare compare);

const char* QvlDirEntryName(QvlDirEntry* entry);
time_t QvlDirEntryTime(QvlDirEntry* entry);  // modification time
off_t QvlDirEntrySize(QvlDirEntry* entry);   // size in bytes
bool QvlDirEntryIsDir(QvlDirEntry* entry);   // the file-type bits of the mode say directory

#endif
