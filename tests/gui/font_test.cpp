// The font cache on a private server with a fixed font path (bitmap fonts of a standard X installation,
// unscaled), so that which sizes exist, and hence every substitution, is the same on every machine.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "gui/font.h"
#include "gui/fontmap.h"
#include "gui/gui.h"
#include "support/guitest.h"

static std::vector<std::string> FontServerArgs() {
    std::vector<std::string> args = DefaultScreenArgs();
    args.insert(args.end(), {"-fp", "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/100dpi/:unscaled,"
                                    "/usr/share/fonts/X11/75dpi/:unscaled,built-ins"});
    return args;
}
static PrivateXServer* gServer = AddPrivateXServer(FontServerArgs());

namespace {

std::string RealName(Display* d, Pfont* f) {
    unsigned long atom = 0;
    if (!f || !f->font || !XGetFontProperty(f->font, XA_FONT, &atom)) return "";
    char* name = XGetAtomName(d, (Atom)atom);
    std::string s = name ? name : "";
    if (name) XFree(name);
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

}  // namespace

TEST(Pfonts, RequestsResolveOnARealServer) {
    InitBase();
    MessageLog log;
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Pfonts fonts(&pg);
    ASSERT_TRUE(fonts.map->isLoaded());   // the locale's font map
    struct Row {
        const char* family;
        const char* charset;
        char weight, slant;
        int points;
        int kind;
        const char* realHas;   // a piece of the real name
    } rows[] = {
        {"times", "iso8859", 'b', 'i', 12, PFONT_EXACT, "-times-bold-i-"},
        {"helvetica", "iso8859", 'm', 'i', 10, PFONT_SWAPPED_SLANT, "-helvetica-medium-o-"},
        {"sans", "iso8859", 'b', 'r', 14, PFONT_EXACT, "-helvetica-bold-r-"},   // through the font map
        {"symbol", "symbol", 'm', 'r', 12, PFONT_EXACT, "-adobe-fontspecific"},
        {"times", "iso8859", 'b', 'r', 30, PFONT_NEAR_SIZE, "-240-"},
        {"courier", "iso8859", 'd', 'r', 12, PFONT_ANY_WEIGHT, "-courier-"},
        {"nosuchfamily", "iso8859", 'm', 'r', 12, PFONT_FIXED, ""},
    };
    for (const Row& row : rows) {
        Pfont* f = fonts.queryWithComponents(row.family, row.charset, row.weight, row.slant, row.points);
        ASSERT_NE(f, nullptr) << row.family;
        EXPECT_EQ(fonts.inqLastAttempt(), row.kind) << row.family;
        std::string real = RealName(pg.display, f);
        printf("%s %s %c %c %d -> %s\n", row.family, row.charset, row.weight, row.slant, row.points, real.c_str());
        EXPECT_NE(Lower(real).find(row.realHas), std::string::npos) << real;
        // The server lists the real name under the request's key, or under the font that stood in.
        char key[PFONT_NAME_MAX];
        ASSERT_TRUE(PFONTSrequestKey(row.family, row.charset, row.weight, row.slant, row.points, key, sizeof key));
        EXPECT_STREQ(f->key, key);
        if (row.kind == PFONT_EXACT && strcmp(row.family, "sans") != 0) {
            std::string listed = RunCommand("xlsfonts -display " + gServer->display() + " -fn '" + key + "'");
            EXPECT_NE(Lower(listed).find(Lower(real)), std::string::npos) << listed;
        }
        // A repeated request is answered from the cache: no request reaches the server.
        unsigned long next = XNextRequest(pg.display);
        EXPECT_EQ(fonts.queryWithComponents(row.family, row.charset, row.weight, row.slant, row.points), f);
        EXPECT_EQ(XNextRequest(pg.display), next);
    }
    EXPECT_EQ(log.Count(2111), 3);   // near size, any weight, "fixed"
    EXPECT_EQ(log.Count(6110), 0);

    // A character set that the family lacks: any registry, and without a table from it to the real set a
    // report and no translation.
    Pfont* koi = fonts.queryWithComponents("times", "koi8-r", 'm', 'r', 12);
    ASSERT_NE(koi, nullptr);
    EXPECT_EQ(fonts.inqLastAttempt(), PFONT_ANY_REGISTRY);
    EXPECT_EQ(koi->xtab, nullptr);
    EXPECT_EQ(log.Count(4111), 1);
    EXPECT_NE(log.Text(4111).find("koi8-r-"), std::string::npos) << log.Text(4111);
}

TEST(Pfonts, FullNamesSharingAndMeasures) {
    InitBase();
    MessageLog log;
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Pfonts fonts(&pg);
    Pfont* fixed = fonts.query("fixed");
    ASSERT_NE(fixed, nullptr);
    // A name that no server font matches gives "fixed", cached under that name and sharing its font.
    Pfont* missing = fonts.query("-nobody-nothing-*");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->font, fixed->font);
    EXPECT_TRUE(missing->flags & PFONT_SHARED);
    EXPECT_STREQ(missing->key, "-nobody-nothing-*");
    EXPECT_EQ(fonts.query("-nobody-nothing-*"), missing);
    EXPECT_EQ(log.Count(2111), 1);

    int ascent = -1, descent = -1, width = -1, height = -1;
    fixed->extent("nnn", 3, &ascent, &descent, &width, &height);
    EXPECT_EQ(ascent, fixed->font->ascent);
    EXPECT_EQ(height, ascent + descent);
    EXPECT_EQ(width, 3 * fixed->nWidth);
    fixed->extent("n", 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(fixed->inqFontList(), nullptr);
    EXPECT_EQ(fixed->inqFontList(), fixed->inqFontList());
}
