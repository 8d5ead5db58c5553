// libFuzzer target: the single-byte word parser. The parser's own pass must give exactly what its general
// loop gives through the same hooks: segments, words, punctuation before and after, kinds, where the next
// call goes on, and nothing written past the sizes given. Input: byte 0 chooses the output sizes, bytes 1
// and 2 change one character's class for the run (byte, class bits), the rest is the text.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "base/chartab.h"
#include "base/words.h"
#include "support/wordsplit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const int sizes[][2] = {{1100, 64}, {5, 3}, {0, 0}, {1, 1}, {2, 2}, {9, 17}, {17, 9}, {64, 0}};
    const int* s = sizes[data[0] % 8];
    unsigned char changed = data[1], saved = strItab_global[changed];
    strItab_global[changed] = data[2];
    std::string text((const char*)data + 3, size - 3);  // a NUL inside ends the text, as it ends a C string
    InstallWrappedSingleByteHooks();
    std::string general = SplitRender(text.c_str(), s[0], s[1]);
    UTILsetWordParser(1, 0);
    std::string own = SplitRender(text.c_str(), s[0], s[1]);
    strItab_global[changed] = saved;
    if (own != general || own.find("#overrun") != std::string::npos || own.find("#unterminated") != std::string::npos)
        abort();
    return 0;
}
