// Test support: a stroke font built in memory and written in the font file format.
#ifndef TAVORIN_TESTS_GRAPHICS_OLFFONT_H
#define TAVORIN_TESTS_GRAPHICS_OLFFONT_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "graphics/olf.h"

// A font built in memory: glyphs with their programs; the end entry is added.
struct FontBuilder {
    std::vector<uint16_t> words;
    std::vector<OFontGlyph> glyphs;
    std::vector<OFontPair> pairs;
    uint16_t header[14] = {};
    OFontHints hints{};
    std::vector<int32_t> final;
    OFont font{};

    // Records the glyph at the current end of words, then appends its program; each value is
    // narrowed to int16 first, so -1 is stored as 0xffff.
    void glyph(int code, int advance, const std::vector<int>& program) {
        glyphs.push_back(OFontGlyph{static_cast<unsigned char>(code), static_cast<int16_t>(advance), 0,
                                    static_cast<uint32_t>(words.size())});
        for (int w : program) words.push_back(static_cast<uint16_t>(static_cast<int16_t>(w)));
    }
    // Call after every glyph: the vectors' data pointers are taken here, and later additions can
    // move them.
    OFont* build(int units = 1000) {
        // End entry with code 255 whose offset is the total word count, which bounds the last
        // glyph's program.
        glyphs.push_back(OFontGlyph{255, 0, 0, static_cast<uint32_t>(words.size())});
        header[0] = static_cast<uint16_t>(words.size());
        header[1] = static_cast<uint16_t>(glyphs.size());
        header[2] = static_cast<uint16_t>(pairs.size());
        header[3] = static_cast<uint16_t>(final.size());
        header[10] = static_cast<uint16_t>(units);
        header[13] = 0xbeef;
        font.strokes = words.data();
        font.header = header;
        font.glyphs = glyphs.data();
        // Fonts without pairs or final values get null pointers rather than empty arrays.
        font.pairs = pairs.empty() ? nullptr : pairs.data();
        hints.final = final.data();
        font.hints = final.empty() ? nullptr : &hints;
        return &font;
    }
    // Needs build first.
    std::string write() {
        char* data = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&data, &size);
        EXPECT_EQ(OFontWrite(&font, out), 0);
        // The stream's buffer and size are final only after fclose; the copy then lets the buffer
        // be freed.
        fclose(out);
        std::string s(data, size);
        free(data);
        return s;
    }
};

#endif
