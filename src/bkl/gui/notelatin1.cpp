// A note's text in Latin-1 for paper. See notelatin1.h.
#include "bkl/gui/notelatin1.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#if !defined(__STDC_ISO_10646__)
#error "wide characters are taken for ISO 10646 code points"
#endif

std::string _BKLnoteLatin1(const char* text, size_t length) {
    if (!text) return "";
    if (MB_CUR_MAX <= 1) return std::string(text, length);
    std::string out;
    out.reserve(length);
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t at = 0;
    while (at < length) {
        wchar_t c = 0;
        size_t n = mbrtowc(&c, text + at, length - at, &state);
        if (n == (size_t)-1 || n == (size_t)-2) {
            out += text[at++];
            memset(&state, 0, sizeof state);
            continue;
        }
        if (n == 0) n = 1;
        // Wide characters are ISO 10646 code points (__STDC_ISO_10646__): Latin-1 is their first 256.
        out += c >= 0 && c <= 0xFF ? (char)(unsigned char)c : BKL_LATIN1_STAND_IN;
        at += n;
    }
    return out;
}
