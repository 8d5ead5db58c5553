// The CGM viewer without a server: loading (both encodings, plotutils-made and handwritten), display sizes,
// inquiries and every failure code of loadFile; the display driver's calls recorded through a surface that
// logs them, for each kind of primitive, the attribute rules and clipping.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <sstream>

#include "base/err.h"
#include "base/os.h"
#include "gui/mgrswin.h"
#include "support/cgmrecorder.h"

namespace {

// Numbers of the messages reported while it lives.
struct MessageCount {
    std::vector<int> numbers;
    MessageCount() { ERRsetMessageCallback(nullptr, &MessageCount::Callback, this); }
    ~MessageCount() { ERRsetMessageCallback(nullptr, nullptr, nullptr); }
    static void Callback(void* data, const char*, const char*, int number) {
        ((MessageCount*)data)->numbers.push_back(number);
    }
    int count(int number) const { return (int)std::count(numbers.begin(), numbers.end(), number); }
};

class CgmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        OSinit(0);
        OSinitData(TAVORIN_DATA_DIR);
        ERRrouteErrors(nullptr, nullptr);
    }
};

// Draws a 100 x 100 picture (metafile units are pixels, y upwards) off screen and returns the drawing
// calls after the background, clipping left out.
std::vector<std::string> Draw(const std::string& body, const std::string& name = "draw") {
    Cgm cgm(nullptr, nullptr, nullptr);
    EXPECT_EQ(cgm.loadFile(WriteCgm(name, "0 0 100 100", body).c_str(), 100, 0), 0);
    RecordingSurface rec;
    rec.drawingOnly = true;
    EXPECT_EQ(cgm._render(&rec, 0, 0, 100, 100), 100);
    std::vector<std::string> out;
    for (const std::string& c : rec.calls)
        if (c.compare(0, 5, "clip ") != 0) out.push_back(c);
    EXPECT_FALSE(out.empty());
    if (!out.empty()) {
        EXPECT_EQ(out[0], "fillrect 0,0,100,100");  // the background
        out.erase(out.begin());
    }
    return out;
}

}  // namespace

TEST_F(CgmTest, FixturesOfBothEncodingsLoadAndDraw) {
    struct Case {
        const char* file;
        int pictures;
    } cases[] = {{"graph-bin.cgm", 1}, {"graph-txt.cgm", 1}, {"plot-bin.cgm", 1}, {"plot-txt.cgm", 1}, {"hand1.cgm", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Cgm cgm(nullptr, nullptr, nullptr);
        EXPECT_EQ(cgm.graphicType, GRAPHIC_CGM);
        ASSERT_EQ(cgm.loadFile(CgmFixture(c.file).c_str(), 0, 0), 0);
        // Nothing is parsed before the first drawing.
        EXPECT_EQ(cgm.inqNumPicts(), -1);
        EXPECT_EQ(cgm.inqZoomFactor(), 0.0);
        // Sizing without a target parses nothing either.
        EXPECT_GT(cgm.render(nullptr, 0, 0, 200, 0), 0);
        EXPECT_EQ(cgm.inqNumPicts(), -1);
        RecordingSurface rec;
        int h = cgm._render(&rec, 0, 0, 200, 200);
        EXPECT_GT(h, 0);
        EXPECT_EQ(cgm.inqNumPicts(), c.pictures);
        EXPECT_EQ(cgm.inqCurPict(), 1);
        EXPECT_DOUBLE_EQ(cgm.inqZoomFactor(), 1.0);
        EXPECT_FALSE(rec.starting("polyline").empty() && rec.starting("fillpoly").empty());
    }
    Cgm hand(nullptr, nullptr, nullptr);
    ASSERT_EQ(hand.loadFile(CgmFixture("hand1.cgm").c_str(), 0, 0), 0);
    EXPECT_STREQ(hand.inqMetaName(), "Hand 'one'");
    EXPECT_STREQ(hand.inqMetaDesc(), "two pictures");
    EXPECT_STREQ(hand.inqPictName(), "first");
}

TEST_F(CgmTest, DisplaySizeFollowsThePicturesProportions) {
    struct Case {
        const char* extent;
        int width, height, wantWidth, wantHeight;
    } cases[] = {
        {"0 0 1000 500", 0, 0, 350, 175},   // twice as wide as high
        {"0 0 500 1000", 0, 0, 175, 350},   // twice as high as wide
        {"0 0 100 100", 0, 0, 350, 350},
        {"0 0 1000 500", 200, 0, 200, 100},
        {"0 0 1000 500", 200, 300, 200, 150},
        {"0 500 1000 0", 0, 0, 350, 175},   // y downwards: the proportion counts, not the sign
        {"0 0 300 1000", 100, 0, 30, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extent);
        Cgm cgm(nullptr, nullptr, nullptr);
        ASSERT_EQ(cgm.loadFile(WriteCgm("size", c.extent, "LINE (0,0) (10,10);").c_str(), c.width, c.height), 0);
        ASSERT_NE(cgm.data->file, nullptr);
        EXPECT_EQ(cgm.data->file->width, c.wantWidth);
        EXPECT_EQ(cgm.data->file->height, c.wantHeight);
        // Without an application there is no colour cache, and the font mode is the default.
        EXPECT_EQ(cgm.data->file->colors, nullptr);
        EXPECT_EQ(cgm.data->file->fontMode, 0);
    }
}

TEST_F(CgmTest, EachFailureOfLoadFileLeavesTheViewerUnloaded) {
    std::string dir = MakeScratchDir("bad");
    WriteFile(dir + "/text.cgm", "this is not a metafile\n");
    std::string flat = WriteCgm("flat", "0 0 100 0", "LINE (0,0) (10,0);");
    std::string good = WriteCgm("good", "0 0 100 100", "LINE (0,0) (10,10);");
    struct Case {
        const char* what;
        const char* path;
        int result;
    } cases[] = {
        {"no path", nullptr, -2},
        {"no such file", "/nonexistent/x.cgm", -2},
        {"a directory", "/", -2},
        {"not a metafile", nullptr, -3},
        {"extent of zero height", nullptr, -3},
    };
    std::string textPath = dir + "/text.cgm";
    cases[3].path = textPath.c_str();
    cases[4].path = flat.c_str();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cgm cgm(nullptr, nullptr, nullptr);
        ASSERT_EQ(cgm.loadFile(good.c_str(), 0, 0), 0);
        EXPECT_EQ(cgm.loadFile(c.path, 0, 0), c.result);
        if (!c.path) {
            // Without a path nothing changes: the loaded metafile stays.
            EXPECT_NE(cgm.data->display, nullptr);
            continue;
        }
        // A loaded metafile goes when the next load fails, and the viewer answers as an empty one.
        EXPECT_EQ(cgm.data->display, nullptr);
        EXPECT_EQ(cgm.data->file, nullptr);
        EXPECT_EQ(cgm.inqNumPicts(), -1);
        EXPECT_EQ(cgm.render(nullptr, 0, 0, 100, 0), 0);
        int h = 7;
        EXPECT_EQ(cgm.print(nullptr, 0, 0, 100, &h), -1);
        EXPECT_EQ(h, 0);
    }
    // Damaged data are reported as a numbered message.
    MessageCount messages;
    Cgm cgm(nullptr, nullptr, nullptr);
    EXPECT_EQ(cgm.loadFile(textPath.c_str(), 0, 0), -3);
    EXPECT_GT(messages.count(4370), 0);
}

TEST_F(CgmTest, LineWidthBelowOnePixelDrawsOnePixelWide) {
    Cgm cgm(nullptr, nullptr, nullptr);
    ASSERT_EQ(cgm.loadFile(WriteCgm("thin", "0 0 100 100", "LINEWIDTH 0.2; LINE (0,0) (10,10);").c_str(), 100, 0), 0);
    RecordingSurface rec;
    cgm._render(&rec, 0, 0, 100, 100);
    std::string all = rec.text();
    size_t at = all.find("polyline");
    ASSERT_NE(at, std::string::npos);
    size_t width = all.rfind("width ", at);
    ASSERT_NE(width, std::string::npos);
    EXPECT_EQ(all.substr(width, 8), "width 1\n");
    EXPECT_EQ(cgm.data->lineWidth, 1u);
}

TEST_F(CgmTest, DriverCallsOfEachPrimitive) {
    struct Case {
        const char* what;
        const char* body;
        std::vector<std::string> want;
    } cases[] = {
        {"polyline", "LINE (10,10) (20,30) (40,10);", {"polyline 10,90 20,70 40,90"}},
        {"disjoint polyline", "DISJTLINE (0,0) (10,10) (20,20) (30,30) (99,99);",
         {"line 0,100,10,90", "line 20,80,30,70"}},
        {"polygon set, all edges visible",
         "INTSTYLE solid; POLYGONSET (0,0) vis (50,0) vis (50,50) closevis;",
         {"line 0,100,50,100", "line 50,100,50,50", "line 50,50,0,100", "fillpoly 0,100 50,100 50,50 0,100"}},
        {"polygon set, no edge visible",
         "INTSTYLE solid; POLYGONSET (0,0) invis (50,0) invis (50,50) closeinvis;",
         {"fillpoly 0,100 50,100 50,50 0,100"}},
        {"polygon set of two parts",
         "INTSTYLE solid; POLYGONSET (0,0) invis (10,0) invis (10,10) closeinvis (20,20) vis (30,20) invis (30,30) closevis;",
         {"line 20,80,30,80", "line 30,70,20,80", "fillpoly 0,100 10,100 10,90 0,100 20,80 30,80 30,70 20,80"}},
        {"polygon set, hollow", "INTSTYLE hollow; POLYGONSET (0,0) vis (50,0) invis (50,50) closeinvis;",
         {"line 0,100,50,100"}},
        {"marker 1", "MARKERSIZE 3; MARKERTYPE 1; MARKER (50,50);", {"fillellipse 47,47,53,53"}},
        {"marker 2", "MARKERSIZE 3; MARKERTYPE 2; MARKER (50,50);", {"line 47,50,53,50", "line 50,47,50,53"}},
        {"marker 3", "MARKERSIZE 3; MARKERTYPE 3; MARKER (50,50);",
         {"line 47,50,53,50", "line 48,52,52,48", "line 50,47,50,53", "line 48,48,52,52"}},
        {"marker 4", "MARKERSIZE 3; MARKERTYPE 4; MARKER (50,50) (10,10);",
         {"ellipse 47,47,53,53", "ellipse 7,87,13,93"}},
        {"marker 5", "MARKERSIZE 3; MARKERTYPE 5; MARKER (50,50);", {"line 47,47,53,53", "line 47,53,53,47"}},
        {"marker 6 draws nothing", "MARKERSIZE 3; MARKERTYPE 6; MARKER (50,50);", {}},
        {"solid rectangle with an edge", "INTSTYLE solid; EDGEVIS on; RECT (10,10) (20,30);",
         {"fillrect 10,90,20,70", "rect 10,90,20,70"}},
        {"empty rectangle: only the edge", "INTSTYLE empty; EDGEVIS on; RECT (10,10) (20,30);", {"rect 10,90,20,70"}},
        {"empty rectangle, invisible edge: nothing", "INTSTYLE empty; EDGEVIS off; RECT (10,10) (20,30);", {}},
        {"hollow rectangle", "INTSTYLE hollow; RECT (10,10) (20,30);", {"rect 10,90,20,70"}},
        {"circle", "INTSTYLE solid; CIRCLE (50,50) 10;", {"fillellipse 40,40,60,60"}},
        {"circle of no pixel radius", "INTSTYLE solid; CIRCLE (50,50) 0.4;", {}},
        {"polygon", "INTSTYLE solid; POLYGON (0,0) (10,0) (10,10);", {"fillpoly 0,100 10,100 10,90"}},
        {"arc about a centre", "ARCCTR (50,50) (1,0) (0,1) 10;", {"arc 40,40,60,60 0 90"}},
        {"three-point arc, counter-clockwise", "ARC3PT (60,50) (50,60) (40,50);", {"arc 40,40,60,60 0 180"}},
        {"three-point arc, clockwise", "ARC3PT (60,50) (50,40) (40,50);", {"arc 40,40,60,60 0 -180"}},
        {"pie", "INTSTYLE solid; EDGEVIS on; ARCCTRCLOSE (50,50) (1,0) (0,1) 10 pie;",
         {"pie 40,40,60,60 0 90", "arc 40,40,60,60 0 90", "line 60,50,50,50", "line 50,50,50,40"}},
        {"chord", "INTSTYLE solid; EDGEVIS on; ARCCTRCLOSE (50,50) (1,0) (0,1) 10 chord;",
         {"chord 40,40,60,60 0 90", "arc 40,40,60,60 0 90", "line 60,50,50,40"}},
        {"hollow chord", "INTSTYLE hollow; ARCCTRCLOSE (50,50) (1,0) (0,1) 10 chord;", {"arc 40,40,60,60 0 90"}},
        {"cell array, first row diagonal", "CELLARRAY (10,90) (30,50) (30,70) 2 2 8 1 2 3 0;",
         {"fillpoly 10,10 20,20 20,30 10,20", "fillpoly 20,20 30,30 30,40 20,30",
          "fillpoly 10,20 20,30 20,40 10,30", "fillpoly 20,30 30,40 30,50 20,40"}},
        {"cell array of one-pixel cells", "CELLARRAY (10,90) (11,88) (11,90) 1 2 8 1 2;",
         {"line 10,10,11,11", "line 10,11,11,12"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Draw(c.body), c.want);
    }
}

TEST_F(CgmTest, EllipsesAndEllipticalArcsBecomePointLists) {
    std::vector<std::string> e = Draw("INTSTYLE solid; ELLIPSE (50,50) (70,50) (50,60);");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].compare(0, 15, "fillpoly 70,50 "), 0) << e[0];
    std::vector<std::string> a = Draw("ELLIPARC (50,50) (70,50) (50,60) (1,0) (0,1);");
    ASSERT_EQ(a.size(), 1u);
    // An open quarter from the right end (70,50) up to the top end (50,40) of the screen.
    EXPECT_EQ(a[0].compare(0, 15, "polyline 70,50 "), 0) << a[0];
    EXPECT_EQ(a[0].substr(a[0].size() - 6), " 50,40") << a[0];
    std::vector<std::string> c = Draw("INTSTYLE solid; ELLIPARCCLOSE (50,50) (70,50) (50,60) (1,0) (0,1) pie;");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_NE(c[0].find(" 50,50 70,50"), std::string::npos) << c[0];  // through the centre, closed
}

TEST_F(CgmTest, ClippingToTheClipRectangleAndToNothing) {
    struct Case {
        const char* what;
        const char* body;
        std::string clip;
    } cases[] = {
        {"inside", "CLIPRECT (10,10) (50,50); LINE (0,0) (1,1);", "clip 10,50,40,40"},
        {"clip off: the picture", "CLIPRECT (10,10) (50,50); CLIP off; LINE (0,0) (1,1);", "clip 0,0,100,100"},
        {"beyond horizontally", "CLIPRECT (200,10) (300,50); LINE (0,0) (1,1);", "clip 200,50,1,1"},
        {"beyond vertically", "CLIPRECT (10,200) (50,300); LINE (0,0) (1,1);", "clip 10,0,1,1"},
        {"beyond both", "CLIPRECT (200,200) (300,300); LINE (0,0) (1,1);", "clip 200,0,1,1"},
        {"partly left of the window", "CLIPRECT (-30,10) (50,50); LINE (0,0) (1,1);", "clip 0,50,50,40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cgm cgm(nullptr, nullptr, nullptr);
        ASSERT_EQ(cgm.loadFile(WriteCgm("clip", "0 0 100 100", c.body).c_str(), 100, 0), 0);
        RecordingSurface rec;
        rec.drawingOnly = true;
        cgm._render(&rec, 0, 0, 100, 100);
        // The picture's own clip first; the one in force when the line is drawn; removed at the end (off
        // screen).
        std::vector<std::string> clips = rec.starting("clip");
        ASSERT_GE(clips.size(), 3u) << rec.text();
        EXPECT_EQ(clips.front(), "clip 0,0,100,100");
        EXPECT_EQ(clips.back(), "clip 0,0,0,0");
        std::string inForce;
        for (const std::string& call : rec.calls) {
            if (call.compare(0, 5, "clip ") == 0) inForce = call;
            if (call.compare(0, 8, "polyline") == 0) break;
        }
        EXPECT_EQ(inForce, c.clip);
    }
}

TEST_F(CgmTest, AttributesReachTheSurfaceAsBundles) {
    std::string body =
        "COLRMODE direct; LINETYPE 2; LINEWIDTH 3; LINECOLR 255 0 0; LINE (0,0) (10,10);\n"
        "INTSTYLE hatch; HATCHINDEX 4; FILLCOLR 0 255 0; EDGETYPE 3; EDGEWIDTH 2; EDGECOLR 0 0 255;\n"
        "EDGEVIS on; POLYGON (0,0) (10,0) (10,10);";
    Cgm cgm(nullptr, nullptr, nullptr);
    ASSERT_EQ(cgm.loadFile(WriteCgm("bundle", "0 0 100 100", body, "").c_str(), 100, 0), 0);
    RecordingSurface rec;
    cgm._render(&rec, 0, 0, 100, 100);
    std::string all = rec.text();
    EXPECT_NE(all.find("width 3\nstyle 1\nfg ff0000\nfill 7\npolyline"), std::string::npos) << all;
    EXPECT_NE(all.find("polymode 1\nstyle 1\nfg 00ff00\nfill 4\nfillpoly"), std::string::npos) << all;
    EXPECT_NE(all.find("width 2\nstyle 2\nfg 0000ff\nfill 7\noutline"), std::string::npos) << all;
    // Line types past 5 pass through; the five CGM types map to the surface's 0..4.
    EXPECT_EQ(CGMlineStyle(1), 0);
    EXPECT_EQ(CGMlineStyle(5), 4);
    EXPECT_EQ(CGMlineStyle(9), 9);
}

TEST_F(CgmTest, RenderingAtAnOffsetMovesTheDrawingAndKeepsTheRecord) {
    Cgm cgm(nullptr, nullptr, nullptr);
    ASSERT_EQ(cgm.loadFile(WriteCgm("offset", "0 0 200 100", "LINE (0,0) (200,100);").c_str(), 0, 0), 0);
    EXPECT_EQ(cgm.render(nullptr, 0, 0, 400, 0), 200);  // sizing only
    RecordingSurface rec;
    rec.drawingOnly = true;
    EXPECT_EQ(cgm._render(&rec, 30, 40, 100, 1000), 50);
    EXPECT_EQ(rec.starting("polyline"), std::vector<std::string>{"polyline 30,90 130,40"});
    EXPECT_EQ(rec.starting("fillrect"), std::vector<std::string>{"fillrect 30,40,130,90"});
    EXPECT_EQ(cgm.data->offsetX, 0);
    EXPECT_EQ(cgm.data->offsetY, 0);
    EXPECT_EQ(cgm.data->surface, nullptr);
    // A clip rectangle beside the picture draws nothing; one that meets it draws the part it meets.
    RecordingSurface none;
    EXPECT_EQ(cgm._render(&none, 30, 40, 100, 1000, 300, 300, 10, 10), 50);
    EXPECT_TRUE(none.calls.empty()) << none.text();
    RecordingSurface part;
    part.drawingOnly = true;
    EXPECT_EQ(cgm._render(&part, 30, 40, 100, 1000, 30, 40, 20, 20), 50);
    EXPECT_EQ(part.starting("polyline").size(), 1u) << part.text();
}

TEST_F(CgmTest, ChildDisplaysShareTheFileAndOutlineTheirRegion) {
    std::string path = WriteCgm("parent", "0 0 200 100", "LINE (0,0) (200,100);");
    Cgm parent(nullptr, nullptr, nullptr);
    Cgm empty(nullptr, nullptr, nullptr);
    Cgm child(nullptr, nullptr, nullptr);
    EXPECT_EQ(child.loadCgm(&empty), -1);
    EXPECT_EQ(child.loadCgm(nullptr), -1);
    ASSERT_EQ(parent.loadFile(path.c_str(), 200, 0), 0);
    RecordingSurface rec;
    ASSERT_EQ(parent._render(&rec, 0, 0, 200, 100), 100);
    // The band the user released in the parent becomes the child's outline there.
    int band[4] = {20, 10, 60, 30};
    for (int i = 0; i < 4; i++) parent.data->lastBand[i] = band[i];
    ASSERT_EQ(child.loadCgm(&parent), 0);
    EXPECT_EQ(child.data->file, parent.data->file);
    EXPECT_EQ(zv_get_parent(child.data->display), parent.data->display);
    EXPECT_EQ(zv_next_child(parent.data->display, nullptr), child.data->display);
    EXPECT_TRUE(child.data->displayFlags & CGM_OUTLINED);
    for (int i = 0; i < 4; i++) EXPECT_EQ(child.data->parentRect[i], band[i]);
    // The child draws the same picture through its own record.
    RecordingSurface mine;
    mine.drawingOnly = true;
    EXPECT_GT(child._render(&mine, 0, 0, 200, 100), 0);
    EXPECT_EQ(mine.starting("polyline").size(), 1u);
    EXPECT_EQ(child.inqNumPicts(), 1);
    // Outlining again stores the child's region in the parent's pixels.
    child._drawParentRect();
    EXPECT_TRUE(child.data->displayFlags & CGM_OUTLINED);
    EXPECT_EQ(child.data->parentRect[0], 0);
    EXPECT_EQ(child.data->parentRect[2], 200);
    // Unloading the child leaves the shared file record to the parent, which still draws.
    EXPECT_EQ(child.unloadFile(), 0);
    EXPECT_EQ(child.data->file, nullptr);
    EXPECT_EQ(zv_next_child(parent.data->display, nullptr), nullptr);
    ASSERT_NE(parent.data->file, nullptr);
    RecordingSurface again;
    again.drawingOnly = true;
    EXPECT_EQ(parent._render(&again, 0, 0, 200, 100), 100);
    EXPECT_EQ(again.starting("polyline").size(), 1u);
}

namespace {

// The recorded calls whose numbers are not window coordinates: a number beyond the 16-bit range, or one
// written as "nan" or "inf" (a value that is not a number, truncated to an integer, lands far outside it).
std::vector<std::string> OutOfRange(const RecordingSurface& rec) {
    std::vector<std::string> bad;
    for (const std::string& call : rec.calls) {
        std::string spaced = call;
        std::replace(spaced.begin(), spaced.end(), ',', ' ');
        std::istringstream words(spaced);
        for (std::string w; words >> w;) {
            bool number = !w.empty() && (isdigit((unsigned char)w[0]) || (w[0] == '-' && w.size() > 1));
            if (w.find("nan") != std::string::npos || w.find("inf") != std::string::npos ||
                (number && (atof(w.c_str()) < -32768 || atof(w.c_str()) > 32767))) {
                bad.push_back(call);
                break;
            }
        }
    }
    return bad;
}

}  // namespace

// Metafiles whose numbers are too large to square, or give no finite centre, size or proportion: circles
// and arcs without a finite centre or radius draw nothing, and every coordinate reaching the surface stays
// in the window system's range.
TEST_F(CgmTest, NumbersBeyondPixelsStayWithinWindowCoordinates) {
    struct Case {
        const char* what;
        const char* extent;
        const char* body;
        std::vector<std::string> want;
    } cases[] = {
        {"three-point arc without a centre", "0 0 100 100", "ARC3PT (1e300,0) (0,1e300) (-1e300,1);", {}},
        {"closed three-point arc without a centre", "0 0 100 100",
         "INTSTYLE solid; EDGEVIS on; ARC3PTCLOSE (1e300,0) (0,1e300) (-1e300,1) pie;", {}},
        {"arc of a radius beyond the window", "0 0 100 100", "ARCCTR (50,50) (1,0) (0,1) 1e300;",
         {"arc -32768,-32768,32767,32767 0 90"}},
        {"circle of a radius beyond the window", "0 0 100 100", "INTSTYLE solid; CIRCLE (50,50) 1e300;",
         {"fillellipse -32717,-32717,32767,32767"}},
        {"a picture a billion billion times as high as wide", "0 0 1e-300 1", "LINE (0,0) (1e-300,1);", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cgm cgm(nullptr, nullptr, nullptr);
        ASSERT_EQ(cgm.loadFile(WriteCgm("beyond", c.extent, c.body).c_str(), 100, 0), 0);
        RecordingSurface rec;
        rec.drawingOnly = true;
        cgm._render(&rec, 0, 0, 100, 100);
        EXPECT_EQ(OutOfRange(rec), std::vector<std::string>{});
        std::vector<std::string> drawn;
        for (const std::string& call : rec.calls)
            if (call.compare(0, 5, "clip ") != 0 && call.compare(0, 9, "fillrect ") != 0) drawn.push_back(call);
        if (std::string(c.extent) == "0 0 100 100") {
            EXPECT_EQ(drawn, c.want);
        }
    }
}

// Inputs found by fuzzing the viewer, kept with the interpreter's: each is drawn through the display driver
// as the fuzz target draws it (three widths, zoomed, scrolled, on every picture), and every coordinate
// reaching the surface is a window coordinate.
TEST_F(CgmTest, FuzzFindingsDrawWithinWindowCoordinates) {
    std::string dir = std::string(TAVORIN_SOURCE_DIR) + "/tests/cgmi/fixtures/fuzz";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    int loaded = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        SCOPED_TRACE(e->d_name);
        Cgm cgm(nullptr, nullptr, nullptr);
        if (cgm.loadFile((dir + "/" + e->d_name).c_str(), 300, 0) != 0) continue;
        loaded++;
        RecordingSurface rec;
        for (int width : {40, 300, 1200}) cgm._render(&rec, 5, 7, width, 2000);
        for (int picture = 0; picture < 4; picture++) {
            cgm.zoom(3);
            cgm._scroll(MGR_BAR_HORIZONTAL, MGR_SCROLL_PAGE_FORWARD, 0);
            cgm._scroll(MGR_BAR_VERTICAL, MGR_SCROLL_LINE_FORWARD, 300);
            cgm._render(&rec, 0, 0, 300, 300, 20, 20, 50, 50);
            cgm.zoomToRegion(10, 10, 40, 20);
            cgm._render(&rec, 0, 0, 300, 300);
            cgm.zoomReset();
            cgm.nextPict();
        }
        EXPECT_EQ(OutOfRange(rec), std::vector<std::string>{});
    }
    closedir(d);
    EXPECT_GT(loaded, 0);
}
