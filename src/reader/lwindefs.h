// The parts of the lookup panel that need no display: the query functions read from a definitions file,
// composing a query and its list item from field values, reading an item back into a function and its
// values, the query list's "same query once, at the end" rule, saved list files and the text exchanged
// through the lookup clipboard property. The panel (lwin.h) calls these; tests call them without a server.
#ifndef TAVORIN_READER_LWINDEFS_H
#define TAVORIN_READER_LWINDEFS_H

#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

// Room of the panel's fixed texts: names and attribute values hold at most LWIN_NAME_MAX characters, item
// texts and evaluated queries at most LWIN_TEXT_MAX.
#define LWIN_NAME_MAX 63
#define LWIN_TEXT_MAX 255
// A query template holds at most this many characters; the rest of a longer one is dropped.
#define LWIN_TEMPLATE_MAX 1024
// A saved list file larger than this is refused whole rather than read into memory.
#define LWIN_LIST_FILE_MAX (64L * 1024 * 1024)

// One query function: its fields in definition order (variable name, title), its query template and its
// index (0 for the standard function, then 1, 2, ... in file order).
struct _LwinFunction {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string query;
    int index = 0;
};

// The functions of a panel in index order; a later function of a name already defined takes over that name
// for lookups, as the definitions file wants.
struct LwinFunctionSet {
    std::vector<_LwinFunction> functions;
    // The function found by name (the last one of that name); null for none.
    const _LwinFunction* find(const char* name) const;
    // The function's index, -1 when no function has that name.
    int indexOf(const char* name) const;
};

// Builds the function set: first the standard function (one field "query" titled title, template
// "$query", named name), then the functions of the definitions file when path names a regular file.
// Markup the file may not hold (a QUERY before any FUNCTION, its data, unknown elements, character data
// outside QUERY) is reported as error 4170 with the file name and line, and reading goes on. Returns the
// number of 4170 reports made.
int LWINreadDefinitions(const char* path, const char* title, const char* name, LwinFunctionSet* out);

// Splits catalogue message 1003 ("title name") into the standard function's title and name.
void LWINsplitStandard(const char* text, std::string* title, std::string* name);

// The query text of function f with the given field values (missing values are empty): its template with
// $VAR, $(VAR) and #VAR substituted, at most LWIN_TEXT_MAX characters.
std::string LWINcomposeQuery(const _LwinFunction& f, const std::vector<std::string>& values);

// The query-list item of a query: name "(" values joined by "," ")". The last value is written as it is;
// a comma or backslash of an earlier value is written after a backslash. Each value is cut to the room
// left (an escape kept whole), so the whole text holds at most LWIN_TEXT_MAX characters and ends in ")".
std::string LWINcomposeItem(const char* name, const std::vector<std::string>& values);

// Reads an item back: the name before the first "(" (false when there is no "(" or the name is empty or
// longer than LWIN_NAME_MAX), then the values of the text after it without its last character, in field
// order and empty ones included: each ends at a comma that no backslash protects ("\," and "\\" stand for
// a comma and a backslash), except that with fields (the item's function's field count, 0 when not known)
// the last field takes all that is left as it stands, commas included. "()" gives no values.
bool LWINparseItem(const std::string& text, std::string* name, std::vector<std::string>* values,
                   size_t fields = 0);

// The query list keeps each text once: an equal item is removed, then the text goes to the end.
void LWINaddItem(std::vector<std::string>* items, const std::string& text);

// Saved list files, one item per line. Reading takes whole lines of any length (a trailing newline and a
// carriage return before it are dropped, an empty last line is not an item); 0, or -1 when the file cannot
// be opened, is not a regular file or is larger than LWIN_LIST_FILE_MAX. Writing creates the directory of
// path with its parents, writes a temporary file beside path and renames it over path, so a failed write
// leaves the old file as it was; 0 or -1 (errno set). A path that names something other than a regular
// file (a FIFO, a device, a folder, a link to one) is not written: errno EINVAL, EISDIR for a folder.
// Items holding a newline are written up to it.
int LWINreadList(const char* path, std::vector<std::string>* items);
int LWINwriteList(const char* path, const std::vector<std::string>& items);
// The same reading a stream the caller opened (closed here), and writing the file `name` of a folder held
// open, the new file getting exactly mode (OSsaveWholeRegularAt); with AT_FDCWD, name is the path that
// LWINwriteList writes.
int LWINreadListStream(FILE* stream, std::vector<std::string>* items);
int LWINwriteListAt(int folder, const char* name, int mode, const std::vector<std::string>& items);

// The text of the lookup clipboard property as read from the display: data of length bytes, of any type.
// The text ends at the first zero byte, newline or carriage return, or at the end, so that what it gives is
// one list item whatever another client stored there.
std::string LWINpropertyText(const char* data, int length);


#endif
