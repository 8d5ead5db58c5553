// Tokenizer delimiters, recognition modes, the pending event and the option words.
#include <stdio.h>
#include <string.h>

#include "base/strpool.h"
#include "base/strtab.h"
#include "engine/tokint.h"

namespace {

// One row per delimiter code. It holds the name returned by TOKdelim2Name and the default string.
// The priority only breaks ties between strings of equal length in the recognition order. The
// modes field is a bitmask of the TOK_MODE_ values in which the delimiter is tried.
struct DelimInfo {
    const char* name;
    const char* string;
    int priority;
    int modes;
};

// Short aliases so the mode column of delimTable stays readable; each one equals the TOK_MODE_ bit
// of the same name.
enum {
    CON = TOK_MODE_CON, CXT = TOK_MODE_CXT, DS = TOK_MODE_DS, GRP = TOK_MODE_GRP, LIT = TOK_MODE_LIT,
    MD = TOK_MODE_MD, PI = TOK_MODE_PI, REF = TOK_MODE_REF, TAG = TOK_MODE_TAG
};

// The delimiters of the reference concrete syntax: where each is recognised, and which wins among
// delimiters of equal length (lower priority first).
const DelimInfo delimTable[TOK_DELIM_COUNT + 1] = {
    {"", "", 0, 0},
    {"AND", "&", 90, GRP},
    {"COM", "--", 60, CXT | MD},
    {"CRO", "&#", 30, CON | LIT},
    {"DSC", "]", 80, DS | MD},
    {"DSO", "[", 80, CXT | MD},
    {"DTGC", "]", 80, GRP},
    {"DTGO", "[", 80, GRP},
    {"ERO", "&", 20, CON | LIT},
    {"ETAGO", "</", 10, CON},
    {"GRPC", ")", 70, GRP},
    {"GRPO", "(", 70, CXT | GRP | MD},
    {"LIT", "\"", 35, GRP | LIT | MD | TAG},
    {"LITA", "'", 35, GRP | LIT | MD | TAG},
    {"MDC", ">", 65, CXT | MD},
    {"MDO", "<!", 65, CON | DS},
    {"MINUS", "-", 85, MD},
    {"MSC", "]]", 77, CON | DS},
    {"NET", "/", 45, CON | TAG},
    {"OPT", "?", 90, GRP},
    {"OR", "|", 90, GRP},
    {"PERO", "%", 70, DS | GRP | MD},
    {"PIC", ">", 50, PI},
    {"PIO", "<?", 50, CON | DS},
    {"PLUS", "+", 90, GRP | MD},
    {"REFC", ";", 25, REF},
    {"REP", "*", 90, GRP},
    {"RNI", "#", 90, GRP | MD},
    {"SEQ", ",", 90, GRP},
    {"STAGO", "<", 5, CON | TAG},
    {"TAGC", ">", 15, CXT | TAG},
    {"VI", "=", 60, TAG},
};

// The longest replacement string that TOKsetDelim accepts; longer strings are refused with error
// 5598 and the old string is kept.
const int maxDelimLength = 32;

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Character classes

void _TOKinitClasses(_Tok* t) {
    // Clears every class row, then seeds rows 0 to 2 and copies the folding map into row 5, which
    // _TOKfoldString uses. Rows 3 and 4 are left for _TOKderiveClasses, which must run after any
    // change to rows 0 to 2.
    memset(t->ctab, 0, sizeof t->ctab);
    for (int c = '0'; c <= '9'; c++) t->ctab[0][c] |= TOK_C0_DIGIT;
    for (int c = 'a'; c <= 'z'; c++) t->ctab[0][c] |= TOK_C0_LOWER;
    for (const char* p = "()+,-./:='?"; *p; p++) t->ctab[0][(unsigned char)*p] |= TOK_C0_SPECIAL;
    for (int c = 'A'; c <= 'Z'; c++) t->ctab[0][c] |= TOK_C0_UPPER;
    t->ctab[1][TOK_RE] |= TOK_C1_RE;
    t->ctab[1][TOK_RS] |= TOK_C1_RS;
    t->ctab[1][(unsigned char)'\t'] |= TOK_C1_TAB;
    t->ctab[1][(unsigned char)' '] |= TOK_C1_SPACE;
    for (const char* p = "-."; *p; p++) t->ctab[2][(unsigned char)*p] |= TOK_C2_LCNMCHAR | TOK_C2_UCNMCHAR;
    memcpy(t->ctab[5], strXtab_upper, 256);
}

// Recomputes the tables derived from the classes and the delimiter strings, and the delimiter order.
void _TOKderiveClasses(_Tok* t) {
    // spaceChar is the lowest character code that row 1 marks as SPACE, or ' ' when no code is
    // marked.
    t->spaceChar = ' ';
    for (int c = 0; c < 256; c++) {
        if (t->ctab[1][c] & TOK_C1_SPACE) {
            t->spaceChar = c;
            break;
        }
    }
    // Rows 3 and 4 are rebuilt from scratch on every call, so marks left by a delimiter that was
    // changed or emptied disappear.
    memset(t->ctab[3], 0, 256);
    memset(t->ctab[4], 0, 256);
    for (int c = 0; c < 256; c++) {
        unsigned char c0 = t->ctab[0][c], c1 = t->ctab[1][c], c2 = t->ctab[2][c];
        if (c1 & (TOK_C1_RE | TOK_C1_RS | TOK_C1_TAB | TOK_C1_SPACE)) t->ctab[3][c] |= TOK_C3_SEP | TOK_C3_FUNC;
        // Codes 11 and 12 are separators and function characters whatever row 1 says about them.
        if (c == 11 || c == 12) t->ctab[3][c] |= TOK_C3_SEP | TOK_C3_FUNC;
        // Any class bit among the low four bits of row 1 makes the character a function character,
        // even when it is not a separator.
        if (c1 & 0x0f) t->ctab[3][c] |= TOK_C3_FUNC;
        // Letters and declared name-start characters can start a name and continue it. Digits and
        // declared name characters, such as '-' and '.', can only continue one.
        if ((c0 & (TOK_C0_LOWER | TOK_C0_UPPER)) || (c2 & (TOK_C2_LCNMSTRT | TOK_C2_UCNMSTRT)))
            t->ctab[3][c] |= TOK_C3_NAMESTART | TOK_C3_NAMECHAR;
        if ((c0 & TOK_C0_DIGIT) || (c2 & (TOK_C2_LCNMCHAR | TOK_C2_UCNMCHAR))) t->ctab[3][c] |= TOK_C3_NAMECHAR;
    }
    // Each non-empty delimiter marks its first character as DELIM in row 3. Delimiters recognised
    // in content also mark CON1 and CON2 on their first two characters, and tag delimiters mark
    // TAG1. Empty (disabled) strings mark nothing.
    for (int code = 1; code <= TOK_DELIM_COUNT; code++) {
        const std::string& s = t->delim[code];
        if (s.empty()) continue;
        unsigned char first = (unsigned char)s[0];
        t->ctab[3][first] |= TOK_C3_DELIM;
        if (delimTable[code].modes & TOK_MODE_CON) {
            t->ctab[4][first] |= TOK_C4_CON1;
            if (s.size() > 1) t->ctab[4][(unsigned char)s[1]] |= TOK_C4_CON2;
        }
        if (delimTable[code].modes & TOK_MODE_TAG) t->ctab[4][first] |= TOK_C4_TAG1;
    }
    // dataClass[0] flags any character that could begin a delimiter, and dataClass[1] flags only
    // those that begin a content delimiter. With the defaults, '(' (GRPO, not CON) is flagged in
    // [0] only, while '&' (ERO, CRO) is flagged in both.
    for (int c = 0; c < 256; c++) {
        unsigned char common = (unsigned char)((c == TOK_RS || c == TOK_RE ? TOK_D_RECORD : 0) |
                                               (t->ctab[3][c] & TOK_C3_SEP ? TOK_D_SEP : 0));
        t->dataClass[0][c] = (unsigned char)(common | (t->ctab[3][c] & TOK_C3_DELIM ? TOK_D_DELIM : 0));
        t->dataClass[1][c] = (unsigned char)(common | (t->ctab[4][c] & TOK_C4_CON1 ? TOK_D_DELIM : 0));
    }
    // Order: longest strings first, then lower priority numbers.
    int n = 0;
    // Insertion sort. Longer strings come first, then lower priority, then lower code. For the
    // three ">" strings this gives TAGC (15), PIC (50), MDC (65). "</" precedes "<", so STAGO is
    // tried only after ETAGO fails. Empty strings sort last.
    for (int code = 1; code <= TOK_DELIM_COUNT; code++) t->order[n++] = code;
    for (int i = 1; i < n; i++) {
        int code = t->order[i], j = i;
        auto before = [&](int a, int b) {
            size_t la = t->delim[a].size(), lb = t->delim[b].size();
            if (la != lb) return la > lb;
            if (delimTable[a].priority != delimTable[b].priority)
                return delimTable[a].priority < delimTable[b].priority;
            return a < b;
        };
        while (j > 0 && before(code, t->order[j - 1])) {
            t->order[j] = t->order[j - 1];
            j--;
        }
        t->order[j] = code;
    }
    // Because the order is by length, entries from firstSingle on are one character long, followed
    // by any empty ones. firstSingle stays n when there are none. With the defaults, six
    // two-character strings come first (COM, CRO, ETAGO, MDO, MSC, PIO), so firstSingle is 6 and
    // longest is 2.
    t->longest = 0;
    t->firstSingle = n;
    for (int i = 0; i < n; i++) {
        int len = (int)t->delim[t->order[i]].size();
        if (len > t->longest) t->longest = len;
        if (len == 1 && t->firstSingle == n) t->firstSingle = i;
    }
}

void _TOKinitDelims(_Tok* t) {
    // Index 0 is included, so the unused code 0 gets the empty string too.
    for (int code = 0; code <= TOK_DELIM_COUNT; code++) t->delim[code] = delimTable[code].string;
    _TOKderiveClasses(t);
}


void _TOKfoldString(_Tok* t, char* s) {
    // Folds in place through row 5 up to the terminating NUL, so s must be writable.
    for (; *s; s++) *s = (char)t->ctab[5][(unsigned char)*s];
}

// ---------------------------------------------------------------------------------------------------
// Delimiter recognition

int _TOKisDelimAt(_Tok* t, int code, int offset) {
    // Offset is a lookahead position counted from 1 for the next character. An empty string never
    // matches, which is how a disabled delimiter is switched off.
    const std::string& s = t->delim[code];
    if (s.empty()) return 0;
    // The first character decides most tests; the rest of a longer delimiter is compared after it.
    if (_TOKpeekChar(t, offset) != (unsigned char)s[0]) return 0;
    return s.size() == 1 || _TOKpeekCompareOffset(t, offset + 1, s.c_str() + 1, nullptr);
}

int _TOKtestContext(_Tok* t, int code) {
    // This assumes the delimiter starts at lookahead position 1, so len + 1 is the character just
    // after it.
    int len = (int)t->delim[code].size();
    int next = _TOKpeekChar(t, len + 1);
    switch (code) {
        case TOK_STAGO:
        case TOK_ETAGO:
            // A tag open must be followed by a name start. When TAGC or GRPO follows directly
            // instead, it is accepted only under option 35 or option 39 respectively. Otherwise it
            // is reported and not recognised.
            if (_TOKisNameStart(t, next)) return 1;
            if (_TOKisDelimAt(t, TOK_TAGC, len + 1)) {
                if (_TOKopt(t, 35)) return 1;
                _TOKerr(t, "7.4.1.1", 4528, t->delim[code].c_str());
                return 0;
            }
            if (_TOKisDelimAt(t, TOK_GRPO, len + 1)) {
                if (_TOKopt(t, 39)) return 1;
                _TOKerr(t, "7.4.1.1", 4529, t->delim[code].c_str());
                return 0;
            }
            return 0;
        // CRO needs a name start or a digit after it, as in "&#65".
        case TOK_CRO: return _TOKisNameStart(t, next) || (next >= '0' && next <= '9');
        case TOK_ERO:
        case TOK_PERO: return _TOKisNameStart(t, next) || (_TOKopt(t, 39) && _TOKisDelimAt(t, TOK_GRPO, len + 1));
        // MDO counts only before a name, a comment, a DSO or an immediate MDC, as in "<!>".
        case TOK_MDO:
            return _TOKisNameStart(t, next) || _TOKisDelimAt(t, TOK_COM, len + 1) ||
                   _TOKisDelimAt(t, TOK_DSO, len + 1) || _TOKisDelimAt(t, TOK_MDC, len + 1);
        case TOK_MSC: return _TOKisDelimAt(t, TOK_MDC, len + 1);
        // NET is always a delimiter in tag mode. In content it counts only while netCount shows an
        // element opened with NET is still open.
        case TOK_NET:
            if (_TOKmode(t) == TOK_MODE_TAG) return 1;
            return _TOKmode(t) == TOK_MODE_CON && t->netCount > 0;
        default: return 1;
    }
}

// Returns the code of the first delimiter in t->order that is allowed in the current mode, matches
// at lookahead 1 and passes _TOKtestContext, or 0 when none does. Because the order is
// length-first, the longest match wins. Entities of kind CDATA, SDATA, NDATA or PI are read with
// no delimiters at all.
int _TOKmatchDelim(_Tok* t) {
    _TokInput* in = t->input;
    if (!in) return 0;
    int kind = in->def->kind;
    if (kind == SDCL_CDATA || kind == SDCL_SDATA || kind == SDCL_NDATA || kind == SDCL_PI) return 0;
    int mode = _TOKmode(t);
    // Content of CDATA and RCDATA elements and marked sections admits only the delimiters that can end it.
    int allowEtago = 1, allowNet = 1, allowRefs = 1, allowMsc = 1, restricted = 0;
    // An innermost CDATA or RCDATA element allows ETAGO and NET, plus references for RCDATA. A
    // CDATA or RCDATA marked section allows MSC, plus references for RCDATA. The element test wins
    // over the marked section. cdataDeclared skips the test when no such element was ever defined.
    if (t->cdataDeclared && !t->open.empty() && t->open.back().def &&
        (t->open.back().def->content == SDCL_CDATA || t->open.back().def->content == SDCL_RCDATA)) {
        restricted = 1;
        allowMsc = 0;
        allowRefs = t->open.back().def->content == SDCL_RCDATA;
    } else if (!t->msStack.empty() && (t->msStack.back() == SDCL_CDATA || t->msStack.back() == SDCL_RCDATA)) {
        restricted = 1;
        allowEtago = allowNet = 0;
        allowRefs = t->msStack.back() == SDCL_RCDATA;
    }
    // A sentinel meaning the next character has not been read yet.
    const int kUnread = -100;
    int first = kUnread;
    for (int i = 0; i < TOK_DELIM_COUNT; i++) {
        int code = t->order[i];
        if (!(delimTable[code].modes & mode)) continue;
        if (restricted) {
            int ok = (code == TOK_ETAGO && allowEtago) || (code == TOK_NET && allowNet) ||
                     ((code == TOK_CRO || code == TOK_ERO) && allowRefs) || (code == TOK_MSC && allowMsc);
            if (!ok) continue;
        }
        const std::string& s = t->delim[code];
        if (s.empty()) continue;
        // The next character is read once, when the first delimiter is tried, and compared with each
        // delimiter's first character before the rest of it.
        if (first == kUnread) first = _TOKpeekChar(t, 1);
        if (first != (unsigned char)s[0]) continue;
        if (s.size() > 1 && !_TOKpeekCompareOffset(t, 2, s.c_str() + 1, nullptr)) continue;
        if (!_TOKtestContext(t, code)) {
            first = kUnread;  // read again after the context test, which looks further ahead
            continue;
        }
        return code;
    }
    return 0;
}

int _TOKconsumeDelim(_Tok* t, int code) {
    // Skips the delimiter's length and returns the character now next. Codes outside
    // 1..TOK_DELIM_COUNT skip nothing.
    if (code >= 1 && code <= TOK_DELIM_COUNT) _TOKskipChars(t, (int)t->delim[code].size());
    return _TOKpeekChar(t, 1);
}

// ---------------------------------------------------------------------------------------------------
// Modes and the pending event

int _TOKpushMode(_Tok* t, int mode) {
    // The mode stack is modes[0..modeDepth] with TOK_MODES slots. A push onto a full stack is
    // reported with the mode's name and refused, returning 0.
    if (t->modeDepth >= TOK_MODES - 1) {
        char name[32];
        _TOKerr(t, nullptr, 6582, _TOKmode2Name(mode, name));
        return 0;
    }
    t->modes[++t->modeDepth] = mode;
    return 1;
}

int _TOKpopMode(_Tok* t) {
    // Popping the base entry is an error. The stack is reset to a single CON entry so that a
    // current mode always exists.
    if (t->modeDepth <= 0) {
        _TOKerr(t, nullptr, 6585);
        t->modeDepth = 0;
        t->modes[0] = TOK_MODE_CON;
        return 0;
    }
    t->modeDepth--;
    return 1;
}

// output must hold 32 bytes, the bound the snprintf below assumes.
char* _TOKmode2Name(int mode, char* output) {
    const char* name = nullptr;
    switch (mode) {
        case TOK_MODE_NONE: name = "NONE"; break;
        case TOK_MODE_CON: name = "CON"; break;
        case TOK_MODE_CXT: name = "CXT"; break;
        case TOK_MODE_DS: name = "DS"; break;
        case TOK_MODE_GRP: name = "GRP"; break;
        case TOK_MODE_LIT: name = "LIT"; break;
        case TOK_MODE_MD: name = "MD"; break;
        case TOK_MODE_PI: name = "PI"; break;
        case TOK_MODE_REF: name = "REF"; break;
        case TOK_MODE_TAG: name = "TAG"; break;
        default: break;
    }
    if (name) {
        strcpy(output, name);
    } else {
        snprintf(output, 32, "Unknown mode %d", mode);
    }
    return output;
}

int _TOKsetPendingEvent(_Tok* t, int type, const char* name, const char* attrs) {
    // There is one pending slot. Replacing an event that was never taken reports 4518 with its
    // name and discards it.
    if (t->pending.type) {
        _TOKerr(t, nullptr, 4518, t->pending.name ? t->pending.name : "");
        _TOKdelPendingEvent(t);
    }
    t->pending.type = type;
    // The name is interned in the string pool. If interning fails, the slot is left empty and 0 is
    // returned. On success the flags start cleared, and callers set net and conref afterwards.
    t->pending.name = name ? STRPOOLadd(t->strings, name, nullptr) : nullptr;
    if (name && !t->pending.name) {
        _TOKerr(t, nullptr, 5598, "_TOKsetPendingEvent");
        t->pending.type = 0;
        return 0;
    }
    t->pending.attrs = attrs ? attrs : "";
    t->pending.net = 0;
    t->pending.conref = 0;
    t->pending.answer = 0;
    return 1;
}

void _TOKdelPendingEvent(_Tok* t) {
    // Type 0 marks the slot as empty.
    t->pending.type = 0;
    t->pending.name = nullptr;
    t->pending.attrs.clear();
    t->pending.net = t->pending.conref = t->pending.answer = 0;
}

// ---------------------------------------------------------------------------------------------------
// Options and delimiter settings

int TOKsetOption(_Tok* t, int n, int value) {
    if (!t) return 0;
    // Options 1 to 63 are bits: option n lives in word n/16 at bit n%16, so option 35 is word 2,
    // bit 3. Options 64 to 67 are integers in optInts[0..3]. Anything else is error 4580.
    if (n <= 0 || n >= 68) {
        _TOKerr(t, nullptr, 4580, n);
        return 0;
    }
    if (n >= 64) {
        t->optInts[n - 64] = value;
        return 1;
    }
    unsigned short bit = (unsigned short)(1u << (n % 16));
    if (value) {
        t->optWords[n / 16] |= bit;
    } else {
        t->optWords[n / 16] &= (unsigned short)~bit;
    }
    return 1;
}

int TOKinqOption(_Tok* t, int n) {
    // Returns -1 for a null tokenizer or an out-of-range option, so -1 cannot be told apart from a
    // stored integer value of -1.
    if (!t) return -1;
    if (n <= 0 || n >= 68) {
        _TOKerr(t, nullptr, 4581, n);
        return -1;
    }
    if (n >= 64) return (int)t->optInts[n - 64];
    return _TOKopt(t, n);
}

int TOKsetDelim(_Tok* t, int code, const char* string) {
    if (!t) {
        _TOKerr(nullptr, nullptr, 6501, "TOKsetDelim");
        return 0;
    }
    // Code 0 is accepted as well as real delimiter codes.
    if (code < 0 || code > TOK_DELIM_COUNT) {
        _TOKerr(t, nullptr, 4532, code);
        return 0;
    }
    if (string && strlen(string) > (size_t)maxDelimLength) {
        _TOKerr(t, nullptr, 5598, "TOKsetDelim");
        return 0;
    }
    // A null string stores the empty string, which disables the delimiter. The tables and order
    // are then rebuilt at once, so the change applies to the very next match.
    t->delim[code] = string ? string : "";
    _TOKderiveClasses(t);
    return 1;
}

const char* TOKinqDelim(_Tok* t, int code) {
    if (!t) return nullptr;
    if (code < 0 || code > TOK_DELIM_COUNT) {
        _TOKerr(t, nullptr, 4532, code);
        return nullptr;
    }
    // The pointer refers to the stored string and is invalidated by the next TOKsetDelim for this
    // code.
    return t->delim[code].c_str();
}

char* TOKdelim2Name(int code, char* output) {
    // output must hold TOK_DESCR_MAX bytes for the unknown-code text; known codes copy the short
    // table names.
    if (!output) return nullptr;
    if (code == 0) {
        strcpy(output, "No delimiter");
    } else if (code < 0 || code > TOK_DELIM_COUNT) {
        snprintf(output, TOK_DESCR_MAX, "Unknown delimiter code %d", code);
    } else {
        strcpy(output, delimTable[code].name);
    }
    return output;
}

char* TOKdelim2Descr(int code, char* output) { return TOKdelim2Name(code, output); }
