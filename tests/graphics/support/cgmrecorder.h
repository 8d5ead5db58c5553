// Test support of the CGM viewer without a server: a drawing surface that writes every call the display
// driver makes as one line of text, and small clear-text metafiles written to a scratch folder.
#ifndef TAVORIN_TESTS_GRAPHICS_CGMRECORDER_H
#define TAVORIN_TESTS_GRAPHICS_CGMRECORDER_H

#include <stdio.h>

#include <string>
#include <vector>

#include "common/testfiles.h"
#include "graphics/cgm.h"

// Records each CgmSurface call as one text line in call order: settings go through attr and are
// dropped when drawingOnly is set, while drawing calls and clipping go through draw and are always
// kept.
class RecordingSurface : public CgmSurface {
  public:
    // Grows with every recorded call; nothing here clears it, so a test that reuses the surface
    // sees earlier calls too.
    std::vector<std::string> calls;
    // Only the drawing calls (lines, areas, text, clipping), without attribute settings.
    bool drawingOnly = false;

    void setDrawMode(int m) override { attr("mode " + std::to_string(m)); }
    void setForeground(const CgmColor& c) override {
        char b[32];
        // Each channel is masked to its low byte before printing, so a red of 0x1ff is written as
        // "ff".
        snprintf(b, sizeof b, "fg %02x%02x%02x", c.red & 0xff, c.green & 0xff, c.blue & 0xff);
        attr(b);
    }
    void setLineWidth(int w) override { attr("width " + std::to_string(w)); }
    void setLineStyle(int s) override { attr("style " + std::to_string(s)); }
    void setFillStyle(int s) override { attr("fill " + std::to_string(s)); }
    void setPolygonMode(int m) override { attr("polymode " + std::to_string(m)); }
    // Clipping goes through draw, not attr, so it stays in the record even when drawingOnly is
    // set.
    void setClipRect(int x, int y, int w, int h) override { draw("clip " + xywh(x, y, w, h)); }
    void setWindowBackground(const CgmColor&) override { attr("window background"); }
    void setColors(Pcolors*) override { attr("colors"); }
    void installColormap() override { attr("install colormap"); }
    void drawLine(int x1, int y1, int x2, int y2) override { draw("line " + xywh(x1, y1, x2, y2)); }
    void drawPolyline(XPoint* p, int n) override { draw("polyline" + points(p, n)); }
    void drawPolygon(XPoint* p, int n) override { draw("outline" + points(p, n)); }
    void fillPolygon(XPoint* p, int n) override { draw("fillpoly" + points(p, n)); }
    void drawRect(int x1, int y1, int x2, int y2) override { draw("rect " + xywh(x1, y1, x2, y2)); }
    void fillRect(int x1, int y1, int x2, int y2) override { draw("fillrect " + xywh(x1, y1, x2, y2)); }
    void drawEllipse(int x1, int y1, int x2, int y2) override { draw("ellipse " + xywh(x1, y1, x2, y2)); }
    void fillEllipse(int x1, int y1, int x2, int y2) override { draw("fillellipse " + xywh(x1, y1, x2, y2)); }
    // The angles are rounded to whole numbers by "%.0f", so 44.6 is recorded as 45.
    void drawArc(int x1, int y1, int x2, int y2, double s, double e) override { draw("arc " + arc(x1, y1, x2, y2, s, e)); }
    void fillArc(int x1, int y1, int x2, int y2, double s, double e) override { draw("pie " + arc(x1, y1, x2, y2, s, e)); }
    void fillChord(int x1, int y1, int x2, int y2, double s, double e) override {
        draw("chord " + arc(x1, y1, x2, y2, s, e));
    }
    void setImageText(char f) override { attr("imagetext " + std::to_string((int)f)); }
    void setFont(Pfont*) override { attr("font"); }
    // The position is padded with 0,0 so the text line ends in the same four-field form as the
    // other calls.
    void drawText(const char* t, int n, int x, int y) override { draw("text " + std::string(t, n) + " " + xywh(x, y, 0, 0)); }
    // Gives fixed metrics and records nothing: ascent 8, descent 2, height 10 and six units a
    // character, so a five-character string measures 30 wide.
    void extent(Pfont*, const char*, int n, int* a, int* d, int* w, int* h) override {
        *a = 8;
        *d = 2;
        *w = 6 * n;
        *h = 10;
    }
    void refreshWindow() override { attr("refresh"); }

    // The recorded lines that begin with a prefix.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        return out;
    }
    // Everything recorded, one call a line.
    std::string text() const {
        std::string s;
        for (const std::string& c : calls) s += c + "\n";
        return s;
    }

  private:
    void attr(const std::string& s) {
        if (!drawingOnly) calls.push_back(s);
    }
    void draw(const std::string& s) { calls.push_back(s); }
    static std::string xywh(int a, int b, int c, int d) {
        return std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d);
    }
    static std::string arc(int x1, int y1, int x2, int y2, double s, double e) {
        char b[64];
        snprintf(b, sizeof b, " %.0f %.0f", s, e);
        return xywh(x1, y1, x2, y2) + b;
    }
    // Each point gets a leading space, so with n of 0 the caller's line is just the bare word,
    // such as "polyline".
    static std::string points(XPoint* p, int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += " " + std::to_string(p[i].x) + "," + std::to_string(p[i].y);
        return s;
    }
};

// A clear-text metafile of one picture with that extent and body, written under the scratch folder.
inline std::string WriteCgm(const std::string& name, const std::string& extent, const std::string& body,
                            const std::string& head = "") {
    // The folder is made on the first call and reused by every later one; a second file of the
    // same name overwrites the first.
    static std::string dir = MakeScratchDir("cgm");
    // The extent is inserted verbatim after VDCEXT, and head lands before BEGPIC, where metafile
    // descriptor elements belong.
    std::string text = "BEGMF 'test';\nMFVERSION 1;\nMFDESC 'a test picture';\n" + head + "BEGPIC 'p';\nVDCEXT " +
                       extent + ";\nBEGPICBODY;\n" + body + "\nENDPIC;\nENDMF;\n";
    std::string path = dir + "/" + name + ".cgm";
    WriteFile(path, text);
    return path;
}

// Only builds the path under the source tree; whether the file exists is not checked.
inline std::string CgmFixture(const std::string& name) {
    return std::string(TAVORIN_SOURCE_DIR) + "/tests/cgmi/fixtures/" + name;
}

#endif
