// PostScript output. See print.h.
#include "print/print.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "base/chartab.h"
#include "base/err.h"
#include "base/ilist.h"
#include "base/os.h"
#include "base/path.h"

namespace {

// At most this many "font" lines are kept; _registerFont ignores later ones.
const int kMaxPrinterFonts = 12;
const int kConfigLineMax = 1024;  // 1,023 characters and the terminator
// The largest page side a printer entry may give, in points (200 inches): page arithmetic in points, and
// in pixels at the print size of equations, stays well inside an int.
const long kMaxPagePoints = 14400;
// AFM lines are read into a buffer of this size. The rest of a longer line is skipped so that it
// is not read as a new line.
const int kAfmLineMax = 256;

// The ISOLatin1Encoding vector of PostScript, in code order.
const char* const kIsoLatin1[256] = {
    ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef",
    ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef",
    ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef",
    ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef",
    "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quoteright",
    "parenleft", "parenright", "asterisk", "plus", "comma", "minus", "period", "slash",
    "zero", "one", "two", "three", "four", "five", "six", "seven",
    "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question",
    "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright",
    "asciicircum", "underscore",
    "quoteleft", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright",
    "asciitilde", ".notdef",
    ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef",
    ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef", ".notdef",
    "dotlessi", "grave", "acute", "circumflex", "tilde", "macron", "breve", "dotaccent",
    "dieresis", ".notdef", "ring", "cedilla", ".notdef", "hungarumlaut", "ogonek", "caron",
    "space", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section",
    "dieresis", "copyright", "ordfeminine", "guillemotleft", "logicalnot", "hyphen", "registered", "macron",
    "degree", "plusminus", "twosuperior", "threesuperior", "acute", "mu", "paragraph", "periodcentered",
    "cedilla", "onesuperior", "ordmasculine", "guillemotright", "onequarter", "onehalf", "threequarters",
    "questiondown",
    "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla",
    "Egrave", "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis",
    "Eth", "Ntilde", "Ograve", "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply",
    "Oslash", "Ugrave", "Uacute", "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls",
    "agrave", "aacute", "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla",
    "egrave", "eacute", "ecircumflex", "edieresis", "igrave", "iacute", "icircumflex", "idieresis",
    "eth", "ntilde", "ograve", "oacute", "ocircumflex", "otilde", "odieresis", "divide",
    "oslash", "ugrave", "uacute", "ucircumflex", "udieresis", "yacute", "thorn", "ydieresis",
};

// Process-wide hooks set by PRINTsetImageCalls. Only access is used here, by PRINTwriteImage, to
// get an image's pixels, and 0 from it means success.
_PrintImageCalls g_imageCalls = {nullptr};

// Holds one configuration "font" line. files and names are indexed by variant as PRINTsetFont
// computes it: 0 plain, 1 bold, 2 slanted, 3 bold and slanted.
struct PrinterFont {
    char* family;
    char* charset;
    char* files[4];
    char* names[4];
};

// One loaded font variant, keyed by PostScript name. widths hold per-code advances in thousandths
// of the size, as _stringWidth divides by 1000. The list head is the current font.
struct FontInUse {
    char* name;
    int size;
    int widths[256];
    char* charset;
    FontInUse* next;
};

}  // namespace

// pageNumber is the number shown, and section breaks reset it; pageCount counts every page, for
// the "%%Page:" ordinal and the trailer. pageOpen says a "pageobj save" awaits its restore.
// inCallback is set while the end-of-page callback runs and lifts margin clipping.
struct _Print {
    _Err* err;
    FILE* out;
    char* psDir;
    int pageNumber;
    int pageCount;
    int pageWidth, pageHeight;
    int leftMargin, rightMargin, topMargin, bottomMargin;
    char pageOpen;
    FontInUse* fonts;
    char* textCharset;
    PrinterFont table[kMaxPrinterFonts];
    int tableCount;
    float grey;
    PrintEndpageCallback endpage;
    void* endpageData;
    char inCallback;
};

namespace {

// Null for a null text or when memory is short.
char* _dup(const char* s) {
    if (!s) return nullptr;
    size_t n = strlen(s);
    char* d = static_cast<char*>(malloc(n + 1));
    if (d) memcpy(d, s, n + 1);
    return d;
}

// Zeroes the entry after freeing it, so a second call, or a call on a half-filled entry, frees
// nothing more than free(nullptr) does.
void _freePrinterFont(PrinterFont* f) {
    free(f->family);
    free(f->charset);
    for (int i = 0; i < 4; i++) {
        free(f->files[i]);
        free(f->names[i]);
    }
    memset(f, 0, sizeof *f);
}

// Splits a comma-separated list of four names into out; false unless exactly four non-empty names.
bool _splitFour(const char* text, char* out[4]) {
    const char* p = text;
    for (int i = 0; i < 4; i++) {
        const char* e = strchr(p, ',');
        size_t n = e ? static_cast<size_t>(e - p) : strlen(p);
        // "a,b,c" fails at the third name because a comma is still expected. "a,,c,d" fails on an
        // empty name, and "a,b,c,d,e" on a comma after the fourth. The names copied so far are
        // freed, leaving out null.
        if (n == 0 || (i < 3 && !e) || (i == 3 && e)) {
            for (int j = 0; j < i; j++) free(out[j]), out[j] = nullptr;
            return false;
        }
        out[i] = static_cast<char*>(malloc(n + 1));
        if (!out[i]) {
            for (int j = 0; j < i; j++) free(out[j]), out[j] = nullptr;
            return false;
        }
        memcpy(out[i], p, n);
        out[i][n] = 0;
        p = e ? e + 1 : p + n;
    }
    return true;
}

// Reads the next blank-separated word of *p into word (at most size - 1 characters); false at the end.
bool _nextWord(const char** p, char* word, int size) {
    const char* s = *p;
    while (*s == ' ' || *s == '\t') s++;
    if (!*s || *s == '\n' || *s == '\r') return false;
    int n = 0;
    while (*s && *s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') {
        // Characters past size - 1 are consumed but dropped, so *p still ends after the whole
        // word.
        if (n < size - 1) word[n++] = *s;
        s++;
    }
    word[n] = 0;
    *p = s;
    return true;
}

// Copies a downloadable font file into the output.
void _downloadFont(_Print* job, const char* fileName) {
    char path[PATH_BUFSIZE];
    // A path that would be cut by the buffer is not tried.
    if (snprintf(path, sizeof path, "%s/fonts/%s.ps", job->psDir, fileName) >= static_cast<int>(sizeof path))
        return;
    if (OSfile(path) != OS_FILE_FILE) return;
    FILE* in = OSfopenRegular(path);
    if (!in) return;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) fwrite(buffer, 1, n, job->out);
    fclose(in);
}

// A font line: "font", the family (one word or a quoted text), charset, four files, four names.
void _registerFont(_Print* job, const char* line) {
    const char* p = line + 4;
    while (*p == ' ' || *p == '\t') p++;
    char family[kConfigLineMax];
    int n = 0;
    if (*p == '"') {
        p++;
        while (*p && *p != '"' && *p != '\n' && *p != '\r') family[n++] = *p++;
        if (*p == '"') p++;
    } else {
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') family[n++] = *p++;
    }
    family[n] = 0;
    char words[3][kConfigLineMax];
    for (int i = 0; i < 3; i++)
        if (!_nextWord(&p, words[i], kConfigLineMax)) return;
    // Checked only after the words are parsed; a line over the limit is dropped whole.
    if (job->tableCount >= kMaxPrinterFonts) return;
    PrinterFont* f = &job->table[job->tableCount];
    // The slot is zeroed so that a failure leaves nothing to free. The count is raised only on
    // success, so a failed line's slot is reused.
    memset(f, 0, sizeof *f);
    if (!_splitFour(words[1], f->files)) return;
    if (!_splitFour(words[2], f->names)) {
        _freePrinterFont(f);
        return;
    }
    f->family = _dup(family);
    f->charset = _dup(words[0]);
    if (!f->family || !f->charset) {
        _freePrinterFont(f);
        return;
    }
    job->tableCount++;
    for (int i = 0; i < 4; i++) _downloadFont(job, f->files[i]);
}

FILE* _openConfig(const char* psDir) {
    char path[PATH_BUFSIZE];
    if (snprintf(path, sizeof path, "%s/config.dat", psDir) >= static_cast<int>(sizeof path)) return nullptr;
    return OSfopenRegular(path);
}

// Reads one configuration line; false at the end. Over-long lines are cut at 1,023 characters and the
// rest of the line is skipped.
bool _readConfigLine(FILE* in, char* line) {
    if (!fgets(line, kConfigLineMax, in)) return false;
    size_t n = strlen(line);
    // fgets stopped without a line end before the end of the file, so the line was cut and its
    // rest is read away.
    if (n > 0 && line[n - 1] != '\n' && !feof(in)) {
        int c;
        while ((c = fgetc(in)) != EOF && c != '\n') {
        }
    }
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    return true;
}

// Lines that are neither comments nor fonts are read as "<spooler> <width> <height>". Each line
// naming this spooler sets the page size, so the last valid one wins. An out-of-range size is
// reported as error 2930 and leaves the size as it was, 612 by 792 unless an earlier line changed
// it.
void _readConfig(_Print* job, const char* spooler) {
    FILE* in = _openConfig(job->psDir);
    if (!in) return;
    char line[kConfigLineMax];
    while (_readConfigLine(in, line)) {
        if (line[0] == '#') continue;
        if (strncmp(line, "font", 4) == 0) {
            _registerFont(job, line);
            continue;
        }
        char name[kConfigLineMax];
        long w, h;
        // %1023s matches the 1024-byte name buffer.
        if (sscanf(line, "%1023s %ld %ld", name, &w, &h) == 3 && strcmp(name, spooler) == 0) {
            if (w > 0 && h > 0 && w <= kMaxPagePoints && h <= kMaxPagePoints) {
                job->pageWidth = (int)w;
                job->pageHeight = (int)h;
            } else {
                ERRerrNum(job->err, 2930, name, w, h, kMaxPagePoints);
            }
        }
    }
    fclose(in);
}

// The sections declared (atend) here are answered by the trailer PRINTdestroy writes.
void _writeProlog(_Print* job, const char* spooler) {
    FILE* o = job->out;
    fputs("%!PS-Adobe-3.0\n%%DocumentFonts: (atend)\n%%Pages: (atend)\n%%Orientation: (atend)\n"
          "%%EndComments\n%%EndProlog\n%%BeginSetup\n",
          o);
    // If the printer already defines ISOLatin1Encoding, its state is saved and true pushed, so the
    // restore afterwards undoes the definition below and keeps the printer's vector. Otherwise
    // false is pushed and the new definition stays.
    fputs("/ISOLatin1Encoding where\n{\n    pop save true\n}{\n    false\n} ifelse\n/ISOLatin1Encoding\n[\n", o);
    // 256 names over 40 lines.
    int line = -1;
    for (int i = 0; i < 256; i++) {
        // Spreads the names over the lines. i = 0 to 6 give l = 0 and i = 7 gives 1 (280 / 256),
        // so each line holds 6 or 7 names.
        int l = i * 40 / 256;
        if (l != line) {
            if (line >= 0) fputc('\n', o);
            fputs("    ", o);
            line = l;
        } else {
            fputc(' ', o);
        }
        fprintf(o, "/%s", kIsoLatin1[i]);
    }
    fputs("\n] def {restore} if\n%%EndSetup\n", o);
    // Each variant of every iso8859-1 font is redefined under its own name with a copy of
    // ISOLatin1Encoding whose code 45 is /hyphen. "EPS" output skips this.
    if (strcmp(spooler, "EPS") != 0) {
        for (int i = 0; i < job->tableCount; i++) {
            if (strcmp(job->table[i].charset, "iso8859-1") != 0) continue;
            for (int v = 0; v < 4; v++) {
                const char* n = job->table[i].names[v];
                fprintf(o,
                        "/%s findfont\ndup length dict begin\n{1 index /FID ne {def} {pop pop} ifelse} forall\n"
                        "/Encoding ISOLatin1Encoding 256 array copy dup 45 /hyphen put def currentdict end\n"
                        "/%s exch definefont pop\n",
                        n, n);
            }
        }
    }
    // A page wider than it is high is laid out rotated: the origin moves right by the page height,
    // then the page turns 90 degrees.
    if (job->pageWidth > job->pageHeight) fprintf(o, "%d 0 translate\n90 rotate\n", job->pageHeight);
}

// The font is set again on every page because the previous page's "pageobj restore" discarded it.
// grey is truncated to int before setgray.
void _startPage(_Print* job) {
    job->pageCount++;
    fprintf(job->out, "%%%%Page: %d %d\n/pageobj save def\n", job->pageNumber, job->pageCount);
    if (job->fonts) fprintf(job->out, "/%s findfont %d scalefont setfont\n", job->fonts->name, job->fonts->size);
    fprintf(job->out, "%d setgray\n", static_cast<int>(job->grey));
    job->pageOpen = 1;
}

// The callback runs before showpage, so its output lands on this page, and with inCallback set it
// may draw in the margins. The number advances only afterwards.
void _endPage(_Print* job) {
    if (job->endpage) {
        job->inCallback = 1;
        job->endpage(job, job->endpageData, job->pageNumber);
        job->inCallback = 0;
    }
    fputs("showpage\npageobj restore\n", job->out);
    job->pageOpen = 0;
    job->pageNumber++;
}

// The ISO Latin-1 code of a glyph name in the text encoding of the re-encoded fonts; -1 when the vector
// lacks it. That encoding is ISOLatin1Encoding with a hyphen at 45, where the standard vector has the
// minus sign: text hyphens print as hyphens. Names held twice take their place in the upper half, space
// takes 32 (the hyphen's other place, 45, is filled by the caller).
int _isoCode(const char* name) {
    if (strcmp(name, "minus") == 0) return -1;
    if (strcmp(name, "space") == 0) return 32;
    if (strcmp(name, "acute") == 0) return 180;
    if (strcmp(name, "dieresis") == 0) return 168;
    if (strcmp(name, "macron") == 0) return 175;
    if (strcmp(name, "cedilla") == 0) return 184;
    for (int i = 0; i < 256; i++)
        if (strcmp(kIsoLatin1[i], name) == 0 && strcmp(name, ".notdef") != 0) return i;
    return -1;
}

// Only "C code ; WX width ; N name ;" lines count, and widths start at 0. For ISO fonts the code
// comes from the glyph name, so glyphs listed as unencoded still get an ISO place. Code 0 and
// codes outside 1 to 255 are ignored.
bool _readAfm(const char* path, bool iso, int widths[256]) {
    FILE* in = OSfopenRegular(path);
    if (!in) return false;
    for (int i = 0; i < 256; i++) widths[i] = 0;
    char line[kAfmLineMax];
    while (fgets(line, sizeof line, in)) {
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] != '\n' && !feof(in)) {
            int c;
            while ((c = fgetc(in)) != EOF && c != '\n') {
            }
        }
        int code, width;
        char name[kAfmLineMax];
        if (sscanf(line, "C %d ; WX %d ; N %255s ;", &code, &width, name) != 3) continue;
        if (iso) code = _isoCode(name);
        if (code <= 0 || code > 255) continue;
        widths[code] = width;
    }
    fclose(in);
    // Code 160 shares the space width. Code 45 takes the width found at 173, the hyphen's upper
    // place, to match the /hyphen put at 45 in the prolog.
    if (iso) {
        widths[160] = widths[32];
        widths[45] = widths[173];
    }
    return true;
}

// Finds or loads variant v of printer font entry e; null when its metrics cannot be read.
FontInUse* _loadFont(_Print* job, int e, int v, const char* charset) {
    PrinterFont* f = &job->table[e];
    // A font already in the list is reused by PostScript name with its widths kept; the caller
    // sets its size.
    for (FontInUse* u = job->fonts; u; u = u->next)
        if (strcmp(u->name, f->names[v]) == 0) return u;
    char path[PATH_BUFSIZE];
    if (snprintf(path, sizeof path, "%s/%s.afm", job->psDir, f->files[v]) >= static_cast<int>(sizeof path))
        return nullptr;
    FontInUse* u = static_cast<FontInUse*>(calloc(1, sizeof(FontInUse)));
    if (!u) return nullptr;
    // Treated as ISO when no charset is given or the charset starts with "iso".
    bool iso = !charset || strncmp(charset, "iso", 3) == 0;
    if (!_readAfm(path, iso, u->widths)) {
        free(u);
        return nullptr;
    }
    u->name = _dup(f->names[v]);
    u->charset = _dup(f->charset);
    if (!u->name || !u->charset) {
        free(u->name);
        free(u->charset);
        free(u);
        return nullptr;
    }
    // New fonts go to the head; PRINTsetFont makes sure the font it asked for ends up there.
    u->next = job->fonts;
    job->fonts = u;
    return u;
}

// Translates text into the current font's character set when the text's set differs; returns the text
// to use (buffer or the text itself).
const char* _translate(_Print* job, const char* text, int length, char* buffer) {
    if (!job->fonts || !job->textCharset || !job->fonts->charset) return text;
    if (strcmp(job->textCharset, job->fonts->charset) == 0) return text;
    char name[256];
    // Looks up a table named "<text charset>-<font charset>". An unknown pair is reported as 4111
    // and the text prints untranslated. buffer must hold length bytes.
    snprintf(name, sizeof name, "%s-%s", job->textCharset, job->fonts->charset);
    unsigned char* table = STRgetXtab(name);
    if (!table) {
        ERRerrNum(job->err, 4111, name);
        return text;
    }
    for (int i = 0; i < length; i++) buffer[i] = static_cast<char>(table[static_cast<unsigned char>(text[i])]);
    return buffer;
}

// Bytes of a text up to its length or its end; a negative length means the whole text.
int _textLength(const char* text, int length) {
    if (length < 0) return static_cast<int>(strlen(text));
    int n = 0;
    while (n < length && text[n]) n++;
    return n;
}

// Widths summing to 2500 at size 12 give 2500 * 12 / 1000 = 30. Returns -3 without a current font.
int _stringWidth(_Print* job, const char* text, int length) {
    if (!job->fonts) return -3;
    long sum = 0;
    for (int i = 0; i < length; i++) sum += job->fonts->widths[static_cast<unsigned char>(text[i])];
    return static_cast<int>(sum * job->fonts->size / 1000);
}

// Writes a text as a PostScript string body: parentheses and backslashes escaped, every byte outside
// printable ASCII as three octal digits, so that no text can end the string.
void _writeString(FILE* o, const char* text, int length) {
    for (int i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // "(a)" becomes "\(a\)" and a newline becomes "\012".
        if (c == '(' || c == ')' || c == '\\') {
            fputc('\\', o);
            fputc(c, o);
        } else if (c >= 128 || c < 32 || c == 127) {
            fprintf(o, "\\%03o", c);
        } else {
            fputc(c, o);
        }
    }
}

// Shared bitmap writer: depth 1 or 8, lower edge at y (page coordinates).
void _bitmap(_Print* job, int x, int y, int width, int height, int printWidth, int printHeight,
             const unsigned char* bits, int depth, int stride, const unsigned char* lut) {
    if ((depth != 1 && depth != 8) || !bits || width <= 0 || height <= 0) return;
    if (!job->pageOpen) _startPage(job);
    FILE* o = job->out;
    int yp = job->pageHeight - y;
    // 8-bit data is sent as 4-bit greys, two per byte. A width of 5 takes 3 bytes per row: 5 hex
    // digits padded with '0'.
    int rowBytes = depth == 1 ? (width + 7) / 8 : (width + 1) / 2;
    // A stride of 0 or less means packed rows.
    if (stride <= 0) stride = depth == 1 ? (width + 7) / 8 : width;
    fprintf(o, "gsave\n%d %d moveto\n/imagestr %d string def\n%d %d translate\n%d %d scale\n%d %d %d\n",
            x, yp, rowBytes, x, yp, printWidth, printHeight, width, height, depth == 1 ? 1 : 4);
    // The matrix [w 0 0 -h 0 h] puts the first row at the top of the area scaled to printWidth by
    // printHeight.
    fprintf(o, "[%d 0 0 %d 0 %d]\n{currentfile imagestr readhexstring pop} image\n", width, -height, height);
    for (int r = 0; r < height; r++) {
        const unsigned char* row = bits + static_cast<long>(r) * stride;
        if (depth == 1) {
            // Inverted because image paints a 1-bit sample of 1 as white, so set bits print black.
            for (int b = 0; b < rowBytes; b++) fprintf(o, "%02x", static_cast<unsigned char>(~row[b]));
        } else {
            for (int c = 0; c < width; c++) {
                int grey = 0;
                if (lut) {
                    const unsigned char* e = lut + 4 * row[c];
                    // The lookup table has 4 bytes per entry, and its first three are weighted
                    // 0.299, 0.587 and 0.114. Without a table every pixel prints black.
                    grey = static_cast<int>(0.299 * e[0] + 0.587 * e[1] + 0.114 * e[2]);
                }
                fprintf(o, "%x", grey / 16);
            }
            if (width & 1) fputc('0', o);
        }
        fputc('\n', o);
    }
    fputs("grestore\n", o);
}

// Placement of an image or bitmap at one point per pixel (steps of PRINTwriteImage).
int _placeImage(_Print* job, int x, int y, int available, int width, int height, const unsigned char* bits,
                int depth, int stride, const unsigned char* lut) {
    if (y < job->topMargin) return job->topMargin;
    // An image starting in the lower half of the page that would run off it goes to the next page.
    if (y > job->pageHeight / 2 && y + height + 36 > job->pageHeight) {
        PRINTpageBreak(job);
        y = job->topMargin;
    }
    int pw = width, ph = height;
    // With page height 792, bottom margin 72, y 300 and height 400: 736 > 720, so ph = 792 - 300 -
    // 72 - 37 = 383, and a width of 200 scales to 191.
    if (y + height + 36 > job->pageHeight - job->bottomMargin && height > 0) {
        ph = job->pageHeight - y - job->bottomMargin - 37;
        // No room at all left above the bottom margin: the image goes to the next page rather than vanish.
        if (ph < 1) {
            PRINTpageBreak(job);
            y = job->topMargin;
            ph = y + height + 36 > job->pageHeight - job->bottomMargin ? job->pageHeight - y - job->bottomMargin - 37
                                                                       : height;
        }
        pw = static_cast<int>(static_cast<double>(width) / height * ph);
    }
    // The width limit is the available width, or the page width when that is 0. A wider image is
    // scaled to end one point short of it.
    int right = available ? x + available : job->pageWidth;
    if (right < x + pw && pw > 0) {
        int npw = right - x - 1;
        ph = static_cast<int>(static_cast<double>(ph) * npw / pw);
        pw = npw;
    }
    if (x < job->leftMargin) x = job->leftMargin;
    // An image rejected with depth 0 still takes its space; _bitmap draws nothing for it.
    if (pw > 0 && ph > 0) _bitmap(job, x, y + 18 + ph, width, height, pw, ph, bits, depth, stride, lut);
    return y + ph + 36;
}

}  // namespace

// A null argument clears only access, so PRINTwriteImage then leaves blank space.
void PRINTsetImageCalls(const _PrintImageCalls* calls) {
    if (calls) g_imageCalls = *calls;
    else g_imageCalls.access = nullptr;
}

// Letter-size points and the margins are set before the configuration is read, so the
// configuration can change only the page size. The prolog is written at once, so output starts
// here.
_Print* PRINTnew(FILE* out, const char* psDir, const char* spooler) {
    if (!out) return nullptr;
    _Print* job = static_cast<_Print*>(calloc(1, sizeof(_Print)));
    if (!job) return nullptr;
    job->err = ERRnew("Print");
    job->psDir = _dup(psDir ? psDir : "");
    if (!job->err || !job->psDir) {
        ERRerrNum(job->err, 8000, "error identifier");
        ERRdestroy(job->err);
        free(job->psDir);
        free(job);
        return nullptr;
    }
    job->out = out;
    job->pageNumber = 1;
    job->pageWidth = 612;
    job->pageHeight = 792;
    job->leftMargin = 40;
    job->rightMargin = 40;
    job->topMargin = 72;
    job->bottomMargin = 72;
    if (!spooler) spooler = "default";
    _readConfig(job, spooler);
    _writeProlog(job, spooler);
    return job;
}

// Ends an open page, so its callback and showpage run, then answers the (atend) comments. The
// stream is flushed, not closed.
void PRINTdestroy(_Print* job) {
    if (!job) return;
    if (job->pageOpen) _endPage(job);
    FILE* o = job->out;
    fprintf(o, "%%%%Trailer\n%%%%Pages: %d\n%%%%Orientation: %s\n", job->pageCount,
            job->pageWidth > job->pageHeight ? "Landscape" : "Portrait");
    bool first = true;
    for (FontInUse* u = job->fonts; u; u = u->next) {
        // The first font goes on the %%DocumentFonts line and the rest on %%+ continuation lines.
        fprintf(o, first ? "%%%%DocumentFonts: %s\n" : "%%%%+ %s\n", u->name);
        first = false;
    }
    fflush(o);
    while (job->fonts) {
        FontInUse* n = job->fonts->next;
        free(job->fonts->name);
        free(job->fonts->charset);
        free(job->fonts);
        job->fonts = n;
    }
    for (int i = 0; i < job->tableCount; i++) _freePrinterFont(&job->table[i]);
    free(job->textCharset);
    free(job->psDir);
    ERRdestroy(job->err);
    free(job);
}

int PRINTinit(void) { return 1; }

void PRINTsetEndpageCallback(_Print* job, PrintEndpageCallback callback, void* data) {
    if (!job) return;
    job->endpage = callback;
    job->endpageData = data;
}

int PRINTsetFont(_Print* job, const char* family, const char* charset, char weight, char slant, int size) {
    if (!job || job->tableCount == 0) return -3;
    // Weight 'b' with slant 'o' gives variant 3.
    int variant = (weight == 'b' ? 1 : 0) + (slant == 'i' || slant == 'o' ? 2 : 0);
    int entry = 0;
    // Families are matched without regard to case. A null or unknown family uses entry 0, which is
    // also the fallback when the requested variant cannot be loaded.
    if (family) {
        for (int i = 0; i < job->tableCount; i++)
            if (strcasecmp(job->table[i].family, family) == 0) {
                entry = i;
                break;
            }
    }
    FontInUse* previous = job->fonts;
    int previousSize = previous ? previous->size : 0;
    FontInUse* u = _loadFont(job, entry, variant, charset);
    if (!u && entry != 0) u = _loadFont(job, 0, variant, charset);
    if (!u) return -3;
    // Move to the front of the list.
    if (job->fonts != u) {
        FontInUse** p = &job->fonts;
        while (*p != u) p = &(*p)->next;
        *p = u->next;
        u->next = job->fonts;
        job->fonts = u;
    }
    // size belongs to the shared list entry, so selecting the same name at another size changes
    // that entry.
    u->size = size;
    // On an open page, setfont is written only when the font or size changed. With no page open,
    // one is started, and _startPage sets the font.
    if (job->pageOpen) {
        if (u != previous || size != previousSize)
            fprintf(job->out, "/%s findfont %d scalefont setfont\n", u->name, u->size);
    } else {
        _startPage(job);
    }
    // Replaced every call; a null charset turns translation off.
    char* cs = charset ? _dup(charset) : nullptr;
    free(job->textCharset);
    job->textCharset = cs;
    return 0;
}

// Ascent is 4/5 of the size (12 gives 9) and descent is always 0. The width is measured on the
// translated text; it is -3 without a current font and 0 for a null text when a font is set.
void PRINTtextExtent(_Print* job, const char* text, int length, int* ascent, int* descent, int* width) {
    if (!job) return;
    int size = job->fonts ? job->fonts->size : 0;
    if (ascent) *ascent = size * 4 / 5;
    if (descent) *descent = 0;
    if (width) {
        if (!text) {
            *width = job->fonts ? 0 : -3;
            return;
        }
        int n = _textLength(text, length);
        char* buffer = static_cast<char*>(malloc(n + 1));
        // When the buffer cannot be allocated, the untranslated text is used.
        const char* t = buffer ? _translate(job, text, n, buffer) : text;
        *width = _stringWidth(job, t, n);
        free(buffer);
    }
}

void PRINTdrawText(_Print* job, const char* text, int length, int x, int y) {
    if (!job || !text) return;
    int yp = job->pageHeight - y;
    // Outside the callback, a baseline outside the band between the margins is not drawn.
    if (!job->inCallback && (yp < job->bottomMargin || yp > job->pageHeight - job->topMargin)) return;
    if (!job->fonts) return;
    if (!job->pageOpen) _startPage(job);
    int n = _textLength(text, length);
    char* buffer = static_cast<char*>(malloc(n + 1));
    const char* t = buffer ? _translate(job, text, n, buffer) : text;
    fprintf(job->out, "%d %d moveto\n(", x, yp);
    _writeString(job->out, t, n);
    fputs(") show\n", job->out);
    free(buffer);
}

// Outside the callback, vertical lines are clamped to the band between the margins. Other lines
// are drawn only when both ends lie inside it, and lines wholly above or below it are dropped.
void PRINTdrawLine(_Print* job, int x1, int y1, int x2, int y2) {
    if (!job) return;
    int a = job->pageHeight - y1, b = job->pageHeight - y2;
    if (!job->inCallback) {
        int low = job->bottomMargin, high = job->pageHeight - job->topMargin;
        if ((a < low && b < low) || (a > high && b > high)) return;
        if (x1 == x2) {
            if (a < low) a = low;
            if (a > high) a = high;
            if (b < low) b = low;
            if (b > high) b = high;
        } else if (a < low || a > high || b < low || b > high) {
            return;
        }
    }
    if (!job->pageOpen) _startPage(job);
    fprintf(job->out, "newpath\n%d %d moveto\n%d %d lineto\nstroke\n", x1, a, x2, b);
}

// No-ops: colour comes only from the setgray written at each page start.
void PRINTsetForeground(_Print*, unsigned long) {}
void PRINTsetBackground(_Print*, unsigned long) {}

// Always leaves a new open page, even when none was open; the extra arguments are ignored.
void PRINTpageBreak(_Print* job, int, int) {
    if (!job) return;
    if (job->pageOpen) _endPage(job);
    _startPage(job);
}

// The number goes back to 1 before the section's first page starts, so that its "%%Page:" label says 1 as
// its end-of-page callback does.
void PRINTsectionBreak(_Print* job) {
    if (!job) return;
    if (job->pageOpen) _endPage(job);
    job->pageNumber = 1;
    _startPage(job);
}

// Right and bottom are returned as coordinates of the usable edge, not margin sizes: by default
// 612 - 40 = 572 and 792 - 72 = 720.
int PRINTinqLeft(_Print* job) { return job ? job->leftMargin : 0; }
int PRINTinqRight(_Print* job) { return job ? job->pageWidth - job->rightMargin : 0; }
int PRINTinqTop(_Print* job) { return job ? job->topMargin : 0; }
int PRINTinqBottom(_Print* job) { return job ? job->pageHeight - job->bottomMargin : 0; }
// Matches the bottom margin that PRINTnew always sets.
int PRINTinqBottomMarginSize(void) { return 72; }
// Coordinates are already in points.
double PRINTinqUnitsPerPointX(_Print*) { return 1.0; }
double PRINTinqUnitsPerPointY(_Print*) { return 1.0; }

// The header sits 48 points above the top margin (72 - 48 = 24), and the footer 24 below the
// bottom one (792 - 72 + 24 = 744).
void PRINTgetHeaderFooter(_Print* job, int* headerY, int* footerY) {
    if (!job) return;
    if (headerY) *headerY = job->topMargin - 48;
    if (footerY) *footerY = job->pageHeight - job->bottomMargin + 24;
}

// Each returns -1 without a job.
int PRINTgetPageNumber(_Print* job) { return job ? job->pageNumber : -1; }
int PRINTinqPageCount(_Print* job) { return job ? job->pageCount : -1; }
int PRINTinqPageWidth(_Print* job) { return job ? job->pageWidth : -1; }
int PRINTinqPageHeight(_Print* job) { return job ? job->pageHeight : -1; }

// A y past the page height starts a new page at the top margin. Outside the callback a y above the
// top margin draws nothing and is returned unchanged; otherwise y is advanced by printHeight.
int PRINTwriteBits(_Print* job, int x, int y, int width, int height, int printWidth, int printHeight,
                   unsigned char* bits) {
    if (!job) return y;
    if (y > job->pageHeight) {
        PRINTpageBreak(job);
        y = job->topMargin;
    }
    if (!job->inCallback && y < job->topMargin) return y;
    _bitmap(job, x, y, width, height, printWidth, printHeight, bits, 1, 0, nullptr);
    return y + printHeight;
}

// Pixels come through the image hooks. A missing hook, a failed access or a size beyond the image
// gives depth 0, so the space is reserved but left blank.
int PRINTwriteImage(_Print* job, void*, int x, int y, int availableWidth, _Image* image, int width,
                    int height) {
    if (!job) return y;
    int depth = 0, stride = 0, imageWidth = 0, imageHeight = 0;
    unsigned char* bits = nullptr;
    unsigned char* lut = nullptr;
    if (!image || !g_imageCalls.access ||
        g_imageCalls.access(image, &depth, &bits, &stride, &lut, &imageWidth, &imageHeight) != 0)
        depth = 0;
    // The pixel rows read never pass the image itself, whatever size the caller gives.
    if (width > imageWidth || height > imageHeight) depth = 0;
    return _placeImage(job, x, y, availableWidth, width, height, bits, depth, stride, lut);
}

// bits are packed rows at the given depth.
int PRINTwriteBitmap(_Print* job, void*, int x, int y, int availableWidth, unsigned char* bits, int depth,
                     int width, int height) {
    if (!job) return y;
    return _placeImage(job, x, y, availableWidth, width, height, bits, depth, 0, nullptr);
}

// Saves the state and records the stack depths, and redefines showpage to do nothing so the
// included EPS cannot end the page. *out receives the stream the caller writes the inclusion into.
void PRINTstartEPS(_Print* job, FILE** out) {
    if (!job) return;
    // An inclusion is page content like text and bitmaps: on a job without an open page it starts one, so
    // that the "showpage" and "pageobj restore" that end it have their "%%Page:" and "pageobj save".
    if (!job->pageOpen) _startPage(job);
    fputs("% STARTING EPS\n/b4_Inc_state save def\n/dict_count countdictstack def\n/op_count count 1 sub def\n"
          "userdict begin\n/showpage {} def\n0 setgray 0 setlinecap\n1 setlinewidth 0 setlinejoin\n"
          "10 setmiterlimit [] 0 setdash newpath\n/languagelevel where\n{pop languagelevel\n1 ne\n"
          "  {false setstrokeadjust false setoverprint\n  } if\n} if\n%%BeginDocument: CGM File\n",
          job->out);
    if (out) *out = job->out;
}

// Pops the operands and dictionaries the inclusion left behind, then restores the state; the page
// counts as open afterwards.
void PRINTendEPS(_Print* job) {
    if (!job) return;
    job->pageOpen = 1;
    fputs("%%EndDocument\n% ENDING EPS\ncount op_count sub {pop} repeat\ncountdictstack dict_count sub {end} repeat\n"
          "b4_Inc_state restore\n",
          job->out);
}

// Each line that is not a comment or a font line adds its first word, and blank lines add nothing.
// Without a readable configuration the list gets only "lpr".
void PRINTlistSpoolers(void*, _Ilist* list) {
    if (!list) return;
    char dir[PATH_BUFSIZE];
    PATHsprintf(dir, PATH_PS, OSgetDataDir());
    FILE* in = _openConfig(dir);
    if (!in) {
        ILISTaddL(list, "lpr", nullptr);
        return;
    }
    char line[kConfigLineMax];
    while (_readConfigLine(in, line)) {
        if (line[0] == '#' || strncmp(line, "font", 4) == 0) continue;
        char word[kConfigLineMax];
        const char* p = line;
        if (_nextWord(&p, word, kConfigLineMax)) ILISTaddL(list, word, nullptr);
    }
    fclose(in);
}

// Reads lines as "<name> <width> <height> <command>". The first line naming the spooler gives
// everything after its blanks as the command; otherwise the command is "lpr". buffer must hold
// kConfigLineMax bytes.
char* PRINTgetSpoolerCmd(void*, const char* name, char* buffer) {
    if (!buffer) return buffer;
    strcpy(buffer, "lpr");
    if (!name) return buffer;
    char dir[PATH_BUFSIZE];
    PATHsprintf(dir, PATH_PS, OSgetDataDir());
    FILE* in = _openConfig(dir);
    if (!in) return buffer;
    char line[kConfigLineMax];
    while (_readConfigLine(in, line)) {
        if (line[0] == '#' || strncmp(line, "font", 4) == 0) continue;
        const char* p = line;
        char words[3][kConfigLineMax];
        bool ok = true;
        for (int i = 0; i < 3 && ok; i++) ok = _nextWord(&p, words[i], kConfigLineMax);
        // Lines with fewer than three words are skipped. The first match wins here, while
        // _readConfig lets the last one set the page size.
        if (!ok || strcmp(words[0], name) != 0) continue;
        while (*p == ' ' || *p == '\t') p++;
        snprintf(buffer, kConfigLineMax, "%s", p);
        break;
    }
    fclose(in);
    return buffer;
}
