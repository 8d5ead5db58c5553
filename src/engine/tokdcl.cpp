// Tokenizer markup declarations and scanners: the dispatcher of everything between MDO and MDC (document
// type, element, attribute list, entity and notation declarations, marked sections, comments), and the
// lexical scanners for names, groups, literals and data runs, each bounded by the caller's buffer sizes.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/strpool.h"
#include "engine/tokint.h"

// Every delimiter test in this file goes through this helper, always passing 1 as the last
// argument to _TOKisDelimAt.
static int _TOKat(_Tok* t, int code) { return _TOKisDelimAt(t, code, 1); }

// A literal may open with either TOK_LIT or TOK_LITA. The literal scanners note which one opened
// it, because only that same delimiter closes it.
static int _TOKatLiteral(_Tok* t) { return _TOKat(t, TOK_LIT) || _TOKat(t, TOK_LITA); }

// Splits a group text into its names.
static std::vector<std::string> _TOKsplitGroup(const char* group) {
    // Splits on any group punctuation or whitespace and keeps only non-empty pieces. For example,
    // "(a|b , c)" gives a, b and c. A group holding no names gives an empty vector, which the
    // declaration parsers report as a missing name.
    std::vector<std::string> names;
    static const char* bounds = "()|&,+*? \t\r\n";
    const char* p = group;
    while (*p) {
        while (*p && strchr(bounds, *p)) p++;
        const char* start = p;
        while (*p && !strchr(bounds, *p)) p++;
        if (p > start) names.emplace_back(start, (size_t)(p - start));
    }
    return names;
}

// ---------------------------------------------------------------------------------------------------
// Scanners

static int _TOKgrabClass(_Tok* t, char* buf, int count, int bits) {
    // Consumes every character whose entry in class row 3 has any of the given bits, and stops
    // early at a VI delimiter. Characters past count-1 are still consumed but not stored, so the
    // return value is the stored length, not the consumed length.
    int n = 0, cut = 0;
    const std::string& vi = t->delim[TOK_VI];
    for (;;) {
        int c = _TOKpeekChar(t, 1);
        // Any negative code from _TOKpeekChar ends the scan before the class table is indexed with
        // it.
        if (c < 0 || !(t->ctab[3][c] & bits)) break;
        // Comparing the first VI character first means the full delimiter test runs only on a
        // likely match.
        if (!vi.empty() && c == (unsigned char)vi[0] && _TOKat(t, TOK_VI)) break;
        _TOKnextchar(t);
        // One slot is kept for the terminator. With count 0 nothing is stored and the terminator
        // write below is skipped too.
        if (n < count - 1) {
            buf[n++] = (char)c;
        } else {
            cut = 1;
        }
    }
    if (count > 0) buf[n] = 0;
    // Truncation is reported once, after the whole run has been consumed, with the kept text and
    // its limit.
    if (cut) _TOKerr(t, "Fig. 6", 4587, buf, count - 1);
    return n;
}

int _TOKgrabWhile(_Tok* t, char* buf, int count, int bits) {
    // Before the class scan, the read position gets the same _TOK_ENTparamSub call that the
    // declaration scanners make wherever a parameter entity reference can occur.
    _TOK_ENTparamSub(t);
    return _TOKgrabClass(t, buf, count, bits);
}

int _TOKgrabName(_Tok* t, char* buf, int size, int fold) {
    // The buffer is emptied first, so a caller sees an empty string when the next character cannot
    // start a name and 0 is returned.
    if (size > 0) buf[0] = 0;
    _TOK_ENTparamSub(t);
    if (!_TOKisNameStart(t, _TOKpeekChar(t, 1))) return 0;
    int n = _TOKgrabClass(t, buf, size, TOK_C3_NAMECHAR);
    // Folding applies only to the stored, possibly truncated, text.
    if (fold) _TOKfoldString(t, buf);
    return n;
}

// Copies characters up to the string s, which is left unread for the caller. When flag is 0 it
// also stops at '>'. Entity ends are stepped over and never stored.
int _TOKgrabToString(_Tok* t, char* buf, int count, const char* s, int flag) {
    int n = 0;
    // Inside a comment declaration, parameter entity references are copied as plain text instead
    // of being expanded.
    int expand = !t->inCommentDcl;
    for (;;) {
        int c = _TOKpeekChar(t, 1);
        if (c == TOK_EOF) break;
        if (c == TOK_ENTEND) {
            _TOKnextchar(t);
            continue;
        }
        if (_TOKpeekCompare(t, s, nullptr)) break;
        if (!flag && c == '>') break;
        if (expand && _TOKat(t, TOK_PERO) && _TOKtestContext(t, TOK_PERO)) {
            _TOK_ENTparamSub(t);
            continue;
        }
        // When the buffer is full the scan stops and leaves the rest unread, unlike the group and
        // literal scanners, which go on consuming.
        if (n >= count - 1) break;
        _TOKnextchar(t);
        buf[n++] = (char)c;
    }
    if (count > 0) buf[n] = 0;
    return n;
}

// Copies a whole parenthesised group, nested groups included, and stops just after the GRPC that
// brings the nesting level back to 0. Each run of separators becomes one space, so "( a ,\n b )"
// is stored as "( a , b )". TOK_MODE_GRP is pushed only after the opening check and is popped on
// every later path.
int _TOKgrabGroup(_Tok* t, char* buf, int size) {
    if (size > 0) buf[0] = 0;
    if (!_TOKat(t, TOK_GRPO)) {
        _TOKerr(t, "10.1.3", 4525);
        return 0;
    }
    _TOKpushMode(t, TOK_MODE_GRP);
    int n = 0, level = 0, overflow = 0;
    const int space = _TOKspace(t);
    for (;;) {
        int c = _TOKpeekChar(t, 1);
        if (c == TOK_EOF) break;
        if (c == TOK_ENTEND) {
            _TOKnextchar(t);
            continue;
        }
        if (_TOKat(t, TOK_PERO) && _TOKtestContext(t, TOK_PERO)) {
            _TOK_ENTparamSub(t);
            continue;
        }
        if (_TOKat(t, TOK_GRPO)) {
            // Nesting is tracked from the delimiter at the read position before the character is
            // consumed. The opening GRPO therefore sets the level to 1.
            level++;
        } else if (_TOKat(t, TOK_GRPC)) {
            level--;
        } else if (_TOKat(t, TOK_MDC)) {
            // An MDC inside the group means the group never closed. The break leaves the MDC
            // unread so the declaration parser can still see it.
            _TOKerr(t, "10.1.3", 5510);
            break;
        }
        _TOKnextchar(t);
        if (_TOKisSep(t, c)) {
            // A separator following a stored space is dropped. This collapses the run without
            // storing anything extra.
            if (n > 0 && buf[n - 1] == space) continue;
            c = space;
        }
        if (n < size - 1) {
            buf[n++] = (char)c;
        } else if (!overflow) {
            overflow = 1;
            // Overflow is reported only once. The loop still consumes through the closing GRPC, so
            // the input stays in step.
            _TOKerr(t, "13.4.8", 4524, size - 1);
        }
        if (level <= 0) break;
    }
    if (size > 0) buf[n] = 0;
    _TOKpopMode(t);
    return n;
}

// The literal closes only at its opening delimiter and only at the entity depth where it began, so
// a quote inside entity replacement text does not end it. With cdata 0, separators become spaces,
// leading and repeated ones are dropped and trailing ones trimmed, so "  a \n b  " gives "a b".
// With cdata 1 every separator becomes one space and all are kept.
int _TOKgrabAttributeValueLiteral(_Tok* t, char* buf, int length, int cdata) {
    int which = _TOKat(t, TOK_LIT) ? TOK_LIT : TOK_LITA;
    _TOKconsumeDelim(t, which);
    int startDepth = t->depth;
    _TOKpushMode(t, TOK_MODE_LIT);
    int n = 0, overflow = 0, gtReported = 0;
    const int space = _TOKspace(t);
    for (;;) {
        int c = _TOKpeekChar(t, 1);
        if (c == TOK_EOF) {
            _TOKerr(t, "7.9.3", 4554);
            break;
        }
        if (c == TOK_ENTEND) {
            // An entity ending at or below the starting depth means the literal ran past the end
            // of the entity it began in. That is reported and the scan stops.
            if (t->depth <= startDepth) {
                _TOKerr(t, "9.1", 4588);
                break;
            }
            _TOKnextchar(t);
            continue;
        }
        if (t->depth == startDepth && _TOKat(t, which)) {
            _TOKconsumeDelim(t, which);
            break;
        }
        // A '>' inside the literal is reported once per literal and is still kept as data.
        if (c == '>' && !gtReported) {
            gtReported = 1;
            _TOKerr(t, "7.9.3", 2525);
        }
        _TOKnextchar(t);
        if (_TOKisSep(t, c)) {
            c = space;
            if (!cdata && (n == 0 || buf[n - 1] == space)) continue;
        }
        if (n < length - 1) {
            buf[n++] = (char)c;
        } else if (!overflow) {
            overflow = 1;
            _TOKerr(t, "7.9.3", 4589, length - 1);
        }
    }
    if (!cdata)
        while (n > 0 && buf[n - 1] == space) n--;
    if (length > 0) buf[n] = 0;
    _TOKpopMode(t);
    return n;
}

// Collapses each run of separators in buf[0..n) into one space; returns the new length.
static int _TOKcollapse(_Tok* t, char* buf, int n) {
    int out = 0;
    const int space = _TOKspace(t);
    for (int i = 0; i < n; i++) {
        int c = (unsigned char)buf[i];
        if (_TOKisSep(t, c)) {
            if (out > 0 && buf[out - 1] == space) continue;
            c = space;
        }
        buf[out++] = (char)c;
    }
    return out;
}

// A character reference inside a parameter literal, after CRO: the character when it is one of 1 to 255
// or a function character, else -1 with the reference kept as written in raw (it is then interpreted, and
// reported, where the replacement text is read). In the text of a data entity (dataText), which is not
// read for references again, a number outside 1 to 255 becomes the space character and is kept in
// literalBadRefs: it is reported wherever the entity is used.
static int _TOKliteralCharRef(_Tok* t, std::string& raw, int dataText) {
    // raw starts with the CRO text and collects every consumed character. An unresolved reference
    // can then be copied into the literal exactly as written.
    raw = t->delim[TOK_CRO];
    int c = _TOKpeekChar(t, 1), result = -1;
    if (c >= '0' && c <= '9') {
        long value = 0;
        while ((c = _TOKpeekChar(t, 1)) >= '0' && c <= '9') {
            _TOKnextchar(t);
            raw += (char)c;
            // Accumulation stops once the value reaches 100000, which keeps a long digit string
            // from overflowing. Such a value is outside 1 to 255 anyway. "65" gives 65, while "0"
            // stays 0 and so is not resolved.
            if (value < 100000) value = value * 10 + (c - '0');
        }
        if (value >= 1 && value <= 255) {
            result = (int)value;
        } else if (dataText) {
            t->literalBadRefs.push_back(value);
            result = _TOKspace(t);
        }
    } else {
        char name[TOK_ENTNAME + 1];
        // The name is appended to raw as written, then folded only for comparison with the three
        // function names. Any other name leaves the result at -1.
        _TOKreadRefName(t, name, sizeof name, 0);
        raw += name;
        _TOKfoldString(t, name);
        if (!strcmp(name, "RE")) result = TOK_RE;
        else if (!strcmp(name, "RS")) result = TOK_RS;
        else if (!strcmp(name, "SPACE")) result = _TOKspace(t);
    }
    // The REFC is optional. When present it is consumed and kept in raw, so a reference left
    // unresolved keeps its closing delimiter.
    if (_TOKat(t, TOK_REFC)) {
        _TOKconsumeDelim(t, TOK_REFC);
        raw += t->delim[TOK_REFC];
    }
    return result;
}

// Reads a parameter literal, closing and reporting entity ends as the attribute literal scanner
// does, while expanding parameter references and resolving character references. On the first
// overflow it reports and collapses separator runs already stored to make room. If still full, it
// reports again and from then on consumes without storing until the closing delimiter.
int _TOKgrabParameterLiteral(_Tok* t, char* buf, int length, int dataText) {
    int which = _TOKat(t, TOK_LIT) ? TOK_LIT : TOK_LITA;
    _TOKconsumeDelim(t, which);
    int startDepth = t->depth;
    int n = 0, collapsed = 0, skipping = 0;
    for (;;) {
        int c = _TOKpeekChar(t, 1);
        if (c == TOK_EOF) {
            _TOKerr(t, "10.1.2", 4554);
            break;
        }
        if (c == TOK_ENTEND) {
            if (t->depth <= startDepth) {
                _TOKerr(t, "9.1", 4588);
                break;
            }
            _TOKnextchar(t);
            continue;
        }
        if (t->depth == startDepth && _TOKat(t, which)) {
            _TOKconsumeDelim(t, which);
            break;
        }
        if (!skipping && _TOKat(t, TOK_PERO) && _TOKtestContext(t, TOK_PERO)) {
            _TOK_ENTparamSub(t);
            continue;
        }
        // text normally holds just the peeked character. After a reference it holds either the
        // resolved character or the reference text as written.
        std::string text(1, (char)c);
        if (!skipping && _TOKat(t, TOK_CRO) && _TOKtestContext(t, TOK_CRO)) {
            _TOKconsumeDelim(t, TOK_CRO);
            int ref = _TOKliteralCharRef(t, text, dataText);
            if (ref >= 0) text.assign(1, (char)ref);
        } else {
            _TOKnextchar(t);
        }
        // While skipping, references are neither expanded nor resolved, but characters are still
        // consumed so the closing delimiter is found.
        if (skipping) continue;
        for (char ch : text) {
            if (skipping) break;
            if (n >= length - 1) {
                if (!collapsed) {
                    collapsed = 1;
                    _TOKerr(t, "10.1.2", 4590, length - 1);
                    n = _TOKcollapse(t, buf, n);
                }
                if (n >= length - 1) {
                    _TOKerr(t, "10.1.2", 4591, length - 1);
                    skipping = 1;
                    break;
                }
            }
            buf[n++] = ch;
        }
    }
    if (length > 0) buf[n] = 0;
    return n;
}

// Returns how many separator characters were consumed; 0 means the read position did not move.
int _TOKskipSep(_Tok* t) {
    int n = 0;
    for (;;) {
        int c = _TOKpeekChar(t, 1);
        if (!_TOKisSep(t, c)) return n;
        _TOKnextchar(t);
        n++;
    }
}

// Skips a comment "--" ... "--" at the read position.
static void _TOKskipComment(_Tok* t) {
    // The opening COM is consumed first so it is not taken as the closing one. Reaching EOF ends
    // the comment without a report.
    _TOKconsumeDelim(t, TOK_COM);
    for (;;) {
        int c = _TOKpeekChar(t, 1);
        if (c == TOK_EOF) return;
        // An entity end is never tested as the closing COM; it falls through and is consumed like
        // any comment character.
        if (c != TOK_ENTEND && _TOKat(t, TOK_COM)) {
            _TOKconsumeDelim(t, TOK_COM);
            return;
        }
        _TOKnextchar(t);
    }
}

// Skips a run of parameter separators: separator characters, entity ends, expanded parameter
// entity references and whole comments. The count is of items, so one comment adds 1.
int _TOKskipPSep(_Tok* t) {
    int n = 0;
    for (;;) {
        int c = _TOKpeekChar(t, 1);
        if (c == TOK_ENTEND) {
            _TOKnextchar(t);
        } else if (_TOKisSep(t, c)) {
            _TOKnextchar(t);
        } else if (_TOKat(t, TOK_PERO) && _TOKtestContext(t, TOK_PERO)) {
            _TOK_ENTparamSub(t);
        } else if (_TOKat(t, TOK_COM)) {
            _TOKskipComment(t);
        } else {
            return n;
        }
        n++;
    }
}

// Error recovery. It reports once, quoting the character at the read position, then always
// consumes at least one character. It returns 1 at a name character (or a name start when
// nameChars is 0), and returns 0 at EOF, at the given delimiter or at STAGO.
int _TOKskipToName(_Tok* t, int nameChars, int delim, int report) {
    if (report) {
        char near[2] = {0, 0};
        int c = _TOKpeekChar(t, 1);
        if (c > 0) near[0] = (char)c;
        _TOKerr(t, "9.2.1, 9.3", nameChars ? 5506 : 5505, near);
    }
    for (int first = 1;; first = 0) {
        int c = _TOKpeekChar(t, 1);
        if (c == TOK_EOF) return 0;
        if (delim && _TOKat(t, delim)) return 0;
        if (_TOKat(t, TOK_STAGO)) return 0;
        if (!first && (nameChars ? _TOKisNameChar(t, c) : _TOKisNameStart(t, c))) return 1;
        _TOKnextchar(t);
    }
}

// Consumes through the '>' that balances the declaration, counting nested '<' and '>' pairs. For
// example "x <a> y>" stops at the last '>'. It always returns TOK_ERROR, so callers can write
// return _TOKbypass(t).
int _TOKbypass(_Tok* t) {
    long startLine = t->input ? t->input->line : 0;
    int level = 0;
    long skipped = 0;
    for (;;) {
        int c = _TOKnextchar(t);
        if (c == TOK_EOF) break;
        if (c == TOK_ENTEND) continue;
        skipped++;
        if (c == '<') {
            level++;
        } else if (c == '>') {
            if (level == 0) break;
            level--;
        }
    }
    // Only skips longer than TOK_BYPASS_WARN characters are reported, with the lines where the
    // skip began and ended. Entity ends are not counted.
    if (skipped > TOK_BYPASS_WARN) _TOKerr(t, nullptr, 4520, startLine, t->input ? t->input->line : 0L);
    // The MD mode pushed by _TOKparseDcl is popped only if it is still the current mode.
    if (_TOKmode(t) == TOK_MODE_MD) _TOKpopMode(t);
    return TOK_ERROR;
}

// Ranks marked section keywords so the strongest wins: IGNORE over CDATA over RCDATA over INCLUDE
// over TEMP. A rank of 0 marks a keyword that is not a status keyword.
int _TOKmskeyPriority(int key) {
    switch (key) {
        case SDCL_IGNORE: return 5;
        case SDCL_CDATA: return 4;
        case SDCL_RCDATA: return 3;
        case SDCL_INCLUDE: return 2;
        case SDCL_TEMP: return 1;
        default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------------
// Data runs

int _TOKgrabText(_Tok* t, char* buf, int size, int* kindOut, int* delimOut) {
    // kindOut is one value when any non-separator was stored, another when only separators or
    // dropped record characters were read, and 0 when nothing was read. delimOut is the delimiter
    // that ended the run, left unread, or 0.
    int n = 0, nonSep = 0, read = 0, delim = 0, lastRE = 0;
    const int mode = _TOKmode(t);
    const int conMode = mode == TOK_MODE_CON;
    const int limit = size - 1;
    // The run may end early at a separator once it reaches soft, and must end at limit. With size
    // 100 that gives soft 80 and limit 99. With size 10, soft falls back to 1, so any separator
    // after the first stored character ends the run.
    const int soft = size - 20 > 1 ? size - 20 : 1;
    const int space = _TOKspace(t);
    // In content mode the innermost open element's flags decide which record starts and record
    // ends are dropped.
    _TokOpenElement* inner = conMode && !t->open.empty() ? &t->open.back() : nullptr;
    // What each character is in a run of this mode: one that may begin a delimiter hands over to the
    // general steps; every other character is data.
    const unsigned char* dataClass = t->dataClass[conMode ? 1 : 0];
    // nearer is the smaller bound, so while n is below it one comparison skips both tests.
    const int nearer = soft < limit ? soft : limit;
    static_assert(TOK_RS == '\n', "line feeds are the record starts counted as lines");
    for (;;) {
        // The common case: plain data of the document entity already in the buffer, with nothing pushed
        // back, no save copy and no expansion bound to count against. It is taken in one pass over the
        // buffer, doing for each character what the general steps below do; a character that may begin a
        // delimiter, or the end of the buffer, hands over to them.
        _TokInput* in = t->input;
        // The fast path needs the current input to have nothing pushed back, no save copy and no
        // next link, and the tokenizer must not be halted. Otherwise the general steps below
        // handle every character.
        if (in && !in->pushed && !in->save && !in->next && !t->halted) {
            const unsigned char* data = in->buf;
            int p = in->pos;
            const int end = in->count;
            // Line and flag changes are gathered in locals and written back once after the pass.
            long lines = 0;
            int flags = inner ? inner->flags : 0;
            bool full = false;
            while (p < end) {
                int c = data[p];
                unsigned k = dataClass[c];
                if (k & (TOK_D_DELIM | TOK_D_RECORD)) {
                    if (k & TOK_D_DELIM) break;
                    p++;
                    read = 1;
                    int drop = 0;
                    // Line feeds are counted even when the record start is then dropped, so line
                    // numbers stay right.
                    if (c == '\n') lines++;
                    if (inner) {
                        if (c == TOK_RS) {
                            // A record start is dropped right after a record end, or before any
                            // data or element has been seen in the element. A record end is
                            // dropped while the element has seen nothing at all.
                            drop = lastRE || !(flags & (TOK_SEEN_DATA | TOK_SEEN_ELEMENT));
                            flags |= TOK_SEEN_RS;
                        } else {
                            drop = flags == 0;
                            flags |= TOK_SEEN_RE;
                        }
                    }
                    lastRE = c == TOK_RE;
                    if (drop) continue;
                } else {
                    // A stretch of plain data: neither delimiter nor record character.
                    read = 1;
                    flags |= TOK_SEEN_DATA;  // written back only for an open element
                    lastRE = 0;
                    for (;;) {
                        p++;
                        buf[n++] = (char)c;
                        int sep = k & TOK_D_SEP;
                        if (!sep) nonSep = 1;
                        // Same bound test as below: at limit the run ends, and past soft it ends
                        // only on a separator.
                        if (n >= nearer && (n >= limit || (n >= soft && sep))) {
                            full = true;
                            break;
                        }
                        if (p >= end) break;
                        c = data[p];
                        k = dataClass[c];
                        if (k & (TOK_D_DELIM | TOK_D_RECORD)) break;
                    }
                    if (full) break;
                    continue;
                }
                buf[n++] = (char)c;
                int sep = k & TOK_D_SEP;
                if (!sep) nonSep = 1;
                // Below both bounds the run goes on; at or past the nearer one, the exact test.
                if (n >= nearer && (n >= limit || (n >= soft && sep))) {
                    full = true;
                    break;
                }
            }
            // Position, line count, character counts and element flags are written back before the
            // general steps read further.
            if (inner) inner->flags = flags;
            int taken = p - in->pos;
            in->pos = p;
            in->line += lines;
            in->chars += taken;
            t->totalChars += taken;
            // If the buffer is not full, the fast path stopped at a character that may begin a
            // delimiter or at the end of the buffer. The general steps take over from there.
            if (full) break;
        }
        int c = _TOKpeekChar(t, 1);
        if (c == TOK_EOF) break;
        if (c == TOK_ENTEND) {
            int kind = t->input->def->kind;
            // An end of a processing instruction, NDATA or SDATA entity met inside a data run is
            // reported, and the run then goes on.
            if (kind == SDCL_PI || kind == SDCL_NDATA || kind == SDCL_SDATA)
                _TOKerr(t, nullptr, 6502, "_TOKgrabText", "end of a data entity inside a data run");
            _TOKnextchar(t);
            if (t->halted) break;
            // The end of the external subset changes the mode: the rest is read as a new run.
            if (_TOKmode(t) != mode) break;
            continue;
        }
        // Only characters marked as possible delimiter starters are matched against delimiters.
        // Content mode uses the CON1 bit of class row 4, other modes the DELIM bit of class row 3.
        if (conMode ? (t->ctab[4][c] & TOK_C4_CON1) : (t->ctab[3][c] & TOK_C3_DELIM)) {
            int d = _TOKmatchDelim(t);
            // References inside data: text entities continue the run with their text; references that
            // yield a token end the run and are delivered next.
            if (d == TOK_ERO) {
                _TOKconsumeDelim(t, TOK_ERO);
                char name[TOK_ENTNAME + 1];
                _TOKreadRefOrGroup(t, name, sizeof name, _TOKopt(t, 16));
                if (_TOKat(t, TOK_REFC)) {
                    _TOKconsumeDelim(t, TOK_REFC);
                } else if ((c = _TOKpeekChar(t, 1)) == TOK_RE || c == TOK_RS) {
                    _TOKnextchar(t);
                }
                int answer = _TOKidentifyGeneralEntity(t, name, nullptr);
                // An opened or failed entity lets the run go on. Any other answer becomes a
                // pending TOK_ENTREF event, and the run ends so the event is delivered next.
                if (answer == TOK_ENT_OPENED || answer == TOK_ENT_FAILED) continue;
                if (_TOKsetPendingEvent(t, TOK_ENTREF, name, nullptr)) t->pending.answer = answer;
                break;
            }
            // A character reference is always stored as data and marks the element as having seen
            // data. Only the hard limit is checked here, not the soft one.
            if (d == TOK_CRO) {
                _TOKconsumeDelim(t, TOK_CRO);
                c = _TOKinterpretCharRef(t);
                read = 1;
                if (inner) inner->flags |= TOK_SEEN_DATA;
                buf[n++] = (char)c;
                if (!_TOKisSep(t, c)) nonSep = 1;
                if (n >= limit) break;
                continue;
            }
            if (d == TOK_PERO) {
                // When _TOK_ENTparamSub returns 0, the PERO is consumed here and the run goes on
                // with what follows it.
                if (_TOK_ENTparamSub(t) == 0) _TOKconsumeDelim(t, TOK_PERO);
                continue;
            }
            // Any other recognised delimiter ends the run unread. A starter character that matched
            // no delimiter falls through and is stored as data.
            if (d) {
                delim = d;
                break;
            }
        }
        _TOKnextchar(t);
        if (t->halted) break;
        read = 1;
        int drop = 0;
        if (inner) {
            int flags = inner->flags;
            if (c == TOK_RS) {
                drop = lastRE || !(flags & (TOK_SEEN_DATA | TOK_SEEN_ELEMENT));
                inner->flags |= TOK_SEEN_RS;
            } else if (c == TOK_RE) {
                drop = flags == 0;
                inner->flags |= TOK_SEEN_RE;
            } else {
                inner->flags |= TOK_SEEN_DATA;
            }
        }
        lastRE = c == TOK_RE;
        if (drop) continue;
        buf[n++] = (char)c;
        int sep = _TOKisSep(t, c);
        if (!sep) nonSep = 1;
        if (n >= limit) break;
        if (n >= soft && sep) break;
    }
    // Record boundaries and separators at the ends of the run.
    if (delim == TOK_ETAGO && n > 0 && (buf[n - 1] == TOK_RE || buf[n - 1] == TOK_RS)) n--;
    // Option 4 strips leading separators, but only from a run that has other data. A run of
    // separators only is kept whole.
    if (nonSep && _TOKopt(t, 4)) {
        int skip = 0;
        while (skip < n && _TOKisSep(t, (unsigned char)buf[skip])) skip++;
        if (skip) {
            memmove(buf, buf + skip, (size_t)(n - skip));
            n -= skip;
        }
    }
    // Option 5 turns the trailing separator run into a single space, so "ab \n\t" becomes "ab ".
    if (_TOKopt(t, 5)) {
        int end = n;
        while (end > 0 && _TOKisSep(t, (unsigned char)buf[end - 1])) end--;
        if (end < n) {
            buf[end] = (char)space;
            n = end + 1;
        }
    }
    const bool recordsToSpace = _TOKopt(t, 2), tabsToSpace = _TOKopt(t, 3);
    if (recordsToSpace || tabsToSpace) {
        // Bytes above RE are skipped quickly. The assertion guarantees that RS and tab, the other
        // characters turned into spaces, lie below RE.
        static_assert(TOK_RS < TOK_RE && '\t' < TOK_RE, "the characters turned to spaces are below RE");
        for (int i = 0; i < n; i++) {
            int c = (unsigned char)buf[i];
            if (c > TOK_RE) continue;
            if ((c == TOK_RE || c == TOK_RS) && recordsToSpace) buf[i] = (char)space;
            if (c == '\t' && tabsToSpace) buf[i] = (char)space;
        }
    }
    if (size > 0) buf[n] = 0;
    *kindOut = nonSep ? 97 : (read ? 32 : 0);
    *delimOut = delim;
    return n;
}

// ---------------------------------------------------------------------------------------------------
// Declarations

static int _TOKexternalIdentAfter(_Tok* t, const char* keyword, char* pub, int pubSize, char* sys, int sysSize,
                                  int required) {
    pub[0] = sys[0] = 0;
    int k = SDCLinqEnum(t->sdcl, keyword);
    if (k == SDCL_PUBLIC) {
        _TOKskipPSep(t);
        if (_TOKatLiteral(t)) {
            _TOKgrabAttributeValueLiteral(t, pub, pubSize, 0);
        } else if (required) {
            _TOKerr(t, "10.1.6", 4509);
        }
        _TOKskipPSep(t);
        // After a public identifier the system literal is optional.
        if (_TOKatLiteral(t)) _TOKgrabAttributeValueLiteral(t, sys, sysSize, 1);
        return 'P';
    }
    if (k == SDCL_SYSTEM) {
        _TOKskipPSep(t);
        if (_TOKatLiteral(t)) {
            _TOKgrabAttributeValueLiteral(t, sys, sysSize, 1);
            _TOKskipPSep(t);
            if (_TOKatLiteral(t)) {
                // A second literal after a system identifier is read into scratch space only to
                // quote it in the report, then discarded.
                _TokWork extra(t);
                _TOKgrabAttributeValueLiteral(t, extra.buf, t->workSize, 1);
                _TOKerr(t, "10.1.6", 4512, extra.buf);
            }
        }
        return 'S';
    }
    _TOKerr(t, "10.1.6", 4517, keyword);
    return '?';
}

static int _TOKparseExternalIdent(_Tok* t, char* pub, int pubSize, char* sys, int sysSize, int required) {
    _TokWork kw(t);
    // The keyword buffer is given at least 16 bytes, and the keyword is always folded.
    _TOKgrabName(t, kw.buf, t->kwSize > 16 ? t->kwSize : 16, 1);
    return _TOKexternalIdentAfter(t, kw.buf, pub, pubSize, sys, sysSize, required);
}

// Does not consume the MDC. The error code depends on whether input ended or something else stands
// in the way.
static int _TOKexpectMdc(_Tok* t, int missingAtEnd, int junk, const char* clause) {
    if (_TOKat(t, TOK_MDC)) return 1;
    _TOKerr(t, clause, _TOKpeekChar(t, 1) == TOK_EOF ? missingAtEnd : junk);
    return 0;
}

// A bare literal with no keyword is reported, read and discarded. The name and identifiers are
// stored on the tokenizer, and the external subset is defined as entity "#DTD". With DSO, DS mode
// is pushed and dtdPending becomes 1 or 0. Without it, dtdPending becomes 2 or 0, so the two cases
// stay distinct. The MDC is not consumed here.
static int _TOKparseDoctype(_Tok* t, char* name, char* attrs) {
    _TokWork nameW(t), pubW(t), sysW(t);
    _TOKskipPSep(t);
    if (!_TOKgrabName(t, nameW.buf, t->nameSize, _TOKopt(t, 17))) _TOKerr(t, "11.1", 6533, "document type name");
    _TOKskipPSep(t);
    int external = 0;
    pubW.buf[0] = sysW.buf[0] = 0;
    if (_TOKisNameStart(t, _TOKpeekChar(t, 1))) {
        int r = _TOKparseExternalIdent(t, pubW.buf, t->attrSize, sysW.buf, t->attrSize, 1);
        if (r == '?') {
            _TOKerr(t, "11.1", 6533, "external identifier");
        } else {
            external = 1;
        }
    } else if (_TOKatLiteral(t)) {
        _TOKerr(t, "10.1.6", 4599);
        _TOKgrabAttributeValueLiteral(t, sysW.buf, t->attrSize, 1);
        sysW.buf[0] = 0;
    }
    _TOKskipPSep(t);
    t->doctypeSeen = 1;
    t->doctypeName = nameW.buf;
    t->doctypePublic = pubW.buf;
    t->doctypeSystem = sysW.buf;
    _TOKcopy(name, t->nameSize, nameW.buf);
    // snprintf truncates the summary to attrSize, and the output buffer is used only when that
    // size is positive.
    if (t->attrSize > 0) {
        snprintf(attrs, (size_t)t->attrSize, "DOCTYPE='%s' PUBLICID='%s' SYSTEMID='%s'", nameW.buf, pubW.buf,
                 sysW.buf);
    }
    // If defining "#DTD" fails, the document is treated as having no external subset. The public
    // or system kind is chosen by whether the public text is empty.
    if (external && !TOK_ENTdefine(t, "#DTD", nullptr, pubW.buf, sysW.buf, pubW.buf[0] ? SDCL_PUBLIC : SDCL_SYSTEM,
                                   'S'))
        external = 0;
    if (_TOKat(t, TOK_DSO)) {
        _TOKconsumeDelim(t, TOK_DSO);
        _TOKpushMode(t, TOK_MODE_DS);
        t->inSubset = 1;
        t->dtdPending = external;
    } else {
        t->dtdPending = external ? 2 : 0;
        if (!_TOKat(t, TOK_MDC)) _TOKerr(t, "11.1", 6533, "end of the declaration");
    }
    return TOK_DOCTYPE;
}

// The name may be a group, and each of its names gets the same definition. Minimization takes
// either zero or two tokens, so "- O EMPTY" gives omit {0,1}. After the content come up to two
// exception groups, '+' for inclusions and '-' for exclusions. The keyword returned is the content
// keyword's text.
static int _TOKparseElement(_Tok* t, char* keyword, char* name) {
    _TokWork nameW(t), modelW(t), groupW(t), kwW(t);
    std::string inclusions, exclusions, model;
    int fold = _TOKopt(t, 17);
    _TOKskipPSep(t);
    std::vector<std::string> names;
    if (_TOKat(t, TOK_GRPO)) {
        _TOKgrabGroup(t, nameW.buf, t->attrSize);
        if (fold) _TOKfoldString(t, nameW.buf);
        names = _TOKsplitGroup(nameW.buf);
    } else if (_TOKgrabName(t, nameW.buf, t->nameSize, fold)) {
        names.emplace_back(nameW.buf);
    }
    if (names.empty()) {
        _TOKerr(t, "11.2.1", 4546, "element type");
        return _TOKbypass(t);
    }
    _TOKskipPSep(t);
    // Minimization: two tokens, each "-" or "O".
    int omit[2] = {0, 0}, tokens = 0;
    for (int i = 0; i < 2; i++) {
        int c = _TOKpeekChar(t, 1);
        // A '-' counts only when it does not start a comment "--".
        if (_TOKat(t, TOK_MINUS) && !_TOKat(t, TOK_COM)) {
            _TOKconsumeDelim(t, TOK_MINUS);
        } else if ((c == 'O' || c == 'o') && !_TOKisNameChar(t, _TOKpeekChar(t, 2))) {
            _TOKnextchar(t);
            omit[i] = 1;
        } else {
            break;
        }
        tokens++;
        _TOKskipPSep(t);
    }
    // A single minimization token is reported as an error; two tokens or none are accepted.
    if (tokens == 1) {
        _TOKerr(t, "11.2.2", 4546, "minimization");
        return _TOKbypass(t);
    }
    int content = 0;
    if (_TOKat(t, TOK_GRPO)) {
        _TOKgrabGroup(t, modelW.buf, t->attrSize);
        model = modelW.buf;
        // One occurrence indicator after the model group is consumed and appended to the model
        // text.
        if (_TOKat(t, TOK_OPT) || _TOKat(t, TOK_PLUS) || _TOKat(t, TOK_REP)) model += (char)_TOKnextchar(t);
        content = SDCL_MODEL;
    } else if (_TOKgrabName(t, kwW.buf, t->kwSize > 16 ? t->kwSize : 16, fold)) {
        int k = SDCLinqEnum(t->sdcl, kwW.buf);
        // Only ANY, EMPTY, RCDATA and CDATA are declared content keywords. Anything else leaves
        // content at 0, which is reported.
        if (k == SDCL_ANY || k == SDCL_EMPTY || k == SDCL_RCDATA || k == SDCL_CDATA) content = k;
    }
    if (!content) {
        _TOKerr(t, "11.2.3", 4546, "declared content");
        return _TOKbypass(t);
    }
    _TOKskipPSep(t);
    for (int i = 0; i < 2; i++) {
        int exclusion = _TOKat(t, TOK_MINUS) && !_TOKat(t, TOK_COM);
        if (!exclusion && !_TOKat(t, TOK_PLUS)) break;
        // The '+' or '-' sign is consumed as one character before its group.
        _TOKnextchar(t);
        _TOKskipPSep(t);
        if (!_TOKgrabGroup(t, groupW.buf, t->attrSize)) return _TOKbypass(t);
        (exclusion ? exclusions : inclusions) = groupW.buf;
        _TOKskipPSep(t);
    }
    for (const std::string& n : names)
        _TOKdefineElement(t, n.c_str(), content, omit[0], omit[1], model.empty() ? nullptr : model.c_str(),
                          inclusions.empty() ? nullptr : inclusions.c_str(),
                          exclusions.empty() ? nullptr : exclusions.c_str());
    _TOKcopy(keyword, t->kwSize, SDCLcore(t->sdcl, content, nullptr, 0));
    _TOKcopy(name, t->nameSize, nameW.buf);
    if (!_TOKexpectMdc(t, 4547, 4569, "11.2.5")) return _TOKbypass(t);
    return TOK_ELEMENTDCL;
}

// Normalises and folds a default value as its declared value requires.
static void _TOKnormaliseDefault(_Tok* t, std::string& v, int declValue) {
    if (declValue == SDCL_CDATA) return;
    std::vector<char> buf(v.begin(), v.end());
    int n = _TOKcollapse(t, buf.data(), (int)buf.size());
    std::string out(buf.data(), (size_t)n);
    while (!out.empty() && out[0] == (char)_TOKspace(t)) out.erase(0, 1);
    while (!out.empty() && out.back() == (char)_TOKspace(t)) out.pop_back();
    int fold = (declValue == SDCL_ENTITY || declValue == SDCL_ENTITIES) ? _TOKopt(t, 16) : _TOKopt(t, 17);
    if (fold && !out.empty()) _TOKfoldString(t, &out[0]);
    v = out;
}

// Reads an optional #NOTATION prefix, the element name or group, then attribute definitions until
// MDC or EOF. Each attribute has a name, a declared value (a group, NOTATION with a group, or a
// keyword) and a default. The list built by _TOKdefineAttr is attached to every named element that
// has none yet. The MDC is left unread.
static int _TOKparseAttlist(_Tok* t, char* name, char* attrs) {
    _TokWork nameW(t), attrW(t), valueW(t), groupW(t), kwW(t);
    int fold = _TOKopt(t, 17);
    int kwSize = t->kwSize > 16 ? t->kwSize : 16;
    _TOKskipPSep(t);
    int forNotation = 0;
    if (_TOKat(t, TOK_RNI)) {
        _TOKconsumeDelim(t, TOK_RNI);
        _TOKgrabName(t, kwW.buf, kwSize, 1);
        if (SDCLinqEnum(t->sdcl, kwW.buf) != SDCL_NOTATION) {
            _TOKerr(t, "11.3.1", 4576, kwW.buf);
            return _TOKbypass(t);
        }
        forNotation = 1;
        _TOKskipPSep(t);
    }
    std::vector<std::string> names;
    if (_TOKat(t, TOK_GRPO)) {
        _TOKgrabGroup(t, nameW.buf, t->attrSize);
        if (fold) _TOKfoldString(t, nameW.buf);
        names = _TOKsplitGroup(nameW.buf);
    } else if (_TOKgrabName(t, nameW.buf, t->nameSize, fold)) {
        names.emplace_back(nameW.buf);
    }
    if (names.empty()) {
        _TOKerr(t, "11.3.1", 4573);
        return _TOKbypass(t);
    }
    _TokAttrDef* list = nullptr;
    int count = 0;
    for (;;) {
        _TOKskipPSep(t);
        int c = _TOKpeekChar(t, 1);
        if (c == TOK_EOF || _TOKat(t, TOK_MDC)) break;
        // The number of definitions per declaration is capped at TOK_MAX_ATTRDEFS; going past it
        // abandons the declaration.
        if (count >= TOK_MAX_ATTRDEFS) {
            _TOKerr(t, "11.3", 6510, TOK_MAX_ATTRDEFS);
            return _TOKbypass(t);
        }
        if (!_TOKgrabName(t, attrW.buf, t->nameSize, fold)) {
            _TOKerr(t, "11.3.2", 4574, nameW.buf);
            return _TOKbypass(t);
        }
        _TOKskipPSep(t);
        int declValue = 0;
        std::string group;
        if (_TOKat(t, TOK_GRPO)) {
            _TOKgrabGroup(t, groupW.buf, t->attrSize);
            if (fold) _TOKfoldString(t, groupW.buf);
            group = groupW.buf;
            declValue = SDCL_ENUMERATED;
        } else if (_TOKgrabName(t, kwW.buf, kwSize, fold)) {
            int k = SDCLinqEnum(t->sdcl, kwW.buf);
            if (k == SDCL_NOTATION) {
                _TOKskipPSep(t);
                if (!_TOKat(t, TOK_GRPO)) {
                    _TOKerr(t, "11.3.3", 5500, attrW.buf);
                    return _TOKbypass(t);
                }
                _TOKgrabGroup(t, groupW.buf, t->attrSize);
                if (fold) _TOKfoldString(t, groupW.buf);
                group = groupW.buf;
                declValue = k;
            } else if (k >= SDCL_CDATA && k <= SDCL_NUTOKENS) {
                declValue = k;
            } else {
                _TOKerr(t, "11.3.3", 4568, kwW.buf);
                return _TOKbypass(t);
            }
        } else {
            _TOKerr(t, "11.3.3", 4574, attrW.buf);
            return _TOKbypass(t);
        }
        _TOKskipPSep(t);
        int defaultKind = SDCL_LITERAL;
        int hasValue = 1;
        if (_TOKat(t, TOK_RNI)) {
            _TOKconsumeDelim(t, TOK_RNI);
            _TOKgrabName(t, kwW.buf, kwSize, 1);
            int k = SDCLinqEnum(t->sdcl, kwW.buf);
            if (k != SDCL_FIXED && k != SDCL_REQUIRED && k != SDCL_CURRENT && k != SDCL_CONREF && k != SDCL_IMPLIED) {
                _TOKerr(t, "11.3.4", 4576, kwW.buf);
                return _TOKbypass(t);
            }
            defaultKind = k;
            // Only #FIXED is followed by a value. #REQUIRED, #CURRENT, #CONREF and #IMPLIED stand
            // alone.
            hasValue = k == SDCL_FIXED;
            if (hasValue) _TOKskipPSep(t);
        }
        std::string value;
        if (hasValue) {
            if (_TOKatLiteral(t)) {
                // A default literal is read as a parameter literal, so references inside it are
                // resolved. An unquoted default is read as a run of name characters.
                _TOKgrabParameterLiteral(t, valueW.buf, t->attrSize);
                value = valueW.buf;
            } else if (_TOKisNameChar(t, _TOKpeekChar(t, 1))) {
                _TOKgrabWhile(t, valueW.buf, t->attrSize, TOK_C3_NAMECHAR);
                value = valueW.buf;
            } else {
                _TOKerr(t, "11.3.4", 4575, attrW.buf);
                return _TOKbypass(t);
            }
            _TOKnormaliseDefault(t, value, declValue);
        }
        // _TOKdefineAttr is given the list so far and returns the list that goes on to the next
        // definition.
        list = _TOKdefineAttr(t, list, attrW.buf, declValue, defaultKind, hasValue ? value.c_str() : nullptr,
                              group.empty() ? nullptr : group.c_str());
        count++;
    }
    if (count == 0) {
        _TOKerr(t, "11.3", 4573);
        return _TOKbypass(t);
    }
    if (!forNotation) {
        int first = 1;
        for (const std::string& n : names) {
            // For each name an element definition is found, or created when the third argument is
            // 1. Elements that already have attributes are reported and left unchanged.
            _TokElementDef* def = _TOKfindElement(t, n.c_str(), 1);
            if (!def) continue;
            if (def->attrs) {
                _TOKerr(t, "11.3", 5501, n.c_str());
                continue;
            }
            def->attrs = list;
            // Only the first element given the list is marked as owning it; the others share the
            // same list.
            def->ownsAttrs = first;
            first = 0;
        }
    }
    _TOKcopy(name, t->nameSize, nameW.buf);
    if (t->attrSize > 0) snprintf(attrs, (size_t)t->attrSize, "[%d attributes]", count);
    return TOK_ATTLISTDCL;
}

// Returns 1 with kind unchanged when no keyword follows. SUBDOC sets kind to SUBDOC. NDATA, SDATA
// and CDATA all set kind to NDATA and read a notation name. An optional data attribute
// specification between DSO and DSC is consumed and dropped. Returns 0 on any other keyword.
static int _TOKparseSuffix(_Tok* t, int* kind, char* notation, int size) {
    notation[0] = 0;
    _TOKskipPSep(t);
    if (!_TOKisNameStart(t, _TOKpeekChar(t, 1))) return 1;
    _TokWork kw(t);
    _TOKgrabName(t, kw.buf, 32, 1);
    int k = SDCLinqEnum(t->sdcl, kw.buf);
    if (k == SDCL_SUBDOC) {
        *kind = SDCL_SUBDOC;
        return 1;
    }
    if (k != SDCL_NDATA && k != SDCL_SDATA && k != SDCL_CDATA) {
        _TOKerr(t, "10.5.5", 4552, kw.buf);
        return 0;
    }
    *kind = SDCL_NDATA;
    _TOKskipPSep(t);
    _TOKgrabName(t, notation, size, _TOKopt(t, 17));
    _TOKskipPSep(t);
    if (_TOKat(t, TOK_DSO)) {
        // Attributes given for a data entity: kept out of the definition.
        _TOKconsumeDelim(t, TOK_DSO);
        for (;;) {
            int c = _TOKpeekChar(t, 1);
            if (c == TOK_EOF || _TOKat(t, TOK_MDC)) break;
            if (_TOKat(t, TOK_DSC)) {
                _TOKconsumeDelim(t, TOK_DSC);
                break;
            }
            // Literals are read whole, so a DSC inside quotes does not end the attribute
            // specification.
            if (_TOKatLiteral(t)) {
                _TokWork lit(t);
                _TOKgrabAttributeValueLiteral(t, lit.buf, t->workSize, 1);
            } else {
                _TOKnextchar(t);
            }
        }
    }
    return 1;
}

static int _TOKparseEntity(_Tok* t, char* keyword, char* name, char* attrs) {
    _TokWork nameW(t), textW(t), pubW(t), kwW(t), notW(t);
    int kwSize = t->kwSize > 16 ? t->kwSize : 16;
    _TOKskipPSep(t);
    int parameter = 0;
    int peroLen = (int)t->delim[TOK_PERO].size();
    // A PERO counts as the parameter marker only when a separator follows it. This tells "% name"
    // apart from a reference such as "%name;".
    if (_TOKat(t, TOK_PERO) && _TOKisSep(t, _TOKpeekChar(t, peroLen + 1))) {
        _TOKconsumeDelim(t, TOK_PERO);
        parameter = 1;
        _TOKskipPSep(t);
    }
    std::string entName;
    if (_TOKat(t, TOK_RNI)) {
        _TOKconsumeDelim(t, TOK_RNI);
        _TOKgrabName(t, nameW.buf, t->nameSize, 1);
        if (SDCLinqEnum(t->sdcl, nameW.buf) != SDCL_DEFAULT) {
            _TOKerr(t, "10.5.1.1", 4552, nameW.buf);
            return _TOKbypass(t);
        }
        // #DEFAULT is stored under the name "#DEFAULT", never folded.
        entName = "#DEFAULT";
    } else if (_TOKgrabName(t, nameW.buf, t->nameSize, _TOKopt(t, 16))) {
        entName = nameW.buf;
    } else {
        _TOKerr(t, "10.5.1", 4552, "entity name");
        return _TOKbypass(t);
    }
    _TOKskipPSep(t);
    int kind = SDCL_LITERAL;
    std::string kwText, text, pub, notation;
    // Bad character references are cleared before the literal is read and again after the define.
    // TOK_ENTdefine then sees only those from this entity's text.
    t->literalBadRefs.clear();
    if (_TOKatLiteral(t)) {
        _TOKgrabParameterLiteral(t, textW.buf, t->attrSize);
        text = textW.buf;
    } else if (_TOKgrabName(t, kwW.buf, kwSize, 1)) {
        int k = SDCLinqEnum(t->sdcl, kwW.buf);
        if (k == SDCL_SYSTEM || k == SDCL_PUBLIC) {
            int r = _TOKexternalIdentAfter(t, kwW.buf, pubW.buf, t->attrSize, textW.buf, t->attrSize, 1);
            kwText = kwW.buf;
            // For external entities the system identifier goes in text and the public one in pub.
            // The suffix may then change kind to SUBDOC or NDATA.
            kind = r == 'P' ? SDCL_PUBLIC : SDCL_SYSTEM;
            text = textW.buf;
            pub = pubW.buf;
            if (!_TOKparseSuffix(t, &kind, notW.buf, t->nameSize)) return _TOKbypass(t);
            notation = notW.buf;
        } else {
            if (k == SDCL_CDATA || k == SDCL_SDATA || k == SDCL_PI || k == SDCL_STARTTAG || k == SDCL_ENDTAG ||
                k == SDCL_MS || k == SDCL_MD) {
                kind = k;
                kwText = kwW.buf;
            } else {
                // An unknown keyword is reported, but its literal is still read and the entity is
                // defined as a plain literal.
                _TOKerr(t, "10.5.3", 4552, kwW.buf);
            }
            _TOKskipPSep(t);
            if (!_TOKatLiteral(t)) {
                _TOKerr(t, "10.5.3", 4552, kwW.buf);
                return _TOKbypass(t);
            }
            // CDATA, SDATA and PI text is read as data text, so out-of-range character references
            // become spaces and are recorded.
            _TOKgrabParameterLiteral(t, textW.buf, t->attrSize, kind == SDCL_CDATA || kind == SDCL_SDATA || kind == SDCL_PI);
            text = textW.buf;
        }
    } else {
        _TOKerr(t, "10.5.3", 4599);
        return _TOKbypass(t);
    }
    TOK_ENTdefine(t, entName.c_str(), notation.c_str(), pub.c_str(), text.c_str(), kind, parameter ? 'P' : 'G');
    t->literalBadRefs.clear();
    _TOKcopy(keyword, t->kwSize, kwText.c_str());
    _TOKcopy(name, t->nameSize, entName.c_str());
    _TOKcopy(attrs, t->attrSize, text.c_str());
    _TOKskipPSep(t);
    if (!_TOKexpectMdc(t, 4558, 4548, "10.5")) return _TOKbypass(t);
    return parameter ? TOK_PENTITYDCL : TOK_ENTITYDCL;
}

// The identifier kept is the public text when the external identifier is public, otherwise the
// system text. A bare literal is reported and discarded, leaving the identifier empty. The MDC is
// checked but not consumed.
static int _TOKparseNotation(_Tok* t, char* name, char* attrs) {
    _TokWork nameW(t), pubW(t), sysW(t);
    _TOKskipPSep(t);
    if (!_TOKgrabName(t, nameW.buf, t->nameSize, _TOKopt(t, 17))) {
        _TOKerr(t, "11.4", 4519);
        return _TOKbypass(t);
    }
    _TOKskipPSep(t);
    std::string ident;
    if (_TOKisNameStart(t, _TOKpeekChar(t, 1))) {
        int r = _TOKparseExternalIdent(t, pubW.buf, t->attrSize, sysW.buf, t->attrSize, 1);
        ident = r == 'P' ? pubW.buf : sysW.buf;
    } else if (_TOKatLiteral(t)) {
        _TOKerr(t, "10.1.6", 4599);
        _TOKgrabAttributeValueLiteral(t, sysW.buf, t->attrSize, 1);
    }
    _TOKdefineNotation(t, nameW.buf, ident.c_str());
    _TOKcopy(name, t->nameSize, nameW.buf);
    _TOKcopy(attrs, t->attrSize, ident.c_str());
    _TOKskipPSep(t);
    if (!_TOKat(t, TOK_MDC)) {
        _TOKerr(t, "11.4", 4519);
        return _TOKbypass(t);
    }
    return TOK_NOTATIONDCL;
}

// After "<!" "[": the status keywords up to DSO; the section is pushed with the highest ranked keyword.
static int _TOKparseMarkedSection(_Tok* t, char* keyword) {
    _TokWork kw(t);
    int best = 0, reportedKeyword = 0, reportedGroup = 0;
    // The starting line is pushed onto msLines next to the keyword in msStack; the two stacks grow
    // together.
    long line = t->input ? t->input->line : 0;
    for (;;) {
        _TOKskipSep(t);
        int c = _TOKpeekChar(t, 1);
        if (c == TOK_ENTEND) {
            _TOKnextchar(t);
            continue;
        }
        if (_TOKat(t, TOK_PERO) && _TOKtestContext(t, TOK_PERO)) {
            _TOK_ENTparamSub(t);
            continue;
        }
        if (_TOKat(t, TOK_DSO)) {
            _TOKconsumeDelim(t, TOK_DSO);
            break;
        }
        if (c == TOK_EOF) {
            _TOKerr(t, "10.4", 4564);
            return _TOKbypass(t);
        }
        if (_TOKisNameStart(t, c)) {
            // Keyword text is limited to 64 bytes. Each keyword's rank is compared with the best
            // so far, so "TEMP INCLUDE" gives INCLUDE and "CDATA IGNORE" gives IGNORE.
            _TOKgrabName(t, kw.buf, 64, _TOKopt(t, 17));
            int k = SDCLinqEnum(t->sdcl, kw.buf);
            int rank = _TOKmskeyPriority(k);
            // Each unknown status keyword is skipped, but only the first is reported per section.
            // Groups are handled the same way below.
            if (!rank) {
                if (!reportedKeyword) _TOKerr(t, "10.4.2", 4563, kw.buf);
                reportedKeyword = 1;
            } else if (rank > _TOKmskeyPriority(best)) {
                best = k;
            }
        } else if (_TOKat(t, TOK_COM)) {
            _TOKerr(t, "10.4", 4560);
            _TOKskipComment(t);
        } else if (_TOKat(t, TOK_MDC)) {
            // An MDC before DSO is reported and consumed, and the MD mode is popped, so no section
            // is pushed.
            _TOKerr(t, "10.4", 4561);
            _TOKconsumeDelim(t, TOK_MDC);
            _TOKpopMode(t);
            return TOK_ERROR;
        } else if (_TOKat(t, TOK_GRPO)) {
            if (!reportedGroup) _TOKerr(t, "10.4", 4562);
            reportedGroup = 1;
            _TokWork group(t);
            _TOKgrabGroup(t, group.buf, t->workSize);
        } else {
            _TOKerr(t, "10.4", 4565, c);
            _TOKnextchar(t);
        }
    }
    // A section with no valid status keyword is treated as INCLUDE.
    if (!best) best = SDCL_INCLUDE;
    _TOKpopMode(t);
    t->msStack.push_back(best);
    t->msLines.push_back(line);
    _TOKcopy(keyword, t->kwSize, SDCLcore(t->sdcl, best, nullptr, 0));
    return TOK_MSSTART;
}

// Dispatches on what follows MDO, with MD mode pushed first. Empty declarations, marked sections
// and bypassed declarations pop it here. Other successful returns leave it pushed. A comment
// declaration only sets inCommentDcl and leaves the COM unread for the comment reader.
int _TOKparseDcl(_Tok* t, char* keyword, char* name, char* attrs) {
    _TOKpushMode(t, TOK_MODE_MD);
    int c = _TOKpeekChar(t, 1);
    if (c == TOK_EOF) return TOK_EOD;
    if (_TOKat(t, TOK_MDC)) {
        _TOKconsumeDelim(t, TOK_MDC);
        _TOKpopMode(t);
        return TOK_EMPTYDCL;
    }
    if (_TOKat(t, TOK_COM)) {
        t->inCommentDcl = 1;
        return TOK_COMMENTDCL;
    }
    if (_TOKat(t, TOK_DSO)) {
        _TOKconsumeDelim(t, TOK_DSO);
        return _TOKparseMarkedSection(t, keyword);
    }
    _TokWork kw(t);
    _TOKgrabName(t, kw.buf, 64, _TOKopt(t, 17));
    // The comparison uses the exact, possibly folded, text "SGML". Such a declaration is reported
    // and skipped.
    if (!strcmp(kw.buf, "SGML")) {
        _TOKerr(t, "13", 4507, kw.buf);
        return _TOKbypass(t);
    }
    switch (SDCLinqEnum(t->sdcl, kw.buf)) {
        case SDCL_ATTLIST: return _TOKparseAttlist(t, name, attrs);
        case SDCL_NOTATION: return _TOKparseNotation(t, name, attrs);
        case SDCL_DOCTYPE:
            // A second DOCTYPE declaration is reported and skipped.
            if (t->doctypeSeen) {
                _TOKerr(t, "11.1", 4572);
                return _TOKbypass(t);
            }
            return _TOKparseDoctype(t, name, attrs);
        case SDCL_ELEMENT: return _TOKparseElement(t, keyword, name);
        case SDCL_ENTITY: return _TOKparseEntity(t, keyword, name, attrs);
        case SDCL_USEMAP: {
            _TOKskipPSep(t);
            // Only "USEMAP #EMPTY" is accepted. Its declaration is skipped and reported as an
            // empty declaration, while any other map is reported and skipped.
            if (_TOKat(t, TOK_RNI)) {
                _TOKconsumeDelim(t, TOK_RNI);
                _TokWork map(t);
                _TOKgrabName(t, map.buf, 64, 1);
                if (!strcmp(map.buf, "EMPTY")) {
                    _TOKbypass(t);
                    return TOK_EMPTYDCL;
                }
            }
            _TOKerr(t, "11.6", 4507, kw.buf);
            return _TOKbypass(t);
        }
        // These keywords are recognised but not handled, and share the report used for SGML and
        // USEMAP. Unknown keywords get a different code.
        case SDCL_SHORTREF:
        case SDCL_USELINK:
        case SDCL_LINK:
        case SDCL_LINKTYPE:
        case SDCL_SYSTEM:
            _TOKerr(t, "10-13", 4507, kw.buf);
            return _TOKbypass(t);
        default:
            _TOKerr(t, "10-13", 4508, kw.buf);
            return _TOKbypass(t);
    }
}
