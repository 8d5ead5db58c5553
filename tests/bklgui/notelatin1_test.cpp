// A note's text for the printer's Latin-1 encoding, without a display: in a UTF-8 locale the characters
// Latin-1 has become their bytes, any other one stand-in, and bytes that begin no character (Latin-1 text
// already) stay; in a single-byte locale the bytes stay as they are; NUL bytes are left out in both.
#include <gtest/gtest.h>
#include <locale.h>

#include <string>

#include "bkl/gui/notelatin1.h"

using namespace std::string_literals;

TEST(NoteLatin1, CharactersLatin1HasBecomeItsBytes) {
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const struct {
        const char* what;
        std::string text;
        std::string printed;
    } cases[] = {
        {"ASCII", "Remember the milk\n", "Remember the milk\n"},
        {"letters of Latin-1 and one beyond", "caf\xc3\xa9 \xce\xa9mega", "caf\xe9 ?mega"},
        {"the first and last of Latin-1's upper half", "\xc2\xa0\xc3\xbf", "\xa0\xff"},
        {"one stand-in a character, whatever its length", "\xe2\x82\xac\xf0\x9f\x98\x80!", "?" "?!"},
        {"Latin-1 text is kept", "caf\xe9 na\xefve", "caf\xe9 na\xefve"},
        {"a character cut short at the end", "ab\xe2\x82", "ab\xe2\x82"},
        {"a stray byte between characters", "\xc3\xa9\x80\xc3\xa9", "\xe9\x80\xe9"},
        {"empty", "", ""},
        {"NUL bytes are left out, not the text after them", "caf\xc3\xa9\0 ok\0"s, "caf\xe9 ok"},
        {"only NUL bytes", "\0\0"s, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_BKLnoteLatin1(c.text.data(), c.text.size()), c.printed) << c.what;
    EXPECT_EQ(_BKLnoteLatin1(nullptr, 4), "");
    // A single-byte locale: the bytes are the printer's as they are.
    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
    const std::string bytes = "caf\xc3\xa9 \xce\xa9mega \xe9";
    EXPECT_EQ(_BKLnoteLatin1(bytes.data(), bytes.size()), bytes);
    // Its NUL bytes are left out all the same.
    const std::string withNul = "caf\xe9\0 \0ok"s;
    EXPECT_EQ(_BKLnoteLatin1(withNul.data(), withNul.size()), "caf\xe9 ok");
}
