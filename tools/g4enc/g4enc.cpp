// g4enc: encodes a raster image as a Group 4 file of the image module ("G4", the size line, T.6 data).
//
//   g4enc [-d data-directory] file
//
// Any format the image module reads is accepted; deeper images are dithered to one bit first (a pixel
// darker than red + green + blue = 500 becomes black). The Group 4 file goes to standard output.
#include <stdio.h>
#include <string.h>

#include "base/err.h"
#include "base/os.h"
#include "graphics/image.h"

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("g4enc");
    const char* dataDir = nullptr;
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "-d") == 0) {
        dataDir = argv[i + 1];
        i += 2;
    }
    if (i + 1 != argc) {
        fputs("usage: g4enc [-d data-directory] file\n", stderr);
        return 1;
    }
    OSinitData(dataDir ? dataDir : TAVORIN_DEFAULT_DATA_DIR);
    ERRrouteErrors(nullptr, stderr);
    FILE* f = fopen(argv[i], "rb");
    if (!f) {
        ERRerrNum(nullptr, 2000, argv[i]);
        return 1;
    }
    _Image* image = IMAGEnew(f, 0);
    fclose(f);
    if (!image) return 1;
    int ok = IMAGEdither(image) && IMAGEwriteG4(image, stdout);
    IMAGEdestroy(image);
    return ok && fflush(stdout) == 0 ? 0 : 1;
}
