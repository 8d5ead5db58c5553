// MIME types by file-name extension, and the header lines of generated responses.
#ifndef TAVORIN_GATEWAY_QVMIME_H
#define TAVORIN_GATEWAY_QVMIME_H

#include <stdio.h>

#include "gateway/qvstring.h"

// Product token of the Server line; the line reads "Server: " QVL_SERVER_PRODUCT QVL_SERVER_VENDOR.
#define QVL_SERVER_PRODUCT "Tavorin/1.0"
#define QVL_SERVER_VENDOR "(Unix)"

// Reads the types file ("type ext ext ...", "#" comments) at path, or "../data/config/mime.types" for
// null. A file that cannot be opened logs "Unable to open MIME type map FILE: REASON." and leaves the map
// empty.
void QvlMimeInitialise(const char* path);
void QvlMimeShutdown(void);
// The type for the text after the last "." of the name (any case), or null when the map is absent or the
// name has no ".". A null name raises -3 once the map exists.
char* QvlMimeFilenameToMimeType(const char* name);
void QvlMimeDump(FILE* stream);
// "Date", "Server", "MIME-Version", "Content-type" and "Content-length" lines, each ending in CR LF; no
// empty line follows. A null type raises -3.
QvlString* QvlMimeGenerateBasicHeader(const char* type, long length);
// "Location: URL" and CR LF; control bytes of the URL are percent-encoded. A null URL raises -3.
QvlString* QvlMimeGenerateLocationHeaderLine(const char* url);

#endif
