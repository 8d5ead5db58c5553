// Style-sheet objects: the property table, reading sheet files, soft styles and their qualified chains.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/attr.h"
#include "base/os.h"
#include "base/str.h"
#include "base/strtab.h"
#include "engine/tok.h"
#include "styles/stylesint.h"

// The property table, in merge order.
StyleTableEntry style_table[] = {
    {STYLE_FONT_FAMILY, {"font-family", "font", nullptr}, STYLE_TYPE_STRING, 0, 1, 0, 0, nullptr, 0, nullptr},
    {STYLE_FONT_WEIGHT, {"font-weight", nullptr}, STYLE_TYPE_LETTER, 0, 1, 'm', 0, nullptr, 1, nullptr},
    {STYLE_FONT_SLANT, {"font-slant", nullptr}, STYLE_TYPE_LETTER, 0, 1, 'r', 0, nullptr, 2, nullptr},
    {STYLE_FONT_VIDEO, {"font-video", nullptr}, STYLE_TYPE_LETTER, 0, 1, 'r', 0, nullptr, 3, nullptr},
    {STYLE_FONT_SIZE, {"font-size", nullptr}, STYLE_TYPE_INTEGER, STYLE_UNIT_FONT, 1, 0, 12, nullptr, 0, nullptr},
    {STYLE_CHARACTER_SET, {"character-set", "charset", nullptr}, STYLE_TYPE_STRING, 0, 1, 0, 0, "iso8859-1", 0,
     nullptr},
    {STYLE_FOREGROUND, {"foreground", nullptr}, STYLE_TYPE_STRING, 0, 1, 0, 0, "black", 0, nullptr},
    {STYLE_SCORE, {"score", "line", "underline", nullptr}, STYLE_TYPE_LETTER, 0, 1, 'n', 0, nullptr, 9, nullptr},
    {STYLE_LEFT_INDENT, {"left-indent", nullptr}, STYLE_TYPE_INTEGER, STYLE_UNIT_LENGTH, 1, 0, 0, nullptr, 0,
     nullptr},
    {STYLE_RIGHT_INDENT, {"right-indent", nullptr}, STYLE_TYPE_INTEGER, STYLE_UNIT_LENGTH, 1, 0, 0, nullptr, 0,
     nullptr},
    {STYLE_FIRST_INDENT, {"first-indent", nullptr}, STYLE_TYPE_INTEGER, STYLE_UNIT_LENGTH, 1, 0, 0, nullptr, 0,
     nullptr},
    {STYLE_WIDTH, {"width", nullptr}, STYLE_TYPE_INTEGER, STYLE_UNIT_LENGTH, 1, 0, 0, nullptr, 0, nullptr},
    {STYLE_VERTICAL_OFFSET, {"vertical-offset", nullptr}, STYLE_TYPE_INTEGER, STYLE_UNIT_LENGTH, 1, 0, 0, nullptr,
     0, nullptr},
    {STYLE_LINE_SPACING, {"line-spacing", "leading", nullptr}, STYLE_TYPE_INTEGER, STYLE_UNIT_LENGTH, 1, 0, 14,
     nullptr, 0, nullptr},
    {STYLE_SPACE_BEFORE, {"space-before", nullptr}, STYLE_TYPE_INTEGER, STYLE_UNIT_LENGTH, 1, 0, 0, nullptr, 0,
     nullptr},
    {STYLE_SPACE_AFTER, {"space-after", nullptr}, STYLE_TYPE_INTEGER, STYLE_UNIT_LENGTH, 1, 0, 0, nullptr, 0,
     nullptr},
    {STYLE_JUSTIFICATION, {"justification", "justify", nullptr}, STYLE_TYPE_LETTER, 0, 1, 'l', 0, nullptr, 4,
     nullptr},
    {STYLE_ICON_POSITION, {"icon-position", "marginalization", "marginalize", nullptr}, STYLE_TYPE_LETTER, 0, 1,
     'o', 0, nullptr, 5, nullptr},
    {STYLE_HIDE, {"hide", nullptr}, STYLE_TYPE_LETTER, 0, 1, 'o', 0, nullptr, 6, nullptr},
    {STYLE_HRULE, {"hrule", "hrules", "hbars", nullptr}, STYLE_TYPE_LETTER, 0, 1, 'n', 0, nullptr, 8, nullptr},
    {STYLE_VRULE, {"vrule", "vrules", "vbars", "bars", nullptr}, STYLE_TYPE_LETTER, 0, 1, 'n', 0, nullptr, 8,
     nullptr},
    {STYLE_BREAK_BEFORE, {"break-before", "break", nullptr}, STYLE_TYPE_LETTER, 0, 1, 'n', 0, nullptr, 7, nullptr},
    {STYLE_BREAK_AFTER, {"break-after", nullptr}, STYLE_TYPE_LETTER, 0, 1, 'n', 0, nullptr, 7, nullptr},
    {STYLE_TITLE_TAG, {"title-tag", "title", nullptr}, STYLE_TYPE_STRING, 0, 1, 0, 0, nullptr, 0, nullptr},
    {STYLE_SCRIPT, {"script", nullptr}, STYLE_TYPE_SCRIPT, 0, 1, 0, 0, nullptr, 0, nullptr},
    {STYLE_INLINE, {"inline", "display", nullptr}, STYLE_TYPE_STRING, 0, 1, 0, 0, nullptr, 0, nullptr},
    {STYLE_ICON_TYPE, {"icon-type", "icon", nullptr}, STYLE_TYPE_STRING, 0, 1, 0, 0, nullptr, 0, nullptr},
    {STYLE_TEXT_BEFORE, {"text-before", nullptr}, STYLE_TYPE_STRING, 0, 0, 0, 0, nullptr, 0, nullptr},
    {STYLE_TEXT_AFTER, {"text-after", nullptr}, STYLE_TYPE_STRING, 0, 0, 0, 0, nullptr, 0, nullptr},
    {STYLE_SELECT, {"select", "split", nullptr}, STYLE_TYPE_STRING, 0, 1, 0, 0, nullptr, 0, nullptr},
    {STYLE_FLAG_COLUMN, {"column", nullptr}, STYLE_TYPE_FLAG, 0, 1, 0, 0, nullptr, 0, nullptr},
    {0, {nullptr}, STYLE_TYPE_FLAG, 0, 0, 0, 0, nullptr, 0, nullptr}};

// Walks the table up to the sentinel row whose first alias is null and returns the first row with
// this number whose flag-ness matches; the flag test lets a flag row and a field row carry the
// same number. Returns null when nothing matches.
StyleTableEntry* _STYLEStableEntry(int number, bool isFlag) {
    for (StyleTableEntry* e = style_table; e->aliases[0]; e++)
        if (e->number == number && (e->type == STYLE_TYPE_FLAG) == isFlag) return e;
    return nullptr;
}

namespace {

// Maps each byte through the upper-case table; a null input gives an empty string. Indexing
// through unsigned char keeps bytes above 127 from giving a negative index.
std::string upper(const char* s) {
    std::string u = s ? s : "";
    for (char& c : u) c = (char)strXtab_upper[(unsigned char)c];
    return u;
}

std::string lower(const char* s) {
    std::string u = s ? s : "";
    for (char& c : u) c = (char)strXtab_lower[(unsigned char)c];
    return u;
}

// Counts the commas in a style name, which is how deeply it is qualified: "A,B,C" gives 2. A null
// name counts 0.
int countCommas(const char* s) {
    int n = 0;
    for (; s && *s; s++) n += *s == ',';
    return n;
}

}  // namespace

// A null tree or a zero element gives the empty type, so the result is then an empty string.
std::string _STYLESupperType(_Et* et, eid element) {
    const char* t = et && element ? ETgetType(et, element) : "";
    return upper(t);
}

// Finds the soft style for an element's type through two caches. The first is a slot array indexed
// by key, used only for keys of zero or more. The second is a map from the exact type text to its
// style. A miss in the map is stored too, even when the lookup found no style, so each type is
// searched in the pool only once.
_StyleSoftStruct* _STYLESelementSoftStyleOther(_Styles* s, _Et* et, eid element, long key) {
    _Styles::TypeKeySlot* slot = nullptr;
    if (key >= 0) {
        // The slot array is wiped as a whole whenever cacheSerial has moved on since the slots
        // were filled. This is how every cached type-to-style answer is dropped after the sheet
        // changes.
        if (s->cacheSerial != s->typeKeySerial) {
            for (_Styles::TypeKeySlot& old : s->typeKeys) old = _Styles::TypeKeySlot();
            s->typeKeySerial = s->cacheSerial;
        }
        slot = &s->typeKeys[_Styles::typeKeySlot(key)];
        // A slot that holds another key is not a hit. It is overwritten further down, so two keys
        // sharing a slot simply evict each other.
        if (slot->key == key) return slot->soft;
    }
    const char* t = et && element ? ETgetType(et, element) : "";
    _StyleSoftStruct* soft;
    auto it = s->typeStyles.find(std::string_view(t));
    if (it != s->typeStyles.end()) {
        soft = it->second;
    } else {
        // Pool names are upper case, so the type is upper-cased for the search, while the map key
        // keeps the type exactly as the tree gave it.
        soft = _STYLESfindSoftStyle(s, upper(t).c_str());
        // Each name is kept in its own heap string, so the string_view keys in typeStyles stay
        // valid when the typeNames vector grows and moves its pointers.
        s->typeNames.push_back(std::make_unique<std::string>(t));
        s->typeStyles.emplace(std::string_view(*s->typeNames.back()), soft);
    }
    if (slot) {
        slot->key = key;
        slot->soft = soft;
    }
    return soft;
}

// Copies the text into the sheet's value pool, so stored values live as long as the sheet. A null
// text stays null and is never pooled.
char* _STYLESpoolValue(_Styles* sheet, const char* text) {
    return text ? STRPOOLadd(sheet->valuePool, text, nullptr) : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Sheet objects.

_Styles* STYLESnew(void) {
    // The nothrow form turns an allocation failure into a null result. The error is then reported
    // without an error object, because the sheet has none yet.
    _Styles* s = new (std::nothrow) _Styles;
    if (!s) {
        ERRerrNum(nullptr, 8000, "styles data");
        return nullptr;
    }
    s->err = ERRnew("Styles");
    // Computed styles come by the thousand when a book is walked: blocks of 64 KB (about two hundred
    // styles each) keep the arena's block list short and its blocks few.
    s->computedArena = FALLOCsetBlockSize(FALLOCnew(), STYLE_COMPUTED_BLOCK);
    s->sheetArena = FALLOCnew();
    s->stylePool = STRPOOLnew(5);
    s->groupPool = STRPOOLnew(2);
    s->valuePool = STRPOOLnew(4);
    s->stack.reserve(30);
    // Any failed part makes the whole sheet fail. STYLESdestroy is handed the partly built sheet
    // to release whatever was created.
    if (!s->err || !s->computedArena || !s->sheetArena || !s->stylePool || !s->groupPool ||
        !s->valuePool) {
        ERRerrNum(s->err, 8000, "styles data");
        STYLESdestroy(s);
        return nullptr;
    }
    // The defaults are built only after every pool and arena exists. A sheet that ends up with no
    // default style is dropped.
    _STYLESresetDefaults(s);
    if (!s->defaultStyle) {
        STYLESdestroy(s);
        return nullptr;
    }
    return s;
}

// A null sheet is ignored. Soft styles are allocated from sheetArena, so they are released with
// the arena and never one by one.
void STYLESdestroy(_Styles* s) {
    if (!s) return;
    ILISTdestroy(s->entities);
    STRPOOLdestroy(s->valuePool);
    STRPOOLdestroy(s->stylePool);
    STRPOOLdestroy(s->groupPool);
    ERRdestroy(s->err);
    FALLOCdestroy(s->computedArena);
    FALLOCdestroy(s->sheetArena);
    delete s;
}

_Styles* STYLESnewWithAll(_Ilist** entities, _Strpool** values) {
    _Styles* s = STYLESnew();
    // The entity list is created only on this path and when a sheet is read for editing.
    if (s) s->entities = ILISTnew(1, 0, nullptr, nullptr);
    if (s && !s->entities) {
        ERRerrNum(s->err, 8000, "styles data");
        STYLESdestroy(s);
        s = nullptr;
    }
    // Both out-parameters are written even on failure, then as null, so callers can test them
    // directly.
    if (entities) *entities = s ? s->entities : nullptr;
    if (values) *values = s ? s->valuePool : nullptr;
    return s;
}

const char* STYLESinqSheetAttributes(_Styles* s) { return s ? s->sheetAttributes : nullptr; }

// A null sheet gives an empty source rather than null.
const char* STYLESinqSource(_Styles* s) { return s ? s->source.c_str() : ""; }

void STYLESsetClient(_Styles* s, void* client) {
    if (s) s->client = client;
}

void* STYLESinqClient(_Styles* s) { return s ? s->client : nullptr; }

void STYLESsetTextProc(_Styles* s, StylesTextProc proc, void* data) {
    if (!s) return;
    s->textProc = proc;
    s->textData = data;
}

// Uses whichever sheet is computing at the moment. If it has a text procedure, that procedure
// supplies the text. Otherwise the text comes from the tree's shown text, with shown sdata.
char* STYLESdupElementText(_Et* et, eid element, int limit) {
    _Styles* s = STYLESinqComputing();
    if (s && s->textProc) return s->textProc(s->textData, et, element, limit);
    return ETdupAllTextShown(et, element, limit, ETsdataShown, nullptr);
}

// The text-before value of the reference's style stands in for the sdata when it is non-empty.
// Otherwise, and for a null sheet or style, the tree's default shown sdata is returned.
const char* STYLESshownSdata(void* sheet, _Et* et, eid reference) {
    _StyleStruct* style = sheet ? STYLESqueryStyle((_Styles*)sheet, nullptr, et, reference, 0, nullptr) : nullptr;
    const char* text = style ? STYLESinqStringItem(style, STYLE_TEXT_BEFORE) : nullptr;
    if (text && *text) return text;
    return ETsdataShown(nullptr, et, reference);
}

// A null style is never verbatim. Otherwise the result is true exactly when the justification
// letter is 'v'.
int STYLESisVerbatim(const _StyleStruct* style) {
    return style && STYLESinqCharItem(style, STYLE_JUSTIFICATION) == 'v';
}

int STYLESkeepsText(void* sheet, _Et* et, eid text) {
    return sheet && STYLESisVerbatim(STYLESqueryStyle((_Styles*)sheet, nullptr, et, text));
}

// Each of these setters calls _STYLESmergesChanged, so merges computed under the old index,
// variables or units are redone.
_Styles* STYLESsetIndexId(_Styles* s, void* index) {
    if (s) {
        s->index = index;
        _STYLESmergesChanged(s);
    }
    return s;
}

_Styles* STYLESsetVars(_Styles* s, _Strpool* vars) {
    if (s) {
        s->vars = vars;
        _STYLESmergesChanged(s);
    }
    return s;
}

_Styles* STYLESsetVerifyCallback(_Styles* s, StylesVerifyCallback callback, void* data) {
    if (s) {
        s->verify = callback;
        s->verifyData = data;
    }
    return s;
}

_Styles* STYLESaddCdata(_Styles* s) { return s; }

// Only a real #CDATA style is deleted. A name-less chain head stored under that name is left in
// place.
void STYLESdeleteCdata(_Styles* s) {
    if (!s) return;
    _StyleSoftStruct* cdata = (_StyleSoftStruct*)STRPOOLfind(s->stylePool, "#CDATA");
    if (cdata && cdata->name) STYLESdeleteSoftStyle(cdata);
}

_Styles* STYLESsetUnitsPerPoint(_Styles* s, double unitsPerPoint) {
    if (s) {
        s->unitsPerPoint = unitsPerPoint;
        _STYLESmergesChanged(s);
    }
    return s;
}

// Setting the zoom it already has changes nothing. A real change bumps generation and marks merges
// changed.
_Styles* STYLESsetZoomFactor(_Styles* s, double zoom) {
    if (s && s->zoom != zoom) {
        s->zoom = zoom;
        s->generation++;
        _STYLESmergesChanged(s);
    }
    return s;
}

double STYLESgetZoomFactor(_Styles* s) { return s ? s->zoom : 1.0; }

// Multiplies into the current zoom: a zoom of 1.5 followed by STYLESzoom(s, 2) gives 3.0. A factor
// of exactly 1.0 is a no-op and leaves generation as it is.
_Styles* STYLESzoom(_Styles* s, double factor) {
    if (s && factor != 1.0) {
        s->zoom *= factor;
        s->generation++;
        _STYLESmergesChanged(s);
    }
    return s;
}

// ---------------------------------------------------------------------------------------------------------
// Soft styles and qualified chains.

_StyleSoftStruct* _STYLESnewSoftStyle(_Styles* s, const char* name, const char* group) {
    // Every soft style, named or group-only, comes from sheetArena and lives until the sheet is
    // destroyed.
    _StyleSoftStruct* soft = (_StyleSoftStruct*)FALLOCalloc(s->sheetArena, (int)sizeof(_StyleSoftStruct), 1);
    if (!soft) {
        ERRerrNum(s->err, 8000, "soft style struct");
        return nullptr;
    }
    soft->sheet = s;
    _STYLESmergesChanged(s);  // a group newly defined is a fallback of the styles naming it
    // A named style in a group adds the group name, but passes the group's existing entry as data.
    // This leaves whatever group style already owns that name in place.
    if (group) soft->group = STRPOOLadd(s->groupPool, group, STRPOOLfind(s->groupPool, group));
    // Names are stored upper-cased, so lookups must upper-case their keys too (see
    // STYLESfindSoftStyle).
    if (name) {
        _STYLESsoftChanged(s);
        std::string u = upper(name);
        _StyleSoftStruct* old = (_StyleSoftStruct*)STRPOOLfind(s->stylePool, u.c_str());
        // A name defined twice reports error 2182 and removes the earlier style; the later
        // definition wins. A plain old style with a chain leaves a placeholder behind, and the new
        // style takes over that chain.
        if (old && old->name) {
            ERRerrNum(s->err, 2182, u.c_str());
            _STYLESremoveSoftStyle(s, old);
            // What stays under the name is at most a placeholder that holds the old style's chain.
            old = (_StyleSoftStruct*)STRPOOLfind(s->stylePool, u.c_str());
        }
        soft->name = STRPOOLadd(s->stylePool, u.c_str(), soft);
        soft->commas = countCommas(soft->name);
        if (old) soft->chain = old->chain;  // a placeholder head hands its chain over
        if (u == "#DEFAULT") s->defaultSoft = soft;
    } else if (group) {
        // A group-only style becomes the group pool's entry for its name.
        soft->group = STRPOOLadd(s->groupPool, group, soft);
    }
    return soft;
}

namespace {

// The base is the part after the last comma: "A,B,C" gives "C", and a name without commas is its
// own base.
const char* baseOf(const char* name) {
    const char* comma = strrchr(name, ',');
    return comma ? comma + 1 : name;
}

// A name-less chain head for a base that has qualified styles but no plain style; null when memory is short.
_StyleSoftStruct* newPlaceholder(_Styles* s, const char* base) {
    // The head has a null name, which is how every lookup tells a placeholder from a real style.
    _StyleSoftStruct* head = (_StyleSoftStruct*)FALLOCalloc(s->sheetArena, (int)sizeof(_StyleSoftStruct), 1);
    if (!head) {
        ERRerrNum(s->err, 8000, "soft style struct");
        return nullptr;
    }
    head->sheet = s;
    STRPOOLadd(s->stylePool, base, head);
    return head;
}

}  // namespace

// Takes a style out of the sheet: a qualified style leaves its chain, a plain style leaves its chain to a
// placeholder, and the pool entry is cleared. Only the one chain changes, so removing a style costs the
// length of that chain, however many styles the sheet holds.
void _STYLESremoveSoftStyle(_Styles* s, _StyleSoftStruct* soft) {
    // Removal is a no-op for null. Every path calls _STYLESsoftChanged first, so caches keyed on
    // soft styles are dropped.
    if (!soft) return;
    _STYLESsoftChanged(s);
    if (soft->name) {
        // A qualified style is unlinked from the chain hanging off its base's pool entry. If that
        // base has no entry, there is nothing to unlink.
        if (strchr(soft->name, ',')) {
            _StyleSoftStruct* head = (_StyleSoftStruct*)STRPOOLfind(s->stylePool, baseOf(soft->name));
            for (_StyleSoftStruct** at = head ? &head->chain : nullptr; at && *at; at = &(*at)->chain)
                if (*at == soft) {
                    *at = soft->chain;
                    break;
                }
            soft->chain = nullptr;
        }
        // The pool entry is deleted only if it still maps to this style. After a redefinition the
        // name may already belong to the newer style.
        if (STRPOOLfind(s->stylePool, soft->name) == soft) {
            STRPOOLdelete(s->stylePool, soft->name);
            // A plain style that heads a chain must not take the chain with it. A new placeholder
            // under the same name keeps the qualified styles reachable.
            if (!strchr(soft->name, ',') && soft->chain) {
                _StyleSoftStruct* head = newPlaceholder(s, soft->name);
                if (head) head->chain = soft->chain;
            }
        }
        soft->chain = nullptr;
        if (s->defaultSoft == soft) s->defaultSoft = nullptr;
    } else if (soft->group) {
        if (STRPOOLfind(s->groupPool, soft->group) == soft) STRPOOLdelete(s->groupPool, soft->group);
    }
}

namespace {

// Collects the data of every pool entry in the pool's sequence order, skipping entries that carry
// no data.
std::vector<_StyleSoftStruct*> allEntries(_Strpool* pool) {
    std::vector<_StyleSoftStruct*> out;
    char* str;
    void* data;
    STRPOOLstartSeq(pool);
    while (STRPOOLnextSeq(pool, &str, &data))
        if (data) out.push_back((_StyleSoftStruct*)data);
    return out;
}

}  // namespace

// Links one qualified style into its base's chain without rebuilding the others. Plain names and
// null are ignored, and a style already in the chain is not linked twice.
void _STYLESsetupQualStyle(_Styles* s, _StyleSoftStruct* soft) {
    if (!soft || !soft->name || !strchr(soft->name, ',')) return;
    _STYLESsoftChanged(s);
    const char* base = baseOf(soft->name);
    _StyleSoftStruct* head = (_StyleSoftStruct*)STRPOOLfind(s->stylePool, base);
    // A base without a plain style gets a placeholder head. If memory runs out for it, the style
    // stays unlinked.
    if (!head && !(head = newPlaceholder(s, base))) return;
    for (_StyleSoftStruct* m = head->chain; m; m = m->chain)
        if (m == soft) return;
    // Inserts after every member with at least as many commas. The chain stays ordered from most
    // to least qualified, and equal counts stay in arrival order. For example, a chain with comma
    // counts 2,1 gains a new 1 after the existing 1, and a new 2 between the 2 and the 1.
    _StyleSoftStruct** at = &head->chain;
    while (*at && (*at)->commas >= soft->commas) at = &(*at)->chain;
    soft->chain = *at;
    *at = soft;
}

// The chains are derived from the names alone, so they are always rebuilt whole: every link is cleared and
// every placeholder head dropped before the qualified styles are linked again. Each chain is built in one
// pass (most commas first, styles with as many commas in the order met), so a sheet with many qualified
// styles of one base is linked in n log n steps.
void _STYLESsetupQualStyles(_Styles* s, int clearFirst) {
    (void)clearFirst;
    // All entries are collected before any is deleted, so the walk over the pool has finished
    // before the pool changes.
    _STYLESsoftChanged(s);
    std::vector<std::pair<char*, _StyleSoftStruct*>> entries;
    char* str;
    void* data;
    STRPOOLstartSeq(s->stylePool);
    while (STRPOOLnextSeq(s->stylePool, &str, &data))
        if (data) entries.emplace_back(str, (_StyleSoftStruct*)data);
    std::map<std::string, std::vector<_StyleSoftStruct*>> chains;
    for (auto& e : entries) {
        // Every chain is cleared here, including the last member of each future chain, so each
        // rebuilt list ends with a null link.
        e.second->chain = nullptr;
        // Placeholders are dropped, and re-created below only for bases that still have qualified
        // styles.
        if (!e.second->name)
            STRPOOLdelete(s->stylePool, e.first);
        else if (strchr(e.second->name, ','))
            chains[baseOf(e.second->name)].push_back(e.second);
    }
    for (auto& c : chains) {
        std::vector<_StyleSoftStruct*>& members = c.second;
        // The stable sort puts more commas first and keeps the order met among equal counts. This
        // is the order _STYLESfindSoftStyle relies on to return the most qualified match.
        std::stable_sort(members.begin(), members.end(),
                         [](const _StyleSoftStruct* a, const _StyleSoftStruct* b) { return a->commas > b->commas; });
        // Each group in the map has at least one member, so members[0] exists. The head is the
        // plain style of that base when one exists, otherwise a new placeholder.
        _StyleSoftStruct* head = (_StyleSoftStruct*)STRPOOLfind(s->stylePool, c.first.c_str());
        if (!head && !(head = newPlaceholder(s, c.first.c_str()))) continue;
        head->chain = members[0];
        for (size_t i = 0; i + 1 < members.size(); i++) members[i]->chain = members[i + 1];
    }
}

// The key must already be upper case. A plain key matches only a named style, never a placeholder.
_StyleSoftStruct* _STYLESfindSoftStyle(_Styles* s, const char* key) {
    if (!s || !key) return nullptr;
    if (!strchr(key, ',')) {
        _StyleSoftStruct* plain = (_StyleSoftStruct*)STRPOOLfind(s->stylePool, key);
        return plain && plain->name ? plain : nullptr;
    }
    const char* base = baseOf(key);
    _StyleSoftStruct* head = (_StyleSoftStruct*)STRPOOLfind(s->stylePool, base);
    if (!head) return nullptr;
    size_t keyLen = strlen(key);
    // Walks the chain from most to least qualified. A member matches when it equals the key or is
    // a comma-aligned tail of it. For key "A,B,C", member "B,C" has n=3 and keyLen=5; key[1] is
    // ',' and key+2 is "B,C", so it matches. Member "XB,C" does not match.
    for (_StyleSoftStruct* m = head->chain; m; m = m->chain) {
        size_t n = strlen(m->name);
        if (n == keyLen ? strcmp(m->name, key) == 0
                        : n < keyLen && key[keyLen - n - 1] == ',' && strcmp(key + keyLen - n, m->name) == 0)
            return m;
    }
    // When no qualified style fits, the key falls back to the plain style of its base. A
    // placeholder head is never returned.
    return head->name ? head : nullptr;
}

_StyleSoftStruct* STYLESfindSoftStyle(_Styles* s, const char* key) {
    return _STYLESfindSoftStyle(s, upper(key).c_str());
}

// Returns the head even when it is a name-less placeholder. Callers walk from it with
// STYLESinqChainNext.
_StyleSoftStruct* STYLESinqChainHead(_Styles* s, const char* base) {
    return s && base ? (_StyleSoftStruct*)STRPOOLfind(s->stylePool, upper(base).c_str()) : nullptr;
}

_StyleSoftStruct* STYLESinqChainNext(_StyleSoftStruct* style) { return style ? style->chain : nullptr; }

// ---------------------------------------------------------------------------------------------------------
// Reading sheet files.

namespace {

// Property values are cut to this many characters as text is appended.
const int kValueMax = 1023;

struct Reader {
    _Styles* sheet;
    _Tok* tok;
    bool editing;
    // Stores the table index plus one, so a lookup that finds nothing (null, 0) is told apart from
    // the first row.
    _Strpool* aliases;  // alias (lower case) -> table entry + 1
    // Comments read in editing mode wait here until the next sheet, style or property takes them.
    std::string pendingComment;
};

// Fills the name of the entity being read. The line is set only when the caller's line is still 0,
// keeping any line TOKnext already gave.
void location(Reader& r, std::string* entity, long* line) {
    char name[TOK_ENTNAME_MAX];
    name[0] = 0;
    long l = 0;
    TOK_ENTinqLoc(r.tok, name, nullptr, &l);
    *entity = name;
    if (line && *line == 0) *line = l;
}

void trimPiece(std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n\f"), b = s.find_last_not_of(" \t\r\n\f");
    // A piece made only of whitespace becomes empty.
    s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool blankText(const char* t) {
    for (; *t; t++)
        if (!strchr(" \t\r\n\f", *t)) return false;
    return true;
}

// Hands out the waiting comment once and then empties it, so it attaches to exactly one target.
char* takeComment(Reader& r) {
    if (r.pendingComment.empty()) return nullptr;
    char* c = _STYLESpoolValue(r.sheet, r.pendingComment.c_str());
    r.pendingComment.clear();
    return c;
}

// Reads the sheet; false when the read had to stop at a tokenizer error (what was read is kept).
bool readSheet(Reader& r) {
    _Styles* s = r.sheet;
    std::vector<char> keyword(1024), name(1024), attrs(1024);
    _StyleSoftStruct* current = nullptr;
    StyleTableEntry* property = nullptr;
    bool ignoring = false;  // inside an unknown property
    std::string value;
    auto closeProperty = [&]() {
        if (property && current) {
            char* pooled = _STYLESpoolValue(s, value.c_str());
            char* comment = r.editing ? takeComment(r) : nullptr;
            if (property->type == STYLE_TYPE_FLAG) {
                current->flagValue = pooled;
                if (comment) current->flagComment = comment;
            } else {
                current->values[property->number] = pooled;
                if (comment) current->comments[property->number] = comment;
            }
        }
        property = nullptr;
        ignoring = false;
        value.clear();
    };
    // Trimming applies to each piece separately, and only for properties with trim set. Raw pieces
    // are never trimmed.
    auto append = [&](const char* text, bool raw) {
        std::string piece = text;
        if (!raw && property->trim) trimPiece(piece);
        value += piece;
        if ((int)value.size() > kValueMax) value.resize(kValueMax);
    };
    for (;;) {
        long line = 0;
        int type = TOKnext(r.tok, keyword.data(), name.data(), attrs.data(), &line);
        std::string tag = lower(name.data());
        if (type == TOK_EOD) {
            closeProperty();
            return true;
        }
        // A tokenizer error outside any style is skipped. Inside a style, the open property is
        // still stored and the read stops.
        if (type == TOK_ERROR) {
            if (current) {
                closeProperty();
                return false;
            }
            continue;
        }
        // Comments are kept only when editing. Several in a row are joined with newlines.
        if (type == TOK_COMMENT) {
            if (r.editing) {
                if (!r.pendingComment.empty()) r.pendingComment += "\n";
                r.pendingComment += name.data();
            }
            continue;
        }
        // Entity declarations are recorded only when editing and only when the sheet has an entity
        // list.
        if (type == TOK_ENTITYDCL) {
            if (r.editing && s->entities && name[0])
                ILISTaddByFName(s->entities, name.data(), _STYLESpoolValue(s, attrs.data()));
            continue;
        }
        bool start = type == TOK_STARTTAG || type == TOK_EMPTYTAG;
        if (start && (tag == "style" || tag == "group")) {
            closeProperty();
            // A new style or group closes any property left open. A missing name attribute gives
            // an empty style name, and a group with no name attribute is named by its whole
            // attribute text in upper case.
            char buf[1024];
            if (tag == "style") {
                const char* n = UTILgetAttrCS(attrs.data(), "name", buf, sizeof buf) ? buf : "";
                std::string styleName = n;
                const char* g = UTILgetAttrCS(attrs.data(), "group", buf, sizeof buf) ? buf : nullptr;
                std::string groupName = g ? g : "";
                current = _STYLESnewSoftStyle(s, styleName.c_str(), g ? groupName.c_str() : nullptr);
            } else {
                std::string groupName = UTILgetAttrCS(attrs.data(), "name", buf, sizeof buf) ? buf : upper(attrs.data());
                current = _STYLESnewSoftStyle(s, nullptr, groupName.c_str());
            }
            if (current && r.editing) current->styleComment = takeComment(r);
            // An empty style or group tag defines the style but leaves nothing open for
            // properties.
            if (type == TOK_EMPTYTAG) current = nullptr;
            continue;
        }
        // Outside a style, only the sheet tag is taken, for its attributes and comment. Any other
        // start tag is reported as error 2183, and other tokens are ignored.
        if (!current) {
            if (start && tag == "sheet") {
                s->sheetAttributes = _STYLESpoolValue(s, attrs.data());
                if (r.editing) s->sheetComment = takeComment(r);
            } else if (start) {
                std::string entity;
                location(r, &entity, &line);
                ERRerrNum(s->err, 2183, entity.c_str(), line, name.data());
            }
            continue;
        }
        switch (type) {
        case TOK_STARTTAG:
        case TOK_EMPTYTAG: {
            closeProperty();
            intptr_t n = (intptr_t)STRPOOLfind(r.aliases, tag.c_str());
            // An unknown property is reported as error 2180. Only a start tag sets ignoring, so
            // its content is dropped silently up to its end tag; an empty tag has no content to
            // skip.
            if (!n) {
                std::string entity;
                location(r, &entity, &line);
                ERRerrNum(s->err, 2180, entity.c_str(), line, name.data());
                ignoring = type == TOK_STARTTAG;
                break;
            }
            property = &style_table[n - 1];
            // An empty property tag stores an empty value at once.
            if (type == TOK_EMPTYTAG) closeProperty();
            break;
        }
        case TOK_ENDTAG:
            // An end tag closes the open or ignored property. With none open, the end tag closes
            // the style, so further properties need a new style tag.
            if (property || ignoring)
                closeProperty();
            else
                current = nullptr;
            break;
        case TOK_DATA:
        case TOK_ENTREF:
            if (property) {
                // When editing, an entity reference is kept as a marker byte followed by its name,
                // untrimmed. Otherwise its expanded text is appended like data.
                if (type == TOK_ENTREF && r.editing)
                    append((std::string("\x1c") + name.data()).c_str(), true);
                else
                    append(name.data(), false);
            } else if (!ignoring && !blankText(name.data())) {
                std::string entity;
                location(r, &entity, &line);
                ERRerrNum(s->err, 2181, entity.c_str(), line, name.data());
            }
            break;
        default:
            break;
        }
    }
}

_Styles* readFile(const char* collectionDir, const char* path, bool editing) {
    // The path must name an existing regular file, or error 2000 is reported and nothing is built.
    if (!path || OSfile(path) != OS_FILE_FILE) {
        ERRerrNum(nullptr, 2000, path ? path : "(null)");
        return nullptr;
    }
    // A sheet is read only from the collection and data directories, links resolved, as its external
    // entities and the files its scripts read: a sheet that is a link to another file of the server would
    // otherwise have that file's lines quoted in the error log.
    const char* roots[2] = {OSgetDataDir(), collectionDir};
    char* real = OSrealPathInside(path, roots, 2);
    if (!real) {
        ERRerrNum(nullptr, 2184, path);
        return nullptr;
    }
    std::string sheetPath = real;
    free(real);
    _Styles* s = STYLESnew();
    if (!s) return nullptr;
    if (editing) {
        s->entities = ILISTnew(1, 0, nullptr, nullptr);
        if (!s->entities) {
            ERRerrNum(s->err, 8000, "styles data");
            STYLESdestroy(s);
            return nullptr;
        }
    }
    // Only editing asks for a larger size in the first slot; the other two sizes are the same in
    // both modes.
    _Tok* tok = editing ? TOKnew(1024, 1024, 1024, 0) : TOKnew(16, 1024, 1024, 0);
    _Strpool* aliases = STRPOOLnew(5);
    if (!tok || !aliases) {
        ERRerrNum(s->err, 8000, "styles data");
        TOKdestroy(tok);
        STRPOOLdestroy(aliases);
        STYLESdestroy(s);
        return nullptr;
    }
    // Every alias maps to its row. Aliases of string and script properties are also registered
    // with TOKaddCdata under their upper-case names.
    for (int i = 0; style_table[i].aliases[0]; i++)
        for (int a = 0; style_table[i].aliases[a]; a++) {
            STRPOOLadd(aliases, style_table[i].aliases[a], (void*)(intptr_t)(i + 1));
            if (style_table[i].type == STYLE_TYPE_STRING || style_table[i].type == STYLE_TYPE_SCRIPT)
                TOKaddCdata(tok, upper(style_table[i].aliases[a]).c_str(), 1);
        }
    TOKsetOption(tok, 1, 0);
    TOKsetOption(tok, 4, 0);
    TOKsetOption(tok, 5, 0);
    TOKsetOption(tok, 2, 1);
    TOKsetOption(tok, 3, 1);
    if (editing) TOKsetExpand(tok, 41, 0);
    TOKsetPublicDir(tok, OSgetDataDir(), collectionDir ? collectionDir : "", "");
    // Sheets ship with books: their external entities are read only from the collection and data directories,
    // so a sheet cannot pull other files of the server into its values.
    TOKsetExternalEntities(tok, 2);
    TOKsetRegularDocument(tok, 1);
    if (!TOKopenDocument(tok, sheetPath.c_str())) {
        TOKdestroy(tok);
        STRPOOLdestroy(aliases);
        STYLESdestroy(s);
        return nullptr;
    }
    Reader r{s, tok, editing, aliases, std::string()};
    // Whatever was read before a tokenizer error is kept, so the result of readSheet is not
    // checked.
    readSheet(r);
    TOKcloseDocument(tok);
    TOKdestroy(tok);
    STRPOOLdestroy(aliases);
    // The source is recorded as the path given by the caller, not the resolved one.
    s->source = path;
    // Chains are linked only after the whole sheet has been read, since a qualified style may come
    // before its base.
    _STYLESsetupQualStyles(s, 0);
    _STYLESresetDefaults(s);
    return s;
}

}  // namespace

_Styles* STYLESnewFromFile(const char* collectionDir, const char* path) {
    return readFile(collectionDir, path, false);
}

_Styles* STYLESnewFromFileWithAll(const char* collectionDir, const char* path, _Ilist** entities,
                                  _Strpool** values, void* callback) {
    (void)callback;
    // An editing read keeps comments, entity declarations and entity references, and creates the
    // entity list returned here.
    _Styles* s = readFile(collectionDir, path, true);
    if (entities) *entities = s ? s->entities : nullptr;
    if (values) *values = s ? s->valuePool : nullptr;
    return s;
}

// Builds an independent sheet: every value is pooled again into the new sheet, so nothing points
// into the source sheet's pools. Comments and entity lists are not carried over.
_Styles* STYLESnewFromSdb(_Styles* from) {
    if (!from) return nullptr;
    _Styles* s = STYLESnew();
    if (!s) return nullptr;
    s->sheetAttributes = _STYLESpoolValue(s, from->sheetAttributes);
    s->source = from->source;
    s->client = from->client;
    s->textProc = from->textProc;
    s->textData = from->textData;
    auto copyValues = [&](_StyleSoftStruct* dst, const _StyleSoftStruct* src) {
        for (int i = 0; i < STYLE_FIELD_COUNT; i++) dst->values[i] = _STYLESpoolValue(s, src->values[i]);
        dst->flagValue = _STYLESpoolValue(s, src->flagValue);
    };
    // Group-only styles are copied first, so each group's entry is in place before the named
    // styles that mention the group are added.
    for (_StyleSoftStruct* g : allEntries(from->groupPool)) {
        _StyleSoftStruct* copy = _STYLESnewSoftStyle(s, nullptr, g->group);
        if (copy) copyValues(copy, g);
    }
    for (_StyleSoftStruct* st : allEntries(from->stylePool)) {
        // Placeholders are skipped. The final _STYLESsetupQualStyles call rebuilds every chain,
        // and placeholders with it, from the copied names.
        if (!st->name) continue;
        _StyleSoftStruct* copy = _STYLESnewSoftStyle(s, st->name, st->group);
        if (copy) copyValues(copy, st);
    }
    _STYLESsetupQualStyles(s, 1);
    _STYLESresetDefaults(s);
    return s;
}
