// Attribute strings and file search by system and public identifier.
//
// Attribute strings are texts of the form name=value name2='value' name3="value" (white space around the
// equals sign allowed). File search finds a file or directory named by an SGML system identifier and/or
// public identifier in a fixed list of places, mapping public identifiers to file names through "map.txt"
// files whose entries may hold variables ($BOOK, $BOOKDB, $COLL, $DTD, $DATA, $PLATFORM, $DS, or the
// environment).
#ifndef TAVORIN_BASE_ATTR_H
#define TAVORIN_BASE_ATTR_H

#include <string>

// Size of the path buffers that file search writes into: paths hold at most 256 characters.
#define UTIL_PATH_SIZE 257

// Attribute strings. Names are compared through a translation table (strXtab_same when null); values are
// copied without their quotes, cut at size - 1 characters. An attribute without an equals sign (reported as
// error 2131, once per call) takes the next word as its value.
// The value of the first attribute called name into output; output, or null when there is none (output is
// then empty). Null attributes or output give null.
char* UTILgetAttr(const char* attributes, const char* name, char* output, int size, const unsigned char* table);
// UTILgetAttr with names compared without regard to case.
char* UTILgetAttrCS(const char* attributes, const char* name, char* output, int size);
// The n-th attribute (from 1): its name mapped through the table into nameOut and its value into valueOut,
// each of size bytes; nameOut, or null when there is no n-th attribute (both outputs are then empty).
char* UTILgetAttrN(const char* attributes, int n, char* nameOut, char* valueOut, int size,
                   const unsigned char* table);
// The number of attributes; 0 for null.
int UTILgetNumAttrs(const char* attributes);

// File search. Null directories and book names count as empty texts; output paths hold UTIL_PATH_SIZE bytes.
// The places tried, in order, each accepted when it names the kind wanted: the system identifier itself;
// the public identifier's mapped name when it is absolute; under HOME, the book's directory, the
// collection's entity directory and the data directory's entity directory: the system identifier, then the
// mapped name; the mapped name alone. Places under an empty directory are not tried.

// The file named by the identifiers; with report set, each place tried in vain is reported (error 6511).
// Returns path, or null (path emptied).
char* UTILderiveEntityFile(const char* dataDir, const char* collDir, const char* book, const char* systemId,
                           const char* publicId, char* path, int report);
// The places the file search tries for these identifiers, in order, each resolved and in double quotes,
// separated by ", ", into out (size bytes, cut to fit): for a message that names where a file was looked
// for. Returns the number of places.
int UTILentityFilePlaces(const char* dataDir, const char* collDir, const char* book, const char* systemId,
                         const char* publicId, char* out, int size);
// A path relative to the working directory made absolute, for messages; an absolute path as it is.
std::string UTILabsolutePath(const char* path);
// The public-identifier map file "map.txt", searched for as a file without reports.
char* UTILderiveMapFile(const char* dataDir, const char* collDir, const char* book, const char* reserved,
                        char* path);
// The book's DTD: the system identifier defaults to the book name with ".dtd" and the public identifier to
// "-//XOL/GENERIC DTD//EN"; the book's directory is tried first.
char* UTILderiveDtdFile(const char* dataDir, const char* collDir, const char* book, const char* systemId,
                        const char* publicId, const char* reserved, char* path);
// The control and query-function files: "%s.ctl" and "%s.qrs" of the document type (of the book name when
// no document type is given), public identifiers "-//XOL//GENERIC CTL//EN" and "-//XOL//GENERIC QRS//EN";
// the book's directory is tried first.
char* UTILderiveCtlFile(const char* dataDir, const char* collDir, const char* book, const char* docType,
                        char* path);
char* UTILderiveQrsFile(const char* dataDir, const char* collDir, const char* book, const char* docType,
                        char* path);

// How UTILderiveStyleDir found the style directory.
enum {
    UTIL_STYLES_NONE = 0,       // not found
    UTIL_STYLES_BOOK = 1,       // the book's "styles" directory
    UTIL_STYLES_ENT = 2,        // identifiers read from the book's "styles.ent"
    UTIL_STYLES_GENERIC = 3,    // the generic public identifier
    UTIL_STYLES_SEARCHED = 4    // found by the file search
};
// The book's style directory: its "styles" directory when there is one; otherwise the directory named by
// the identifiers of the first line of "styles.ent" (two double-quoted texts: public, then system
// identifier), or by "-//XOL//GENERIC STYLES//EN", found by the file search. Returns path or null; *kind
// (when given) tells how it was found.
char* UTILderiveStyleDir(const char* dataDir, const char* collDir, const char* book, const char* docType,
                         char* path, int* kind);

// Maps a public identifier through the map file: the first entry line whose identifier equals it (without
// regard to case) gives a file name, whose variables are substituted and which is then resolved. Returns
// output (UTIL_PATH_SIZE bytes), or null when the map file or the entry is missing.
char* UTILmapPublicID(const char* dataDir, const char* collDir, const char* book, const char* publicId,
                      char* output);

#endif
