// Records of the history clipboard, the root-window property "XOL_HISTORY_BUFFER" (STRING, format 8): one
// record per copied event, each followed by one NUL byte. A record is ten attributes in a fixed order,
// separated by single blanks, each written as name="value":
//   title comment vbook book view genre rev vroot eid stamp
// and, for an event that records the collection folder of its book, an eleventh, "collection", after them
// (readers that do not know it pass it by, as this one passes by attributes it does not know).
// Decisions kept here:
// - Double quotes and backslashes inside values are written with a backslash before them, and read back
//   so, so that a title holding quotes pastes back exactly (a value read without escapes reads as before).
// - The property may come from any client: the reader takes a byte count, never reads past it, cuts each
//   value at 1023 bytes, ignores unknown attributes, and skips a record in which no known attribute can be
//   read. A number that does not parse reads as 0.
#ifndef TAVORIN_READER_HWINCLIP_H
#define TAVORIN_READER_HWINCLIP_H

#include <stddef.h>

#include <string>
#include <vector>

#define HWIN_CLIP_VALUE_MAX 1023

struct HwinClipRecord {
    std::string title, comment, vbook, book, view;
    std::string collection;  // empty when none is recorded
    int genre = 0;
    int rev = 0;
    long vroot = 0;
    long eid = 0;
    long stamp = 0;
};

// One record followed by its NUL byte, appended to `out`.
void _HWINformatRecord(const HwinClipRecord& record, std::string* out);
// The records of `length` bytes of property data, in order.
std::vector<HwinClipRecord> _HWINparseRecords(const char* data, size_t length);

#endif
