// File and path utilities of the gateway: loading a text file relative to the document root, normalising
// a URL path, joining a directory and a name, and what a path names. The document root is MERO_ROOTDIR,
// or the working directory where that is unset.
#ifndef TAVORIN_GATEWAY_QVFILE_H
#define TAVORIN_GATEWAY_QVFILE_H

#include "gateway/qvstring.h"

// The whole file, tried under the document root, then under the working directory, then as given: the
// first place where something stands by that name is read. Null when nothing stands at any of them, or
// when what stands at the first cannot be read (mode, a folder, a link that leads nowhere or loops), which
// is then named in the error log with the reason. A null path raises -3.
QvlString* QvlFileLoadTextFile(const char* path);
// Why an open of path that failed with error is no "not there": error itself, ENOENT for a link that leads
// nowhere, or 0 when nothing stands by that name (lstat finds none, or a folder on the way is not one).
int QvlFileOpenFailure(const char* path, int error);
// Names in the error log a file that is there but cannot be read: "Cannot open PATH: REASON", the reason
// that of error ("it is not a regular file" for EINVAL, "it is a link that leads nowhere" for ENOENT).
void QvlFileLogUnreadable(const char* path, int error);
// In place: collapses runs of "/", drops a trailing "/", "." segments (but a final ".") and ".." segments
// with the segment before them. A ".." never climbs above the start of the path: "/../x" gives "/x" and
// "../a" gives "a". Returns path. A null path raises -3.
char* QvlFileNormalisePath(char* path);
// Writes directory, "/" and name into buffer, which the caller sizes to hold them all; returns buffer.
char* QvlFileSprint(char* buffer, const char* directory, const char* name);
// Whether the path, as given or else under the document root, names something that is not a directory.
int QvlFilePathPointsToFile(const char* path);
// Whether the path under the document root is a directory.
int QvlFilePathPointsToDirectory(const char* path);

// Whether the file-system path, with every symbolic link resolved, lies inside the resolved root
// directory. When it does and `resolved` is given, *resolved receives the resolved path (free with free()).
bool QvlFileResolveInside(const char* root, const char* full, char** resolved);

// What the collection registry says of the path. They are defined beside the registry, which is not part of
// the gateway core that the daemon links.
int QvlFilePathPointsToFigure(const char* path);
int QvlFilePathPointsToBook(const char* path);
int QvlFilePathPointsToCollection(const char* path);

#endif
