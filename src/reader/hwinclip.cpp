// The history clipboard's records: writing with escapes and bounded reading. See hwinclip.h.
#include "reader/hwinclip.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Appends name="value" to the record, writing a backslash before each quote or backslash in the
// value. A blank goes before the name unless the output is empty or ends in a NUL, so a record
// never starts with a blank.
void appendValue(std::string* out, const char* name, const std::string& value) {
    if (!out->empty() && out->back() != '\0') out->push_back(' ');
    *out += name;
    *out += "=\"";
    for (char c : value) {
        // The value is cut at its first NUL because a NUL separates records.
        if (c == '\0') break;  // a NUL would end the record
        if (c == '"' || c == '\\') out->push_back('\\');
        out->push_back(c);
    }
    out->push_back('"');
}

// Reads a base-10 number with strtol. It gives 0 when there are no digits or the number is out of
// range, and it ignores trailing bytes, so "12x" reads as 12.
long number(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0) return 0;
    return v;
}

// Reads the attributes of one record (bytes [p, end)); false when none known could be read.
bool parseOne(const char* p, const char* end, HwinClipRecord* r) {
    bool any = false;
    while (p < end) {
        while (p < end && *p == ' ') p++;
        const char* nameStart = p;
        while (p < end && *p != '=' && *p != ' ') p++;
        std::string name(nameStart, (size_t)(p - nameStart));
        // The name must be followed at once by a quote after the equals sign. A token like rev=5
        // has no quote, so it is skipped up to the next blank.
        if (p >= end || *p != '=' || p + 1 >= end || p[1] != '"') {
            // Not name="...": skip to the next blank.
            while (p < end && *p != ' ') p++;
            continue;
        }
        p += 2;
        std::string value;
        bool closed = false;
        while (p < end) {
            char c = *p++;
            if (c == '\\' && p < end && (*p == '"' || *p == '\\')) c = *p++;
            else if (c == '"') {
                closed = true;
                break;
            }
            // Bytes past HWIN_CLIP_VALUE_MAX are dropped, but reading goes on to the closing
            // quote, so the next attribute still lines up.
            if (value.size() < HWIN_CLIP_VALUE_MAX) value.push_back(c);
        }
        // A value with no closing quote ends the whole record, but attributes read before it stay
        // set.
        if (!closed) break;  // a value cut short is not trusted
        static const char* const known[] = {"title", "comment", "vbook", "book", "view",
                                            "genre", "rev",     "vroot", "eid",  "stamp", "collection"};
        // The record counts only if at least one known name had a closed value. Unknown names are
        // read and ignored.
        for (const char* k : known) any = any || name == k;
        if (name == "title") r->title = value;
        else if (name == "comment") r->comment = value;
        else if (name == "vbook") r->vbook = value;
        else if (name == "book") r->book = value;
        else if (name == "view") r->view = value;
        else if (name == "genre") r->genre = (int)number(value);
        else if (name == "rev") r->rev = (int)number(value);
        else if (name == "vroot") r->vroot = number(value);
        else if (name == "eid") r->eid = number(value);
        else if (name == "stamp") r->stamp = number(value);
        else if (name == "collection") r->collection = value;
    }
    return any;
}

}  // namespace

// Writes ten attributes in a fixed order, adding collection only when it is not empty. The record
// is appended to out and ends in a NUL, so several calls build a sequence of records.
void _HWINformatRecord(const HwinClipRecord& r, std::string* out) {
    std::string record;
    appendValue(&record, "title", r.title);
    appendValue(&record, "comment", r.comment);
    appendValue(&record, "vbook", r.vbook);
    appendValue(&record, "book", r.book);
    appendValue(&record, "view", r.view);
    appendValue(&record, "genre", std::to_string(r.genre));
    appendValue(&record, "rev", std::to_string(r.rev));
    appendValue(&record, "vroot", std::to_string(r.vroot));
    appendValue(&record, "eid", std::to_string(r.eid));
    appendValue(&record, "stamp", std::to_string(r.stamp));
    if (!r.collection.empty()) appendValue(&record, "collection", r.collection);
    *out += record;
    out->push_back('\0');
}

std::vector<HwinClipRecord> _HWINparseRecords(const char* data, size_t length) {
    std::vector<HwinClipRecord> records;
    if (!data) return records;
    const char* p = data;
    const char* end = data + length;
    while (p < end) {
        // Each record runs up to the next NUL. The last one may have no NUL and is bounded by
        // length instead.
        const char* stop = (const char*)memchr(p, '\0', (size_t)(end - p));
        if (!stop) stop = end;
        HwinClipRecord r;
        // A record with no known attribute is dropped, not kept empty.
        if (parseOne(p, stop, &r)) records.push_back(r);
        // Steps past the NUL. With no NUL left, p becomes end and the loop stops.
        p = stop + (stop < end ? 1 : 0);
    }
    return records;
}
