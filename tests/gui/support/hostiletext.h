// The text the hostile selection owner (tests/gui/hostile_owner.cpp) serves, shared with the tests that
// check what a paste kept of it.
#ifndef TAVORIN_TESTS_GUI_HOSTILETEXT_H
#define TAVORIN_TESTS_GUI_HOSTILETEXT_H

#include <string>

#define HOSTILE_TEXT_LETTERS "abcdefghijklmnopqrstuvwxyz0123456789"

// `length` bytes of the text from byte `offset` on.
inline std::string HostileText(unsigned long length, unsigned long offset = 0) {
    static const char letters[] = HOSTILE_TEXT_LETTERS;
    std::string text(length, ' ');
    for (unsigned long i = 0; i < length; i++) text[i] = letters[(offset + i) % (sizeof letters - 1)];
    return text;
}

#endif
