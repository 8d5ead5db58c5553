// Equation display: draws an equation typeset by TeX, held as DVI data in a file or in a region of a book
// file, onto a drawing surface with X fonts, sized to a requested font size in pixels; and prints it into
// a PostScript job as a one-bit bitmap drawn at a fixed size.
//
// Choices kept here:
// - The "printing" flag (0x2) holds only while print runs: a screen rendering made after printing the same
//   object still marks an equation too wide for its column and turns text background filling back on.
// - A DVI that defines no font is reported as 4364 (the project's catalogue gives 4361 to the scripts)
//   and drawn as if its font size were 10.
// - A width above EQN_MAX_POINTS points is treated as the DVI reader treats a huge height (all three
//   lengths 10 points); and no print bitmap wider or taller than EQN_MAX_BITMAP pixels is made, so that
//   damaged data never ask for a huge off-screen surface.
// - The line-height flag (0x1) stays set once a rendering was given a line height; a later print with a
//   job then prints the equation's whole height.
#ifndef TAVORIN_GRAPHICS_EQN_H
#define TAVORIN_GRAPHICS_EQN_H

class Pg;
class Pfonts;
class Pcolors;
class Pdraw;
struct _Dvi;
struct _Bio;
struct _Print;

#define EQN_LINE_HEIGHT 0x1
#define EQN_PRINTING 0x2
#define EQN_MAX_POINTS 100000.0
#define EQN_MAX_BITMAP 8192

class Eqn {
public:
    Eqn(Pg* pg, Pfonts* fonts, Pcolors* colors);
    ~Eqn();
    Eqn(const Eqn&) = delete;
    Eqn& operator=(const Eqn&) = delete;

    // 0 loaded; -1 no reader could be made; -2 the data did not load.
    int loadRegion(_Bio* stream, long start, long length);
    int loadFile(const char* path);
    int unloadFile();

    // Draws at (x, y), top left, with the font size in pixels; a non-zero *h is the height of the text line
    // and puts the equation's baseline on that line's baseline. *w becomes the equation's width when it
    // was 0 or larger, *h its height from y. 0, or -1 without DVI data.
    int render(Pdraw* draw, int size, int x, int y, int availableWidth, int* w, int* h);
    // Prints into job (null: measures only) at (x, y); *w and *h give the room (0: none) and receive the
    // printed width and height. -1 without an application object, else 0.
    int print(_Print* job, int size, int x, int y, int* w, int* h);

    // Draws (draw non-null) or measures; depth receives the baseline shift.
    int _render(Pdraw* draw, int size, int x, int y, int availableWidth, int* w, int* h, int* depth);
    static void _EQNdviCallback(_Dvi* dvi, void* client, double* h, double* v);

    Pg* pg;
    Pfonts* fonts;
    _Dvi* dvi;
    double h;
    double v;
    unsigned short flags;

private:
    int _loaded(int result);
};

#endif
