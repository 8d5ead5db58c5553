// PostScript output: a print job (Document Structuring Conventions 3.0) written to an open stream, with a
// prolog that re-encodes the printer fonts to ISO Latin-1, pages, text measured with AFM metrics, lines,
// one-bit bitmaps and grey images, encapsulated PostScript inclusions and the trailer.
//
// Coordinates are points with y growing downwards from the top of the page; the module turns them into
// PostScript's upward y as page height - y. The PostScript data directory holds "config.dat" (spooler and
// printer-font lines), the metric files "<name>.afm" and, in "fonts", downloadable fonts "<name>.ps".
//
// Images: this module sits below the figure codecs, so PRINTwriteImage reaches an `_Image` through calls
// that the codec side installs with PRINTsetImageCalls; without them an image prints nothing.
#ifndef TAVORIN_PRINT_PRINT_H
#define TAVORIN_PRINT_PRINT_H
#include <stdio.h>

struct _Print;
struct _Image;
struct _Ilist;

// Called before each page is closed, with the job, the client data and the page number. While it runs,
// text and lines may be placed in the margins.
typedef void (*PrintEndpageCallback)(_Print* job, void* data, int pageNumber);

// What PRINTwriteImage needs of an image: widen it to 8 bits per pixel when it is deeper than 1 bit and
// hand back its depth (1 or 8), pixel rows, row stride in bytes, colour table (4 bytes an entry: red,
// green, blue, spare; null for none) and its size in pixels, which bounds the rows read. 0 on success, -1
// when the image cannot be read.
struct _PrintImageCalls {
    int (*access)(_Image* image, int* depth, unsigned char** bits, int* stride, unsigned char** lut, int* width,
                  int* height);
};
void PRINTsetImageCalls(const _PrintImageCalls* calls);

// Starts a job on out (not closed by the module) with the PostScript data directory and a spooler name
// (null: "default"; "EPS" writes no font re-encoding). Null for a null stream or when memory is short.
_Print* PRINTnew(FILE* out, const char* psDir, const char* spooler);
// Ends an open page, writes the trailer and frees the job. Null accepted.
void PRINTdestroy(_Print* job);
int PRINTinit(void);
void PRINTsetEndpageCallback(_Print* job, PrintEndpageCallback callback, void* data);

// Selects the current font: family (matched without regard to case, else the first printer font),
// character set of the texts that follow, weight 'b' for bold, slant 'i' or 'o' for italic, size in
// points. 0, or -3 when no metrics can be loaded (the current font stays).
int PRINTsetFont(_Print* job, const char* family, const char* charset, char weight, char slant, int size);
// Ascent (size * 4 / 5), descent (0) and width of a text, each when its pointer is given; the width is -3
// without a current font.
void PRINTtextExtent(_Print* job, const char* text, int length, int* ascent, int* descent, int* width);
// Shows a text with its baseline at (x, y).
void PRINTdrawText(_Print* job, const char* text, int length, int x, int y);
void PRINTdrawLine(_Print* job, int x1, int y1, int x2, int y2);
// Output is black: colours have no effect.
void PRINTsetForeground(_Print* job, unsigned long colour);
void PRINTsetBackground(_Print* job, unsigned long colour);
void PRINTpageBreak(_Print* job, int unused1 = 0, int unused2 = 0);
void PRINTsectionBreak(_Print* job);

int PRINTinqLeft(_Print* job);
int PRINTinqRight(_Print* job);
int PRINTinqTop(_Print* job);
int PRINTinqBottom(_Print* job);
int PRINTinqBottomMarginSize(void);
double PRINTinqUnitsPerPointX(_Print* job);
double PRINTinqUnitsPerPointY(_Print* job);
void PRINTgetHeaderFooter(_Print* job, int* headerY, int* footerY);
int PRINTgetPageNumber(_Print* job);
// Page count and page size of a job (for the trailer and for callers that place pictures); -1 for null.
int PRINTinqPageCount(_Print* job);
int PRINTinqPageWidth(_Print* job);
int PRINTinqPageHeight(_Print* job);

// A one-bit bitmap (rows of (width + 7) / 8 bytes, first pixel in the high bit, 1 black) of width x height
// pixels printed print width x print height points with its lower edge at y. Returns y + print height
// (or y when nothing is printed).
int PRINTwriteBits(_Print* job, int x, int y, int width, int height, int printWidth, int printHeight,
                   unsigned char* bits);
// An image at one point per pixel, its top 18 points below y, within the available width (0: up to the
// page's right edge); returns the y below it.
int PRINTwriteImage(_Print* job, void* unused, int x, int y, int availableWidth, _Image* image, int width,
                    int height);
// The same from raw rows of depth 1 or 8 (8: palette indexes without a colour table print black).
int PRINTwriteBitmap(_Print* job, void* unused, int x, int y, int availableWidth, unsigned char* bits,
                     int depth, int width, int height);

// Encapsulated PostScript inclusion: PRINTstartEPS writes the bracket's head and gives the job's stream.
void PRINTstartEPS(_Print* job, FILE** out);
void PRINTendEPS(_Print* job);

// Spoolers of "config.dat" in the data directory's "ps" folder.
void PRINTlistSpoolers(void* unused, _Ilist* list);
// Copies the named spooler's command into buffer (which holds at least 1024 bytes); "lpr" for a null
// name, a missing file or no such spooler. Returns buffer.
char* PRINTgetSpoolerCmd(void* unused, const char* name, char* buffer);

#endif
