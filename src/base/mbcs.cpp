// Multibyte code sets and Japanese text.
#include "base/mbcs.h"

#include "base/err.h"

#include <langinfo.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <initializer_list>

#include "base/strtab.h"

namespace {

const int kSjis = OS_CODESET_SJIS;
const int kJis = OS_CODESET_JIS;
const int kEuc = OS_CODESET_EUC;
const int kEsc = 0x1B;

// --------------------------------------------------------------------------------------------------------
// Byte pairs and internal codes.

bool _sjisConvLead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xF3); }
bool _sjisTrail(int b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool _eucConvLead(int b) { return b >= 0xA1 && b <= 0xF4; }
bool _halfKana(int b) { return b >= 0xA1 && b <= 0xDF; }

int _sjisPairToCode(int lead, int trail) {
    if (!_sjisConvLead(lead) || !_sjisTrail(trail)) return 0;
    int index = (lead - (lead < 0xE0 ? 0x81 : 0xC1)) * 188 + trail - 0x40 - (trail >= 0x80 ? 1 : 0);
    return ((index / 94 + 0x21) << 8) | (index % 94 + 0x21);
}

// A JIS code (0x2121..0x86FF with both halves' low parts in 0x21..0x7E) as its row-column index, or -1.
int _jisIndex(int code, int maxHigh) {
    int hi = code >> 8, lo = code & 0xFF;
    if (hi < 0x21 || hi > maxHigh || lo < 0x21 || lo > 0x7E) return -1;
    return (hi - 0x21) * 94 + (lo - 0x21);
}

// The bytes of one internal code in a code set, without escape sequences; the number of bytes (0 when the
// code is not representable there). *isDouble tells a JIS X 0208 character.
int _codeToBytes(int code, CodesetId cs, unsigned char* out, bool* isDouble) {
    *isDouble = false;
    if (code >= 0x0100 && code <= 0x07FF) {
        int lo = code & 0xFF;
        if (lo < 0x80 || (code >> 8) == cs) {
            out[0] = (unsigned char)lo;
            return lo ? 1 : 0;
        }
        return 0;
    }
    if ((code >> 8) == 0x20) {
        int lo = code & 0xFF;
        if (cs == kEuc && _halfKana(lo)) {
            out[0] = 0x8E;
            out[1] = (unsigned char)lo;
            return 2;
        }
        if (cs == kEuc && lo >= 0x80) return 0;
        out[0] = (unsigned char)lo;
        return lo ? 1 : 0;
    }
    if (code <= 0x20FF || code >= 0x8700) return 0;
    if (cs == kSjis) {
        int index = _jisIndex(code, 0x86);
        if (index < 0) return 0;
        int q = index / 188, r = index % 188;
        int trail = r + 0x40;
        if (trail >= 0x7F) trail++;
        out[0] = (unsigned char)(q + (q < 31 ? 0x81 : 0xC1));
        out[1] = (unsigned char)trail;
        *isDouble = true;
        return 2;
    }
    if (cs == kJis || cs == kEuc) {
        int index = _jisIndex(code, 0x7E);
        if (index < 0) return 0;
        int add = cs == kEuc ? 0x80 : 0;
        out[0] = (unsigned char)((code >> 8) + add);
        out[1] = (unsigned char)((code & 0xFF) + add);
        *isDouble = true;
        return 2;
    }
    return 0;
}

// Bounded encoder shared by STRwcs2mbs and STRmbs2mbs: cap is the room of out including the terminator
// (negative: unbounded). JIS text holds each JIS X 0208 character as its two 7-bit bytes, without escape
// sequences, so that a text never needs more than twice its length. A character that has no form in the
// code set, or that does not fit, ends the text and is reported: nothing is dropped silently.
char* _STRwcs2mbs(const StrWchar* wide, char* out, long cap, CodesetId cs) {
    long used = 0;
    for (const StrWchar* w = wide; *w; w++) {
        unsigned char bytes[2];
        bool isDouble;
        int n = _codeToBytes(*w, cs, bytes, &isDouble);
        if (n == 0) {
            ERRerrNum(nullptr, 6008, (int)cs, (unsigned)*w);
            break;
        }
        if (cap >= 0 && used + n + 1 > cap) {
            ERRerrNum(nullptr, 6009, cap, (int)cs);
            break;
        }
        memcpy(out + used, bytes, (size_t)n);
        used += n;
    }
    out[used] = '\0';
    return out;
}

// --------------------------------------------------------------------------------------------------------
// Classes.

// Single-byte classes for Shift-JIS, by byte range.
struct _ClassRange {
    int from, to, cls;
};
const _ClassRange kSbcsRanges[] = {
    {0x00, 0x00, 0x80}, {0x01, 0x0C, 0x20}, {0x0D, 0x0D, 0x40}, {0x0E, 0x0F, 0x80}, {0x10, 0x1F, 0x20},
    {0x20, 0x20, 0x40}, {0x21, 0x21, 0x28}, {0x22, 0x27, 0x20}, {0x28, 0x28, 0x24}, {0x29, 0x29, 0x28},
    {0x2A, 0x2B, 0x20}, {0x2C, 0x2C, 0x28}, {0x2D, 0x2D, 0x20}, {0x2E, 0x2E, 0x28}, {0x2F, 0x2F, 0x20},
    {0x30, 0x39, 0x10}, {0x3A, 0x3B, 0x28}, {0x3C, 0x3E, 0x20}, {0x3F, 0x3F, 0x28}, {0x40, 0x40, 0x20},
    {0x41, 0x5A, 0x10}, {0x5B, 0x5B, 0x28}, {0x5C, 0x5C, 0x20}, {0x5D, 0x5D, 0x24}, {0x5E, 0x60, 0x20},
    {0x61, 0x7A, 0x10}, {0x7B, 0x7B, 0x28}, {0x7C, 0x7C, 0x20}, {0x7D, 0x7D, 0x24}, {0x7E, 0x7E, 0x20},
    {0x7F, 0x80, 0x80}, {0x81, 0xA0, 0x02}, {0xA1, 0xA1, 0x29}, {0xA2, 0xA2, 0x25}, {0xA3, 0xA4, 0x29},
    {0xA5, 0xA5, 0x21}, {0xA6, 0xB0, 0x19}, {0xB1, 0xCD, 0x11}, {0xCE, 0xCF, 0x19}, {0xD0, 0xEF, 0x02},
    {0xF0, 0xFF, 0x00},
};

struct _SbcsTable {
    unsigned char cls[256];
    _SbcsTable() {
        memset(cls, 0, sizeof cls);
        for (const _ClassRange& r : kSbcsRanges)
            for (int b = r.from; b <= r.to; b++) cls[b] = (unsigned char)r.cls;
    }
};
const _SbcsTable kSbcs;

// Double-byte classes of the symbols 0x813F..0x81BE.
int _dbcsSymbolClass(int code) {
    if (code == 0x813F || code == 0x817F) return 0x82;
    if (code == 0x8140) return 0x42;
    if ((code >= 0x8141 && code <= 0x8149) || code == 0x8157) return 0x2A;
    if (code == 0x814A || code == 0x814B) return 0x26;
    if (code >= 0x8165 && code <= 0x817A) return (code & 1) ? 0x26 : 0x2A;
    if (code >= 0x814C && code <= 0x81AD) return 0x22;
    return 0x00;  // 0x81AE..0x81BE
}

bool _isOneOf(int code, std::initializer_list<int> codes) {
    for (int c : codes)
        if (c == code) return true;
    return false;
}

CodesetId _STR__LEAD_CODESET = 1;
CodesetId _STR__OS_CODESET = 0;

CodesetId _osCodeset() {
    if (!_STR__OS_CODESET) _STR__OS_CODESET = OSgetLocaleCodeset();
    return _STR__OS_CODESET;
}

// --------------------------------------------------------------------------------------------------------
// Kana folding. The half-width (JIS X 0201) forms of the full-width katakana 0x8340..0x8396 in order: voiced
// and semi-voiced kana become the base kana and a sound mark; small kana without a small half-width form
// take the normal form; wi and we have none.
const char* const kKatakanaHalf[86] = {
    "\xA7", "\xB1", "\xA8", "\xB2", "\xA9", "\xB3", "\xAA", "\xB4", "\xAB", "\xB5",          // ァアィイゥウェエォオ
    "\xB6", "\xB6\xDE", "\xB7", "\xB7\xDE", "\xB8", "\xB8\xDE", "\xB9", "\xB9\xDE",        // カガキギクグケゲ
    "\xBA", "\xBA\xDE", "\xBB", "\xBB\xDE", "\xBC", "\xBC\xDE", "\xBD", "\xBD\xDE",        // コゴサザシジスズ
    "\xBE", "\xBE\xDE", "\xBF", "\xBF\xDE", "\xC0", "\xC0\xDE", "\xC1", "\xC1\xDE",        // セゼソゾタダチヂ
    "\xAF", "\xC2", "\xC2\xDE", "\xC3", "\xC3\xDE", "\xC4", "\xC4\xDE",                    // ッツヅテデトド
    "\xC5", "\xC6", "\xC7", "\xC8", "\xC9",                                                // ナニヌネノ
    "\xCA", "\xCA\xDE", "\xCA\xDF", "\xCB", "\xCB\xDE", "\xCB\xDF", "\xCC", "\xCC\xDE",    // ハバパヒビピフブ
    "\xCC\xDF", "\xCD", "\xCD\xDE", "\xCD\xDF", "\xCE", "\xCE\xDE", "\xCE\xDF",            // プヘベペホボポ
    "\xCF", "\xD0", "\xD1", "\xD2", "\xD3",                                                // マミムメモ
    "\xAC", "\xD4", "\xAD", "\xD5", "\xAE", "\xD6",                                        // ャヤュユョヨ
    "\xD7", "\xD8", "\xD9", "\xDA", "\xDB",                                                // ラリルレロ
    "\xDC", "\xDC", "", "", "\xA6", "\xDD", "\xB3\xDE", "\xB6", "\xB9",                    // ヮワヰヱヲンヴヵヶ
};

// Position of a full-width katakana among 0x8340..0x8396 (trail 0x7F is not used), or -1.
int _katakanaIndex(int code) {
    if (code < 0x8340 || code > 0x8396 || code == 0x837F) return -1;
    int trail = code & 0xFF;
    return trail < 0x7F ? trail - 0x40 : trail - 0x41;
}

// Symbols of lead byte 0x81 with a single-byte equivalent, by trail byte.
int _symbolToSingle(int trail) {
    switch (trail) {
        case 0x40: return ' ';
        case 0x43: return ',';
        case 0x44: return '.';
        case 0x46: return ':';
        case 0x47: return ';';
        case 0x48: return '?';
        case 0x49: return '!';
        case 0x4F: return '^';
        case 0x51: return '_';
        case 0x5D: case 0x7C: return '-';
        case 0x5E: return '/';
        case 0x5F: case 0x8F: return '\\';
        case 0x60: return '~';
        case 0x62: return '|';
        case 0x69: return '(';
        case 0x6A: return ')';
        case 0x6D: return '[';
        case 0x6E: return ']';
        case 0x6F: return '{';
        case 0x70: return '}';
        case 0x71: case 0x83: return '<';
        case 0x72: case 0x84: return '>';
        case 0x7B: return '+';
        case 0x81: return '=';
        case 0x90: return '$';
        case 0x93: return '%';
        case 0x94: case 0xF4: return '#';
        case 0x95: return '&';
        case 0x96: return '*';
        case 0x97: return '@';
        case 0x41: return 0xA4;
        case 0x42: return 0xA1;
        case 0x45: return 0xA5;
        case 0x4A: return 0xDE;
        case 0x4B: return 0xDF;
        case 0x5B: return 0xB0;
        case 0x75: return 0xA2;
        case 0x76: return 0xA3;
        default: return 0;
    }
}

}  // namespace

// ------------------------------------------------------------------------------------------------------------
// Conversions.

int STRmb2wc(const char* text, CodesetId cs, const char** next) {
    const unsigned char* p = (const unsigned char*)text;
    int code = 0;
    int used = 1;
    int b = p ? p[0] : 0;
    if (b == 0) {
        used = 0;
    } else if (cs == kSjis) {
        if (_sjisConvLead(b)) {
            // A lead byte as the last byte of the text names nothing; the terminator is not passed.
            if (p[1]) {
                code = _sjisPairToCode(b, p[1]);
                used = 2;
            }
        } else if (b == 0x5C || b >= 0x80) {
            code = 0x2000 + b;
        } else {
            code = 0x0100 + b;
        }
    } else if (cs == kEuc) {
        if (b < 0x80) {
            code = 0x0100 + b;
        } else if (_eucConvLead(b) || b == 0x8E) {
            int t = p[1];
            if (t) {
                used = 2;
                if (b == 0x8E)
                    code = _halfKana(t) ? 0x2000 + t : 0;
                else if (t >= 0xA1 && t <= 0xFE)
                    code = ((b - 0xA1 + 0x21) << 8) | (t - 0xA1 + 0x21);
            }
        }
    } else if (cs == kJis) {
        code = b == kEsc ? 0 : b < 0x80 ? 0x0100 + b : 0x2000 + b;
    } else if (cs >= 0 && cs <= 7) {
        code = (cs ? cs : 1) * 256 + b;
    }
    if (next) *next = text + used;
    return code;
}

StrWchar* STRmbs2wcs(const char* text, CodesetId cs, StrWchar* out) {
    if (!out) return out;
    StrWchar* w = out;
    const char* p = text ? text : "";
    if (cs == kJis) {
        // JIS text keeps a shift state: ESC $ B and ESC $ @ select JIS X 0208 (pairs of 7-bit bytes), ESC ( B
        // and ESC ( J select ASCII, ESC ( I half-width katakana.
        enum { kAscii, kDouble, kKana } mode = kAscii;
        const unsigned char* q = (const unsigned char*)p;
        while (*q) {
            if (q[0] == kEsc) {
                if (q[1] == '$' && (q[2] == 'B' || q[2] == '@')) {
                    mode = kDouble;
                    q += 3;
                    continue;
                }
                if (q[1] == '(' && (q[2] == 'B' || q[2] == 'J')) {
                    mode = kAscii;
                    q += 3;
                    continue;
                }
                if (q[1] == '(' && q[2] == 'I') {
                    mode = kKana;
                    q += 3;
                    continue;
                }
                break;  // an escape sequence that is not understood ends the text
            }
            int code;
            if (mode == kDouble && q[0] >= 0x21 && q[0] <= 0x7E) {
                if (q[1] < 0x21 || q[1] > 0x7E) break;
                code = (q[0] << 8) | q[1];
                q += 2;
            } else if (mode == kKana && q[0] >= 0x21 && q[0] <= 0x5F) {
                code = 0x2000 + q[0] + 0x80;
                q++;
            } else {
                code = q[0] < 0x80 ? 0x0100 + q[0] : 0x2000 + q[0];
                q++;
            }
            *w++ = (StrWchar)code;
        }
    } else {
        while (*p) {
            int code = STRmb2wc(p, cs, &p);
            if (code == 0) break;
            *w++ = (StrWchar)code;
        }
    }
    *w = 0;
    return out;
}

char* STRwc2mb(int code, char* out, CodesetId cs) {
    if (!out) return out;
    unsigned char bytes[2];
    bool isDouble;
    int n = _codeToBytes(code, cs, bytes, &isDouble);
    memcpy(out, bytes, (size_t)n);
    out[n] = '\0';
    return out;
}

char* STRwcs2mbs(const StrWchar* wide, char* out, CodesetId cs) {
    if (!out) return out;
    static const StrWchar empty[1] = {0};
    return _STRwcs2mbs(wide ? wide : empty, out, -1, cs);
}

const char* STRmbs2mbs(const char* text, CodesetId from, char* out, CodesetId to) {
    if (!text) return nullptr;
    if (from == to) return text;
    if (!out) return nullptr;
    size_t len = strlen(text);
    StrWchar* wide = (StrWchar*)OSmalloc((int)((len + 1) * sizeof(StrWchar)));
    if (!wide) {
        out[0] = '\0';
        return out;
    }
    STRmbs2wcs(text, from, wide);
    // Callers provide twice the text's length plus 2 bytes, whatever the code set; no code set needs more.
    _STRwcs2mbs(wide, out, (long)(2 * len + 2), to);
    OSfree(wide);
    return out;
}

const char* STRmbs2os(const char* text, CodesetId from, char* out) {
    return STRmbs2mbs(text, from, out, _osCodeset());
}

char* STRwcs2os(const StrWchar* wide, char* out) { return STRwcs2mbs(wide, out, _osCodeset()); }

#if !defined(__STDC_ISO_10646__)
#error "wide characters are taken for ISO 10646 code points"
#endif

bool STRlocaleIsUtf8(void) {
    const char* name = nl_langinfo(CODESET);
    return name && (!strcmp(name, "UTF-8") || !strcmp(name, "utf8"));
}

bool STRisUtf8(const char* text) {
    if (!text) return false;
    const unsigned char* p = (const unsigned char*)text;
    while (*p) {
        unsigned c = *p;
        if (c < 0x80) {
            p++;
            continue;
        }
        // The number of continuation bytes and the least code point of the sequence's length.
        int more;
        unsigned long code, least;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1, code = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, code = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, code = c & 0x07, least = 0x10000;
        } else {
            return false;  // a continuation byte first, an overlong lead (0xC0, 0xC1) or beyond 0xF4
        }
        p++;
        for (int i = 0; i < more; i++, p++) {
            if ((*p & 0xC0) != 0x80) return false;  // also the terminator
            code = (code << 6) | (*p & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    return true;
}

bool STRfromLocale(const char* text, CodesetId codeset, std::string* out) {
    if (!text || MB_CUR_MAX <= 1 || (codeset != 0 && codeset != OS_CODESET_SBCS)) return false;
    std::string made;
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t left = strlen(text);
    const char* p = text;
    while (left > 0) {
        wchar_t wide = 0;
        size_t n = mbrtowc(&wide, p, left, &state);
        // Not valid in the locale's encoding, or cut short.
        if (n == (size_t)-1 || n == (size_t)-2) return false;
        if (n == 0) break;
        // ISO 8859-1 is the first 256 code points of ISO 10646, which wide characters are. A character
        // beyond it is in no word of an ISO 8859-1 book: it stands as the substitute character, a letter of
        // its word to the query, so that the word is absent, as an unknown word is, rather than cut.
        made += (unsigned long)wide > 0xFF ? (char)STR_FROM_LOCALE_BEYOND : (char)wide;
        p += n;
        left -= n;
    }
    if (out) *out = made;
    return true;
}

std::vector<std::string> STRwordsBeyondAscii(const char* text) {
    std::vector<std::string> words;
    const unsigned char* p = (const unsigned char*)(text ? text : "");
    while (*p) {
        const unsigned char* start = p;
        bool beyond = false;
        // The stand-in for a character beyond ISO 8859-1 (STRfromLocale) is one too.
        for (;; p++) {
            bool other = *p >= 0x80 || *p == STR_FROM_LOCALE_BEYOND;
            if (!other && !(*p >= '0' && *p <= '9') && !((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z')) break;
            beyond |= other;
        }
        if (p == start) {
            p++;
            continue;
        }
        std::string word((const char*)start, (size_t)(p - start));
        if (beyond && std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    }
    return words;
}

std::string STRtoLocale(const char* text, CodesetId codeset) {
    if (!text) return "";
    if (MB_CUR_MAX <= 1 || (codeset != 0 && codeset != OS_CODESET_SBCS)) return text;
    // Code set 1 also holds UTF-8, which such a locale shows as it is: Latin-1 text with accented letters
    // is almost never valid UTF-8.
    if (STRlocaleIsUtf8() && STRisUtf8(text)) return text;
    std::string out;
    mbstate_t state;
    memset(&state, 0, sizeof state);
    char made[MB_LEN_MAX];
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        if (*p < 0x80) {
            out += (char)*p;
            continue;
        }
        // ISO 8859-1 is the first 256 code points of ISO 10646, which wide characters are.
        size_t n = wcrtomb(made, (wchar_t)*p, &state);
        if (n == (size_t)-1) {
            memset(&state, 0, sizeof state);
            out += '?';
        } else {
            out.append(made, n);
        }
    }
    // The shift back to the initial state of an encoding that has states (none without the terminator).
    size_t n = wcrtomb(made, L'\0', &state);
    if (n != (size_t)-1 && n > 1) out.append(made, n - 1);
    return out;
}

int _STRchros2dc(int c) {
    char text[2] = {(char)c, 0};
    return STRmb2wc(text, 1, nullptr);
}

int _STRchrdc2os(int code) {
    char out[4];
    STRwc2mb(code, out, 1);
    return (unsigned char)out[0];
}

StrWchar* _STRstros2dc(const char* text, StrWchar* out) { return STRmbs2wcs(text, 1, out); }

char* _STRstrdc2os(const StrWchar* wide, char* out) { return STRwcs2mbs(wide, out, 1); }

// ------------------------------------------------------------------------------------------------------------
// Classification.

namespace {

// The lead-byte test without touching the remembered code set.
int _leadByte(CodesetId cs, int byte) {
    if (cs == STR_CODESET_PREVIOUS) cs = _STR__LEAD_CODESET;
    if (cs == kSjis) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    if (cs == kEuc) return (byte >= 0x8E && byte <= 0x8F) || (byte >= 0xA1 && byte <= 0xF4);
    return 0;
}

}  // namespace

int STRisLeadByte(CodesetId cs, int byte) {
    if (cs != STR_CODESET_PREVIOUS) _STR__LEAD_CODESET = cs;
    return _leadByte(cs, byte & 0xFF);
}

int STR_SBCS_cclass(CodesetId cs, int byte, int* kind) {
    byte &= 0xFF;
    int cls = 0x10, k = 1;
    if (cs == kSjis || byte >= 0x80) {
        cls = kSbcs.cls[byte];
        k = (cls & 0x01) ? 2 : 1;
    }
    if (kind) *kind = k;
    return cls;
}

int STR_DBCS_cclass(CodesetId cs, int code, int* kind) {
    int cls = 0x10, k = STR_KIND_OTHER;
    if (cs == kSjis) {
        if (code >= 0x829F && code <= 0x82F1) {
            k = STR_KIND_HIRAGANA;
            cls = _isOneOf(code, {0x829F, 0x82A1, 0x82A3, 0x82A5, 0x82A7, 0x82C1, 0x82E1, 0x82E3, 0x82E5, 0x82EC})
                      ? 0x1A : 0x12;
        } else if ((code >= 0x8340 && code <= 0x8396) || code == 0x815B) {
            k = STR_KIND_KATAKANA;
            cls = _isOneOf(code, {0x815B, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348, 0x8362, 0x8383, 0x8385, 0x8387,
                                  0x838E, 0x8395, 0x8396})
                      ? 0x1A : 0x12;
        } else if (code == 0x8158 || code > 0x889E) {
            k = STR_KIND_KANJI;
            cls = 0x12;
        } else if (code >= 0x824F && code <= 0x829A) {
            k = STR_KIND_FULL_ALNUM;
            cls = 0x12;
        } else if (code >= 0x839F && code <= 0x83D6) {
            k = STR_KIND_GREEK;
            cls = 0x12;
        } else if (code >= 0x8440 && code <= 0x8491) {
            k = STR_KIND_CYRILLIC;
            cls = 0x12;
        } else {
            k = STR_KIND_OTHER;
            cls = (code >= 0x813F && code <= 0x81BE) ? _dbcsSymbolClass(code) : 0x82;
        }
    }
    if (kind) *kind = k;
    return cls;
}

int STRbreak_ok_p(int classA, int kindA, int classB, int kindB) {
    if (classA & STR_CC_NOBREAK_AFTER) return 0;
    if (!(classA & STR_CC_SPACE) && ((kindA == 1 && kindB == 1) || (classB & STR_CC_NOBREAK_BEFORE))) return 0;
    return 1;
}

const char* STR_DBCS_find_word(CodesetId cs, const char* text, const char* position, const char** end) {
    if (cs == STR_CODESET_PREVIOUS) cs = _STR__LEAD_CODESET;
    const unsigned char* p = (const unsigned char*)(position ? position : text);
    const unsigned char* start = nullptr;
    int wordKind = 0;
    while (p && *p) {
        int cls, kind, len = 1;
        if (_leadByte(cs, *p)) {
            if (!p[1]) break;  // a lead byte at the end names no character
            cls = STR_DBCS_cclass(cs, (p[0] << 8) | p[1], &kind);
            len = 2;
        } else {
            cls = STR_SBCS_cclass(cs, *p, &kind);
        }
        if (cls & STR_CC_IGNORE) {
            // passed over
        } else if (cls & (STR_CC_SPACE | STR_CC_PUNCT)) {
            if (start) break;
        } else if (!start) {
            start = p;
            wordKind = kind;
        } else if (kind != wordKind) {
            break;
        }
        p += len;
    }
    if (end) *end = (const char*)p;
    if (!start) return (const char*)p;  // the end of the text (or where the walk stopped)
    return (const char*)start;
}

// ------------------------------------------------------------------------------------------------------------
// Folding.

int _STRsjisKanaToHalf(int code, char* out) {
    const char* half = nullptr;
    int k = _katakanaIndex(code);
    if (k >= 0) {
        half = kKatakanaHalf[k];
    } else if (code >= 0x829F && code <= 0x82F1) {
        // Hiragana 0x829F.. run parallel to katakana 0x8340.. (ぁ to ん, ァ to ン).
        half = kKatakanaHalf[code - 0x829F];
    } else if (code == 0x814A || code == 0x814B || code == 0x815B) {
        static const char marks[][2] = {"\xDE", "\xDF", "\xB0"};
        half = marks[code == 0x814A ? 0 : code == 0x814B ? 1 : 2];
    }
    if (!half || !*half) {
        if (out) out[0] = '\0';
        return 0;
    }
    if (out) strcpy(out, half);
    return (int)strlen(half);
}

char* STRtranslateSJIS(const char* text, char* out, int flags) {
    if (!text || !out) return out;
    const unsigned char* p = (const unsigned char*)text;
    unsigned char* o = (unsigned char*)out;
    while (*p) {
        int b = *p;
        if (!_leadByte(kSjis, b)) {
            if ((flags & STR_SJIS_SB_UPPER) && b >= 'a' && b <= 'z') b -= 0x20;
            else if ((flags & STR_SJIS_SB_LOWER) && b >= 'A' && b <= 'Z') b += 0x20;
            *o++ = (unsigned char)b;
            p++;
            continue;
        }
        if (!p[1]) {
            // A lead byte at the end of the text is copied as it stands; nothing past it is read.
            *o++ = (unsigned char)b;
            p++;
            break;
        }
        int code = (b << 8) | p[1];
        int single = 0;
        char half[3] = "";
        int halfLen = 0;
        int dbcs = code;  // the double-byte result when the character stays double-byte
        if ((flags & STR_SJIS_SYMBOLS) && b == 0x81) single = _symbolToSingle(p[1]);
        if (!single && (flags & STR_SJIS_DIGITS) && code >= 0x824F && code <= 0x8258) single = '0' + code - 0x824F;
        if (!single && code >= 0x8260 && code <= 0x8279) {  // full-width upper case
            if (flags & STR_SJIS_LETTERS)
                single = 'A' + code - 0x8260 + ((flags & (STR_SJIS_SB_LOWER | STR_SJIS_FW_LOWER)) ? 0x20 : 0);
            else if (flags & STR_SJIS_FW_LOWER)
                dbcs = code + 0x21;
        }
        if (!single && code >= 0x8281 && code <= 0x829A) {  // full-width lower case
            if (flags & STR_SJIS_LETTERS)
                single = 'a' + code - 0x8281 - ((flags & (STR_SJIS_SB_UPPER | STR_SJIS_FW_UPPER)) ? 0x20 : 0);
            else if (flags & STR_SJIS_FW_UPPER)
                dbcs = code - 0x21;
        }
        if (!single && (flags & STR_SJIS_KATAKANA) &&
            (_katakanaIndex(code) >= 0 || code == 0x814A || code == 0x814B || code == 0x815B))
            halfLen = _STRsjisKanaToHalf(code, half);
        if (!single && !halfLen && (flags & STR_SJIS_HIRAGANA) && code >= 0x829F && code <= 0x82F3)
            halfLen = _STRsjisKanaToHalf(code, half);

        if (single) {
            *o++ = (unsigned char)single;
        } else if (halfLen) {
            memcpy(o, half, (size_t)halfLen);
            o += halfLen;
        } else {
            if (flags & STR_SJIS_REPORT) fprintf(stderr, "Can't convert the SJIS bytes 0x%x%x to an SBC\n", b, p[1]);
            *o++ = (unsigned char)(dbcs >> 8);
            *o++ = (unsigned char)(dbcs & 0xFF);
        }
        p += 2;
    }
    *o = '\0';
    return out;
}

char* STRfold(char* text, CodesetId cs) {
    if (!text) return text;
    if (cs == 0 || cs == 1) {
        for (unsigned char* p = (unsigned char*)text; *p; p++) *p = strXtab_lower[*p];
    } else if (cs == kSjis) {
        STRtranslateSJIS(text, text, STR_SJIS_SYMBOLS | STR_SJIS_DIGITS | STR_SJIS_LETTERS | STR_SJIS_KATAKANA |
                                         STR_SJIS_SB_LOWER | STR_SJIS_FW_LOWER);
    }
    return text;
}
