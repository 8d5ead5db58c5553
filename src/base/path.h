// Data-directory path templates: every file and directory under the data directory, a collection or a
// book is named by a numbered template. The numbers are the interface.
#ifndef TAVORIN_BASE_PATH_H
#define TAVORIN_BASE_PATH_H

typedef int PathTemplateId;

#define PATH_TEMPLATE_COUNT 99
// Longest resolved text of a template that holds $LOCALE.
#define PATH_RESOLVE_LIMIT 128
// Size of the buffer PATHsprintf writes into: callers declare char buffer[PATH_BUFSIZE].
#define PATH_BUFSIZE 256

// Template numbers with a name (every number 0..98 is valid; these are the ones callers name most).
enum {
    PATH_DIR_FILE = 0,          // "%s/%s"
    PATH_BOOKS = 1,             // "%s/books"
    PATH_LIBIDX = 2,            // "%s/libidx"
    PATH_BOOK_DIR = 3,          // "%s/books/%s"
    PATH_BOOK_XOL = 4,          // "%s/books/%s/xol"
    PATH_TMP = 5,               // "/tmp"
    PATH_BOOKLIST = 6,          // "%s/booklist.txt"
    PATH_BOOKLIST_TMP = 7,      // "%s/booklist.tmp"
    PATH_VDD = 9,               // "%s/books/%s/%s.vdd"
    PATH_EDR = 12,              // "%s/books/%s/xol/%s.edr"
    PATH_DAT = 13,              // "%s/books/%s/xol/%s.dat"
    PATH_TAG = 14,              // "%s/books/%s/xol/%s.tag"
    PATH_TDR = 15,              // "%s/books/%s/xol/%s.tdr"
    PATH_TDR_EXT = 16,          // ".tdr"
    PATH_BOOK_INDEX = 19,       // "%s/books/%s/index"
    PATH_VOCAB = 20,            // "%s/vocab.dat"
    PATH_INDEX_DAT = 24,        // "%s/index.dat"
    PATH_DEFAULT_TV = 30,       // "%s/config/$LOCALE/styles/default.tv"
    PATH_DEFAULT_V = 31,        // "%s/config/$LOCALE/styles/default.v"
    PATH_DEFAULT_REV = 32,      // "%s/config/$LOCALE/styles/default.rev"
    PATH_DEFAULT_PV = 33,       // "%s/config/$LOCALE/styles/default.pv"
    PATH_FIGURES = 34,          // "%s/books/%s/figures"
    PATH_FIGURE = 35,           // "%s/books/%s/figures/%s"
    PATH_DIR_NAME_NUM = 36,     // "%s/%s.%d"
    PATH_FONT_MAP = 39,         // "%s/config/$LOCALE/font.map"
    PATH_PS = 44,               // "%s/ps"
    PATH_DTDS = 47,             // "%s/dtds"
    PATH_ENTS = 48,             // "%s/ents"
    PATH_ERRORS = 52,           // "%s/config/$LOCALE/errors.txt"
    PATH_MSGS = 53,             // "%s/config/$LOCALE/msgs.txt"
    PATH_QUERY = 54,            // "%s/config/$LOCALE/query.txt"
    PATH_LOCALE_TXT = 55,       // "%s/config/$LOCALE/%s.txt"
    PATH_XTAB = 57,             // "%s/config/$LOCALE/%s.x"
    PATH_ITAB = 58,             // "%s/config/$LOCALE/%s.i"
    PATH_LOCALE_DIR = 59,       // "%s/config/$LOCALE"
    PATH_MENU_RC = 60,          // "%s/config/$LOCALE/%s/%s.rc"
    PATH_MAP = 61,              // "map.txt"
    PATH_BOOK_STYLES = 62,      // "%s/books/%s/styles"
    PATH_COLL_STYLES = 63,      // "%s/styles"
    PATH_EXT_V = 64,            // ".v"
    PATH_EXT_TV = 65,           // ".tv"
    PATH_EXT_PV = 66,           // ".pv"
    PATH_STYLE_FILE = 67,       // "%s/%s"
    PATH_STYLE_V = 68,          // "%s/%s.v"
    PATH_STYLE_TV = 69,         // "%s/%s.tv"
    PATH_STYLE_PV = 70,         // "%s/%s.pv"
    PATH_ANNOTS = 74,           // "%s/annots"
    PATH_XOLRC = 96,            // ".xolrc"
    PATH_CGM_MAP = 97,          // "%s/config/$LOCALE/cgm.map"
    PATH_STROKE_FONT = 98       // "%s/misc/%s%s%s.fnt"
};

// Formats template n into buffer, which holds PATH_BUFSIZE bytes. $NAME (the environment; $LOCALE the
// locale name), "~" and backslashes are resolved in the template text of the templates that hold $LOCALE,
// never inside the caller's arguments. Returns buffer. A null buffer gives null; n outside 0..98 gives a
// static empty text and leaves buffer alone. A path that does not fit (PATH_BUFSIZE - 1 characters, or 128
// for a resolved template) is never cut: buffer becomes the empty text and error 2030 is reported.
char* PATHsprintf(char* buffer, PathTemplateId n, ...);
// The same for a buffer of size bytes.
char* PATHsnprintf(char* buffer, int size, PathTemplateId n, ...);
// The text of template n, unformatted; *flag (when given) is set to 0. Empty for n outside 0..98.
const char* PATHget(PathTemplateId n, int* flag);

#endif
