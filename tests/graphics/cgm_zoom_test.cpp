// CGM zoom, navigation and printing without a server: the scroll bar table, rubber bands and the messages
// they send, zoom limits, picture navigation of a three-picture file, and print jobs that ghostscript
// renders.
#include <gtest/gtest.h>

#include "base/err.h"
#include "base/os.h"
#include "gui/mgrcanvas.h"
#include "gui/mgrswin.h"
#include "print/print.h"
#include "support/cgmrecorder.h"

namespace {

// One message sent to the owner's callback: the message code and its four integers. The equality
// compares all five, so a whole expected note can be checked at once.
struct Note {
    int message, a, b, c, d;
    bool operator==(const Note& o) const {
        return message == o.message && a == o.a && b == o.b && c == o.c && d == o.d;
    }
};
// Filled by Record, which each Drawn viewer installs as its message callback. SetUp empties it,
// and tests clear it again before each gesture so the count covers only that gesture.
std::vector<Note> gNotes;
void Record(Cgm*, CgmMessage m, int a, int b, int c, int d) { gNotes.push_back({(int)m, a, b, c, d}); }

class CgmZoomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The data directory points at the source tree here, so every test in this file shares the
        // same data.
        OSinit(0);
        OSinitData(TAVORIN_DATA_DIR);
        ERRrouteErrors(nullptr, nullptr);
        gNotes.clear();
    }
};

// A viewer of a 200 x 100 picture drawn once completely (off screen, 200 pixels wide).
struct Drawn {
    // The viewer is loaded at width 200 and drawn completely once. The render must return more
    // than 0, because zooming does nothing before the first complete drawing (see the fresh viewer
    // further down).
    Cgm cgm{nullptr, nullptr, nullptr};
    RecordingSurface rec;
    explicit Drawn(const std::string& path = WriteCgm("wide", "0 0 200 100", "LINE (0,0) (200,100);")) {
        EXPECT_EQ(cgm.loadFile(path.c_str(), 200, 0), 0);
        EXPECT_GT(cgm._render(&rec, 0, 0, 200, 100), 0);
        // The callback is set only after loading and the first render, so gNotes holds only what
        // later calls send.
        cgm.messageProc = Record;
    }
    // Lower end of the visible range along an axis, as a fraction of the picture. The tests read
    // axis 1 for the horizontal bar and axis 0 for the vertical bar.
    double low(int axis) {
        double lo = 0, hi = 0;
        zv_get_visible_ext(cgm.data->display, axis, &lo, &hi);
        return lo;
    }
};

}  // namespace

TEST_F(CgmZoomTest, ScrollBarTable) {
    // Page steps: (bar, action, low, high) -> (low, high, value).
    struct Page {
        int bar, action;
        double low, high, wantLow, wantHigh;
        long value;
    } pages[] = {
        {MGR_BAR_HORIZONTAL, MGR_SCROLL_PAGE_FORWARD, 0.5, 1.0, 0.5, 1.0, 500},
        {MGR_BAR_HORIZONTAL, MGR_SCROLL_PAGE_FORWARD, 0.0, 0.5, 0.25, 0.75, 250},
        {MGR_BAR_HORIZONTAL, MGR_SCROLL_PAGE_BACK, 0.5, 1.0, 0.25, 0.75, 250},
        {MGR_BAR_HORIZONTAL, MGR_SCROLL_PAGE_BACK, 0.1, 0.6, 0.0, 0.5, 0},
        {MGR_BAR_VERTICAL, MGR_SCROLL_PAGE_FORWARD, 0.0, 0.5, 0.25, 0.75, 250},
        {MGR_BAR_VERTICAL, MGR_SCROLL_PAGE_FORWARD, 0.6, 1.0, 0.6, 1.0, 600},
        {MGR_BAR_VERTICAL, MGR_SCROLL_PAGE_BACK, 0.3, 0.7, 0.1, 0.5, 100},
        {MGR_BAR_VERTICAL, MGR_SCROLL_PAGE_BACK, 0.1, 0.5, 0.0, 0.4, 0},
    };
    for (const Page& p : pages) {
        double lo = p.low, hi = p.high;
        // lo and hi are updated in place; the returned bar value is checked as well.
        EXPECT_EQ(CGMpageStep(p.bar, p.action, &lo, &hi), p.value) << p.bar << " " << p.action << " " << p.low;
        EXPECT_NEAR(lo, p.wantLow, 1e-9);
        EXPECT_NEAR(hi, p.wantHigh, 1e-9);
    }
    // Scrolling to a value keeps the visible size; vertically the start counts from the bottom.
    struct To {
        int bar;
        long value;
        double low, high, wantLow;
    } tos[] = {{MGR_BAR_HORIZONTAL, 120, 0.0, 0.5, 0.12}, {MGR_BAR_HORIZONTAL, 800, 0.0, 0.5, 0.5},
               {MGR_BAR_HORIZONTAL, -50, 0.2, 0.7, 0.0},  {MGR_BAR_VERTICAL, 0, 0.0, 0.5, 0.5},
               {MGR_BAR_VERTICAL, 300, 0.0, 0.5, 0.2},    {MGR_BAR_VERTICAL, 900, 0.0, 0.5, 0.0}};
    // Horizontally the low end becomes value/1000, clamped so the range stays within 0..1: 800
    // with span 0.5 gives 0.5, and -50 gives 0. Vertically the low end is 1 − span − value/1000:
    // 300 gives 0.2, 0 gives 0.5, and 900 clamps to 0.
    for (const To& t : tos) {
        double lo = t.low, hi = t.high;
        CGMscrollTo(t.bar, t.value, &lo, &hi);
        EXPECT_NEAR(lo, t.wantLow, 1e-9) << t.bar << " " << t.value;
        EXPECT_NEAR(hi - lo, t.high - t.low, 1e-9);
    }
    // Bar settings: value from the low end, slider rounded up, the two within 0..1000.
    struct Values {
        double low, high;
        long value, slider;
    } values[] = {{0.25, 0.75, 250, 500}, {0.0, 1.0, 0, 1000}, {-0.2, 0.3, 0, 300}, {0.9, 1.2, 900, 100},
                  {0.0, 1.0 / 3, 0, 334},   {0.7, 1.0, 700, 300}};
    for (const Values& v : values) {
        long value = -1, slider = -1;
        // value is the low end times 1000 and slider is the visible span times 1000, rounded up.
        // Only the part of the range inside 0..1 counts: -0.2–0.3 gives 0 and 300, 0.9–1.2 gives
        // 900 and 100, and 1/3 gives a slider of 334.
        CGMscrollValues(v.low, v.high, &value, &slider);
        EXPECT_EQ(value, v.value) << v.low << " " << v.high;
        EXPECT_EQ(slider, v.slider) << v.low << " " << v.high;
    }
}

TEST_F(CgmZoomTest, ScrollNotificationsMoveTheVisibleRange) {
    Drawn d;
    // Zooming by 2 keeps the centre, so the visible half starts at 0.25.
    d.cgm.zoom(2);
    EXPECT_NEAR(d.cgm.inqZoomFactor(), 2.0, 1e-9);
    EXPECT_NEAR(d.low(1), 0.25, 1e-9);
    d.cgm._scroll(MGR_BAR_HORIZONTAL, MGR_SCROLL_LINE_FORWARD, 100);
    EXPECT_NEAR(d.low(1), 0.12, 1e-9);
    d.cgm._scroll(MGR_BAR_HORIZONTAL, MGR_SCROLL_LINE_BACK, 10);
    EXPECT_NEAR(d.low(1), 0.0, 1e-9);
    // A page step forward from 0.0 moves by half the span of 0.5.
    d.cgm._scroll(MGR_BAR_HORIZONTAL, MGR_SCROLL_PAGE_FORWARD, 0);
    EXPECT_NEAR(d.low(1), 0.25, 1e-9);
    // Setting 900 with a span of 0.5 is clamped so the high end stays at 1.
    d.cgm._scroll(MGR_BAR_HORIZONTAL, MGR_SCROLL_SET, 900);
    EXPECT_NEAR(d.low(1), 0.5, 1e-9);
    // The vertical bar runs from the top: value 0 shows the top half of a picture whose y grows upwards.
    d.cgm._scroll(MGR_BAR_VERTICAL, MGR_SCROLL_SET, 0);
    EXPECT_NEAR(d.low(0), 0.5, 1e-9);
    // A drag uses the same vertical rule as setting: 1 − 0.5 − 500/1000 = 0.
    d.cgm._scroll(MGR_BAR_VERTICAL, MGR_SCROLL_DRAG, 500);
    EXPECT_NEAR(d.low(0), 0.0, 1e-9);
    // Other actions do nothing.
    d.cgm._scroll(MGR_BAR_VERTICAL, 9, 0);
    EXPECT_NEAR(d.low(0), 0.0, 1e-9);
}

// Each gesture is a press, two drags and a release at the end point. It yields exactly one note, a
// point or a region, with the corners ordered and a point sized 1 x 1.
TEST_F(CgmZoomTest, RubberBandsSendPointsAndRegions) {
    Drawn d;
    struct Case {
        int x1, y1, x2, y2;
        Note want;
    } cases[] = {
        {10, 10, 13, 50, {CGM_POINT, 10, 10, 1, 1}},      // 3 x 40: a point
        {10, 10, 15, 15, {CGM_REGION, 10, 10, 5, 5}},     // 5 x 5: a region
        {60, 50, 20, 10, {CGM_REGION, 20, 10, 40, 40}},   // dragged up and left: corners ordered
        {10, 10, 10, 10, {CGM_POINT, 10, 10, 1, 1}},
    };
    for (const Case& c : cases) {
        gNotes.clear();
        d.cgm._button(MGR_BUTTON_PRESS, c.x1, c.y1);
        d.cgm._button(MGR_BUTTON_DRAG, (c.x1 + c.x2) / 2, c.y2);
        d.cgm._button(MGR_BUTTON_DRAG, c.x2, c.y2);
        d.cgm._button(MGR_BUTTON_RELEASE, c.x2, c.y2);
        ASSERT_EQ(gNotes.size(), 1u) << c.x2 << "," << c.y2;
        EXPECT_TRUE(gNotes[0] == c.want) << gNotes[0].message << " " << gNotes[0].a << " " << gNotes[0].b << " "
                                         << gNotes[0].c << " " << gNotes[0].d;
        // After the release the band is cleared to -1, while lastBand still holds the end x.
        EXPECT_EQ(d.cgm.band[0], -1);
        EXPECT_EQ(d.cgm.data->lastBand[2], c.x2);
    }
    // Keeping the window's aspect: the end's y follows its x, on the side of the pointer.
    EXPECT_EQ(CGMaspectBandY(10, 10, 50, 90, 200, 100), 30);
    EXPECT_EQ(CGMaspectBandY(10, 50, 50, 0, 200, 100), 30);
    EXPECT_EQ(CGMaspectBandY(10, 10, 50, 90, 0, 100), 90);
    // Without an owner's callback buttons do nothing.
    d.cgm.messageProc = nullptr;
    gNotes.clear();
    d.cgm._button(MGR_BUTTON_PRESS, 1, 1);
    d.cgm._button(MGR_BUTTON_RELEASE, 1, 1);
    EXPECT_TRUE(gNotes.empty());
}

TEST_F(CgmZoomTest, ZoomStopsAboveAHundredAndResets) {
    Drawn d;
    while (d.cgm.inqZoomFactor() <= 100) d.cgm.zoom(2);
    double top = d.cgm.inqZoomFactor();
    EXPECT_NEAR(top, 128, 1e-6);
    d.cgm.zoom(2);
    EXPECT_DOUBLE_EQ(d.cgm.inqZoomFactor(), top);
    // Bands are refused while zoomed that far; zooming out still works.
    gNotes.clear();
    // A band at this magnification sends no note.
    d.cgm._button(MGR_BUTTON_PRESS, 1, 1);
    d.cgm._button(MGR_BUTTON_RELEASE, 1, 1);
    EXPECT_TRUE(gNotes.empty());
    d.cgm.zoom(0.5);
    EXPECT_NEAR(d.cgm.inqZoomFactor(), 64, 1e-6);
    // The update of the display reports picture and magnification.
    gNotes.clear();
    // The update reports the picture first and the magnification second.
    d.cgm._updateDisplay();
    ASSERT_EQ(gNotes.size(), 2u);
    EXPECT_TRUE(gNotes[0] == (Note{CGM_PICTURE, 1, 1, 0, 0}));
    EXPECT_TRUE(gNotes[1] == (Note{CGM_ZOOM, 6400, 10000, 90, 0}));
    // A reset returns the factor to 1 and leaves no zoom levels on the display.
    d.cgm.zoomReset();
    EXPECT_DOUBLE_EQ(d.cgm.inqZoomFactor(), 1.0);
    EXPECT_EQ(zv_get_zoom_depth(d.cgm.data->display), 0);
    // A region is widened about its centre to the display's 2:1 before zooming.
    d.cgm.zoomToRegion(50, 25, 20, 20);
    EXPECT_NEAR(d.cgm.inqZoomFactor(), 5.0, 1e-9);
    EXPECT_NEAR(d.low(1), 0.2, 1e-9);
    d.cgm.unZoom();
    EXPECT_DOUBLE_EQ(d.cgm.inqZoomFactor(), 1.0);
    // Before the first complete drawing nothing zooms.
    Cgm fresh(nullptr, nullptr, nullptr);
    // Loaded at width 0 and never rendered, so zoom leaves the factor at 0 and the display's
    // magnification at 1.
    ASSERT_EQ(fresh.loadFile(WriteCgm("fresh", "0 0 200 100", "LINE (0,0) (1,1);").c_str(), 0, 0), 0);
    fresh.zoom(2);
    EXPECT_EQ(fresh.inqZoomFactor(), 0.0);
    EXPECT_DOUBLE_EQ(zv_get_mag(fresh.data->display), 1.0);
}

TEST_F(CgmZoomTest, NextAndPreviousPictureOfThreePictures) {
    std::string dir = MakeScratchDir("three");
    std::string text = "BEGMF 'three';\nMFVERSION 1;\n";
    // Picture i draws one line from (0,0) to (10i,10i), so the picture shown can be told from its
    // line.
    for (int i = 1; i <= 3; i++)
        text += "BEGPIC 'p" + std::to_string(i) + "';\nVDCEXT 0 0 100 100;\nBEGPICBODY;\nLINE (0,0) (" +
                std::to_string(10 * i) + "," + std::to_string(10 * i) + ");\nENDPIC;\n";
    text += "ENDMF;\n";
    WriteFile(dir + "/three.cgm", text);
    Cgm cgm(nullptr, nullptr, nullptr);
    ASSERT_EQ(cgm.loadFile((dir + "/three.cgm").c_str(), 100, 0), 0);
    RecordingSurface first;
    first.drawingOnly = true;
    cgm._render(&first, 0, 0, 100, 100);
    EXPECT_EQ(cgm.inqNumPicts(), 3);
    struct Step {
        void (Cgm::*call)();
        int picture;
    } steps[] = {{&Cgm::prevPict, 1}, {&Cgm::firstPict, 1}, {&Cgm::nextPict, 2}, {&Cgm::nextPict, 3},
                 {&Cgm::nextPict, 3}, {&Cgm::prevPict, 2}, {&Cgm::firstPict, 1}, {&Cgm::nextPict, 2}};
    // Steps stop at the ends: prevPict on picture 1 stays on 1, and nextPict on picture 3 stays on
    // 3.
    for (const Step& s : steps) {
        (cgm.*s.call)();
        EXPECT_EQ(cgm.inqCurPict(), s.picture);
        EXPECT_EQ(cgm.inqPictName(), "p" + std::to_string(s.picture));
    }
    // The picture drawn is the current one.
    RecordingSurface second;
    second.drawingOnly = true;
    cgm._render(&second, 0, 0, 100, 100);
    // The steps end on picture 2. Its line to (20,20) in a 100 box drawn 100 pixels high, with y
    // flipped, becomes 0,100 20,80.
    EXPECT_EQ(second.starting("polyline"), std::vector<std::string>{"polyline 0,100 20,80"});
}

TEST_F(CgmZoomTest, PrintingMeasuresAndWritesAJobGhostscriptRenders) {
    Drawn wide;
    // Measuring: a null job or a negative y.
    int h = 0;
    // A null job only measures: a 2:1 picture at width 500 is 250 high.
    EXPECT_EQ(wide.cgm.print(nullptr, 0, 0, 500, &h), 0);
    EXPECT_EQ(h, 250);
    struct Box {
        int rw, rh, width, height, x, wantX, wantWidth, wantHeight;
        double scale;
    } boxes[] = {
        {200, 100, 500, 0, 0, 0, 500, 250, 500 / 550.0},          // 2:1 into width 500
        {100, 200, 500, 400, 10, 160, 200, 400, 200 * 2 / 550.0}, // 1:2 into a box 500 x 400: centred
        {100, 100, 300, 600, 0, 0, 300, 300, 300 / 550.0},
    };
    for (const Box& b : boxes) {
        int x = b.x, pw = 0, ph = 0;
        double scale = 0;
        // A height of 0 leaves only the width to fit. A 1:2 picture in 500 x 400 becomes 200 x
        // 400, centred at x = 10 + (500 − 200)/2 = 160. In these rows the scale is the longer
        // printed side over 550.
        CGMprintBox(b.rw, b.rh, b.width, b.height, &x, &pw, &ph, &scale);
        EXPECT_EQ(x, b.wantX);
        EXPECT_EQ(pw, b.wantWidth);
        EXPECT_EQ(ph, b.wantHeight);
        EXPECT_NEAR(scale, b.scale, 1e-9);
    }

    std::string dir = MakeScratchDir("print");
    std::string psDir = std::string(TAVORIN_DATA_DIR) + "/ps";
    for (bool measureOnly : {true, false}) {
        std::string path = dir + (measureOnly ? "/measure.ps" : "/job.ps");
        FILE* out = fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        _Print* job = PRINTnew(out, psDir.c_str(), nullptr);
        ASSERT_NE(job, nullptr);
        Drawn d(CgmFixture("plot-bin.cgm"));
        int height = 0;
        // A y of -1 only measures and writes no translate. A y of 100 writes the drawing, placed
        // from the job's bottom plus 72, less the height and the y.
        EXPECT_EQ(d.cgm.print(job, 50, measureOnly ? -1 : 100, 400, &height), 0);
        EXPECT_GT(height, 0);
        char want[64];
        snprintf(want, sizeof want, "\n50 %d translate\n", PRINTinqBottom(job) + 72 - height - 100);
        PRINTdestroy(job);
        fclose(out);
        std::string ps = ReadFile(path);
        EXPECT_EQ(ps.find(" translate\n") != std::string::npos, !measureOnly) << path;
        if (measureOnly) continue;
        EXPECT_NE(ps.find(want), std::string::npos) << want;
        // Ghostscript's bbox device reports the painted extent. The drawing must be wider than 100
        // and taller than 50, and must end within the 400 width starting at x 50.
        std::string bbox = RunCommand("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=bbox " + path + " 2>&1");
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        size_t at = bbox.find("%%BoundingBox:");
        ASSERT_NE(at, std::string::npos) << bbox;
        ASSERT_EQ(sscanf(bbox.c_str() + at, "%%%%BoundingBox: %d %d %d %d", &x1, &y1, &x2, &y2), 4) << bbox;
        EXPECT_GT(x2 - x1, 100) << bbox;
        EXPECT_GT(y2 - y1, 50) << bbox;
        EXPECT_LE(x2, 50 + 400 + 1) << bbox;
    }
}
