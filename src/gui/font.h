// The X font cache of the GUI. A font is asked for by its full name, or by components (family, character
// set, weight, slant, points); a request by components never fails while the font "fixed" exists: when the
// exact font is missing, a fixed sequence of looser patterns, nearby sizes and finally "fixed" is walked
// (fontmap.h), each substitution reported. Family names go through the locale's font map first. A font
// whose character set differs from the one asked for carries a translation table, which the drawing
// surface applies to every string it draws or measures in it.
//
// Decisions kept here:
// - Font names and patterns are built in bounded buffers and never cut: an attempt whose pattern would not
//   fit is skipped.
// - A request for the character set "iso8859" is satisfied by a font of "iso8859-1" without a table.
// - A font whose glyphs are indexed by two bytes (a matrix font: JIS, KSC, GB sets) takes its text as pairs
//   of bytes, first byte first, and is drawn and measured with the 16-bit calls; an odd last byte is not a
//   character and is left out. The 8-bit calls would show each byte as a glyph of the first row.
#ifndef TAVORIN_GUI_FONT_H
#define TAVORIN_GUI_FONT_H

#include <X11/Xlib.h>
#include <Xm/Xm.h>

class Pg;
class FontMap;
struct _Err;
struct _Strpool;

// Flag bit of a Pfont: the X font belongs to another entry.
#define PFONT_SHARED 1

struct Pfont {
    XFontStruct* font;
    char* key;                  // the pooled key under which it is cached
    int flags;
    XmFontList fontList;        // made on demand
    unsigned char* xtab;        // character translation table, or null
    short nWidth;               // width of "n" in pixels

    XmFontList inqFontList();
    // True for a font indexed by two bytes.
    bool isTwoByte() const { return font && (font->min_byte1 != 0 || font->max_byte1 != 0); }
    // Ascent and descent of the font, width of the bytes, height = ascent + descent; no translation here.
    void extent(const char* text, int length, int* ascent, int* descent, int* width, int* height);
};

class Pfonts {
public:
    explicit Pfonts(Pg* pg);
    ~Pfonts();
    Pfonts(const Pfonts&) = delete;
    Pfonts& operator=(const Pfonts&) = delete;

    // A full X font name or pattern, cached under it; "fixed" cached under the name when it cannot be
    // loaded (2111), null when even "fixed" cannot (6110).
    Pfont* query(const char* name);
    // A font by components; charset "symbol", "iso8859", a full "registry-encoding", or null for any.
    Pfont* queryWithComponents(const char* family, const char* charset, char weight, char slant, int points);
    // The cache primitive: the entry under key; else one sharing the font cached under fontName; else the
    // server's font of that name, cached under key. Null when it cannot be loaded.
    Pfont* _query(const char* fontName, const char* key);

    // The kind of attempt that answered the latest queryWithComponents that walked (PfontAttemptKind).
    int inqLastAttempt() const { return lastAttempt; }

    Display* display;
    _Err* err;
    _Strpool* cache;
    int flags;
    FontMap* map;

private:
    void _setCharsetTable(Pfont* font, const char* pattern, const char* charset);
    int lastAttempt;
};

#endif
