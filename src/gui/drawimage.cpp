// The drawing surface's pixel operations: raw image rows, 1-bit area images, copies, zoom and the
// highlight exchange of two colours.
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <utility>
#include <vector>

#include "gui/draw.h"
#include "gui/gui.h"
#include "gui/zoom.h"

// Last, for XESetCloseDisplay only; its min and max macros would break the C++ headers.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

bool _geometry(Display* d, Drawable drawable, int* width, int* height, int* depth) {
    Window root;
    int x, y;
    unsigned int w, h, border, dp;
    if (!XGetGeometry(d, drawable, &root, &x, &y, &w, &h, &border, &dp)) return false;
    *width = (int)w;
    *height = (int)h;
    if (depth) *depth = (int)dp;
    return true;
}

bool _nativeLsbFirst() {
    const unsigned int one = 1;
    return *(const unsigned char*)&one == 1;
}

// Row j of a 32-bit ZPixmap image in this machine's byte order, or null when the image is of another form
// (then XGetPixel reads it).
const unsigned int* _row32(XImage* xi, int j) {
    if (xi->format != ZPixmap || xi->bits_per_pixel != 32) return nullptr;
    if ((xi->byte_order == LSBFirst) != _nativeLsbFirst()) return nullptr;
    return (const unsigned int*)(xi->data + (size_t)j * (size_t)xi->bytes_per_line);
}

// Frees an XImage whose data is not the X library's.
void _destroyBorrowed(XImage* image) {
    image->data = nullptr;
    image->obdata = nullptr;
    XDestroyImage(image);
}

// Reading areas back through shared memory. Reading a large area through the connection costs the client
// far more than the server's copy (a 2000x2000 area of 32-bit pixels is 16 MB through the socket), so a zoom
// of a colour area reads it into a segment both sides have attached. One segment, of the display that used
// it last, is kept between reads, since a fresh one costs a page fault per page on both sides; it is given
// up when that display closes (a hook of the X library's close), or when another display or a larger area
// needs one. A server that cannot attach the segment (a remote display) is not asked again on that display.
struct _ShmArea {
    Display* display;        // the display the segment is attached to, or the display that refused one
    XShmSegmentInfo info;
    size_t size;             // 0: nothing attached
    bool refused;
};
_ShmArea gShm;
bool gShmFailed;

// Segments above this are not kept: such areas are read through the connection.
const size_t kShmLimit = (size_t)256 << 20;

int _shmErrorHandler(Display*, XErrorEvent*) {
    gShmFailed = true;
    return 0;
}

void _shmRelease() {
    if (gShm.size) {
        if (gShm.display) {
            XShmDetach(gShm.display, &gShm.info);
            XSync(gShm.display, False);
        }
        shmdt(gShm.info.shmaddr);
    }
    gShm = _ShmArea();
}

// The X library's close of a display: its segment (or its refusal) goes with it, without requests.
int _shmClose(Display* display, XExtCodes*) {
    if (gShm.display == display) {
        if (gShm.size) shmdt(gShm.info.shmaddr);
        gShm = _ShmArea();
    }
    return 0;
}

// A segment of at least `bytes` attached on both sides of the display, or null.
XShmSegmentInfo* _shmSegment(Display* display, size_t bytes) {
    if (gShm.display == display && (gShm.refused || gShm.size >= bytes)) return gShm.refused ? nullptr : &gShm.info;
    if (bytes == 0 || bytes > kShmLimit || !XShmQueryExtension(display)) return nullptr;
    bool known = gShm.display == display;
    _shmRelease();
    if (!known) {
        XExtCodes* codes = XAddExtension(display);
        if (!codes) return nullptr;
        XESetCloseDisplay(display, codes->extension, _shmClose);
    }
    gShm.display = display;
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* at = shmat(id, nullptr, 0);
    if (at == (void*)-1) {
        shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    gShm.info.shmid = id;
    gShm.info.shmaddr = (char*)at;
    gShm.info.readOnly = False;
    // An attach the server refuses comes back as an error, which is ours to take, not the application's.
    XSync(display, False);
    gShmFailed = false;
    XErrorHandler previous = XSetErrorHandler(_shmErrorHandler);
    Status sent = XShmAttach(display, &gShm.info);
    XSync(display, False);
    XSetErrorHandler(previous);
    // Marked for removal now: it goes once both sides have let go of it, even if this process is killed.
    shmctl(id, IPC_RMID, nullptr);
    if (!sent || gShmFailed) {
        shmdt(at);
        gShm.info = XShmSegmentInfo();
        gShm.refused = true;
        return nullptr;
    }
    gShm.size = bytes;
    return &gShm.info;
}

// Reads an area of a drawable of the screen's depth as a ZPixmap. With `borrowed` set on return the image's
// pixels are the shared segment's (valid until the next read; free it with _destroyBorrowed), else the X
// library's. Null when the server returns nothing.
XImage* _readArea(Display* display, int screen, Drawable drawable, int depth, int x, int y, int width, int height,
                  bool* borrowed) {
    *borrowed = false;
    if (Pdraw::sharedMemoryReads && depth > 1 && depth == DefaultDepth(display, screen)) {
        XShmSegmentInfo probe;
        XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), (unsigned)depth, ZPixmap, nullptr,
                                        &probe, (unsigned)width, (unsigned)height);
        if (image) {
            XShmSegmentInfo* segment = _shmSegment(display, (size_t)image->bytes_per_line * (size_t)height);
            if (segment) {
                image->obdata = (char*)segment;
                image->data = segment->shmaddr;
                if (XShmGetImage(display, drawable, image, x, y, AllPlanes)) {
                    *borrowed = true;
                    Pdraw::sharedMemoryReadCount++;
                    return image;
                }
                // The server refused the area itself (reported as a protocol error): a plain read would
                // be refused too.
                _destroyBorrowed(image);
                return nullptr;
            }
            _destroyBorrowed(image);
        }
    }
    return XGetImage(display, drawable, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
}

}  // namespace

bool Pdraw::sharedMemoryReads = true;
unsigned long Pdraw::sharedMemoryReadCount = 0;

unsigned long Pdraw::inqHighlightPixel() {
    if (highlightPixel >= 0) return (unsigned long)highlightPixel;
    char name[64];
    name[0] = 0;
    if (!pg->getResource("selectColor", name, sizeof name) || !name[0]) strcpy(name, "black");
    XColor exact, screen;
    Colormap cmap = colormap ? colormap : DefaultColormap(display, pg->screenNumber);
    if (XAllocNamedColor(display, cmap, name, &screen, &exact))
        highlightPixel = (long)screen.pixel;
    else
        highlightPixel = (long)pg->traits.blackPixel;
    return (unsigned long)highlightPixel;
}

void Pdraw::copyImage(void* image, unsigned char* data, int width, int height, int bitsPerPixel, int sourceX,
                      int sourceY, int destinationX, int destinationY, int partWidth, int partHeight) {
    Drawable d = inqDrawable();
    if (!d || !data || width <= 0 || height <= 0) return;
    int screenBits = pg->inqBitsPerPixel();
    if (bitsPerPixel != 1 && bitsPerPixel != screenBits) return;
    Visual* visual = DefaultVisual(display, pg->screenNumber);
    XVisualInfo info;
    if (depth > 1 && XMatchVisualInfo(display, pg->screenNumber, depth, TrueColor, &info)) visual = info.visual;
    XImage* xi = nullptr;
    std::vector<unsigned char> inverted;
    unsigned char* bytes = data;
    if (bitsPerPixel == 1) {
        int rowBytes = (width + 7) / 8;
        if (pg->traits.depth == 1 && pg->traits.blackPixel != 1) {
            // A set bit is black: on this screen that is pixel 0. The caller's bytes stay as they are.
            inverted.assign(data, data + (size_t)rowBytes * (size_t)height);
            for (unsigned char& b : inverted) b = (unsigned char)~b;
            bytes = inverted.data();
        }
        // On a deeper surface the set bits are drawn in the foreground and the clear ones in the background.
        xi = XCreateImage(display, visual, 1, depth == 1 ? ZPixmap : XYBitmap, 0, (char*)bytes, (unsigned)width,
                          (unsigned)height, 8, rowBytes);
    } else {
        int pad = depth <= 8 ? 8 : bitsPerPixel;
        int rowBytes = ((width * bitsPerPixel + pad - 1) / pad) * pad / 8;
        xi = XCreateImage(display, visual, (unsigned)depth, ZPixmap, 0, (char*)bytes, (unsigned)width,
                          (unsigned)height, pad, rowBytes);
    }
    if (!xi) return;
    xi->byte_order = MSBFirst;
    xi->bitmap_bit_order = MSBFirst;
    XPutImage(display, d, gc, xi, sourceX, sourceY, destinationX, destinationY, (unsigned)partWidth,
              (unsigned)partHeight);
    _destroyBorrowed(xi);
}

int Pdraw::getImage(unsigned char** data, int* depthOut, int x, int y, int width, int height) {
    Drawable d = inqDrawable();
    if (!d || width <= 0 || height <= 0) return 0;
    XImage* xi = XGetImage(display, d, x, y, (unsigned)width, (unsigned)height, 1, XYPixmap);
    if (!xi) return 0;
    if (depthOut) *depthOut = xi->depth;
    if (data) {
        int rowBytes = (width + 7) / 8;
        unsigned char* out = (unsigned char*)calloc((size_t)rowBytes * (size_t)height, 1);
        if (!out) {
            XDestroyImage(xi);
            return 0;
        }
        // Plane 0 of each pixel, first pixel in the most significant bit, whatever the server's bit order.
        for (int j = 0; j < height; j++)
            for (int i = 0; i < width; i++)
                if (XGetPixel(xi, i, j) & 1) out[(size_t)j * rowBytes + i / 8] |= (unsigned char)(0x80 >> (i % 8));
        if (pg->traits.blackPixel != 1)
            for (size_t k = 0; k < (size_t)rowBytes * (size_t)height; k++) out[k] = (unsigned char)~out[k];
        *data = out;
    }
    XDestroyImage(xi);
    return 1;
}

int Pdraw::copyBitmap(_PgPixmap* bitmap, int sourceX, int sourceY, int destinationX, int destinationY, int width,
                      int height) {
    Drawable d = inqDrawable();
    if (!d || !bitmap || !bitmap->bitmap) return 0;
    if (width == 0) width = bitmap->width;
    if (height == 0) height = bitmap->height;
    XCopyPlane(display, bitmap->bitmap, d, gc, sourceX, sourceY, (unsigned)width, (unsigned)height, destinationX,
               destinationY, 1);
    return 1;
}

void Pdraw::copyTo(Pdraw* source, int sourceX, int sourceY, int destinationX, int destinationY, int width,
                   int height) {
    Drawable d = inqDrawable();
    Drawable s = source ? source->inqDrawable() : 0;
    if (!d || !s || width <= 0 || height <= 0) return;
    if (source->depth == depth)
        XCopyArea(display, s, d, gc, sourceX, sourceY, (unsigned)width, (unsigned)height, destinationX,
                  destinationY);
    else
        XCopyPlane(display, s, d, gc, sourceX, sourceY, (unsigned)width, (unsigned)height, destinationX,
                   destinationY, 1);
}

void Pdraw::zoomCopyTo(Pdraw* source, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
    Drawable d = inqDrawable();
    Drawable s = source ? source->inqDrawable() : 0;
    if (!d || !s || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    int srcWidth, srcHeight, srcDepth, dstWidth, dstHeight, dstDepth;
    if (!_geometry(display, s, &srcWidth, &srcHeight, &srcDepth) ||
        !_geometry(display, d, &dstWidth, &dstHeight, &dstDepth))
        return;
    const unsigned long white = pg->traits.whitePixel;
    bool coverage = srcDepth == 1;

    // The part of the source area that lies on the source drawable; the rest counts as background.
    int x0 = sx < 0 ? 0 : sx, y0 = sy < 0 ? 0 : sy;
    int x1 = sx + sw > srcWidth ? srcWidth : sx + sw, y1 = sy + sh > srcHeight ? srcHeight : sy + sh;
    XImage* in = nullptr;
    bool borrowed = false;
    if (x1 > x0 && y1 > y0) {
        in = _readArea(display, pg->screenNumber, s, srcDepth, x0, y0, x1 - x0, y1 - y0, &borrowed);
        if (!in) return;
    }
    size_t sourceCount = (size_t)sw * (size_t)sh, destinationCount = (size_t)dw * (size_t)dh;
    XImage* out = nullptr;
    if (coverage) {
        unsigned char* bits = (unsigned char*)calloc(sourceCount, 1);
        unsigned char* result = (unsigned char*)malloc(destinationCount);
        if (bits && result && in) {
            bool packed = in->bits_per_pixel == 1;
            for (int j = y0; j < y1; j++) {
                unsigned char* row = bits + (size_t)(j - sy) * sw + (x0 - sx);
                const unsigned char* line = (const unsigned char*)in->data + (size_t)(j - y0) * in->bytes_per_line;
                int offset = in->xoffset;
                for (int i = 0; i < x1 - x0; i++) {
                    if (packed) {
                        int bit = i + offset;
                        row[i] = in->bitmap_bit_order == MSBFirst ? (line[bit / 8] >> (7 - bit % 8)) & 1
                                                                   : (line[bit / 8] >> (bit % 8)) & 1;
                    } else {
                        row[i] = (unsigned char)(XGetPixel(in, i, j - y0) & 1);
                    }
                }
            }
        }
        if (bits && result && ZOOMcoverage(bits, sw, sh, result, dw, dh)) {
            int rowBytes = (dw + 7) / 8;
            char* image = (char*)calloc((size_t)rowBytes * (size_t)dh, 1);
            if (image) {
                out = XCreateImage(display, DefaultVisual(display, pg->screenNumber), 1, XYBitmap, 0, image,
                                   (unsigned)dw, (unsigned)dh, 8, rowBytes);
                if (out) {
                    out->byte_order = MSBFirst;
                    out->bitmap_bit_order = MSBFirst;
                    for (int j = 0; j < dh; j++)
                        for (int i = 0; i < dw; i++)
                            if (result[(size_t)j * dw + i]) image[(size_t)j * rowBytes + i / 8] |= (char)(0x80 >> (i % 8));
                } else {
                    free(image);
                }
            }
        }
        free(bits);
        free(result);
    } else {
        // The source rows are used where the image holds them when it covers the whole area in this
        // machine's 32-bit form; otherwise they are copied, background where the drawable ends.
        const unsigned int* values = nullptr;
        int stride = sw;
        unsigned int* copied = nullptr;
        bool whole = in && x0 == sx && y0 == sy && x1 == sx + sw && y1 == sy + sh;
        if (whole && _row32(in, 0) && in->bytes_per_line % 4 == 0) {
            values = _row32(in, 0);
            stride = in->bytes_per_line / 4;
        } else {
            copied = (unsigned int*)malloc(sourceCount * sizeof(unsigned int));
            if (copied) {
                for (size_t k = 0; k < sourceCount; k++) copied[k] = (unsigned int)white;
                if (in)
                    for (int j = y0; j < y1; j++) {
                        unsigned int* row = copied + (size_t)(j - sy) * sw + (x0 - sx);
                        const unsigned int* fast = _row32(in, j - y0);
                        for (int i = 0; i < x1 - x0; i++)
                            row[i] = fast ? fast[i] : (unsigned int)XGetPixel(in, i, j - y0);
                    }
            }
            values = copied;
        }
        if (values) {
            out = XCreateImage(display, DefaultVisual(display, pg->screenNumber), (unsigned)dstDepth, ZPixmap, 0,
                               nullptr, (unsigned)dw, (unsigned)dh, BitmapPad(display), 0);
            if (out) out->data = (char*)malloc((size_t)out->bytes_per_line * (size_t)dh);
            if (out && !out->data) {
                XDestroyImage(out);
                out = nullptr;
            }
        }
        if (out) {
            bool ok;
            if (_row32(out, 0) && out->bytes_per_line % 4 == 0) {
                ok = ZOOMdominant(values, sw, sh, stride, (unsigned int)white, (unsigned int*)out->data, dw, dh,
                                  out->bytes_per_line / 4);
            } else {
                unsigned int* result = (unsigned int*)malloc(destinationCount * sizeof(unsigned int));
                ok = result && ZOOMdominant(values, sw, sh, stride, (unsigned int)white, result, dw, dh, dw);
                if (ok)
                    for (int j = 0; j < dh; j++)
                        for (int i = 0; i < dw; i++) XPutPixel(out, i, j, result[(size_t)j * dw + i]);
                free(result);
            }
            if (!ok) {
                XDestroyImage(out);
                out = nullptr;
            }
        }
        free(copied);
    }
    if (in && borrowed)
        _destroyBorrowed(in);
    else if (in)
        XDestroyImage(in);
    if (!out) return;
    // Clipped to the destination drawable and to the destination size.
    int w = dw, h = dh;
    if (dx + w > dstWidth) w = dstWidth - dx;
    if (dy + h > dstHeight) h = dstHeight - dy;
    if (w > 0 && h > 0) XPutImage(display, d, gc, out, 0, 0, dx, dy, (unsigned)w, (unsigned)h);
    XDestroyImage(out);
}

void Pdraw::highlightRect(int x1, int y1, int x2, int y2, char) {
    Drawable d = inqDrawable();
    if (!d) return;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    int w = x2 - x1, h = y2 - y1;
    if (w <= 0 || h <= 0) return;
    XGCValues saved;
    XGetGCValues(display, gc, GCFunction | GCForeground | GCFillStyle | GCStipple | GCTileStipXOrigin |
                                  GCTileStipYOrigin, &saved);
    unsigned long F = saved.foreground, H = inqHighlightPixel();

    Pixmap maskA = XCreatePixmap(display, d, (unsigned)w, (unsigned)h, 1);
    Pixmap maskB = XCreatePixmap(display, d, (unsigned)w, (unsigned)h, 1);
    XGCValues mv;
    mv.foreground = 1;
    mv.background = 0;
    mv.graphics_exposures = False;
    GC mgc = XCreateGC(display, maskA, GCForeground | GCBackground | GCGraphicsExposures, &mv);
    XFillRectangle(display, maskA, mgc, 0, 0, (unsigned)w, (unsigned)h);
    XFillRectangle(display, maskB, mgc, 0, 0, (unsigned)w, (unsigned)h);
    // Mask A keeps the pixels equal to F, mask B those equal to H: plane by plane, AND where the colour's
    // bit is set, AND-NOT where it is clear.
    for (int i = 0; i < depth; i++) {
        unsigned long plane = 1UL << i;
        XSetFunction(display, mgc, (F & plane) ? GXand : GXandInverted);
        XCopyPlane(display, d, maskA, mgc, x1, y1, (unsigned)w, (unsigned)h, 0, 0, plane);
        XSetFunction(display, mgc, (H & plane) ? GXand : GXandInverted);
        XCopyPlane(display, d, maskB, mgc, x1, y1, (unsigned)w, (unsigned)h, 0, 0, plane);
    }
    XSetFunction(display, gc, GXcopy);
    XSetFillStyle(display, gc, FillStippled);
    XSetTSOrigin(display, gc, x1, y1);
    XSetStipple(display, gc, maskA);
    XSetForeground(display, gc, H);
    XFillRectangle(display, d, gc, x1, y1, (unsigned)w, (unsigned)h);
    XSetStipple(display, gc, maskB);
    XSetForeground(display, gc, F);
    XFillRectangle(display, d, gc, x1, y1, (unsigned)w, (unsigned)h);

    XSetFunction(display, gc, saved.function);
    XSetForeground(display, gc, saved.foreground);
    XSetFillStyle(display, gc, saved.fill_style);
    XSetTSOrigin(display, gc, saved.ts_x_origin, saved.ts_y_origin);
    // A stipple the graphics context had before is put back (a fresh one holds no valid pixmap).
    if (saved.stipple && saved.stipple != (Pixmap)~0UL && saved.stipple != maskA && saved.stipple != maskB)
        XSetStipple(display, gc, saved.stipple);
    XFreeGC(display, mgc);
    XFreePixmap(display, maskA);
    XFreePixmap(display, maskB);
}
