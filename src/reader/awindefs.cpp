// The annotation window's display-free parts. See awindefs.h.
#include "reader/awindefs.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/err.h"
#include "base/os.h"
#include "base/os_shared.h"
#include "base/str.h"
#include "base/strtab.h"
#include "base/wild.h"
#include "engine/annot.h"
#include "reader/lwindefs.h"

namespace {

// The bytes of a text's first `count` characters in the locale's code set (all of it when it has fewer), and
// in *chars how many characters those are. A byte that begins no character counts as one; in a single-byte
// locale every byte is a character.
std::string _firstChars(const std::string& text, size_t count, size_t* chars) {
    // In a single-byte locale every byte is a character, so the first count bytes are taken
    // directly: "abcdef" with count 4 gives "abcd" and *chars = 4.
    if (MB_CUR_MAX <= 1) {
        *chars = std::min(text.size(), count);
        return text.substr(0, *chars);
    }
    // The walk goes on past the limit but adds nothing once count characters are kept, so bytes
    // ends on the boundary after the last kept character and never inside one.
    size_t kept = 0, bytes = 0;
    STReachLocaleChar(text.data(), text.size(), [&](const char*, size_t n, long) {
        if (kept < count) kept++, bytes += n;
    });
    *chars = kept;
    return text.substr(0, bytes);
}

// Asks for text.size() characters, an upper bound because each character takes at least one byte,
// so every character is counted.
size_t _charCount(const std::string& text) {
    size_t chars = 0;
    _firstChars(text, text.size(), &chars);
    return chars;
}

// A value shown in a column of `width` characters (the list's font is fixed-width: a character, not a byte,
// takes a cell): longer than width - 1 it becomes its first width - 3 characters, "..", a blank; shorter ones
// are padded with blanks.
std::string _column(const std::string& value, size_t width) {
    // Any value of width or more characters is cut, so at least one blank always separates
    // columns. With width 10, a 10-character title keeps 7 characters plus ".. " (10 cells), and a
    // 9-character value gets one blank.
    size_t chars = _charCount(value);
    if (chars > width - 1) return _firstChars(value, width - 3, &chars) + ".. ";
    return value + std::string(width - chars, ' ');
}

// Never cuts: a value at or over width is returned whole, so callers that need an exact width cut
// it themselves, as the location column does.
std::string _padded(const std::string& value, size_t width) {
    size_t chars = _charCount(value);
    return chars >= width ? value : value + std::string(width - chars, ' ');
}

// "%x" is the locale's date form; a time localtime_r cannot convert, or an empty result, gives "",
// which the date column then pads with blanks.
std::string _date(long t) {
    time_t when = (time_t)t;
    struct tm tm;
    char buf[64];
    if (!localtime_r(&when, &tm) || strftime(buf, sizeof buf, "%x", &tm) == 0) return "";
    return buf;
}

// An empty string passes because it has no character to reject; callers that need a value check
// for emptiness first.
bool _digits(const std::string& s, size_t maxLength) {
    if (s.size() > maxLength) return false;
    for (char c : s)
        if (!isdigit((unsigned char)c)) return false;
    return true;
}

// A small number written in digits only, within 0..max.
bool _number(const std::string& s, int max, int* out) {
    // At most three digits, so atoi cannot overflow: "007" gives 7, while "", "-1" and "1000" are
    // refused.
    if (s.empty() || !_digits(s, 3)) return false;
    int v = atoi(s.c_str());
    if (v > max) return false;
    *out = v;
    return true;
}

// name='value' pairs separated by blanks. A value ends at the quote that ends the text or is followed by
// blanks and the next name=' pair, so a quote inside a value does not end it.
bool _attributes(const std::string& text, std::map<std::string, std::string>* out) {
    // Blanks between pairs are skipped; a name is lowercase letters only, so an uppercase letter,
    // a digit or a missing =' rejects the whole text.
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && text[i] == ' ') i++;
        if (i == n) break;
        size_t nameStart = i;
        while (i < n && islower((unsigned char)text[i])) i++;
        if (i == nameStart || i + 1 >= n || text[i] != '=' || text[i + 1] != '\'') return false;
        std::string name = text.substr(nameStart, i - nameStart);
        size_t valueStart = i + 2, end = std::string::npos;
        // Each quote after the value start is tried as its end: it ends the value when only blanks
        // follow to the end, or when one or more blanks and then name=' follow. In "title='it's'
        // owner='x'" the quote in it's is followed by s, so the value is "it's".
        for (size_t q = text.find('\'', valueStart); q != std::string::npos; q = text.find('\'', q + 1)) {
            size_t k = q + 1;
            while (k < n && text[k] == ' ') k++;
            if (k == n) { end = q; break; }
            // A quote with no blank after it lies inside the value.
            if (k == q + 1) continue;
            size_t m = k;
            while (m < n && islower((unsigned char)text[m])) m++;
            if (m > k && m + 1 < n && text[m] == '=' && text[m + 1] == '\'') { end = q; break; }
        }
        // No quote could end the value, so the text is damaged.
        if (end == std::string::npos) return false;
        // emplace keeps the first value when a name repeats.
        out->emplace(name, text.substr(valueStart, end - valueStart));
        i = end + 1;
    }
    return true;
}

bool _keyDigits(const std::string& s, int out[AWIN_KEYS], bool hidden) {
    // Only the first AWIN_KEYS characters are read; longer texts up to 255 bytes are accepted and
    // the rest ignored.
    if (s.size() < AWIN_KEYS || s.size() > 255) return false;
    bool seen[AWIN_KEYS] = {false, false, false, false, false, false};
    for (int i = 0; i < AWIN_KEYS; i++) {
        int d = s[i] - '0';
        // In the hidden list the AWIN_NO_KEY digit may repeat, filling the unused places after the
        // hidden keys.
        if (hidden && d == AWIN_NO_KEY) {
            out[i] = d;
            continue;
        }
        // Any other digit must be a key and appear once, so an accepted order is a permutation of
        // the keys.
        if (d < 0 || d >= AWIN_KEYS || seen[d]) return false;
        seen[d] = true;
        out[i] = d;
    }
    return true;
}

// Cuts to AWIN_VALUE_MAX bytes, the longest value AWINparseFilterText accepts, so a written value
// can be read back.
std::string _cut(const std::string& s) { return s.size() > AWIN_VALUE_MAX ? s.substr(0, AWIN_VALUE_MAX) : s; }

}  // namespace

bool AwinColumns::isHidden(int key) const {
    // Scans every slot of hidden, including unused ones.
    for (int h : hidden)
        if (h == key) return true;
    return false;
}

std::string AWINformatLine(const AwinEntry& e, const AwinColumns& c, const char* access0, const char* access1) {
    std::string line;
    // Columns follow the sort order with hidden keys skipped. Title takes 20 cells and every other
    // key takes 10.
    for (int key : c.order) {
        if (c.isHidden(key)) continue;
        switch (key) {
            case AWIN_KEY_TITLE: line += _column(e.title, 20); break;
            case AWIN_KEY_OWNER: line += _column(e.owner, 10); break;
            case AWIN_KEY_DATE: line += _column(_date(e.time), 10); break;
            case AWIN_KEY_TYPE: line += _column(e.linkType, 10); break;
            // access0 is shown for access 0 and access1 for any other value.
            case AWIN_KEY_ACCESS: line += _padded(e.access == 0 ? access0 : access1, 10); break;
            // The number is padded and then cut to 10 characters, so a longer number loses its
            // tail with no "..".
            case AWIN_KEY_LOCATION: line += _padded(std::to_string(e.element), 10).substr(0, 10); break;
        }
    }
    return line;
}

std::string AWINformatHeader(const AwinColumns& c, const char* const names[AWIN_KEYS]) {
    std::string line;
    // Pads to the same widths as AWINformatLine so the names align with the columns; a null name
    // becomes blanks and a longer name is not cut.
    for (int key : c.order)
        if (!c.isHidden(key)) line += _padded(names[key] ? names[key] : "", key == AWIN_KEY_TITLE ? 20 : 10);
    return line;
}

size_t AWINcharCount(const std::string& text) { return _charCount(text); }

std::string AWINpadLabel(const char* text) {
    size_t chars = 0;
    // Cut to AWIN_LABEL_WIDTH characters and then padded, so the result is always exactly that
    // many characters; null gives all blanks.
    return _padded(_firstChars(text ? text : "", AWIN_LABEL_WIDTH, &chars), AWIN_LABEL_WIDTH);
}

std::string AWINlineRecord(const AwinEntry& e) {
    // Values are written between quotes as they stand, in the name='value' form that _attributes
    // reads.
    return "title='" + e.title + "' owner='" + e.owner + "' time='" + std::to_string(e.time) + "' eid='" +
           std::to_string(e.element) + "' access='" + std::to_string(e.access) + "' type='" + e.linkType + "'";
}

int AWINcompare(const AwinEntry& a, const AwinEntry& b, const int order[AWIN_KEYS]) {
    // order lists the keys by priority, and the first key on which the two entries differ decides.
    for (int k = 0; k < AWIN_KEYS; k++) {
        int r = 0;
        switch (order[k]) {
            // Text keys are compared through the strXtab_upper table.
            case AWIN_KEY_TITLE: r = strxcmp(strXtab_upper, a.title.c_str(), b.title.c_str()); break;
            case AWIN_KEY_OWNER: r = strxcmp(strXtab_upper, a.owner.c_str(), b.owner.c_str()); break;
            case AWIN_KEY_TYPE: r = strxcmp(strXtab_upper, a.linkType.c_str(), b.linkType.c_str()); break;
            // The comparison yields -1, or 0/1 from the bool a.time > b.time.
            case AWIN_KEY_DATE: r = a.time < b.time ? -1 : a.time > b.time; break;
            case AWIN_KEY_ACCESS: r = a.access < b.access ? -1 : a.access > b.access; break;
            case AWIN_KEY_LOCATION: r = a.element < b.element ? -1 : a.element > b.element; break;
        }
        if (r) return r;
    }
    return 0;
}

std::vector<size_t> AWINsortOrder(const std::vector<AwinEntry>& entries, const int order[AWIN_KEYS]) {
    std::vector<size_t> idx(entries.size());
    for (size_t i = 0; i < idx.size(); i++) idx[i] = i;
    // Indices are sorted rather than entries; stable_sort keeps entries equal on every key in
    // their incoming order.
    std::stable_sort(idx.begin(), idx.end(),
                     [&](size_t x, size_t y) { return AWINcompare(entries[x], entries[y], order) < 0; });
    return idx;
}

void AWINsetSortOrder(AwinColumns* c, int key) {
    // The key is swapped with the first one: order {0,1,2,3,4,5} with key 3 becomes {3,1,2,0,4,5}.
    // A key already first is left alone because the loop starts at 1.
    for (int i = 1; i < AWIN_KEYS; i++)
        if (c->order[i] == key) {
            std::swap(c->order[i], c->order[0]);
            break;
        }
    // The same swap is made in the hidden list, searching indexes from 1 up to, but not including,
    // lastHidden.
    for (int i = 1; i < c->lastHidden && i < AWIN_KEYS; i++)
        if (c->hidden[i] == key) {
            std::swap(c->hidden[i], c->hidden[0]);
            break;
        }
}

void AWINhideColumns(AwinColumns* c, const bool toggles[AWIN_KEYS]) {
    int n = 0;
    for (int i = 0; i < AWIN_KEYS; i++) c->hidden[i] = AWIN_NO_KEY;
    // toggles is indexed by column position, so toggles[i] hides the key at order[i]. Hidden keys
    // are packed to the front and the rest stay AWIN_NO_KEY.
    for (int i = 0; i < AWIN_KEYS; i++)
        if (toggles[i]) c->hidden[n++] = c->order[i];
    // lastHidden is the index of the last hidden key: 0 when one key or none is hidden, and 2 when
    // three are.
    c->lastHidden = n > 0 ? n - 1 : 0;
}

std::string AWINbuildFilterText(const AwinFilter& f) {
    char digits[2][AWIN_KEYS + 1];
    // Each key is written as a single digit, taken mod 10.
    for (int i = 0; i < AWIN_KEYS; i++) {
        digits[0][i] = (char)('0' + (f.columns.order[i] % 10));
        digits[1][i] = (char)('0' + (f.columns.hidden[i] % 10));
    }
    digits[0][AWIN_KEYS] = digits[1][AWIN_KEYS] = 0;
    // Numbers are reduced to at most one or three digits and dates cut to two characters, matching
    // what the parser accepts.
    std::string s = "title='" + _cut(f.title) + "' owner='" + _cut(f.owner) + "' sortorder='" + digits[0] +
                    "' hidden='" + digits[1] + "' maxval='" + std::to_string(f.columns.lastHidden % 10) +
                    "' access='" + std::to_string(f.access % 10) + "' type='" + std::to_string(f.type % 1000) +
                    "' smonth='" + f.smonth.substr(0, 2) + "' sday='" + f.sday.substr(0, 2) + "' syear='" +
                    f.syear.substr(0, 2) + "' emonth='" + f.emonth.substr(0, 2) + "' eday='" +
                    f.eday.substr(0, 2) + "' eyear='" + f.eyear.substr(0, 2) + "'";
    return s;
}

std::string AWINgroupLine(const std::string& name, const AwinFilter& f) {
    // A group line is the filter text prefixed by its name pair.
    return "filtername='" + _cut(name) + "' " + AWINbuildFilterText(f);
}

bool AWINparseFilterText(const std::string& text, AwinFilter* out, std::string* name) {
    std::map<std::string, std::string> a;
    // Names the parser does not know are ignored. *out and *name change only on success, because
    // the filter is built in a local.
    if (!_attributes(text, &a)) return false;
    static const char* const kValues[] = {"title", "owner", "maxval", "access", "type", "smonth",
                                          "sday",  "syear", "emonth", "eday",   "eyear"};
    // All eleven values must be present and at most AWIN_VALUE_MAX bytes long.
    for (const char* k : kValues)
        if (!a.count(k) || a[k].size() > AWIN_VALUE_MAX) return false;
    if (!a.count("sortorder") || !a.count("hidden")) return false;
    // filtername is required only when the caller asks for the name.
    if (name && (!a.count("filtername") || a["filtername"].size() > AWIN_VALUE_MAX)) return false;
    AwinFilter f;
    if (!_keyDigits(a["sortorder"], f.columns.order, false) || !_keyDigits(a["hidden"], f.columns.hidden, true))
        return false;
    // lastHidden must be in 0..AWIN_KEYS-1, access in 0..2 and type in 0..999.
    if (!_number(a["maxval"], AWIN_KEYS - 1, &f.columns.lastHidden) || !_number(a["access"], 2, &f.access) ||
        !_number(a["type"], 999, &f.type))
        return false;
    std::string* dates[] = {&f.smonth, &f.sday, &f.syear, &f.emonth, &f.eday, &f.eyear};
    static const char* const kDates[] = {"smonth", "sday", "syear", "emonth", "eday", "eyear"};
    for (int i = 0; i < 6; i++) {
        // Date values are empty or one or two digits. Empty values get their defaults in
        // AWINdateRange.
        if (!_digits(a[kDates[i]], 2)) return false;
        *dates[i] = a[kDates[i]];
    }
    f.title = a["title"];
    f.owner = a["owner"];
    if (name) *name = a["filtername"];
    *out = f;
    return true;
}

namespace {

// The groups of a group file's lines; damaged lines are skipped with error 2441 naming shown.
void _groups(const std::vector<std::string>& lines, const char* shown,
             std::vector<std::pair<std::string, AwinFilter>>* groups) {
    for (size_t i = 0; i < lines.size(); i++) {
        // Empty lines are skipped without a message. Messages number lines from 1.
        if (lines[i].empty()) continue;
        std::pair<std::string, AwinFilter> g;
        if (lines[i].size() > 4 * (AWIN_FILTER_TEXT_MAX + 1) ||
            !AWINparseFilterText(lines[i], &g.second, &g.first)) {
            ERRerrNum(nullptr, 2441, (long)(i + 1), shown);
            continue;
        }
        groups->push_back(std::move(g));
    }
}

std::vector<std::string> _lines(const std::vector<std::pair<std::string, AwinFilter>>& groups) {
    std::vector<std::string> lines;
    for (const auto& g : groups) lines.push_back(AWINgroupLine(g.first, g.second));
    return lines;
}

}  // namespace

int AWINreadGroups(const char* path, std::vector<std::pair<std::string, AwinFilter>>* groups) {
    std::vector<std::string> lines;
    // -1 only when the file cannot be read; a file with damaged lines still gives 0, with those
    // lines skipped.
    if (LWINreadList(path, &lines) != 0) return -1;
    _groups(lines, path, groups);
    return 0;
}

int AWINreadGroupsStream(FILE* stream, const char* shown, std::vector<std::pair<std::string, AwinFilter>>* groups) {
    std::vector<std::string> lines;
    if (LWINreadListStream(stream, &lines) != 0) return -1;
    _groups(lines, shown ? shown : "", groups);
    return 0;
}

int AWINwriteGroups(const char* path, const std::vector<std::pair<std::string, AwinFilter>>& groups) {
    return LWINwriteList(path, _lines(groups));
}

int AWINwriteGroupsAt(int folder, const char* name, int mode,
                      const std::vector<std::pair<std::string, AwinFilter>>& groups) {
    return LWINwriteListAt(folder, name, mode, _lines(groups));
}

int AWINsaveGroupsMerged(const char* path, const std::vector<std::pair<std::string, AwinFilter>>& base,
                         const std::vector<std::pair<std::string, AwinFilter>>& mine,
                         std::vector<std::pair<std::string, AwinFilter>>* merged) {
    // Works on a plain path, with mode 0666 and the path itself as the name shown in messages.
    return AWINsaveGroupsMergedAt(AT_FDCWD, path, path, 0666, base, mine, merged);
}

int AWINsaveGroupsMergedAt(int folder, const char* name, const char* shown, int mode,
                           const std::vector<std::pair<std::string, AwinFilter>>& base,
                           const std::vector<std::pair<std::string, AwinFilter>>& mine,
                           std::vector<std::pair<std::string, AwinFilter>>* merged) {
    // A missing name or result pointer fails with errno set to EINVAL.
    if (!name || !*name || !merged) {
        errno = EINVAL;
        return -1;
    }
    // held means name is relative to the folder descriptor; otherwise name is used as a path.
    bool held = folder != AT_FDCWD;
    const char* path = name;
    if (!shown) shown = name;
    if (!held) {
        // The lock file lies beside the group file: its folder is made first.
        std::string p(path);
        size_t slash = p.find_last_of('/');
        // A path whose only slash is the leading one has no folder to make.
        if (slash != std::string::npos && slash > 0 && OSfile(p.substr(0, slash).c_str()) != OS_FILE_DIR)
            OSmkdir(p.substr(0, slash).c_str());
    }
    // The lock covers the read, merge and write, so two readers saving the same file cannot
    // interleave. Every path from here reaches the unlock.
    int lock = OSlockSavesAt(folder, name);
    if (lock < 0) return -1;
    // Groups are compared by name and filter text, and only the first group of each name counts.
    std::map<std::string, std::string> before, now;  // name -> filter text (the first of a name)
    for (const auto& g : base) before.emplace(g.first, AWINbuildFilterText(g.second));
    for (const auto& g : mine) now.emplace(g.first, AWINbuildFilterText(g.second));
    std::vector<std::pair<std::string, AwinFilter>> out;
    struct stat st;
    // Only an ENOENT failure counts as missing. Any other stat failure goes on to read, and a
    // failed read makes this reader's groups the result.
    bool missing = (held ? fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) : stat(path, &st)) != 0 && errno == ENOENT;
    // In a folder others can write, the file read again is this user's own, never through a link.
    int readBack = 0;
    if (!missing) {
        if (held) {
            int fd = OSopenSharedFile(folder, name, geteuid(), nullptr);
            FILE* stream = fd >= 0 ? fdopen(fd, "rb") : nullptr;
            // The descriptor is closed when fdopen cannot wrap it.
            if (fd >= 0 && !stream) close(fd);
            readBack = AWINreadGroupsStream(stream, shown, &out);
        } else {
            readBack = AWINreadGroups(path, &out);
        }
    }
    if (missing) {
        // Nothing saved yet, or removed since: this reader's groups.
        out = mine;
    } else if (readBack != 0) {
        out = mine;
    } else {
        // Groups this reader deleted, unless another reader changed them since.
        for (const auto& b : before) {
            if (now.count(b.first)) continue;
            out.erase(std::remove_if(out.begin(), out.end(),
                                     [&](const std::pair<std::string, AwinFilter>& g) {
                                         return g.first == b.first && AWINbuildFilterText(g.second) == b.second;
                                     }),
                      out.end());
        }
        // Groups this reader made or changed, in its own order.
        std::map<std::string, bool> done;
        // done skips later groups of a name already seen. Groups unchanged since base are left as
        // the file has them, so other readers' edits win. Changed or new groups replace the file's
        // first group of that name or are appended.
        for (const auto& g : mine) {
            if (done[g.first]) continue;
            done[g.first] = true;
            auto was = before.find(g.first);
            std::string text = AWINbuildFilterText(g.second);
            if (was != before.end() && was->second == text) continue;
            auto at = std::find_if(out.begin(), out.end(),
                                   [&](const std::pair<std::string, AwinFilter>& o) { return o.first == g.first; });
            if (at != out.end())
                at->second = g.second;
            else
                out.push_back(g);
        }
    }
    int result = AWINwriteGroupsAt(folder, name, mode, out);
    // errno is kept across the unlock so the caller sees the write's error. *merged is set only
    // when the write succeeded.
    int saved = errno;
    OSunlockSaves(lock);
    if (result == 0) *merged = std::move(out);
    errno = saved;
    return result;
}

// Empty start fields give 1 January of year 88, which year() maps to 1988. Empty end fields give
// today. smonth "3", sday "", syear "05" starts at 00:00 local on 1 March 2005.
bool AWINdateRange(const AwinFilter& f, time_t now, long* start, long* end) {
    struct tm today;
    localtime_r(&now, &today);
    // A text of up to two digits, or the default when empty; false for anything else.
    auto value = [](const std::string& s, int fallback, int* out) {
        if (s.empty()) {
            *out = fallback;
            return true;
        }
        if (!_digits(s, 2)) return false;
        *out = atoi(s.c_str());
        return true;
    };
    // Two-digit years: 00-69 are 2000-2069, 70-99 are 1970-1999 (counted from 1900 as struct tm wants).
    auto year = [](int y) { return y < 70 ? y + 100 : y; };
    int sm, sd, sy, em, ed, ey;
    if (!value(f.smonth, 1, &sm) || !value(f.sday, 1, &sd) || !value(f.syear, 88, &sy)) return false;
    if (!value(f.emonth, today.tm_mon + 1, &em) || !value(f.eday, today.tm_mday, &ed) ||
        !value(f.eyear, today.tm_year % 100, &ey))
        return false;
    // Days are checked only against 1..31; mktime carries a 31 in a shorter month into the next
    // month.
    if (sm < 1 || sm > 12 || sd < 1 || sd > 31 || em < 1 || em > 12 || ed < 1 || ed > 31) return false;
    struct tm s = {}, e = {};
    s.tm_year = year(sy);
    s.tm_mon = sm - 1;
    s.tm_mday = sd;
    // tm_isdst = -1 lets mktime decide whether daylight saving applies on that day.
    s.tm_isdst = -1;
    e.tm_year = year(ey);
    e.tm_mon = em - 1;
    e.tm_mday = ed;
    // The end is the last second of its day, so annotations made that day pass.
    e.tm_hour = 23;
    e.tm_min = 59;
    e.tm_sec = 59;
    e.tm_isdst = -1;
    *start = (long)mktime(&s);
    *end = (long)mktime(&e);
    return true;
}

bool AWINpatternMatches(const char* pattern, const char* text) {
    // An empty pattern matches everything. A text that UTILisRex does not take as a pattern must
    // equal the text under strcoll. A pattern that does not compile matches nothing.
    if (!pattern || !*pattern) return true;
    if (!text) text = "";
    if (!UTILisRex(pattern)) return strcoll(pattern, text) == 0;
    _UtilRex* rex = UTILrexNew(pattern);
    if (!rex) return false;
    bool ok = UTILrexExec(rex, text) == 1;
    UTILrexDestroy(rex);
    return ok;
}

void AWINapplyFilter(std::vector<AwinEntry>* entries, const AwinFilter& f, long start, long end, int location,
                     const std::function<bool(unsigned long)>& inLocation, const char* typeName) {
    // Each step removes failing entries in place with remove_if, keeping the order of the rest.
    // The steps are the date range, then title, owner, location, access and type.
    auto keep = [entries](const std::function<bool(const AwinEntry&)>& pass) {
        entries->erase(std::remove_if(entries->begin(), entries->end(),
                                      [&](const AwinEntry& e) { return !pass(e); }),
                       entries->end());
    };
    keep([&](const AwinEntry& e) { return e.time >= start && e.time <= end; });
    // Patterns are compiled once for the whole list.
    auto byPattern = [&](const std::string& pattern, std::string AwinEntry::*field) {
        if (pattern.empty()) return;
        if (!UTILisRex(pattern.c_str())) {
            keep([&](const AwinEntry& e) { return strcoll(pattern.c_str(), (e.*field).c_str()) == 0; });
            return;
        }
        _UtilRex* rex = UTILrexNew(pattern.c_str());
        // When the pattern does not compile, rex is null and every entry is removed.
        keep([&](const AwinEntry& e) { return rex && UTILrexExec(rex, (e.*field).c_str()) == 1; });
        UTILrexDestroy(rex);
    };
    byPattern(f.title, &AwinEntry::title);
    byPattern(f.owner, &AwinEntry::owner);
    // Location narrows the list only for choice 1, and only when a test is given.
    if (location == 1 && inLocation) keep([&](const AwinEntry& e) { return inLocation(e.element); });
    // Access 1 keeps access-0 entries and access 2 keeps access-1 entries; 0 keeps both.
    if (f.access == 1) keep([](const AwinEntry& e) { return e.access == 0; });
    if (f.access == 2) keep([](const AwinEntry& e) { return e.access == 1; });
    // Type 0 applies no type filter. Otherwise the name and each link type go through
    // strXtab_upper before matching.
    if (f.type != 0 && typeName) {
        std::string pattern(typeName);
        for (char& c : pattern) c = (char)strXtab_upper[(unsigned char)c];
        keep([&](const AwinEntry& e) {
            std::string t = e.linkType;
            for (char& c : t) c = (char)strXtab_upper[(unsigned char)c];
            return AWINpatternMatches(pattern.c_str(), t.c_str());
        });
    }
}

std::vector<AwinEntry> AWINentries(_Annot* list) {
    std::vector<AwinEntry> out;
    // An empty vector is returned when there is no list or its sequence cannot start. Null strings
    // become empty ones.
    if (!list || !ANNOTstartFullSeq(list)) return out;
    eid element;
    const char *title, *owner, *type, *targetType, *targetValue;
    int access;
    long time;
    while (ANNOTnextFullSeq(list, &element, &title, &owner, &access, &time, &type, &targetType, &targetValue)) {
        AwinEntry e;
        e.element = (unsigned long)element;
        e.title = title ? title : "";
        e.owner = owner ? owner : "";
        e.access = access;
        e.time = time;
        e.linkType = type ? type : "";
        e.targetType = targetType ? targetType : "";
        e.targetValue = targetValue ? targetValue : "";
        out.push_back(std::move(e));
    }
    return out;
}

void AWINfillList(_Annot* list, const std::vector<AwinEntry>& entries, bool publicOnly) {
    // The list's items are replaced by the entries, in their order. With publicOnly, only access-0
    // entries are added.
    ANNOTdeleteAllItems(list);
    for (const AwinEntry& e : entries)
        if (!publicOnly || e.access == 0)
            ANNOTaddItem(list, (eid)e.element, e.title.c_str(), e.owner.c_str(), e.access, e.time,
                         e.linkType.c_str(), e.targetType.c_str(), e.targetValue.c_str());
}
