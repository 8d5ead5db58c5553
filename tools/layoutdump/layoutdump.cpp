// layoutdump: lays out one element of a book with a style sheet at a fixed width, through a client of fixed
// metrics (each byte 10 units), and prints one line per hook call, then the numbered messages reported and
// the pen at the end.
//
//   layoutdump [options] COLLECTION BOOK SHEET [ELEMENT]
//     -width W          box right (box left 0); default 300
//     -band TOP BOTTOM  the visible band; default the whole layout (mode 8 is then added)
//     -mode M           mode word of the pass (decimal or 0x hex)
//     -tags | -fulltags show start and end tags instead of derived texts
//     -resume PART OFF  resume the element at that part and character offset
//     -pen X Y MAXY     the pen to start from; default 0 0 0
//     -text             print only the text of the element text calls, whitespace-normalised
//     -stats            print only counts: lines, text calls, bytes, extent calls, layout seconds
//     -sheetdir DIR     the collection directory the sheet must lie in (default: the sheet's folder)
// ELEMENT defaults to 2, the document element. Exit status 0, 1 when the book or sheet cannot be opened,
// 2 for a usage error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "engine/et.h"
#include "layoutrecorder.h"
#include "styles/styles.h"
#include "views/render.h"

namespace {

std::vector<std::string> messages;

void usage() {
    fprintf(stderr,
            "usage: layoutdump [-width W] [-band TOP BOTTOM] [-mode M] [-tags|-fulltags] [-resume PART OFFSET]\n"
            "                  [-pen X Y MAXY] [-text|-stats] [-sheetdir DIR] COLLECTION BOOK SHEET [ELEMENT]\n");
    exit(2);
}

long number(const char* text) {
    char* end = nullptr;
    long v = strtol(text, &end, 0);
    if (!end || *end) usage();
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("layoutdump");
    OSinit(0);
    OSinitData(getenv("TAVORIN_DATA") ? getenv("TAVORIN_DATA") : TAVORIN_DEFAULT_DATA_DIR);
    ERRsetLookupFile(nullptr, nullptr);
    ERRsetMessageFile(nullptr, nullptr);
    ERRsetMessageCallback(nullptr, [](void*, const char* package, const char* text, int number) {
        if (package && number) messages.push_back(std::to_string(number) + " " + (text ? text : ""));
    }, nullptr);
    ERRrouteErrors(nullptr, nullptr);

    int width = 300, bandTop = 0, bandBottom = 0, mode = 0, part = 0, offset = 0, x = 0, y = 0, maxY = 0;
    bool band = false, textOnly = false, stats = false;
    int tags = 0;
    const char* sheetDir = nullptr;
    std::vector<const char*> args;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto need = [&](int n) {
            if (i + n >= argc) usage();
        };
        if (a == "-width") {
            need(1);
            width = (int)number(argv[++i]);
        } else if (a == "-band") {
            need(2);
            bandTop = (int)number(argv[++i]);
            bandBottom = (int)number(argv[++i]);
            band = true;
        } else if (a == "-mode") {
            need(1);
            mode = (int)number(argv[++i]);
        } else if (a == "-tags") {
            tags = 1;
        } else if (a == "-fulltags") {
            tags = 2;
        } else if (a == "-resume") {
            need(2);
            part = (int)number(argv[++i]);
            offset = (int)number(argv[++i]);
        } else if (a == "-pen") {
            need(3);
            x = (int)number(argv[++i]);
            y = (int)number(argv[++i]);
            maxY = (int)number(argv[++i]);
        } else if (a == "-text") {
            textOnly = true;
        } else if (a == "-stats") {
            stats = true;
        } else if (a == "-sheetdir") {
            need(1);
            sheetDir = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            usage();
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.size() < 3 || args.size() > 4) usage();
    unsigned long element = args.size() == 4 ? (unsigned long)number(args[3]) : 2;
    std::string folder;
    if (!sheetDir) {
        const char* slash = strrchr(args[2], '/');
        folder = !slash ? "." : slash == args[2] ? "/" : std::string(args[2], (size_t)(slash - args[2]));
        sheetDir = folder.c_str();
    }
    _Et* et = ETnew(args[0], args[1]);
    _Styles* sheet = et ? STYLESnewFromFile(sheetDir, args[2]) : nullptr;
    if (!et || !sheet) {
        fprintf(stderr, "layoutdump: cannot open the book %s/%s or the sheet %s\n", args[0], args[1], args[2]);
        for (const std::string& m : messages) fprintf(stderr, "  %s\n", m.c_str());
        ETdestroy(et);
        STYLESdestroy(sheet);
        return 1;
    }
    if (!band) {
        bandTop = 0;
        bandBottom = 0x7fffffff;
        mode |= RENDER_MODE_ALL;
    }
    LayoutRecorder recorder;
    recorder.trace = !textOnly && !stats;
    recorder.keepTexts = textOnly;
    Render render(et, ETgetRoot(et) ? ETgetRoot(et) : 1, sheet, &recorder);
    recorder.install(render);
    if (tags) render.showTags(tags == 2);
    clock_t t0 = clock();
    unsigned long last = render.drawElement(element, offset, bandTop, bandBottom, 0, width, mode, &x, &y, &maxY,
                                            (RenderDrawObject)part);
    double seconds = (double)(clock() - t0) / CLOCKS_PER_SEC;
    if (stats) {
        printf("lines %ld fragments %ld bytes %ld extents %ld seconds %.3f\n", recorder.lines, recorder.textCalls,
               recorder.bytes, recorder.extentCalls, seconds);
    } else if (textOnly) {
        printf("%s\n", LayoutNormalise(LayoutJoinText(recorder.texts)).c_str());
    } else {
        fputs(recorder.out.c_str(), stdout);
        for (const std::string& m : messages) printf("error %s\n", m.c_str());
        printf("end last=%lu pen=%d,%d,%d\n", last, x, y, maxY);
    }
    ETdestroy(et);
    STYLESdestroy(sheet);
    return 0;
}
