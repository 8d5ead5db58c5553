// The style script interpreter: tokenizing, argument collection, reduction of calls, the process
// interpreter and its evaluation context.
#include "styles/script.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "base/strpool.h"
#include "base/strtab.h"
#include "styles/scriptint.h"

namespace {

// Token marks.
enum : char { MARK_DATA = 'D', MARK_FUNC = 'F', MARK_ARG = 'P' };

// A text's parsed form: the steps the tokenizer takes over it, in order. Tokenizing depends on the text
// alone (every interpreter has the same letter classes, and the open-call depth is counted by the tokenizer,
// not by what handlers return), so a text is tokenized once and its steps replayed for every evaluation:
// a style sheet's values are evaluated for each element they apply to.
struct Step {
    enum Kind : char {
        PUSH,            // push text as a token marked mark
        CLOSE_ARGUMENT,  // close the current argument
        REDUCE,          // a ")" at position: reduce the innermost call
        STRAY_CLOSE,     // a ")" outside any call
        OPEN_QUOTE       // the text ends inside a quoted run
    };
    Kind kind;
    char mark;
    int position;
    std::string text;
    // For a function start: the name as it is looked up (blanks at its end removed, upper-cased), and the
    // handler last found for it, valid while the interpreter's stamp is the one noted.
    std::string name;
    mutable unsigned long stamp = 0;
    mutable ScriptFunction function = nullptr;
    // When that handler reads only the tree once its element is given (_SCRIPTaddTreeFunction): the number
    // of its element argument and its bounds of arguments; 0: not such a handler.
    mutable int treeArg = 0, treeMin = 0, treeMax = 0;
    // When that handler answers a call without an element argument from the context element alone
    // (_SCRIPTaddContextAnswer): the answer and the level it raises; null: not such a handler.
    mutable ScriptContextAnswer answer = nullptr;
    mutable int answerDepend = 0;
    // When that answer is an element number: the step that finds the element; null: not such an answer.
    mutable ScriptElementStep step = nullptr;
};

struct Token {
    // Made in place in the token list: a token the parsed form holds the text of, and one made while
    // evaluating (a joined argument, a handler's result).
    Token() : mark(MARK_DATA), start(nullptr), fixed(nullptr) {}
    Token(char m, const Step* st, const std::string* f) : mark(m), start(st), fixed(f) {}
    Token(std::string&& o) : own(std::move(o)), mark(MARK_DATA), start(nullptr), fixed(nullptr) {}
    explicit Token(const char* o) : own(o), mark(MARK_DATA), start(nullptr), fixed(nullptr) {}
    std::string own;    // the text of a token made while evaluating (a joined argument, a result)
    char mark;
    const Step* start;  // the step that pushed a function start, else null
    const std::string* fixed;  // the text of a token pushed by a step, which the parsed form holds
    const std::string& text() const { return fixed ? *fixed : own; }
};

}  // namespace

struct _Script {
    std::map<std::string, ScriptFunction> functions;
    // Changes whenever the function set may have changed, and differs between interpreters, so that a
    // handler found once for a parsed call can be used again while the stamp holds.
    unsigned long stamp = 0;
    std::vector<Token> tokens;
    std::vector<std::string> args;  // the call being reduced: its name, then its arguments
    std::vector<char*> argv;
    // The direct run of a parsed form: the arguments of the calls being reduced, each ended by a NUL, and
    // their argument vectors, both used as stacks (a call's room is given back when it has been reduced).
    std::vector<char> argText;
    size_t argUsed = 0;  // the part of argText in use
    unsigned char letterClass[256];
    const char* currentName = nullptr;
    int trace = 0;
    int parsePosition = 0;
};

ScriptContext _SCRIPT__context;
int _SCRIPT__depend = 0;

namespace {

_Script* processScript = nullptr;
ScriptEvalCallback evalCallback = nullptr;
void* evalUserData = nullptr;
char resultBuffer[SCRIPT_RESULT_SIZE];
int nesting = 0;       // evaluations running inside handlers
int evaluating = 0;    // SCRIPTevaluate calls running
int running = 0;       // SCRIPTeval calls running
long nestedRuns = 0;   // nested evaluations since the outermost SCRIPTeval began
long errorsReported = 0;  // reports asked for by handlers and the interpreter, counted ones included

// Handlers whose result depends on their argument texts alone: they read neither the tree nor anything else
// outside their arguments, change nothing and raise no depend level; called with a number of arguments in
// their bounds (max < 0: none), they report nothing either.
struct PureFunction {
    ScriptFunction function;
    int min, max;
    ScriptQuietCheck quiet;  // null: quiet whatever the arguments
};
std::vector<PureFunction>& pureFunctions() {
    static std::vector<PureFunction> functions;
    return functions;
}
// Whether a call of f with argc arguments gives a text that depends on the arguments alone, reporting nothing;
// args[1..argc] are the arguments known before the call (null where an argument holds a call's result).
bool isPure(ScriptFunction f, int argc, const char* const* args) {
    for (const PureFunction& p : pureFunctions())
        if (p.function == f)
            return argc >= p.min && (p.max < 0 || argc <= p.max) && (!p.quiet || p.quiet(argc, args));
    return false;
}

// Handlers whose result, once their element argument is given, depends only on the tree and their argument
// texts (_SCRIPTaddTreeFunction).
struct TreeFunction {
    ScriptFunction function;
    int elementArg, min, max;
};
std::vector<TreeFunction>& treeFunctions() {
    static std::vector<TreeFunction> functions;
    return functions;
}

// Handlers that answer a call without an element argument from the context element alone
// (_SCRIPTaddContextAnswer).
struct ContextAnswer {
    ScriptFunction function;
    ScriptContextAnswer answer;
    int depend;
    ScriptElementStep step;
};
std::vector<ContextAnswer>& contextAnswers() {
    static std::vector<ContextAnswer> answers;
    return answers;
}

const int kTokenMax = SCRIPT_RESULT_SIZE - 1;

bool tokenListOnly = false;  // test support: every text through the token list

// Changes whenever a form's memo is planned or given up, so that a merge's plan checks its forms' memos only
// when one may have changed.
unsigned long memoEpoch = 0;

unsigned long lastStamp = 0;
void newStamp(_Script* s) { s->stamp = ++lastStamp; }

void traceLine(_Script* s, int level, const char* what, const char* text) {
    if (s->trace >= level) OSfprintfnl(stderr, "%-10s  '%s'", what, text);
}

// Joins the data after the last argument mark into one token that replaces them and the mark.
void closeArgument(_Script* s) {
    for (size_t i = s->tokens.size(); i-- > 0;) {
        Token& t = s->tokens[i];
        if (t.mark == MARK_FUNC) {
            _SCRIPTerror(2352, t.text().c_str());
            return;
        }
        if (t.mark == MARK_ARG) {
            if (s->tokens.size() == i + 2 && s->tokens[i + 1].fixed) {
                // One piece of the parsed text: it stands for the argument as it is.
                const std::string* text = s->tokens[i + 1].fixed;
                s->tokens.resize(i);
                traceLine(s, 2, "  Argument", text->c_str());
                s->tokens.emplace_back(MARK_DATA, nullptr, text);
                return;
            }
            std::string joined;
            for (size_t j = i + 1; j < s->tokens.size(); j++) {
                joined += s->tokens[j].text();
                if ((int)joined.size() >= kTokenMax) break;
            }
            if ((int)joined.size() > kTokenMax) joined.resize(kTokenMax);
            s->tokens.resize(i);
            traceLine(s, 2, "  Argument", joined.c_str());
            s->tokens.emplace_back(std::move(joined));
            return;
        }
    }
}

void writeBack(char* result, int size, const std::string& name, int argc, char** argv) {
    std::string out = name + "(";
    size_t room = (size_t)size - 2;  // the closing parenthesis always fits
    for (int i = 1; i <= argc; i++) {
        if (i > 1 && out.size() < room) out += ',';
        size_t len = strlen(argv[i]);
        if (out.size() + len > room) len = out.size() < room ? room - out.size() : 0;
        out.append(argv[i], len);
    }
    if (out.size() > room) out.resize(room);
    out += ')';
    _SCRIPTput(result, size, out.c_str());
}

// The name of a function start as it is looked up: blanks at its end removed, upper-cased.
std::string lookupName(const std::string& text) {
    std::string name = text;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n' ||
                             name.back() == '\r' || name.back() == '\f'))
        name.pop_back();
    for (char& c : name) c = (char)strXtab_upper[(unsigned char)c];
    return name;
}

// Finds the handler of a call's start for the interpreter and notes it in the step.
void findHandler(_Script* s, const Step* start) {
    auto it = start->name.size() < SCRIPT_NAME_MAX ? s->functions.find(start->name) : s->functions.end();
    start->function = it != s->functions.end() ? it->second : nullptr;
    start->treeArg = 0;
    for (const TreeFunction& t : treeFunctions()) {
        if (start->function && t.function == start->function) {
            start->treeArg = t.elementArg;
            start->treeMin = t.min;
            start->treeMax = t.max;
        }
    }
    start->answer = nullptr;
    start->step = nullptr;
    for (const ContextAnswer& c : contextAnswers()) {
        if (start->function && c.function == start->function) {
            start->answer = c.answer;
            start->answerDepend = c.depend;
            start->step = c.step;
        }
    }
    start->stamp = s->stamp;
}

// The handler of a call's start for the interpreter: found once per stamp and kept in the step.
inline ScriptFunction handlerOf(_Script* s, const Step* start) {
    if (start->stamp != s->stamp) findHandler(s, start);
    return start->function;
}

// Runs the handler of a call (found once per stamp and kept in the call's first step) into result; a name
// no handler answers is written back as it stood. Gives the result's length.
inline size_t callHandler(_Script* s, const Step* start, const std::string& name, int argc, char** argv, char* result) {
    ScriptFunction function = handlerOf(s, start);
    result[0] = 0;
    if (function) {
        // The name stays readable through SCRIPTinqParseState while the handler runs.
        const char* savedName = s->currentName;
        s->currentName = name.c_str();
        if (evalCallback && s == processScript)
            evalCallback(evalUserData, argv[0], argc, argv, result, SCRIPT_RESULT_SIZE);
        else
            function(result, SCRIPT_RESULT_SIZE, argc, argv);
        result[SCRIPT_RESULT_SIZE - 1] = 0;
        s->currentName = savedName;
    } else {
        s->currentName = nullptr;
        writeBack(result, SCRIPT_RESULT_SIZE, name, argc, argv);
    }
    return strlen(result);
}

// Reduces the innermost open call; 0 when there is none.
int reduce(_Script* s) {
    size_t f = s->tokens.size();
    while (f-- > 0)
        if (s->tokens[f].mark == MARK_FUNC) break;
    if (f == (size_t)-1) return 0;
    const Step* start = s->tokens[f].start;
    const std::string& name = start->name;
    traceLine(s, 1, "Reducing", name.c_str());

    // The arguments leave the token list before the handler runs, into the interpreter's argument vector,
    // which keeps its room from call to call. (A handler never reduces on the interpreter that called it:
    // evaluations started from handlers run on interpreters of their own.)
    int argc = (int)(s->tokens.size() - f - 1);
    if (s->args.size() < (size_t)argc + 1) s->args.resize((size_t)argc + 1);
    if (s->argv.size() < (size_t)argc + 2) s->argv.resize((size_t)argc + 2);
    std::string* args = s->args.data();
    char** argv = s->argv.data();
    args[0] = name;  // handlers may write into their arguments, the name included
    for (int i = 1; i <= argc; i++) {
        Token& t = s->tokens[f + (size_t)i];
        if (t.fixed)
            args[i] = *t.fixed;
        else
            args[i] = std::move(t.own);
    }
    for (int i = 0; i <= argc; i++) argv[i] = &args[i][0];
    argv[argc + 1] = nullptr;

    char result[SCRIPT_RESULT_SIZE];
    callHandler(s, start, name, argc, argv, result);
    traceLine(s, 1, "Result", result);
    s->tokens.resize(f);
    s->tokens.emplace_back((const char*)result);
    return 1;
}

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void destroyProcessScript() {
    SCRIPTdestroy(processScript);
    processScript = nullptr;
}

}  // namespace

_Err* _SCRIPTerr(void) {
    static _Err* err = ERRnew("Script");
    return err;
}

namespace {

// The last report of the running evaluation and how often it came again since.
struct Repeats {
    bool any = false;
    int number = 0;
    std::string text;
    long count = 0;
};
Repeats repeats;

void flushRepeats() {
    if (!repeats.any) return;  // nothing reported since the last flush
    long count = repeats.count;
    repeats = Repeats();
    if (count > 0) ERRerrNum(_SCRIPTerr(), 4363, count);
}

}  // namespace

void _SCRIPTerror(int number, ...) {
    errorsReported++;
    va_list args;
    va_start(args, number);
    if (running == 0 && nesting == 0 && evaluating == 0) {
        ERRverrNum(_SCRIPTerr(), number, args);
        va_end(args);
        return;
    }
    // The text the report would have, to compare with the one before; the catalogue's format is measured
    // first, as the error module does, so that an unusable format is never applied.
    char* found;
    ERRlookup(_SCRIPTerr(), number, &found, nullptr);
    char format[ERR_TEXT_MAX];
    snprintf(format, sizeof format, "%s", found);
    char text[ERR_REPORT_MAX] = "";
    va_list measure;
    va_copy(measure, args);
    int length = ERRvsprintfMeasure(format, measure);
    va_end(measure);
    if (length >= 0 && length < ERR_REPORT_MAX) {
        va_list apply;
        va_copy(apply, args);
        vsnprintf(text, sizeof text, format, apply);
        va_end(apply);
    }
    if (repeats.any && repeats.number == number && repeats.text == text) {
        repeats.count++;
        va_end(args);
        return;
    }
    flushRepeats();
    ERRverrNum(_SCRIPTerr(), number, args);
    va_end(args);
    repeats.any = true;
    repeats.number = number;
    repeats.text = text;
}

void _SCRIPTbadArgCount(char** argv, int argc, int min, int max) { _SCRIPTerror(4355, argv[0], argc, min, max); }

void _SCRIPTbadArg(char** argv, int n, const char* value) {
    _SCRIPTerror(4354, n, argv[0], value ? value : "");
}

namespace {

// Writes the decimal digits of magnitude backwards, ending just before end; gives where they start.
// Two digits a step, from a table of the hundred pairs: half the divisions of a digit at a time.
inline char* putDigits(char* end, unsigned long magnitude) {
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* at = end;
    while (magnitude >= 100) {
        const char* pair = pairs + 2 * (magnitude % 100);
        magnitude /= 100;
        *--at = pair[1];
        *--at = pair[0];
    }
    if (magnitude >= 10) {
        *--at = pairs[2 * magnitude + 1];
        *--at = pairs[2 * magnitude];
    } else {
        *--at = (char)('0' + magnitude);
    }
    return at;
}

// A number that does not fit: written whole into a buffer of its own, then cut.
__attribute__((noinline)) void putLongCut(char* result, int size, long value, unsigned long magnitude) {
    char digits[24];
    char* at = putDigits(digits + sizeof digits, magnitude);
    if (value < 0) *--at = '-';
    size_t n = (size_t)(digits + sizeof digits - at);
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    memcpy(result, at, n);
    result[n] = 0;
}

}  // namespace

size_t _SCRIPTputLongDigits(char* result, int size, long value) {
    if (size <= 0) return 0;
    // The number's length is found first, four digits a step, so that its digits go straight to their places.
    unsigned long magnitude = value < 0 ? 0UL - (unsigned long)value : (unsigned long)value;
    size_t n = value < 0;
    unsigned long rest = magnitude;
    for (; rest >= 10000; rest /= 10000) n += 4;
    n += rest < 10 ? 1 : rest < 100 ? 2 : rest < 1000 ? 3 : 4;
    if (n > (size_t)size - 1) {
        putLongCut(result, size, value, magnitude);
        return (size_t)size - 1;
    }
    result[n] = 0;
    char* at = putDigits(result + n, magnitude);
    if (value < 0) at[-1] = '-';
    return n;
}

void _SCRIPTputf(char* result, int size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(result, (size_t)size, format, ap);
    va_end(ap);
}

_Script* SCRIPTnew(void) {
    _Script* s = new (std::nothrow) _Script;
    if (!s) return nullptr;
    memset(s->letterClass, 0, sizeof s->letterClass);
    for (int c = 'A'; c <= 'Z'; c++) s->letterClass[c] = s->letterClass[c + 32] = 1;
    s->letterClass[(unsigned char)'@'] = s->letterClass[(unsigned char)'$'] = s->letterClass[(unsigned char)'&'] = 1;
    newStamp(s);
    return s;
}

void SCRIPTdestroy(_Script* script) { delete script; }

int SCRIPTaddFunction(_Script* script, const char* name, ScriptFunction function) {
    if (!script || !name || !function) return 0;
    if (strlen(name) >= SCRIPT_NAME_MAX) {
        _SCRIPTerror(2352, name);
        return 0;
    }
    std::string upper = name;
    for (char& c : upper) c = (char)strXtab_upper[(unsigned char)c];
    if (script->functions.count(upper)) {
        _SCRIPTerror(2353, upper.c_str());
        return 0;
    }
    script->functions[upper] = function;
    newStamp(script);
    return 1;
}

void _SCRIPTaddPureFunction(ScriptFunction function, int min, int max, ScriptQuietCheck quiet) {
    for (const PureFunction& p : pureFunctions())
        if (p.function == function) return;
    if (function) pureFunctions().push_back(PureFunction{function, min, max, quiet});
}

void _SCRIPTaddContextAnswer(ScriptFunction function, ScriptContextAnswer answer, int depend, ScriptElementStep step) {
    for (const ContextAnswer& c : contextAnswers())
        if (c.function == function) return;
    if (function && answer) contextAnswers().push_back(ContextAnswer{function, answer, depend, step});
}

void _SCRIPTaddTreeFunction(ScriptFunction function, int elementArg, int min, int max) {
    for (const TreeFunction& t : treeFunctions())
        if (t.function == function) return;
    if (function && elementArg >= 1 && elementArg <= min && min <= max)
        treeFunctions().push_back(TreeFunction{function, elementArg, min, max});
}

int SCRIPTisKnown(_Script* script, const char* name) {
    return script && name && script->functions.count(name) ? 1 : 0;
}

int SCRIPTtrace(_Script* script, int level) {
    if (!script) return 0;
    script->trace = level;
    return level;
}

int SCRIPTinqParseState(_Script* script, char** name) {
    if (!script) {
        if (name) *name = nullptr;
        return -1;
    }
    if (name) *name = (char*)script->currentName;
    return script->parsePosition;
}

int SCRIPTlastDepend(void) { return _SCRIPT__depend; }

namespace {

// The calls of a parsed form as a tree, for a run that reduces them without the token list. A piece of an
// argument (or of the text outside every call) is a text the parsed form holds or the result of a call.
struct Piece {
    int call;                 // index into Program::calls, or -1 for a text
    const std::string* text;  // the text of a text piece
};
struct Call {
    const Step* start = nullptr;  // the function start: its name and handler cache
    int position = 0;             // the parse position while the call is reduced (its ")")
    std::vector<std::vector<Piece>> args;
    int argc = 0;  // args.size()
    // A call whose arguments hold no calls has the same argument texts at every evaluation: its name and
    // arguments, each ended by a NUL, are joined once into block (at offsets), and copied for each run,
    // since handlers may write into their arguments.
    bool fixed = false;
    std::string block;
    std::vector<uint32_t> offsets;
    bool bare = false;  // written NAME(): one empty argument
    // A call whose arguments are texts but for one that is all one NAME() call (ATTR(TYPE, PARENT())): the
    // number of that argument from 0 (-1: not such a call), and the name and the other arguments, each
    // ended by a NUL, with that argument empty. When the call is a tree function given its element there and
    // NAME() answers an element, the call is keyed by that element and these bytes.
    int elementArg = -1;
    std::string elementKey;     // followed by NULs to kElementKeyRoom bytes, when shorter
    size_t elementKeyLength = 0;  // without those
};
// How deep calls may nest for the direct run (each level holds a result buffer on the stack); deeper texts
// are run through the token list.
const int kDirectDepthMax = 32;
// Outputs a form's memo holds before it starts afresh.
const size_t kMemoOutputsMax = 4096;

struct Program {
    std::string text;  // the source, which the cache's key points into
    std::vector<Step> steps;
    int length;
    // The same reductions as the steps make, in the same order, as a tree: set when every call of the text
    // is closed and nothing in it is reported while parsing (no stray ")", no open quote), so that the steps
    // would only push, join and reduce.
    bool direct = false;
    std::vector<Call> calls;
    std::vector<Piece> top;  // what is left outside every call, joined into the output
    // The results of a direct form by what its calls read. A call whose handler is pure and whose enclosing
    // calls are all pure gives the same text whenever its arguments are the same, so the part of the form
    // made of such calls is a function of the results of the other calls directly inside it (the frontier):
    // those are run on every evaluation, in their order, and their results key the output. A style sheet's
    // value such as IF(ISABSFIRST(), 0, 12) is evaluated for thousands of elements with a handful of
    // different frontier results. The plan holds for the interpreter of its stamp (the handlers it found).
    // A form whose calls are all on the frontier (CNUM(ANCESTOR(CHAPTER)).CNUM(PARENT()) ) skips nothing,
    // but its frontier results still key an element's merge as well as its output would.
    struct Memo {
        unsigned long stamp = 0;  // the interpreter the plan was made for; 0: none
        bool usable = false;      // the frontier results may stand for the output
        bool skips = false;       // some call is skipped on a hit
        bool busy = false;        // the form is being run through its memo (a handler may run it again)
        std::vector<char> needed; // by call: run on every evaluation
        std::vector<int> frontier;  // needed calls directly inside pure ones or at the top, in reduction order
        std::vector<std::string> given;  // by call: the frontier results of the evaluation under way
        // By call: the result of a skipped call whose arguments are texts, which is the same at every run;
        // known once it has run.
        std::vector<std::string> constant;
        std::vector<char> constantKnown;
        std::string key;
        std::unordered_map<std::string, std::string> outputs;
    };
    mutable Memo memo;
};

// Whether an argument holds texts alone, no call.
bool textsOnly(const std::vector<Piece>& arg) {
    for (const Piece& piece : arg)
        if (piece.call >= 0) return false;
    return true;
}

// Appends an argument made of texts alone to out, cut at kTokenMax characters as the token list cuts a
// joined argument.
void appendTexts(const std::vector<Piece>& arg, std::string* out) {
    size_t have = 0;
    for (const Piece& piece : arg) {
        size_t n = std::min(piece.text->size(), (size_t)kTokenMax - have);
        out->append(piece.text->data(), n);
        have += n;
    }
}

// Joins the name and arguments of a call whose arguments hold only texts into its block.
void prepareCall(Call* call) {
    for (const std::vector<Piece>& arg : call->args)
        if (!textsOnly(arg)) return;
    call->block.assign(call->start->name.c_str(), call->start->name.size() + 1);
    call->offsets.push_back(0);
    for (const std::vector<Piece>& arg : call->args) {
        call->offsets.push_back((uint32_t)call->block.size());
        appendTexts(arg, &call->block);
        call->block += '\0';
    }
    call->fixed = true;
    call->bare = call->argc == 1 && call->offsets[1] + 1 == call->block.size();
}

// The room for a call's bytes in a key by element (see answerByElement).
const size_t kElementKeyRoom = 30 - sizeof(ScriptFunction) - sizeof(eid);

// Notes the argument of a call that is all one NAME() call while the others are texts, with the call's bytes
// but for it (see Call::elementArg); calls holds the calls reduced before it, its inner ones among them.
void prepareElementCall(const Program& p, Call* call) {
    if (call->fixed) return;
    int found = -1;
    for (size_t a = 0; a < call->args.size(); a++) {
        const std::vector<Piece>& arg = call->args[a];
        if (textsOnly(arg)) continue;
        if (found >= 0 || arg.size() != 1 || !p.calls[(size_t)arg[0].call].bare) return;
        found = (int)a;
    }
    if (found < 0) return;
    call->elementKey.assign(call->start->name.c_str(), call->start->name.size() + 1);
    for (size_t a = 0; a < call->args.size(); a++) {
        if ((int)a != found) appendTexts(call->args[a], &call->elementKey);
        call->elementKey += '\0';
    }
    call->elementArg = found;
    call->elementKeyLength = call->elementKey.size();
    if (call->elementKey.size() < kElementKeyRoom) call->elementKey.resize(kElementKeyRoom, '\0');
}

// Replays the steps on a list of symbols in place of tokens (a text or result, a function start, an
// argument mark, a closed argument) and records the calls they reduce; leaves the form indirect when the
// steps do anything else.
void buildTree(Program* p) {
    struct Sym {
        char kind;  // 'D' piece, 'F' function start, 'P' argument mark, 'A' closed argument
        const Step* step;
        Piece piece;
        std::vector<Piece> pieces;
    };
    std::vector<Sym> syms;
    std::vector<int> depthOf;  // nesting depth of each call made
    int open = 0;
    for (const Step& step : p->steps) {
        switch (step.kind) {
        case Step::PUSH:
            if (step.mark == MARK_FUNC) {
                syms.push_back(Sym{'F', &step, Piece{-1, nullptr}, {}});
                if (++open > kDirectDepthMax) return;
            } else if (step.mark == MARK_ARG) {
                syms.push_back(Sym{'P', nullptr, Piece{-1, nullptr}, {}});
            } else {
                syms.push_back(Sym{'D', nullptr, Piece{-1, &step.text}, {}});
            }
            break;
        case Step::CLOSE_ARGUMENT: {
            size_t i = syms.size();
            while (i-- > 0 && syms[i].kind == 'D') {}
            if (i == (size_t)-1 || syms[i].kind != 'P') return;
            std::vector<Piece> pieces;
            for (size_t j = i + 1; j < syms.size(); j++) pieces.push_back(syms[j].piece);
            syms.resize(i);
            syms.push_back(Sym{'A', nullptr, Piece{-1, nullptr}, std::move(pieces)});
            break;
        }
        case Step::REDUCE: {
            size_t f = syms.size();
            while (f-- > 0 && syms[f].kind == 'A') {}
            if (f == (size_t)-1 || syms[f].kind != 'F') return;
            Call call;
            call.start = syms[f].step;
            call.position = step.position;
            for (size_t j = f + 1; j < syms.size(); j++) call.args.push_back(std::move(syms[j].pieces));
            call.argc = (int)call.args.size();
            prepareCall(&call);
            prepareElementCall(*p, &call);
            p->calls.push_back(std::move(call));
            syms.resize(f);
            syms.push_back(Sym{'D', nullptr, Piece{(int)p->calls.size() - 1, nullptr}, {}});
            open--;
            break;
        }
        case Step::STRAY_CLOSE:
        case Step::OPEN_QUOTE: return;
        }
    }
    for (const Sym& sym : syms) {
        if (sym.kind != 'D') return;
        p->top.push_back(sym.piece);
    }
    p->direct = true;
}

std::shared_ptr<const Program> compile(const _Script* s, const char* text) {
    auto p = std::make_shared<Program>();
    p->text = text;
    std::vector<Step>& steps = p->steps;
    std::string buf;
    bool hasData = false;
    int depth = -1;
    auto pushBuf = [&](char mark) {
        steps.push_back(Step{Step::PUSH, mark, 0, buf, mark == MARK_FUNC ? lookupName(buf) : std::string()});
        buf.clear();
        hasData = false;
    };
    size_t len = p->text.size();
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)text[i];
        if ((int)buf.size() >= kTokenMax) pushBuf(MARK_DATA);
        if (c == '\\') {
            if (i + 1 >= len) break;
            char n = text[++i];
            buf += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
            hasData = true;
            continue;
        }
        if (c == '\'') {
            size_t j = i + 1;
            while (j < len && text[j] != '\'') {
                if ((int)buf.size() >= kTokenMax) pushBuf(MARK_DATA);
                buf += text[j++];
            }
            if (j >= len) {
                steps.push_back(Step{Step::OPEN_QUOTE, 0, 0, std::string(), std::string()});
                i = len;
            } else {
                i = j;
            }
            hasData = true;
            continue;
        }
        if (c == '(') {
            pushBuf(MARK_FUNC);
            pushBuf(MARK_ARG);
            depth++;
            continue;
        }
        if (c == ')') {
            if (!buf.empty()) pushBuf(MARK_DATA);
            if (depth < 0) {
                steps.push_back(Step{Step::STRAY_CLOSE, 0, 0, std::string(), std::string()});
                continue;
            }
            steps.push_back(Step{Step::CLOSE_ARGUMENT, 0, 0, std::string(), std::string()});
            steps.push_back(Step{Step::REDUCE, 0, (int)i, std::string(), std::string()});
            depth--;
            continue;
        }
        if (c == ',' && depth >= 0) {
            if (!buf.empty()) pushBuf(MARK_DATA);
            steps.push_back(Step{Step::CLOSE_ARGUMENT, 0, 0, std::string(), std::string()});
            pushBuf(MARK_ARG);
            continue;
        }
        if (c == '$' || c == '&' || c == '@') {
            if (!buf.empty()) pushBuf(MARK_DATA);
            buf += (char)c;
            continue;
        }
        if (!s->letterClass[c]) {
            if (isBlank(c) && buf.empty() && depth >= 0) continue;
            buf += (char)c;
            hasData = true;
        } else {
            if (hasData) pushBuf(MARK_DATA);
            buf += (char)c;
        }
    }
    if (!buf.empty()) pushBuf(MARK_DATA);
    p->length = (int)len;
    buildTree(p.get());
    if (!p->direct) {
        p->calls.clear();
        p->top.clear();
    }
    return p;
}

// Parsed forms by text. Texts evaluated from inside handlers (EVAL, the mapping functions) may be made up
// at run time, so the cache is emptied when it grows past a bound; an evaluation holds its own reference
// to the form it runs.
const size_t kProgramCacheMax = 4096;
std::unordered_map<std::string_view, std::shared_ptr<const Program>> programs;

// The forms last found, by the address of the text they were asked for: a style sheet evaluates its value
// texts from the same places element after element, and comparing the text with the form's own is cheaper
// than hashing it. A text at an address is always compared, since the address may hold another text now.
struct Recent {
    const char* address = nullptr;
    std::shared_ptr<const Program> program;
};
Recent recent[64];

std::shared_ptr<const Program> parsed(const _Script* s, const char* text) {
    Recent& r = recent[((uintptr_t)text >> 3) % (sizeof recent / sizeof recent[0])];
    if (r.address == text && strcmp(text, r.program->text.c_str()) == 0) return r.program;
    std::shared_ptr<const Program> p;
    auto it = programs.find(std::string_view(text));
    if (it != programs.end()) {
        p = it->second;
    } else {
        if (programs.size() >= kProgramCacheMax) programs.clear();
        p = compile(s, text);
        programs.emplace(std::string_view(p->text), p);
    }
    r.address = text;
    r.program = p;
    return p;
}

// Room in the interpreter's argument stack for n more characters.
inline void argRoom(_Script* s, size_t n) {
    if (s->argUsed + n > s->argText.size()) s->argText.resize(std::max(s->argText.size() * 2, s->argUsed + n + 4096));
}

// Appends text to the argument being built from start, as the token list joins an argument's pieces: cut
// at kTokenMax characters.
inline void appendCut(_Script* s, size_t start, const char* text, size_t length) {
    size_t have = s->argUsed - start;
    if (have >= (size_t)kTokenMax) return;
    if (length > (size_t)kTokenMax - have) length = (size_t)kTokenMax - have;
    argRoom(s, length);
    memcpy(s->argText.data() + s->argUsed, text, length);
    s->argUsed += length;
}

// The answers of tree functions called with their element given, for the tree they were asked about. A tree
// opened by the engine never changes: the engine has no call that alters the elements, types, attributes or
// texts of an open tree, and a tree opened afresh, even at the address of a destroyed one, has a new serial
// number. So such a call gives the same text for the same tree, handler, name and arguments, and a style
// sheet asks the same one for each sister in turn (ATTR(TYPE, PARENT()) of the items of a list, ISFIRST of
// the row of each cell). The answers sit in places chosen by a hash of the call; a call that reports
// anything is never answered from them, and an answer raises the depend level as its call did.
struct TreeAnswer {
    static const size_t kKeyMax = 30;  // kElementKeyRoom counts on it
    static const size_t kResultMax = 22;
    uint64_t hash = 0;
    uint8_t keyLength = 0;  // 0: a free place
    uint8_t resultLength = 0;
    int8_t depend = 0;
    bool byElement = false;  // keyed by an element's number and the call's other bytes (answerByElement)
    char key[kKeyMax];
    char result[kResultMax];  // the answer, ended by a NUL
};
struct TreeAnswers {
    _Et* et = nullptr;
    long serial = 0;
    // Sisters ask one after another: a hundred small places keep what they share, and stay in the cache.
    static const size_t kPlaces = 128;
    std::vector<TreeAnswer> places;
};
TreeAnswers treeAnswers;

// Whether a call of a tree function names its element: its element argument holds more than blanks.
inline bool elementGiven(const Step* start, int argc, char** argv) {
    if (argc < start->treeMin || argc > start->treeMax) return false;
    const char* t = argv[start->treeArg];
    while (*t == ' ') t++;
    return *t != 0;
}

// The answer kept for key (length bytes, then NULs to TreeAnswer::kKeyMax bytes, so that keys are compared
// and kept whole), else the result of run(), which runs the call into result and gives its length, kept for
// the key when it may be.
// The hash of a tree answer's key: its TreeAnswer::kKeyMax bytes (NULs after the call's bytes) and its length,
// read in four steps of eight bytes (the last ending at the end).
inline uint64_t answerHash(const char* key, size_t length) {
    static_assert(TreeAnswer::kKeyMax > 24 && TreeAnswer::kKeyMax <= 32, "four steps read a key");
    uint64_t a, b, c, d;
    memcpy(&a, key, 8);
    memcpy(&b, key + 8, 8);
    memcpy(&c, key + 16, 8);
    memcpy(&d, key + TreeAnswer::kKeyMax - 8, 8);
    uint64_t h = (a ^ length) * 0x9e3779b97f4a7c15ull;
    h = (h ^ b) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
    h = (h ^ c) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    h = (h ^ d) * 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 32);
}

// The place a key of the given hash takes among the answers of tree et (of serial number serial); the places
// start afresh for another tree.
inline TreeAnswer& answerPlace(_Et* et, long serial, uint64_t hash) {
    TreeAnswers& a = treeAnswers;
    if (a.et != et || a.serial != serial || a.places.empty()) {
        a.places.assign(TreeAnswers::kPlaces, TreeAnswer());
        a.et = et;
        a.serial = serial;
    }
    return a.places[hash & (TreeAnswers::kPlaces - 1)];
}

// Whether the place keeps the answer of key (length bytes, then NULs to TreeAnswer::kKeyMax bytes).
inline bool answerKept(const TreeAnswer& place, bool byElement, const char* key, size_t length, uint64_t hash) {
    return place.keyLength == length && place.hash == hash && place.byElement == byElement &&
           memcmp(place.key, key, TreeAnswer::kKeyMax) == 0;
}

// The answer a place keeps, written into result (SCRIPT_RESULT_SIZE characters), the level its call raised
// raised again; gives its length.
inline size_t keptAnswer(const TreeAnswer& place, char* result) {
    // The place's whole result, its NUL among it: a copy of a known length.
    static_assert(TreeAnswer::kResultMax <= SCRIPT_RESULT_SIZE, "a place's result fits a call's");
    memcpy(result, place.result, TreeAnswer::kResultMax);
    _SCRIPTdepend(place.depend);
    return place.resultLength;
}

// The result of run() for a key that its place (of tree et, of serial number serial) does not keep, kept
// there when it may be: as answerOf answers after the look-up.
template <typename Run>
size_t answerRun(TreeAnswer& place, bool byElement, const char* key, size_t length, uint64_t hash, _Et* et, long serial,
                 char* result, Run run) {
    // The level the call raises is measured from nothing, then joined to the evaluation's.
    TreeAnswers& a = treeAnswers;
    long errors = errorsReported;
    int depend = _SCRIPT__depend;
    _SCRIPT__depend = 0;
    size_t resultLength = run();
    int raised = _SCRIPT__depend;
    _SCRIPT__depend = depend > raised ? depend : raised;
    if (errors != errorsReported || a.et != et || a.serial != serial || resultLength >= TreeAnswer::kResultMax)
        return resultLength;
    place.hash = hash;
    place.keyLength = (uint8_t)length;
    place.byElement = byElement;
    memcpy(place.key, key, TreeAnswer::kKeyMax);
    place.depend = (int8_t)raised;
    place.resultLength = (uint8_t)resultLength;
    memcpy(place.result, result, resultLength + 1);
    return resultLength;
}

template <typename Run>
size_t answerOf(bool byElement, const char* key, size_t length, char* result, Run run, long serial = 0) {
    _Et* et = _SCRIPT__context.et;
    if (!serial) serial = ETgetSerial(et);
    uint64_t hash = answerHash(key, length);
    TreeAnswer& place = answerPlace(et, serial, hash);
    if (answerKept(place, byElement, key, length, hash)) return keptAnswer(place, result);
    return answerRun(place, byElement, key, length, hash, et, serial, result, run);
}

// Runs a tree function whose element is given, or gives its answer from before. The key is the handler and
// the call's name and arguments, each ended by a NUL, which lie one after another from argv[0] on (length
// bytes in all); a call whose key or answer is longer than a place holds is run and not remembered. Gives
// the result's length.
size_t rememberedCall(_Script* s, const Step* start, int argc, char** argv, size_t length, char* result) {
    char key[TreeAnswer::kKeyMax] = {};
    const size_t head = sizeof start->function;
    if (head + length > sizeof key) return callHandler(s, start, start->name, argc, argv, result);
    memcpy(key, &start->function, head);
    memcpy(key + head, argv[0], length);
    return answerOf(false, key, head + length, result, [&] { return callHandler(s, start, start->name, argc, argv, result); });
}

// Runs the handler of a direct form's call whose name and arguments lie one after another in the argument
// stack from argv[0] on (length bytes), through the answers of tree functions when it is one given its
// element. Gives the result's length.
inline size_t dispatch(_Script* s, const Call& call, int argc, char** argv, size_t length, char* result) {
    s->parsePosition = call.position;
    const Step* start = call.start;
    if (handlerOf(s, start) && start->treeArg && _SCRIPT__context.et && !(evalCallback && s == processScript) &&
        elementGiven(start, argc, argv))
        return rememberedCall(s, start, argc, argv, length, result);
    return callHandler(s, start, start->name, argc, argv, result);
}

// Appends argument a of a call to the argument stack, reducing the calls in it (innermost first, left to
// right, which is the order of their ")" in the text), and ends it with a NUL; the stack may move.
void appendArgument(_Script* s, const Program& p, const Call& call, size_t a, bool given);

// Runs a skipped call of a form whose frontier results are given (every call such a run reaches is pure):
// a call whose arguments are texts gives what it gave before, and IF reduces only the argument it chooses,
// since the other holds only pure calls, which nobody sees run. Gives false when the call is to run as usual,
// else sets the result's length.
bool runPure(_Script* s, const Program& p, const Call& call, char* result, size_t* length) {
    if (evalCallback && s == processScript) return false;  // every call is the callback's to see
    size_t index = (size_t)(&call - p.calls.data());
    Program::Memo& m = p.memo;
    if (call.fixed) {
        if (!m.constantKnown[index]) return false;
        const std::string& known = m.constant[index];
        memcpy(result, known.c_str(), known.size() + 1);
        *length = known.size();
        s->parsePosition = call.position;
        return true;
    }
    if (call.argc != 3 || !_SCRIPTisIfFunction(handlerOf(s, call.start))) return false;
    const size_t base = s->argUsed;
    appendArgument(s, p, call, 0, true);
    bool condition = _SCRIPTisTrue(s->argText.data() + base);
    s->argUsed = base;
    appendArgument(s, p, call, condition ? 1 : 2, true);
    *length = _SCRIPTput(result, SCRIPT_RESULT_SIZE, s->argText.data() + base);
    s->argUsed = base;
    s->parsePosition = call.position;
    return true;
}

// Builds the arguments of a call that holds calls in the argument stack from base on and sets argv; the
// stack does not move afterwards while the call's handler runs (it runs no call of this interpreter).
void buildArguments(_Script* s, const Program& p, const Call& call, size_t base, char** argv, bool given);

// NAME() of a handler that answers from the context element: the answer, written into result, without the
// call's set-up (nobody sees the name or the arguments of a call no handler runs for). Gives false when the
// call is to run as usual, else sets the result's length.
inline bool answerBare(_Script* s, const Call& call, char* result, size_t* length) {
    const Step* start = call.start;
    if (!call.bare || !handlerOf(s, start) || !start->answer || !_SCRIPT__context.et || (evalCallback && s == processScript))
        return false;
    s->parsePosition = call.position;
    _SCRIPTdepend(start->answerDepend);
    *length = start->answer(result, _SCRIPT__context.et, _SCRIPT__context.element);
    return true;
}

// runCall for a call that is not answered bare: its arguments built in the argument stack, its handler run.
size_t runHandlerCall(_Script* s, const Program& p, const Call& call, char* result, bool given);

// Reduces a call of a direct form: its arguments first, then the call itself, as reduce() does with the token
// list. Writes the result into result (SCRIPT_RESULT_SIZE characters) and gives its length. A call answered
// bare takes none of the set-up of the others (argument vector, stack room).
inline size_t runCall(_Script* s, const Program& p, const Call& call, char* result, bool given = false) {
    size_t length;
    if (call.bare && answerBare(s, call, result, &length)) return length;
    return runHandlerCall(s, p, call, result, given);
}

// The key of a tree function's answer by its element: the handler, the element's number and the call's other
// bytes (TreeAnswer::kKeyMax bytes in all, NULs after the call's); gives its length without the NULs.
inline size_t elementAnswerKey(char* key, ScriptFunction function, eid element, const Call& call) {
    static_assert(sizeof function + sizeof element + kElementKeyRoom == TreeAnswer::kKeyMax,
                  "a key by element fills its room");
    const size_t head = sizeof function;
    memcpy(key, &function, head);
    memcpy(key + head, &element, sizeof element);
    memcpy(key + head + sizeof element, call.elementKey.data(), kElementKeyRoom);
    return head + sizeof element + call.elementKeyLength;
}

// The answer of a tree function given its element (the element NAME() of its element argument found),
// kept under the handler, the element's number and the call's other bytes; on a miss a call of the element
// argument alone whose handler answers from an element (answer) is answered so, any other runs as usual.
// serial is the tree's serial number when the caller has it at hand (0: asked for). Gives the result's length.
// A caller that looked the answer up already (it missed) gives its key (elementAnswerKey's), the key's hash
// and place, and the tree's serial number.
struct ElementAnswerMissed {
    const char* key;
    size_t keyLength;
    uint64_t hash;
    TreeAnswer* place;
};
// Out of the line of the merges keyed by plans, which mostly find the answer kept.
__attribute__((noinline)) size_t answerOfElement(_Script* s, const Program& p, const Call& call, ScriptFunction function,
                                                ScriptContextAnswer answer, int answerDepend, eid element, char* result,
                                                bool given, long serial = 0,
                                                const ElementAnswerMissed* missed = nullptr) {
    const int argc = call.argc;
    const int kLocal = 8;
    const Step* start = call.start;
    _Et* et = _SCRIPT__context.et;
    char ownKey[TreeAnswer::kKeyMax];
    const char* key = ownKey;
    size_t keyLength;
    if (missed) {
        key = missed->key;
        keyLength = missed->keyLength;
    } else {
        keyLength = elementAnswerKey(ownKey, function, element, call);
    }
    s->parsePosition = call.position;
    auto run = [&]() -> size_t {
        if (argc == 1 && answer) {
            _SCRIPTdepend(answerDepend);
            return answer(result, et, element);
        }
        const size_t base = s->argUsed;
        char* argv[kLocal + 2];
        buildArguments(s, p, call, base, argv, given);
        argv[argc + 1] = nullptr;
        s->parsePosition = call.position;
        size_t resultLength = callHandler(s, start, start->name, argc, argv, result);
        s->argUsed = base;
        return resultLength;
    };
    if (missed) return answerRun(*missed->place, true, key, keyLength, missed->hash, et, serial, result, run);
    return answerOf(true, key, keyLength, result, run, serial);
}

// A tree function whose element argument is all one NAME() that answers an element (ISFIRST(PARENT())),
// answered by that element: the answers of tree functions keep it under the element's number itself and the
// call's other bytes, so that the number is neither written as text nor read back. On a miss, a call of the
// element argument alone whose handler answers from an element is answered so; any other runs as usual.
// Gives false when the call is to run as usual, else sets the result's length.
bool answerByElement(_Script* s, const Program& p, const Call& call, char* result, bool given, size_t* length) {
    const Step* start = call.start;
    const int argc = call.argc;
    const int kLocal = 8;
    _Et* et = _SCRIPT__context.et;
    if (!handlerOf(s, start) || start->treeArg != call.elementArg + 1 || argc < start->treeMin ||
        argc > start->treeMax || argc > kLocal || !et || (evalCallback && s == processScript))
        return false;
    const size_t innerIndex = (size_t)call.args[(size_t)call.elementArg][0].call;
    if (given && p.memo.needed[innerIndex]) return false;
    const Call& innerCall = p.calls[innerIndex];
    const Step* inner = innerCall.start;
    if (!handlerOf(s, inner) || !inner->answer || !inner->step) return false;
    if (sizeof start->function + sizeof(eid) + call.elementKeyLength > TreeAnswer::kKeyMax) return false;
    // NAME() as answerBare runs it.
    s->parsePosition = innerCall.position;
    _SCRIPTdepend(inner->answerDepend);
    *length = answerOfElement(s, p, call, start->function, start->answer, start->answerDepend,
                              inner->step(et, _SCRIPT__context.element), result, given);
    return true;
}

size_t runHandlerCall(_Script* s, const Program& p, const Call& call, char* result, bool given) {
    size_t length;
    if (given && runPure(s, p, call, result, &length)) return length;
    if (call.elementArg >= 0 && answerByElement(s, p, call, result, given, &length)) return length;
    const size_t base = s->argUsed;
    const int argc = call.argc;
    const int kLocal = 8;
    char* localArgv[kLocal + 2];
    std::unique_ptr<char*[]> manyArgv;
    char** argv = localArgv;
    if (argc > kLocal) {
        manyArgv.reset(new char*[(size_t)argc + 2]);
        argv = manyArgv.get();
    }
    if (call.fixed) {
        // The name and arguments as the parsed form joined them, copied in one piece.
        const size_t n = call.block.size();
        argRoom(s, n);
        char* at = s->argText.data() + base;
        memcpy(at, call.block.data(), n);
        s->argUsed = base + n;
        // Most calls have one or two arguments: set one by one, not as a loop made for many.
        const uint32_t* offsets = call.offsets.data();
        argv[0] = at;
        if (argc >= 1) argv[1] = at + offsets[1];
        if (argc >= 2) argv[2] = at + offsets[2];
        for (int i = 3; i <= argc; i++) argv[i] = at + offsets[i];
    } else {
        buildArguments(s, p, call, base, argv, given);
    }
    argv[argc + 1] = nullptr;
    length = dispatch(s, call, argc, argv, s->argUsed - base, result);
    s->argUsed = base;
    if (given && call.fixed && !(evalCallback && s == processScript)) {
        size_t index = (size_t)(&call - p.calls.data());
        p.memo.constant[index].assign(result, length);
        p.memo.constantKnown[index] = 1;
    }
    return length;
}

void appendArgument(_Script* s, const Program& p, const Call& call, size_t a, bool given) {
    size_t start = s->argUsed;
    const std::vector<Piece>& pieces = call.args[a];
    if (pieces.size() == 1 && pieces[0].call >= 0 && !(given && p.memo.needed[(size_t)pieces[0].call])) {
        // An argument that is all one NAME() answered from the context element (PARENT() in ATTR(ID, PARENT())):
        // the answer is written where the argument goes, ended by its NUL (it holds at most kTokenMax
        // characters, as a joined argument is cut).
        const Call& inner = p.calls[(size_t)pieces[0].call];
        if (inner.bare) {
            argRoom(s, SCRIPT_RESULT_SIZE);
            char* at = s->argText.data() + start;
            size_t length;
            if (answerBare(s, inner, at, &length)) {
                s->argUsed = start + length + 1;
                return;
            }
        }
    }
    for (const Piece& piece : pieces) {
        if (piece.call < 0) {
            appendCut(s, start, piece.text->data(), piece.text->size());
        } else if (given && p.memo.needed[(size_t)piece.call]) {
            const std::string& known = p.memo.given[(size_t)piece.call];
            appendCut(s, start, known.data(), known.size());
        } else {
            char inner[SCRIPT_RESULT_SIZE];
            size_t length = runCall(s, p, p.calls[(size_t)piece.call], inner, given);
            appendCut(s, start, inner, length);
        }
    }
    argRoom(s, 1);
    s->argText[s->argUsed++] = 0;
}

void buildArguments(_Script* s, const Program& p, const Call& call, size_t base, char** argv, bool given) {
    const int argc = call.argc;
    // Where the name and each argument start in the stack, while the stack may still move: on this frame
    // for the usual few arguments.
    const int kLocal = 8;
    size_t localStarts[kLocal + 1];
    std::unique_ptr<size_t[]> manyStarts;
    size_t* starts = localStarts;
    if (argc > kLocal) {
        manyStarts.reset(new size_t[(size_t)argc + 1]);
        starts = manyStarts.get();
    }
    const std::string& name = call.start->name;
    starts[0] = base;
    argRoom(s, name.size() + 1);
    memcpy(s->argText.data() + s->argUsed, name.c_str(), name.size() + 1);  // handlers may write into it too
    s->argUsed += name.size() + 1;
    for (int a = 0; a < argc; a++) {
        starts[a + 1] = s->argUsed;
        appendArgument(s, p, call, (size_t)a, given);
    }
    for (int i = 0; i <= argc; i++) argv[i] = s->argText.data() + starts[i];
}

// Runs a direct form into output (at most size - 1 characters).
void runDirect(_Script* s, const Program& p, char* output, int size, bool given = false) {
    size_t at = 0, room = (size_t)size - 1;
    for (const Piece& piece : p.top) {
        // Every call is reduced, also once the output is full: handlers may do more than give a text.
        const char* text;
        size_t length;
        char inner[SCRIPT_RESULT_SIZE];
        if (piece.call < 0) {
            text = piece.text->data();
            length = piece.text->size();
        } else if (given && p.memo.needed[(size_t)piece.call]) {
            text = p.memo.given[(size_t)piece.call].data();
            length = p.memo.given[(size_t)piece.call].size();
        } else {
            length = runCall(s, p, p.calls[(size_t)piece.call], inner, given);
            text = inner;
        }
        size_t n = length < room - at ? length : room - at;
        memcpy(output + at, text, n);
        at += n;
    }
    output[at] = 0;
}

// Makes the memo's plan for the interpreter: which calls run on every evaluation, and the frontier.
void planMemo(_Script* s, const Program& p) {
    Program::Memo& m = p.memo;
    m = Program::Memo();
    memoEpoch++;
    m.stamp = s->stamp;
    m.usable = true;
    size_t n = p.calls.size();
    m.needed.assign(n, 1);
    m.given.assign(n, std::string());
    m.constant.assign(n, std::string());
    m.constantKnown.assign(n, 0);
    std::vector<char> pure(n), frontier(n, 0);
    for (size_t c = 0; c < n; c++) {
        const Call& call = p.calls[c];
        ScriptFunction f = handlerOf(s, call.start);
        // The arguments made of texts alone, as the call will see them.
        std::vector<std::string> texts(call.args.size() + 1);
        std::vector<const char*> args(call.args.size() + 1, nullptr);
        for (size_t a = 0; a < call.args.size(); a++) {
            if (!textsOnly(call.args[a])) continue;
            appendTexts(call.args[a], &texts[a + 1]);
            args[a + 1] = texts[a + 1].c_str();
        }
        pure[c] = f && isPure(f, (int)call.args.size(), args.data());
    }
    // From the top down: a pure call with only pure calls around it is skipped on a hit; the calls directly
    // inside it (or at the top) that are not are the frontier; everything inside a frontier call runs.
    std::vector<int> stack;
    for (const Piece& piece : p.top)
        if (piece.call >= 0) stack.push_back(piece.call);
    while (!stack.empty()) {
        int c = stack.back();
        stack.pop_back();
        if (!pure[(size_t)c]) {
            frontier[(size_t)c] = 1;
            continue;
        }
        m.needed[(size_t)c] = 0;
        m.skips = true;
        for (const std::vector<Piece>& arg : p.calls[(size_t)c].args)
            for (const Piece& piece : arg)
                if (piece.call >= 0) stack.push_back(piece.call);
    }
    for (size_t c = 0; c < n; c++)
        if (frontier[c]) m.frontier.push_back((int)c);
}

// Runs a direct form through its memo into output (SCRIPT_RESULT_SIZE characters): the frontier calls in
// their order, then the output their results gave before, or the skipped calls reduced now from them.
void runMemo(_Script* s, const Program& p, char* output) {
    Program::Memo& m = p.memo;
    m.busy = true;
    m.key.clear();
    for (int c : m.frontier) {
        char inner[SCRIPT_RESULT_SIZE];
        size_t length = runCall(s, p, p.calls[(size_t)c], inner);
        m.key.append(inner, length + 1);
    }
    auto it = m.outputs.find(m.key);
    if (it != m.outputs.end()) {
        memcpy(output, it->second.c_str(), it->second.size() + 1);
    } else {
        // The key holds the frontier results in order, each ended by a NUL.
        const char* at = m.key.c_str();
        for (int c : m.frontier) {
            m.given[(size_t)c] = at;
            at += m.given[(size_t)c].size() + 1;
        }
        long errors = errorsReported;
        int depend = _SCRIPT__depend;
        runDirect(s, p, output, SCRIPT_RESULT_SIZE, true);
        // A skipped call that reported something, or raised the level, would not do so again on a hit.
        if (errors == errorsReported && depend == _SCRIPT__depend) {
            if (m.outputs.size() >= kMemoOutputsMax) m.outputs.clear();
            m.outputs.emplace(m.key, output);
        } else {
            m.usable = false;
            memoEpoch++;
        }
    }
    m.busy = false;
}

}  // namespace

char* SCRIPTeval(_Script* s, char* output, int size, const char* text) {
    if (!output || size <= 0) return output;
    output[0] = 0;
    if (!s || !text) return output;
    if (running == 0) nestedRuns = 0;
    running++;
    s->tokens.clear();
    s->parsePosition = 0;
    std::shared_ptr<const Program> program = parsed(s, text);
    if (program->direct && s->trace == 0 && !tokenListOnly) {
        // Nothing to trace and nothing reported while parsing: the calls are reduced straight from the tree,
        // through the form's memo when the handlers are the interpreter's own.
        const Program::Memo& m = program->memo;
        bool ownHandlers = !(evalCallback && s == processScript);
        if (ownHandlers && size == SCRIPT_RESULT_SIZE && !m.busy && m.stamp != s->stamp) planMemo(s, *program);
        if (ownHandlers && size == SCRIPT_RESULT_SIZE && !m.busy && m.stamp == s->stamp && m.usable && m.skips)
            runMemo(s, *program, output);
        else
            runDirect(s, *program, output, size);
        s->parsePosition = program->length;
        running--;
        if (running == 0) flushRepeats();
        return output;
    }
    for (const Step& step : program->steps) {
        switch (step.kind) {
        case Step::PUSH:
            traceLine(s, 3, step.mark == MARK_FUNC ? "FuncStart" : "Token", step.text.c_str());
            s->tokens.emplace_back(step.mark, step.mark == MARK_FUNC ? &step : nullptr, &step.text);
            break;
        case Step::CLOSE_ARGUMENT: closeArgument(s); break;
        case Step::REDUCE:
            s->parsePosition = step.position;
            if (!reduce(s)) _SCRIPTerror(2354);
            break;
        case Step::STRAY_CLOSE: _SCRIPTerror(2354); break;
        case Step::OPEN_QUOTE: _SCRIPTerror(4356, text); break;
        }
    }
    s->parsePosition = program->length;
    size_t tries = s->tokens.size();
    for (size_t t = 0; t < tries; t++) {
        if (!reduce(s)) break;
        traceLine(s, 1, "Reduced", "(unclosed functions)");
    }
    // The tokens left, joined into the output and cut at size - 1 characters (no token holds a NUL).
    size_t at = 0, room = (size_t)size - 1;
    for (const Token& t : s->tokens) {
        const std::string& text = t.text();
        size_t n = text.size() < room - at ? text.size() : room - at;
        memcpy(output + at, text.data(), n);
        at += n;
        if (at >= room) break;
    }
    output[at] = 0;
    s->tokens.clear();
    running--;
    if (running == 0) flushRepeats();
    return output;
}

namespace {

// The scripts of the element being merged: the forms keyed, in order, with the interpreter stamp each was
// keyed under and the number of results it keyed with, and the key they made.
struct ElementRun {
    bool active = false;
    struct Script {
        const Program* form;
        unsigned long stamp;
        size_t count;  // the results the form keyed with (0 for an output)
        // A form keyed by its IF's choice ('i', by a plan): its frontier results are those of the condition
        // (condCount), then those of the argument chosen, after a byte telling which ('t': the second,
        // thenCount results; 'e': the third, the rest of count).
        size_t condCount = 0, thenCount = 0;
    };
    std::vector<Script> scripts;
    std::vector<std::shared_ptr<const Program>> held;  // the forms found by their texts, held for the run
    // What the outputs follow from, as _SCRIPTelementKey writes it: results are written here by their calls,
    // so the buffer keeps a whole result's room past what is used.
    std::vector<char> key;
    size_t keyUsed = 0;
    char output[SCRIPT_RESULT_SIZE];
    // The plan the scripts were keyed by (_SCRIPTbeginElementByPlan), whose forms then stand for scripts;
    // null: keyed one by one.
    const ScriptMergePlan* plan = nullptr;
    // Room for n more bytes of the key; the room's start (valid until the key grows again).
    char* keyRoom(size_t n) {
        if (__builtin_expect(keyUsed + n > key.size(), 0)) grow(n);
        return key.data() + keyUsed;
    }
    __attribute__((noinline)) void grow(size_t n) { key.resize(std::max(key.size() * 2, keyUsed + n + 4096)); }
};
ElementRun elementRun;

// The parent of one element as a caller told it (_SCRIPTsetKnownParent), and whether the merge under way
// has found it told for its own tree.
struct KnownParent {
    long serial = 0;
    eid element = 0;
    eid parent = 0;
    _Et* et = nullptr;
};
KnownParent knownParent;
bool knownParentTrusted = false;

// Reads the frontier results of a form's part of an element's key, from after its first byte on, into the
// memo's given results when store is set: all of them, or when the form was keyed by its IF's choice
// (chosen), those of the condition and of the argument chosen. Gives where the part ends.
const char* keyedResults(const ElementRun::Script& script, Program::Memo& m, const char* part, bool chosen, bool store) {
    auto take = [&](size_t first, size_t end) {
        for (size_t i = first; i < end; i++) {
            size_t length = strlen(part);
            if (store) m.given[(size_t)m.frontier[i]].assign(part, length);
            part += length + 1;
        }
    };
    if (!chosen) {
        take(0, script.count);
        return part;
    }
    take(0, script.condCount);
    if (*part++ == 't')
        take(script.condCount, script.condCount + script.thenCount);
    else
        take(script.condCount + script.thenCount, script.count);
    return part;
}

// The n-th script a plan keyed.
const ElementRun::Script& _SCRIPTplannedScript(const ScriptMergePlan* plan, size_t n);

}  // namespace

int _SCRIPTbeginElement(_Et* et, void* index, _Strpool* vars, eid context, const char* start, size_t startLength) {
    // Only an outermost evaluation: one started from a handler saves and restores the outer one's state.
    if (elementRun.active || evaluating || running || nesting) return 0;
    if (!processScript && !SCRIPTinqInternalId()) return 0;
    elementRun.active = true;
    elementRun.scripts.clear();
    if (!elementRun.held.empty()) elementRun.held.clear();
    elementRun.keyUsed = 0;
    if (startLength) {
        memcpy(elementRun.keyRoom(startLength), start, startLength);
        elementRun.keyUsed = startLength;
    }
    _SCRIPT__depend = 0;
    _SCRIPT__context = ScriptContext{et, nullptr, index, context, vars};
    return 1;
}

void _SCRIPTendElement(void) {
    knownParentTrusted = false;
    elementRun.plan = nullptr;
    elementRun.scripts.clear();
    if (!elementRun.held.empty()) elementRun.held.clear();
    elementRun.active = false;
    _SCRIPT__context = ScriptContext();
}

std::shared_ptr<const void> _SCRIPTform(const char* text) {
    _Script* s = SCRIPTinqInternalId();
    if (!s || !text) return nullptr;
    return parsed(s, text);
}

void _SCRIPTelementKey(const char* text, const void* form) {
    _Script* s = processScript;
    ElementRun& r = elementRun;
    const Program* program = static_cast<const Program*>(form);
    if (!program) {
        r.held.push_back(parsed(s, text));
        program = r.held.back().get();
    }
    Program::Memo& m = program->memo;
    bool memo = program->direct && s->trace == 0 && !tokenListOnly && !evalCallback && !m.busy;
    if (memo && m.stamp != s->stamp) planMemo(s, *program);
    evaluating++;
    size_t count = 0;
    if (memo && m.stamp == s->stamp && m.usable) {
        // The results of the calls that read the tree, in their order: the rest of the text is a function of
        // them. Each call writes its result straight into the key.
        if (running == 0) nestedRuns = 0;
        running++;
        s->parsePosition = 0;
        m.busy = true;
        *r.keyRoom(1) = 'f';
        r.keyUsed++;
        for (int c : m.frontier) {
            char* result = r.keyRoom(SCRIPT_RESULT_SIZE);
            r.keyUsed += runCall(s, *program, program->calls[(size_t)c], result) + 1;
        }
        count = m.frontier.size();
        m.busy = false;
        s->parsePosition = program->length;
        running--;
        if (running == 0) flushRepeats();
    } else {
        // The output itself.
        char* at = r.keyRoom(SCRIPT_RESULT_SIZE + 1);
        at[0] = 'o';
        SCRIPTeval(s, at + 1, SCRIPT_RESULT_SIZE, text);
        r.keyUsed += strlen(at + 1) + 2;
    }
    evaluating--;
    r.scripts.push_back(ElementRun::Script{program, s->stamp, count});
}

const char* _SCRIPTelementKeyBytes(size_t* length) {
    *length = elementRun.keyUsed;
    return elementRun.key.data();
}

const char* _SCRIPTelementOutput(size_t n, const char** at, bool* keep) {
    const char* part = *at;
    if (*part++ == 'o') {
        *at = part + strlen(part) + 1;
        return part;
    }
    const bool chosen = part[-1] == 'i';
    _Script* s = processScript;
    const ElementRun::Script& script = elementRun.plan ? _SCRIPTplannedScript(elementRun.plan, n) : elementRun.scripts[n];
    const Program& p = *script.form;
    Program::Memo& m = p.memo;
    evaluating++;
    if (m.busy || m.stamp != script.stamp || m.stamp != s->stamp) {
        // The plan the results were kept by is gone (a function was registered meanwhile): the text is
        // evaluated afresh, and the output is not remembered.
        *at = keyedResults(script, m, part, chosen, false);
        *keep = false;
        SCRIPTeval(s, elementRun.output, SCRIPT_RESULT_SIZE, p.text.c_str());
        evaluating--;
        return elementRun.output;
    }
    *at = keyedResults(script, m, part, chosen, true);
    if (running == 0) nestedRuns = 0;
    running++;
    m.busy = true;
    long errors = errorsReported;
    int depend = _SCRIPT__depend;
    runDirect(s, p, elementRun.output, SCRIPT_RESULT_SIZE, true);
    // A skipped call that reported something, or raised the level, would not do so again on a hit.
    if (errors != errorsReported || depend != _SCRIPT__depend) {
        m.usable = false;
        memoEpoch++;
        *keep = false;
    }
    m.busy = false;
    running--;
    if (running == 0) flushRepeats();
    evaluating--;
    return elementRun.output;
}

void _SCRIPTuseTokenList(bool on) { tokenListOnly = on; }

// A soft style's scripted values as one list of what keys them. Each text's memo gives its frontier calls;
// a call is answered from the context element (NAME() of a handler with a context answer), answered by the
// element a NAME() step finds (a tree function given that element), or run as the memo's keying runs it.
// The kinds are found once per interpreter stamp, where _SCRIPTelementKey asks for the handler of each call
// at every element.
struct ScriptMergePlan {
    struct Op {
        enum Kind : char { BARE, BY_ELEMENT, CALL } kind;
        const Call* call;
        ScriptFunction function;     // BY_ELEMENT: the tree function
        ScriptContextAnswer answer;  // BARE: the answer; BY_ELEMENT: the tree function's own, or null
        int depend;                  // the level the answer raises
        ScriptElementStep step;      // BY_ELEMENT: finds the element
        int stepDepend;              // BY_ELEMENT: the level NAME() of the element argument raises
        // BY_ELEMENT: the element met last and its answer's key and hash (sisters ask about one parent in turn).
        mutable eid lastElement;
        mutable size_t lastKeyLength;
        mutable uint64_t lastHash;
        mutable char lastKey[TreeAnswer::kKeyMax];
    };
    struct Form {
        std::shared_ptr<const Program> program;
        size_t first, end;  // its calls in ops
        bool runs;          // some call is run as usual (a handler may run, a report may come)
        // A text that is one IF whose second and third arguments hold only calls answered from the context
        // element (IF(EQ(ATTR(TYPE, PARENT()), NUMBER), JOIN(CNUM(), '. '), CHAR(183 32))) is keyed by what the
        // IF reads: its condition's calls, its choice, and the calls of the argument it chooses ('i'). The
        // calls of the other argument give nothing the output shows; only the levels they raise are raised.
        bool chooses;
        const Call* ifCall;
        size_t condEnd, thenEnd;     // the condition's calls in ops from first on, then the second argument's
        int thenDepend, elseDepend;  // the levels the calls of the second and of the third argument raise
        // The truth of the condition by the results of its calls, for the last few met.
        struct Truth {
            std::string results;
            bool value;
        };
        static const size_t kTruths = 4;
        Truth truths[kTruths];
        size_t truthsUsed, nextTruth;
    };
    std::vector<std::string> texts;
    std::vector<Form> forms;
    std::vector<Op> ops;
    std::vector<ElementRun::Script> scripts;  // as _SCRIPTelementKey notes them, for the outputs of a miss
    unsigned long stamp = 0;  // the interpreter the kinds were found for; 0: none yet
    bool usable = false;      // every text is keyed by its frontier results
    unsigned long epoch = 0;  // the memos' epoch its forms' memos were last found keying by their results at
};

namespace {

bool mergePlansOn = true;  // test support: off, every merge keys its scripts one by one

const ElementRun::Script& _SCRIPTplannedScript(const ScriptMergePlan* plan, size_t n) { return plan->scripts[n]; }

// The frontier calls inside the pieces of an argument, in their order: the calls skipped on a hit are looked
// through, the frontier calls taken whole.
void frontierCalls(const Program& p, const std::vector<Piece>& pieces, std::vector<int>* out) {
    for (const Piece& piece : pieces) {
        if (piece.call < 0) continue;
        if (p.memo.needed[(size_t)piece.call]) {
            out->push_back(piece.call);
            continue;
        }
        for (const std::vector<Piece>& arg : p.calls[(size_t)piece.call].args) frontierCalls(p, arg, out);
    }
}

// Notes whether a form of the plan is keyed by its IF's choice (see ScriptMergePlan::Form::chooses).
void planChoice(_Script* s, ScriptMergePlan* plan, ScriptMergePlan::Form* f) {
    f->chooses = false;
    f->truthsUsed = f->nextTruth = 0;
    const Program& p = *f->program;
    const Program::Memo& m = p.memo;
    if (p.top.size() != 1 || p.top[0].call < 0 || m.needed[(size_t)p.top[0].call]) return;
    const Call& ifCall = p.calls[(size_t)p.top[0].call];
    if (ifCall.argc != 3 || !_SCRIPTisIfFunction(handlerOf(s, ifCall.start))) return;
    std::vector<int> calls[3];
    for (size_t a = 0; a < 3; a++) frontierCalls(p, ifCall.args[a], &calls[a]);
    if (calls[1].empty() && calls[2].empty()) return;
    // The frontier is the three arguments' calls in order; the chosen argument's are answered alone.
    std::vector<int> joined = calls[0];
    joined.insert(joined.end(), calls[1].begin(), calls[1].end());
    joined.insert(joined.end(), calls[2].begin(), calls[2].end());
    if (joined != m.frontier) return;
    int depends[3] = {0, 0, 0};
    for (size_t a = 1; a < 3; a++) {
        size_t first = f->first + (a == 1 ? calls[0].size() : calls[0].size() + calls[1].size());
        for (size_t i = first; i < first + calls[a].size(); i++) {
            if (plan->ops[i].kind != ScriptMergePlan::Op::BARE) return;
            depends[a] = std::max(depends[a], plan->ops[i].depend);
        }
    }
    f->chooses = true;
    f->ifCall = &ifCall;
    f->condEnd = f->first + calls[0].size();
    f->thenEnd = f->condEnd + calls[1].size();
    f->thenDepend = depends[1];
    f->elseDepend = depends[2];
    ElementRun::Script& script = plan->scripts.back();
    script.condCount = calls[0].size();
    script.thenCount = calls[1].size();
}

// Finds the kinds of a plan's calls for the interpreter; the plan is usable when every text is a direct form
// whose memo keys it by its frontier results.
void makePlan(_Script* s, ScriptMergePlan* plan) {
    plan->stamp = s->stamp;
    plan->usable = false;
    plan->ops.clear();
    plan->scripts.clear();
    for (ScriptMergePlan::Form& f : plan->forms) {
        const Program& p = *f.program;
        Program::Memo& m = p.memo;
        if (!p.direct || m.busy) return;
        if (m.stamp != s->stamp) planMemo(s, p);
        if (!m.usable) return;
        f.first = plan->ops.size();
        f.runs = false;
        for (int c : m.frontier) {
            const Call& call = p.calls[(size_t)c];
            const Step* start = call.start;
            ScriptMergePlan::Op op{};
            op.kind = ScriptMergePlan::Op::CALL;
            op.call = &call;
            ScriptFunction function = handlerOf(s, start);
            if (call.bare && function && start->answer) {
                op.kind = ScriptMergePlan::Op::BARE;
                op.answer = start->answer;
                op.depend = start->answerDepend;
            } else if (call.elementArg >= 0 && function && start->treeArg == call.elementArg + 1 &&
                       call.argc >= start->treeMin && call.argc <= start->treeMax && call.argc <= 8 &&
                       sizeof function + sizeof(eid) + call.elementKeyLength <= TreeAnswer::kKeyMax) {
                // As answerByElement takes it.
                const Call& innerCall = p.calls[(size_t)call.args[(size_t)call.elementArg][0].call];
                const Step* inner = innerCall.start;
                if (handlerOf(s, inner) && inner->answer && inner->step) {
                    op.kind = ScriptMergePlan::Op::BY_ELEMENT;
                    op.function = function;
                    op.answer = start->answer;
                    op.depend = start->answerDepend;
                    op.step = inner->step;
                    op.stepDepend = inner->answerDepend;
                }
            }
            if (op.kind == ScriptMergePlan::Op::CALL) f.runs = true;
            plan->ops.push_back(op);
        }
        f.end = plan->ops.size();
        plan->scripts.push_back(ElementRun::Script{&p, s->stamp, m.frontier.size()});
        planChoice(s, plan, &f);
    }
    plan->usable = true;
    plan->epoch = memoEpoch;
}

// Whether a form may be keyed by the plan now, as _SCRIPTelementKey would key it by its frontier results.
inline bool plannedNow(const _Script* s, const ScriptMergePlan* plan, const Program& p) {
    const Program::Memo& m = p.memo;
    return s->stamp == plan->stamp && m.stamp == plan->stamp && m.usable && !m.busy && s->trace == 0 &&
           !tokenListOnly && !evalCallback;
}

// Enters the run of a form keyed by a plan, as _SCRIPTelementKey runs a form: evaluations counted, the memo
// busy. Gives true.
inline bool enterRun(_Script* s, Program::Memo& m) {
    evaluating++;
    if (running == 0) nestedRuns = 0;
    running++;
    s->parsePosition = 0;
    m.busy = true;
    return true;
}

// Whether the truth of a choosing form's condition is known for the results of its calls (length bytes
// from results on); sets it.
inline bool conditionKnown(const ScriptMergePlan::Form* f, const char* results, size_t length, bool* truth) {
    for (size_t i = 0; i < f->truthsUsed; i++) {
        const ScriptMergePlan::Form::Truth& t = f->truths[i];
        if (t.results.size() == length && memcmp(t.results.data(), results, length) == 0) {
            *truth = t.value;
            return true;
        }
    }
    return false;
}

// The truth of a choosing form's condition for the results of its calls (length bytes from results on), as
// the IF of a run given them finds it, kept for them when nothing was reported (the condition's calls are
// pure). Runs inside the form's run.
bool conditionOf(_Script* s, const ScriptMergePlan* plan, ScriptMergePlan::Form* f, const char* results, size_t length) {
    const Program& p = *f->program;
    Program::Memo& m = p.memo;
    const char* at = results;
    for (size_t i = f->first; i < f->condEnd; i++) {
        std::string& given = m.given[(size_t)(plan->ops[i].call - p.calls.data())];
        given = at;
        at += given.size() + 1;
    }
    long errors = errorsReported;
    int depend = _SCRIPT__depend;
    const size_t base = s->argUsed;
    appendArgument(s, p, *f->ifCall, 0, true);
    bool truth = _SCRIPTisTrue(s->argText.data() + base);
    s->argUsed = base;
    if (errors == errorsReported && depend == _SCRIPT__depend) {
        ScriptMergePlan::Form::Truth& t = f->truths[f->nextTruth];
        f->nextTruth = (f->nextTruth + 1) % ScriptMergePlan::Form::kTruths;
        if (f->truthsUsed < ScriptMergePlan::Form::kTruths) f->truthsUsed++;
        t.results.assign(results, length);
        t.value = truth;
    }
    return truth;
}

}  // namespace

std::shared_ptr<ScriptMergePlan> _SCRIPTmergePlan(const char* const* texts, const std::shared_ptr<const void>* forms,
                                                  size_t n) {
    _Script* s = SCRIPTinqInternalId();
    if (!s || n == 0) return nullptr;
    auto plan = std::make_shared<ScriptMergePlan>();
    for (size_t i = 0; i < n; i++) {
        plan->texts.emplace_back(texts[i]);
        auto program = std::static_pointer_cast<const Program>(forms[i]);
        if (!program || program->text != texts[i]) program = parsed(s, texts[i]);
        plan->forms.emplace_back();
        plan->forms.back().program = program;
    }
    return plan;
}

namespace {

// _SCRIPTbeginElementByPlan, and with tell set the parent of element told first, as _SCRIPTsetKnownParent
// tells it, once the plan is found to key the element.
__attribute__((always_inline)) inline int beginByPlan(ScriptMergePlan* plan, _Et* et, void* index, _Strpool* vars,
                                                      eid context, long serial, const char* start,
                                                      size_t startLength, bool tell, eid element, eid parent) {
    _Script* s = processScript;
    ElementRun& r = elementRun;
    if (!mergePlansOn || !plan || !s || !et || r.active || evaluating || running || nesting) return -1;
    if (plan->stamp != s->stamp) makePlan(s, plan);
    if (!plan->usable || s->trace || tokenListOnly || evalCallback) return -1;
    if (plan->epoch != memoEpoch) {
        for (const ScriptMergePlan::Form& f : plan->forms)
            if (!plannedNow(s, plan, *f.program)) return -1;
        plan->epoch = memoEpoch;
    }
    if (!serial) serial = ETgetSerial(et);
    if (tell) {
        if (element && parent) {
            knownParent = KnownParent{serial, element, parent, et};
            knownParentTrusted = true;
        } else {
            knownParent = KnownParent();
            knownParentTrusted = false;
        }
    } else {
        knownParentTrusted = knownParent.et == et && knownParent.serial == serial;
    }
    // As _SCRIPTbeginElement.
    r.active = true;
    r.plan = plan;
    r.keyUsed = 0;
    // Room for the start, each text's marks and every call's result at once.
    char* key = r.keyRoom(startLength + 2 * plan->forms.size() + plan->ops.size() * SCRIPT_RESULT_SIZE);
    if (startLength > 16 && startLength <= 24) {
        // A merge's start (two pointers and a byte): three steps of eight bytes, the last ending at the end.
        memcpy(key, start, 8);
        memcpy(key + 8, start + 8, 8);
        memcpy(key + startLength - 8, start + startLength - 8, 8);
    } else if (startLength) {
        memcpy(key, start, startLength);
    }
    key += startLength;
    _SCRIPT__depend = 0;
    _SCRIPT__context = ScriptContext{et, nullptr, index, context, vars};
    const ScriptMergePlan::Op* const ops = plan->ops.data();
    ScriptMergePlan::Form* const forms = plan->forms.data();
    const size_t formCount = plan->forms.size();
    bool handled = false;  // a handler ran (it may have changed the interpreter or given up a memo)
    for (size_t f = 0; f < formCount; f++) {
        ScriptMergePlan::Form& form = forms[f];
        const Program& p = *form.program;
        if (handled && !plannedNow(s, plan, p)) {
            // A handler changed what keys the rest (a function registered, a memo given up): the texts left
            // are keyed one by one, after the scripts keyed so far.
            r.keyUsed = (size_t)(key - r.key.data());
            r.plan = nullptr;
            r.scripts.assign(plan->scripts.begin(), plan->scripts.begin() + (long)f);
            for (size_t g = f; g < formCount; g++)
                _SCRIPTelementKey(plan->texts[g].c_str(), forms[g].program.get());
            return _SCRIPT__depend;
        }
        // As _SCRIPTelementKey keys a form by its frontier results. The answers run no handler and report
        // nothing: the form is entered as a run (evaluations counted, the memo busy) before the first call that
        // may, and left at its end; a form answered throughout leaves only its parse position. A form keyed
        // by its IF's choice runs its condition's calls, then those of the argument chosen.
        Program::Memo& m = p.memo;
        bool entered = form.runs;
        if (entered) enterRun(s, m);
        *key++ = form.chooses ? 'i' : 'f';
        const ScriptMergePlan::Op* op = ops + form.first;
        const ScriptMergePlan::Op* end = ops + (form.chooses ? form.condEnd : form.end);
        const char* cond = key;
        for (bool chosen = !form.chooses;;) {
            for (; op != end; op++) {
                size_t length;
                if (op->kind == ScriptMergePlan::Op::BARE) {
                    _SCRIPTdepend(op->depend);
                    length = op->answer(key, et, context);
                } else if (op->kind == ScriptMergePlan::Op::BY_ELEMENT) {
                    _SCRIPTdepend(op->stepDepend);
                    eid element = op->step(et, context);
                    // The answer kept for the element, else the call as a run answers it. The key of the
                    // element met last is made once.
                    if (element != op->lastElement || !op->lastKeyLength) {
                        op->lastKeyLength = elementAnswerKey(op->lastKey, op->function, element, *op->call);
                        op->lastHash = answerHash(op->lastKey, op->lastKeyLength);
                        op->lastElement = element;
                    }
                    const char* answerKey = op->lastKey;
                    size_t keyLength = op->lastKeyLength;
                    uint64_t hash = op->lastHash;
                    TreeAnswer& place = answerPlace(et, serial, hash);
                    if (answerKept(place, true, answerKey, keyLength, hash)) {
                        length = keptAnswer(place, key);
                    } else {
                        if (!entered) entered = enterRun(s, m);
                        const ElementAnswerMissed missed{answerKey, keyLength, hash, &place};
                        length = answerOfElement(s, p, *op->call, op->function, op->answer, op->depend, element, key,
                                                 false, serial, &missed);
                    }
                } else {
                    // A handler may key an element of its own meanwhile (a nested merge keys one by one), which
                    // leaves this key where it is.
                    length = runCall(s, p, *op->call, key);
                }
                key += length + 1;
            }
            if (chosen) break;
            chosen = true;
            bool truth;
            if (!conditionKnown(&form, cond, (size_t)(key - cond), &truth)) {
                if (!entered) entered = enterRun(s, m);
                truth = conditionOf(s, plan, &form, cond, (size_t)(key - cond));
            }
            *key++ = truth ? 't' : 'e';
            op = ops + (truth ? form.condEnd : form.thenEnd);
            end = ops + (truth ? form.thenEnd : form.end);
            _SCRIPTdepend(truth ? form.elseDepend : form.thenDepend);
        }
        s->parsePosition = p.length;
        if (entered) {
            handled = true;
            m.busy = false;
            running--;
            if (running == 0) flushRepeats();
            evaluating--;
        }
    }
    r.keyUsed = (size_t)(key - r.key.data());
    return _SCRIPT__depend;
}

}  // namespace

int _SCRIPTbeginElementByPlan(ScriptMergePlan* plan, _Et* et, void* index, _Strpool* vars, eid context, long serial,
                              const char* start, size_t startLength) {
    return beginByPlan(plan, et, index, vars, context, serial, start, startLength, false, 0, 0);
}

int _SCRIPTbeginMergeByPlan(ScriptMergePlan* plan, _Et* et, void* index, _Strpool* vars, eid context, long serial,
                            eid element, eid parent, const char* start, size_t startLength, const char** key,
                            size_t* keyLength) {
    int depend = beginByPlan(plan, et, index, vars, context, serial, start, startLength, true, element, parent);
    if (depend >= 0) {
        *key = elementRun.key.data();
        *keyLength = elementRun.keyUsed;
    }
    return depend;
}

void _SCRIPTuseMergePlans(bool on) { mergePlansOn = on; }

void _SCRIPTsetKnownParent(_Et* et, eid element, eid parent, long serial) {
    if (et && element && parent)
        knownParent = KnownParent{serial ? serial : ETgetSerial(et), element, parent, et};
    else
        knownParent = KnownParent();
}

eid _SCRIPTparentOf(_Et* et, eid element) {
    // Within a merge keyed by its plan, the parent told for the merge's tree is known to be of that tree (its
    // serial number was compared as the merge began).
    if (knownParent.element && element == knownParent.element && et &&
        ((knownParentTrusted && et == knownParent.et) || ETgetSerial(et) == knownParent.serial))
        return knownParent.parent;
    return ETgetParent(et, element);
}

void scriptDefault(char* result, int size, int argc, char** argv) {
    writeBack(result, size, argv && argv[0] ? argv[0] : "", argc, argv);
}

int SCRIPTaddStandards(_Script* script) {
    int r = _SCRIPTaddLogicFunctions(script);
    r = _SCRIPTaddStringFunctions(script) && r;
    r = _SCRIPTaddNumberFunctions(script) && r;
    r = _SCRIPTaddTreeFunctions(script) && r;
    r = _SCRIPTaddLocatorFunctions(script) && r;
    r = _SCRIPTaddTableFunctions(script) && r;
    r = _SCRIPTaddQueryFunctions(script) && r;
    return r;
}

_Script* SCRIPTinqInternalId(void) {
    if (!processScript) {
        processScript = SCRIPTnew();
        if (!processScript) return nullptr;
        SCRIPTaddStandards(processScript);
        OSregisterCleanupProc(destroyProcessScript);
    }
    return processScript;
}

namespace {

char* evaluate(_Et* et, _Et* destEt, void* index, _Strpool* vars, eid element, const char* text,
               const eid* context = nullptr) {
    if (!text) text = "";
    // An evaluation started from a handler keeps the outer one's context, level and result intact.
    bool inner = evaluating > 0;
    ScriptContext saved = _SCRIPT__context;
    int savedDepend = _SCRIPT__depend;
    std::string savedResult;
    if (inner) savedResult = resultBuffer;
    char* out = resultBuffer;
    if (inner && evaluating > SCRIPT_MAX_NESTING && strchr(text, '(')) {
        // A handler that evaluates scripts which call it again would otherwise recurse until the stack ends.
        const char* caller = processScript && processScript->currentName ? processScript->currentName : "";
        _SCRIPTerror(4358, SCRIPT_MAX_NESTING, caller);
        static char empty[1];
        empty[0] = 0;
        return empty;
    }
    if (!strchr(text, '(')) {
        _SCRIPT__depend = 0;
        _SCRIPTput(resultBuffer, SCRIPT_RESULT_SIZE, text);
    } else {
        _Script* s = SCRIPTinqInternalId();
        _SCRIPT__depend = 0;
        _SCRIPT__context =
            ScriptContext{et, destEt, index, context ? *context : _SCRIPTcontextElement(et, element), vars};
        resultBuffer[0] = 0;
        if (inner && s) {
            // The process interpreter is busy with the outer text: run this one in an interpreter of its own.
            _Script* own = SCRIPTnew();
            if (own) {
                for (auto& f : s->functions) own->functions[f.first] = f.second;
                newStamp(own);
                evaluating++;
                SCRIPTeval(own, resultBuffer, SCRIPT_RESULT_SIZE, text);
                evaluating--;
                SCRIPTdestroy(own);
            }
        } else if (s) {
            evaluating++;
            SCRIPTeval(s, resultBuffer, SCRIPT_RESULT_SIZE, text);
            evaluating--;
        }
        _SCRIPT__context = ScriptContext();
    }
    if (inner) {
        // The caller gets its text in a buffer of its own; the outer evaluation sees its state again.
        static char innerResult[SCRIPT_MAX_NESTING + 1][SCRIPT_RESULT_SIZE];
        int slot = evaluating < SCRIPT_MAX_NESTING ? evaluating : SCRIPT_MAX_NESTING;
        _SCRIPTput(innerResult[slot], SCRIPT_RESULT_SIZE, resultBuffer);
        out = innerResult[slot];
        int innerDepend = _SCRIPT__depend;
        _SCRIPT__context = saved;
        _SCRIPT__depend = savedDepend > innerDepend ? savedDepend : innerDepend;
        _SCRIPTput(resultBuffer, SCRIPT_RESULT_SIZE, savedResult.c_str());
    }
    return out;
}

}  // namespace

char* SCRIPTevaluate(_Et* et, void* index, _Strpool* vars, eid element, const char* text) {
    return evaluate(et, nullptr, index, vars, element, text);
}

eid _SCRIPTcontextElement(_Et* et, eid element) {
    eid container = et && element ? ETgetContainer(et, element) : element;
    return et && element && !container ? element : container;
}

char* _SCRIPTevaluateIn(_Et* et, void* index, _Strpool* vars, eid element, eid context, const char* text) {
    return evaluate(et, nullptr, index, vars, element, text, &context);
}

char* SCRIPTevaluateWithDestET(_Et* et, _Et* destEt, void* index, _Strpool* vars, eid element,
                               const char* text) {
    return evaluate(et, destEt, index, vars, element, text);
}

int SCRIPTevaluateTrace(int level) { return SCRIPTtrace(SCRIPTinqInternalId(), level); }

void SCRIPTsetEvalCallback(ScriptEvalCallback callback, void* userData) {
    SCRIPTinqInternalId();
    evalCallback = callback;
    evalUserData = userData;
}

void SCRIPTsetInfo(_Et* et, void* index, eid element, _Strpool* vars) {
    _SCRIPT__context = ScriptContext{et, nullptr, index, element, vars};
}

void SCRIPTgetInfo(_Et** et, void** index, eid* element, _Strpool** vars) {
    if (et) *et = _SCRIPT__context.et;
    if (index) *index = _SCRIPT__context.index;
    if (element) *element = _SCRIPT__context.element;
    if (vars) *vars = _SCRIPT__context.vars;
}

int _SCRIPTnestedEval(const char* caller, const char* text, char* output, int size) {
    if (size > 0) output[0] = 0;
    if (nesting >= SCRIPT_MAX_NESTING) {
        _SCRIPTerror(4358, SCRIPT_MAX_NESTING, caller ? caller : "");
        return 0;
    }
    if (nestedRuns >= SCRIPT_NESTED_BUDGET) {
        if (nestedRuns++ == SCRIPT_NESTED_BUDGET) _SCRIPTerror(4361, SCRIPT_NESTED_BUDGET, caller ? caller : "");
        return 0;
    }
    nestedRuns++;
    // One interpreter per nesting level, made on first use and kept for the process.
    static _Script* levels[SCRIPT_MAX_NESTING];
    static bool cleanupRegistered = false;
    if (!levels[nesting]) {
        levels[nesting] = SCRIPTnew();
        if (!levels[nesting]) {
            _SCRIPTerror(6006, "script interpreter");
            return 0;
        }
        SCRIPTaddStandards(levels[nesting]);
        if (!cleanupRegistered) {
            cleanupRegistered = true;
            OSregisterCleanupProc([] {
                for (_Script*& l : levels) {
                    SCRIPTdestroy(l);
                    l = nullptr;
                }
            });
        }
    }
    _Script* s = levels[nesting];
    ScriptContext saved = _SCRIPT__context;
    int savedDepend = _SCRIPT__depend;
    std::string savedResult = resultBuffer;
    nesting++;
    _SCRIPT__depend = 0;
    SCRIPTeval(s, output, size, text ? text : "");
    nesting--;
    int innerDepend = _SCRIPT__depend;
    _SCRIPT__context = saved;
    _SCRIPT__depend = savedDepend > innerDepend ? savedDepend : innerDepend;
    _SCRIPTput(resultBuffer, SCRIPT_RESULT_SIZE, savedResult.c_str());
    return 1;
}
