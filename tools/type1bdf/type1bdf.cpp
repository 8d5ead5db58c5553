// type1bdf: renders a Type 1 font into compressed BDF bitmap fonts, one file per size, in the font's own
// encoding: every code of its built-in encoding vector that names a glyph keeps its position, code 0
// included.
//
// The X server's scalable-font backend treats the glyph that a font's code 0 maps to as missing. TeX's
// fonts put a glyph there (the minus of cmsy10, the capital Gamma of cmr10, the big left parenthesis of
// cmex10), so the build serves them to the X server as bitmap fonts made by this program.
//
//   type1bdf FONT.pfb XLFD-HEAD RESOLUTION OUTDIR POINTS...
//
// XLFD-HEAD is the name's first five fields with their dashes ("-misc-cmsy10-medium-i-normal-"); each size
// gets the rest: an empty style, the pixel size (the point size at the resolution, 72.27 points to the
// inch, rounded), the point size in tenths, the resolution twice, "p", the average width and
// "adobe-fontspecific". The files are OUTDIR/NAME-POINTS.bdf.gz, NAME being the font file's name without
// its folder and ".pfb"; for each one a line "FILE XLFD" goes to standard output, as fonts.dir lists it.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Glyph {
    int code = 0;
    std::string name;
    int advance = 0;         // pixels
    long scalableWidth = 0;  // thousandths of the point size
    int width = 0, height = 0, left = 0, bottom = 0;
    std::string bits;  // the rows in hexadecimal, each ending in a newline
};

// The font's own encoding: the Type 1 encoding vector (FreeType's Adobe custom or standard map).
bool SelectOwnEncoding(FT_Face face) {
    for (FT_Encoding e : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD, FT_ENCODING_ADOBE_EXPERT})
        if (FT_Select_Charmap(face, e) == 0) return true;
    return false;
}

// Five fields of printable characters without wildcards, each begun by a dash, and the dash after them.
bool ValidHead(const char* head) {
    int dashes = 0;
    for (const char* p = head; *p; p++) {
        if (*p == '-')
            dashes++;
        else if (*p <= ' ' || *p > '~' || *p == '*' || *p == '?' || *p == '"')
            return false;
    }
    return head[0] == '-' && dashes == 6 && head[strlen(head) - 1] == '-';
}

std::vector<Glyph> Render(FT_Face face, int pixels, const char* path) {
    std::vector<Glyph> glyphs;
    if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)pixels) != 0) {
        fprintf(stderr, "type1bdf: %s: cannot set the size %d\n", path, pixels);
        return glyphs;
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (int code = 0; code < 256; code++) {
        FT_UInt index = FT_Get_Char_Index(face, (FT_ULong)code);
        if (index == 0) continue;  // .notdef: no glyph at this code
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) {
            fprintf(stderr, "type1bdf: %s: glyph %u at %d pixels did not render\n", path, index, pixels);
            continue;
        }
        FT_GlyphSlot slot = face->glyph;
        Glyph g;
        g.code = code;
        char name[64] = "";
        if (FT_HAS_GLYPH_NAMES(face)) FT_Get_Glyph_Name(face, index, name, sizeof name);
        if (!name[0] || strpbrk(name, " \t\n")) snprintf(name, sizeof name, "C%03d", code);
        g.name = name;
        // The unhinted advance keeps a row of characters as wide as TeX set it.
        double advance = slot->linearHoriAdvance / 65536.0;
        g.advance = (int)lround(advance);
        g.scalableWidth = lround(advance * 1000.0 / pixels);
        const FT_Bitmap& bm = slot->bitmap;
        if (bm.width > 0 && bm.rows > 0 && bm.pixel_mode == FT_PIXEL_MODE_MONO) {
            g.width = (int)bm.width;
            g.height = (int)bm.rows;
            g.left = slot->bitmap_left;
            g.bottom = slot->bitmap_top - (int)bm.rows;
            int bytes = (g.width + 7) / 8;
            for (int y = 0; y < g.height; y++) {
                const unsigned char* row = bm.buffer + (long)y * bm.pitch;
                for (int b = 0; b < bytes; b++) {
                    g.bits += kHex[row[b] >> 4];
                    g.bits += kHex[row[b] & 15];
                }
                g.bits += '\n';
            }
        }
        glyphs.push_back(std::move(g));
    }
    return glyphs;
}

// Writes one size; returns the font's name, empty when the file could not be written.
std::string Write(const std::string& file, const char* head, int points, int pixels, int resolution, FT_Face face,
                  const std::vector<Glyph>& glyphs) {
    int left = 0, bottom = 0, right = 0, top = 0;
    long widths = 0;
    bool present[256] = {false};
    for (const Glyph& g : glyphs) {
        present[g.code] = true;
        widths += g.advance;
        if (g.width == 0) continue;
        left = std::min(left, g.left);
        bottom = std::min(bottom, g.bottom);
        right = std::max(right, g.left + g.width);
        top = std::max(top, g.bottom + g.height);
    }
    // The line's ascent and descent: the font's own, or more where a glyph reaches further.
    int ascent = std::max(top, (int)((face->size->metrics.ascender + 63) / 64));
    int descent = std::max(-bottom, (int)((-face->size->metrics.descender + 63) / 64));
    int average = glyphs.empty() ? 0 : (int)lround(widths * 10.0 / (double)glyphs.size());
    // Codes without a glyph draw nothing, as in the scalable font: the default character is one that
    // does not exist.
    int absent = -1;
    for (int c = 255; c >= 0 && absent < 0; c--)
        if (!present[c]) absent = c;
    std::string family(head + 1);
    family = family.substr(family.find('-') + 1);
    family = family.substr(0, family.find('-'));
    char xlfd[256];
    snprintf(xlfd, sizeof xlfd, "%s-%d-%d-%d-%d-p-%d-adobe-fontspecific", head, pixels, points * 10, resolution,
             resolution, average);

    gzFile out = gzopen(file.c_str(), "wb1");
    if (!out) {
        fprintf(stderr, "type1bdf: cannot write %s\n", file.c_str());
        return "";
    }
    bool ok = true;
    auto put = [&](const char* format, auto... values) {
        if (ok && gzprintf(out, format, values...) <= 0) ok = false;
    };
    put("STARTFONT 2.1\nFONT %s\nSIZE %d %d %d\n", xlfd, points, resolution, resolution);
    put("FONTBOUNDINGBOX %d %d %d %d\n", right - left, top - bottom, left, bottom);
    put("STARTPROPERTIES %d\n", absent >= 0 ? 12 : 11);
    put("FAMILY_NAME \"%s\"\nPIXEL_SIZE %d\nPOINT_SIZE %d\n", family.c_str(), pixels, points * 10);
    put("RESOLUTION_X %d\nRESOLUTION_Y %d\nSPACING \"P\"\nAVERAGE_WIDTH %d\n", resolution, resolution, average);
    put("CHARSET_REGISTRY \"adobe\"\nCHARSET_ENCODING \"fontspecific\"\n");
    put("FONT_ASCENT %d\nFONT_DESCENT %d\n", ascent, descent);
    if (absent >= 0) put("DEFAULT_CHAR %d\n", absent);
    put("ENDPROPERTIES\nCHARS %d\n", (int)glyphs.size());
    for (const Glyph& g : glyphs) {
        put("STARTCHAR %s\nENCODING %d\nSWIDTH %ld 0\nDWIDTH %d 0\nBBX %d %d %d %d\nBITMAP\n", g.name.c_str(),
            g.code, g.scalableWidth, g.advance, g.width, g.height, g.left, g.bottom);
        if (ok && !g.bits.empty() && gzputs(out, g.bits.c_str()) < 0) ok = false;
        put("ENDCHAR\n");
    }
    put("ENDFONT\n");
    if (gzclose(out) != Z_OK) ok = false;
    if (!ok) {
        fprintf(stderr, "type1bdf: could not write %s\n", file.c_str());
        remove(file.c_str());
        return "";
    }
    return xlfd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: type1bdf FONT.pfb XLFD-HEAD RESOLUTION OUTDIR POINTS...\n");
        return 2;
    }
    // Each file's compressor state and each size's bitmaps are freed and asked for again; by default the
    // C library hands that memory back to the kernel every time, which cost more than the rendering.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    const char* path = argv[1];
    const char* head = argv[2];
    const char* outdir = argv[4];
    if (!ValidHead(head) || strlen(head) > 150) {
        fprintf(stderr, "type1bdf: \"%s\" is not the head of a font name (-FOUNDRY-FAMILY-WEIGHT-SLANT-WIDTH-)\n",
                head);
        return 2;
    }
    char* end = nullptr;
    long resolution = strtol(argv[3], &end, 10);
    if (!*argv[3] || *end || resolution < 10 || resolution > 1200) {
        fprintf(stderr, "type1bdf: resolution %s out of range (10 to 1200)\n", argv[3]);
        return 2;
    }
    std::vector<int> sizes;
    for (int i = 5; i < argc; i++) {
        long points = strtol(argv[i], &end, 10);
        if (!*argv[i] || *end || points < 1 || points > 200) {
            fprintf(stderr, "type1bdf: size %s out of range (1 to 200 points)\n", argv[i]);
            return 2;
        }
        sizes.push_back((int)points);
    }

    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) {
        fprintf(stderr, "type1bdf: FreeType did not start\n");
        return 1;
    }
    FT_Face face;
    if (FT_New_Face(library, path, 0, &face) != 0) {
        fprintf(stderr, "type1bdf: %s: not a font FreeType reads\n", path);
        FT_Done_FreeType(library);
        return 1;
    }
    int status = 0;
    if (!SelectOwnEncoding(face)) {
        fprintf(stderr, "type1bdf: %s: the font has no encoding vector of its own\n", path);
        status = 1;
    }
    std::string name = path;
    name = name.substr(name.rfind('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pfb") == 0) name.resize(name.size() - 4);
    for (size_t i = 0; i < sizes.size() && status == 0; i++) {
        int pixels = std::max(1, (int)lround(sizes[i] * resolution / 72.27));
        std::vector<Glyph> glyphs = Render(face, pixels, path);
        if (glyphs.empty()) {
            fprintf(stderr, "type1bdf: %s: no glyph at %d pixels\n", path, pixels);
            status = 1;
            break;
        }
        std::string file = name + "-" + std::to_string(sizes[i]) + ".bdf.gz";
        std::string xlfd = Write(std::string(outdir) + "/" + file, head, sizes[i], pixels, (int)resolution, face,
                                 glyphs);
        if (xlfd.empty())
            status = 1;
        else
            printf("%s %s\n", file.c_str(), xlfd.c_str());
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (fflush(stdout) != 0) status = 1;
    return status;
}
