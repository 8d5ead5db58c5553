// Private helpers shared by the interpreter and the standard script functions.
#ifndef TAVORIN_STYLES_SCRIPTINT_H
#define TAVORIN_STYLES_SCRIPTINT_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "base/err.h"
#include "styles/script.h"

struct _Strpool;

// The process-wide evaluation context.
struct ScriptContext {
    _Et* et = nullptr;
    _Et* destEt = nullptr;
    void* index = nullptr;
    eid element = 0;
    _Strpool* vars = nullptr;
};

// A hash of a key's bytes, eight at a time: the script memo's keys and the style sheet's merge keys.
inline uint64_t _SCRIPThashBytes(const char* p, size_t n) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    // The last bytes without a call to copy a length known only now: for four to seven, the first four and the
    // last four (they overlap); for one to three, the first, middle and last.
    uint64_t w = 0;
    if (n >= 4) {
        uint32_t lo, hi;
        memcpy(&lo, p, 4);
        memcpy(&hi, p + n - 4, 4);
        w = lo | (uint64_t)hi << 32;
    } else if (n) {
        w = (uint64_t)(unsigned char)p[0] | (uint64_t)(unsigned char)p[n / 2] << 8 | (uint64_t)(unsigned char)p[n - 1] << 16;
    }
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 29);
}

extern ScriptContext _SCRIPT__context;
extern int _SCRIPT__depend;

// The error package of the script functions ("Script").
_Err* _SCRIPTerr(void);
// Reports catalogue error number of the script package with its arguments. Within one outermost
// evaluation a report equal to the one before it (the same number and text) is counted instead of
// reported again: a script that fails the same way a million times reports it once, and the count (4363)
// when another report comes or the evaluation ends.
void _SCRIPTerror(int number, ...);
// Raises the process depend level to at least level.
inline void _SCRIPTdepend(int level) {
    if (_SCRIPT__depend < level) _SCRIPT__depend = level;
}
// The element the scripts evaluated for element work on: its nearest tagged ancestor (itself when tagged),
// or element itself when it has none.
eid _SCRIPTcontextElement(_Et* et, eid element);
// SCRIPTevaluate with the context element found before (_SCRIPTcontextElement of element): the scripts of
// one element, evaluated one after another, look it up once.
char* _SCRIPTevaluateIn(_Et* et, void* index, _Strpool* vars, eid element, eid context, const char* text);
// The scripts of one element evaluated in one set-up of the evaluation context (the style sheet's merge of a
// soft style). _SCRIPTbeginElement sets the context for the element the scripts work on and starts the key
// with startLength bytes from start (none by default); 0 when an evaluation is running already (the caller then evaluates each script alone).
// _SCRIPTelementKey appends to the element's key what the text's output follows from: "f" and the results of
// the calls that read the tree where the rest of the text is pure (the memo of its parsed form), else "o" and
// the output itself, each result ended by a NUL; the depend level (SCRIPTlastDepend) rises as the calls run.
// _SCRIPTelementKeyBytes gives the key made so far (valid until the next script is keyed or the run ends).
// _SCRIPTelementOutput gives the output of the n-th text keyed from its part of a copy of the key, which
// starts at *at, and moves *at past it; keep is cleared when the output must not be remembered (a call that
// was to be pure reported something or raised the level). _SCRIPTendElement clears the context. A caller
// that evaluates a text for many elements finds its parsed form once (_SCRIPTform) and passes it with the
// text, holding it meanwhile; null: found by the text.
int _SCRIPTbeginElement(_Et* et, void* index, _Strpool* vars, eid context, const char* start = nullptr,
                        size_t startLength = 0);
std::shared_ptr<const void> _SCRIPTform(const char* text);
void _SCRIPTelementKey(const char* text, const void* form);
const char* _SCRIPTelementKeyBytes(size_t* length);
const char* _SCRIPTelementOutput(size_t n, const char** at, bool* keep);
void _SCRIPTendElement(void);
// Reports 4355 for a call of argc arguments where min..max are allowed.
void _SCRIPTbadArgCount(char** argv, int argc, int min, int max);
// Reports 4355 and returns 0 when argc lies outside min..max (max < 0: no upper bound); else 1.
inline int _SCRIPTcheckArgs(char** argv, int argc, int min, int max) {
    if (argc < min || (max >= 0 && argc > max)) {
        _SCRIPTbadArgCount(argv, argc, min, max);
        return 0;
    }
    return 1;
}
// Reports 4354 for argument n of the function.
void _SCRIPTbadArg(char** argv, int n, const char* value);

// Truth value of a text: false for the empty text, "FALSE" in any case, and a numeric text reading as 0.
bool _SCRIPTisTrue(const char* text);
// A text made only of ".0123456789 " (the empty text included).
bool _SCRIPTisNumeric(const char* text);
// Whether function is the handler of IF, whose result is its second or third argument as its first is true
// or not.
bool _SCRIPTisIfFunction(ScriptFunction function);
// Writes text into result, cut at size - 1 characters (text may lie inside result); gives the length written.
inline size_t _SCRIPTput(char* result, int size, const char* text) {
    if (size <= 0) return 0;
    size_t n = strlen(text);
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    memmove(result, text, n);
    result[n] = 0;
    return n;
}
void _SCRIPTputf(char* result, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Writes a number in decimal into result, as "%ld" would, cut at size - 1 characters. Element numbers and
// counts are the most frequent results of the tree functions: this skips the format machinery. Gives the
// length written.
size_t _SCRIPTputLongDigits(char* result, int size, long value);
inline size_t _SCRIPTputLong(char* result, int size, long value) {
    // A single digit (a first child's number, a small count) without the call.
    if ((unsigned long)value < 10 && size >= 2) {
        result[0] = (char)('0' + value);
        result[1] = 0;
        return 1;
    }
    return _SCRIPTputLongDigits(result, size, value);
}
inline const char* _SCRIPTarg(int argc, char** argv, int n) { return n <= argc && argv[n] ? argv[n] : ""; }
// The element number a text names, as strtoul(text, nullptr, 10) reads it, cut to an element number:
// element numbers pass from call to call as decimal texts, so the usual text of a few digits is read
// here without the library's locale-aware parser.
inline eid _SCRIPTelementNumber(const char* text) {
    unsigned long n = 0;
    const char* t = text;
    for (; *t >= '0' && *t <= '9'; t++) {
        if (t - text >= 18) return (eid)strtoul(text, nullptr, 10);  // may overflow: the library's answer
        n = n * 10 + (unsigned long)(*t - '0');
    }
    return t > text ? (eid)n : (eid)strtoul(text, nullptr, 10);
}

// Runs text through a fresh interpreter holding only the standard functions, as a nested evaluation: the
// outer context, depend level and result buffer are saved and restored (the outer depend level is raised to
// the inner one). Past SCRIPT_MAX_NESTING levels error 4358 is reported and the output is empty. Returns 1
// when the text was evaluated.
int _SCRIPTnestedEval(const char* caller, const char* text, char* output, int size);

// Whether a script may read the file at path: its real path (symbolic links and ".." resolved) must lie
// inside the collection directory of the context's book (or of the destination book) or inside the data
// directory. resolved receives the real path.
bool _SCRIPTpathAllowed(const char* path, std::string* resolved);
// The identity of a tree for caches that must not take a new tree opened at the address of a destroyed one
// for the old: its serial number.
std::string _SCRIPTtreeKey(_Et* et);
// The parent of one element of one tree as a caller that knows it tells (the style sheet computes an
// element's style after its parent's), so that PARENT() of that element need not climb the tree; a parent
// of 0 forgets it; a caller that has the tree's serial number (ETgetSerial) at hand passes it. _SCRIPTparentOf
// gives the told parent for that element of that tree (the tree known by its serial number, never by its
// address), else ETgetParent.
void _SCRIPTsetKnownParent(_Et* et, eid element, eid parent, long serial = 0);
eid _SCRIPTparentOf(_Et* et, eid element);
// Test support: run every text through the token list, as a traced evaluation is, instead of reducing the
// calls of a parsed text straight from its tree (both must give the same).
void _SCRIPTuseTokenList(bool on);
// Test support: the clock that DATE reads (0: the system's).
void _SCRIPTsetClock(long seconds);

// Tells whether a call reports nothing, from its arguments known before it runs: args[1..argc] are the
// argument texts, null where an argument holds the result of another call.
typedef bool (*ScriptQuietCheck)(int argc, const char* const* args);
// Notes a handler whose result depends on its argument texts alone (no tree, context, state or files, no
// depend level) and that reports nothing when called with min to max arguments (max < 0: no bound) and,
// where quiet is given, when quiet says so of its arguments: a parsed text remembers what such calls give
// (see the memo of a parsed form).
void _SCRIPTaddPureFunction(ScriptFunction function, int min, int max, ScriptQuietCheck quiet = nullptr);
// Notes a handler whose result, when its argument number elementArg names an element (holds more than
// blanks) and it is called with min to max arguments, depends only on the tree of the context and its
// argument texts (not on the context's element, the environment or any state): such calls are answered
// from memory for the same tree (see the answers of tree functions).
void _SCRIPTaddTreeFunction(ScriptFunction function, int elementArg, int min, int max);
// An answer for the context element: writes into result (SCRIPT_RESULT_SIZE characters) what a handler called
// without an element argument gives for element of tree et (never null), and gives its length.
typedef size_t (*ScriptContextAnswer)(char* result, _Et* et, eid element);
// The element such an answer writes the number of, for element of tree et.
typedef eid (*ScriptElementStep)(_Et* et, eid element);
// Notes a handler that, called as NAME() (one empty argument) with a tree in the context, reports nothing,
// raises the depend level to depend and gives what answer gives for the context element, and called with
// one argument naming an element, gives what answer gives for that element: the interpreter then calls
// answer without setting up the call. A handler whose answer is an element number gives step,
// which finds that element: a tree function whose element argument is all one such NAME() (ATTR(TYPE,
// PARENT()), ISFIRST(PARENT())) is then answered by the element itself, without its number written as text
// and read back.
void _SCRIPTaddContextAnswer(ScriptFunction function, ScriptContextAnswer answer, int depend,
                             ScriptElementStep step = nullptr);
// Registration of each family of standard functions.
int _SCRIPTaddLogicFunctions(_Script* script);
int _SCRIPTaddStringFunctions(_Script* script);
int _SCRIPTaddNumberFunctions(_Script* script);
int _SCRIPTaddTreeFunctions(_Script* script);
int _SCRIPTaddLocatorFunctions(_Script* script);
int _SCRIPTaddTableFunctions(_Script* script);
int _SCRIPTaddQueryFunctions(_Script* script);

// The record of one element of one tree as a caller read it just before evaluating that element's scripts
// (kind, type key, first child and left sister, as _ETgetElementInfo gives them), so that the tree functions
// answering for that element (CNUM, ISFIRST and its kin) need not read it again. The tree is known by its
// serial number (ETgetSerial), never by its address; a record never changes while its tree is open, so what
// was told stays true and is only ever replaced.
struct ScriptKnownInfo {
    long serial = 0;
    eid element = 0;  // 0: none told
    EtElementInfo info{0, -1, 0, 0};
};
extern ScriptKnownInfo _SCRIPT__knownInfo;
inline void _SCRIPTsetKnownInfo(long serial, eid element, const EtElementInfo& info) {
    _SCRIPT__knownInfo.serial = serial;
    _SCRIPT__knownInfo.element = element;
    _SCRIPT__knownInfo.info = info;
}

// An element's scripts keyed by a plan made once for their texts (a soft style's scripted values, in order):
// what _SCRIPTbeginElement followed by _SCRIPTelementKey of each text writes, without finding again for each
// element how each call of the texts is answered. _SCRIPTmergePlan makes the plan of n texts with their
// parsed forms (_SCRIPTform; null: found by the text); null when there is no text. _SCRIPTbeginElementByPlan
// gives -1, having done nothing, when the plan cannot key the texts now (an evaluation is running, a trace or
// an evaluation callback is set, a text is not keyed by its frontier results); else it begins the element as
// _SCRIPTbeginElement does, writes the key after start and gives the depend level (SCRIPTlastDepend): the
// key, the outputs (_SCRIPTelementOutput) and the end (_SCRIPTendElement) are then those of the texts keyed
// one by one, but that a text which is one IF whose second and third arguments call only what answers from
// the context element is keyed by what the IF reads ("i", its condition's results, its choice and the chosen
// argument's results), so that elements which differ only in what the IF does not read share a key. serial
// is the tree's serial number, or 0. The plan is found again when the interpreter's functions change.
struct ScriptMergePlan;
std::shared_ptr<ScriptMergePlan> _SCRIPTmergePlan(const char* const* texts, const std::shared_ptr<const void>* forms,
                                                  size_t n);
int _SCRIPTbeginElementByPlan(ScriptMergePlan* plan, _Et* et, void* index, _Strpool* vars, eid context, long serial,
                              const char* start = nullptr, size_t startLength = 0);
// Test support: key every element's scripts one by one, never by a plan.
void _SCRIPTuseMergePlans(bool on);

// _SCRIPTbeginElementByPlan for a merge whose element's parent is known (0: none): the parent is told as
// _SCRIPTsetKnownParent(et, element, parent, serial) tells it, but only when the plan keys the element (a
// caller given -1 tells it itself before keying the element otherwise); the key made is given as
// _SCRIPTelementKeyBytes gives it.
int _SCRIPTbeginMergeByPlan(ScriptMergePlan* plan, _Et* et, void* index, _Strpool* vars, eid context, long serial,
                            eid element, eid parent, const char* start, size_t startLength, const char** key,
                            size_t* keyLength);

#endif
