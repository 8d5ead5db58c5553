// olftool: stroke-font files.
//
//   olftool convert FONT.jhf OUT.fnt    Hershey font (one glyph a record, codes from 32 up) to a font file
//   olftool copy IN.fnt OUT.fnt         read a font file and write it again
//   olftool info IN.fnt                 header words and glyph table
//   olftool dump IN.fnt CHAR [SIZE]     the strokes the renderer makes of a character (CHAR is one
//                                       character or a decimal code with a leading '#'), at SIZE (1000)
//
// Hershey coordinates are letters: a value is the letter's code minus 'R', y grows downwards with the
// baseline at 9, and " R" lifts the pen. The converted glyph keeps each stroke as an open stroke ('l'
// then 'd' commands) in font units of 16 per Hershey unit; the font size is 512 units.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "graphics/olf.h"

namespace {

const int kScale = 16;
const int kBaseline = 9;
const int kUnits = 512;

struct Glyph {
    int left = 0, right = 0;
    std::vector<std::vector<std::pair<int, int>>> strokes;
};

// Reads the glyph records of a Hershey file; records may run over several lines.
bool ReadHershey(const char* path, std::vector<Glyph>* glyphs) {
    FILE* in = fopen(path, "r");
    if (!in) return false;
    std::string data;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) data.append(buffer, n);
    fclose(in);
    size_t p = 0;
    bool ok = true;
    while (p < data.size()) {
        while (p < data.size() && (data[p] == '\n' || data[p] == '\r')) p++;
        if (p + 8 > data.size()) break;
        int count = atoi(data.substr(p + 5, 3).c_str());
        p += 8;
        std::string pairs;
        while (p < data.size() && static_cast<int>(pairs.size()) < 2 * count) {
            if (data[p] != '\n' && data[p] != '\r') pairs.push_back(data[p]);
            p++;
        }
        if (count < 1 || static_cast<int>(pairs.size()) < 2 * count) {
            ok = false;
            break;
        }
        Glyph g;
        g.left = pairs[0] - 'R';
        g.right = pairs[1] - 'R';
        g.strokes.emplace_back();
        for (int i = 1; i < count; i++) {
            char a = pairs[2 * i], b = pairs[2 * i + 1];
            if (a == ' ' && b == 'R') {
                g.strokes.emplace_back();
                continue;
            }
            g.strokes.back().push_back({(a - 'R' - g.left) * kScale, (kBaseline - (b - 'R')) * kScale});
        }
        glyphs->push_back(g);
    }
    return ok && !glyphs->empty();
}

// Writes a font as the whole new contents of the file to: into a temporary file beside it, renamed over
// the old file only once the font is written whole, so that a failed write (a full disk, the file size
// limit) leaves the old file as it was, under each of its names. 0, or 1 with the reason said.
int WriteFont(OFont* font, const char* to) {
    _OsSave* save = OSsaveBeginNamedWaiting(to, 0666);
    if (!save) {
        fprintf(stderr, "olftool: cannot write %s: %s\n", to, OSsaveProblem(errno));
        return 1;
    }
    errno = 0;
    int rc = OFontWrite(font, OSsaveStream(save));
    int lastWrite = errno ? errno : EIO;
    int failure = 0;
    if (rc != 0) {
        OSsaveEnd(save, 0);
        failure = lastWrite;
    } else if (OSsaveEndJob(save, 1, lastWrite) != 0) {
        failure = errno ? errno : EIO;
    }
    if (!failure) return 0;
    fprintf(stderr, "olftool: cannot write %s: %s\n", to, OSsaveProblem(failure));
    return 1;
}

int Convert(const char* from, const char* to) {
    std::vector<Glyph> glyphs;
    if (!ReadHershey(from, &glyphs)) {
        fprintf(stderr, "olftool: %s is not a Hershey font\n", from);
        return 1;
    }
    if (glyphs.size() > 223) glyphs.resize(223);  // codes 32..254; 255 marks the end
    std::vector<uint16_t> words;
    std::vector<OFontGlyph> table;
    for (size_t i = 0; i < glyphs.size(); i++) {
        OFontGlyph e;
        e.code = static_cast<unsigned char>(32 + i);
        e.advance = static_cast<int16_t>((glyphs[i].right - glyphs[i].left) * kScale);
        e.second = 0;
        e.offset = static_cast<uint32_t>(words.size());
        for (auto& stroke : glyphs[i].strokes) {
            for (size_t k = 0; k < stroke.size(); k++) {
                words.push_back(k == 0 ? 'l' : 'd');
                words.push_back(static_cast<uint16_t>(static_cast<int16_t>(stroke[k].first)));
                words.push_back(static_cast<uint16_t>(static_cast<int16_t>(stroke[k].second)));
            }
        }
        table.push_back(e);
        if (words.size() > 65535) {
            fprintf(stderr, "olftool: %s has too many strokes\n", from);
            return 1;
        }
    }
    OFontGlyph end = {255, 0, 0, static_cast<uint32_t>(words.size())};
    table.push_back(end);
    uint16_t header[14] = {};
    header[0] = static_cast<uint16_t>(words.size());
    header[1] = static_cast<uint16_t>(table.size());
    header[10] = kUnits;
    OFont font = {words.data(), header, table.data(), nullptr, nullptr};
    return WriteFont(&font, to);
}

OFont* Open(const char* path) {
    FILE* in = fopen(path, "rb");
    if (!in) {
        fprintf(stderr, "olftool: cannot open %s\n", path);
        return nullptr;
    }
    OFont* f = OFontRead(in);
    fclose(in);
    if (!f) fprintf(stderr, "olftool: %s is not a stroke font\n", path);
    return f;
}

int Copy(const char* from, const char* to) {
    OFont* f = Open(from);
    if (!f) return 1;
    int rc = WriteFont(f, to);
    OFontClose(f);
    return rc;
}

int Info(const char* path) {
    OFont* f = Open(path);
    if (!f) return 1;
    printf("header");
    for (int i = 0; i < 14; i++) printf(" %u", f->header[i]);
    printf("\n");
    for (int i = 0; i < f->header[1]; i++)
        printf("glyph %d code %d advance %d second %d offset %u\n", i, f->glyphs[i].code, f->glyphs[i].advance,
               f->glyphs[i].second, f->glyphs[i].offset);
    OFontClose(f);
    return 0;
}

int Dump(const char* path, const char* ch, double size) {
    OFont* f = Open(path);
    if (!f) return 1;
    _Olf* h = OLFnew();
    h->font = f;
    OLFsetFontSize(h, size);
    int c = ch[0] == '#' && ch[1] ? atoi(ch + 1) : static_cast<unsigned char>(ch[0]);
    double ax, ay;
    int n;
    double* p = OLFgetStrokes(h, c, &ax, &ay, &n);
    printf("char %d advance %g %g points %d\n", c, ax, ay, n);
    bool start = true;
    for (int i = 0; i < n; i++) {
        if (p[2 * i] == -64) {
            printf("\nend %s\n", p[2 * i + 1] ? "closed" : "open");
            start = true;
            continue;
        }
        printf(start ? "%g,%g" : " %g,%g", p[2 * i], p[2 * i + 1]);
        start = false;
    }
    free(p);
    OLFdestroy(h);
    OLFcleanupGlobals();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("olftool");
    OSinitData(TAVORIN_DEFAULT_DATA_DIR);
    ERRrouteErrors(nullptr, stderr);
    if (argc == 4 && strcmp(argv[1], "convert") == 0) return Convert(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "copy") == 0) return Copy(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "info") == 0) return Info(argv[2]);
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "dump") == 0)
        return Dump(argv[2], argv[3], argc == 5 ? atof(argv[4]) : 1000);
    fprintf(stderr,
            "usage: olftool convert FONT.jhf OUT.fnt | copy IN.fnt OUT.fnt | info IN.fnt | dump IN.fnt CHAR [SIZE]\n");
    return 2;
}
