// The CGM viewer: construction, loading a metafile or another viewer's picture as a child display,
// unloading, the outlines of child regions, inquiries, and the seam over the drawing surface.
#include "graphics/cgm.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "base/os.h"
#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/mgrcanvas.h"

// ---- The seam over a drawing surface

void CgmPdrawSurface::setDrawMode(int mode) { draw->setDrawMode(mode); }
// A colour without a cache entry (color null, as when there is no application object) is skipped,
// so the surface keeps its previous foreground.
void CgmPdrawSurface::setForeground(const CgmColor& c) {
    if (c.color) draw->setForeground(c.color);
}
void CgmPdrawSurface::setLineWidth(int width) { draw->setLineWidth(width); }
void CgmPdrawSurface::setLineStyle(int style) { draw->setLineStyle(style); }
void CgmPdrawSurface::setFillStyle(int style) { draw->setFillStyle(style); }
void CgmPdrawSurface::setPolygonMode(int mode) { draw->polygonMode = mode; }
void CgmPdrawSurface::setClipRect(int x, int y, int w, int h) { draw->setClipRect(x, y, w, h); }
// As with the foreground, a colour that carries only components leaves the window background
// unchanged.
void CgmPdrawSurface::setWindowBackground(const CgmColor& c) {
    if (c.color) draw->setWindowBackground(c.color);
}
void CgmPdrawSurface::setColors(Pcolors* colors) { draw->setColors(colors); }
void CgmPdrawSurface::installColormap() { draw->installColormap(); }
void CgmPdrawSurface::drawLine(int x1, int y1, int x2, int y2) { draw->drawLine(x1, y1, x2, y2); }
void CgmPdrawSurface::drawPolyline(XPoint* p, int n) { draw->drawPolyline(p, n); }
void CgmPdrawSurface::drawPolygon(XPoint* p, int n) { draw->drawPolygon(p, n); }
void CgmPdrawSurface::fillPolygon(XPoint* p, int n) { draw->fillPolygon(p, n); }
void CgmPdrawSurface::drawRect(int x1, int y1, int x2, int y2) { draw->drawRect(x1, y1, x2, y2); }
void CgmPdrawSurface::fillRect(int x1, int y1, int x2, int y2) { draw->fillRect(x1, y1, x2, y2); }
void CgmPdrawSurface::drawEllipse(int x1, int y1, int x2, int y2) { draw->drawEllipse(x1, y1, x2, y2); }
void CgmPdrawSurface::fillEllipse(int x1, int y1, int x2, int y2) { draw->fillEllipse(x1, y1, x2, y2); }
void CgmPdrawSurface::drawArc(int x1, int y1, int x2, int y2, double s, double e) { draw->drawArc(x1, y1, x2, y2, s, e); }
void CgmPdrawSurface::fillArc(int x1, int y1, int x2, int y2, double s, double e) { draw->fillArc(x1, y1, x2, y2, s, e); }
void CgmPdrawSurface::fillChord(int x1, int y1, int x2, int y2, double s, double e) {
    draw->fillChord(x1, y1, x2, y2, s, e);
}
void CgmPdrawSurface::setImageText(char flag) { draw->imageText = flag; }
void CgmPdrawSurface::setFont(Pfont* font) { draw->setFont(font); }
void CgmPdrawSurface::drawText(const char* text, int length, int x, int y) { draw->drawText(text, length, x, y); }
void CgmPdrawSurface::extent(Pfont* font, const char* text, int length, int* ascent, int* descent, int* width,
                             int* height) {
    draw->extent(font, text, length, ascent, descent, width, height);
}
void CgmPdrawSurface::refreshWindow() { draw->refreshWindow(1); }

// ---- Construction

void Cgm::_init(Pcolors* colors, Pfonts* fonts) {
    callerColors = colors;
    fontCache = fonts;
    clientData = nullptr;
    messageProc = nullptr;
    canvas = nullptr;
    parentWindow = nullptr;
    windowSurface = nullptr;
    band[0] = band[1] = band[2] = band[3] = -1;
    flags = 0;
    data = new _CgmData();
    data->owner = this;
    data->pendingLength = 0;
    CGMresetAttributes(data);
    // The resource is read only when there is an application object. A missing resource, 0 or a
    // negative value leaves bit 1 clear.
    int restrict = 0;
    if (pg && pg->getResource("restrictRubberRect", &restrict) && restrict > 0) flags |= 1;
}

Cgm::Cgm(Pg* p, Pcolors* colors, Pfonts* fonts) : Graphic(p, GRAPHIC_CGM) { _init(colors, fonts); }

// Canvas events are registered only when the window has a "cgm_draw" canvas. data->canvas is
// copied afterwards and stays null without one.
Cgm::Cgm(Pg* p, Pcolors* colors, Pfonts* fonts, WinObj* parent, CgmProc proc)
    : Graphic(p, "cgm", parent, MGR_SWIN_HORIZONTAL | MGR_SWIN_VERTICAL | MGR_SWIN_DRAG, GRAPHIC_CGM) {
    _init(colors, fonts);
    messageProc = proc;
    parentWindow = parent;
    MgrSwin::addCallback(1, &Cgm::_scrolled, this);
    canvas = getCanvas("cgm_draw");
    if (canvas) {
        MgrSwin::addCallback(MGR_KIND_RESIZE, &Cgm::_canvasEvent, this);
        MgrSwin::addCallback(MGR_KIND_EXPOSE, &Cgm::_canvasEvent, this);
        MgrSwin::addCallback(MGR_KIND_BUTTON, &Cgm::_canvasEvent, this);
    }
    data->canvas = canvas;
}

// The outline is erased first because _parentViewer needs data->display, which both unload calls
// set to null. A child display goes through unloadCgm, which leaves the shared file record to its
// parent's viewer. The callback table, pending text and stroke state outlive loads and are freed
// only here.
Cgm::~Cgm() {
    _eraseParentRect();
    if (data->display && zv_get_parent(data->display)) unloadCgm();
    else unloadFile();
    delete[] data->table;
    CGMclearPendingText(data);
    CGMfreeStrokeState(data);
    delete data;
    data = nullptr;
}

// Static trampolines: d is the viewer passed as callback data when the callbacks were registered.
void Cgm::_scrolled(Mgr*, void* d, long bar, int action, long value) { ((Cgm*)d)->_scroll(bar, action, value); }
void Cgm::_canvasEvent(Mgr*, void* d, _MgrEvent* event) { ((Cgm*)d)->_event(event); }

// ---- Loading

int Cgm::loadFile(const char* path, int width, int height) {
    // A null path gives -2, the same code as an unreadable file.
    if (!path) return -2;
    // Releases any previous metafile. From here on, every failure calls unloadFile, which frees
    // the partly filled record because data->file is set at once.
    unloadFile();
    _CgmFile* file = new (std::nothrow) _CgmFile();
    if (!file) return -4;
    data->file = file;
    data->owner = this;

    // Only a regular file: a directory, a FIFO or a device is unreadable, like a missing file (and a FIFO
    // without a writer would otherwise stop the reader in open).
    file->stream = OSfopenRegular(path);
    if (!file->stream) {
        unloadFile();
        return -2;
    }
    // The stream is closed and nulled here, so unloadFile does not close it a second time.
    if (!meta_valid_cgm(file->stream)) {
        fclose(file->stream);
        file->stream = nullptr;
        unloadFile();
        return -3;
    }
    // Each reader (the validity test, the info reader and the parser) reads from the start of the
    // stream, so it is rewound between them.
    rewind(file->stream);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // A zero-height extent is refused here because the aspect ratio below divides by y2 - y1.
    if (!meta_get_cgm_info(file->stream, &file->name, &file->description, &x1, &y1, &x2, &y2) || y2 - y1 == 0) {
        unloadFile();
        return -3;
    }
    rewind(file->stream);
    file->meta = meta_create(file->stream);
    data->display = file->meta ? zv_create(file->meta) : nullptr;
    if (!data->display) {
        unloadFile();
        return -1;
    }

    // The callback table is built once per record and kept across loads. The parse driver is
    // installed anew for each display.
    if (!data->table) CGMbuildDriver(data);
    data->driver = zv_install_parse_driver(data->display, data->table);
    zv_install_disp(data->display, data->driver, data);
    zv_set_cur_disp(data->display, data->driver);

    // Worked example: width and height 0 give 350 x 350. An extent of 200 x 100 gives a ratio of
    // 2, so h = 175. An extent of 100 x 200 gives a ratio of 0.5, so w = 175. A given width with
    // height 0 starts square at that width.
    int w = width ? width : 350;
    int h = height ? height : w;
    double ratio = fabs((x2 - x1) / (y2 - y1));
    if (ratio >= 1) h = CGMpixel(h / ratio);
    else w = CGMpixel(w * ratio);
    file->width = w;
    file->height = h;
    if (canvas) {
        setDrawingRectSize((short)w, (short)h);
        canvas->map();
    }

    // Without an application object there is no window surface and file->colors stays null, so
    // colours carry components only.
    if (pg) {
        if (canvas) windowSurface = new Pdraw(pg, canvas, nullptr);
        file->colors = new Pcolors(pg);
        file->colors->dedicateColormap(callerColors);
        file->fonts = fontCache;
    }

    file->fontMode = 0;
    // An 11-byte buffer holds the resource value. "stroke" selects mode 2, "system" mode 1, and
    // anything else keeps mode 0, which prepares the stroke-font state at once.
    char buf[11] = "";
    if (pg && pg->getResource("cgmFont", buf, sizeof buf)) {
        if (strcmp(buf, "stroke") == 0) file->fontMode = 2;
        else if (strcmp(buf, "system") == 0) file->fontMode = 1;
    }
    if (file->fontMode == 0) CGMprepareStrokeState(data);

    // The driver draws through windowOut. data->surface stays null when there is no window
    // surface.
    windowOut.draw = windowSurface;
    data->surface = windowSurface ? &windowOut : nullptr;
    data->parentWindow = parentWindow;
    return 0;
}

// The other viewer must have a loaded file and display. This viewer's own display is released
// first, as a child or as a file, depending on which it is.
int Cgm::loadCgm(Cgm* other) {
    if (!other || !other->data->display || !other->data->file) return -1;
    if (data->display) {
        if (zv_get_parent(data->display)) unloadCgm();
        else unloadFile();
    }
    _CgmData* o = other->data;
    int left = 0, top = 0, right = 0, bottom = 0;
    zv_get_disp_ext(o->display, &left, &top, &right, &bottom);
    // The child first spans the parent's whole extent. It is then shifted by this record's
    // offsets, with top and bottom passed swapped.
    cl_zv* child = zv_create_child(o->display, left, top, right, bottom);
    if (!child) return -1;
    // The file record and the parse driver are shared with the other viewer, not copied. The
    // child's callbacks get this viewer's record, so they draw into this viewer's window.
    data->file = o->file;
    data->display = child;
    data->driver = o->driver;
    zv_set_cur_disp(child, o->driver);
    zv_install_disp(child, o->driver, data);
    zv_set_disp_ext(child, left + data->offsetX, bottom + data->offsetY, right + data->offsetX,
                    top + data->offsetY);
    if (pg && canvas) {
        windowSurface = new Pdraw(pg, canvas, other->windowSurface);
        // A window surface that has no drawable undoes the whole load and gives -1.
        if (!windowSurface->inqDrawable()) {
            unloadCgm();
            return -1;
        }
        if (data->file->colors) windowSurface->setColors(data->file->colors);
    }
    windowOut.draw = windowSurface;
    data->surface = windowSurface ? &windowOut : nullptr;
    data->parentWindow = parentWindow;
    // The other viewer's last rubber band is treated as this child's outline already on screen.
    // The first _drawParentRect therefore XORs it off before drawing the child's region.
    data->displayFlags |= CGM_OUTLINED;
    for (int i = 0; i < 4; i++) data->parentRect[i] = o->lastBand[i];
    return 0;
}

// Only the child display and this viewer's surface go. The file record and the driver belong to
// the viewer that loaded the file, so they are dropped without being freed.
int Cgm::unloadCgm() {
    if (data->display) zv_destroy(data->display);
    data->display = nullptr;
    data->file = nullptr;
    data->surface = nullptr;
    delete windowSurface;
    windowSurface = nullptr;
    windowOut.draw = nullptr;
    data->displayFlags = 0;
    return 0;
}

// Calling this again is harmless: everything it frees is set to null.
int Cgm::unloadFile() {
    // A child display shares its parent's file record: only its own display goes.
    if (data->display && zv_get_parent(data->display)) return unloadCgm();
    // The parse driver is uninstalled while its display still exists.
    if (data->display) {
        zv_uninstall_parse_driver(data->display, data->driver);
        zv_destroy(data->display);
    }
    // Pending text pieces are cleared before the file record they were drawn for is freed.
    CGMclearPendingText(data);
    if (_CgmFile* f = data->file) {
        free(f->name);
        free(f->description);
        meta_destroy(f->meta);
        if (f->stream) fclose(f->stream);
        if (f->colors) f->colors->freeColors();
        delete f->colors;
        delete f;
    }
    delete windowSurface;
    windowSurface = nullptr;
    windowOut.draw = nullptr;
    data->display = nullptr;
    data->driver = nullptr;
    data->surface = nullptr;
    data->file = nullptr;
    data->displayFlags = 0;
    return 0;
}

void Cgm::normalizeCoords(int x, int y, double* cx, double* cy) {
    if (!data->display) return;
    // Window pixels are first shifted by the scroll offsets. Either output may be null, and
    // without a display both are left untouched.
    if (cx) *cx = zv_scale2cgm(data->display, x + data->offsetX, 0);
    if (cy) *cy = zv_scale2cgm(data->display, y + data->offsetY, 1);
}

// ---- Inquiries

int Cgm::inqNumPicts() {
    // Gives -1 until the picture has been drawn completely once; inqZoomFactor gives 0.0 under the
    // same condition.
    if (!data->display || !(data->displayFlags & CGM_COMPLETE)) return -1;
    return zv_get_num_picts(data->display);
}

int Cgm::inqCurPict() { return data->display ? zv_get_cur_pict_num(data->display) : 0; }
const char* Cgm::inqMetaName() { return data->file ? data->file->name : nullptr; }
const char* Cgm::inqMetaDesc() { return data->file ? data->file->description : nullptr; }
const char* Cgm::inqPictName() { return data->display ? zv_get_cur_pict_name(data->display) : nullptr; }

double Cgm::inqZoomFactor() {
    if (!data->display || !(data->displayFlags & CGM_COMPLETE)) return 0.0;
    return zv_get_mag(data->display);
}

// ---- Outlines of child regions

static Cgm* _parentViewer(_CgmData* d) {
    // Returns null for a display that has no parent, or whose parent carries no record.
    cl_zv* parent = d->display ? zv_get_parent(d->display) : nullptr;
    _CgmData* p = parent ? CGMrecord(parent) : nullptr;
    return p ? p->owner : nullptr;
}

// Drawing in XOR mode means the same rectangle drawn twice leaves the window as it was, so
// outlines are erased by drawing them again. Line style and width stay changed afterwards; only
// the draw mode goes back to copy.
static void _xorRect(Pdraw* s, const int r[4]) {
    if (!s) return;
    s->setForeground(nullptr);
    s->setLineStyle(PDRAW_SOLID);
    s->setLineWidth(1);
    s->setDrawMode(PDRAW_XOR);
    s->drawRect(r[0], r[1], r[2], r[3]);
    s->setDrawMode(PDRAW_COPY);
}

void Cgm::_drawBand() {
    if (windowSurface) _xorRect(windowSurface, band);
}

void Cgm::_drawParentRect() {
    Cgm* parent = _parentViewer(data);
    if (!parent) return;
    _CgmData* p = parent->data;
    // The stored outline is XORed off only when the parent is not drawing an exposure. The flag is
    // cleared either way.
    if ((data->displayFlags & CGM_OUTLINED) && !(p->displayFlags & CGM_EXPOSING))
        _xorRect(parent->windowSurface, data->parentRect);
    data->displayFlags &= ~CGM_OUTLINED;
    // The region is outlined again only when parent and child show the same picture number, and
    // only if the interpreter gives the child's rectangle.
    if (zv_get_cur_pict_num(p->display) != zv_get_cur_pict_num(data->display)) return;
    cl_rect r;
    if (zv_get_child_rect(p->display, data->display, &r)) {
        data->parentRect[0] = CGMpixel(r.x1);
        data->parentRect[1] = CGMpixel(r.y1);
        data->parentRect[2] = CGMpixel(r.x2);
        data->parentRect[3] = CGMpixel(r.y2);
        _xorRect(parent->windowSurface, data->parentRect);
        data->displayFlags |= CGM_OUTLINED;
    }
}

// Erasing only a rectangle marked as outlined keeps the XOR draws paired. Without that, a second
// erase would draw the outline back.
void Cgm::_eraseParentRect() {
    Cgm* parent = _parentViewer(data);
    if (!parent || !(data->displayFlags & CGM_OUTLINED)) return;
    _xorRect(parent->windowSurface, data->parentRect);
    data->displayFlags &= ~CGM_OUTLINED;
}

// Walks the children with zv_next_cur_child and lets each child's viewer redraw its own outline.
void Cgm::_outlineChildren() {
    if (!data->display) return;
    for (cl_zv* c = zv_next_cur_child(data->display, nullptr); c; c = zv_next_cur_child(data->display, c))
        if (_CgmData* d = CGMrecord(c)) d->owner->_drawParentRect();
}

// Walks with zv_next_child and clears the flag without drawing. Each child's next _drawParentRect
// then draws without XORing its stored rectangle first.
void Cgm::_forgetChildOutlines() {
    if (!data->display) return;
    for (cl_zv* c = zv_next_child(data->display, nullptr); c; c = zv_next_child(data->display, c))
        if (_CgmData* d = CGMrecord(c)) d->displayFlags &= ~CGM_OUTLINED;
}

// Without a callback the message is dropped.
void Cgm::_send(CgmMessage message, int a, int b, int c, int d) {
    if (messageProc) messageProc(this, message, a, b, c, d);
}
