// CGM interpreter: callback sequences of handwritten and plotutils metafiles in both encodings, binary
// precisions, displays (scaling, zoom, pictures, children), geometry helpers, stroke characters,
// PostScript output, and damaged input.
#include <gtest/gtest.h>

#include <dirent.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/err.h"
#include "cgmi/cgmi.h"
#include "common/testfiles.h"

namespace {

// Fixture names are appended straight to this path, so it keeps its trailing slash.
const std::string kFixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/";
// The dump tool runs as a separate process, and the tests compare its standard output as text.
const std::string kDump = std::string(TAVORIN_BINARY_DIR) + "/tools/cgmi_dump/cgmi_dump";

// Holds the error numbers reported since the last clear; SetUp empties it before each test, and
// the damaged-input test also empties it per case.
std::vector<int> g_errors;
// Message callback: a zero number is dropped, so only nonzero error numbers are recorded.
void CollectErrors(void*, const char*, const char*, int number) {
    if (number) g_errors.push_back(number);
}

class CgmiTest : public ::testing::Test {
protected:
    // Installs CollectErrors as the message callback and empties g_errors, so each test sees only
    // the numbers reported during its own run.
    void SetUp() override {
        ERRrouteErrors(nullptr, nullptr);
        ERRsetMessageCallback(nullptr, CollectErrors, nullptr);
        g_errors.clear();
    }
};

// Empty data returns null before any stream is opened. The stream is closed as soon as meta_create
// returns, and callers pass temporaries such as PrecisionMetafile(), so these tests rely on
// meta_create having read all it needs by then.
cl_meta* Load(const std::string& data) {
    if (data.empty()) return nullptr;
    FILE* in = fmemopen(const_cast<char*>(data.data()), data.size(), "rb");
    if (!in) return nullptr;
    cl_meta* m = meta_create(in);
    fclose(in);
    return m;
}

// A recording driver for the in-process tests.
std::vector<std::string> g_log;
// Appends one entry per driver callback; tests clear g_log before a parse and compare it as a
// whole or by index.
void Log(const std::string& s) { g_log.push_back(s); }
// Maps a point through zv_scale, axis 0 for x and 1 for y, and truncates rather than rounds. In
// the 420×210 precision display, VDC (0,0) logs as (0,210) and (10.5,5.25) logs as (420,0).
std::string P(cl_zv* zv, const cl_point& p) {
    char b[64];
    snprintf(b, sizeof b, "(%d,%d)", static_cast<int>(zv_scale(zv, p.x, 0)), static_cast<int>(zv_scale(zv, p.y, 1)));
    return b;
}
void RecBegin(cl_zv*) { Log("begin body"); }
void RecEnd(cl_zv*) { Log("end metafile"); }
// Logs one entry per call that lists all n points, so a polyline split across partitions must
// still arrive as one call.
void RecLine(cl_zv* zv, cl_point* p, int n) {
    std::string s = "line";
    for (int i = 0; i < n; i++) s += " " + P(zv, p[i]);
    Log(s);
}
// Scales the width with zv_scale_line and truncates it. An absolute width of 0.5 VDC at 40 pixels
// per unit logs as 20.
void RecWidth(cl_zv* zv, double w) { Log("width " + std::to_string(static_cast<int>(zv_scale_line(zv, w)))); }
// Logs the components as the driver receives them. In the precision metafile, 1000,500,0 against a
// value extent of 0 to 1000 arrives as 255,128,0.
void RecColour(cl_zv*, cl_color_spec* c) {
    Log("colour " + std::to_string(c->red) + "," + std::to_string(c->green) + "," + std::to_string(c->blue));
}
// Logs the three corner points and the grid size, then each cell. Each cell holds an index into
// pm->table, which stores three bytes per entry, printed as hex. The unnamed int parameter is
// ignored.
void RecCells(cl_zv* zv, cl_point* p, cl_point* q, cl_point* r, int nx, int ny, int, cl_pixmap* pm) {
    std::string s = "cells " + P(zv, *p) + " " + P(zv, *q) + " " + P(zv, *r) + " " + std::to_string(nx) + "x" +
                    std::to_string(ny);
    for (int i = 0; i < nx * ny; i++) {
        int k = pm->cells[i];
        char b[16];
        snprintf(b, sizeof b, " %02x%02x%02x", pm->table[3 * k], pm->table[3 * k + 1], pm->table[3 * k + 2]);
        s += b;
    }
    Log(s);
}

// Owns both the metafile and the display built from it and destroys both together; a test holds
// one Display by value and never copies it.
struct Display {
    cl_meta* meta = nullptr;
    cl_zv* zv = nullptr;
    // Driver slots indexed by entry number. Only the six set in the constructor are filled; the
    // rest stay zero.
    cl_callback table[CL_DRIVER_ENTRIES] = {};
    cl_driver* driver = nullptr;
    // A null metafile leaves zv and driver null, and tests check d.zv for that. The destructor
    // then passes null to both destroy calls.
    explicit Display(cl_meta* m, int width = 400, int height = 200) : meta(m) {
        if (!m) return;
        zv = zv_create(m);
        cl_set_callback<3>(table, RecBegin);
        cl_set_callback<1>(table, RecEnd);
        cl_set_callback<105>(table, RecLine);
        cl_set_callback<142>(table, RecWidth);
        cl_set_callback<143>(table, RecColour);
        cl_set_callback<113>(table, RecCells);
        // The returned driver is kept so that a test can later hand it to zv_install_disp.
        driver = zv_install_parse_driver(zv, table);
        // The y range runs from height down to 0, so VDC y 0 lands on the bottom pixel row. In a
        // 420×210 display, (0,0) becomes (0,210).
        zv_set_disp_ext(zv, 0, height, width, 0);
    }
    ~Display() {
        zv_destroy(zv);
        meta_destroy(meta);
    }
};

// The handwritten metafile's sequence: every element kind, keywords, comments, quoted strings, colour
// tables, two pictures.
TEST_F(CgmiTest, HandwrittenClearTextGivesTheExpectedCallbacks) {
    // The dump's text must match the checked-in expected file byte for byte.
    std::string got = RunCommand(kDump + " -s 400 " + kFixtures + "hand1.cgm");
    EXPECT_EQ(got, ReadFile(kFixtures + "hand1.expected"));
    FILE* in = fopen((kFixtures + "hand1.cgm").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char *name = nullptr, *desc = nullptr;
    double x1, y1, x2, y2;
    // Returns 1 and hands back name and desc as heap strings, which are released with free below.
    ASSERT_EQ(meta_get_cgm_info(in, &name, &desc, &x1, &y1, &x2, &y2), 1);
    EXPECT_STREQ(name, "Hand 'one'");
    EXPECT_STREQ(desc, "two pictures");
    EXPECT_EQ(x2, 1000);
    EXPECT_EQ(y2, 500);
    free(name);
    free(desc);
    // meta_get_cgm_info has read from the stream, so it is rewound before meta_create reads the
    // whole file again.
    rewind(in);
    cl_meta* m = meta_create(in);
    fclose(in);
    ASSERT_NE(m, nullptr);
    // The returned array ends with a null entry; this file names exactly two fonts.
    const char** fonts = cl_font_names(m);
    EXPECT_STREQ(fonts[0], "Times-Roman");
    EXPECT_STREQ(fonts[1], "Helvetica");
    EXPECT_EQ(fonts[2], nullptr);
    meta_destroy(m);
}

// The same plots from plotutils in its two encodings give the same callbacks, at the scaled places.
TEST_F(CgmiTest, PlotutilsEncodingsAgree) {
    for (const char* name : {"graph", "plot"}) {
        SCOPED_TRACE(name);
        std::string bin = RunCommand(kDump + " " + kFixtures + name + "-bin.cgm");
        std::string txt = RunCommand(kDump + " " + kFixtures + name + "-txt.cgm");
        // The size check keeps two equally broken, empty dumps from passing the equality check
        // that follows.
        EXPECT_GT(bin.size(), 1000u);
        EXPECT_EQ(bin, txt);
    }
    std::string graph = RunCommand(kDump + " " + kFixtures + "graph-bin.cgm");
    // VDC extent -8191..8191 on 350 pixels: the frame from -4915 to 4915.
    EXPECT_NE(graph.find("RECTANGLE (69,280) (280,69)\n"), std::string::npos) << graph;
    // Every text of the clear-text file arrives, in order.
    std::string source = ReadFile(kFixtures + "graph-txt.cgm");
    size_t at = 0;
    int texts = 0;
    // Scans the clear-text source for each `final "` and takes the text up to the next quote; the
    // offset 7 is the length of `final "`. Each search in the dump starts at the previous match,
    // which enforces the order.
    for (size_t p = source.find("final \""); p != std::string::npos; p = source.find("final \"", p + 1)) {
        std::string text = source.substr(p + 7, source.find('"', p + 7) - p - 7);
        size_t q = graph.find("final \"" + text + "\"", at);
        ASSERT_NE(q, std::string::npos) << text;
        at = q;
        texts++;
    }
    // Guards against a source layout in which the scan finds almost nothing.
    EXPECT_GE(texts, 10);
    // Symbols and the data line: markers at the five data points.
    EXPECT_NE(graph.find("POLYMARKER"), std::string::npos);
    std::string plot = RunCommand(kDump + " " + kFixtures + "plot-txt.cgm");
    // plot-txt.cgm is dumped again without -s, the same options as the encoding comparison above.
    EXPECT_NE(plot.find("CIRCLE (155,164) 10\n"), std::string::npos) << plot;
    EXPECT_NE(plot.find("ELLIPSE (204,164) (220,164) (204,153)\n"), std::string::npos) << plot;
    EXPECT_NE(plot.find("FILL COLOUR rgb(128,128,128)\n"), std::string::npos) << plot;
}

// A binary metafile of another set of precisions: real VDCs (fixed point), 32-bit integers, 16-bit direct
// colours with a value extent, absolute line widths, a partitioned element, a long string and cell arrays.
struct Binary {
    // The bytes built so far, in CGM binary encoding.
    std::string b;
    // Writes 16 bits, high byte first.
    void u16(unsigned v) {
        b.push_back(static_cast<char>(v >> 8));
        b.push_back(static_cast<char>(v & 0xff));
    }
    // The header word packs class<<12 | id<<5 | length. Lengths of 30 or less fit in the header,
    // so class 1 id 4 with 2 bytes gives 0x1082. A length of 31 or more sets the field to 31 and
    // follows it with a 16-bit length word. An odd parameter length gets one pad byte.
    void element(int cls, int id, const std::string& p) {
        if (p.size() < 31) {
            u16((cls << 12) | (id << 5) | static_cast<unsigned>(p.size()));
        } else {
            u16((cls << 12) | (id << 5) | 31);
            u16(static_cast<unsigned>(p.size()));
        }
        b += p;
        if (p.size() & 1) b.push_back(0);
    }
    // Two partitions: the first with the continuation bit.
    void partitioned(int cls, int id, const std::string& p, size_t split) {
        // The first length word carries 0x8000 to mark that more follows; the second has no flag,
        // which ends the element. No pad byte is written, and the split used keeps both parts
        // even: a line of 24 bytes split at 10 leaves 14.
        u16((cls << 12) | (id << 5) | 31);
        u16(0x8000 | static_cast<unsigned>(split));
        b += p.substr(0, split);
        u16(static_cast<unsigned>(p.size() - split));
        b += p.substr(split);
    }
    // Big-endian, keeping only the low bytes. A negative v comes out in two's complement, so -1 in
    // 2 bytes is ff ff.
    static std::string be(long v, int bytes) {
        std::string s;
        for (int i = bytes - 1; i >= 0; i--) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        return s;
    }
    // 10.5 gives whole 10 (00 0a) and fraction 32768 (80 00); 2.625 gives 2 and 40960 (a0 00).
    // floor makes -0.5 become whole -1 with fraction 32768.
    static std::string fixed(double v) {  // 16.16
        long whole = static_cast<long>(floor(v));
        long frac = static_cast<long>((v - whole) * 65536);
        return be(whole, 2) + be(frac, 2);
    }
    static std::string str(const std::string& s) {
        // Strings of 254 bytes or fewer take a one-byte length. Longer ones take 0xff and a 16-bit
        // length, so 300 bytes become ff 01 2c.
        if (s.size() < 255) return std::string(1, static_cast<char>(s.size())) + s;
        return std::string(1, '\xff') + be(static_cast<long>(s.size()), 2) + s;
    }
};

std::string PrecisionMetafile() {
    Binary m;
    // The string parameter is 303 bytes, so the element uses the long form and gets a pad byte.
    m.element(0, 1, Binary::str(std::string(300, 'n')));  // long string, long-form element
    m.element(1, 1, Binary::be(1, 2));
    m.element(1, 3, Binary::be(1, 2));                    // VDC type real
    m.element(1, 4, Binary::be(32, 2));                   // integer precision 32
    // This comes after the integer-precision element on purpose: from that point every integer
    // parameter is read as 32 bits.
    m.element(1, 7, Binary::be(16, 4));                   // colour precision 16 (an integer, now 32 bits)
    // Colour value extent: each component runs from 0 to 1000, which the driver receives as 0 to
    // 255.
    m.element(1, 10, Binary::be(0, 2) + Binary::be(0, 2) + Binary::be(0, 2) + Binary::be(1000, 2) +
                         Binary::be(1000, 2) + Binary::be(1000, 2));
    m.element(0, 3, Binary::str("p"));
    // VDC extent (0,0)–(10.5,5.25) in 16.16 fixed point. On the 420×210 display this is 40 pixels
    // per unit on both axes.
    m.element(2, 6, Binary::fixed(0) + Binary::fixed(0) + Binary::fixed(10.5) + Binary::fixed(5.25));
    m.element(2, 2, Binary::be(1, 2));  // direct colour
    m.element(2, 3, Binary::be(0, 2));  // absolute line widths
    m.element(0, 4, "");
    // Line width 0.5 in absolute mode, which logs as 20.
    m.element(5, 3, Binary::fixed(0.5));
    // Line colour 1000,500,0; 500 of 1000 becomes 128 of 255.
    m.element(5, 4, Binary::be(1000, 2) + Binary::be(500, 2) + Binary::be(0, 2));
    std::string line = Binary::fixed(0) + Binary::fixed(0) + Binary::fixed(10.5) + Binary::fixed(5.25) +
                       Binary::fixed(5.25) + Binary::fixed(2.625);
    // The split at byte 10 falls inside the third fixed value, so the reader must join the
    // partitions before it decodes coordinates.
    m.partitioned(4, 1, line, 10);
    // Cell array, packed, local precision 16: two cells of three 16-bit components, read against the
    // colour value extent.
    std::string corners = Binary::fixed(0) + Binary::fixed(5.25) + Binary::fixed(10.5) + Binary::fixed(0) +
                          Binary::fixed(10.5) + Binary::fixed(5.25);
    // Corners (0,5.25), (10.5,0) and (10.5,5.25) map to (0,0), (420,210) and (420,0). Next come nx
    // 2, ny 1, local precision 16 and mode 1 (packed), then the cells (1000,0,0) and (0,0,1000),
    // logged as ff0000 and 0000ff.
    m.element(4, 9, corners + Binary::be(2, 4) + Binary::be(1, 4) + Binary::be(16, 4) + Binary::be(1, 2) +
                        Binary::be(1000, 2) + Binary::be(0, 2) + Binary::be(0, 2) + Binary::be(0, 2) +
                        Binary::be(0, 2) + Binary::be(1000, 2));
    // Run-length: a run of two and a run of one (counts at the 32-bit integer precision).
    m.element(4, 9, corners + Binary::be(3, 4) + Binary::be(1, 4) + Binary::be(16, 4) + Binary::be(0, 2) +
                        Binary::be(2, 4) + Binary::be(0, 2) + Binary::be(1000, 2) + Binary::be(0, 2) +
                        Binary::be(1, 4) + Binary::be(1000, 2) + Binary::be(1000, 2) + Binary::be(1000, 2));
    m.element(0, 5, "");
    m.element(0, 2, "");
    return m.b;
}

TEST_F(CgmiTest, BinaryPrecisionsAndCellArrays) {
    g_log.clear();
    Display d(Load(PrecisionMetafile()), 420, 210);
    // On failure, prints the first reported error number, or 0 if none was reported.
    ASSERT_NE(d.zv, nullptr) << (g_errors.empty() ? 0 : g_errors[0]);
    ASSERT_EQ(zv_cgm_meta_parse(d.zv, nullptr), 1);
    // The second cell array is run-length coded (mode 0): a run of two green cells and then one
    // white cell expand to three logged cells.
    std::vector<std::string> want = {
        "begin body",
        "width 20",
        "colour 255,128,0",
        "line (0,210) (420,0) (210,105)",
        "cells (0,0) (420,210) (420,0) 2x1 ff0000 0000ff",
        "cells (0,0) (420,210) (420,0) 3x1 00ff00 00ff00 ffffff",
        "end metafile",
    };
    EXPECT_EQ(g_log, want);
}

// hand1.cgm reports an extent of 1000×500 on the default 400×200 display, so VDC distances scale
// by 0.4. For example, 100 becomes 40, and y 250 becomes row 100.
TEST_F(CgmiTest, DisplaysScaleZoomAndNavigate) {
    FILE* in = fopen((kFixtures + "hand1.cgm").c_str(), "rb");
    cl_meta* m = meta_create(in);
    fclose(in);
    Display d(m);
    cl_zv* zv = d.zv;
    ASSERT_NE(zv, nullptr);
    // Converting from VDC to pixels and back must return the same x, checked at both ends and one
    // interior value.
    for (double x : {0.0, 123.0, 1000.0}) EXPECT_NEAR(zv_scale2cgm(zv, zv_scale(zv, x, 0), 0), x, 1e-9);
    EXPECT_DOUBLE_EQ(zv_scale(zv, 250, 1), 100);
    EXPECT_DOUBLE_EQ(zv_scale_dist(zv, 100), 40);
    EXPECT_DOUBLE_EQ(zv_get_mag(zv), 1.0);
    cl_cgm_ext ext;
    zv_get_cgm_ext(zv, &ext);
    EXPECT_DOUBLE_EQ(ext.aspect, 0.5);
    // Zoom into the middle half.
    zv_zoom(zv, 100, 50, 200, 100);
    EXPECT_EQ(zv_get_zoom_depth(zv), 1);
    EXPECT_DOUBLE_EQ(zv_get_mag(zv), 2.0);
    double lo, hi;
    zv_get_visible_ext(zv, 1, &lo, &hi);
    EXPECT_DOUBLE_EQ(lo, 0.25);
    EXPECT_DOUBLE_EQ(hi, 0.75);
    zv_get_visible_ext(zv, 0, &lo, &hi);
    EXPECT_DOUBLE_EQ(lo, 0.25);
    EXPECT_DOUBLE_EQ(hi, 0.75);
    EXPECT_DOUBLE_EQ(zv_scale(zv, 250, 0), 0);
    int w, h;
    // Zooming changes what is shown, not the size of the window.
    zv_get_zoom_window_size(zv, &w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 200);
    // A child display of the zoomed region of the parent.
    cl_zv* child = zv_create_child(zv, 100, 50, 300, 150);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(zv_get_parent(child), zv);
    EXPECT_EQ(zv_next_child(zv, nullptr), child);
    EXPECT_EQ(zv_next_child(zv, child), nullptr);
    // The first unzoom pops the one zoom level; at depth 0 it returns 0.
    EXPECT_EQ(zv_unzoom(zv), 1);
    EXPECT_EQ(zv_unzoom(zv), 0);
    cl_rect r;
    ASSERT_EQ(zv_get_child_rect(zv, child, &r), 1);
    EXPECT_DOUBLE_EQ(r.x1, 150);
    EXPECT_DOUBLE_EQ(r.x2, 250);
    EXPECT_DOUBLE_EQ(r.y1, 75);
    EXPECT_DOUBLE_EQ(r.y2, 125);
    // Scrolling by fractions.
    zv_percent_zoom(zv, 1, 0.5, 1.0);
    zv_get_visible_ext(zv, 1, &lo, &hi);
    EXPECT_DOUBLE_EQ(lo, 0.5);
    EXPECT_DOUBLE_EQ(hi, 1.0);
    // Resetting shows the full extent again, a span of 1.0.
    zv_reset_disp_ext(zv);
    zv_get_visible_ext(zv, 1, &lo, &hi);
    EXPECT_DOUBLE_EQ(hi - lo, 1.0);
    // Pictures.
    EXPECT_EQ(zv_get_num_picts(zv), 2);
    EXPECT_EQ(zv_get_cur_pict_num(zv), 1);
    EXPECT_EQ(zv_prev_pict(zv), 0);
    EXPECT_EQ(zv_next_pict(zv), 1);
    EXPECT_STREQ(zv_get_cur_pict_name(zv), "second");
    EXPECT_EQ(zv_next_pict(zv), 0);
    // The child shows the first picture: it is no current child of the parent now.
    EXPECT_EQ(zv_next_cur_child(zv, nullptr), nullptr);
    EXPECT_EQ(zv_get_child_rect(zv, child, &r), 0);
    EXPECT_EQ(zv_set_pict_num(zv, 1), 1);
    EXPECT_EQ(zv_next_cur_child(zv, nullptr), child);
    // Destroying the child also removes it from the parent's list.
    zv_destroy(child);
    EXPECT_EQ(zv_next_child(zv, nullptr), nullptr);
    // Display records and drivers.
    int info = 7;
    // The info pointer is stored and returned unchanged by zv_get_disp_info.
    zv_install_disp(zv, d.driver, &info);
    EXPECT_EQ(zv_get_disp_info(zv), &info);
    // A limit that misses the polyline leaves it out.
    g_log.clear();
    // Lies wholly outside the 1000×500 extent. Attribute callbacks still arrive (g_log[0] is
    // "begin body"), but no polyline does.
    cl_brect far{5000, 5000, 6000, 6000};
    zv_cgm_meta_parse(zv, &far);
    ASSERT_GE(g_log.size(), 4u);
    EXPECT_EQ(g_log[1], "colour 255,0,0");
    EXPECT_EQ(g_log[2], "width 2");
    // rfind with position 0 only tests whether the entry starts with "line".
    for (const std::string& s : g_log) EXPECT_NE(s.rfind("line", 0), 0u) << s;
}

TEST_F(CgmiTest, GeometryHelpers) {
    const double pi = 3.14159265358979323846;
    // Angles are returned in [0, 2π), so straight down is 3π/2 rather than -π/2.
    EXPECT_DOUBLE_EQ(get_angle(0, 1), pi / 2);
    EXPECT_DOUBLE_EQ(get_angle(0, -1), 3 * pi / 2);
    cl_point c{1, 1}, p{1, 3};
    EXPECT_DOUBLE_EQ(get_angle2(&c, &p), pi / 2);
    cl_point a{0, 0}, b{1, 1}, e{2, 0}, centre;
    double radius = 0;
    // Returns 0 for the circle through (0,0), (1,1) and (2,0): centre (1,0), radius 1. For the
    // collinear points below it returns 1.
    ASSERT_EQ(get_center_arc(&a, &b, &e, &centre, &radius), 0);
    EXPECT_NEAR(centre.x, 1, 1e-12);
    EXPECT_NEAR(centre.y, 0, 1e-12);
    EXPECT_NEAR(radius, 1, 1e-12);
    cl_point f{3, 3};
    EXPECT_EQ(get_center_arc(&a, &b, &f, &centre, &radius), 1);
    // Angles are in 64ths of a degree, with the scale 64.0 passed in. Going from 0 through 90 to
    // 180 is counter-clockwise (0), and through 270 it is clockwise (1). The third call crosses 0
    // and is still counter-clockwise.
    EXPECT_EQ(clockwise_arc(0, 90 * 64, 180 * 64, 64.0), 0);
    EXPECT_EQ(clockwise_arc(0, 270 * 64, 180 * 64, 64.0), 1);
    EXPECT_EQ(clockwise_arc(350 * 64, 10 * 64, 30 * 64, 64.0), 0);
    // Ellipse polygons lie on the ellipse x^2/4 + y^2 = 1 around (10, 20).
    cl_point o{10, 20}, d1{12, 20}, d2{10, 21};
    int n = 0;
    // d1 and d2 give semi-axes of 2 along x and 1 along y around (10,20). The polygon is heap
    // memory that the caller frees.
    cl_point* q = conv_ell2pgon_prec(&o, &d1, &d2, 0.001, &n);
    ASSERT_GT(n, 16);
    for (int i = 0; i < n; i++)
        EXPECT_NEAR((q[i].x - 10) * (q[i].x - 10) / 4 + (q[i].y - 20) * (q[i].y - 20), 1.0, 1e-9);
    free(q);
    // A quarter arc from +x to +y, and its pie closure through the centre.
    q = conv_ellarc2pgon(&o, &d1, &d2, 1, 0, 0, 1, 0.05, &n);
    ASSERT_GT(n, 2);
    EXPECT_NEAR(q[0].x, 12, 1e-9);
    EXPECT_NEAR(q[n - 1].y, 21, 1e-9);
    for (int i = 0; i < n; i++) {
        EXPECT_GE(q[i].x, 10 - 1e-9);
        EXPECT_GE(q[i].y, 20 - 1e-9);
    }
    free(q);
    int m = 0;
    // The closed form adds two points to the arc: the centre (x 10), then the first point again.
    q = conv_ellarccl2pgon(&o, &d1, &d2, 1, 0, 0, 1, 0, 0.05, &m);
    EXPECT_EQ(m, n + 2);
    EXPECT_EQ(q[m - 2].x, 10);
    EXPECT_EQ(q[m - 1].x, q[0].x);
    free(q);
    // Halves round away from zero, and values beyond the int range saturate at 2147483647.
    EXPECT_EQ(cl_round(2.5), 3);
    EXPECT_EQ(cl_round(-2.5), -3);
    EXPECT_EQ(cl_round(2.4), 2);
    EXPECT_EQ(cl_round(1e30), 2147483647);
}

TEST_F(CgmiTest, StrokeCharacters) {
    int16_t left, right;
    // Fills char_stroke with x,y pairs and returns the point count. An x of -64 ends each stroke,
    // so two strokes of 3 and 2 points make 7.
    int n = ReadStroke('A', &left, &right, 1);
    EXPECT_EQ(left, -4);
    EXPECT_EQ(right, 4);
    // Two strokes of 3 and 2 points, each ended by -64.
    ASSERT_EQ(n, 7);
    EXPECT_EQ(char_stroke[2 * 3], -64);
    EXPECT_EQ(char_stroke[2 * 6], -64);
    // char_stroke is rewritten by each call, so the 'A' strokes are copied before the 'a' call.
    std::vector<int16_t> upper(char_stroke, char_stroke + 2 * n);
    EXPECT_EQ(ReadStroke('a', &left, &right, 1), n);
    EXPECT_EQ(std::vector<int16_t>(char_stroke, char_stroke + 2 * n), upper);
    EXPECT_EQ(ReadStroke(' ', &left, &right, 1), 0);
    // A code with no glyph still draws something: a box.
    EXPECT_GT(ReadStroke(0xe9, &left, &right, 1), 0);  // no glyph: a box
    int l, t, r, b;
    GetFontAttributes2(&l, &t, &r, &b);
    EXPECT_EQ(abs(t - b), 12);
    double w, h;
    get_text_rect(3, 0, 10, 1, 0.5, &w, &h);
    EXPECT_DOUBLE_EQ(w, 40);
    EXPECT_DOUBLE_EQ(h, 10);
    get_text_rect(3, 3, 10, 2, 0, &w, &h);
    EXPECT_DOUBLE_EQ(w, 20);
    EXPECT_DOUBLE_EQ(h, 30);
    double dx, dy;
    // The offsets come out as half of the 40×10 rectangle on each axis.
    get_align_point(2, 3, 0, 40, 10, &dx, &dy);
    EXPECT_DOUBLE_EQ(dx, 20);
    EXPECT_DOUBLE_EQ(dy, 5);
}

TEST_F(CgmiTest, PostScriptEscapesTextAndRenders) {
    std::string cgm =
        "BEGMF 'x'; BEGPIC 'p'; VDCEXT 0 0 100 50; BEGPICBODY; LINEWIDTH 2; LINE (0,0) (100,50);"
        "INTSTYLE solid; FILLCOLR 3; RECT (10,10) (20,20); CHARHEIGHT 8;"
        "TEXT (10,30) final 'a) show (b\\'; ENDPIC; ENDMF;";
    // The clear-text quotes hold a) show (b\, which must reach PostScript with the parentheses and
    // the backslash escaped, so the string cannot end early.
    Display d(Load(cgm));
    ASSERT_NE(d.zv, nullptr);
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    ASSERT_EQ(zv_print(d.zv, out), 1);
    fclose(out);
    std::string ps(data, size);
    free(data);
    EXPECT_NE(ps.find("(a\\) show \\(b\\\\) show\n"), std::string::npos) << ps;
    // The larger side is 550 units.
    EXPECT_NE(ps.find("550.00 275.00 lineto"), std::string::npos) << ps;
    // The text checks above run even without ghostscript; only the rendering below is skipped.
    if (system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "ghostscript (gs) not installed";
    std::string dir = MakeScratchDir("ps");
    WriteFile(dir + "/p.ps", "%!PS\n20 20 translate\n" + ps + "showpage\n");
    std::string text = RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=txtwrite -sOutputFile=- " + dir + "/p.ps 2>&1");
    EXPECT_NE(text.find("a) show (b\\"), std::string::npos) << text;
    std::string box = RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + dir + "/p.ps 2>&1");
    int x1, y1, x2, y2;
    // The bbox device writes its %%BoundingBox line to stderr, which is merged here; %%%% in the
    // format matches the literal %%.
    ASSERT_EQ(sscanf(box.c_str(), "%%%%BoundingBox: %d %d %d %d", &x1, &y1, &x2, &y2), 4) << box;
    EXPECT_GE(x2 - x1, 540);
}

std::string PrintOf(const std::string& cgm) {
    // Returns an empty string when the metafile does not load, so searches in it find nothing.
    Display d(Load(cgm));
    if (!d.zv) return "";
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    EXPECT_EQ(zv_print(d.zv, out), 1);
    fclose(out);
    std::string ps(data, size);
    free(data);
    return ps;
}

// Arcs and polygon sets are printed too (scale 5.5: the extent's 100 units make 550).
TEST_F(CgmiTest, PostScriptHasArcsAndPolygonSets) {
    const std::string head = "BEGMF 'x'; BEGPIC 'p'; VDCEXT 0 0 100 50; BEGPICBODY; ";
    std::string ps = PrintOf(head + "ARCCTR (50,25) (1,0) (0,1) 10; ENDPIC; ENDMF;");
    // Counter-clockwise from (60,25) to (50,35).
    size_t a = ps.find("newpath 330.00 137.50 moveto\n");
    ASSERT_NE(a, std::string::npos) << ps;
    EXPECT_LT(a, ps.find("275.00 192.50 lineto\nstroke\n")) << ps;
    // Through the top point, so clockwise here: no point below the chord.
    ps = PrintOf(head + "ARC3PT (0,0) (10,10) (20,0); ENDPIC; ENDMF;");
    a = ps.find("newpath 0.00 0.00 moveto\n");
    ASSERT_NE(a, std::string::npos) << ps;
    EXPECT_NE(ps.find("110.00 0.00 lineto\nstroke\n", a), std::string::npos) << ps;
    // After the moveto, no coordinate is negative, so the arc through (10,10) never dips below the
    // chord on y 0.
    EXPECT_EQ(ps.find(" -", a), std::string::npos) << ps;
    // A pie goes through the centre before it closes; an elliptical arc ends on its end vector.
    ps = PrintOf(head + "INTSTYLE solid; ARCCTRCLOSE (50,25) (1,0) (0,1) 10 pie; "
                        "ELLIPARC (50,25) (60,25) (50,35) (1,0) (0,1); ENDPIC; ENDMF;");
    // The pie runs from the arc's end (275,192.5) to the centre (275,137.5) before closepath and
    // fill.
    EXPECT_NE(ps.find("275.00 192.50 lineto\n275.00 137.50 lineto\nclosepath\nfill\n"), std::string::npos) << ps;
    EXPECT_NE(ps.find("275.00 192.50 lineto\nstroke\n"), std::string::npos) << ps;
    // Two subpolygons filled together; only the visible edges stroked.
    ps = PrintOf(head + "INTSTYLE solid; EDGEVIS on; POLYGONSET (0,0) vis (10,0) vis (10,10) closevis "
                        "(20,20) invis (30,20) invis (30,30) closeinvis; ENDPIC; ENDMF;");
    // Both subpolygons go into one path and are filled with eofill.
    EXPECT_NE(ps.find("closepath\n110.00 110.00 moveto\n165.00 110.00 lineto\n165.00 165.00 lineto\nclosepath\n"
                      "eofill\n"),
              std::string::npos)
        << ps;
    // closevis strokes the closing edge from (10,10) back to (0,0); invisible edges must not
    // appear as strokes.
    EXPECT_NE(ps.find("newpath 55.00 55.00 moveto\n0.00 0.00 lineto\nstroke\n"), std::string::npos) << ps;
    EXPECT_EQ(ps.find("newpath 110.00 110.00 moveto\n165.00 110.00 lineto\nstroke\n"), std::string::npos) << ps;
}

// A picture's PostScript rendered alone by ghostscript at one pixel per unit: the box of its dark ink.
struct InkBox {
    // -1 in every field means no dark pixel was found.
    int left = -1, top = -1, right = -1, bottom = -1;
};
// Renders at 72 dpi on a 550×275 point page, so one pixel is one PostScript unit. Pixel rows run
// top-down, and only rows rowFrom to rowTo, inclusive, are scanned.
InkBox RenderedInk(const std::string& ps, int rowFrom = 0, int rowTo = 1 << 30) {
    InkBox box;
    std::string dir = MakeScratchDir("psink");
    WriteFile(dir + "/p.ps", "%!PS\n" + ps + "showpage\n");
    RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -dDEVICEWIDTHPOINTS=550 -dDEVICEHEIGHTPOINTS=275 "
               "-dFIXEDMEDIA -sOutputFile=" + dir + "/p.ppm " + dir + "/p.ps 2>&1");
    std::string data = ReadFile(dir + "/p.ppm");
    std::vector<int> fields;
    // Starts after the two-byte magic and reads width, height and maxval, skipping # comment
    // lines.
    size_t at = 2;
    while (fields.size() < 3 && at < data.size()) {
        if (data[at] == '#') {
            at = data.find('\n', at);
            if (at == std::string::npos) return box;
        } else if (data[at] >= '0' && data[at] <= '9') {
            fields.push_back(atoi(data.c_str() + at));
            while (at < data.size() && data[at] >= '0' && data[at] <= '9') at++;
            continue;
        }
        at++;
    }
    // The loop stops on the single whitespace byte after maxval; skipping it reaches the first
    // pixel.
    at++;
    // A short file or a missing field leaves the box empty rather than reading past the data.
    if (fields.size() != 3 || data.size() < at + (size_t)fields[0] * fields[1] * 3) return box;
    const int w = fields[0], h = fields[1];
    for (int y = std::max(rowFrom, 0); y < h && y <= rowTo; y++)
        for (int x = 0; x < w; x++) {
            const unsigned char* p = (const unsigned char*)data.data() + at + ((size_t)y * w + x) * 3;
            // A pixel counts as ink only if all three channels are below 90.
            if (p[0] >= 90 || p[1] >= 90 || p[2] >= 90) continue;
            if (box.left < 0 || x < box.left) box.left = x;
            box.right = std::max(box.right, x);
            // Rows are scanned in order, so the first dark row is the top and the last is the
            // bottom.
            if (box.top < 0) box.top = y;
            box.bottom = y;
        }
    return box;
}

// Printed text is placed as the screen places it: anchored by its alignment, measured in the printer's
// font (Helvetica "HH" 55 units high: 79 wide, its capitals 39.5 high, its descender 11.4), appended
// pieces aligned as one text, restricted text shrunk into its box; clipping follows the clip rectangle
// while the clip indicator is on. The anchor (50, 25) is at (275, 137.5) on the rendered picture.
TEST_F(CgmiTest, PostScriptTextIsAlignedAndClippedAsOnScreen) {
    if (system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "ghostscript (gs) not installed";
    const std::string head = "BEGMF 'x'; BEGPIC 'p'; VDCEXT 0 0 100 50; BEGPICBODY; CHARHEIGHT 10; ";
    // A character height of 10 VDC units is 55 pixels: 1444/1000 × 55 ≈ 79.4 wide, a cap height of
    // 39.5 and a descent of 11.4. The page is 275 high, so the anchor's row 137.5 is the same
    // counted from either edge.
    const double ax = 275, ay = 137.5, width = 1444 * 55 / 1000.0, cap = 0.718 * 55, descent = 0.207 * 55;
    // Helvetica's H: its ink starts 4 units into its width and ends 4 before its end.
    struct Case {
        const char* align;
        double left, top;  // expected top-left corner of the ink
    } cases[] = {
        {"left base", ax + 4, ay - cap},
        {"ctr base", ax - width / 2 + 4, ay - cap},
        {"right base", ax - width + 4, ay - cap},
        {"normhoriz normvert", ax + 4, ay - cap},
        {"left top", ax + 4, ay + descent},
        {"left cap", ax + 4, ay},
        {"left half", ax + 4, ay - cap / 2},
        {"left bottom", ax + 4, ay - descent - cap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        InkBox box = RenderedInk(PrintOf(head + "TEXTALIGN " + c.align + " 0.0 0.0; TEXT (50,25) final 'HH'; ENDPIC; ENDMF;"));
        ASSERT_GE(box.left, 0) << "no ink";
        EXPECT_NEAR(box.left, c.left, 3);
        // The right edge is 8 in from the text width: 4 units inset at each end.
        EXPECT_NEAR(box.right, c.left + width - 8, 3);
        EXPECT_NEAR(box.top, c.top, 3);
        EXPECT_NEAR(box.bottom, c.top + cap, 3);
    }
    {
        SCOPED_TRACE("appended");
        InkBox box = RenderedInk(
            PrintOf(head + "TEXTALIGN right base 0.0 0.0; TEXT (50,25) notfinal 'H'; APNDTEXT final 'H'; ENDPIC; ENDMF;"));
        // Right alignment applies to both pieces as one text "HH", not to each H on its own.
        EXPECT_NEAR(box.left, ax - width + 4, 3);
        EXPECT_NEAR(box.right, ax - 4, 3);
    }
    {
        SCOPED_TRACE("restricted");
        // The 10×10 box at (10,25) spans pixels 55 to 110, while eight H's at full size would be
        // about 317 wide.
        InkBox box = RenderedInk(PrintOf(
            head + "TEXTALIGN left base 0.0 0.0; RESTRTEXT 10 10 (10,25) final 'HHHHHHHH'; ENDPIC; ENDMF;"));
        ASSERT_GE(box.left, 0) << "no ink";
        EXPECT_GE(box.left, 55);
        EXPECT_LE(box.right, 110);
    }
    {
        SCOPED_TRACE("clipped");
        // The clip rectangle ends at x 50, pixel 275. The clipped line at y 25 falls in rows
        // 130–145; the one at y 10, drawn after CLIP off, is row 220.
        std::string cgm = head + "LINEWIDTH 2; CLIPRECT (0,0) (50,50); CLIP on; LINE (0,25) (100,25); CLIP off; "
                                 "LINE (0,10) (100,10); ENDPIC; ENDMF;";
        InkBox inside = RenderedInk(PrintOf(cgm), 130, 145);
        EXPECT_NEAR(inside.right, 275, 2) << "drawn past the clip rectangle";
        InkBox outside = RenderedInk(PrintOf(cgm), 210, 225);
        EXPECT_GE(outside.right, 545) << "clipped after the clip indicator went off";
    }
}

TEST_F(CgmiTest, DamagedMetafilesAreRefused) {
    std::string bin = ReadFile(kFixtures + "graph-bin.cgm");
    ASSERT_FALSE(bin.empty());
    struct Case {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"not a metafile", "hello"},
        {"no end", "BEGMF 'x'; BEGPIC 'p'; BEGPICBODY; LINE (0,0) (1,1);"},
        {"no begin", "BEGPIC 'p'; ENDMF;"},
        {"string not closed", "BEGMF 'x; ENDMF;"},
        {"body before picture", "BEGMF 'x'; BEGPICBODY; ENDMF;"},
        {"odd coordinates", "BEGMF 'x'; BEGPIC 'p'; BEGPICBODY; LINE (0,0) (1); ENDPIC; ENDMF;"},
        {"huge cell array", "BEGMF 'x'; BEGPIC 'p'; BEGPICBODY; CELLARRAY (0,0) (1,1) (1,0) 100000 100000 8 1;"
                            " ENDPIC; ENDMF;"},
        {"length past the end", bin.substr(0, 40)},
        {"undefined class", std::string("\x00\x22\x01x", 4) + "\xc0\x20" + std::string("\x00\x40", 2)},
        {"no pictures", "BEGMF 'x'; ENDMF;"},
        {"number base beyond any integer", "BEGMF 'x'; BEGPIC 'p'; BEGPICBODY; LINE (0,0) (32e73#1,5); ENDPIC; ENDMF;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_errors.clear();
        // fmemopen may refuse a size of 0, so the empty case opens one byte, the string's
        // terminating NUL.
        FILE* in = fmemopen(const_cast<char*>(c.data.data()), c.data.size() + (c.data.empty() ? 1 : 0), "rb");
        EXPECT_EQ(meta_valid_cgm(in), 0);
        // Each damaged input must report exactly one error, number 4370, from the validity check.
        EXPECT_EQ(g_errors, std::vector<int>{4370});
        rewind(in);
        EXPECT_EQ(meta_create(in), nullptr);
        fclose(in);
    }
    // Null arguments give null or 0 rather than a display.
    EXPECT_EQ(zv_create(nullptr), nullptr);
    EXPECT_EQ(zv_cgm_meta_parse(nullptr, nullptr), 0);
}

// Every truncation and many byte flips of the plotutils files end cleanly.
TEST_F(CgmiTest, TruncationsAndByteFlips) {
    for (const char* name : {"graph-bin.cgm", "plot-txt.cgm"}) {
        std::string data = ReadFile(kFixtures + name);
        ASSERT_FALSE(data.empty());
        // Clear text may leave out the last terminator.
        size_t complete = data.rfind("ENDMF") != std::string::npos ? data.rfind("ENDMF") + 5 : data.size();
        // Files over 3000 bytes are cut at every third length to bound the run time.
        for (size_t n = 0; n < data.size(); n += (data.size() > 3000 ? 3 : 1)) {
            cl_meta* m = Load(data.substr(0, n));
            if (n < complete) {
                EXPECT_EQ(m, nullptr) << name << " " << n;
            }
            // meta_destroy also receives the null of each failed load.
            meta_destroy(m);
        }
        for (size_t n = 0; n < data.size(); n += 5) {
            std::string bad = data;
            // XOR with 0x21 flips bits in every fifth byte. Each result that loads is parsed and
            // printed; no output is checked, only that the run ends.
            bad[n] = static_cast<char>(bad[n] ^ 0x21);
            Display d(Load(bad));
            if (d.zv) {
                zv_cgm_meta_parse(d.zv, nullptr);
                FILE* out = fopen("/dev/null", "w");
                zv_print(d.zv, out);
                fclose(out);
            }
        }
    }
}

// Inputs found by fuzzing the interpreter, kept as fixtures: each must load or fail without harm.
TEST_F(CgmiTest, FuzzFindings) {
    std::string dir = kFixtures + "fuzz";
    DIR* d = opendir(dir.c_str());
    // The test skips when the fixture directory is absent, and fails if the directory exists but
    // holds no files.
    if (!d) GTEST_SKIP() << "no fuzz findings kept";
    int files = 0;
    while (dirent* e = readdir(d)) {
        // Skips . and .. along with any hidden files.
        if (e->d_name[0] == '.') continue;
        Display disp(Load(ReadFile(dir + "/" + e->d_name)));
        if (disp.zv) {
            zv_cgm_meta_parse(disp.zv, nullptr);
            FILE* out = fopen("/dev/null", "w");
            zv_print(disp.zv, out);
            fclose(out);
        }
        files++;
    }
    closedir(d);
    EXPECT_GT(files, 0);
}

}  // namespace
