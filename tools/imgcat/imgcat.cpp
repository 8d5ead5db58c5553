// imgcat: decodes a raster image file and writes it to standard output as raw PNM.
//
//   imgcat [-d data-directory] file     (the built-in data directory by default)
//
// A 1-bit image without a colour table of its own becomes PBM; any other image is widened to 8 bits and
// written through its colour table, as PGM when every entry it uses is grey, else as PPM. Errors go to
// standard error. Exit status: 0 image written, 1 not an image (or bad usage), 2 written but the data was
// damaged or short (part of the image may be missing).
#include <stdio.h>
#include <string.h>

#include "base/err.h"
#include "base/os.h"
#include "graphics/image.h"

namespace {

int gReports = 0;

void onMessage(void*, const char*, const char* text, int number) {
    if (number) gReports++;
    fprintf(stderr, "imgcat: %s\n", text);
}

int usage() {
    fputs("usage: imgcat [-d data-directory] file\n", stderr);
    return 1;
}

// Whether every colour table entry is grey (entries no reader filled are black, which is grey too).
bool allGrey(_Image* image) {
    for (int i = 0; i < IMAGE_LUT_ENTRIES; i++) {
        const unsigned char* e = image->lut + 4 * i;
        if (e[0] != e[1] || e[1] != e[2]) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("imgcat");
    const char* dataDir = nullptr;
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "-d") == 0) {
        dataDir = argv[i + 1];
        i += 2;
    }
    if (i + 1 != argc) return usage();
    OSinitData(dataDir ? dataDir : TAVORIN_DEFAULT_DATA_DIR);
    ERRrouteErrors(nullptr, nullptr);
    ERRsetMessageCallback(nullptr, onMessage, nullptr);
    FILE* f = fopen(argv[i], "rb");
    if (!f) {
        ERRerrNum(nullptr, 2000, argv[i]);
        return 1;
    }
    _Image* image = IMAGEnew(f, 0);
    fclose(f);
    if (!image) return 1;
    int ok;
    if (image->depth == 1 && image->lutUsed == 0) {
        ok = IMAGEwriteP4(image, stdout);
    } else if (IMAGEconvertDepth(image, 8)) {
        ok = allGrey(image) ? IMAGEwriteP5(image, stdout) : IMAGEwriteP6(image, stdout);
    } else {
        ok = 0;
    }
    IMAGEdestroy(image);
    if (fflush(stdout) != 0 || !ok) return 1;
    return gReports ? 2 : 0;
}
