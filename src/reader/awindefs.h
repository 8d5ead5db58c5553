// The parts of the annotation window that need no display: the fixed-width list lines and their column
// header, the identifying record of a line, the order of the lines under the six sort keys, moving a key
// to the front, filter texts and the group files that keep them, the date range of a filter and
// the filter itself over a list of annotations. The window (awin.h) calls these; tests call them without a
// server.
//
// Decisions kept here:
// - Column widths, cuts and label widths count characters of the locale's code set, not bytes: in a UTF-8
//   locale a title with letters beyond ASCII keeps the columns after it in place. A byte that begins no
//   character counts as one; in a single-byte locale (the C locale) characters are bytes.
// - Group files are read line by line whatever a line's length (the window writes lines longer than 254
//   characters whenever titles, owners and names are long), bounded by AWIN_GROUP_FILE_MAX for the file.
//   Files in the public area come from other users: a line that does not hold a valid group (a value
//   longer than AWIN_VALUE_MAX, a "sortorder" that is not the six keys once each, "hidden" digits other
//   than the keys and 9, numbers out of range, date texts that are not up to two digits) is skipped and
//   reported with error 2441 (file and line), and reading goes on.
// - Two-digit years 00 to 69 mean 2000 to 2069, 70 to 99 mean 1970 to 1999, so that dates after 1999
//   can be typed.
// - A filter text holds at most AWIN_FILTER_TEXT_MAX characters: title and owner patterns and group names
//   are cut to AWIN_VALUE_MAX characters before it is built, which is also what the dialog lets one type.
// - Group files are written through a temporary file renamed over the old one, so a failed write leaves
//   the old file whole.
#ifndef TAVORIN_READER_AWINDEFS_H
#define TAVORIN_READER_AWINDEFS_H

#include <stdio.h>
#include <time.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Sort keys, also the digits of a filter text's "sortorder" and "hidden"; 9 is an empty hidden slot.
enum AwinKey { AWIN_KEY_TITLE = 0, AWIN_KEY_OWNER = 1, AWIN_KEY_DATE = 2, AWIN_KEY_TYPE = 3,
               AWIN_KEY_ACCESS = 4, AWIN_KEY_LOCATION = 5 };
#define AWIN_KEYS 6
#define AWIN_NO_KEY 9

// Longest value of a filter text (patterns, group names, date texts).
#define AWIN_VALUE_MAX 63
// Longest filter text (the window's buffer holds it and its terminator).
#define AWIN_FILTER_TEXT_MAX 511
// A group file larger than this is refused whole.
#define AWIN_GROUP_FILE_MAX (16L * 1024 * 1024)
// Labels are padded with blanks to, and cut at, this many characters.
#define AWIN_LABEL_WIDTH 127

// One annotation as the window lists it.
struct AwinEntry {
    unsigned long element = 0;
    std::string title, owner;
    int access = 0;
    long time = 0;
    std::string linkType, targetType, targetValue;
};

// Which key stands at each column and which keys are hidden (AWIN_NO_KEY for an empty slot).
struct AwinColumns {
    int order[AWIN_KEYS] = {0, 1, 2, 3, 4, 5};
    int hidden[AWIN_KEYS] = {9, 9, 9, 9, 9, 9};
    int lastHidden = 0;
    bool isHidden(int key) const;
};

// One list line: the entry's fixed-width columns in column order, hidden keys left out. access0 and
// access1 are the texts of the access column for access 0 and any other value.
std::string AWINformatLine(const AwinEntry& e, const AwinColumns& columns, const char* access0,
                           const char* access1);
// The column header: the key names (indexed by key) in column order, hidden keys left out.
std::string AWINformatHeader(const AwinColumns& columns, const char* const names[AWIN_KEYS]);
// How many characters of the locale's code set a text holds (a list line's width in cells): a byte that
// begins no character counts as one; in a single-byte locale every byte is a character.
size_t AWINcharCount(const std::string& text);
// A text padded with blanks to AWIN_LABEL_WIDTH characters, longer texts cut there.
std::string AWINpadLabel(const char* text);
// The identifying record of a line: the annotation's full title, owner, time, element, access and type.
std::string AWINlineRecord(const AwinEntry& e);

// Compares two annotations key after key in column order (hidden keys too): title, owner and type
// without regard to case, date by time, access and location as numbers. Negative, 0 or positive.
int AWINcompare(const AwinEntry& a, const AwinEntry& b, const int order[AWIN_KEYS]);
// The entries' order under AWINcompare (a stable sort of their indexes).
std::vector<size_t> AWINsortOrder(const std::vector<AwinEntry>& entries, const int order[AWIN_KEYS]);

// Moves a key to the front as the sort menu does: a key at column 1 to 5 changes places with the key of
// column 0; a key among the hidden keys at an index above 0 and below the last hidden index changes places
// with the first hidden key.
void AWINsetSortOrder(AwinColumns* columns, int key);
// The hidden keys rebuilt from the hide toggles of the columns: the key of every column whose toggle is on,
// in column order, the rest 9; the last hidden index is their count less one, 0 when none.
void AWINhideColumns(AwinColumns* columns, const bool toggles[AWIN_KEYS]);

// A filter as the dialog holds it and its text keeps it.
struct AwinFilter {
    std::string title, owner;
    AwinColumns columns;
    int access = 0;  // 0 any, 1 access 0 only, 2 access 1 only
    int type = 0;    // index in the type choice, 0 any
    std::string smonth, sday, syear, emonth, eday, eyear;
};

// The text of a filter (at most AWIN_FILTER_TEXT_MAX characters).
std::string AWINbuildFilterText(const AwinFilter& f);
// Reads a filter text, or a group file line when name is given ("filtername" first). False, with
// nothing promised of *out, when an attribute is missing, a value is longer than AWIN_VALUE_MAX or a
// number or digit is out of its range.
bool AWINparseFilterText(const std::string& text, AwinFilter* out, std::string* name = nullptr);
// One line of a group file, without its newline.
std::string AWINgroupLine(const std::string& name, const AwinFilter& f);

// Reads a group file: its groups in file order (duplicate names kept). Damaged lines are skipped with
// error 2441. 0, or -1 when the file cannot be opened, is not a regular file or is too large.
int AWINreadGroups(const char* path, std::vector<std::pair<std::string, AwinFilter>>* groups);
// Writes a group file, one line per group, through a temporary file renamed over path; 0 or -1 (errno
// set). A path that names something other than a regular file is refused (errno EINVAL, EISDIR for a
// folder), never written into.
int AWINwriteGroups(const char* path, const std::vector<std::pair<std::string, AwinFilter>>& groups);
// The same reading a stream the caller opened (closed here; shown names it in error 2441), and writing the
// file `name` of a folder held open, the new file getting exactly mode; with AT_FDCWD, name is the path
// that AWINwriteGroups writes.
int AWINreadGroupsStream(FILE* stream, const char* shown, std::vector<std::pair<std::string, AwinFilter>>* groups);
int AWINwriteGroupsAt(int folder, const char* name, int mode,
                      const std::vector<std::pair<std::string, AwinFilter>>& groups);
// Saves a group file that other readers save too. base is what the file held when this reader last read
// or wrote it, mine what the reader holds now; under the file's save lock (OSlockSaves) the file is read
// again and this reader's own changes applied to it: a group of mine that is new or changed since base
// replaces the group of that name (or is appended), and a group of base that mine no longer has is
// removed unless another reader changed it since. merged receives what was written. 0, or -1 (errno set)
// when the lock cannot be had or the file cannot be written (one that is not a regular file is refused,
// as AWINwriteGroups refuses it); a regular file that exists and cannot be read is replaced by mine.
int AWINsaveGroupsMerged(const char* path, const std::vector<std::pair<std::string, AwinFilter>>& base,
                         const std::vector<std::pair<std::string, AwinFilter>>& mine,
                         std::vector<std::pair<std::string, AwinFilter>>* merged);
// The same for the file `name` of a folder held open, in a folder others can write (the lock file, the file
// read again and the new file all in that folder; only a regular file of this user's, never a link, is read
// again), the new file getting exactly mode; with AT_FDCWD, AWINsaveGroupsMerged of the path name. shown
// names the file in messages.
int AWINsaveGroupsMergedAt(int folder, const char* name, const char* shown, int mode,
                           const std::vector<std::pair<std::string, AwinFilter>>& base,
                           const std::vector<std::pair<std::string, AwinFilter>>& mine,
                           std::vector<std::pair<std::string, AwinFilter>>* merged);

// The time range of a filter's six date texts: the start at 00:00:00 of its date (January, the 1st, 1988
// where a text is empty), the end at 23:59:59 of its date (today's month, day and year where empty), in
// local time. False for an invalid date (a text that is not a number, month outside 1-12, day outside
// 1-31).
bool AWINdateRange(const AwinFilter& f, time_t now, long* start, long* end);

// A title, owner or type pattern: null or empty passes; without wildcard characters the text must
// collate equal to it; with them the whole text must match; a pattern that does not compile passes
// nothing.
bool AWINpatternMatches(const char* pattern, const char* text);

// Removes the entries the filter refuses, test after test: time within start..end, title and owner
// patterns, location (when location is 1, inLocation decides for each element), access, and type (when
// typeName is given: the link type and the name compared upper-cased, the name as a pattern).
void AWINapplyFilter(std::vector<AwinEntry>* entries, const AwinFilter& f, long start, long end, int location,
                     const std::function<bool(unsigned long)>& inLocation, const char* typeName);

struct _Annot;
// The annotations of a list, every one with its element, in the list's order (absent texts are empty).
std::vector<AwinEntry> AWINentries(_Annot* list);
// Empties a list and adds the entries to it; with publicOnly, only those of access 0.
void AWINfillList(_Annot* list, const std::vector<AwinEntry>& entries, bool publicOnly);

#endif
