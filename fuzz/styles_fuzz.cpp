// libFuzzer target: style sheets and style scripts. The first byte of an input chooses: even, the rest is a
// sheet file, read and then asked for the computed style (and a sub-style) of every element of a small book
// made once at start; odd, the rest is a script evaluated at every element of that book.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "engine/et.h"
#include "engine/etwrite.h"
#include "styles/script.h"
#include "styles/styles.h"

namespace {

std::string scratch;
_Et* book = nullptr;

void setUp() {
    OSinitData(TAVORIN_DEFAULT_DATA_DIR);
    ERRrouteErrors(nullptr, nullptr);
    char dir[] = "/tmp/styles_fuzz_XXXXXX";
    if (!mkdtemp(dir)) abort();
    scratch = dir;
    _EtwTree* t = ETWnewTree("DOC");
    EtwNode doc = ETWaddElement(t, 1, "DOC", "ID=top");
    for (int i = 0; i < 3; i++) {
        EtwNode s = ETWaddElement(t, doc, "SEC", i == 1 ? "ID=s1 K=v" : nullptr);
        ETWaddText(t, ETWaddElement(t, s, "TITLE", nullptr), "Title text", 10);
        EtwNode tbl = ETWaddElement(t, s, "TBL", nullptr);
        EtwNode row = ETWaddElement(t, tbl, "ROW", nullptr);
        for (int c = 0; c < 3; c++) ETWaddElement(t, row, "C", nullptr);
    }
    EtwOptions o{};
    if (!ETWwriteBook(t, scratch.c_str(), "book", &o)) abort();
    ETWdestroyTree(t);
    book = ETnew(scratch.c_str(), "book");
    if (!book) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!book) setUp();
    if (size < 1) return 0;
    std::string text((const char*)data + 1, size - 1);
    long elements = ETgetNumElements(book, 1);
    if (data[0] % 2 == 0) {
        std::string path = scratch + "/in.v";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) abort();
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        _Styles* s = STYLESnewFromFile(scratch.c_str(), path.c_str());
        for (eid e = 1; s && e <= (eid)elements; e++) {
            if (!STYLESqueryStyle(s, nullptr, book, e)) abort();
            STYLESqueryStyle(s, "#text-before", book, e);
        }
        STYLESdestroy(s);
    } else {
        if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
        for (eid e = 1; e <= (eid)elements; e++)
            if (strlen(SCRIPTevaluate(book, nullptr, nullptr, e, text.c_str())) >= SCRIPT_RESULT_SIZE) abort();
    }
    return 0;
}
