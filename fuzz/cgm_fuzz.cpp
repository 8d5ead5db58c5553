// libFuzzer target over the CGM viewer: the input is loaded as a metafile file by an off-screen viewer and
// every picture drawn through the display driver (every primitive, text by all three methods), at three
// widths and zoomed, scrolled, navigated and printed. Drawing goes to a surface that only checks what it is
// given (point counts and coordinates), so no display is needed.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "graphics/cgm.h"
#include "gui/mgrswin.h"

namespace {

// Touches every point it is handed, so that a list shorter than its count shows under the sanitizers.
class CheckingSurface : public CgmSurface {
  public:
    volatile long sum = 0;
    void setDrawMode(int) override {}
    void setForeground(const CgmColor& c) override { sum += c.red; }
    void setLineWidth(int w) override { sum += w; }
    void setLineStyle(int) override {}
    void setFillStyle(int) override {}
    void setPolygonMode(int) override {}
    void setClipRect(int x, int y, int w, int h) override { sum += x + y + w + h; }
    void setWindowBackground(const CgmColor&) override {}
    void setColors(Pcolors*) override {}
    void installColormap() override {}
    void drawLine(int x1, int y1, int x2, int y2) override { sum += x1 + y1 + x2 + y2; }
    void drawPolyline(XPoint* p, int n) override { touch(p, n); }
    void drawPolygon(XPoint* p, int n) override { touch(p, n); }
    void fillPolygon(XPoint* p, int n) override { touch(p, n); }
    void drawRect(int x1, int y1, int, int) override { sum += x1 + y1; }
    void fillRect(int x1, int y1, int, int) override { sum += x1 + y1; }
    void drawEllipse(int x1, int, int, int) override { sum += x1; }
    void fillEllipse(int x1, int, int, int) override { sum += x1; }
    void drawArc(int x1, int, int, int, double, double) override { sum += x1; }
    void fillArc(int x1, int, int, int, double, double) override { sum += x1; }
    void fillChord(int x1, int, int, int, double, double) override { sum += x1; }
    void setImageText(char) override {}
    void setFont(Pfont*) override {}
    void drawText(const char* t, int n, int, int) override {
        for (int i = 0; i < n; i++) sum += t[i];
    }
    void extent(Pfont*, const char*, int n, int* a, int* d, int* w, int* h) override {
        *a = 8;
        *d = 2;
        *w = 6 * n;
        *h = 10;
    }
    void refreshWindow() override {}

  private:
    void touch(XPoint* p, int n) {
        for (int i = 0; i < n; i++) sum += p[i].x + p[i].y;
    }
};

void Messages(void*, const char*, const char*, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string path = [] {
        OSinit(0);
        OSinitData(TAVORIN_DATA_DIR);
        ERRrouteErrors(nullptr, nullptr);
        ERRsetMessageCallback(nullptr, Messages, nullptr);
        return "/tmp/cgm_fuzz." + std::to_string(getpid()) + ".cgm";
    }();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    Cgm cgm(nullptr, nullptr, nullptr);
    if (cgm.loadFile(path.c_str(), 300, 0) == 0) {
        CheckingSurface s;
        for (int width : {40, 300, 1200}) cgm._render(&s, 5, 7, width, 2000);
        for (int picture = 0; picture < 4; picture++) {
            cgm.zoom(3);
            cgm._scroll(MGR_BAR_HORIZONTAL, MGR_SCROLL_PAGE_FORWARD, 0);
            cgm._scroll(MGR_BAR_VERTICAL, MGR_SCROLL_LINE_FORWARD, 300);
            cgm._render(&s, 0, 0, 300, 300, 20, 20, 50, 50);
            cgm.zoomToRegion(10, 10, 40, 20);
            cgm._render(&s, 0, 0, 300, 300);
            cgm.zoomReset();
            cgm.nextPict();
        }
        int h = 0;
        cgm.print(nullptr, 0, 0, 400, &h);
    }
    unlink(path.c_str());
    return 0;
}
