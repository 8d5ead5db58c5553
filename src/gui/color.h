// The colour cache of one screen: colour names and RGB values to pixels. Read-only cells are allocated in
// the current colormap; when it is full the nearest existing cell is taken instead, so a query never fails
// for want of cells. On 1-bit screens every colour is black or white by its luminance. Viewers that need
// many colours can switch the cache to a private colormap (dedicateColormap, copyAndFreeColors).
//
// Decisions kept here:
// - The screen's depth and black and white pixels come from the application object's screen traits, so a
//   test can give the rules of a 1-bit screen (which a virtual framebuffer cannot start).
// - The in-memory size of a Pcolor is whatever the compiler makes it; nothing of it is written to files.
// - RGB components below 0 count as 0 (as those above 255 count as 255), so a name is always "#rrggbb".
// - The nearest-colour search on screens deeper than 8 bits reads the cells of the default visual's
//   colormap, at most PCOLORS_NEAREST_MAX of them.
#ifndef TAVORIN_GUI_COLOR_H
#define TAVORIN_GUI_COLOR_H

#include <X11/Xlib.h>

#include <unordered_set>
#include <vector>

class Pg;
struct _Strpool;

// Longest colour name kept; longer names are reported (2100) and cut.
#define PCOLOR_NAME_MAX 31
// Most cells that the nearest-colour search reads.
#define PCOLORS_NEAREST_MAX 4096

struct Pcolor {
    unsigned long pixel;
    char name[PCOLOR_NAME_MAX + 1];
};

class Pcolors {
public:
    explicit Pcolors(Pg* pg);
    ~Pcolors();
    Pcolors(const Pcolors&) = delete;
    Pcolors& operator=(const Pcolors&) = delete;

    // The node of a colour name (any form the server's colour parser accepts), cached by name; null only
    // when memory is short.
    Pcolor* query(const char* name);
    // Components 0..255, looked up by the name "#rrggbb".
    Pcolor* query(int red, int green, int blue);
    // Components as fractions 0..1, each times 255 truncated.
    Pcolor* query(double red, double green, double blue);
    unsigned long allocColor(unsigned char red, unsigned char green, unsigned char blue);
    Pcolor* inqBlack();
    Pcolor* inqWhite();

    // Starts recording the cells allocated from now on, in the other cache's colormap or (without one) in
    // the default colormap while a private colormap is made. PseudoColor screens of depth 2 to 12 only.
    void dedicateColormap(Pcolors* other);
    // Copies the current colormap into the private one, frees the recorded cells and makes the private
    // colormap current.
    void copyAndFreeColors();
    // Frees the recorded cells and stops recording.
    void freeColors();

    Colormap inqColormap() const { return colormap; }
    bool isRecording() const { return recording; }
    int inqNumRecorded() const { return (int)recorded.size(); }

    Pg* pg;
    Display* display;
    int screen;
    _Strpool* cache;
    Colormap colormap;            // current colormap
    Colormap privateColormap;     // 0 until dedicateColormap
    Colormap recordingColormap;   // where the recorded cells live
    int depth;
    unsigned long blackPixel;
    unsigned long whitePixel;

private:
    bool _isDedicatable();
    unsigned long _nearest(const XColor& wanted);

    bool recording;
    std::vector<unsigned long> recorded;
    std::unordered_set<unsigned long> recordedSet;
};

// The name under which integer components are cached: "#rrggbb" of the components clamped to 0..255.
void PCOLORSname(int red, int green, int blue, char name[8]);
// The integer components of fractions: each times 255.0, truncated toward zero.
int PCOLORSfraction(double value);
// True when 16-bit components are light enough to show as white on a 1-bit screen (luminance above 0.5).
bool PCOLORSisLight(unsigned short red, unsigned short green, unsigned short blue);
// The index of the cell nearest to the 16-bit components: the smallest sum of squared differences of
// the upper 8 bits of each component; the lower index wins a tie. -1 for no cells.
int PCOLORSnearest(const XColor* cells, int count, unsigned short red, unsigned short green, unsigned short blue);

#endif
