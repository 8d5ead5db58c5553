// File and path utilities of the gateway: loading a text file relative to the document root, normalising
// a URL path, joining a directory and a name, and what a path names. The document root is MERO_ROOTDIR,
// or the working directory where that is unset.
#ifndef TAVORIN_GATEWAY_QVFILE_H
#define TAVORIN_GATEWAY_QVFILE_H

#include "gateway/qvstring.h"

// The whole file, tried under the document root, then under the working directory, then as given; null
// when none opens. A null path raises -3.
QvlString* QvlFileLoadTextFile(const char* path);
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
