// Script functions for truth values, comparisons and control: NOT, ISTRUE, ISEMPTY, ISNUMBER, AND, OR,
// XOR, EQ to GE, CONTAINS, IF, SWITCH, ARG, EVAL and ENTIFY. None of them changes the depend level.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/str.h"
#include "base/strtab.h"
#include "styles/scriptint.h"

// Accepts any mix of digits, dots and spaces. So "", " " and "1.2.3" count as numeric, while "-1"
// does not.
bool _SCRIPTisNumeric(const char* text) {
    for (const char* p = text; *p; p++)
        if (!strchr(".0123456789 ", *p)) return false;
    return true;
}

// False for null, for "", for "false" in any case, and for numeric text worth 0 such as "0", "0.0"
// or " ". Anything else, including "-0" and "no", is true.
bool _SCRIPTisTrue(const char* text) {
    if (!text || !*text) return false;
    if (strxcmp(strXtab_lower, text, "false") == 0) return false;
    if (_SCRIPTisNumeric(text) && atof(text) == 0) return false;
    return true;
}

namespace {

const char* truth(bool b) { return b ? "TRUE" : "FALSE"; }
#define ARG(n) _SCRIPTarg(argc, argv, n)

void fnNot(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    _SCRIPTput(r, size, truth(!_SCRIPTisTrue(ARG(1))));
}

void fnIsTrue(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    _SCRIPTput(r, size, truth(_SCRIPTisTrue(ARG(1))));
}

void fnIsEmpty(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    // Only the empty text is empty; " " is not.
    _SCRIPTput(r, size, truth(!*ARG(1)));
}

void fnIsNumber(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    _SCRIPTput(r, size, truth(_SCRIPTisNumeric(ARG(1))));
}

// AND, OR and XOR share this handler and are told apart by argv[0]. Any name other than AND or OR
// computes XOR.
void fnLogic(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 3);
    bool a = _SCRIPTisTrue(ARG(1)), b = _SCRIPTisTrue(ARG(2));
    bool v = !strcmp(argv[0], "AND") ? a && b : !strcmp(argv[0], "OR") ? a || b : a != b;
    _SCRIPTput(r, size, truth(v));
}

// Numeric texts compare by value in single precision, others as strings (exactly when exact is true).
int compare(const char* a, const char* b, bool exact) {
    // Numeric texts compare by value, so "10" is greater than "9". But "10" against "9a" compares
    // as strings and is less. In single precision, "16777217" equals "16777216", and "" equals
    // "0".
    if (_SCRIPTisNumeric(a) && _SCRIPTisNumeric(b)) {
        float d = (float)atof(a) - (float)atof(b);
        return d < 0 ? -1 : d > 0 ? 1 : 0;
    }
    int d = exact ? strcmp(a, b) : strxcmp(strXtab_lower, a, b);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

void fnCompare(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 3);
    // A true third argument makes string comparison case-exact; otherwise case is folded.
    int d = compare(ARG(1), ARG(2), _SCRIPTisTrue(ARG(3)));
    const char* n = argv[0];
    // Any name other than EQ, NE, LT, LE and GT computes GE.
    bool v = !strcmp(n, "EQ")   ? d == 0
             : !strcmp(n, "NE") ? d != 0
             : !strcmp(n, "LT") ? d < 0
             : !strcmp(n, "LE") ? d <= 0
             : !strcmp(n, "GT") ? d > 0
                                : d >= 0;
    _SCRIPTput(r, size, truth(v));
}

void fnContains(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 3);
    const char* a = ARG(1);
    const char* b = ARG(2);
    // An empty search text is always found.
    bool found = !*b || (_SCRIPTisTrue(ARG(3)) ? strstr(a, b) != nullptr : strxfind(strXtab_lower, a, b) != nullptr);
    _SCRIPTput(r, size, truth(found));
}

void fnIf(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 3, 3);
    // Both branches arrive already evaluated, because arguments are reduced before the call.
    _SCRIPTput(r, size, _SCRIPTisTrue(ARG(1)) ? ARG(2) : ARG(3));
}

}  // namespace

// Lets other code tell IF apart by its handler.
bool _SCRIPTisIfFunction(ScriptFunction function) { return function == fnIf; }

namespace {

// SWITCH(value, case, result, ..., DEFAULT, fallback). For SWITCH(b, a, 1, b, 2, DEFAULT, 9), argc
// is 7, the fallback is "9" and caseEnd is 5. The case "b" at index 4 matches, so the result is
// "2".
void fnSwitch(char* r, int size, int argc, char** argv) {
    int caseEnd = argc;  // last argument that may be a case or a result
    const char* fallback = nullptr;
    // With four or fewer arguments, the count is checked against a minimum of five. The search
    // below still runs.
    if (argc <= 4) {
        _SCRIPTcheckArgs(argv, argc, 5, 99);
    } else {
        const char* marker = argv[argc - 1];
        // A next-to-last argument that is neither empty nor DEFAULT raises error 4357. In that
        // case every argument after the value is a case or a result, and there is no fallback.
        if (*marker && strxcmp(strXtab_lower, marker, "default") != 0) {
            _SCRIPTerror(4357, argv[0]);
        } else {
            // An even count with a default marker raises error 4357, but the fallback is still
            // used.
            if (argc % 2 == 0) _SCRIPTerror(4357, argv[0]);
            fallback = argv[argc];
            caseEnd = argc - 2;
        }
    }
    const char* value = ARG(1);
    for (int i = 2; i <= caseEnd; i += 2) {
        if (strxcmp(strXtab_lower, argv[i], value) == 0) {
            // Cases match without regard to case. A matching last case that has no result after it
            // yields empty text.
            _SCRIPTput(r, size, i + 1 <= caseEnd ? argv[i + 1] : "");
            return;
        }
    }
    _SCRIPTput(r, size, fallback ? fallback : "");
}

// SWITCH reports nothing when it has its default: five or more arguments, an odd count, and a next-to-last
// argument, known before the call, that is "DEFAULT" (any case) or empty.
bool switchIsQuiet(int argc, const char* const* args) {
    if (argc < 5 || argc % 2 == 0) return false;
    const char* marker = args[argc - 1];
    return marker && (!*marker || strxcmp(strXtab_lower, marker, "default") == 0);
}

// ARG(n, a1, ..., ak) returns an. A negative n counts from the end: ARG(-1, x, y, z) gives n = 3 +
// 1 - 1 = 3, which is "z". When n is out of range, including 0 or a non-number, the result is the
// first true argument, or empty text.
void fnArg(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 99);
    int k = argc - 1;
    long n = atol(ARG(1));
    if (n < 0) n = k + 1 + n;
    if (n >= 1 && n <= k) {
        _SCRIPTput(r, size, argv[n + 1]);
        return;
    }
    for (int i = 2; i <= argc; i++)
        if (_SCRIPTisTrue(argv[i])) {
            _SCRIPTput(r, size, argv[i]);
            return;
        }
    r[0] = 0;
}

void fnEval(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    // The argument's text is evaluated once more as script, within the nesting and run limits of
    // SCRIPT_MAX_NESTING and SCRIPT_NESTED_BUDGET.
    _SCRIPTnestedEval(argv[0], ARG(1), r, size);
}

void fnEntify(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    std::string out;
    size_t limit = (size_t)size - 1;
    for (const char* p = ARG(1); *p && out.size() < limit; p++) {
        unsigned char next = (unsigned char)p[1];
        const char* rep = nullptr;
        // A "<" is escaped only before a letter, "!", "?" or "/", and a "&" only before a letter.
        // So "a<b & c&d" becomes "a&lt;b & c&amp;d".
        if (*p == '<' && (isalpha(next) || (next && strchr("!?/", next)))) rep = "&lt;";
        if (*p == '&' && isalpha(next)) rep = "&amp;";
        // A replacement that would pass size - 1 characters is written as the bare character
        // instead, and the loop stops once the limit is reached.
        if (rep && out.size() + strlen(rep) <= limit)
            out += rep;
        else
            out += *p;
    }
    _SCRIPTput(r, size, out.c_str());
}

}  // namespace

// ISNULL shares ISEMPTY's handler.
int _SCRIPTaddLogicFunctions(_Script* s) {
    static const struct {
        const char* name;
        ScriptFunction f;
    } table[] = {{"NOT", fnNot},       {"ISTRUE", fnIsTrue}, {"ISEMPTY", fnIsEmpty}, {"ISNULL", fnIsEmpty},
                 {"ISNUMBER", fnIsNumber}, {"AND", fnLogic}, {"OR", fnLogic},         {"XOR", fnLogic},
                 {"EQ", fnCompare},    {"NE", fnCompare},    {"LT", fnCompare},       {"LE", fnCompare},
                 {"GT", fnCompare},    {"GE", fnCompare},    {"CONTAINS", fnContains}, {"IF", fnIf},
                 {"SWITCH", fnSwitch}, {"ARG", fnArg},       {"EVAL", fnEval},        {"ENTIFY", fnEntify}};
    int r = 1;
    // r is overwritten on each pass, so the result reflects only the last registration.
    for (const auto& t : table) r = SCRIPTaddFunction(s, t.name, t.f);
    // Their results depend on their arguments alone, and they report nothing with these numbers of arguments.
    static const struct {
        ScriptFunction f;
        int min, max;
        ScriptQuietCheck quiet;
    } pure[] = {{fnNot, 1, 1, nullptr},      {fnIsTrue, 1, 1, nullptr},   {fnIsEmpty, 1, 1, nullptr},
                {fnIsNumber, 1, 1, nullptr}, {fnLogic, 2, 3, nullptr},    {fnCompare, 2, 3, nullptr},
                {fnContains, 2, 3, nullptr}, {fnIf, 3, 3, nullptr},       {fnSwitch, 5, -1, switchIsQuiet}};
    // SWITCH is listed with its quiet check, because whether it reports anything depends on its
    // arguments rather than their count alone.
    for (const auto& p : pure) _SCRIPTaddPureFunction(p.f, p.min, p.max, p.quiet);
    return r;
}
