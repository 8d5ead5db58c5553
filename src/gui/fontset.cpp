// Font sets for the locale's text: widgets drawing through a font set made from their own font. See fontset.h.
#include "gui/fontset.h"

#include <X11/Shell.h>
#include <Xm/Xm.h>
#include <X11/Xatom.h>
#include <stdlib.h>

#include <map>
#include <utility>
#include <vector>

namespace {

// One font set and the number of widgets drawing through it.
struct Shared {
    XFontSet set;
    int users;
};

// The font sets held, by display and base font list.
std::map<std::pair<Display*, std::string>, Shared>& _sets() {
    static std::map<std::pair<Display*, std::string>, Shared> sets;
    return sets;
}

// The rendition a widget draws its default text with: that of the default tag, else its table's first
// one. Null when it has none; the caller frees it.
XmRendition _defaultRendition(Widget w) {
    XmRenderTable table = nullptr;
    XtVaGetValues(w, XmNrenderTable, &table, NULL);
    if (!table) return nullptr;
    XmRendition r = XmRenderTableGetRendition(table, (char*)XmFONTLIST_DEFAULT_TAG);
    if (!r) {
        XmStringTag* tags = nullptr;
        int count = XmRenderTableGetTags(table, &tags);
        if (count > 0) r = XmRenderTableGetRendition(table, tags[0]);
        for (int i = 0; i < count; i++) XtFree(tags[i]);
        XtFree((char*)tags);
    }
    return r;
}

// The XLFD name of the plain font a widget draws its default text with; "" when it draws through a font
// set or its font has no name.
std::string _fontName(Widget w) {
    XmRendition r = _defaultRendition(w);
    if (!r) return "";
    XmFontType type = XmFONT_IS_FONT;
    XtPointer font = nullptr;
    Arg args[2];
    XtSetArg(args[0], XmNfontType, &type);
    XtSetArg(args[1], XmNfont, &font);
    XmRenditionRetrieve(r, args, 2);
    std::string name;
    unsigned long atom = 0;
    if (type == XmFONT_IS_FONT && font && font != (XtPointer)XmAS_IS &&
        XGetFontProperty((XFontStruct*)font, XA_FONT, &atom) && atom) {
        char* n = XGetAtomName(XtDisplayOfObject(w), (Atom)atom);
        if (n) name = n;
        if (n) XFree(n);
    }
    XmRenditionFree(r);
    return name;
}

// A widget that drew through the set is gone: the set goes with the last one.
void _release(Widget, XtPointer set, XtPointer) {
    auto& sets = _sets();
    for (auto it = sets.begin(); it != sets.end(); ++it) {
        if (it->second.set != (XFontSet)set) continue;
        if (--it->second.users == 0) {
            XFreeFontSet(it->first.first, it->second.set);
            sets.erase(it);
        }
        return;
    }
}

// The font set of the base font list on the display, made on first use; null when the server cannot make it.
XFontSet _acquire(Display* d, const std::string& pattern) {
    auto key = std::make_pair(d, pattern);
    auto it = _sets().find(key);
    if (it != _sets().end()) {
        it->second.users++;
        return it->second.set;
    }
    char** missing = nullptr;
    int count = 0;
    char* fallback = nullptr;
    XFontSet set = XCreateFontSet(d, pattern.c_str(), &missing, &count, &fallback);
    if (missing) XFreeStringList(missing);
    if (set) _sets()[key] = Shared{set, 1};
    return set;
}

}  // namespace

std::string FONTSETpattern(const std::string& name) {
    // The XLFD fields, each between one '-' and the next (the last one to the end of the name).
    std::vector<std::string> fields;
    size_t at = 0;
    while ((at = name.find('-', at)) != std::string::npos) {
        at++;
        size_t end = name.find('-', at);
        fields.push_back(name.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    std::string pattern = name;
    if (fields.size() >= 14 && fields[6] != "*" && fields[6] != "0" && !fields[6].empty())
        pattern += ",-*-*-medium-r-normal--" + fields[6] + "-*";
    return pattern;
}

bool FONTSETinUse(Widget w) {
    XmRendition r = w ? _defaultRendition(w) : nullptr;
    if (!r) return false;
    XmFontType type = XmFONT_IS_FONT;
    Arg args[1];
    XtSetArg(args[0], XmNfontType, &type);
    XmRenditionRetrieve(r, args, 1);
    XmRenditionFree(r);
    return type == XmFONT_IS_FONTSET;
}

void FONTSETuse(Widget w) {
    if (MB_CUR_MAX <= 1 || !w || FONTSETinUse(w)) return;
    std::string name = _fontName(w);
    if (name.empty()) return;
    XFontSet set = _acquire(XtDisplayOfObject(w), FONTSETpattern(name));
    if (!set) return;
    Arg args[3];
    XtSetArg(args[0], XmNfontType, XmFONT_IS_FONTSET);
    XtSetArg(args[1], XmNfont, (XtPointer)set);
    XtSetArg(args[2], XmNloadModel, XmLOAD_IMMEDIATE);
    XmRendition r = XmRenditionCreate(XtIsWidget(w) ? w : XtParent(w), (char*)XmFONTLIST_DEFAULT_TAG, args, 3);
    XmRenderTable own = XmRenderTableAddRenditions(nullptr, &r, 1, XmMERGE_REPLACE);
    XtVaSetValues(w, XmNrenderTable, own, NULL);
    XmRenderTableFree(own);
    XmRenditionFree(r);
    XtAddCallback(w, XmNdestroyCallback, _release, (XtPointer)set);
}

size_t _FONTSETcount() { return _sets().size(); }

void FONTSETlocaleTitle(Widget shell) {
    if (MB_CUR_MAX <= 1 || !shell || !XtIsWMShell(shell)) return;
    String title = nullptr, iconName = nullptr;
    XtVaGetValues(shell, XtNtitle, &title, XtNiconName, &iconName, NULL);
    // Copies: the shell frees its own strings when given new ones.
    std::string t = title ? title : "", i = iconName ? iconName : "";
    XtVaSetValues(shell, XtNtitleEncoding, (Atom)None, XtNiconNameEncoding, (Atom)None, XtNtitle, t.c_str(),
                  XtNiconName, i.c_str(), NULL);
}
