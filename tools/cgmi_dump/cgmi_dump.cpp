// cgmi_dump: prints, one a line, the driver callbacks that the CGM interpreter makes while drawing each
// picture of a metafile on a display of the given size, with coordinates scaled to device pixels
// (truncated, as a display driver does) and colours as red, green and blue.
//
//   cgmi_dump [-s WIDTH] [-p] FILE
//
// The display is WIDTH pixels wide (350 by default) and as high as the first picture's aspect makes it.
// -p writes the PostScript of each picture instead.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <math.h>

#include "base/err.h"
#include "base/os.h"
#include "cgmi/cgmi.h"

namespace {

// Scales an x coordinate with zv_scale on axis 0, truncates it toward zero, then narrows it to
// int16_t. For example, 12.9 gives 12 and -3.7 gives -3; values outside -32768..32767 do not
// survive the narrowing unchanged.
int X(cl_zv* zv, double v) { return static_cast<int16_t>(static_cast<int>(zv_scale(zv, v, 0))); }
// Same as X but on axis 1, so both coordinates of a point go through the same truncate-then-narrow
// steps.
int Y(cl_zv* zv, double v) { return static_cast<int16_t>(static_cast<int>(zv_scale(zv, v, 1))); }

// The leading blank lets callers chain several points after a label on one output line.
void Pt(cl_zv* zv, const cl_point* p) { printf(" (%d,%d)", X(zv, p->x), Y(zv, p->y)); }
// Ends the line itself. Callers print their label first without a newline, as COLOUR_CB and the
// BACKGROUND line in main do.
void Col(const cl_color_spec* c) { printf(" rgb(%d,%d,%d)\n", c->red, c->green, c->blue); }
// Prints the string in double quotes. Bytes below 32, bytes of 127 and above, the quote and the
// backslash become three-digit octal escapes, so each record stays on one line. A newline prints
// as \012 and a quote as \042.
void Str(const char* s) {
    putchar('"');
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c < 32 || c >= 127 || c == '"' || c == '\\') printf("\\%03o", c);
        else putchar(c);
    }
    putchar('"');
}

// Defines a callback that ignores the context and prints a fixed label line.
#define VOID_CB(name, text) \
    void name(cl_zv*) { puts(text); }
VOID_CB(BeginMetafile, "BEGIN METAFILE")
VOID_CB(EndMetafile, "END METAFILE")
VOID_CB(BeginPicture, "BEGIN PICTURE")
VOID_CB(BeginBody, "BEGIN PICTURE BODY")
VOID_CB(EndPicture, "END PICTURE")

#define INT_CB(name, text) \
    void name(cl_zv*, int v) { printf(text " %d\n", v); }
INT_CB(ClipIndicator, "CLIP INDICATOR")
INT_CB(LineType, "LINE TYPE")
INT_CB(MarkerType, "MARKER TYPE")
INT_CB(FontIndex, "TEXT FONT INDEX")
INT_CB(TextPath, "TEXT PATH")
INT_CB(InteriorStyle, "INTERIOR STYLE")
INT_CB(HatchIndex, "HATCH INDEX")
INT_CB(PatternIndex, "PATTERN INDEX")
INT_CB(EdgeType, "EDGE TYPE")
INT_CB(EdgeVisibility, "EDGE VISIBILITY")

void LineWidth(cl_zv* zv, double v) { printf("LINE WIDTH %d\n", static_cast<int>(zv_scale_line(zv, v))); }
// Marker size goes through the same zv_scale_line conversion as line width, truncated to int.
void MarkerSize(cl_zv* zv, double v) { printf("MARKER SIZE %d\n", static_cast<int>(zv_scale_line(zv, v))); }
// Edge width has its own conversion, zv_scale_edge, rather than the line one.
void EdgeWidth(cl_zv* zv, double v) { printf("EDGE WIDTH %d\n", static_cast<int>(zv_scale_edge(zv, v))); }
// Expansion and spacing are printed as given with %g, without device scaling.
void Expansion(cl_zv*, double v) { printf("CHARACTER EXPANSION FACTOR %g\n", v); }
void Spacing(cl_zv*, double v) { printf("CHARACTER SPACING %g\n", v); }
// Character height is converted with zv_scale_height and truncated.
void Height(cl_zv* zv, double v) { printf("CHARACTER HEIGHT %d\n", static_cast<int>(zv_scale_height(zv, v))); }

// Prints the label without a newline; Col then appends the rgb triple and ends the line.
#define COLOUR_CB(name, text) \
    void name(cl_zv*, cl_color_spec* c) { printf(text); Col(c); }
COLOUR_CB(LineColour, "LINE COLOUR")
COLOUR_CB(MarkerColour, "MARKER COLOUR")
COLOUR_CB(TextColour, "TEXT COLOUR")
COLOUR_CB(FillColour, "FILL COLOUR")
COLOUR_CB(EdgeColour, "EDGE COLOUR")

#define POINTS_CB(name, text)                          \
    void name(cl_zv* zv, cl_point* p, int n) {         \
        printf(text " %d:", n);                        \
        for (int i = 0; i < n; i++) Pt(zv, &p[i]);     \
        putchar('\n');                                 \
    }
POINTS_CB(Polyline, "POLYLINE")
POINTS_CB(Disjoint, "DISJOINT POLYLINE")
POINTS_CB(Polymarker, "POLYMARKER")
POINTS_CB(Polygon, "POLYGON")

void ClipRect(cl_zv* zv, cl_rect* r) {
    // The rectangle's two corners are scaled per axis exactly like points, so they match the
    // coordinates of the drawing records.
    printf("CLIP RECTANGLE (%d,%d) (%d,%d)\n", X(zv, r->x1), Y(zv, r->y1), X(zv, r->x2), Y(zv, r->y2));
}
void Rectangle(cl_zv* zv, cl_rect* r) {
    printf("RECTANGLE (%d,%d) (%d,%d)\n", X(zv, r->x1), Y(zv, r->y1), X(zv, r->x2), Y(zv, r->y2));
}
// The final flag is printed as the word final or notfinal rather than as a number.
void Text(cl_zv* zv, cl_point* p, int final, const char* s) {
    printf("TEXT");
    Pt(zv, p);
    printf(" %s ", final ? "final" : "notfinal");
    Str(s);
    putchar('\n');
}
void Restricted(cl_zv* zv, cl_point* p, int final, const char* s, double w, double h) {
    // The restricted box width and height are distances, scaled with zv_scale_dist. They are
    // printed before the anchor point.
    printf("RESTRICTED TEXT %d %d", static_cast<int>(zv_scale_dist(zv, w)), static_cast<int>(zv_scale_dist(zv, h)));
    Pt(zv, p);
    printf(" %s ", final ? "final" : "notfinal");
    Str(s);
    putchar('\n');
}
void Append(cl_zv*, int final, const char* s) {
    printf("APPEND TEXT %s ", final ? "final" : "notfinal");
    Str(s);
    putchar('\n');
}
// Each point is followed by its own flag as /FLAG. The flags array is read with the same count n
// as the points.
void PolygonSet(cl_zv* zv, cl_point* p, int* flags, int n) {
    printf("POLYGON SET %d:", n);
    for (int i = 0; i < n; i++) {
        Pt(zv, &p[i]);
        printf("/%d", flags[i]);
    }
    putchar('\n');
}
// Prints the three corner points, the grid size and the colour table size. Then it prints up to
// the first 64 cells, each as hex RGB taken from bytes 3k..3k+2 of the table. For example, a 10x10
// array shows 64 of its 100 cells, and a cell holding index 2 reads table bytes 6, 7 and 8.
void Cells(cl_zv* zv, cl_point* p, cl_point* q, cl_point* r, int nx, int ny, int precision, cl_pixmap* pm) {
    printf("CELL ARRAY");
    Pt(zv, p);
    Pt(zv, q);
    Pt(zv, r);
    printf(" %dx%d precision %d colours %d:", nx, ny, precision, pm->tableSize);
    for (int i = 0; i < nx * ny && i < 64; i++) {
        int k = pm->cells[i];
        printf(" %02x%02x%02x", pm->table[3 * k], pm->table[3 * k + 1], pm->table[3 * k + 2]);
    }
    putchar('\n');
}
// The radius is a distance, so it goes through zv_scale_dist while the centre goes through the
// per-axis scaling.
void Circle(cl_zv* zv, cl_point* c, double r) {
    printf("CIRCLE");
    Pt(zv, c);
    printf(" %d\n", static_cast<int>(zv_scale_dist(zv, r)));
}
void Arc3(cl_zv* zv, cl_point* a, cl_point* b, cl_point* c) {
    printf("CIRCULAR ARC 3 POINT");
    Pt(zv, a);
    Pt(zv, b);
    Pt(zv, c);
    putchar('\n');
}
void Arc3Close(cl_zv* zv, cl_point* a, cl_point* b, cl_point* c, int close) {
    printf("CIRCULAR ARC 3 POINT CLOSE");
    Pt(zv, a);
    Pt(zv, b);
    Pt(zv, c);
    printf(" %d\n", close);
}
// The start and end vector components are printed unscaled; only the centre and the radius are
// converted to device pixels.
void ArcCentre(cl_zv* zv, cl_point* c, double sx, double sy, double ex, double ey, double r) {
    printf("CIRCULAR ARC CENTRE");
    Pt(zv, c);
    printf(" %g %g %g %g %d\n", sx, sy, ex, ey, static_cast<int>(zv_scale_dist(zv, r)));
}
void ArcCentreClose(cl_zv* zv, cl_point* c, double sx, double sy, double ex, double ey, double r, int close) {
    printf("CIRCULAR ARC CENTRE CLOSE");
    Pt(zv, c);
    printf(" %g %g %g %g %d %d\n", sx, sy, ex, ey, static_cast<int>(zv_scale_dist(zv, r)), close);
}
void Ellipse(cl_zv* zv, cl_point* c, cl_point* a, cl_point* b) {
    printf("ELLIPSE");
    Pt(zv, c);
    Pt(zv, a);
    Pt(zv, b);
    putchar('\n');
}
// The three points are scaled; the four start and end vector components are printed as given.
void EllArc(cl_zv* zv, cl_point* c, cl_point* a, cl_point* b, double sx, double sy, double ex, double ey) {
    printf("ELLIPTICAL ARC");
    Pt(zv, c);
    Pt(zv, a);
    Pt(zv, b);
    printf(" %g %g %g %g\n", sx, sy, ex, ey);
}
void EllArcClose(cl_zv* zv, cl_point* c, cl_point* a, cl_point* b, double sx, double sy, double ex, double ey, int cl) {
    printf("ELLIPTICAL ARC CLOSE");
    Pt(zv, c);
    Pt(zv, a);
    Pt(zv, b);
    printf(" %g %g %g %g %d\n", sx, sy, ex, ey, cl);
}
// Both orientation vectors are printed unscaled with %g.
void Orientation(cl_zv*, cl_vector* up, cl_vector* base) {
    printf("CHARACTER ORIENTATION %g %g %g %g\n", up->x, up->y, base->x, base->y);
}
void Alignment(cl_zv*, int h, int v, double ch, double cv) { printf("TEXT ALIGNMENT %d %d %g %g\n", h, v, ch, cv); }
// Prints all n entries on one line, unlike Col, which ends the line after a single colour.
void ColourTable(cl_zv*, int start, int n, cl_color_spec* c) {
    printf("COLOUR TABLE %d %d:", start, n);
    for (int i = 0; i < n; i++) printf(" rgb(%d,%d,%d)", c[i].red, c[i].green, c[i].blue);
    putchar('\n');
}

}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("cgmi_dump");
    int width = 350;
    bool ps = false;
    int i = 1;
    // Options are read only up to the last argument, which is the file. -s takes a value only when
    // one remains before the file. For example, with "-s 500 f.cgm" the width is 500 and i ends at
    // 3, which equals argc-1.
    for (; i < argc - 1; i++) {
        if (strcmp(argv[i], "-s") == 0 && i + 1 < argc - 1) width = atoi(argv[++i]);
        else if (strcmp(argv[i], "-p") == 0) ps = true;
        else break;
    }
    // Exits with status 2 if an option is left unread, an argument is unknown, the file is
    // missing, or the width is below 1. A non-numeric -s value gives 0 from atoi and so also
    // fails.
    if (i != argc - 1 || width < 1) {
        fprintf(stderr, "usage: cgmi_dump [-s WIDTH] [-p] FILE\n");
        return 2;
    }
    OSinitData(TAVORIN_DEFAULT_DATA_DIR);
    ERRrouteErrors(nullptr, stderr);
    FILE* in = fopen(argv[i], "rb");
    if (!in) {
        fprintf(stderr, "cgmi_dump: cannot open %s\n", argv[i]);
        return 2;
    }
    // The stream is closed right after meta_create; nothing later in main reads from in.
    cl_meta* meta = meta_create(in);
    fclose(in);
    // A metafile that cannot be built ends the run with status 1; messages go to stderr as routed
    // above.
    if (!meta) return 1;
    cl_zv* zv = zv_create(meta);
    // The table is static, so every slot not set below starts zero-initialised.
    static cl_callback table[CL_DRIVER_ENTRIES];
    cl_set_callback<0>(table, BeginMetafile);
    cl_set_callback<1>(table, EndMetafile);
    cl_set_callback<2>(table, BeginPicture);
    cl_set_callback<3>(table, BeginBody);
    cl_set_callback<4>(table, EndPicture);
    cl_set_callback<74>(table, ClipRect);
    cl_set_callback<75>(table, ClipIndicator);
    cl_set_callback<105>(table, Polyline);
    cl_set_callback<106>(table, Disjoint);
    cl_set_callback<107>(table, Polymarker);
    cl_set_callback<108>(table, Text);
    cl_set_callback<109>(table, Restricted);
    cl_set_callback<110>(table, Append);
    cl_set_callback<111>(table, Polygon);
    cl_set_callback<112>(table, PolygonSet);
    cl_set_callback<113>(table, Cells);
    cl_set_callback<115>(table, Rectangle);
    cl_set_callback<116>(table, Circle);
    cl_set_callback<117>(table, Arc3);
    cl_set_callback<118>(table, Arc3Close);
    cl_set_callback<119>(table, ArcCentre);
    cl_set_callback<120>(table, ArcCentreClose);
    cl_set_callback<121>(table, Ellipse);
    cl_set_callback<122>(table, EllArc);
    cl_set_callback<123>(table, EllArcClose);
    cl_set_callback<141>(table, LineType);
    cl_set_callback<142>(table, LineWidth);
    cl_set_callback<143>(table, LineColour);
    cl_set_callback<145>(table, MarkerType);
    cl_set_callback<146>(table, MarkerSize);
    cl_set_callback<147>(table, MarkerColour);
    cl_set_callback<149>(table, FontIndex);
    cl_set_callback<151>(table, Expansion);
    cl_set_callback<152>(table, Spacing);
    cl_set_callback<153>(table, TextColour);
    cl_set_callback<154>(table, Height);
    cl_set_callback<155>(table, Orientation);
    cl_set_callback<156>(table, TextPath);
    cl_set_callback<157>(table, Alignment);
    cl_set_callback<161>(table, InteriorStyle);
    cl_set_callback<162>(table, FillColour);
    cl_set_callback<163>(table, HatchIndex);
    cl_set_callback<164>(table, PatternIndex);
    cl_set_callback<166>(table, EdgeType);
    cl_set_callback<167>(table, EdgeWidth);
    cl_set_callback<168>(table, EdgeColour);
    cl_set_callback<169>(table, EdgeVisibility);
    cl_set_callback<173>(table, ColourTable);
    // Installing the table as the parse driver and then as the display makes zv_cgm_meta_parse
    // call the callbacks above.
    cl_driver* driver = zv_install_parse_driver(zv, table);
    zv_install_disp(zv, driver, nullptr);
    cl_cgm_ext ext;
    zv_get_cgm_ext(zv, &ext);
    // The height comes from the width and the metafile aspect. For example, width 350 with aspect
    // 0.75 gives 262.5, truncated to 262. A very small aspect such as 0.002 gives 0, which is
    // raised to 1.
    int height = static_cast<int>(width * ext.aspect);
    if (height < 1) height = 1;
    // The display extent is set once before the loop, so every picture is drawn at the same size.
    zv_set_disp_ext(zv, 0, height, width, 0);
    int pictures = zv_get_num_picts(zv);
    // Pictures are numbered from 1 through zv_get_num_picts.
    for (int p = 1; p <= pictures; p++) {
        zv_set_pict_num(zv, p);
        // With -p, only the PostScript is written; the header, background and callback records are
        // skipped.
        if (ps) {
            zv_print(zv, stdout);
            continue;
        }
        printf("picture %d \"%s\" display %dx%d\n", p, zv_get_cur_pict_name(zv), width, height);
        cl_color_spec bg;
        zv_get_cgm_bg_color(zv, &bg);
        printf("BACKGROUND");
        Col(&bg);
        // Parsing the current picture produces one printed line per callback that was set in the
        // table.
        zv_cgm_meta_parse(zv, nullptr);
    }
    // The driver is removed before zv is destroyed, and meta goes last because zv was created from
    // it.
    zv_uninstall_parse_driver(zv, driver);
    zv_destroy(zv);
    meta_destroy(meta);
    return 0;
}
