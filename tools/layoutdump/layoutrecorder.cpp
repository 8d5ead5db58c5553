// The recording client of the layout engine (see layoutrecorder.h).
#include "layoutrecorder.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

// Every hook gets back as its client pointer the data the engine was given, and each hook here
// casts it to a recorder. That pointer must therefore point at a live LayoutRecorder.
LayoutRecorder* rec(void* client) { return static_cast<LayoutRecorder*>(client); }

void line(LayoutRecorder* r, const char* format, ...) __attribute__((format(printf, 2, 3)));
void line(LayoutRecorder* r, const char* format, ...) {
    // Nothing is formatted when tracing is off. A line longer than 511 bytes is cut by vsnprintf
    // before its newline is added.
    if (!r->trace) return;
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    r->out += buffer;
    r->out += '\n';
}

// A text for a trace line: quoted, control characters and quotes escaped, cut at 200 bytes.
std::string quoted(const char* text, int length) {
    std::string q = "\"";
    for (int i = 0; text && i < length && i < 200; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '"' || c == '\\') {
            q += '\\';
            q += (char)c;
        } else if (c < 0x20 || c == 0x7f) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            q += b;
        } else {
            q += (char)c;
        }
    }
    // Only the first 200 bytes are written out. A longer text gets a trailing "..." inside the
    // quotes: a length of 250 gives 200 escaped bytes followed by ...".
    if (length > 200) q += "...";
    return q + "\"";
}

// Fixed metrics: each byte is 10 wide, and a null text measures as one 10-wide character. The call
// is counted but never traced, since the engine asks for it on every fit.
void extent(Render*, void* c, _StyleStruct*, const char* text, int length, int* ascent, int* descent, int* width) {
    rec(c)->extentCalls++;
    *ascent = 8;
    *descent = 2;
    *width = text ? 10 * length : 10;
}

int text(Render*, void* c, _StyleStruct*, const char* t, int length, int x, int baseline, unsigned long element,
         int offset, int part, int mode) {
    LayoutRecorder* r = rec(c);
    r->textCalls++;
    r->bytes += length;
    // A call counts as a new output line when its baseline differs from the previous call's. The
    // very low starting lastBaseline makes the first call count. Baselines 8, 8, 18 give 2 lines.
    if (baseline != r->lastBaseline) r->lines++;
    r->lastBaseline = baseline;
    if (r->keepTexts) r->texts.push_back({element, offset, part, x, baseline, mode, std::string(t, (size_t)length)});
    line(r, "text e=%lu p=%d o=%d x=%d b=%d m=%#x %s", element, part, offset, x, baseline, mode,
         quoted(t, length).c_str());
    return 0;
}

void rule(Render*, void* c, _StyleStruct*, unsigned long element, int zero, int x1, int y1, int x2, int y2, int mode,
          RenderDrawObject kind) {
    line(rec(c), "line k=%d e=%lu z=%d %d,%d-%d,%d m=%#x", (int)kind, element, zero, x1, y1, x2, y2, mode);
}

int icon(Render*, void* c, _StyleStruct*, unsigned long element, int x, int baseline, const char* name, int mode) {
    line(rec(c), "icon e=%lu x=%d b=%d m=%#x %s", element, x, baseline, mode, quoted(name, name ? (int)strlen(name) : 0).c_str());
    // The returned 20 is the icon's width.
    return 20;
}

void info(Render*, void* c, unsigned long element, int offset, int x0, int y0, int* x, int* y, int* maxY, int kind,
          int mode) {
    line(rec(c), "info k=%d e=%lu o=%d x0=%d y0=%d pen=%d,%d,%d m=%#x", kind, element, offset, x0, y0, *x, *y, *maxY,
         mode);
}

void page(Render*, void* c, unsigned long element, int* y, int* maxY, int section, int mode) {
    // The pen moves to the first page boundary strictly below its lowest point. With y=1200 and
    // maxY=1350, 1350/1000+1 = 2 gives 2000. A pen already at 2000 goes to 3000, so each page hook
    // advances at least one page.
    int top = (std::max(*y, *maxY) / LayoutRecorder::kPage + 1) * LayoutRecorder::kPage;
    line(rec(c), "page e=%lu s=%d y=%d->%d m=%#x", element, section, *y, top, mode);
    *y = *maxY = top;
}

void start(Render*, void* c, unsigned long element, int offset, int* x, int* y, int* maxY, int lineSpacing, int mode) {
    line(rec(c), "start e=%lu o=%d pen=%d,%d,%d ls=%d m=%#x", element, offset, *x, *y, *maxY, lineSpacing, mode);
}

void inlineObject(Render*, void* c, const char* type, const char* arguments, unsigned long element, int available,
                  int* x, int* y, int* maxY, int offset, int mode) {
    line(rec(c), "inline e=%lu %s %s avail=%d o=%d pen=%d,%d,%d m=%#x", element, quoted(type, type ? (int)strlen(type) : 0).c_str(),
         quoted(arguments, arguments ? (int)strlen(arguments) : 0).c_str(), available, offset, *x, *y, *maxY, mode);
    *x += 40;
    *maxY = std::max(*maxY, *y + 14);
}

void breakHook(Render*, void* c, unsigned long element, int x, int y1, int y2, RenderDrawObject kind, char derived,
               int mode) {
    line(rec(c), "break e=%lu k=%d x=%d y=%d-%d d=%d m=%#x", element, (int)kind, x, y1, y2, (int)derived, mode);
}

void font(Render*, void* c, _StyleStruct* style) { line(rec(c), "font %s", style ? "on" : "off"); }

}  // namespace

// Each engine hook slot gets one recorder function. Without install, no counter, trace line or
// text record is ever filled.
void LayoutRecorder::install(Render& r) {
    r.setCallback(RENDER_HOOK_EXTENT, extent);
    r.setCallback(RENDER_HOOK_TEXT, text);
    r.setCallback(RENDER_HOOK_LINE, rule);
    r.setCallback(RENDER_HOOK_ICON, icon);
    r.setCallback(RENDER_HOOK_INFO, info);
    r.setCallback(RENDER_HOOK_PAGE, page);
    r.setCallback(RENDER_HOOK_START, start);
    r.setCallback(RENDER_HOOK_INLINE, inlineObject);
    r.setCallback(RENDER_HOOK_BREAK, breakHook);
    r.setCallback(RENDER_HOOK_FONT, font);
}

std::string LayoutNormalise(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        // Any run of whitespace only sets a flag. A blank is written just before the next other
        // character, and only after some output, so runs at either end vanish: "  a \n b " becomes
        // "a b".
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string LayoutJoinText(const std::vector<LayoutTextCall>& texts) {
    std::string all;
    const LayoutTextCall* prev = nullptr;
    for (const LayoutTextCall& t : texts) {
        // Only part 0 calls carry element text, so the other parts are skipped.
        if (t.part != 0) continue;
        // A blank goes between two fragments of different elements, or where the next offset
        // passes the end of the previous one. A fragment at offset 5 of length 3 joins one at 8
        // directly, but gets a blank before one at 9.
        if (prev && (prev->element != t.element || t.offset > prev->offset + (int)prev->text.size())) all += ' ';
        all += t.text;
        prev = &t;
    }
    return all;
}
