// Internals of the SGML tokenizer shared by its source files (tok*.cpp). Not for other modules.
#ifndef TAVORIN_ENGINE_TOKINT_H
#define TAVORIN_ENGINE_TOKINT_H

#include <stdarg.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sgmldecl.h"
#include "engine/tok.h"

struct _Falloc;
struct _Strpool;
struct _Err;

enum {
    TOK_IOBUF = 512,        // bytes of an entity's read buffer
    TOK_PEEK_MAX = 256,     // farthest lookahead
    TOK_CHUNK = 256,        // bytes appended per refill
    TOK_READ_BLOCK = 65536, // stream buffer of an external entity larger than an eighth of it
    TOK_MAX_PUSHBACK = 510,
    TOK_MODES = 10,         // recognition-mode stack
    TOK_ENTNAME = 256,      // longest entity name read from a reference
    TOK_MAX_ATTRDEFS = 999, // definitions in one attribute definition list
    TOK_BYPASS_WARN = 1024, // characters skipped by a bypass before it is reported
    TOK_WORK_MIN = 1024,    // size of a work buffer
    TOK_WORK_COUNT = 5,
    TOK_MAX_OPEN = 1024     // open elements nested at most this deep
};

// Results of reading past the end of an entity.
enum { TOK_EOF = -1, TOK_ENTEND = -2 };

// Special characters of the reference syntax.
enum { TOK_RS = 10, TOK_RE = 13 };

// Class tables (see _TOKinitClasses).
enum { TOK_C0_DIGIT = 1, TOK_C0_LOWER = 2, TOK_C0_SPECIAL = 4, TOK_C0_UPPER = 8 };
enum { TOK_C1_RE = 16, TOK_C1_RS = 32, TOK_C1_TAB = 64, TOK_C1_SPACE = 128 };
enum { TOK_C2_LCNMCHAR = 1, TOK_C2_LCNMSTRT = 2, TOK_C2_UCNMCHAR = 4, TOK_C2_UCNMSTRT = 8 };
enum { TOK_C3_SEP = 1, TOK_C3_NAMECHAR = 8, TOK_C3_NAMESTART = 16, TOK_C3_FUNC = 32, TOK_C3_DELIM = 64 };
enum { TOK_C4_CON1 = 1, TOK_C4_CON2 = 2, TOK_C4_TAG1 = 4 };
// Classes of a data run's characters: may begin a delimiter of the mode, a record start or end, a separator.
enum { TOK_D_DELIM = 1, TOK_D_RECORD = 2, TOK_D_SEP = 4 };

// Element content flags of an open element.
enum { TOK_SEEN_RS = 1, TOK_SEEN_RE = 2, TOK_SEEN_DATA = 4, TOK_SEEN_ELEMENT = 8 };

// Validity verdicts.
enum { TOK_V_ACCEPT = 'A', TOK_V_END = 'E', TOK_V_INVALID = 'I', TOK_V_PROPER = 'P', TOK_V_INCLUSION = 'V' };

// Answers of the classification of a general entity reference beyond the token types.
enum { TOK_ENT_OPENED = 6, TOK_ENT_FAILED = 8, TOK_ENT_SUBDOC = 33 };

struct _TokEntityDef {
    char* name;
    char* text;      // replacement text, or system identifier
    char* publicId;  // may be null
    char* notation;  // notation name of an external data entity, may be null
    int kind;        // SdclKey number of the kind
    char* baseDir;   // directory of the external entity that declared it, for relative system identifiers
    char* fileDir;   // directory of the file it was last read from (external entities)
    // Character references of a data entity's text (CDATA, SDATA, PI) that stand for no character: the
    // text holds a blank for each, and each is reported (4541) whenever the entity is read, as the same
    // reference in content is.
    long badRefs[4];
    int badRefCount;
};

struct _TokInput {
    _TokEntityDef* def;
    FILE* file;
    FILE* save;
    char* fileBuffer;   // the stream's own buffer for a large file (OSmalloc), freed after it is closed
    unsigned char buf[TOK_IOBUF];
    int pos;            // read position in buf
    int count;          // characters in buf
    const char* text;   // internal replacement text
    long textPos;
    long textLen;
    long line;
    long chars;
    int pushed;         // characters pushed back in front of pos
    int endText;        // the closing text of a bracketed entity has been added
    int sourceDone;     // file or text exhausted
    long z26Block;      // file offset + 1 of a character that keeps earlier control-Zs from ending the
                        // file (neither control-Z nor separator), found by a look-ahead; 0 when none
    long size;
    int external;
    _TokInput* next;
};

struct _TokAttrDef {
    char* name;
    int declValue;     // SdclKey 41..56
    int defaultKind;   // 3 CONREF, 4 CURRENT, 10 FIXED, 13 IMPLIED, 28 REQUIRED, 57 a default value
    char* defaultValue;
    char* group;       // enumeration or notation group text
    _TokAttrDef* next;
};

struct _TokElementDef {
    char* name;
    int content;       // 1 ANY, 8 EMPTY, 26 RCDATA, 41 CDATA, 58 model group, 0 undeclared
    int declared;
    int startOmit;
    int endOmit;
    char* model;
    char* inclusions;
    char* exclusions;
    _TokAttrDef* attrs;
    int ownsAttrs;
};

struct _TokOpenElement {
    char* name;
    _TokElementDef* def;
    // Accumulated inclusions and exclusions, shared with the parent while this element adds nothing new, so
    // that deep nesting does not copy them level by level.
    std::shared_ptr<const std::string> inclusions;
    std::shared_ptr<const std::string> exclusions;
    int net;
    int flags;
    const char* entity;
    long line;
};

struct _TokPendingEvent {
    int type;          // 0 when none is held
    char* name;
    std::string attrs;
    int net;           // start tag ended by NET; end tag given by NET
    int conref;
    int answer;        // entity reference: the classification
};

struct _Tok {
    char marker[8];
    _Falloc* arena;
    _Strpool* strings;

    // entity stack
    _TokInput* input = nullptr;
    int depth = 0;
    unsigned char expand[SDCL_COUNT + 1];
    int externalAllowed = 1;
    // Whether the document itself must be a regular file (external entities always must).
    int regularDocument = 0;
    // The stream of the document being opened by TOKopenDocumentStream, until the document entity takes it.
    FILE* givenDocument = nullptr;
    // Told the path of every file opened (TOKsetFileHook).
    void (*fileHook)(void* data, const char* path) = nullptr;
    void* fileHookData = nullptr;
    int maxDepth = TOK_DEFAULT_MAX_ENTITY_DEPTH;
    long maxExpansion = TOK_DEFAULT_MAX_EXPANSION;
    long expansion = 0;   // characters read from entities other than the document
    long totalChars = 0;
    int halted = 0;       // the expansion or nesting bound was passed: the document reads as ended

    // document state
    int docOpen = 0;
    int firstStartTag = 0;
    int instanceAnnounced = 0;
    int subsetEnded = 0;
    int inSubset = 0;       // inside the internal declaration subset
    int doctypeSeen = 0;
    int dtdPending = 0;     // the external subset is read after the document type declaration
    int piOutput = 0;
    std::string doctypeName, doctypePublic, doctypeSystem;

    // save copy
    std::string saveDir, savePiText;
    int saveOn = 0;
    int saveSuspended = 0;
    std::string pubDir[3];

    // caller buffers
    int kwSize = 0, nameSize = 0, attrSize = 0, piSize = 0;

    char* lastTag = nullptr;
    _TokPendingEvent pending;
    std::string heldBack;   // data run held back behind the announcement of the instance
    int heldBackDelim = 0;
    int hasHeldBack = 0;

    std::vector<long> literalBadRefs;  // bad character references of the data-entity literal just read
    std::vector<int> msStack;
    std::vector<long> msLines;

    int modes[TOK_MODES];
    int modeDepth = 0;

    int inCommentDcl = 0;
    int inComment = 0;
    int makerPI = 0;

    _Err* err = nullptr;
    const char* clause = nullptr;
    int errorCount = 0;
    int inErrorContext = 0;

    _Strpool* genEnts = nullptr;
    _Strpool* parEnts = nullptr;
    _Strpool* elements = nullptr;
    _Strpool* notations = nullptr;
    _Strpool* undefEnts = nullptr;
    _Strpool* shortrefs = nullptr;
    _Sdcl* sdcl = nullptr;

    std::vector<_TokOpenElement> open;
    int netCount = 0;
    int cdataDeclared = 0;

    std::string delim[TOK_DELIM_COUNT + 1];
    int order[TOK_DELIM_COUNT];
    int longest = 0;
    int firstSingle = 0;
    unsigned char ctab[6][256];
    // Derived with ctab[3] and ctab[4] for reading data runs: [0] outside content, [1] in content; each
    // character's TOK_D_* bits.
    unsigned char dataClass[2][256];
    int spaceChar = ' ';

    unsigned short optWords[4];
    long optInts[4];

    std::vector<std::unique_ptr<char[]>> work;
    int workTop = 0;
    int workSize = TOK_WORK_MIN;
};

// ---- errors (tok.cpp)
void _TOKerr(_Tok* t, const char* clause, int number, ...);
void _TOKerrorContext(_Err* package, void* data, int number, char* extra, int size);
// Copies src into a caller buffer of size bytes, cut to fit; returns dst.
char* _TOKcopy(char* dst, int size, const char* src);

// ---- work buffers (tok.cpp): a stack of buffers of t->workSize bytes.
char* _TOKgetWork(_Tok* t);
void _TOKreleaseWork(_Tok* t);
struct _TokWork {
    _Tok* t;
    char* buf;
    explicit _TokWork(_Tok* tok) : t(tok), buf(_TOKgetWork(tok)) {}
    ~_TokWork() { _TOKreleaseWork(t); }
    _TokWork(const _TokWork&) = delete;
    _TokWork& operator=(const _TokWork&) = delete;
};

// ---- input and entities (tokent.cpp)
int _TOKreload(_Tok* t, int need);
int _TOKnextcharSlow(_Tok* t);
int _TOKpeekCharSlow(_Tok* t, int pos);

// The next character, consumed: -1 at the end of the document, -2 at the end of an inner entity (which is
// then closed). The common case, a character of the document entity already in the buffer, is inline.
inline int _TOKnextchar(_Tok* t) {
    _TokInput* in = t->input;
    if (!in || in->pos >= in->count || in->pushed || in->save || in->next || t->halted) return _TOKnextcharSlow(t);
    int c = in->buf[in->pos++];
    if (c == '\n') in->line++;
    in->chars++;
    t->totalChars++;
    return c;
}

// The character at lookahead position pos (1 to 256) without consuming it.
inline int _TOKpeekChar(_Tok* t, int pos) {
    _TokInput* in = t->input;
    if (in && pos >= 1 && pos <= TOK_PEEK_MAX && in->count - in->pos >= pos && !t->halted) return in->buf[in->pos + pos - 1];
    return _TOKpeekCharSlow(t, pos);
}
int _TOKungetchar(_Tok* t, int c);
int _TOKpeekCompare(_Tok* t, const char* s, const unsigned char* table);
int _TOKpeekCompareOffset(_Tok* t, int offset, const char* s, const unsigned char* table);
char* _TOKprevChars(_Tok* t, char* out, int n);
char* _TOKnextChars(_Tok* t, char* out, int n);
int _TOK_ENTparamSub(_Tok* t);
int _TOKinterpretCharRef(_Tok* t);
int _TOKidentifyGeneralEntity(_Tok* t, const char* name, _TokEntityDef** def);
int _TOKhandleEntity(_Tok* t, int answer, const char* name, char* keyword, char* nameBuf, char* attrs);
int _TOKconvertSystemEntity(_Tok* t, _TokEntityDef* def, char* out, int size);
_TokEntityDef* _TOK_ENTlookup(_Tok* t, const char* name, int entityClass);
int _TOKreadRefName(_Tok* t, char* name, int size, int fold);
int _TOKreadRefOrGroup(_Tok* t, char* name, int size, int fold);
void _TOKsaveWrite(_Tok* t, const char* text);
int _TOK_ENTclose(_Tok* t);

// Consumes n characters (as many as the entity holds).
void _TOKskipChars(_Tok* t, int n);

// ---- delimiters, modes, options (tokdelim.cpp)
void _TOKinitDelims(_Tok* t);
void _TOKinitClasses(_Tok* t);
void _TOKderiveClasses(_Tok* t);
int _TOKmatchDelim(_Tok* t);
int _TOKconsumeDelim(_Tok* t, int code);
int _TOKtestContext(_Tok* t, int code);
int _TOKpushMode(_Tok* t, int mode);
int _TOKpopMode(_Tok* t);
char* _TOKmode2Name(int mode, char* output);
int _TOKsetPendingEvent(_Tok* t, int type, const char* name, const char* attrs);
void _TOKdelPendingEvent(_Tok* t);
int _TOKisDelimAt(_Tok* t, int code, int offset);
inline int _TOKmode(const _Tok* t) { return t->modes[t->modeDepth]; }
inline int _TOKopt(const _Tok* t, int n) { return (t->optWords[n / 16] >> (n % 16)) & 1; }
inline int _TOKisSep(const _Tok* t, int c) { return c >= 0 && (t->ctab[3][c] & TOK_C3_SEP); }
inline int _TOKisNameStart(const _Tok* t, int c) { return c >= 0 && (t->ctab[3][c] & TOK_C3_NAMESTART); }
inline int _TOKisNameChar(const _Tok* t, int c) { return c >= 0 && (t->ctab[3][c] & TOK_C3_NAMECHAR); }
inline int _TOKfold(const _Tok* t, int c) { return t->ctab[5][(unsigned char)c]; }
void _TOKfoldString(_Tok* t, char* s);
inline int _TOKspace(const _Tok* t) { return t->spaceChar; }

// ---- elements, tags, attributes (tokelem.cpp)
_TokElementDef* _TOKdefineElement(_Tok* t, const char* name, int content, int startOmit, int endOmit,
                                  const char* model, const char* inclusions, const char* exclusions);
_TokElementDef* _TOKfindElement(_Tok* t, const char* name, int create);
int _TOKdefineNotation(_Tok* t, const char* name, const char* identifier);
_TokAttrDef* _TOKdefineAttr(_Tok* t, _TokAttrDef* list, const char* name, int declValue, int defaultKind,
                            const char* defaultValue, const char* group);
int _TOKhandleTagStack(_Tok* t, const char* name, const char* attrs, int type, _TokElementDef* def, int conref,
                       int net, char* nameBuf, char* attrBuf);
int _TOKparseAttrs(_Tok* t, _TokElementDef* def, char* out, int outLen, int* conref);
int _TOKisValid(_Tok* t, const char* name, _TokElementDef* def, int type);
int _TOKopenTag(_Tok* t, const char* name, _TokElementDef* def, int net);
int _TOKcloseTag(_Tok* t, int byNet);
int _TOKisTagOpen(_Tok* t, const char* name);
char* _TOKcollectFQGI(_Tok* t, char* out, int size, const char* sep);
_TokAttrDef* _TOKfindAttrFromToken(_Tok* t, _TokElementDef* def, const char* token);
int _TOKgroupHasToken(const char* group, const char* token, int ignoreCase);

// ---- declarations and scanners (tokdcl.cpp)
int _TOKparseDcl(_Tok* t, char* keyword, char* name, char* attrs);
int _TOKgrabText(_Tok* t, char* buf, int size, int* kind, int* delim);
int _TOKgrabWhile(_Tok* t, char* buf, int count, int bits);
int _TOKgrabToString(_Tok* t, char* buf, int count, const char* s, int flag);
int _TOKgrabGroup(_Tok* t, char* buf, int size);
int _TOKgrabAttributeValueLiteral(_Tok* t, char* buf, int length, int cdata);
// dataText: the literal is the text of a CDATA, SDATA or PI entity, which is never read for references
// again, so a character reference that stands for no character becomes a blank here and is kept in
// literalBadRefs, to be reported where the entity is used.
int _TOKgrabParameterLiteral(_Tok* t, char* buf, int length, int dataText = 0);
int _TOKskipSep(_Tok* t);
int _TOKskipPSep(_Tok* t);
int _TOKskipToName(_Tok* t, int nameChars, int delim, int report);
int _TOKbypass(_Tok* t);
int _TOKmskeyPriority(int key);
int _TOKgrabName(_Tok* t, char* buf, int size, int fold);

#endif
