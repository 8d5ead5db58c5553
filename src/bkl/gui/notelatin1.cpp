// A note's text in Latin-1 for paper. See notelatin1.h.
#include "bkl/gui/notelatin1.h"

#include <stdlib.h>

#include "base/str.h"

#if !defined(__STDC_ISO_10646__)
#error "wide characters are taken for ISO 10646 code points"
#endif

std::string _BKLnoteLatin1(const char* text, size_t length) {
    if (!text) return "";
    std::string out;
    out.reserve(length);
    if (MB_CUR_MAX <= 1) {
        for (size_t i = 0; i < length; i++)
            if (text[i]) out += text[i];
        return out;
    }
    STReachLocaleChar(text, length, [&out](const char* bytes, size_t, long code) {
        // NUL bytes are left out, as the note's window leaves them out; bytes that begin no character are
        // kept; wide characters are ISO 10646 code points (__STDC_ISO_10646__): Latin-1 is their first 256.
        if (code == 0) return;
        if (code < 0)
            out += *bytes;
        else
            out += code <= 0xFF ? (char)(unsigned char)code : BKL_LATIN1_STAND_IN;
    });
    return out;
}
