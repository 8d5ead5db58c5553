// Pixels read back from the server written as a picture for people to look at: shared by the figure
// viewers' display tests.
#ifndef TAVORIN_TESTS_GRAPHICSGUI_PPM_H
#define TAVORIN_TESTS_GRAPHICSGUI_PPM_H

#include <string>
#include <vector>

// Pixels of 0xRRGGBB each, row by row, as a binary PPM picture.
inline std::string ToPpm(const std::vector<unsigned>& p, int width, int height) {
    std::string s = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (unsigned c : p) {
        s += (char)(c >> 16);
        s += (char)(c >> 8);
        s += (char)c;
    }
    return s;
}

#endif
