// libFuzzer target: the layout engine over random sheets and books. The input is a style sheet, a NUL byte,
// and a book description: each byte of it opens an element of one of a few types (their styles are what
// the sheet sets), closes the current element, or adds text of a length the byte gives (letters, blanks,
// newlines and tabs). The book is written, then laid out whole and in a narrow band at a width and mode the
// last two bytes choose, through the recording client of fixed metrics. A crash, a hang or a read past a
// buffer is a finding; layout errors are not.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../tools/layoutdump/layoutrecorder.h"
#include "base/err.h"
#include "base/os.h"
#include "engine/et.h"
#include "engine/etwrite.h"
#include "styles/styles.h"
#include "views/render.h"

namespace {

std::string scratch;

void setUp() {
    OSinitData(TAVORIN_DEFAULT_DATA_DIR);
    ERRrouteErrors(nullptr, nullptr);
    char dir[] = "/tmp/layout_fuzz_XXXXXX";
    if (!mkdtemp(dir)) abort();
    scratch = dir;
}

const char* const kTypes[] = {"P", "ROW", "C1", "C2", "PRE", "T", "I", "SEC"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (scratch.empty()) setUp();
    const uint8_t* nul = (const uint8_t*)memchr(data, 0, size);
    if (!nul || size < 3) return 0;
    std::string sheetText((const char*)data, (size_t)(nul - data));
    const uint8_t* ops = nul + 1;
    size_t opCount = size - (size_t)(ops - data);
    int width = opCount >= 2 ? (int)ops[opCount - 2] * 4 : 300;
    int mode = opCount >= 1 ? (int)(ops[opCount - 1] & 0x7f) : 0;

    _EtwTree* t = ETWnewTree("DOC");
    std::vector<EtwNode> open{ETWaddElement(t, 1, "DOC", nullptr)};
    std::string text;
    for (size_t i = 0; i + 2 < opCount && open.size() < 64; i++) {
        uint8_t op = ops[i];
        if (op < 0x40) {
            EtwNode n = ETWaddElement(t, open.back(), kTypes[op % 8], nullptr);
            if (n) open.push_back(n);
        } else if (op < 0x50) {
            if (open.size() > 1) open.pop_back();
        } else {
            text.clear();
            for (int k = 0; k < (op - 0x50) * 3 + 1; k++) text += "ab c\nd\tefghij  "[(k * 7 + op) % 16];
            ETWaddText(t, open.back(), text.c_str(), (long)text.size());
        }
    }
    EtwOptions o{};
    bool written = ETWwriteBook(t, scratch.c_str(), "book", &o);
    ETWdestroyTree(t);
    if (!written) return 0;
    std::string path = scratch + "/in.v";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(sheetText.data(), 1, sheetText.size(), f);
    fclose(f);
    _Et* et = ETnew(scratch.c_str(), "book");
    _Styles* sheet = et ? STYLESnewFromFile(scratch.c_str(), path.c_str()) : nullptr;
    if (et && sheet) {
        LayoutRecorder rec;
        rec.trace = false;
        rec.keepTexts = false;
        Render r(et, 1, sheet, &rec);
        rec.install(r);
        if (mode & 1) r.showTags(mode & 2);
        int x = 0, y = 0, maxY = 0;
        r.drawElement(2, 0, 0, 0x7fffffff, 0, width, RENDER_MODE_ALL | (mode & 0x30), &x, &y, &maxY);
        x = y = maxY = 0;
        r.drawElement(2, 0, 0, 40, 10, width, mode & 0x74, &x, &y, &maxY);
        x = y = maxY = 0;
        r.drawElement(3, mode, 0, 100, 0, width, 0, &x, &y, &maxY, (RenderDrawObject)(mode % 15));
    }
    STYLESdestroy(sheet);
    ETdestroy(et);
    return 0;
}
