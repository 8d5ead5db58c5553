// The script interpreter and the standard functions on truth values, comparisons, control, strings and
// words: tables of expressions and the results and messages they must give.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <functional>

#include "base/strpool.h"
#include "styles/scriptint.h"
#include "styletest.h"

using namespace styletest;

namespace {

struct Case {
    const char* text;
    const char* result;
    int error;  // a message number the evaluation must report, 0 for none
};

void expectCases(const std::vector<Case>& cases) {
    init();
    for (const Case& c : cases) {
        errors().clear();
        std::string got = eval(c.text);
        EXPECT_EQ(got, c.result) << c.text;
        if (c.error)
            EXPECT_TRUE(reported(c.error)) << c.text << " should report " << c.error;
        else
            EXPECT_TRUE(errors().empty()) << c.text << " reported " << errors().front();
    }
}

// The interpreter's own handling of text, quotes, commas and parentheses (run through SCRIPTeval, since a
// text without "(" never reaches it through SCRIPTevaluate).
TEST(Script, Tokenizing) {
    init();
    _Script* s = SCRIPTnew();
    ASSERT_NE(s, nullptr);
    SCRIPTaddStandards(s);
    char out[SCRIPT_RESULT_SIZE];
    const Case cases[] = {
        {"A,B", "A,B", 0},
        {"TOUPPER(a,b)", "A", 4355},
        {"X(1", "X(,1)", 0},                       // unclosed: the argument mark and 1 are its arguments
        {"F('', x)", "F(,x)", 0},                  // two arguments, the first empty
        {"FOO( a , b )", "FOO(a ,b )", 0},         // leading blanks dropped, trailing kept, name upper-cased
        {")", "", 2354},
        {"a)b", "ab", 2354},
        {"Chapter: TOUPPER(x)", "Chapter: X", 0},
        {"JOIN('a,b', '(c)')", "a,b(c)", 0},
        {"JOIN(a\\,b, \\))", "a,b)", 0},
        {"JOIN('open", "open", 4356},
        {"LENGTH(TOUPPER(abc)X)", "4", 0},
        {"()", "()", 0},
        {"tolower(ABC)", "abc", 0},
        {"JOIN(\\n)", "\n", 0},
    };
    for (const Case& c : cases) {
        errors().clear();
        EXPECT_STREQ(SCRIPTeval(s, out, sizeof out, c.text), c.result) << c.text;
        if (c.error) {
            EXPECT_TRUE(reported(c.error)) << c.text;
        }
    }
    // Output is cut at the buffer's size.
    EXPECT_STREQ(SCRIPTeval(s, out, 4, "JOIN(abcdef)"), "abc");
    SCRIPTdestroy(s);
}

// A text is tokenized once and its steps replayed: each evaluation must still see the functions its
// interpreter holds at that moment, and report the text's own errors again.
TEST(Script, ReplayedTextsSeeTheirInterpreter) {
    init();
    _Script* a = SCRIPTnew();
    _Script* b = SCRIPTnew();
    auto first = [](char* r, int size, int, char**) { snprintf(r, (size_t)size, "first"); };
    auto second = [](char* r, int size, int, char**) { snprintf(r, (size_t)size, "second"); };
    char out[SCRIPT_RESULT_SIZE];
    const char* text = "<LATE( x )>";
    EXPECT_STREQ(SCRIPTeval(a, out, sizeof out, text), "<LATE(x )>");
    ASSERT_EQ(SCRIPTaddFunction(a, "late", first), 1);
    EXPECT_STREQ(SCRIPTeval(a, out, sizeof out, text), "<first>");
    // Another interpreter, the same text: its own functions, none yet, then its own handler.
    EXPECT_STREQ(SCRIPTeval(b, out, sizeof out, text), "<LATE(x )>");
    ASSERT_EQ(SCRIPTaddFunction(b, "LATE", second), 1);
    EXPECT_STREQ(SCRIPTeval(b, out, sizeof out, text), "<second>");
    EXPECT_STREQ(SCRIPTeval(a, out, sizeof out, text), "<first>");
    // An interpreter made where a destroyed one was finds nothing of the old one's.
    SCRIPTdestroy(a);
    _Script* c = SCRIPTnew();
    EXPECT_STREQ(SCRIPTeval(c, out, sizeof out, text), "<LATE(x )>");
    for (int i = 0; i < 2; i++) {
        errors().clear();
        EXPECT_STREQ(SCRIPTeval(c, out, sizeof out, "a)b 'open"), "ab open");
        EXPECT_TRUE(reported(2354)) << i;
        EXPECT_TRUE(reported(4356)) << i;
    }
    SCRIPTdestroy(b);
    SCRIPTdestroy(c);
}

// A parsed text's calls are reduced straight from its tree unless it is traced; both ways must give the same
// output, the same handler calls (names, arguments, parse positions) in the same order, and the same reports,
// for texts of every shape: nested calls, quotes, escapes, blanks, unknown names, long pieces cut at 1023
// characters, stray and unclosed parentheses, open quotes, and nesting deeper than the tree is used for.
namespace recorder {
std::string log;
_Script* script = nullptr;
void rec(char* result, int size, int argc, char** argv) {
    char* name = nullptr;
    int position = SCRIPTinqParseState(script, &name);
    log += std::string(name ? name : "(null)") + "@" + std::to_string(position) + "/" + std::to_string(argc);
    for (int i = 0; i <= argc; i++) log += std::string("[") + argv[i] + "]";
    log += "\n";
    // Handlers may write into their arguments: the next call must not see it.
    for (int i = 0; i <= argc; i++)
        if (argv[i][0]) argv[i][0] = '#';
    if (argc >= 1 && argv[1][0] && !strncmp(argv[1] + 1, "ong", 3)) {
        std::string big(1100, 'x');
        snprintf(result, (size_t)size, "%s", big.c_str());
        return;
    }
    snprintf(result, (size_t)size, "<%d:%s>", argc, argc ? argv[argc] : "");
}
}  // namespace recorder

TEST(Script, TreeAndTokenListGiveTheSame) {
    init();
    _Script* s = SCRIPTnew();
    ASSERT_NE(s, nullptr);
    SCRIPTaddStandards(s);
    ASSERT_EQ(SCRIPTaddFunction(s, "REC", recorder::rec), 1);
    recorder::script = s;
    uint32_t seed = 12345;
    auto below = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const char* names[] = {"REC", "rec", "Rec ", "JOIN", "TOUPPER", "LENGTH", "NOPE", "add", "IF"};
    const char* words[] = {"a", "b c", "12", " x ", ". : -", "long", "Long", "\\,", "\\)", "\\n", "'q,(r)'", "''", "", "-0"};
    std::function<std::string(int)> expr = [&](int depth) {
        std::string out;
        int items = 1 + (int)below(3);
        for (int i = 0; i < items; i++) {
            uint32_t k = below(10);
            if (k < 4 && depth < 5) {
                out += names[below(sizeof names / sizeof names[0])];
                out += below(4) ? "(" : " (";
                int args = (int)below(4);
                for (int a = 0; a < args; a++) {
                    if (a) out += below(3) ? "," : " , ";
                    out += expr(depth + 1);
                }
                out += ")";
            } else if (k == 4 && !below(8)) {
                out += std::string(600 + below(900), 'L');
            } else if (k == 5 && !below(6)) {
                const char* odd[] = {")", "(", "'open", "x("};
                out += odd[below(4)];
            } else {
                out += words[below(sizeof words / sizeof words[0])];
            }
        }
        return out;
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; i++) texts.push_back(expr(0));
    std::string deep;
    for (int i = 0; i < 40; i++) deep += "REC(a,";
    deep += "b";
    for (int i = 0; i < 40; i++) deep += ")";
    texts.push_back(deep);
    texts.push_back("REC(" + std::string(1500, 'y') + "," + "JOIN(" + std::string(700, 'z') + ", REC(long)))");
    int recorded = 0;
    for (const std::string& text : texts) {
        for (int size : {SCRIPT_RESULT_SIZE, 9}) {
            // The third way runs the tree again, now through what the parsed text remembers of the first.
            std::string outputs[3], logs[3];
            std::vector<std::string> reports[3];
            int positions[3];
            for (int way = 0; way < 3; way++) {
                _SCRIPTuseTokenList(way == 1);
                recorder::log.clear();
                messages().clear();
                char out[SCRIPT_RESULT_SIZE];
                outputs[way] = SCRIPTeval(s, out, size, text.c_str());
                logs[way] = recorder::log;
                reports[way] = messages();
                positions[way] = SCRIPTinqParseState(s, nullptr);
            }
            EXPECT_EQ(outputs[0], outputs[1]) << text;
            EXPECT_EQ(logs[0], logs[1]) << text;
            EXPECT_EQ(reports[0], reports[1]) << text;
            EXPECT_EQ(positions[0], positions[1]) << text;
            EXPECT_EQ(outputs[2], outputs[1]) << text;
            EXPECT_EQ(logs[2], logs[1]) << text;
            EXPECT_EQ(reports[2], reports[1]) << text;
            EXPECT_EQ(positions[2], positions[1]) << text;
            if (!logs[0].empty()) recorded++;
        }
    }
    _SCRIPTuseTokenList(false);
    EXPECT_GT(recorded, 1000);  // the generator reaches the recording handler often
    SCRIPTdestroy(s);
}

// Whole numbers are written as printf writes them, cut to the room given (the last byte is the end).
TEST(Script, WholeNumbersAreWrittenAsPrintfWritesThem) {
    const long values[] = {0, 7, 9, 10, 42, 99, 100, 101, 999, 1000, 12345, 100000, 9876543210L, -1, -10, -99,
                           -100, -1234567, LONG_MAX, LONG_MIN};
    std::vector<long> all(std::begin(values), std::end(values));
    for (long power = 1;; power *= 10) {
        for (long v : {power - 1, power, power + 1}) all.insert(all.end(), {v, -v});
        if (power > LONG_MAX / 10) break;
    }
    for (long v : all) {
        char want[32], got[32];
        snprintf(want, sizeof want, "%ld", v);
        _SCRIPTputLong(got, (int)sizeof got, v);
        EXPECT_STREQ(got, want) << v;
    }
    // Cut short in rooms around the number's length, as printf cuts it.
    for (long v : {123456L, -98L, 999L, 1000L, -100L, 7L, LONG_MIN}) {
        for (int room = 1; room <= 22; room++) {
            char want[32], got[32];
            snprintf(want, (size_t)room, "%ld", v);
            memset(got, 'x', sizeof got);
            _SCRIPTputLong(got, room, v);
            EXPECT_STREQ(got, want) << v << " in " << room;
            EXPECT_EQ(got[room], 'x') << v << " in " << room << ": written past the room";
        }
    }
}

TEST(Script, Registration) {
    init();
    _Script* s = SCRIPTnew();
    auto handler = [](char* r, int size, int argc, char** argv) {
        snprintf(r, (size_t)size, "%s/%d/%s", argv[0], argc, argc ? argv[argc] : "");
    };
    EXPECT_EQ(SCRIPTaddFunction(s, "mine", handler), 1);
    errors().clear();
    EXPECT_EQ(SCRIPTaddFunction(s, "MINE", handler), 0);
    EXPECT_TRUE(reported(2353));
    EXPECT_EQ(SCRIPTaddFunction(s, std::string(80, 'N').c_str(), handler), 0);
    EXPECT_TRUE(reported(2352));
    EXPECT_EQ(SCRIPTaddFunction(nullptr, "X", handler), 0);
    EXPECT_EQ(SCRIPTisKnown(s, "MINE"), 1);
    EXPECT_EQ(SCRIPTisKnown(s, "mine"), 0);
    char out[SCRIPT_RESULT_SIZE];
    EXPECT_STREQ(SCRIPTeval(s, out, sizeof out, "Mine(a, b)"), "MINE/2/b");
    EXPECT_STREQ(SCRIPTeval(s, out, sizeof out, "MINE()"), "MINE/1/");
    char* name = (char*)"x";
    EXPECT_EQ(SCRIPTinqParseState(nullptr, &name), -1);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(SCRIPTinqParseState(s, &name), (int)strlen("MINE()"));
    // More than 20 arguments.
    std::string many = "MINE(";
    for (int i = 1; i <= 30; i++) many += std::to_string(i) + (i < 30 ? "," : ")");
    EXPECT_STREQ(SCRIPTeval(s, out, sizeof out, many.c_str()), "MINE/30/30");
    char buf[SCRIPT_RESULT_SIZE];
    char* argv[] = {(char*)"ZED", (char*)"a", (char*)"b"};
    scriptDefault(buf, sizeof buf, 2, argv);
    EXPECT_STREQ(buf, "ZED(a,b)");
    SCRIPTdestroy(s);
}

TEST(Script, TruthComparisonAndControl) {
    expectCases({
        {"NOT(0.0)", "TRUE", 0},       {"NOT(FALSE)", "TRUE", 0},      {"NOT()", "TRUE", 0},
        {"NOT(no)", "FALSE", 0},       {"NOT(.)", "TRUE", 0},          {"NOT(false)", "TRUE", 0},
        {"ISTRUE(0 0)", "FALSE", 0},   {"ISTRUE(x)", "TRUE", 0},       {"ISEMPTY()", "TRUE", 0},
        {"ISNULL(a)", "FALSE", 0},     {"ISNUMBER(1.5)", "TRUE", 0},   {"ISNUMBER(-1)", "FALSE", 0},
        {"AND(1, x)", "TRUE", 0},      {"AND(1, 0)", "FALSE", 0},      {"OR(0, FALSE)", "FALSE", 0},
        {"OR(0, y)", "TRUE", 0},       {"XOR(1, 1)", "FALSE", 0},      {"XOR(1, 0)", "TRUE", 0},
        {"AND(1)", "FALSE", 4355},
        {"EQ(10, 10.0)", "TRUE", 0},   {"EQ(abc, ABC)", "TRUE", 0},    {"EQ(abc, ABC, yes)", "FALSE", 0},
        {"LT(9, 10)", "TRUE", 0},      {"LT(9a, 10a)", "FALSE", 0},    {"NE(a, b)", "TRUE", 0},
        {"LE(2, 2)", "TRUE", 0},       {"GT(b, A)", "TRUE", 0},        {"GE(1, 2)", "FALSE", 0},
        {"CONTAINS(Harbour, BOUR)", "TRUE", 0}, {"CONTAINS(Harbour, BOUR, 1)", "FALSE", 0},
        {"CONTAINS(abc, x)", "FALSE", 0},
        {"IF(1, yes, no)", "yes", 0},  {"IF(0, yes, no)", "no", 0},    {"IF(, yes, no)", "no", 0},
        {"SWITCH(b, a, 1, b, 2, DEFAULT, 9)", "2", 0},
        {"SWITCH(c, a, 1, b, 2, DEFAULT, 9)", "9", 0},
        {"SWITCH(C, a, 1, c, 3, , 9)", "3", 0},
        {"SWITCH(c, a, 1, b, 2)", "", 4357},
        {"SWITCH(b, a, 1, b, 2)", "2", 4357},
        {"SWITCH(z, a, 1, b, DEFAULT, 9)", "9", 4357},
        {"SWITCH(a, a, 1)", "1", 4355},
        {"ARG(2, x, y, z)", "y", 0},   {"ARG(-1, x, y, z)", "z", 0},   {"ARG(0, , 0, q)", "q", 0},
        {"ARG(7, , 0)", "", 0},
        {"EVAL('ADD(1, 2)')", "3", 0}, {"EVAL('IF(1, TOUPPER(a), b)')", "A", 0},
        {"ENTIFY('<p> & <!x> < 3 &amp')", "&lt;p> & &lt;!x> < 3 &amp;amp", 0},
    });
}

TEST(Script, Strings) {
    expectCases({
        {"LENGTH(abc)", "3", 0},              {"LENGTH()", "0", 0},
        {"INDEX(Harbour, BOUR)", "4", 0},     {"INDEX(abc, z)", "0", 0},
        {"SUBSTR(abcdef, 3)", "cdef", 0},     {"SUBSTR(abcdef, 3, 2)", "cd", 0},
        {"SUBSTR(abc, 10)", "", 0},           {"SUBSTR(abc, 0, 1)", "a", 0},
        {"SUBSTR(abc, 2, -1)", "", 0},        {"SUBSTR(abc, x)", "", 4354},
        {"LEFT(7, 3, 0)", "700", 0},          {"RIGHT(7, 3, 0)", "007", 0},
        {"LEFT(abcdef, 2)", "ab", 0},         {"RIGHT(abcdef, 2)", "ef", 0},
        {"LEFT(ab, 5)", "ab", 0},             {"LEFT(ab, q)", "", 4354},
        {"TOLOWER(AbC)", "abc", 0},           {"TOUPPER(caf\xe9)", "CAF\xc9", 0},
        {"TRANSLATE(abc)", "ABC", 0},         {"TRANSLATE(abcabc, xy, ab)", "xycxyc", 0},
        {"TRANSLATE(abc, xy)", "abc", 0},     {"REVERSE(abc)", "cba", 0},
        {"STRIP('  a  b  ')", "a  b", 0},     {"STRIP('  a  b  ', , n)", "a b", 0},
        {"STRIP('  a  ', , l)", "a  ", 0},    {"STRIP('  a  ', , R)", "  a", 0},
        {"STRIP('xxaxx', x)", "a", 0},        {"STRIP('  a  ', , q)", "  a  ", 0},
        {"STRIP('--a--b--', -, n)", "a-b", 0},
        {"CHANGE(a-b-c, -, +)", "a+b-c", 0},  {"CHANGE(a-b-c, -, +, yes)", "a+b+c", 0},
        {"CHANGE(a-b-c, -)", "ab-c", 0},      {"CHANGE(abc, , x)", "abc", 0},
        {"JOIN(a, b, c)", "abc", 0},          {"CAT()", "", 0},
        {"DJOIN(-, a, b, c)", "a-b-c", 0},    {"DCAT(', ', x)", "x", 0},
        {"CHAR(72 105 0 300)", "Hi", 0},      {"CODE(Hi)", "72 105 ", 0},
        {"CHAR('72\t +105  -3 33x 10000000000000000000065 ')", "Hi!", 0},
        {"CODE(\xe9)", "-23 ", 0},            {"PAGENUM()", "\x11", 0},
        {"IGNORECASE(a.b, .)", "[aA]\\.[bB]", 0},
    });
}

TEST(Script, Words) {
    expectCases({
        {"WORDS('a b  c')", "3", 0},          {"WORDS()", "0", 0},
        {"WORDS(a:b::c, :)", "3", 0},
        {"WORD(a b c, -1)", "c", 0},          {"WORD(a b c, 2)", "b", 0},
        {"WORD(a b c, 0)", "", 0},            {"WORD(a b c, 4)", "", 0},
        {"WORD(a b c, two)", "", 4354},
        {"WORDINDEX(the cat sat, CAT)", "5", 0}, {"WORDINDEX(concat cat, cat)", "8", 0},
        {"WORDINDEX(abc, b)", "0", 0},
        {"WORDNUMBER(the cat sat, sat)", "3", 0},
        {"OFFSETOFWORDN(' ab cd', 2)", "5", 0},
        {"GAMUT(b, a b c, x y z)", "y", 0},   {"GAMUT(d, a b c, x y z, none)", "none", 0},
        {"GAMUT(d, a b c, x y z)", "", 0},    {"GAMUT(C, a b c, x y z)", "z", 0},
        {"TOKEN(a:b::c, :, 4)", "c", 0},      {"TOKEN(a:b::c, :, 3)", "", 0},
        {"TOKEN(a:b, :)", "", 0},
        {"UNIQWORD(a A b a)", "a b a ", 0},   {"SORTWORD(c a b a)", "a a b c ", 0},
        {"SORTWORD(c;a, ;)", "a;c;", 0},
    });
}

TEST(Script, Mapping) {
    expectCases({
        {"PICKCHAR(a1b2, C, 'ISNUMBER(VAR(C))')", "12", 0},
        {"MAPCHAR(abc, C, 'JOIN(VAR(C), -)')", "a-b-c-", 0},
        {"COUNTCHAR(a1b22, C, 'ISNUMBER(VAR(C))')", "3", 0},
        {"MAPWORD(one two, W, 'LENGTH(VAR(W))')", "33", 0},
        {"PICKWORD(one two three, W, 'GT(LENGTH(VAR(W)), 3)')", "three", 0},
        {"COUNTWORD(a:bb:c, W, 'EQ(LENGTH(VAR(W)), 1)', :)", "2", 0},
        {"MAPCHAR(ab, C)", "", 4355},
    });
    // A variable of the caller's pool keeps its value after the mapping.
    _Strpool* vars = STRPOOLnew(3);
    char value[] = "kept";
    STRPOOLadd(vars, "C", value);
    EXPECT_STREQ(SCRIPTevaluate(nullptr, nullptr, vars, 0, "MAPCHAR(xy, C, 'VAR(C)')VAR(C)"), "xykept");
    STRPOOLdestroy(vars);
}

// EVAL and the mapping functions start interpreters of their own; a script that feeds itself to EVAL must
// stop at the nesting limit with a message instead of exhausting the stack.
TEST(Script, NestingStopsAtTheLimit) {
    init();
    _Strpool* vars = STRPOOLnew(3);
    char loop[] = "JOIN(x, EVAL(VAR(S)))";
    STRPOOLadd(vars, "S", loop);
    errors().clear();
    std::string got = SCRIPTevaluate(nullptr, nullptr, vars, 0, "EVAL(VAR(S))");
    EXPECT_TRUE(reported(4358));
    EXPECT_EQ(got, std::string(SCRIPT_MAX_NESTING, 'x'));
    errors().clear();
    EXPECT_EQ(eval("EVAL('EVAL(''ADD(2,2)'')')"), "4");
    STRPOOLdestroy(vars);
}

// A script that fails the same way over and over in one evaluation reports the failure once and then how
// often it came again: here EVAL feeds itself twice at every level, and each of the 2^16 evaluations that
// pass the nesting limit fails alike. A different report, and the next evaluation, are reported afresh.
TEST(Script, RepeatedReportOfOneEvaluationComesOnceWithItsCount) {
    init();
    _Strpool* vars = STRPOOLnew(3);
    char twice[] = "EVAL(VAR(S))EVAL(VAR(S))";
    STRPOOLadd(vars, "S", twice);
    errors().clear();
    messages().clear();
    SCRIPTevaluate(nullptr, nullptr, vars, 0, "EVAL(VAR(S))");
    ASSERT_EQ(errors(), (std::vector<int>{4358, 4363}));
    const long leaves = 1L << SCRIPT_MAX_NESTING;
    EXPECT_NE(messages()[1].find(" " + std::to_string(leaves - 1) + " more times"), std::string::npos)
        << messages()[1];

    // Reports that differ are all made; a repeat is counted only right after its first report.
    errors().clear();
    eval("JOIN(TOUPPER(a,b), TOUPPER(a,b), TOLOWER(a,b), TOUPPER(a,b))");
    EXPECT_EQ(errors(), (std::vector<int>{4355, 4363, 4355, 4355}));
    errors().clear();
    eval("TOUPPER(a,b)");
    EXPECT_EQ(errors(), (std::vector<int>{4355}));
    STRPOOLdestroy(vars);
}

// Mapping functions nested in each other multiply their runs: five levels over 60 characters would run the
// innermost expression 60^5 times. One outer evaluation stops starting nested runs at a fixed budget, and
// the next evaluation has the whole budget again.
TEST(Script, NestedRunsAreBounded) {
    init();
    auto escape = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (strchr("(),\\'", c)) out += '\\';
            out += c;
        }
        return out;
    };
    std::string letters(60, 'a'), expr = "1";
    for (int level = 0; level < 5; level++)
        expr = "COUNTCHAR(" + letters + ", V" + std::to_string(level) + ", " + (level ? escape(expr) : expr) + ")";
    ASSERT_LT(expr.size(), 1023u);
    EXPECT_EQ(eval("COUNTCHAR(" + letters + ", V, 1)"), "60");
    errors().clear();
    eval(expr);
    EXPECT_TRUE(reported(4361));
    errors().clear();
    EXPECT_EQ(eval("PICKCHAR(a1b2, C, 'ISNUMBER(VAR(C))')"), "12");
    EXPECT_TRUE(errors().empty());
}

// A handler that evaluates another script in the middle of an evaluation leaves the outer context, depend
// level and result intact.
TEST(Script, EvaluationFromInsideAHandler) {
    init();
    _Script* s = SCRIPTinqInternalId();
    ASSERT_EQ(SCRIPTaddFunction(s, "INNER", [](char* r, int size, int, char**) {
        const char* inner = SCRIPTevaluate(nullptr, nullptr, nullptr, 0, "TOUPPER(inner)");
        snprintf(r, (size_t)size, "[%s]", inner);
    }), 1);
    _Strpool* vars = STRPOOLnew(3);
    char v[] = "outer";
    STRPOOLadd(vars, "V", v);
    EXPECT_STREQ(SCRIPTevaluate(nullptr, nullptr, vars, 0, "JOIN(INNER(), VAR(V), INNER())"), "[INNER]outer[INNER]");
    EXPECT_EQ(SCRIPTlastDepend(), SCRIPT_DEPEND_OUTSIDE);
    STRPOOLdestroy(vars);
}

// A handler whose script calls the handler again stops at the nesting limit instead of recursing until the
// stack ends; the outer evaluations finish with their own results.
TEST(Script, HandlerRecursionStopsAtTheLimit) {
    init();
    static int depth = 0, deepest = 0;
    ASSERT_EQ(SCRIPTaddFunction(SCRIPTinqInternalId(), "AGAIN", [](char* r, int size, int, char**) {
        depth++;
        if (depth > deepest) deepest = depth;
        const char* inner = SCRIPTevaluate(nullptr, nullptr, nullptr, 0, "JOIN(x, AGAIN())");
        snprintf(r, (size_t)size, "%s", inner);
        depth--;
    }), 1);
    errors().clear();
    std::string got = eval("AGAIN()");
    EXPECT_TRUE(reported(4358));
    EXPECT_EQ(got, std::string(SCRIPT_MAX_NESTING, 'x'));
    EXPECT_EQ(deepest, SCRIPT_MAX_NESTING + 1);
    EXPECT_EQ(eval("TOUPPER(after)"), "AFTER");
}

TEST(Script, EvalCallbackAndTrace) {
    init();
    SCRIPTsetEvalCallback([](void* data, char* name, int argc, char**, char* result, int size) {
        snprintf(result, (size_t)size, "%s%s:%d", (const char*)data, name, argc);
    }, (void*)"cb-");
    EXPECT_EQ(eval("TOUPPER(a, b)"), "cb-TOUPPER:2");
    EXPECT_EQ(eval("NOSUCH(a)"), "NOSUCH(a)");
    SCRIPTsetEvalCallback(nullptr, nullptr);
    EXPECT_EQ(eval("TOUPPER(a)"), "A");
    EXPECT_EQ(SCRIPTevaluateTrace(2), 2);
    testing::internal::CaptureStderr();
    eval("TOUPPER(a)");
    std::string trace = testing::internal::GetCapturedStderr();
    SCRIPTevaluateTrace(0);
    EXPECT_NE(trace.find("Reducing    'TOUPPER'"), std::string::npos) << trace;
    EXPECT_NE(trace.find("  Argument  'a'"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Result      'A'"), std::string::npos) << trace;
}

// A value without "(" is returned as it stands and is constant; results are cut at 1023 characters.
TEST(Script, PlainValuesAndLimits) {
    EXPECT_EQ(eval("plain text, no calls"), "plain text, no calls");
    EXPECT_EQ(SCRIPTlastDepend(), 0);
    std::string big(3000, 'a');
    EXPECT_EQ(eval(big).size(), 1023u);
    EXPECT_EQ(eval("JOIN(" + big + ", " + big + ")").size(), 1023u);
    EXPECT_EQ(eval("LEFT(x, 5000, y)").size(), 1023u);
    EXPECT_EQ(eval("ENV(HOME)"), "");
    setenv("MERO_TEST_VALUE", "seen", 1);
    EXPECT_EQ(eval("ENV(MERO_TEST_VALUE)"), "seen");
    EXPECT_EQ(eval("$(MERO_TEST_VALUE)"), "seen");
    EXPECT_EQ(SCRIPTlastDepend(), SCRIPT_DEPEND_OUTSIDE);
}

}  // namespace
