// printbook: prints an element of a compiled book and its subtree to a PostScript file with a print sheet,
// without a display (raster and text figures print; equations and CGM pictures need a display).
//
//   printbook [-e ELEMENT] [-o FILE] [-nographics] COLLECTION BOOK SHEET
//
// ELEMENT defaults to the book's document element (2). The job goes to FILE or standard output; once it
// has arrived whole, the page count and the seconds spent go to standard error as "pages N seconds S". A
// FILE that is a regular file, or a name not yet taken, gets the job as a save: a new file beside the name
// replaces it once the job is whole, so a link at the name is replaced (what it leads to is left alone),
// and a job that cannot be written whole (a full disk, the file size limit) leaves the old file as it was,
// says why and ends with status 1. Any other FILE (a FIFO, a device) is written as named; a FIFO that
// nobody reads yet is waited for, as the shell's ">" waits. A job that does not reach its FILE or standard
// output whole (a full disk, /dev/full, a pipe whose reader went) is said with the reason and ends with
// status 1.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "base/path.h"
#include "engine/et.h"
#include "engine/index.h"
#include "print/print.h"
#include "styles/styles.h"
#include "views/printer.h"

// A script of the sheet that fails while the book is laid out says only what went wrong: name the sheet
// first, once, as the reader does in its message log.
static void SheetFault(void* data, const char*, const char*, int) {
    bool* named = (bool*)data;
    _Styles* sheet = STYLESinqComputing();
    if (*named || !sheet) return;
    *named = true;
    fprintf(stderr, "printbook: a script of the style sheet %s failed while the book was styled\n",
            STYLESinqSource(sheet));
}

static int Usage() {
    fprintf(stderr, "usage: printbook [-e ELEMENT] [-o FILE] [-nographics] COLLECTION BOOK SHEET\n");
    return 2;
}

int main(int argc, char** argv) {
    // Before anything is written (a usage, a banner): a write past the file size limit or into a closed
    // pipe fails with the reason (EFBIG, EPIPE) instead of ending the program on the spot.
    OSinitSignals();
    unsigned long element = 2;
    const char* outPath = nullptr;
    bool graphics = true;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (strcmp(argv[i], "-e") == 0 && i + 1 < argc)
            element = strtoul(argv[++i], nullptr, 10);
        else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            outPath = argv[++i];
        else if (strcmp(argv[i], "-nographics") == 0)
            graphics = false;
        else
            return Usage();
    }
    if (argc - i != 3) return Usage();
    const char* coll = argv[i];
    const char* book = argv[i + 1];
    std::string sheetPath = argv[i + 2];
    OSinitData(TAVORIN_DEFAULT_DATA_DIR);
    ERRrouteErrors(nullptr, stderr);
    _Et* et = ETnew(coll, book);
    if (!et) {
        fprintf(stderr, "printbook: cannot open the book %s in %s\n", book, coll);
        return 1;
    }
    std::string folder = sheetPath.find('/') == std::string::npos ? "." : sheetPath.substr(0, sheetPath.rfind('/'));
    _Styles* sheet = STYLESnewFromFile(folder.c_str(), sheetPath.c_str());
    if (!sheet) {
        fprintf(stderr, "printbook: cannot read the sheet %s\n", sheetPath.c_str());
        ETdestroy(et);
        return 1;
    }
    bool sheetNamed = false;
    ERRsetMessageCallback(nullptr, SheetFault, &sheetNamed);
    // The sheet's queries (a cross-reference's IDMATCH, QUERY) ask the book's own index; a book without
    // one is said and printed without what they find.
    _Index* index = INDEXnewOfBook(OSgetDataDir(), et);
    STYLESsetIndexId(sheet, index);
    FILE* out = stdout;
    _OsSave* save = nullptr;
    if (outPath) {
        // A regular file is replaced only by a whole job; a device, a FIFO or a name that stands for one of
        // them or for a descriptor (/dev/stdout) is written in place (the save decides). Nothing here runs
        // while the job waits, so a FIFO's reader is waited for.
        save = OSsaveBeginNamedWaiting(outPath, 0666);
        out = save ? OSsaveStream(save) : nullptr;
    }
    if (!out) {
        fprintf(stderr, "printbook: cannot write %s: %s\n", outPath, OSsaveProblem(errno));
        STYLESdestroy(sheet);
        INDEXdestroy(index);
        ETdestroy(et);
        return 1;
    }
    char psDir[PATH_BUFSIZE];
    PATHsprintf(psDir, PATH_PS, OSgetDataDir());
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    Printer* printer = new Printer(nullptr, out, psDir, nullptr);
    int status = 1;
    if (printer->setRenderer(et, sheet) && printer->startJob()) {
        printer->toggleGraphics(graphics ? 1 : 0);
        printer->printElement(element);
        status = 0;
    }
    int pages = PRINTinqPageCount(printer->job());
    // The trailer is written and flushed: writes that fail (a full disk) go on failing to the end of the
    // job, so its flush leaves the reason in errno.
    errno = 0;
    delete printer;
    int lastWrite = errno;
    // The old file is replaced only by a whole job; one written in place says whether it got there whole.
    if (save && OSsaveEndJob(save, status == 0, lastWrite) != 0) {
        fprintf(stderr, "printbook: cannot write %s: %s\n", outPath, OSsaveProblem(errno));
        status = 1;
    }
    // Standard output is held to the same: every write of the job, its flush and its close went through.
    if (!save && status == 0) {
        int failure = 0;
        errno = 0;
        if (fflush(stdout) != 0 || ferror(stdout))
            failure = errno ? errno : lastWrite ? lastWrite : EIO;
        else if (fclose(stdout) != 0)
            failure = errno ? errno : EIO;
        if (failure) {
            fprintf(stderr, "printbook: cannot write the standard output: %s\n", OSsaveProblem(failure));
            status = 1;
        }
    }
    // The figures describe a job that was printed: after a failure, the reason is the last line said.
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (status == 0)
        fprintf(stderr, "pages %d seconds %.3f\n", pages,
                (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9);
    STYLESdestroy(sheet);
    INDEXdestroy(index);
    ETdestroy(et);
    return status;
}
