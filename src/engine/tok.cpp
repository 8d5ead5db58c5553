// Tokenizer object and token loop: creation and destruction, opening and closing documents, the loop that
// turns input into tokens, and the error context appended to every message of the tokenizer.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "base/err.h"
#include "base/falloc.h"
#include "base/os.h"
#include "base/strpool.h"
#include "engine/tokint.h"

// Eight bytes including the terminating zero. TOKnew copies them into each tokenizer and TOKsanity
// compares them. TOKdestroy zeroes them, so a destroyed or foreign pointer fails the check.
static const char _TOKmarker[8] = "TOK****";

// Bounded copy that returns dst. It keeps at most size - 1 characters and always terminates when
// dst is given and size is at least 1. A null src copies the empty string. For example, size 4
// with "ABCDEF" gives "ABC".
char* _TOKcopy(char* dst, int size, const char* src) {
    if (!dst || size < 1) return dst;
    if (!src) src = "";
    size_t n = strlen(src);
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
    return dst;
}

// Every report made with a tokenizer raises errorCount, which TOKinqErrorCount returns. The clause
// is held in t only while ERRverrNum runs, so the context callback on t->err can read it. Without
// a tokenizer the report goes to no package and is not counted.
void _TOKerr(_Tok* t, const char* clause, int number, ...) {
    va_list args;
    va_start(args, number);
    if (t) {
        t->clause = clause;
        t->errorCount++;
        ERRverrNum(t->err, number, args);
        t->clause = nullptr;
    } else {
        ERRverrNum(nullptr, number, args);
    }
    va_end(args);
}

// Work buffers form a stack: workTop is the next free slot, and the vector grows only when every
// buffer is taken. Each allocation is at least workSize bytes. Returns null when memory fails,
// leaving workTop unchanged. Otherwise it returns an emptied buffer that _TOKreleaseWork gives
// back in last-in, first-out order.
char* _TOKgetWork(_Tok* t) {
    while ((int)t->work.size() <= t->workTop) {
        int size = t->work.size() < TOK_WORK_COUNT ? t->workSize : TOK_WORK_MIN;
        char* buf = new (std::nothrow) char[(size_t)(size > t->workSize ? size : t->workSize)];
        if (!buf) return nullptr;
        buf[0] = 0;
        t->work.emplace_back(buf);
    }
    char* buf = t->work[(size_t)t->workTop++].get();
    buf[0] = 0;
    return buf;
}

// The zero check keeps an extra release from driving workTop negative.
void _TOKreleaseWork(_Tok* t) {
    if (t->workTop > 0) t->workTop--;
}

// ---------------------------------------------------------------------------------------------------
// Error context

// Appends a line to the extra text when it fits.
static void _TOKaddLine(std::string& out, const char* line, int size) {
    // A line is added only if its text, a newline and the terminator still fit below size;
    // otherwise it is dropped whole. For example, with size 100, out at 90 characters and a
    // 9-character line, 90 + 9 + 1 = 100 is not below 100, so the line is dropped.
    if ((int)(out.size() + strlen(line) + 1) >= size) return;
    if (!out.empty()) out += "\n";
    out += line;
}

// Makes text printable for a message: tabs stay, record boundaries and other control characters become
// character references.
static std::string _TOKprintable(const char* s) {
    // For example, "a", newline, "b", byte 1 becomes "a&#RS;b&#1;". Bytes of 128 and above are
    // copied unchanged.
    std::string out;
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        if (c == '\n') {
            out += "&#RS;";
        } else if (c == '\r') {
            out += "&#RE;";
        } else if (c < 32 && c != '\t') {
            char ref[16];
            snprintf(ref, sizeof ref, "&#%d;", c);
            out += ref;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Callback that TOKnew registers on the "Tok" package, so it runs for every report made there. It
// builds the text from these lines, in order: the clause line, one line per open entity (innermost
// first, with message 4501 for the innermost and 4503 for the others), the characters around the
// read position, and the open-element path. inErrorContext keeps a report made while this text is
// built from re-entering the callback.
void _TOKerrorContext(_Err* package, void* data, int number, char* extra, int size) {
    _Tok* t = (_Tok*)data;
    if (!t || !extra || size < 1 || t->inErrorContext) return;
    t->inErrorContext = 1;
    std::string out;
    char line[1100];
    char* format = nullptr;
    if (t->clause) {
        ERRlookup(package, 4500, &format, nullptr);
        snprintf(line, sizeof line, format, t->clause);
        // When the catalogue form is too long, a shorter fixed form is tried; _TOKaddLine still
        // drops it if that does not fit either.
        if ((int)(out.size() + strlen(line) + 1) >= size) snprintf(line, sizeof line, "ISO 8879, cf %s", t->clause);
        _TOKaddLine(out, line, size);
        // The clause is cleared here so it describes only this one report.
        t->clause = nullptr;
    }
    for (_TokInput* in = t->input; in; in = in->next) {
        ERRlookup(package, in == t->input ? 4501 : 4503, &format, nullptr);
        snprintf(line, sizeof line, format, in->line, in->def->name);
        if ((int)(out.size() + strlen(line) + 1) >= size)
            snprintf(line, sizeof line, "  L # %ld, '%s'", in->line, in->def->name);
        _TOKaddLine(out, line, size);
    }
    // The before and after windows are 60 bytes each and are only read while an entity is open.
    if (t->input) {
        char before[60], after[60];
        _TOKprevChars(t, before, sizeof before);
        _TOKnextChars(t, after, sizeof after);
        ERRlookup(package, 4504, &format, nullptr);
        snprintf(line, sizeof line, format, _TOKprintable(before).c_str(), _TOKprintable(after).c_str());
        _TOKaddLine(out, line, size);
    }
    // The element path is shown only once the instance is under way: after the subset has ended or
    // the first start tag has been read.
    if (t->subsetEnded || t->firstStartTag) {
        char path[512];
        _TOKcollectFQGI(t, path, sizeof path, ",");
        snprintf(line, sizeof line, "FQGI: %s", path);
        _TOKaddLine(out, line, size);
    }
    _TOKcopy(extra, size, out.c_str());
    t->inErrorContext = 0;
}

// ---------------------------------------------------------------------------------------------------
// Creation and destruction

static void _TOKfail(_Tok* t, int step) {
    // Reports 5598 with the failing step, for example "_TOKnew.10", then frees the partly built
    // tokenizer. The marker is already set by then, so TOKdestroy accepts it.
    char where[32];
    snprintf(where, sizeof where, "_TOKnew.%d", step);
    ERRerrNum(nullptr, 5598, where);
    TOKdestroy(t);
}

_Tok* TOKnew(int keywordSize, int nameSize, int attrSize, int piSize) {
    // nameSize must be at least 2 so that the name buffer can hold one character and its
    // terminator, which the fallback in _TOKhandleDelim writes.
    if (keywordSize < 0 || nameSize < 0 || attrSize < 0 || piSize < 0 || nameSize < 2) {
        ERRerrNum(nullptr, 6518, keywordSize, nameSize, attrSize, piSize);
        return nullptr;
    }
    _Falloc* arena = FALLOCnew();
    if (!arena) {
        ERRerrNum(nullptr, 5598, "_TOKnew.0");
        return nullptr;
    }
    // The tokenizer object lives inside its own arena. TOKdestroy runs the destructor and then
    // frees the arena.
    void* mem = FALLOCalloc(arena, (int)sizeof(_Tok), 1);
    if (!mem) {
        FALLOCdestroy(arena);
        ERRerrNum(nullptr, 5598, "_TOKnew.1");
        return nullptr;
    }
    _Tok* t = new (mem) _Tok();
    t->arena = arena;
    // The marker is set before any step that can fail, so _TOKfail's TOKdestroy passes the sanity
    // check.
    memcpy(t->marker, _TOKmarker, sizeof t->marker);
    t->kwSize = keywordSize;
    t->nameSize = nameSize;
    t->attrSize = attrSize;
    t->piSize = piSize;
    // Work buffers take the largest of the four caller sizes, but no less than TOK_WORK_MIN. For
    // example, sizes 64, 1024, 4096 and 256 give 4096 unless TOK_WORK_MIN is larger.
    int largest = keywordSize;
    if (nameSize > largest) largest = nameSize;
    if (attrSize > largest) largest = attrSize;
    if (piSize > largest) largest = piSize;
    t->workSize = largest > TOK_WORK_MIN ? largest : TOK_WORK_MIN;
    // Taking TOK_WORK_COUNT buffers allocates them in advance; resetting workTop afterwards marks
    // them all free again.
    for (int i = 0; i < TOK_WORK_COUNT; i++) {
        if (!_TOKgetWork(t)) {
            _TOKfail(t, 10);
            return nullptr;
        }
    }
    t->workTop = 0;
    _TOKinitClasses(t);
    t->err = ERRnew("Tok");
    if (!t->err) {
        _TOKfail(t, 90);
        return nullptr;
    }
    ERRsetPackageCallback(t->err, _TOKerrorContext, t);
    t->open.reserve(10);
    t->msStack.reserve(10);
    t->msLines.reserve(10);
    t->strings = STRPOOLnew(8);
    if (!t->strings) {
        _TOKfail(t, 120);
        return nullptr;
    }
    _TOKinitDelims(t);
    memset(t->optWords, 0, sizeof t->optWords);
    for (int n : {1, 4, 5, 6, 7, 17, 35}) TOKsetOption(t, n, 1);
    t->optInts[0] = 32767;
    t->optInts[1] = 0;
    t->optInts[2] = 128;
    t->optInts[3] = 128;
    t->genEnts = STRPOOLnew(8);
    t->parEnts = STRPOOLnew(8);
    t->elements = STRPOOLnew(8);
    t->notations = STRPOOLnew(5);
    t->undefEnts = STRPOOLnew(5);
    t->shortrefs = STRPOOLnew(3);
    if (!t->genEnts || !t->parEnts || !t->elements || !t->notations || !t->undefEnts || !t->shortrefs) {
        _TOKfail(t, 140);
        return nullptr;
    }
    // A missing reserved-name table is reported (6544) but is not fatal; the tokenizer is still
    // returned.
    t->sdcl = SDCLnew();
    if (!t->sdcl) _TOKerr(t, nullptr, 6544);
    t->modes[0] = TOK_MODE_CON;
    t->modeDepth = 0;
    // Every byte is set to 1, so every entity kind is expanded until TOKsetExpand changes it.
    memset(t->expand, 1, sizeof t->expand);
    return t;
}

// Returns 0 for null.
int TOKsanity(_Tok* t) { return t && !memcmp(t->marker, _TOKmarker, sizeof t->marker); }

// A pointer without the marker is reported (6503) and left alone. Otherwise the document is
// closed, any entities still open are closed, and the pools, table and package are freed. The
// arena pointer is saved before the destructor because the object itself lives in that arena.
void TOKdestroy(_Tok* t) {
    if (!t) return;
    if (!TOKsanity(t)) {
        ERRerrNum(nullptr, 6503, "TOKdestroy", "not a tokenizer");
        return;
    }
    TOKcloseDocument(t);
    TOK_ENTcloseAll(t);
    STRPOOLdestroy(t->strings);
    STRPOOLdestroy(t->genEnts);
    STRPOOLdestroy(t->parEnts);
    STRPOOLdestroy(t->elements);
    STRPOOLdestroy(t->notations);
    STRPOOLdestroy(t->undefEnts);
    STRPOOLdestroy(t->shortrefs);
    SDCLdestroy(t->sdcl);
    ERRdestroy(t->err);
    _Falloc* arena = t->arena;
    memset(t->marker, 0, sizeof t->marker);
    t->~_Tok();
    FALLOCdestroy(arena);
}

// ---------------------------------------------------------------------------------------------------
// Documents

static void _TOKresetDocument(_Tok* t) {
    // Returns to content mode at depth 0 and clears the per-document flags, stacks, counters and
    // held or pending events. Clearing errorCount makes TOKinqErrorCount count per document.
    t->msStack.clear();
    t->msLines.clear();
    t->modeDepth = 0;
    t->modes[0] = TOK_MODE_CON;
    t->inCommentDcl = t->inComment = t->makerPI = 0;
    t->saveSuspended = 0;
    t->docOpen = t->firstStartTag = t->instanceAnnounced = t->subsetEnded = 0;
    t->inSubset = t->doctypeSeen = t->dtdPending = 0;
    t->piOutput = 0;
    t->errorCount = 0;
    t->expansion = 0;
    t->totalChars = 0;
    t->halted = 0;
    t->open.clear();
    t->netCount = 0;
    t->lastTag = nullptr;
    t->hasHeldBack = 0;
    t->heldBack.clear();
    _TOKdelPendingEvent(t);
}

// A second document is refused while one is open or any entity is still stacked. After the
// document entity is pushed, leading separators are skipped and the first other character must
// begin MDO or STAGO. For example, spaces and a newline followed by "<!DOCTYPE" pass, while
// "hello" fails with 4538. Only peeking is used, so the markup remains to be read.
int TOKopenDocument(_Tok* t, const char* path) {
    if (!t || t->docOpen || t->input || !path) return 0;
    _TOKresetDocument(t);
    if (!TOK_ENTnew(t, path)) return 0;
    int c;
    while (_TOKisSep(t, c = _TOKpeekChar(t, 1))) _TOKnextchar(t);
    if (c == TOK_EOF) {
        _TOKerr(t, "7", 4551, path);
        // On failure every entity is closed, so the tokenizer can open another document.
        TOK_ENTcloseAll(t);
        return 0;
    }
    if (!_TOKisDelimAt(t, TOK_MDO, 1) && !_TOKisDelimAt(t, TOK_STAGO, 1)) {
        _TOKerr(t, "7", 4538, path);
        TOK_ENTcloseAll(t);
        return 0;
    }
    t->docOpen = 1;
    return 1;
}

int TOKopenDocumentStream(_Tok* t, FILE* stream, const char* name) {
    if (!stream) return 0;
    // The stream is closed on every early return, so the caller never closes it.
    if (!t || t->docOpen || t->input || !name) {
        fclose(stream);
        return 0;
    }
    t->givenDocument = stream;
    int opened = TOKopenDocument(t, name);
    // A stream the document entity did not take (its definition failed) is closed here.
    if (t->givenDocument) fclose(t->givenDocument);
    // Clearing the field keeps a later TOKopenDocument by path from picking up this stream.
    t->givenDocument = nullptr;
    return opened;
}

int TOKcloseDocument(_Tok* t) {
    if (!t) return 0;
    // Returns 1 only when an entity or the document was open.
    if (!t->input && !t->docOpen) return 0;
    TOK_ENTcloseAll(t);
    _TOKresetDocument(t);
    return 1;
}

// ---------------------------------------------------------------------------------------------------
// Token loop

// Opens the external subset of the document type declaration.
static void _TOKopenDtd(_Tok* t) {
    // dtdPending is cleared first, so the external subset is opened once.
    t->dtdPending = 0;
    TOK_ENTopen(t, "#DTD", 'S', nullptr, 1);
}

// Reads comment text up to "--" into the name buffer; the comment stays open when the text does not fit.
static int _TOKreadComment(_Tok* t, char* name) {
    // When the buffer fills before "--" is reached and input remains, inComment stays set and the
    // next token continues the comment. At the end of input the comment state is dropped.
    _TOKgrabToString(t, name, t->nameSize, t->delim[TOK_COM].c_str(), 1);
    if (_TOKisDelimAt(t, TOK_COM, 1)) {
        _TOKconsumeDelim(t, TOK_COM);
        t->inComment = 0;
    } else {
        t->inComment = _TOKpeekChar(t, 1) != TOK_EOF;
    }
    return TOK_COMMENT;
}

// Skips the content of an IGNORE marked section; nested marked sections inside it are skipped whole.
static int _TOKskipIgnored(_Tok* t) {
    // nested counts inner marked-section openings, and skipped records whether this call consumed
    // anything. When the closing "]]>" follows skipped text, TOK_EMPTYDCL is returned with the
    // closing delimiter unread. The next call then meets it at once and returns TOK_MSEND. So "
    // abc ]]>" inside IGNORE yields TOK_EMPTYDCL, then TOK_MSEND.
    int nested = 0, skipped = 0;
    for (;;) {
        int c = _TOKpeekChar(t, 1);
        if (c == TOK_EOF) {
            // The error names the line of the innermost open marked section, or 0 when none is
            // recorded.
            _TOKerr(t, "10.4", 4566, t->msLines.empty() ? 0L : t->msLines.back());
            t->msStack.clear();
            t->msLines.clear();
            return TOK_EOD;
        }
        if (c == TOK_ENTEND) {
            _TOKnextchar(t);
            continue;
        }
        int mdoLen = (int)t->delim[TOK_MDO].size(), mscLen = (int)t->delim[TOK_MSC].size();
        // An inner "<![" is matched by its own "]]>". In "<![ x <![ y ]]> z ]]>" the first close
        // takes nested from 1 to 0, and only the second ends the section.
        if (_TOKisDelimAt(t, TOK_MDO, 1) && _TOKisDelimAt(t, TOK_DSO, mdoLen + 1)) {
            _TOKskipChars(t, mdoLen + (int)t->delim[TOK_DSO].size());
            nested++;
            skipped = 1;
            continue;
        }
        if (_TOKisDelimAt(t, TOK_MSC, 1) && _TOKisDelimAt(t, TOK_MDC, mscLen + 1)) {
            if (nested == 0) {
                if (skipped) return TOK_EMPTYDCL;
                _TOKskipChars(t, mscLen + (int)t->delim[TOK_MDC].size());
                t->msStack.pop_back();
                t->msLines.pop_back();
                return TOK_MSEND;
            }
            _TOKskipChars(t, mscLen + (int)t->delim[TOK_MDC].size());
            nested--;
            continue;
        }
        _TOKnextchar(t);
        skipped = 1;
    }
}

// With option 6, an instruction "<?@...>" directly after a start tag is delivered with that tag.
static void _TOKtagInstruction(_Tok* t, char* pi, const char* piText) {
    if (!_TOKopt(t, 6)) return;
    const std::string& pio = t->delim[TOK_PIO];
    // PIO must be followed at once by "@"; offset pio.size() + 1 is the character after the
    // delimiter.
    if (!_TOKisDelimAt(t, TOK_PIO, 1) || _TOKpeekChar(t, (int)pio.size() + 1) != '@') return;
    t->saveSuspended = 1;
    _TOKskipChars(t, (int)pio.size() + 1);
    int n = 0;
    for (;;) {
        int c = _TOKpeekChar(t, 1);
        // The whole instruction is consumed, but pi keeps only piSize - 1 characters.
        if (c < 0 || _TOKisDelimAt(t, TOK_PIC, 1)) break;
        _TOKnextchar(t);
        if (n < t->piSize - 1) pi[n++] = (char)c;
    }
    if (t->piSize > 0) pi[n] = 0;
    if (_TOKisDelimAt(t, TOK_PIC, 1)) _TOKconsumeDelim(t, TOK_PIC);
    t->saveSuspended = 0;
    // The save copy receives an instruction rebuilt around the caller's piText.
    if (t->input && t->input->save) {
        std::string copy = pio + "@" + (piText ? piText : "") + t->delim[TOK_PIC];
        _TOKsaveWrite(t, copy.c_str());
    }
}

static int _TOKstartTag(_Tok* t, char* name, char* attrs, char* pi, const char* piText) {
    // Before the first start tag of a saved entity, "<?XOL:" with savePiText is written, as
    // TOKsetSaveDir describes.
    if (!t->firstStartTag && t->input && t->input->save) {
        std::string copy = t->delim[TOK_PIO] + "XOL:" + t->savePiText + t->delim[TOK_PIC];
        _TOKsaveWrite(t, copy.c_str());
    }
    _TOKpushMode(t, TOK_MODE_TAG);
    _TOKconsumeDelim(t, TOK_STAGO);
    _TokWork nameW(t);
    if (_TOKisDelimAt(t, TOK_GRPO, 1)) {
        // A name group (option 39): the first name stands for the tag.
        _TokWork group(t);
        _TOKgrabGroup(t, group.buf, t->workSize);
        // For "(a|b)", the group text is "(a|b)": the leading "(" is skipped, and the name runs to
        // the first ")", space, "|", "&" or ",", giving "a".
        char* p = group.buf + strspn(group.buf, "( |&,");
        size_t len = strcspn(p, ") |&,");
        std::string first(p, len);
        _TOKcopy(nameW.buf, t->nameSize, first.c_str());
        if (_TOKopt(t, 17)) _TOKfoldString(t, nameW.buf);
    } else {
        _TOKgrabName(t, nameW.buf, t->nameSize, _TOKopt(t, 17));
    }
    std::string tag(nameW.buf);
    _TokElementDef* def = nullptr;
    // An empty tag name takes the innermost open element with option 33, or else the last tag.
    // That definition only guides attribute parsing: the call below passes null for an empty name.
    if (tag.empty()) {
        if (_TOKopt(t, 33)) {
            if (!t->open.empty()) def = t->open.back().def;
        } else if (t->lastTag) {
            def = _TOKfindElement(t, t->lastTag, 0);
        }
    } else {
        def = _TOKfindElement(t, tag.c_str(), 0);
        if (_TOKopt(t, 48) && (!def || !def->declared)) _TOKerr(t, "7.8", 4544, tag.c_str());
    }
    int conref = 0;
    int net = _TOKparseAttrs(t, def, attrs, t->attrSize, &conref);
    _TOKpopMode(t);
    t->firstStartTag = 1;
    // The tag stack decides the result. It may infer end tags or close the element at once, so the
    // type can differ from TOK_STARTTAG.
    int type = _TOKhandleTagStack(t, tag.c_str(), attrs, TOK_STARTTAG, tag.empty() ? nullptr : def, conref, net,
                                  name, attrs);
    if (type == TOK_STARTTAG || type == TOK_EMPTYTAG) _TOKtagInstruction(t, pi, piText);
    return type;
}

static int _TOKendTag(_Tok* t, char* name) {
    _TOKpushMode(t, TOK_MODE_TAG);
    _TOKconsumeDelim(t, TOK_ETAGO);
    _TokWork nameW(t);
    if (_TOKisDelimAt(t, TOK_GRPO, 1)) {
        _TokWork group(t);
        _TOKgrabGroup(t, group.buf, t->workSize);
        char* p = group.buf + strspn(group.buf, "( |&,");
        std::string first(p, strcspn(p, ") |&,"));
        _TOKcopy(nameW.buf, t->nameSize, first.c_str());
        if (_TOKopt(t, 17)) _TOKfoldString(t, nameW.buf);
    } else {
        _TOKgrabName(t, nameW.buf, t->nameSize, _TOKopt(t, 17));
    }
    _TOKskipSep(t);
    // A missing TAGC is accepted silently only with option 35 when another tag begins here.
    // Otherwise 4540 is reported and the end tag is still processed.
    if (_TOKisDelimAt(t, TOK_TAGC, 1)) {
        _TOKconsumeDelim(t, TOK_TAGC);
    } else if (!(_TOKopt(t, 35) && (_TOKisDelimAt(t, TOK_STAGO, 1) || _TOKisDelimAt(t, TOK_ETAGO, 1)))) {
        _TOKerr(t, "7.5", 4540, nameW.buf);
    }
    _TOKpopMode(t);
    return _TOKhandleTagStack(t, nameW.buf, "", TOK_ENDTAG, nullptr, 0, 0, name, nullptr);
}

static int _TOKhandleDelim(_Tok* t, int delim, char* keyword, char* name, char* attrs, char* pi,
                           const char* piText) {
    switch (delim) {
        case TOK_COM:
            _TOKconsumeDelim(t, TOK_COM);
            return _TOKreadComment(t, name);
        case TOK_DSC:
            if (!t->inSubset) break;
            // dtdPending 1 means that ending the internal subset opens the external subset.
            if (t->dtdPending == 1) {
                _TOKconsumeDelim(t, TOK_DSC);
                _TOKpopMode(t);
                t->inSubset = 0;
                _TOKopenDtd(t);
                return TOK_DCLEND;
            }
            // The first DSC that ends the subset returns TOK_INSTANCE with the delimiter unread,
            // so the following call consumes it and returns TOK_DCLEND.
            if (!t->instanceAnnounced) {
                t->instanceAnnounced = 1;
                return TOK_INSTANCE;
            }
            _TOKconsumeDelim(t, TOK_DSC);
            _TOKpopMode(t);
            t->inSubset = 0;
            t->subsetEnded = 1;
            return TOK_DCLEND;
        case TOK_ERO: {
            _TOKconsumeDelim(t, TOK_ERO);
            char ref[TOK_ENTNAME + 1];
            // The reference ends at REFC, or at a record end or start that is then consumed;
            // otherwise nothing further is consumed.
            _TOKreadRefOrGroup(t, ref, sizeof ref, _TOKopt(t, 16));
            int c;
            if (_TOKisDelimAt(t, TOK_REFC, 1)) {
                _TOKconsumeDelim(t, TOK_REFC);
            } else if ((c = _TOKpeekChar(t, 1)) == TOK_RE || c == TOK_RS) {
                _TOKnextchar(t);
            }
            int answer = _TOKidentifyGeneralEntity(t, ref, nullptr);
            return _TOKhandleEntity(t, answer, ref, keyword, name, attrs);
        }
        case TOK_CRO:
        // Character and parameter references are consumed here and yield TOK_ERROR with no report.
        case TOK_PERO: _TOKconsumeDelim(t, delim); return TOK_ERROR;
        case TOK_ETAGO: return _TOKendTag(t, name);
        case TOK_MDC:
            _TOKconsumeDelim(t, TOK_MDC);
            _TOKpopMode(t);
            if (t->inCommentDcl) {
                t->inCommentDcl = 0;
                return TOK_COMMENTDCLEND;
            }
            // dtdPending 2 opens the external subset when the declaration ends.
            if (t->dtdPending == 2) _TOKopenDtd(t);
            return TOK_DCLEND;
        case TOK_MDO: _TOKconsumeDelim(t, TOK_MDO); return _TOKparseDcl(t, keyword, name, attrs);
        case TOK_MSC:
            if (!t->msStack.empty()) {
                _TOKconsumeDelim(t, TOK_MSC);
                _TOKconsumeDelim(t, TOK_MDC);
                t->msStack.pop_back();
                t->msLines.pop_back();
                return TOK_MSEND;
            }
            // A "]]>" with no open marked section is reported and consumed.
            _TOKerr(t, "10.4", 4537);
            _TOKconsumeDelim(t, TOK_MSC);
            _TOKconsumeDelim(t, TOK_MDC);
            return TOK_ERROR;
        case TOK_NET: {
            int i;
            // Finds the innermost open element whose start used NET. For example, with open
            // elements a, b (NET) and c, the scan passes c and ends b.
            for (i = (int)t->open.size() - 1; i >= 0 && !t->open[i].net; i--) {}
            _TOKconsumeDelim(t, TOK_NET);
            if (i < 0) {
                _TOKerr(t, "7.5", 5585);
                return TOK_ERROR;
            }
            std::string target(t->open[(size_t)i].name);
            return _TOKhandleTagStack(t, target.c_str(), "", TOK_ENDTAG, nullptr, 0, 1, name, nullptr);
        }
        case TOK_PIO: {
            int len = (int)t->delim[TOK_PIO].size();
            // "<?XOL:" skips the delimiter and the four prefix characters and sets makerPI, so the
            // matching PIC returns TOK_XOLPIEND.
            if (_TOKpeekCompareOffset(t, len + 1, "XOL:", nullptr)) {
                t->saveSuspended = 1;
                _TOKskipChars(t, len + 4);
                t->makerPI = 1;
                _TOKpushMode(t, TOK_MODE_PI);
                return TOK_XOLPISTART;
            }
            _TOKconsumeDelim(t, TOK_PIO);
            _TOKpushMode(t, TOK_MODE_PI);
            return TOK_PISTART;
        }
        case TOK_PIC:
            _TOKpopMode(t);
            _TOKconsumeDelim(t, TOK_PIC);
            if (t->makerPI) {
                t->makerPI = 0;
                t->saveSuspended = 0;
                return TOK_XOLPIEND;
            }
            return TOK_PIEND;
        case TOK_STAGO: return _TOKstartTag(t, name, attrs, pi, piText);
        default: break;
    }
    char dname[TOK_DESCR_MAX], mname[32];
    // A delimiter not handled in this mode is reported. One character is consumed and returned as
    // data, so the loop always advances.
    _TOKerr(t, nullptr, 4570, TOKdelim2Name(delim, dname), _TOKmode2Name(_TOKmode(t), mname));
    int c = _TOKnextchar(t);
    if (c >= 0 && t->nameSize > 1) {
        name[0] = (char)c;
        name[1] = 0;
    }
    return TOK_DATA;
}

// Delivers the held event: a start or end tag deferred behind an implied end tag, or an entity reference
// met inside a data run.
static int _TOKdeliverPending(_Tok* t, char* keyword, char* name, char* attrs, char* pi, const char* piText) {
    // The pending event is copied and cleared before it is handled, so the handling starts with no
    // event held.
    _TokPendingEvent p = t->pending;
    _TOKdelPendingEvent(t);
    if (p.type == TOK_ENTREF) return _TOKhandleEntity(t, p.answer, p.name ? p.name : "", keyword, name, attrs);
    if (p.type == TOK_ENDTAG) return _TOKhandleTagStack(t, p.name, "", TOK_ENDTAG, nullptr, 0, p.net, name, nullptr);
    _TokElementDef* def = p.name && *p.name ? _TOKfindElement(t, p.name, 0) : nullptr;
    int type = _TOKhandleTagStack(t, p.name, p.attrs.c_str(), p.type, def, p.conref, p.net, name, attrs);
    if (type == TOK_STARTTAG || type == TOK_EMPTYTAG) _TOKtagInstruction(t, pi, piText);
    return type;
}

// Whether a run of separators is content: only inside a declared element whose content is not a model
// group, or whose model admits #PCDATA.
static int _TOKkeepsBlankRun(_Tok* t) {
    // For example, an open element declared with "(#PCDATA|b)*" keeps blank runs, "(a,b)" drops
    // them, and CDATA, RCDATA, ANY or EMPTY content keeps them. An undeclared element drops them.
    if (_TOKmode(t) != TOK_MODE_CON || t->open.empty()) return 0;
    _TokElementDef* def = t->open.back().def;
    if (!def || !def->declared) return 0;
    return def->content != SDCL_MODEL || _TOKgroupHasToken(def->model, "#PCDATA", 1);
}

static int _TOKnextToken(_Tok* t, char* keyword, char* name, char* attrs, char* pi, const char* piText) {
    for (;;) {
        if (t->halted) {
            TOK_ENTcloseAll(t);
            return TOK_EOD;
        }
        if (!t->input) return TOK_EOD;
        if (t->hasHeldBack) {
            t->hasHeldBack = 0;
            _TOKcopy(name, t->nameSize, t->heldBack.c_str());
            t->heldBack.clear();
            return TOK_DATA;
        }
        if (t->pending.type) return _TOKdeliverPending(t, keyword, name, attrs, pi, piText);
        _TokInput* top = t->input;
        int kind = top->def->kind;
        // Text of PI, NDATA and SDATA entities referenced from another entity is passed through
        // raw, a buffer at a time, until the entity end. That end is then consumed and the
        // matching end token returned. With nameSize 4, SDATA "abcdef" yields TOK_DATA "abc",
        // TOK_DATA "def", then TOK_SDATAEND.
        if (top->next && (kind == SDCL_PI || kind == SDCL_NDATA || kind == SDCL_SDATA)) {
            int n = 0;
            while (n < t->nameSize - 1) {
                int c = _TOKpeekChar(t, 1);
                if (c < 0) break;
                _TOKnextchar(t);
                name[n++] = (char)c;
            }
            name[n] = 0;
            if (n > 0) return TOK_DATA;
            _TOKnextchar(t);
            return kind == SDCL_PI ? TOK_PIEND : kind == SDCL_NDATA ? TOK_NDATAEND : TOK_SDATAEND;
        }
        if (t->inComment) {
            int mode = _TOKmode(t);
            // Comment text may continue across calls only in markup declaration or declaration
            // subset mode; elsewhere 4535 is reported but reading continues.
            if (mode != TOK_MODE_MD && mode != TOK_MODE_DS) _TOKerr(t, "10.3", 4535);
            return _TOKreadComment(t, name);
        }
        if (!t->msStack.empty() && t->msStack.back() == SDCL_IGNORE) return _TOKskipIgnored(t);

        // The run is judged by the mode it was read in: the end of the external subset ends the run and
        // changes the mode, but what was read belongs to the subset.
        int mode = _TOKmode(t);
        int runKind = 0, delim = 0;
        int n = _TOKgrabText(t, name, t->nameSize, &runKind, &delim);
        if (t->halted) continue;
        // In content mode, the first run that is of kind 97, ends at a delimiter other than MDO,
        // or leaves an event pending announces the instance. Text from that run worth delivering
        // is held back and returned as TOK_DATA on the next call.
        if (!t->instanceAnnounced && mode == TOK_MODE_CON &&
            (runKind == 97 || (delim && delim != TOK_MDO) || t->pending.type)) {
            t->instanceAnnounced = 1;
            if (runKind == 97 || (n > 0 && _TOKkeepsBlankRun(t))) {
                t->heldBack.assign(name, (size_t)n);
                t->hasHeldBack = 1;
            }
            name[0] = 0;
            return TOK_INSTANCE;
        }
        // A run of kind 97 is always delivered as data. Inside a comment declaration or the
        // declaration subset it is also reported.
        if (runKind == 97) {
            if (mode == TOK_MODE_MD && t->inCommentDcl) {
                _TOKerr(t, "10.3", 5514);
            } else if (mode == TOK_MODE_DS) {
                _TOKerr(t, "10.1.1", 5515);
            }
            return TOK_DATA;
        }
        if (n > 0 && _TOKkeepsBlankRun(t)) return TOK_DATA;
        name[0] = 0;
        // A run that ended without a delimiter reads on, unless input is at its end.
        if (!delim) {
            if (t->pending.type) continue;
            if (_TOKpeekChar(t, 1) == TOK_EOF) return TOK_EOD;
            continue;
        }
        return _TOKhandleDelim(t, delim, keyword, name, attrs, pi, piText);
    }
}

int TOKnextWithPI(_Tok* t, char* keyword, char* name, char* attrs, char* pi, const char* piText, long* line) {
    if (!t) return TOK_ERROR;
    // Every output buffer must be given.
    if (!keyword || !name || !attrs || !pi || !line) {
        _TOKerr(t, nullptr, 6531, "TOKnextWithPI");
        return TOK_ERROR;
    }
    if (t->kwSize > 0) keyword[0] = 0;
    name[0] = 0;
    if (t->attrSize > 0) attrs[0] = 0;
    if (t->piSize > 0) pi[0] = 0;
    int type = _TOKnextToken(t, keyword, name, attrs, pi, piText ? piText : "");
    *line = t->input ? t->input->line : 0;
    return type;
}

int TOKinqErrorCount(_Tok* t) { return t ? t->errorCount : 0; }

int TOKnext(_Tok* t, char* keyword, char* name, char* attrs, long* line) {
    if (!t) return TOK_ERROR;
    char pi[256];
    // The stored piSize is clamped to 256 for this and every later call, so writes stay inside the
    // local buffer.
    if (t->piSize > (int)sizeof pi) t->piSize = (int)sizeof pi;
    return TOKnextWithPI(t, keyword, name, attrs, pi, "", line);
}

static char* _TOKtypeText(int type, char* output) {
    if (!output) return nullptr;
    // Types 1 to 34 map to catalogue messages 1501 to 1534, truncated to TOK_DESCR_MAX - 1
    // characters. Other types get a fixed text.
    if (type < 1 || type > 34) return _TOKcopy(output, TOK_DESCR_MAX, "Unknown Token Type");
    char* text = nullptr;
    ERRmessage(nullptr, 1500 + type, &text, nullptr);
    return _TOKcopy(output, TOK_DESCR_MAX, text);
}

// Both functions return the same catalogue text.
char* TOKtype2Name(int type, char* output) { return _TOKtypeText(type, output); }
char* TOKtype2Descr(int type, char* output) { return _TOKtypeText(type, output); }
