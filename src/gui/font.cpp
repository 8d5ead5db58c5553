// The X font cache: loading, sharing and substituting server fonts.
#include "gui/font.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "base/chartab.h"
#include "base/err.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strpool.h"
#include "gui/fontmap.h"
#include "gui/gui.h"

// The Motif font list is built on the first call from the entry's X font and kept in the entry, so
// later calls return the same list; the Pfonts destructor frees it. An entry without a font
// returns null.
XmFontList Pfont::inqFontList() {
    if (!fontList && font) {
        XmFontListEntry entry = XmFontListEntryCreate((char*)XmFONTLIST_DEFAULT_TAG, XmFONT_IS_FONT, font);
        if (entry) {
            fontList = XmFontListAppendEntry(nullptr, entry);
            XmFontListEntryFree(&entry);
        }
    }
    return fontList;
}

void Pfont::extent(const char* text, int length, int* ascent, int* descent, int* width, int* height) {
    // Without a font every metric is 0. A two-byte font measures length / 2 characters: 5 bytes
    // measure 2 characters and the odd last byte is left out. The height is ascent plus descent.
    int a = font ? font->ascent : 0, d = font ? font->descent : 0;
    if (ascent) *ascent = a;
    if (descent) *descent = d;
    if (width) {
        *width = 0;
        if (font && text && length > 0)
            *width = isTwoByte() ? XTextWidth16(font, (const XChar2b*)text, length / 2) : XTextWidth(font, text, length);
    }
    if (height) *height = a + d;
}

Pfonts::Pfonts(Pg* pg)
    : display(pg->display), err(ERRnew("Pfonts")), cache(STRPOOLnew(5)), flags(0), map(new FontMap),
      lastAttempt(PFONT_NOT_FOUND) {
    // The application's data directory, else the process's.
    const char* dataDir = pg->dataDir ? pg->dataDir : OSgetDataDir();
    // The font map is read only when the data directory is known and the file exists there; a path
    // that comes out empty is skipped.
    if (dataDir && *dataDir) {
        char path[PATH_BUFSIZE];
        if (PATHsprintf(path, PATH_FONT_MAP, dataDir)[0] && OSfile(path) == OS_FILE_FILE)
            map->loadMapFile(path);
    }
    // "fixed" is loaded and cached under its own name at once, because every failing request falls
    // back to it; its absence is reported up front.
    if (!query("fixed")) ERRerrNum(err, 6110, "fixed");
}

Pfonts::~Pfonts() {
    if (cache) {
        char* key = nullptr;
        void* data = nullptr;
        STRPOOLstartSeq(cache);
        while (STRPOOLnextSeq(cache, &key, &data)) {
            Pfont* f = static_cast<Pfont*>(data);
            if (!f) continue;
            // Entries flagged PFONT_SHARED point at another entry's X font, so only the entry that
            // loaded a font frees it. Each entry frees its own font list.
            if (f->font && !(f->flags & PFONT_SHARED)) XFreeFont(display, f->font);
            if (f->fontList) XmFontListFree(f->fontList);
            delete f;
        }
    }
    ERRdestroy(err);
    STRPOOLdestroy(cache);
    delete map;
}

Pfont* Pfonts::_query(const char* fontName, const char* key) {
    if (!cache || !fontName || !key) return nullptr;
    // An entry already under key is returned as is. Otherwise an entry cached under fontName lends
    // its X font, so the server is asked only when neither is cached. For example, the "fixed"
    // fallback cached under a request key shares the font cached under "fixed".
    if (Pfont* cached = static_cast<Pfont*>(STRPOOLfind(cache, key))) return cached;
    Pfont* loaded = static_cast<Pfont*>(STRPOOLfind(cache, fontName));
    XFontStruct* fs = nullptr;
    if (!loaded) {
        fs = XLoadQueryFont(display, fontName);
        if (!fs) return nullptr;
    }
    Pfont* entry = new (std::nothrow) Pfont;
    if (!entry) {
        ERRerrNum(err, 8000, "Pfont structure");
        if (fs) XFreeFont(display, fs);
        return nullptr;
    }
    // Zeroing leaves xtab, fontList and flags null or 0 for both branches below.
    memset(entry, 0, sizeof *entry);
    if (loaded) {
        entry->font = loaded->font;
        // The borrowed font is marked shared so that the destructor frees it only once, through
        // its owner.
        entry->flags = loaded->flags | PFONT_SHARED;
        entry->nWidth = loaded->nWidth;
    } else {
        entry->font = fs;
        // The width of "n" is measured once per loaded font and copied to the entries that share
        // it.
        entry->nWidth = (short)XTextWidth(fs, "n", 1);
    }
    entry->key = STRPOOLadd(cache, key, entry);
    return entry;
}

Pfont* Pfonts::query(const char* name) {
    if (!name) return nullptr;
    if (Pfont* f = _query(name, name)) return f;
    // A name the server cannot load gets "fixed" cached under that name, so asking again is
    // answered from the cache without another server request.
    ERRerrNum(err, 2111, "fixed", name);
    if (Pfont* f = _query("fixed", name)) return f;
    ERRerrNum(err, 6110, "fixed");
    return nullptr;
}

namespace {
// Carries the cache into the walk callback; found holds the result of the latest attempt, so after
// the walk it is the loaded entry or null.
struct WalkData {
    Pfonts* fonts;
    Pfont* found;
};
bool _PFONTSload(void* data, const char* pattern, const char* key) {
    WalkData* w = static_cast<WalkData*>(data);
    w->found = w->fonts->_query(pattern, key);
    return w->found != nullptr;
}
}  // namespace

void Pfonts::_setCharsetTable(Pfont* font, const char* pattern, const char* charset) {
    char** names = nullptr;
    int count = 0;
    // Only the first font that the server lists for the pattern is examined; an unlisted font or
    // an unreadable name leaves the entry without a table.
    names = XListFonts(display, pattern, 1, &count);
    char real[PFONT_NAME_MAX];
    bool known = names && count > 0 && PFONTScharsetOfName(names[0], real, sizeof real);
    if (names) XFreeFontNames(names);
    if (!known) return;
    const char* wanted = strcmp(charset, "iso8859") == 0 ? "iso8859-1" : charset;
    if (strcasecmp(real, wanted) == 0) return;
    char table[2 * PFONT_NAME_MAX + 2];
    // The table is named by the requested charset and the real one. For example, a request for
    // "iso8859" answered by a real "iso8859-15" gives "iso8859-iso8859-15", while a real
    // "iso8859-1" needs no table.
    snprintf(table, sizeof table, "%s-%s", charset, real);
    unsigned char* xtab = STRgetXtab(table);
    if (!xtab)
        ERRerrNum(nullptr, 4111, table);
    else
        font->xtab = xtab;
}

Pfont* Pfonts::queryWithComponents(const char* family, const char* charset, char weight, char slant,
                                   int points) {
    char key[PFONT_NAME_MAX];
    // A repeated request is answered from the cache without asking the server.
    if (PFONTSrequestKey(family, charset, weight, slant, points, key, sizeof key)) {
        if (Pfont* cached = cache ? static_cast<Pfont*>(STRPOOLfind(cache, key)) : nullptr) return cached;
    }
    WalkData data{this, nullptr};
    char found[PFONT_NAME_MAX];
    // The walk caches whatever loads under the request key, which is why the cache check above
    // answers the next identical request.
    lastAttempt = PFONTSwalk(family, charset, weight, slant, points, map->isLoaded() ? map : nullptr,
                             _PFONTSload, &data, err, found, key);
    // Only the any-registry attempt can return a font of another character set, because the
    // earlier attempts keep the requested registry. A table already set on the cached entry is
    // kept.
    if (lastAttempt == PFONT_ANY_REGISTRY && data.found && charset && !data.found->xtab)
        _setCharsetTable(data.found, found, charset);
    return data.found;
}
