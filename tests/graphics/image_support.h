// Helpers of the raster image tests: decoding from memory, capturing numbered reports, running the outside
// reference decoders, and building bit strings of coded data.
#ifndef TAVORIN_TESTS_GRAPHICS_IMAGE_SUPPORT_H
#define TAVORIN_TESTS_GRAPHICS_IMAGE_SUPPORT_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "common/testfiles.h"
#include "base/os.h"
#include "graphics/image.h"

namespace imgt {

inline std::vector<int>& Reports() {
    static std::vector<int> numbers;
    return numbers;
}

inline std::vector<std::string>& ReportTexts() {
    static std::vector<std::string> texts;
    return texts;
}

inline void OnMessage(void*, const char*, const char* text, int number) {
    if (!number) return;
    Reports().push_back(number);
    ReportTexts().push_back(text ? text : "");
}

// Sets the data directory once and records every numbered report.
inline void Init() {
    static bool done = false;
    if (!done) {
        OSinitData(TAVORIN_DATA_DIR);
        ERRrouteErrors(nullptr, nullptr);
        ERRsetMessageCallback(nullptr, OnMessage, nullptr);
        done = true;
    }
    Reports().clear();
    ReportTexts().clear();
}

inline bool Reported(int number) {
    for (int n : Reports())
        if (n == number) return true;
    return false;
}

inline std::string Fixture(const std::string& name) {
    return std::string(TEST_SOURCE_DIR) + "/fixtures/image/" + name;
}

inline std::string ReadAll(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

inline void WriteAll(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// Decodes image file bytes held in memory.
inline _Image* Decode(const std::string& bytes, int selector = 0) {
    std::string copy = bytes;
    if (copy.empty()) copy.push_back('\0');
    FILE* f = fmemopen(&copy[0], bytes.empty() ? 0 : copy.size(), "rb");
    if (!f) return nullptr;
    _Image* image = IMAGEnew(f, selector);
    fclose(f);
    return image;
}

inline _Image* DecodeFile(const std::string& path, int selector = 0) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    _Image* image = IMAGEnew(f, selector);
    fclose(f);
    return image;
}

// What a writer puts on a stream.
template <typename Writer>
std::string Written(Writer writer, _Image* image) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    writer(image, f);
    fclose(f);
    std::string out(buf, size);
    free(buf);
    return out;
}

// Standard output of a shell command; the exit status in *status.
inline bool HaveTool(const std::string& name) {
    int status = 0;
    RunCommand("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

inline std::string Imgcat() { return std::string(TAVORIN_BINARY_DIR) + "/tools/imgcat/imgcat"; }
inline std::string G4enc() { return std::string(TAVORIN_BINARY_DIR) + "/tools/g4enc/g4enc"; }

// Row y of an image, rowBytes bytes at the image's stride.
inline std::string Row(_Image* image, int y, long rowBytes) {
    long stride = IMAGEstride(image, image->depth);
    return std::string(reinterpret_cast<const char*>(image->bits) + (long)y * stride, (size_t)rowBytes);
}

// Bytes from a string of '0' and '1' (most significant bit first, the last byte padded with zeros).
inline std::string Bits(const std::string& bits) {
    std::string out((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1') out[i / 8] = (char)(out[i / 8] | (0x80 >> (i % 8)));
    return out;
}

// The bits of bytes as a string of '0' and '1'.
inline std::string BitString(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes)
        for (int b = 7; b >= 0; b--) out.push_back((c >> b) & 1 ? '1' : '0');
    return out;
}

inline std::string Le16(int v) { return std::string{(char)(v & 0xff), (char)((v >> 8) & 0xff)}; }
inline std::string Le32(uint32_t v) { return Le16((int)(v & 0xffff)) + Le16((int)(v >> 16)); }

// One directory entry of a hand-made little-endian TIFF: SHORT (3) or LONG (4) values; one or two SHORTs
// or one LONG sit in the entry, more go after the pixel data.
struct TiffTag {
    int tag;
    int type;
    std::vector<uint32_t> values;
};

// A little-endian TIFF: header, the pixel data at offset 8, the out-of-line values, then the directory.
// A StripOffsets value of 0 stands for offset 8 (the start of the data).
inline std::string MakeTiff(std::vector<TiffTag> tags, const std::string& data) {
    std::string extra;
    uint32_t extraAt = 8 + (uint32_t)data.size();
    std::string dir = Le16((int)tags.size());
    for (auto& t : tags) {
        if (t.tag == 273)
            for (auto& v : t.values)
                if (v == 0) v = 8;
        int size = t.type == 3 ? 2 : 4;
        dir += Le16(t.tag) + Le16(t.type) + Le32((uint32_t)t.values.size());
        if ((uint32_t)t.values.size() * size <= 4) {
            std::string field;
            for (auto v : t.values) field += size == 2 ? Le16((int)v) : Le32(v);
            field.resize(4, '\0');
            dir += field;
        } else {
            dir += Le32(extraAt + (uint32_t)extra.size());
            for (auto v : t.values) extra += size == 2 ? Le16((int)v) : Le32(v);
        }
    }
    dir += Le32(0);
    return "II" + Le16(42) + Le32(extraAt + (uint32_t)extra.size()) + data + extra + dir;
}

}  // namespace imgt

#endif
