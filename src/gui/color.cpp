// The colour cache: names and RGB values to pixels of one screen.
#include "gui/color.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "base/err.h"
#include "base/strpool.h"
#include "gui/gui.h"

// Each component is clamped to 0..255 and written as two lowercase hex digits, so the name is
// always seven characters plus the terminator that fills the 8 bytes; for example (300, -5, 16)
// gives "#ff0010".
void PCOLORSname(int red, int green, int blue, char name[8]) {
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    snprintf(name, 8, "#%2.2x%2.2x%2.2x", clamp(red), clamp(green), clamp(blue));
}

// The comparison is written as !(v > 0.0) so that negative values, zero and NaN all give 0; for
// example 0.5 gives 127.5, which truncates to 127, and 1.2 gives 255.
int PCOLORSfraction(double value) {
    double v = value * 255.0;
    if (!(v > 0.0)) return 0;   // also NaN
    if (v >= 255.0) return 255;
    return (int)v;
}

// The weighted sum of the 16-bit components divided by 65535 lies in 0..1; for example pure green
// gives 0.587 and counts as light, while pure red gives 0.299 and counts as dark.
bool PCOLORSisLight(unsigned short red, unsigned short green, unsigned short blue) {
    double luminance = (0.299 * red + 0.587 * green + 0.114 * blue) / 65535.0;
    return luminance > 0.5;
}

int PCOLORSnearest(const XColor* cells, int count, unsigned short red, unsigned short green,
                   unsigned short blue) {
    int best = -1;
    long bestDistance = 0;
    int r = red / 256, g = green / 256, b = blue / 256;
    for (int i = 0; i < count; i++) {
        // Only the upper 8 bits of each component are compared, so the largest distance, 3 × 255²,
        // fits easily in a long.
        long dg = cells[i].green / 256 - g, db = cells[i].blue / 256 - b, dr = cells[i].red / 256 - r;
        long distance = dg * dg + db * db + dr * dr;
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// A new cache starts on the screen's default colormap, with no private colormap and no recording.
Pcolors::Pcolors(Pg* application)
    : pg(application), display(application->display), screen(application->screenNumber),
      cache(STRPOOLnew(6)), colormap(DefaultColormap(application->display, application->screenNumber)),
      privateColormap(0), recordingColormap(0), depth(application->traits.depth),
      blackPixel(application->traits.blackPixel), whitePixel(application->traits.whitePixel), recording(false) {}

// Every cached node is deleted through the pool before the pool itself is destroyed; the recorded
// cells are freed before the private colormap.
Pcolors::~Pcolors() {
    if (cache) {
        char* name = nullptr;
        void* data = nullptr;
        STRPOOLstartSeq(cache);
        while (STRPOOLnextSeq(cache, &name, &data)) delete static_cast<Pcolor*>(data);
    }
    freeColors();
    if (privateColormap) XFreeColormap(display, privateColormap);
    STRPOOLdestroy(cache);
}

unsigned long Pcolors::_nearest(const XColor& wanted) {
    // The cells read are 2^depth for depths 1 to 12, lowered to the visual's map_entries on deeper
    // screens when that is smaller, and capped at PCOLORS_NEAREST_MAX; depth 13 and above reads
    // exactly that many, so depth 8 reads 256 and depth 24 reads 4096. Pixels 0..cells-1 are
    // queried.
    int cells = 1;
    if (depth >= 1 && depth < 13) cells = 1 << depth;
    if (depth > 8) {
        int entries = DefaultVisual(display, screen)->map_entries;
        if (entries > 0 && entries < cells) cells = entries;
    }
    if (cells > PCOLORS_NEAREST_MAX || depth >= 13) cells = PCOLORS_NEAREST_MAX;
    std::vector<XColor> table((size_t)cells);
    for (int i = 0; i < cells; i++) {
        table[(size_t)i].pixel = (unsigned long)i;
        table[(size_t)i].flags = DoRed | DoGreen | DoBlue;
    }
    XQueryColors(display, colormap, table.data(), cells);
    int best = PCOLORSnearest(table.data(), cells, wanted.red, wanted.green, wanted.blue);
    return best < 0 ? blackPixel : table[(size_t)best].pixel;
}

Pcolor* Pcolors::query(const char* name) {
    if (!name || !cache) return nullptr;
    char key[PCOLOR_NAME_MAX + 1];
    snprintf(key, sizeof key, "%s", name);
    if (Pcolor* cached = static_cast<Pcolor*>(STRPOOLfind(cache, key))) return cached;
    // A long name is cut once and cached under the cut name, so a repeated query finds it.
    if (strlen(name) > PCOLOR_NAME_MAX) ERRerrNum(nullptr, 2100, name);

    Pcolor* node = new (std::nothrow) Pcolor;
    if (!node) {
        ERRerrNum(nullptr, 8000, "Pcolors color node");
        return nullptr;
    }
    // The whole key buffer is copied, terminator included, so the node's name is the cut name
    // under which it is cached.
    memcpy(node->name, key, sizeof key);
    XColor color;
    memset(&color, 0, sizeof color);
    // A name the server cannot parse is reported (2101) and then treated as black.
    color.pixel = blackPixel;
    if (!XParseColor(display, colormap, key, &color)) {
        ERRerrNum(nullptr, 2101, key);
        color.red = color.green = color.blue = 0;
    }
    color.flags = DoRed | DoGreen | DoBlue;
    // A 1-bit screen allocates nothing; the colour becomes the white or black pixel by its
    // luminance.
    if (depth == 1) {
        node->pixel = PCOLORSisLight(color.red, color.green, color.blue) ? whitePixel : blackPixel;
    } else if (XAllocColor(display, colormap, &color)) {
        node->pixel = color.pixel;
        // The set keeps each pixel in the recorded list once, even when several names are
        // allocated to the same cell.
        if (recording && recordedSet.insert(color.pixel).second) recorded.push_back(color.pixel);
    } else {
        // When no cell can be allocated, the nearest existing cell is used; it is not recorded, so
        // freeColors never frees it.
        node->pixel = _nearest(color);
    }
    STRPOOLadd(cache, key, node);
    return node;
}

Pcolor* Pcolors::query(int red, int green, int blue) {
    char name[8];
    PCOLORSname(red, green, blue, name);
    return query(name);
}

Pcolor* Pcolors::query(double red, double green, double blue) {
    return query(PCOLORSfraction(red), PCOLORSfraction(green), PCOLORSfraction(blue));
}

// 0 is returned only when the query gives no node.
unsigned long Pcolors::allocColor(unsigned char red, unsigned char green, unsigned char blue) {
    Pcolor* node = query((int)red, (int)green, (int)blue);
    return node ? node->pixel : 0;
}

Pcolor* Pcolors::inqBlack() {
    return query("black");
}

Pcolor* Pcolors::inqWhite() {
    return query("white");
}

bool Pcolors::_isDedicatable() {
    return depth >= 2 && depth <= 12 && DefaultVisual(display, screen)->c_class == PseudoColor;
}

// The recorded cells are freed in the colormap they were allocated from, which need not be the
// current one.
void Pcolors::freeColors() {
    if (!recording) return;
    if (!recorded.empty())
        XFreeColors(display, recordingColormap, recorded.data(), (int)recorded.size(), 0);
    recorded.clear();
    recordedSet.clear();
    recording = false;
}

// Any earlier recording is freed first. With another cache, allocations go into its colormap.
// Without one, a fresh AllocAll colormap replaces any previous private colormap, while allocations
// continue in the default colormap until copyAndFreeColors.
void Pcolors::dedicateColormap(Pcolors* other) {
    if (!_isDedicatable()) return;
    freeColors();
    recorded.reserve((size_t)1 << depth);
    recording = true;
    if (other) {
        colormap = other->colormap;
    } else {
        if (privateColormap) XFreeColormap(display, privateColormap);
        privateColormap = XCreateColormap(display, RootWindow(display, screen), DefaultVisual(display, screen),
                                          AllocAll);
        colormap = DefaultColormap(display, screen);
    }
    recordingColormap = colormap;
}

void Pcolors::copyAndFreeColors() {
    // All 2^depth cells of the current colormap are copied into the private one, so pixels already
    // handed out keep their colours after the switch. If the table cannot be allocated, nothing is
    // freed or switched.
    if (!_isDedicatable() || !privateColormap) return;
    if (colormap) {
        int cells = 1 << depth;
        XColor* table = new (std::nothrow) XColor[(size_t)cells];
        if (!table) return;
        for (int i = 0; i < cells; i++) {
            table[i].pixel = (unsigned long)i;
            table[i].flags = DoRed | DoGreen | DoBlue;
        }
        XQueryColors(display, colormap, table, cells);
        XStoreColors(display, privateColormap, table, cells);
        delete[] table;
    }
    freeColors();
    colormap = privateColormap;
}
