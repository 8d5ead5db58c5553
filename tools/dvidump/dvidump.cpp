// dvidump: lists what the DVI reader makes of a DVI file: the postamble's values, the geometry in points,
// and every item in order, one a line:
//   font NAME SIZE | char set|put CODE | rule set|put WIDTH HEIGHT | move DH DV | pos H V
// Moves and positions are in points (six decimals). The listing's position is kept the way a client
// keeps it: moves add, set rules advance (characters do not: the reader knows no character widths).
//
//   dvidump [-m MAGNIFICATION] FILE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/err.h"
#include "base/os.h"
#include "graphics/dvi.h"

namespace {
struct Position {
    double h = 0, v = 0;
};

void Store(_Dvi*, void* client, double* h, double* v) {
    Position* p = static_cast<Position*>(client);
    *h = p->h;
    *v = p->v;
}
}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("dvidump");
    double mag = 0;
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "-m") == 0) {
        mag = atof(argv[i + 1]);
        i += 2;
    }
    if (i != argc - 1) {
        fprintf(stderr, "usage: dvidump [-m MAGNIFICATION] FILE\n");
        return 2;
    }
    OSinitData(TAVORIN_DEFAULT_DATA_DIR);
    ERRrouteErrors(nullptr, stderr);
    Position pos;
    _Dvi* dvi = DVInew(&pos, Store);
    if (!dvi) return 1;
    int rc = DVIloadFile(dvi, argv[i]);
    if (rc != 0) {
        DVIdestroy(dvi);
        return rc == -2 ? 2 : 1;
    }
    if (mag > 0) DVIsetMag(dvi, mag);
    int32_t num, den, fileMag;
    int maxStack, pages;
    DVIinqPostamble(dvi, &num, &den, &fileMag, &maxStack, &pages);
    printf("num %d den %d mag %d stack %d pages %d scale %d fontsize %d\n", num, den, fileMag, maxStack, pages,
           DVIinqScale(dvi), DVIgetFontSize(dvi));
    double w = 0, h = 0, d = 0;
    DVIgetGeometry(dvi, &w, &h, &d);
    printf("geometry %.6f %.6f %.6f\n", w, h, d);
    DVIstartSeq(dvi);
    _DviItem* item;
    while (DVInextSeq(dvi, &item)) {
        switch (item->type) {
        case DVI_SET_RULE:
        case DVI_PUT_RULE:
            printf("rule %s %d %d\n", item->type == DVI_SET_RULE ? "set" : "put", item->value[0], item->value[1]);
            if (item->type == DVI_SET_RULE) pos.h += item->value[0];
            break;
        case DVI_SET_CHAR:
        case DVI_PUT_CHAR:
            printf("char %s %d\n", item->type == DVI_SET_CHAR ? "set" : "put", item->value[0]);
            break;
        case DVI_MOVE:
            printf("move %.6f %.6f\n", item->d[0], item->d[1]);
            pos.h += item->d[0];
            pos.v += item->d[1];
            break;
        case DVI_SET_POS:
            printf("pos %.6f %.6f\n", item->d[0], item->d[1]);
            pos.h = item->d[0];
            pos.v = item->d[1];
            break;
        case DVI_SELECT_FONT:
            printf("font %s %d\n", item->fontName, item->value[1]);
            break;
        }
    }
    DVIdestroy(dvi);
    return 0;
}
