// The interpreter's in-memory metafile, shared by the reader and the displays.
#ifndef TAVORIN_CGMI_CGMI_INTERNAL_H
#define TAVORIN_CGMI_CGMI_INTERNAL_H
#include <string>
#include <vector>

#include "cgmi/cgmi.h"

namespace cgmi {

struct Colour {
    bool isIndexed = true;
    long index = 1;
    int r = 0, g = 0, b = 0;
    static Colour indexed(long i) {
        Colour c;
        c.isIndexed = true;
        c.index = i;
        return c;
    }
};

// One element of a picture body, its parameters decoded: numbers (points flattened), integers and
// enumerations, a string, colours.
struct Elem {
    int cls = 0, id = 0;
    std::vector<double> v;
    std::vector<long> n;
    std::string s;
    std::vector<Colour> c;
};

struct Picture {
    std::string name;
    cl_rect extent{0, 0, 32767, 32767};
    int colourMode = 0;        // 0 indexed, 1 direct
    int lineWidthMode = 1;     // 0 absolute, 1 scaled
    int markerSizeMode = 1;
    int edgeWidthMode = 1;
    Colour background = [] {
        Colour c;
        c.isIndexed = false;
        c.r = c.g = c.b = 255;
        return c;
    }();
    bool inBody = false;
    std::vector<Elem> body;
};

struct Meta {
    std::string name, description;
    std::vector<std::string> fonts;
    std::vector<const char*> fontNames;  // null-ended view of fonts (or defaults)
    std::vector<Picture> pictures;
    // Descriptor state while reading.
    bool vdcReal = false;
    int intPrecision = 16, indexPrecision = 16, colourPrecision = 8, colourIndexPrecision = 8;
    int vdcIntPrecision = 16;
    int realForm = 1, realWhole = 16, realFraction = 16;
    int vdcRealForm = 1, vdcRealWhole = 16, vdcRealFraction = 16;
    long colourMin[3] = {0, 0, 0}, colourMax[3] = {255, 255, 255};
    bool colourExtentSet = false;

    Colour direct(const long v[3], int bits) const;
    Colour directText(const long v[3]) const;
    int currentColourMode() const;
    cl_rect defaultExtent() const;
};

// Reads a whole metafile; false with a reason for damaged or unsupported data.
bool ReadMetafile(FILE* in, Meta* meta, std::string* why);

}  // namespace cgmi

struct cl_meta {
    cgmi::Meta m;
};

#endif
