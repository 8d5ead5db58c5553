// Multibyte code sets: conversions checked against the C library's iconv over every JIS X 0208 character,
// truncated input, the half-width kana table checked against the Unicode character database, folding and
// classification.
#include "base/mbcs.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

const int SB = 1, SJIS = 8, JIS = 9, EUC = 10;

// iconv of a whole text; false when iconv refuses any of it.
bool Iconv(const char* from, const char* to, const std::string& in, std::string* out) {
    // One descriptor per pair of code sets, kept until the program ends: opening one is slow.
    struct Descriptors {
        std::map<std::string, iconv_t> open;
        ~Descriptors() {
            for (auto& d : open)
                if (d.second && d.second != (iconv_t)-1) iconv_close(d.second);
        }
    };
    static Descriptors cache;
    iconv_t& cd = cache.open[std::string(from) + ">" + to];
    if (!cd) cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    std::vector<char> buf(in.size() * 4 + 16);
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buf.data();
    size_t ol = buf.size();
    bool ok = iconv(cd, &ip, &il, &op, &ol) != (size_t)-1 && iconv(cd, nullptr, nullptr, &op, &ol) != (size_t)-1;
    if (ok) out->assign(buf.data(), op - buf.data());
    return ok;
}

std::string Convert(const std::string& text, int from, int to) {
    std::vector<char> out(2 * text.size() + 2);
    const char* r = STRmbs2mbs(text.c_str(), from, out.data(), to);
    return r ? std::string(r) : std::string("<null>");
}

// iconv's ISO-2022-JP without its escape sequences: the bytes between them, as the system writes JIS.
std::string StripEscapes(const std::string& jis) {
    std::string out;
    for (size_t i = 0; i < jis.size(); i++) {
        if (jis[i] == '\x1b' && i + 2 < jis.size()) {
            i += 2;
            continue;
        }
        out += jis[i];
    }
    return out;
}

std::string Hex(const std::string& s) {
    std::string h;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02X", c);
        h += b;
    }
    return h;
}

TEST(Codesets, SpecificCodes) {
    struct {
        const char* bytes;
        int codeset;
        int code;
    } cases[] = {
        {"\x81\x40", SJIS, 0x2121}, {"\x88\x9F", SJIS, 0x3021}, {"\xE0\x40", SJIS, 0x5F21},
        {"\xB0\xA1", EUC, 0x3021},  {"A", EUC, 0x0141},         {"\x5C", SJIS, 0x205C},
        {"\xB1", SJIS, 0x20B1},     {"A", SJIS, 0x0141},        {"\x8E\xB1", EUC, 0x20B1},
        {"\xE9", SB, 0x01E9},       {"x", 3, 0x0378},
    };
    for (auto& c : cases) {
        const char* next = nullptr;
        EXPECT_EQ(STRmb2wc(c.bytes, c.codeset, &next), c.code) << Hex(c.bytes);
        EXPECT_EQ(next, c.bytes + strlen(c.bytes));
        char back[4];
        EXPECT_EQ(std::string(STRwc2mb(c.code, back, c.codeset)), c.bytes) << Hex(c.bytes);
    }
    char out[8];
    EXPECT_EQ(std::string(STRwc2mb(0x3021, out, JIS)), "\x30\x21");
    EXPECT_EQ(std::string(STRwc2mb(0x01E9, out, SJIS)), "");  // a Latin-1 letter has no Shift-JIS form
    EXPECT_EQ(std::string(STRwc2mb(0x01E9, out, SB)), "\xE9");
    EXPECT_EQ(std::string(STRwc2mb(0x3021, out, SB)), "");
    const char* same = "text";
    EXPECT_EQ(STRmbs2mbs(same, SJIS, out, SJIS), same);
    EXPECT_EQ(_STRchros2dc('a'), 0x0161);
    EXPECT_EQ(_STRchrdc2os(0x0161), 'a');
}

// Every JIS X 0208 character that the C library knows, in EUC-JP, Shift-JIS and ISO-2022-JP: each of the six
// conversions between them gives what iconv gives.
TEST(Codesets, AgreeWithIconvOnEveryDoubleByteCharacter) {
    int checked = 0;
    std::string eucText, sjisText;
    for (int hi = 0x21; hi <= 0x7E; hi++) {
        for (int lo = 0x21; lo <= 0x7E; lo++) {
            std::string euc{(char)(hi | 0x80), (char)(lo | 0x80)}, sjis, jis;
            if (!Iconv("EUC-JP", "SHIFT_JIS", euc, &sjis) || !Iconv("EUC-JP", "ISO-2022-JP", euc, &jis)) continue;
            ASSERT_EQ(STRmb2wc(euc.c_str(), EUC, nullptr), (hi << 8) | lo);
            ASSERT_EQ(Hex(Convert(euc, EUC, SJIS)), Hex(sjis)) << "EUC " << Hex(euc);
            ASSERT_EQ(Hex(Convert(sjis, SJIS, EUC)), Hex(euc)) << "SJIS " << Hex(sjis);
            ASSERT_EQ(Hex(Convert(euc, EUC, JIS)), Hex(StripEscapes(jis))) << "EUC " << Hex(euc);
            ASSERT_EQ(Hex(Convert(jis, JIS, SJIS)), Hex(sjis)) << "JIS " << Hex(jis);
            ASSERT_EQ(Hex(Convert(sjis, SJIS, JIS)), Hex(StripEscapes(jis)));
            ASSERT_EQ(Hex(Convert(jis, JIS, EUC)), Hex(euc));
            eucText += euc;
            sjisText += sjis;
            checked++;
        }
    }
    EXPECT_GT(checked, 6800);  // JIS X 0208 has 6879 characters
    // The whole set as one text, mixed with ASCII (0x5C and 0x7E are left out: the tables differ there).
    std::string ascii;
    for (int c = 0x20; c < 0x7F; c++)
        if (c != 0x5C && c != 0x7E) ascii += (char)c;
    std::string mixedEuc = ascii + eucText.substr(0, 2000) + ascii + eucText.substr(2000) + ascii;
    std::string mixedSjis = ascii + sjisText.substr(0, 2000) + ascii + sjisText.substr(2000) + ascii, jis;
    EXPECT_TRUE(Convert(mixedEuc, EUC, SJIS) == mixedSjis);
    EXPECT_TRUE(Convert(mixedSjis, SJIS, EUC) == mixedEuc);
    ASSERT_TRUE(Iconv("EUC-JP", "ISO-2022-JP", mixedEuc, &jis));
    EXPECT_TRUE(Convert(mixedSjis, SJIS, JIS) == StripEscapes(jis));
    EXPECT_TRUE(Convert(jis, JIS, EUC) == mixedEuc);
}

TEST(Codesets, HalfWidthKatakanaAgreeWithIconv) {
    for (int b = 0xA1; b <= 0xDF; b++) {
        std::string sjis(1, (char)b), euc;
        ASSERT_TRUE(Iconv("SHIFT_JIS", "EUC-JP", sjis, &euc));
        EXPECT_EQ(Hex(Convert(sjis, SJIS, EUC)), Hex(euc));
        EXPECT_EQ(Hex(Convert(euc, EUC, SJIS)), Hex(sjis));
    }
}

// A lead byte as the last byte of a text names no character: conversion stops there and reads nothing past
// the terminator (the texts sit in blocks of exactly their size, for the sanitizer build).
TEST(Codesets, TrailingLeadByteEndsTheText) {
    struct {
        const char* text;
        int from, to;
        const char* expected;
    } cases[] = {
        {"ab\x88", SJIS, EUC, "ab"},     {"ab\xB0", EUC, SJIS, "ab"},     {"\x88", SJIS, EUC, ""},
        {"a\x8E", EUC, SJIS, "a"},        {"x\x88\x9F\x88", SJIS, EUC, "x\xB0\xA1"},
        {"a\x1b$B0", JIS, EUC, "a"},      {"a\x81\x20z", SJIS, EUC, "a"},  // a pair that names nothing
    };
    for (auto& c : cases) {
        size_t n = strlen(c.text) + 1;
        char* text = (char*)malloc(n);
        memcpy(text, c.text, n);
        std::vector<char> out(2 * n + 2);
        EXPECT_STREQ(STRmbs2mbs(text, c.from, out.data(), c.to), c.expected) << Hex(c.text);
        StrWchar wide[16];
        STRmbs2wcs(text, c.from, wide);
        size_t w = 0;
        while (wide[w]) w++;
        EXPECT_LE(w, strlen(c.text));
        const char* next = nullptr;
        if (c.from != JIS) {
            STRmb2wc(text + n - 2, c.from, &next);
            EXPECT_LE(next, text + n - 1) << "never past the terminator";
        }
        free(text);
    }
}

// JIS text is read with its shift state (escape sequences select the character sets) and written as two
// 7-bit bytes per JIS X 0208 character without escape sequences, as stored files and the other readers of
// the system expect. Nothing is dropped: a kanji once became an empty text that lost all after it.
TEST(Codesets, JisIsWrittenWithoutEscapeSequences) {
    std::string sjis = "a\x88\x9F\x88\xA0" "b\xB1" "c";  // a, two kanji, b, a half-width kana, c
    EXPECT_EQ(Hex(Convert(sjis, SJIS, JIS)), Hex("a\x30\x21\x30\x22" "b\xB1" "c"));
    EXPECT_EQ(Convert("a\x1b$B\x30\x21\x30\x22\x1b(Bb\xB1" "c", JIS, SJIS), sjis);
    // ESC ( I selects the half-width katakana of JIS X 0201.
    EXPECT_EQ(Convert("\x1b(I\x31\x1b(Bz", JIS, SJIS), "\xB1z");
}

TEST(Codesets, ConversionToJisStaysInsideTheCallersBuffer) {
    // Callers of STRmbs2mbs provide twice the text's length plus 2 bytes; guard bytes follow. Every text
    // fits whole.
    std::string dense, denseJis;
    for (int i = 0; i < 10; i++) {
        dense += "a\x88\x9F";
        denseJis += "a\x30\x21";
    }
    struct {
        std::string sjis;
        std::string expected;
    } cases[] = {
        {"\x88\x9F", "\x30\x21"},
        {"ab\x88\x9F" "cd", "ab\x30\x21" "cd"},
        {dense, denseJis},
    };
    for (auto& c : cases) {
        size_t room = 2 * c.sjis.size() + 2;
        std::vector<char> out(room + 32, 'Z');
        const char* r = STRmbs2mbs(c.sjis.c_str(), SJIS, out.data(), JIS);
        ASSERT_EQ(r, out.data());
        for (size_t i = room; i < out.size(); i++) ASSERT_EQ(out[i], 'Z') << "written past the room at " << i;
        EXPECT_EQ(Hex(r), Hex(c.expected));
    }
}

// The half-width forms of kana, generated from the Unicode character database by a script.
TEST(Codesets, KanaTableMatchesUnicode) {
    std::string cmd = "python3 '" TEST_SOURCE_DIR "/fixtures/kana_halfwidth.py'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64];
    int lines = 0;
    while (fgets(line, sizeof line, p)) {
        unsigned code;
        char half[16];
        ASSERT_EQ(sscanf(line, "%x %15s", &code, half), 2) << line;
        char mine[4];
        int n = _STRsjisKanaToHalf((int)code, mine);
        EXPECT_EQ(n ? Hex(std::string(mine, n)) : std::string("-"), std::string(half)) << std::hex << code;
        lines++;
    }
    ASSERT_EQ(pclose(p), 0) << "python3 with its unicodedata module is needed to generate the reference";
    EXPECT_EQ(lines, 3 + 86 + 83);
}

TEST(Codesets, TranslateSjis) {
    struct {
        const char* in;
        int flags;
        const char* out;
    } cases[] = {
        {"\x82\x60\x82\x61\x82\x50\x82\x51", 0x0F, "AB12"},   // ＡＢ１２
        {"\x83\x4A", 0x0F, "\xB6"},                           // カ
        {"\x83\x4B", 0x0F, "\xB6\xDE"},                       // ガ
        {"\x83\x70", 0x08, "\xCA\xDF"},                       // パ
        {"\x82\xA9\x82\xAA", 0x10, "\xB6\xB6\xDE"},           // かが
        {"\x82\xA9", 0x08, "\x82\xA9"},                       // hiragana need 0x10
        {"\x83\x90", 0x0F, "\x83\x90"},                       // ヰ has no half-width form
        {"\x82\x60\x82\x81", 0x104, "aa"},                    // Ａａ folded to lower case
        {"\x82\x60\x82\x81", 0x44, "AA"},
        {"\x82\x60", 0x200, "\x82\x81"},                      // full-width upper to full-width lower
        {"\x82\x81", 0x80, "\x82\x60"},
        {"aBc", 0x40, "ABC"},
        {"aBc", 0x100, "abc"},
        {"\x81\x40\x81\x43\x81\x69\x81\x97\x81\x42", 0x01, " ,(@\xA1"},
        {"\x81\x5B", 0x08, "\xB0"},
        {"\x88\x9F", 0x3F, "\x88\x9F"},                       // kanji stay
        {"ab\x82", 0x0F, "ab\x82"},                           // trailing lead byte copied, nothing read after
    };
    for (auto& c : cases) {
        char out[32];
        EXPECT_EQ(Hex(STRtranslateSJIS(c.in, out, c.flags)), Hex(c.out)) << Hex(c.in) << " flags " << c.flags;
        char inPlace[32];
        strcpy(inPlace, c.in);
        EXPECT_EQ(Hex(STRtranslateSJIS(inPlace, inPlace, c.flags)), Hex(c.out));
    }
    char text[32] = "\x82\x60\x82\x61 \x83\x4A MiX";
    EXPECT_EQ(Hex(STRfold(text, SJIS)), Hex("ab \xB6 mix"));
    char latin[] = "MiX\xC9";
    EXPECT_STREQ(STRfold(latin, SB), "mix\xE9");
}

TEST(Codesets, Classification) {
    STRisLeadByte(EUC, 0x41);
    EXPECT_EQ(STRisLeadByte(14, 0x8E), 1);  // tested as EUC-JP
    EXPECT_EQ(STRisLeadByte(14, 0xE0), 1);
    EXPECT_EQ(STRisLeadByte(SJIS, 0xFC), 1);
    EXPECT_EQ(STRisLeadByte(14, 0xA1), 0);  // now Shift-JIS: half-width kana
    EXPECT_EQ(STRisLeadByte(JIS, 0x88), 0);

    int kind;
    EXPECT_EQ(STR_SBCS_cclass(SJIS, ' ', &kind), 0x40);
    EXPECT_EQ(STR_SBCS_cclass(SJIS, '(', &kind), 0x24);
    EXPECT_EQ(STR_SBCS_cclass(SJIS, 'a', &kind), 0x10);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(STR_SBCS_cclass(SJIS, 0xB1, &kind), 0x11);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(STR_SBCS_cclass(SB, '(', &kind), 0x10);
    EXPECT_EQ(STR_SBCS_cclass(SB, 0xA2, &kind), 0x25);

    struct {
        int code, cls, kind;
    } dbcs[] = {{0x82A0, 0x12, 4}, {0x829F, 0x1A, 4}, {0x8341, 0x12, 5}, {0x815B, 0x1A, 5}, {0x889F, 0x12, 8},
                {0x8158, 0x12, 8}, {0x8250, 0x12, 3}, {0x839F, 0x12, 6}, {0x8440, 0x12, 7}, {0x8140, 0x42, 9},
                {0x8142, 0x2A, 9}, {0x8165, 0x26, 9}, {0x8166, 0x2A, 9}, {0x81B0, 0x00, 9}, {0x8740, 0x82, 9}};
    for (auto& d : dbcs) {
        EXPECT_EQ(STR_DBCS_cclass(SJIS, d.code, &kind), d.cls) << std::hex << d.code;
        EXPECT_EQ(kind, d.kind) << std::hex << d.code;
    }
    EXPECT_EQ(STR_DBCS_cclass(EUC, 0x3021, &kind), 0x10);
    EXPECT_EQ(kind, 9);

    EXPECT_EQ(STRbreak_ok_p(0x10, 1, 0x10, 1), 0);  // inside a run of single-byte letters
    EXPECT_EQ(STRbreak_ok_p(0x40, 1, 0x10, 1), 1);  // after a space
    EXPECT_EQ(STRbreak_ok_p(0x12, 8, 0x12, 8), 1);  // between kanji
    EXPECT_EQ(STRbreak_ok_p(0x28, 1, 0x12, 8), 0);  // a forbids a break after it (0x08)
    EXPECT_EQ(STRbreak_ok_p(0x12, 8, 0x26, 9), 0);  // b forbids a break before it (0x04)
    EXPECT_EQ(STRbreak_ok_p(0x42, 9, 0x26, 9), 1);  // ... unless a is a space
}

TEST(Codesets, FindWord) {
    // "  カタカナ漢字abc": the katakana run is the first word, then the kanji, then the letters.
    const char* text = "  \x83\x4A\x83\x5E\x83\x4A\x83\x69\x8A\xBF\x8E\x9A" "abc";
    const char* end = nullptr;
    const char* w = STR_DBCS_find_word(SJIS, text, text, &end);
    EXPECT_EQ(w, text + 2);
    EXPECT_EQ(end, text + 10);
    w = STR_DBCS_find_word(SJIS, text, end, &end);
    EXPECT_EQ(w, text + 10);
    EXPECT_EQ(end, text + 14);
    w = STR_DBCS_find_word(SJIS, text, end, &end);
    EXPECT_EQ(w, text + 14);
    EXPECT_EQ(end, text + 17);
    w = STR_DBCS_find_word(SJIS, text, end, &end);
    EXPECT_EQ(w, text + 17);  // no more words: the end of the text
    const char* dangling = "ab\x88";
    w = STR_DBCS_find_word(SJIS, dangling, dangling, &end);
    EXPECT_EQ(w, dangling);
    EXPECT_EQ(end, dangling + 2);
}

// A book's single-byte text reaches a UTF-8 locale as the same characters in UTF-8 (every byte from 0x80
// up as iconv reads ISO 8859-1), and the "C" locale as its bytes; text of a double-byte code set keeps
// its bytes in both.
TEST(Codesets, BookTextInTheLocale) {
    std::string every;
    for (int b = 1; b < 256; b++) every += (char)b;
    std::string everyUtf8;
    ASSERT_TRUE(Iconv("ISO-8859-1", "UTF-8", every, &everyUtf8));
    const std::string kanji = "\x8A\xBF\x8E\x9A \x83\x4A";
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(setlocale(LC_CTYPE, locale), nullptr);
        bool utf8 = MB_CUR_MAX > 1;
        const struct {
            const char* what;
            std::string text;
            int codeset;
            std::string utf8;
        } cases[] = {
            {"accented title", "Caf\xe9 du manuel", SB, "Caf\xc3\xa9 du manuel"},
            // Code set 1 also holds UTF-8: valid UTF-8 stays as it is, anything else is ISO 8859-1.
            {"UTF-8 title", "Caf\xc3\xa9 du manuel", SB, "Caf\xc3\xa9 du manuel"},
            {"UTF-8 beyond ISO 8859-1", "\xc5\x92uvre \xe2\x82\xac \xf0\x9f\x8d\xb0", SB,
             "\xc5\x92uvre \xe2\x82\xac \xf0\x9f\x8d\xb0"},
            {"UTF-8 and ISO 8859-1 in one text", "Caf\xc3\xa9 cr\xe8me", SB, "Caf\xc3\x83\xc2\xa9 cr\xc3\xa8me"},
            {"ISO 8859-1 that ends in a lead byte", "Caf\xc3", SB, "Caf\xc3\x83"},
            {"code set 0 reads as 1", "Cr\xe8me br\xfbl\xe9" "e", 0, "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e"},
            {"ASCII", "Harbour Kitchen: 12 recipes", SB, "Harbour Kitchen: 12 recipes"},
            {"every byte", every, SB, everyUtf8},
            {"empty", "", SB, ""},
            {"Shift-JIS", kanji, SJIS, kanji},
            {"EUC-JP", "\xb4\xc1\xbb\xfa", EUC, "\xb4\xc1\xbb\xfa"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(Hex(STRtoLocale(c.text.c_str(), c.codeset)), Hex(utf8 ? c.utf8 : c.text));
        }
        EXPECT_EQ(STRtoLocale(nullptr, SB), "");
    }
    setlocale(LC_CTYPE, "C");
}

// UTF-8 as STRtoLocale takes it: shortest forms of the code points up to U+10FFFF without the surrogates.
TEST(Codesets, ValidUtf8) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"Caf\xc3\xa9", true},
        {"\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", true},  // each length's ends
        {"Caf\xe9", false},                  // ISO 8859-1
        {"Cr\xe8me br\xfbl\xe9" "e", false},
        {"\xc3", false},                     // cut short at the end
        {"\xc3 ", false},                    // a lead byte without its continuation
        {"\xa9", false},                     // a continuation byte alone
        {"\xc0\xaf", false},                 // overlong "/"
        {"\xc1\xbf", false},
        {"\xe0\x80\xaf", false},             // overlong, three bytes
        {"\xf0\x80\x80\xaf", false},         // overlong, four bytes
        {"\xed\xa0\x80", false},             // a surrogate
        {"\xed\x9f\xbf", true},              // the last code point before them
        {"\xf4\x90\x80\x80", false},         // beyond U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xfe\xff", false},
        {"\xe2\x82", false},                 // three bytes cut short
    };
    for (const auto& c : cases) EXPECT_EQ(STRisUtf8(c.text), c.valid) << Hex(c.text);
    EXPECT_FALSE(STRisUtf8(nullptr));
}

// What the reader types, from the locale's encoding to the ISO 8859-1 bytes of a single-byte book: in a
// UTF-8 locale, of text valid in the locale, a character beyond ISO 8859-1 standing as the substitute
// character that no book's word holds; in "C" (a single-byte locale, whose bytes are the book's already) and for
// double-byte code sets, never.
TEST(Codesets, TypedTextInIsoLatin1) {
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(setlocale(LC_CTYPE, locale), nullptr);
        bool utf8 = MB_CUR_MAX > 1;
        EXPECT_EQ(STRlocaleIsUtf8(), utf8);
        const struct {
            const char* what;
            std::string text;
            int codeset;
            bool converts;  // in the UTF-8 locale
            std::string latin1;
            bool beyond = false;  // holds a character beyond ISO 8859-1
        } cases[] = {
            {"accented words", "cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e", SB, true, "cr\xe8me br\xfbl\xe9" "e"},
            {"code set 0 reads as 1", "caf\xc3\xa9", 0, true, "caf\xe9"},
            {"ASCII comes out the same", "harbour or (x-ray)", SB, true, "harbour or (x-ray)"},
            {"the last character of ISO 8859-1", "\xc3\xbf \xc2\xa0", SB, true, "\xff \xa0"},
            // A character beyond it stands as a letter that no book's word holds.
            {"a character beyond it", "\xc5\x93uvre", SB, true, "\x1auvre", true},
            {"the euro sign", "10 \xe2\x82\xac", SB, true, "10 \x1a", true},
            {"beside ISO 8859-1 letters", "cr\xc3\xa8me or \xce\xa9mega", SB, true, "cr\xe8me or \x1amega", true},
            {"ISO 8859-1 bytes, not UTF-8", "cr\xe8me", SB, false, ""},
            {"cut short", "caf\xc3", SB, false, ""},
            {"empty", "", SB, true, ""},
            {"Shift-JIS book", "caf\xc3\xa9", SJIS, false, ""},
            {"EUC-JP book", "caf\xc3\xa9", EUC, false, ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::string out = "untouched";
            bool converted = STRfromLocale(c.text.c_str(), c.codeset, &out);
            EXPECT_EQ(converted, utf8 && c.converts);
            EXPECT_EQ(Hex(out), Hex(converted ? c.latin1 : "untouched"));
            // Shown again in the locale, a converted text of ISO 8859-1 characters is what was typed.
            if (converted && !c.latin1.empty() && !c.beyond) {
                EXPECT_EQ(Hex(STRtoLocale(out.c_str(), c.codeset)), Hex(c.text));
            }
        }
        std::string out;
        EXPECT_FALSE(STRfromLocale(nullptr, SB, &out));
    }
    setlocale(LC_CTYPE, "C");
}

TEST(Codesets, WordsBeyondAscii) {
    const struct {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"harbour and boats", {}},
        {"cr\xc3\xa8me", {"cr\xc3\xa8me"}},
        {"(cr\xc3\xa8me or caf\xe9) inside <p>", {"cr\xc3\xa8me", "caf\xe9"}},
        {"\"x-r\xc3\xa9y\" r\xc3\xa9y", {"r\xc3\xa9y"}},        // split at punctuation, each word once
        {"\xc5\x93uvre2 \xe2\x82\xac", {"\xc5\x93uvre2", "\xe2\x82\xac"}},  // characters stay whole
        {"a\xe9" "b\tc\xe9" "d", {"a\xe9" "b", "c\xe9" "d"}},
        {"cr\xe8me or \x1a" "mega", {"cr\xe8me", "\x1a" "mega"}},  // the stand-in of a character beyond ISO 8859-1
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(STRwordsBeyondAscii(c.text), c.words) << c.text;
    EXPECT_EQ(STRwordsBeyondAscii(nullptr), std::vector<std::string>());
}

}  // namespace
