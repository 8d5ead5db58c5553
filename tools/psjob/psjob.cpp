// psjob: writes a two-page PostScript job with text in three printer fonts, lines, a one-bit bitmap and a
// grey image, to standard output or a file.
//
//   psjob [-d PS_DIR] [-s SPOOLER] [-o FILE] [TEXT...]
//
// PS_DIR is the PostScript data directory (default: the data directory's "ps"); the TEXT arguments are
// printed as lines of the first page (ISO Latin-1 bytes are kept). A FILE that is a regular file, or a
// name not yet taken, gets the job as a save: it is replaced only by a whole job. A job that does not reach
// its FILE or standard output whole (a full disk, the file size limit) is said with the reason and ends with
// status 1, an old FILE left as it was.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/os.h"
#include "base/path.h"
#include "print/print.h"

// A small grey image: the tool's own image record, read through the image calls of PostScript output.
struct _Image {
    int width, height;
    unsigned char* bits;
    unsigned char lut[256 * 4];
};

static int ImageAccess(_Image* image, int* depth, unsigned char** bits, int* stride, unsigned char** lut, int* width,
                       int* height) {
    *width = image->width;
    *height = image->height;
    *depth = 8;
    *bits = image->bits;
    *stride = image->width;
    *lut = image->lut;
    return 0;
}

static void Footer(_Print* job, void*, int page) {
    int header = 0, footer = 0;
    PRINTgetHeaderFooter(job, &header, &footer);
    char text[64];
    snprintf(text, sizeof text, "page %d", page);
    PRINTsetFont(job, "helvetica", "iso8859-1", 0, 0, 9);
    PRINTdrawText(job, text, -1, PRINTinqLeft(job), footer);
}

int main(int argc, char** argv) {
    // Before anything is written (a usage, a banner): a write past the file size limit or into a closed
    // pipe fails with the reason (EFBIG, EPIPE) instead of ending the program on the spot.
    OSinitSignals();
    const char* psDir = nullptr;
    const char* spooler = nullptr;
    const char* outPath = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (i + 1 >= argc) {
            fprintf(stderr, "usage: psjob [-d PS_DIR] [-s SPOOLER] [-o FILE] [TEXT...]\n");
            return 2;
        }
        if (strcmp(argv[i], "-d") == 0) psDir = argv[++i];
        else if (strcmp(argv[i], "-s") == 0) spooler = argv[++i];
        else if (strcmp(argv[i], "-o") == 0) outPath = argv[++i];
        else {
            fprintf(stderr, "psjob: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    OSinitData(TAVORIN_DEFAULT_DATA_DIR);
    char dir[PATH_BUFSIZE];
    if (!psDir) psDir = PATHsprintf(dir, PATH_PS, OSgetDataDir());
    _OsSave* save = outPath ? OSsaveBeginNamedWaiting(outPath, 0666) : nullptr;
    FILE* out = outPath ? OSsaveStream(save) : stdout;
    if (!out) {
        fprintf(stderr, "psjob: cannot write %s: %s\n", outPath, OSsaveProblem(errno));
        return 1;
    }
    static const _PrintImageCalls calls = {ImageAccess};
    PRINTsetImageCalls(&calls);
    _Print* job = PRINTnew(out, psDir, spooler);
    if (!job) {
        if (save) OSsaveEnd(save, 0);
        return 1;
    }
    PRINTsetEndpageCallback(job, Footer, nullptr);
    if (PRINTsetFont(job, "helvetica", "iso8859-1", 'b', 0, 18) != 0) {
        fprintf(stderr, "psjob: no printer font in %s\n", psDir);
        PRINTdestroy(job);
        if (save) OSsaveEnd(save, 0);
        return 1;
    }
    int left = PRINTinqLeft(job), right = PRINTinqRight(job);
    int y = PRINTinqTop(job) + 20;
    PRINTdrawText(job, "Sample job (text, lines, bitmap, image)", -1, left, y);
    PRINTdrawLine(job, left, y + 6, right, y + 6);
    PRINTsetFont(job, "times", "iso8859-1", 0, 0, 12);
    y += 30;
    for (int a = i; a < argc; a++, y += 16) PRINTdrawText(job, argv[a], -1, left, y);
    PRINTdrawText(job, "Escapes: (paren) back\\slash caf\xe9", -1, left, y);
    y += 20;
    PRINTsetFont(job, "courier", "iso8859-1", 0, 'i', 10);
    PRINTdrawText(job, "monospaced italic", -1, left, y);
    y += 10;
    // A frame of lines.
    PRINTdrawLine(job, left, y, left + 200, y);
    PRINTdrawLine(job, left + 200, y, left + 200, y + 100);
    PRINTdrawLine(job, left + 200, y + 100, left, y + 100);
    PRINTdrawLine(job, left, y + 100, left, y);
    // A one-bit checkerboard of 32 x 32 pixels, printed 64 x 64 points.
    unsigned char checker[32 * 4];
    for (int r = 0; r < 32; r++)
        for (int b = 0; b < 4; b++) checker[r * 4 + b] = ((r / 4) & 1) ? 0x0f : 0xf0;
    y = PRINTwriteBits(job, left + 220, y + 64, 32, 32, 64, 64, checker);
    // A grey ramp image of 64 x 40 pixels.
    _Image image;
    image.width = 64;
    image.height = 40;
    image.bits = static_cast<unsigned char*>(malloc(64 * 40));
    for (int p = 0; p < 64 * 40; p++) image.bits[p] = static_cast<unsigned char>((p % 64) * 4);
    for (int c = 0; c < 256; c++) {
        image.lut[4 * c] = image.lut[4 * c + 1] = image.lut[4 * c + 2] = static_cast<unsigned char>(c);
        image.lut[4 * c + 3] = 0;
    }
    y = PRINTwriteImage(job, nullptr, left, y + 20, 0, &image, 64, 40);
    free(image.bits);
    // Second page.
    PRINTpageBreak(job);
    PRINTsetFont(job, "times", "iso8859-1", 'b', 'i', 14);
    PRINTdrawText(job, "Second page", -1, left, PRINTinqTop(job) + 20);
    // The trailer is written and flushed: writes that fail go on failing to the end of the job, so its
    // flush leaves the reason in errno.
    errno = 0;
    PRINTdestroy(job);
    int lastWrite = errno;
    int failure = 0;
    if (save) {
        if (OSsaveEndJob(save, 1, lastWrite) != 0) failure = errno ? errno : EIO;
    } else {
        failure = OScloseOutput(stdout, lastWrite);
    }
    if (failure) {
        fprintf(stderr, "psjob: cannot write %s: %s\n", outPath ? outPath : "the standard output",
                OSsaveProblem(failure));
        return 1;
    }
    return 0;
}
