// The style script interpreter: tokenizing, argument collection, reduction of calls, the process
// interpreter and its evaluation context.
#include "styles/script.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "base/strpool.h"
#include "base/strtab.h"
#include "styles/scriptint.h"

namespace {

// Token marks.
enum : char { MARK_DATA = 'D', MARK_FUNC = 'F', MARK_ARG = 'P' };

struct Token {
    std::string text;
    char mark;
};

}  // namespace

struct _Script {
    std::map<std::string, ScriptFunction> functions;
    std::vector<Token> tokens;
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

const int kTokenMax = SCRIPT_RESULT_SIZE - 1;

void traceLine(_Script* s, int level, const char* what, const std::string& text) {
    if (s->trace >= level) OSfprintfnl(stderr, "%-10s  '%s'", what, text.c_str());
}

void push(_Script* s, std::string& buffer, char mark) {
    traceLine(s, 3, mark == MARK_FUNC ? "FuncStart" : "Token", buffer);
    s->tokens.push_back(Token{buffer, mark});
    buffer.clear();
}

// Joins the data after the last argument mark into one token that replaces them and the mark.
void closeArgument(_Script* s) {
    for (size_t i = s->tokens.size(); i-- > 0;) {
        Token& t = s->tokens[i];
        if (t.mark == MARK_FUNC) {
            _SCRIPTerror(2352, t.text.c_str());
            return;
        }
        if (t.mark == MARK_ARG) {
            std::string joined;
            for (size_t j = i + 1; j < s->tokens.size(); j++) {
                joined += s->tokens[j].text;
                if ((int)joined.size() >= kTokenMax) break;
            }
            if ((int)joined.size() > kTokenMax) joined.resize(kTokenMax);
            s->tokens.resize(i);
            traceLine(s, 2, "  Argument", joined);
            s->tokens.push_back(Token{joined, MARK_DATA});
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

// Reduces the innermost open call; 0 when there is none.
int reduce(_Script* s) {
    size_t f = s->tokens.size();
    while (f-- > 0)
        if (s->tokens[f].mark == MARK_FUNC) break;
    if (f == (size_t)-1) return 0;
    std::string name = s->tokens[f].text;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n' ||
                             name.back() == '\r' || name.back() == '\f'))
        name.pop_back();
    for (char& c : name) c = (char)strXtab_upper[(unsigned char)c];
    traceLine(s, 1, "Reducing", name);

    std::vector<std::string> args;
    args.reserve(s->tokens.size() - f);
    for (size_t j = f + 1; j < s->tokens.size(); j++) args.push_back(std::move(s->tokens[j].text));
    int argc = (int)args.size();
    std::vector<char*> argv((size_t)argc + 2, nullptr);
    std::string upperName = name;
    argv[0] = &upperName[0];
    for (int i = 0; i < argc; i++) argv[(size_t)i + 1] = &args[(size_t)i][0];

    char result[SCRIPT_RESULT_SIZE];
    result[0] = 0;
    auto it = name.size() < SCRIPT_NAME_MAX ? s->functions.find(name) : s->functions.end();
    if (it != s->functions.end()) {
        // The name stays readable through SCRIPTinqParseState while the handler runs.
        const char* savedName = s->currentName;
        s->currentName = name.c_str();
        if (evalCallback && s == processScript)
            evalCallback(evalUserData, argv[0], argc, argv.data(), result, SCRIPT_RESULT_SIZE);
        else
            it->second(result, SCRIPT_RESULT_SIZE, argc, argv.data());
        result[SCRIPT_RESULT_SIZE - 1] = 0;
        s->currentName = savedName;
    } else {
        s->currentName = nullptr;
        writeBack(result, SCRIPT_RESULT_SIZE, name, argc, argv.data());
    }
    traceLine(s, 1, "Result", result);
    s->tokens.resize(f);
    s->tokens.push_back(Token{result, MARK_DATA});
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
    long count = repeats.count;
    repeats = Repeats();
    if (count > 0) ERRerrNum(_SCRIPTerr(), 4363, count);
}

}  // namespace

void _SCRIPTerror(int number, ...) {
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

int _SCRIPTcheckArgs(char** argv, int argc, int min, int max) {
    if (argc < min || (max >= 0 && argc > max)) {
        _SCRIPTerror(4355, argv[0], argc, min, max);
        return 0;
    }
    return 1;
}

void _SCRIPTbadArg(char** argv, int n, const char* value) {
    _SCRIPTerror(4354, n, argv[0], value ? value : "");
}

void _SCRIPTput(char* result, int size, const char* text) {
    if (size <= 0) return;
    size_t n = strlen(text);
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    memmove(result, text, n);
    result[n] = 0;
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
    return 1;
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

char* SCRIPTeval(_Script* s, char* output, int size, const char* text) {
    if (!output || size <= 0) return output;
    output[0] = 0;
    if (!s || !text) return output;
    if (running == 0) nestedRuns = 0;
    running++;
    s->tokens.clear();
    s->parsePosition = 0;
    std::string buf;
    bool hasData = false;
    int depth = -1;
    auto pushBuf = [&](char mark) {
        push(s, buf, mark);
        hasData = false;
    };
    size_t len = strlen(text);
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
                _SCRIPTerror(4356, text);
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
            if (depth < 0) {
                if (!buf.empty()) pushBuf(MARK_DATA);
                _SCRIPTerror(2354);
                continue;
            }
            if (!buf.empty()) pushBuf(MARK_DATA);
            closeArgument(s);
            s->parsePosition = (int)i;
            if (!reduce(s)) _SCRIPTerror(2354);
            depth--;
            continue;
        }
        if (c == ',' && depth >= 0) {
            if (!buf.empty()) pushBuf(MARK_DATA);
            closeArgument(s);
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
    s->parsePosition = (int)len;
    if (!buf.empty()) pushBuf(MARK_DATA);
    size_t tries = s->tokens.size();
    for (size_t t = 0; t < tries; t++) {
        if (!reduce(s)) break;
        traceLine(s, 1, "Reduced", "(unclosed functions)");
    }
    std::string out;
    for (const Token& t : s->tokens) {
        out += t.text;
        if ((int)out.size() >= size - 1) break;
    }
    s->tokens.clear();
    _SCRIPTput(output, size, out.c_str());
    running--;
    if (running == 0) flushRepeats();
    return output;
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

char* evaluate(_Et* et, _Et* destEt, void* index, _Strpool* vars, eid element, const char* text) {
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
        _SCRIPT__context = ScriptContext();
        _SCRIPT__context.et = et;
        _SCRIPT__context.destEt = destEt;
        _SCRIPT__context.index = index;
        _SCRIPT__context.vars = vars;
        _SCRIPT__context.element = et && element ? ETgetContainer(et, element) : element;
        if (et && element && !_SCRIPT__context.element) _SCRIPT__context.element = element;
        resultBuffer[0] = 0;
        if (inner && s) {
            // The process interpreter is busy with the outer text: run this one in an interpreter of its own.
            _Script* own = SCRIPTnew();
            if (own) {
                for (auto& f : s->functions) own->functions[f.first] = f.second;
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
    _SCRIPT__context = ScriptContext();
    _SCRIPT__context.et = et;
    _SCRIPT__context.index = index;
    _SCRIPT__context.element = element;
    _SCRIPT__context.vars = vars;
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
