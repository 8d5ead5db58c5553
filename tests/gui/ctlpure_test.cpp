// What the controls decide without a display: bracket matching, list positions, code-set conversion of a
// text, reading a whole stream, and the scans line breaking makes over long lines.
#include <gtest/gtest.h>
#include <ctype.h>
#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/os.h"
#include "gui/ctllist.h"
#include "gui/ctltext.h"

TEST(CtlPureTest, BracketMatching) {
    struct {
        const wchar_t* text;
        long p;
        bool flash;
        long opener;
    } kCases[] = {
        {L"(a(b)c)", 7, true, 0},      // the outer opener, past a nested pair
        {L"(a(b)c)", 5, true, 2},      // the inner pair
        {L"x[a(b]", 6, true, 1},       // other kinds of brackets are ignored
        {L"{a}}", 4, true, -1},        // no opener left: the scan runs off the start
        {L"a)", 2, true, -1},          //
        {L"(ab", 3, false, 0},         // not after a closer
        {L"()", 0, false, 0},          // nothing before the insertion point
        {L"()", 1, false, 0},          // after the opener
        {L"[[]]", 4, true, 0},         //
        {L"[[]]", 3, true, 1},         //
        {L"{(})", 3, true, 0},         // a parenthesis between braces is ignored
        {L"()", 5, false, 0},          // an insertion point beyond the text
    };
    for (const auto& c : kCases) {
        long opener = 99;
        bool flash = _CTLmatchBracket(c.text, (long)wcslen(c.text), c.p, &opener);
        EXPECT_EQ(flash, c.flash) << (const void*)c.text << " at " << c.p;
        if (c.flash) {
            EXPECT_EQ(opener, c.opener) << "case with p " << c.p;
        }
    }
}

TEST(CtlPureTest, ListPositions) {
    // Three items a, b, c: 0 is the last; beyond the end is none, or the last where clamped.
    struct {
        int position, count;
        bool clamp;
        int expected;
    } kCases[] = {
        {1, 3, false, 1}, {2, 3, false, 2}, {3, 3, false, 3}, {0, 3, false, 3}, {4, 3, false, 0},
        {-1, 3, false, 0}, {9, 3, true, 3}, {0, 3, true, 3}, {-2, 3, true, 0}, {1, 0, false, 0},
        {0, 0, true, 0},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(_CTLlistPosition(c.position, c.count, c.clamp), c.expected)
            << c.position << " of " << c.count << (c.clamp ? " clamped" : "");
}

TEST(CtlPureTest, InternalCodeSetConversion) {
    // Equal code sets: the same buffer comes back.
    char* same = strdup("plain text");
    EXPECT_EQ(_CTLconvertText(same, OS_CODESET_SBCS, OS_CODESET_SBCS), same);
    free(same);
    // Malformed multibyte text of any kind stays within the 2n + 2 bytes of its buffer (checked by the
    // sanitizer build) and comes back terminated.
    const char* kMalformed[] = {"\xff\xfe\x8e", "\x8e", "abc\xa4", "\x81", "\x1b$B\x30", "\xa4\xa2\xa4"};
    const int kSets[] = {OS_CODESET_SBCS, OS_CODESET_SJIS, OS_CODESET_JIS, OS_CODESET_EUC};
    for (const char* text : kMalformed) {
        for (int from : kSets) {
            for (int to : kSets) {
                if (from == to) continue;
                char* out = _CTLconvertText(strdup(text), from, to);
                ASSERT_NE(out, nullptr);
                EXPECT_LE(strlen(out), 2 * strlen(text) + 1) << from << "->" << to;
            }
        }
    }
    EXPECT_EQ(_CTLconvertText(nullptr, OS_CODESET_EUC, OS_CODESET_SJIS), nullptr);
}

TEST(CtlPureTest, ReadWholeStreams) {
    // A file with NUL bytes: they are left out, the bytes after them kept.
    std::string bytes("ab\0cd\0\0ef", 9);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    char* text = nullptr;
    size_t length = 0;
    ASSERT_TRUE(_CTLreadStream(f, &text, &length));
    EXPECT_EQ(std::string(text), "abcdef");
    EXPECT_EQ(length, 6u);
    free(text);
    fclose(f);

    // A pipe cannot seek: it is read to its end all the same, beyond the first chunk.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string big(200000, 'x');
    big[150000] = 'y';
    pid_t child = fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) {
        close(fds[0]);
        size_t off = 0;
        while (off < big.size()) {
            ssize_t n = write(fds[1], big.data() + off, big.size() - off);
            if (n <= 0) _exit(1);
            off += (size_t)n;
        }
        _exit(0);
    }
    close(fds[1]);
    FILE* p = fdopen(fds[0], "r");
    ASSERT_TRUE(_CTLreadStream(p, &text, &length));
    EXPECT_EQ(length, big.size());
    EXPECT_EQ(std::string(text), big);
    free(text);
    fclose(p);

    // A read that fails (a folder opened as a file) is a failure with its reason, never an empty text.
    FILE* dir = fopen(".", "r");
    ASSERT_NE(dir, nullptr);
    errno = 0;
    EXPECT_FALSE(_CTLreadStream(dir, &text, &length));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(text, nullptr);
    fclose(dir);
}

// A paste cut to the room left in a field keeps whole characters of the locale's code set only.
TEST(CtlPureTest, PasteCutOnCharacterBoundaries) {
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::string mixed = "a\xc3\xa9\xe2\x82\xacz";  // a, e acute, euro sign, z
    struct Case {
        std::string text;
        long room;
        size_t bytes;
    } cases[] = {
        {mixed, 0, 0},  {mixed, -3, 0},  {mixed, 1, 1}, {mixed, 2, 3},       {mixed, 3, 6},
        {mixed, 4, 7},  {mixed, 99, 7},  {"", 5, 0},    {"ab\xe2\x82", 9, 2}, {"a\xffz", 9, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_CTLfitText(c.text.data(), c.text.size(), c.room), c.bytes) << c.room << " " << c.text;
    EXPECT_EQ(_CTLfitText(nullptr, 4, 4), 0u);
    setlocale(LC_CTYPE, "C");
}

// What a paste keeps of the bytes another client sent: a UTF-8 transfer cut short loses its incomplete
// last character only; a one-line field takes line ends and tabs as spaces and no other control
// character, a multi-line text keeps line ends and tabs; typing refuses the same characters.
TEST(CtlPureTest, PastedAndTypedTextKeepsOnlyWhatTheWidgetHolds) {
    struct Cut {
        std::string bytes;
        size_t kept;
    } cuts[] = {{"", 0},         {"ab", 2},         {"a\xc3", 1},       {"a\xc3\xa9", 3}, {"a\xe2\x82", 1},
                {"a\xe2\x82\xac", 4}, {"a\xf0\x9f\x98", 1}, {"\x80\x80", 2},    {"a\xff", 2}};
    for (const Cut& c : cuts) EXPECT_EQ(_CTLwholeUtf8(c.bytes.data(), c.bytes.size()), c.kept) << c.bytes;
    EXPECT_EQ(_CTLwholeUtf8(nullptr, 3), 0u);

    const std::string sent = std::string("a\tb\nc\rd\x16" "e\x7f" "f\x01", 13) + std::string(1, '\0') + "g";
    EXPECT_EQ(_CTLkeepText(sent, true), "a b c de" "f" "g");
    EXPECT_EQ(_CTLkeepText(sent, false), "a\tb\ncde" "f" "g");
    EXPECT_EQ(_CTLkeepText("caf\xc3\xa9", true), "caf\xc3\xa9");

    struct Typed {
        const char* text;
        bool oneLine, refused;
    } typed[] = {{"a", true, false},      {"\x16", true, true},  {"\x16", false, true}, {"\n", true, true},
                 {"\n", false, false},    {"\t", false, false},  {"\t", true, true},    {"\x7f", false, true},
                 {"\xc3\xa9", true, false}};
    for (const Typed& t : typed)
        EXPECT_EQ(_CTLrefusedTyping(t.text, (int)strlen(t.text), t.oneLine), t.refused) << (int)t.text[0] << t.oneLine;
    EXPECT_FALSE(_CTLrefusedTyping(nullptr, 3, true));
}

// Text the program gives a text widget keeps every byte in a UTF-8 locale: a byte that begins no
// character of the locale, and each byte of a character that stands for one, goes in as a character that
// stands for it, so the widget's text holds only characters of the locale (Motif drops anything else) and
// comes back as the bytes given. Characters of the locale go in as they are; a single-byte locale changes
// nothing.
TEST(CtlPureTest, TextForAWidgetKeepsEveryByte) {
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::string kStandsFor80 = "\xee\xbe\x80", kStandsForE9 = "\xee\xbf\xa9", kStandsForEE = "\xee\xbf\xae",
                      kStandsForBE = "\xee\xbe\xbe", kStandsForFF = "\xee\xbf\xbf";
    struct Case {
        const char* what;
        std::string bytes;
        std::string shown;  // what the widget is given
    } cases[] = {
        {"UTF-8 text", "caf\xc3\xa9 \xce\xa9mega \xe2\x82\xac", "caf\xc3\xa9 \xce\xa9mega \xe2\x82\xac"},
        {"Latin-1 text", "caf\xe9", "caf" + kStandsForE9},
        {"a stray continuation byte", "a\x80" "b", "a" + kStandsFor80 + "b"},
        {"a lead byte at the end", "x\xc3", "x" + std::string("\xee\xbf\x83")},
        {"a lead byte before ASCII", "\xc3(z", "\xee\xbf\x83(z"},
        {"a character that stands for a byte", "\xee\xbe\x80", kStandsForEE + kStandsForBE + kStandsFor80},
        {"the last one", "\xee\xbf\xbf", kStandsForEE + "\xee\xbe\xbf\xee\xbe\xbf"},
        {"a private character just before them", "\xee\xbd\xbf", "\xee\xbd\xbf"},
        {"a surrogate", "\xed\xa0\x80", "\xee\xbf\xad\xee\xbe\xa0" + kStandsFor80},
        {"an overlong slash", "\xc0\xaf", "\xee\xbf\x80\xee\xbe\xaf"},
        {"Latin-1 then UTF-8", "a\xe9\xc3\xa9" "b", "a" + kStandsForE9 + "\xc3\xa9" "b"},
        {"0xFF", "\xff", kStandsForFF},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string shown = _CTLtoWidget(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(shown, c.shown);
        EXPECT_NE(mbstowcs(nullptr, shown.c_str(), 0), (size_t)-1) << "not characters of the locale";
        EXPECT_EQ(_CTLfromWidget(shown.data(), shown.size()), c.bytes);
    }
    // Any bytes but NUL: a deterministic spread of random texts, each short enough to hold odd mixtures.
    unsigned seed = 12345;
    for (int round = 0; round < 2000; round++) {
        std::string bytes;
        size_t length = 1 + round % 23;
        for (size_t i = 0; i < length; i++) {
            seed = seed * 1103515245u + 12345u;
            unsigned char b = (unsigned char)(seed >> 16);
            // Lean towards the bytes of UTF-8 sequences and of the characters that stand for bytes.
            if (round % 3 == 0) b = (unsigned char)(0x80 | (b & 0x3f));
            if (round % 5 == 0 && i % 3 == 0) b = 0xee;
            bytes += (char)(b ? b : 'n');
        }
        std::string shown = _CTLtoWidget(bytes.data(), bytes.size());
        ASSERT_NE(mbstowcs(nullptr, shown.c_str(), 0), (size_t)-1) << round;
        ASSERT_EQ(_CTLfromWidget(shown.data(), shown.size()), bytes) << round;
    }
    EXPECT_EQ(_CTLtoWidget(nullptr, 3), "");
    EXPECT_EQ(_CTLfromWidget(nullptr, 3), "");
    // A single-byte locale: the bytes as they are, both ways.
    setlocale(LC_CTYPE, "C");
    const std::string latin1 = "caf\xe9 \xee\xbe\x80";
    EXPECT_EQ(_CTLtoWidget(latin1.data(), latin1.size()), latin1);
    EXPECT_EQ(_CTLfromWidget(latin1.data(), latin1.size()), latin1);
}

// The classes of a text's characters for line breaking: one for each character, multibyte ones and
// bytes that begin none included; blanks are the one-byte characters isspace calls spaces.
TEST(CtlPureTest, CharacterClassesForLineBreaking) {
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const struct {
        std::string text;
        std::string classes;
    } cases[] = {
        {"ab c", "xx x"},
        {"a\tb\nc\rd\ve\f", "x x\nx x x "},
        {"caf\xc3\xa9 \xe2\x82\xac", "xxxx x"},
        {"\xe9t\xe9 \xee\xbf\xa9", "xxx x"},
        {"x\xe2\x82", "xxx"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(_CTLcharClasses(c.text.data(), c.text.size()), c.classes) << c.text;
    EXPECT_EQ(_CTLcharClasses(nullptr, 4), "");
    setlocale(LC_CTYPE, "C");
    EXPECT_EQ(_CTLcharClasses("caf\xc3\xa9 ", 6), "xxxxx ");
}

namespace {

// The class of each character of an ASCII text, as the scan reads them: position p is text[p].
std::function<char(long)> ClassesOf(const std::string& text) {
    return [text](long p) {
        EXPECT_TRUE(p >= 0 && p < (long)text.size()) << "read at " << p;
        if (p < 0 || p >= (long)text.size()) return 'x';
        unsigned char c = (unsigned char)text[(size_t)p];
        return c == '\n' ? '\n' : isspace(c) ? ' ' : 'x';
    };
}

// The scan for blanks without bounds: the first blank at or after `from`, and with `include` the end of
// the run of blanks from there; the end of the text when there is none.
long Unbounded(const std::string& text, long from, bool include) {
    long p = from, total = (long)text.size();
    while (p < total && !isspace((unsigned char)text[(size_t)p])) p++;
    if (include)
        while (p < total && isspace((unsigned char)text[(size_t)p])) p++;
    return p;
}

}  // namespace

// Line breaking's scans for blanks look no further than the reach: a word longer than the reach ends
// there for them, and a run of blanks counts as broken by a character that is none at each multiple of
// the reach that follows as many blanks. Texts without such words and runs get the answers of a scan
// without bounds.
TEST(CtlPureTest, BlankScansForLineBreakingStopAtTheReach) {
    const long reach = 4;
    const std::string run = "a" + std::string(20, ' ') + "b";  // blanks at 1..20; 8, 12, 16, 20 count as none
    const struct {
        std::string text;
        long from;
        long plain, include;  // without and with include
    } cases[] = {
        {"ab cd", 0, 2, 3},
        {"ab cd", 2, 2, 3},
        {"ab cd", 3, 5, 5},
        {"ab  \t cd", 1, 2, 6},
        {" x", 0, 0, 1},
        {"abc", 0, 3, 3},
        {"", 0, 0, 0},
        {"ab\n\ncd", 0, 2, 4},
        {"abcd efg", 0, 4, 5},
        {"abcdefgh ij", 0, 4, 4},  // a word longer than the reach
        {"abcdefgh ij", 5, 8, 9},
        {run, 0, 1, 8},
        {run, 3, 3, 8},
        {run, 8, 9, 12},
        {run, 17, 17, 20},
        {run, 20, 22, 22},
        {"x" + std::string(4, ' ') + "\n" + std::string(6, ' ') + "y", 6, 6, 8},  // a line end counts as a blank
        {std::string(12, ' ') + "z", 0, 0, 4},
        {std::string(12, ' ') + "z", 4, 5, 8},
        {std::string(12, '\n') + "z", 0, 0, 8},  // and always as one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" from " + std::to_string(c.from));
        long total = (long)c.text.size();
        EXPECT_EQ(_CTLscanBlanks(ClassesOf(c.text), c.from, total, false, reach), c.plain);
        EXPECT_EQ(_CTLscanBlanks(ClassesOf(c.text), c.from, total, true, reach), c.include);
    }
    // Texts whose words and runs of blanks are at most the reach long: the answers of the unbounded scan,
    // from every position.
    unsigned seed = 99;
    for (int round = 0; round < 300; round++) {
        // Words and runs of blanks by turns, each 1 to `reach` characters long.
        std::string text;
        for (bool word = round % 2; text.size() < 60; word = !word) {
            for (long n = 0, length = 1 + (long)(seed >> 16) % reach; n < length; n++) {
                seed = seed * 1103515245u + 12345u;
                text += word ? "ab"[(seed >> 16) % 2] : " \t\n"[(seed >> 16) % 3];
            }
        }
        for (long from = 0; from <= (long)text.size(); from++) {
            for (bool include : {false, true})
                ASSERT_EQ(_CTLscanBlanks(ClassesOf(text), from, (long)text.size(), include, reach),
                          Unbounded(text, from, include))
                    << round << " \"" << text << "\" from " << from << (include ? " with" : " without") << " include";
        }
    }
}
