// The editing interface of style sheets: soft styles and groups, their property texts and comments, the
// property table's questions and the origin of a computed value. Changes act on the sheet in memory.
#include <stdio.h>
#include <string.h>

#include <string>

#include "base/os.h"
#include "base/path.h"
#include "base/str.h"
#include "base/strtab.h"
#include "styles/script.h"
#include "styles/stylesint.h"

namespace {

// Cuts the name to 255 bytes and upper-cases it through strXtab_upper, so a name and its first 255
// bytes give the same key; "para" gives "PARA".
std::string upperCut(const char* name) {
    std::string u = name;
    if (u.size() > 255) u.resize(255);
    for (char& c : u) c = (char)strXtab_upper[(unsigned char)c];
    return u;
}

}  // namespace

// The style found counts only if its pooled name equals the key byte for byte. Otherwise, when
// create is set, a new style is made under the key and the qualified styles are set up again,
// clearing first.
_StyleSoftStruct* STYLESquerySoft(_Styles* s, const char* name, char create) {
    if (!s || !name) return nullptr;
    std::string key = upperCut(name);
    _StyleSoftStruct* found = _STYLESfindSoftStyle(s, key.c_str());
    if (found && found->name && key == found->name) return found;
    if (!create) return nullptr;
    _StyleSoftStruct* soft = _STYLESnewSoftStyle(s, key.c_str(), nullptr);
    _STYLESsetupQualStyles(s, 1);
    return soft;
}

// Group names are looked up as given, not upper-cased. A group made here has a null name, which
// the inquiry functions below use to tell a group from a style.
_StyleSoftStruct* STYLESqueryGroup(_Styles* s, const char* name, char create) {
    if (!s || !name) return nullptr;
    _StyleSoftStruct* g = (_StyleSoftStruct*)STRPOOLfind(s->groupPool, name);
    if (g || !create) return g;
    return _STYLESnewSoftStyle(s, nullptr, name);
}

// The memo of types is forgotten before anything else, since the style a type name finds changes
// with the rename.
void STYLESrenameSoftStyle(_StyleSoftStruct* style, const char* name) {
    if (!style || !name) return;
    _Styles* s = style->sheet;
    _STYLESsoftChanged(s);
    if (style->name) {
        // Only a pool entry that points to this style is removed, so a name held by another record
        // stays in the pool.
        if (STRPOOLfind(s->stylePool, style->name) == style) STRPOOLdelete(s->stylePool, style->name);
        std::string key = upperCut(name);
        _StyleSoftStruct* old = (_StyleSoftStruct*)STRPOOLfind(s->stylePool, key.c_str());
        // A named style already under the new key is removed, so the two never compete for one
        // pool entry.
        if (old && old->name) _STYLESremoveSoftStyle(s, old);
        style->name = STRPOOLadd(s->stylePool, key.c_str(), style);
        // The comma count is taken from the new pooled name: "A,B,C" gives 2.
        style->commas = 0;
        for (const char* p = style->name; *p; p++) style->commas += *p == ',';
    } else if (style->group) {
        if (STRPOOLfind(s->groupPool, style->group) == style) STRPOOLdelete(s->groupPool, style->group);
        style->group = STRPOOLadd(s->groupPool, name, style);
    }
    // Both branches end here, so the qualified styles are rebuilt after a style rename and after a
    // group rename alike.
    _STYLESsetupQualStyles(s, 1);
}

void STYLESdeleteSoftStyle(_StyleSoftStruct* style) {
    if (style) _STYLESremoveSoftStyle(style->sheet, style);
}

// Only named styles carry a group. The pool entry keeps the record it already had (found by
// STRPOOLfind), so setting a style's group never replaces a group record; a null group clears it.
void STYLESsetSoftGroup(_StyleSoftStruct* style, const char* group) {
    if (!style || !style->name) return;
    _Styles* s = style->sheet;
    _STYLESmergesChanged(s);
    style->group = group ? STRPOOLadd(s->groupPool, group, STRPOOLfind(s->groupPool, group)) : nullptr;
}

// Field numbers outside the table are ignored. The remembered merges are forgotten because merging
// this style now gives a different body.
void STYLESsetSoftField(_StyleSoftStruct* style, StyleFields field, const char* value) {
    if (!style || field < 0 || field >= STYLE_FIELD_COUNT) return;
    style->values[field] = _STYLESpoolValue(style->sheet, value);
    _STYLESmergesChanged(style->sheet);
}

// Only STYLE_FLAG_COLUMN has a slot; every other flag is ignored.
void STYLESsetSoftFlag(_StyleSoftStruct* style, StyleFlagFields flag, const char* value) {
    if (!style || flag != STYLE_FLAG_COLUMN) return;
    style->flagValue = _STYLESpoolValue(style->sheet, value);
    _STYLESmergesChanged(style->sheet);
}

const char* STYLESinqSoftField(_StyleSoftStruct* style, StyleFields field) {
    return style && field >= 0 && field < STYLE_FIELD_COUNT ? style->values[field] : nullptr;
}

const char* STYLESinqSoftFlag(_StyleSoftStruct* style, StyleFlagFields flag) {
    return style && flag == STYLE_FLAG_COLUMN ? style->flagValue : nullptr;
}

const char* STYLESinqSoftName(_StyleSoftStruct* style) { return style ? style->name : nullptr; }
const char* STYLESinqSoftGroup(_StyleSoftStruct* style) { return style && style->name ? style->group : nullptr; }
const char* STYLESinqGroupName(_StyleSoftStruct* style) { return style && !style->name ? style->group : nullptr; }
_Styles* STYLESinqDatabaseFromSoftStyle(_StyleSoftStruct* style) { return style ? style->sheet : nullptr; }

// Copies the named styles, in pool order, into softGen; STYLESnextSoftGen then hands them out one
// by one. A walk must start here, and it sees the styles as they were at this call.
void STYLESstartSoftGen(_Styles* s) {
    if (!s) return;
    s->softGen.clear();
    s->softGenNames.clear();
    char* str;
    void* data;
    STRPOOLstartSeq(s->stylePool);
    while (STRPOOLnextSeq(s->stylePool, &str, &data)) {
        _StyleSoftStruct* st = (_StyleSoftStruct*)data;
        if (st && st->name) {
            s->softGen.push_back(st);
            s->softGenNames.push_back(str);
        }
    }
    s->softGenAt = 0;
}

// Gives 0 once the copy is used up or s is null. The name handed out is the style's pooled name,
// not the copy kept in softGenNames.
int STYLESnextSoftGen(_Styles* s, _StyleSoftStruct** style, char** name) {
    if (!s || s->softGenAt >= s->softGen.size()) return 0;
    _StyleSoftStruct* st = s->softGen[s->softGenAt++];
    if (style) *style = st;
    if (name) *name = st->name;
    return 1;
}

// Skips pool entries with no record, such as a group name pooled only by STYLESsetSoftGroup.
void STYLESstartGroupGen(_Styles* s) {
    if (!s) return;
    s->groupGen.clear();
    char* str;
    void* data;
    STRPOOLstartSeq(s->groupPool);
    while (STRPOOLnextSeq(s->groupPool, &str, &data))
        if (data) s->groupGen.push_back((_StyleSoftStruct*)data);
    s->groupGenAt = 0;
}

int STYLESnextGroupGen(_Styles* s, _StyleSoftStruct** group, char** name) {
    if (!s || s->groupGenAt >= s->groupGen.size()) return 0;
    _StyleSoftStruct* g = s->groupGen[s->groupGenAt++];
    if (group) *group = g;
    if (name) *name = g->group;
    return 1;
}

// Sheet attributes and every comment setter below only pool text; none of them forgets the
// remembered merges.
void STYLESsetSheetAttributes(_Styles* s, const char* text) {
    if (s) s->sheetAttributes = _STYLESpoolValue(s, text);
}
void STYLESsetSheetComment(_Styles* s, const char* text) {
    if (s) s->sheetComment = _STYLESpoolValue(s, text);
}
const char* STYLESinqSheetComment(_Styles* s) { return s ? s->sheetComment : nullptr; }
void STYLESsetStyleComment(_StyleSoftStruct* st, const char* text) {
    if (st) st->styleComment = _STYLESpoolValue(st->sheet, text);
}
const char* STYLESinqStyleComment(_StyleSoftStruct* st) { return st ? st->styleComment : nullptr; }
void STYLESsetFieldComment(_StyleSoftStruct* st, StyleFields f, const char* text) {
    if (st && f >= 0 && f < STYLE_FIELD_COUNT) st->comments[f] = _STYLESpoolValue(st->sheet, text);
}
const char* STYLESinqFieldComment(_StyleSoftStruct* st, StyleFields f) {
    return st && f >= 0 && f < STYLE_FIELD_COUNT ? st->comments[f] : nullptr;
}
void STYLESsetFlagComment(_StyleSoftStruct* st, StyleFlagFields f, const char* text) {
    if (st && f == STYLE_FLAG_COLUMN) st->flagComment = _STYLESpoolValue(st->sheet, text);
}
const char* STYLESinqFlagComment(_StyleSoftStruct* st, StyleFlagFields f) {
    return st && f == STYLE_FLAG_COLUMN ? st->flagComment : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Value names of the property table, read once per process from the locale's "values" message file:
// message n holds the names of set n separated by ";".

namespace {

bool valueNamesLoaded = false;

// For each list, every entry pointing to it is cleared before its strings and array are freed.
// Three entries of set 2 sharing one list free it once.
void freeValueNames() {
    for (StyleTableEntry* e = style_table; e->aliases[0]; e++) {
        if (!e->valueNames) continue;
        // Entries of one set share their list: free it once.
        char** names = e->valueNames;
        for (StyleTableEntry* o = style_table; o->aliases[0]; o++)
            if (o->valueNames == names) o->valueNames = nullptr;
        for (char** n = names; *n; n++) OSfree(*n);
        OSfree(names);
    }
    valueNamesLoaded = false;
}

// The flag is set before the file is opened, so a missing or unreadable file is not tried again in
// this process.
void loadValueNames(const char* directory) {
    if (valueNamesLoaded || !directory) return;
    valueNamesLoaded = true;
    OSregisterCleanupProc(freeValueNames);
    char path[PATH_BUFSIZE];
    PATHsprintf(path, PATH_LOCALE_TXT, directory, "values");
    FILE* f = path[0] ? OSfopenRegular(path) : nullptr;
    if (!f) return;
    std::string sets[10];
    char line[1024];
    // A line such as "3 a;b" fills set 3 with "a;b". Lines not starting with a number from 1 to 9
    // are skipped, and a later line for the same set replaces the earlier one.
    while (OSreadLine(f, line, sizeof line) >= 0) {
        char* p = line;
        long n = strtol(p, &p, 10);
        if (p == line || n < 1 || n > 9) continue;
        while (*p == ' ' || *p == '\t') p++;
        sets[n] = p;
    }
    OSfclose(f);
    for (int set = 1; set <= 9; set++) {
        if (sets[set].empty()) continue;
        std::string list = sets[set];
        // One name per semicolon plus one, and one more slot for the null end. "a;;b" counts 3;
        // its empty piece is skipped, so names holds a, b and calloc's nulls.
        int count = 1;
        for (char c : list) count += c == ';';
        char** names = (char**)OScalloc((int)sizeof(char*) * (count + 1));
        // On failure loading stops there: sets already attached keep their lists, later sets get
        // none.
        if (!names) return;
        int k = 0;
        size_t start = 0;
        // The bound includes size() so the piece after the last ';' is read; start then passes the
        // end and the loop stops.
        while (start <= list.size()) {
            size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            std::string one = list.substr(start, end - start);
            if (!one.empty()) names[k++] = strmake(one.c_str());
            start = end + 1;
        }
        for (StyleTableEntry* e = style_table; e->aliases[0]; e++)
            if (e->valueSet == set) e->valueNames = names;
    }
}

// Letter, integer and flag defaults travel as integers inside the pointer; every other type gives
// its string default.
void* defaultOf(StyleTableEntry* e) {
    switch (e->type) {
    case STYLE_TYPE_LETTER: return (void*)(intptr_t)e->letterDefault;
    case STYLE_TYPE_INTEGER:
    case STYLE_TYPE_FLAG: return (void*)(intptr_t)e->integerDefault;
    default: return (void*)e->stringDefault;
    }
}

// The first entry without an alias ends the table and stands for "no such entry".
StyleTableEntry* endEntry() {
    StyleTableEntry* e = style_table;
    while (e->aliases[0]) e++;
    return e;
}

}  // namespace

// Value names come from directory, else from the data directory when a sheet is given, else they
// are not loaded. An unknown field gives the end entry and leaves the out-parameters untouched.
StyleTableEntry* STYLESqueryFieldEntry(_Styles* s, const char* directory, StyleFields field, char** name,
                                       StyleValueType* type, char* inherited, void** defaultValue,
                                       char*** valueNames) {
    loadValueNames(directory ? directory : s ? OSgetDataDir() : nullptr);
    StyleTableEntry* e = _STYLEStableEntry(field, false);
    if (!e) return endEntry();
    if (name) *name = (char*)e->aliases[0];
    if (type) *type = e->type;
    // Fields up to STYLE_INHERITED_LAST count as inherited.
    if (inherited) *inherited = field <= STYLE_INHERITED_LAST;
    if (defaultValue) *defaultValue = defaultOf(e);
    if (valueNames) *valueNames = e->valueNames;
    return e;
}

StyleTableEntry* STYLESqueryFlagEntry(_Styles* s, StyleFlagFields flag, char** name, char* inherited,
                                      void** defaultValue) {
    (void)s;
    StyleTableEntry* e = _STYLEStableEntry(flag, true);
    if (!e) return endEntry();
    if (name) *name = (char*)e->aliases[0];
    // Of the flags only STYLE_FLAG_COLUMN counts as inherited.
    if (inherited) *inherited = flag == STYLE_FLAG_COLUMN;
    if (defaultValue) *defaultValue = defaultOf(e);
    return e;
}

// Walks from the element up through its parents. At each one it takes the soft style of its
// upper-cased type, redirected by that style's STYLE_SELECT script when it has one, and returns
// the first style, then its group, that sets the property. how tells whether it was own, selected,
// grouped or from an ancestor.
_StyleSoftStruct* STYLESqueryOrigin(_Styles* s, _StyleStruct* style, int property, char isFlag, int* how) {
    if (how) *how = STYLE_ORIGIN_OWN;
    if (!s || !style || !style->et) return nullptr;
    // Only the table's properties have values to look for.
    if (isFlag ? property != STYLE_FLAG_COLUMN : property < 0 || property >= STYLE_FIELD_COUNT) return nullptr;
    _Et* et = style->et;
    bool inheritedProperty = isFlag ? property == STYLE_FLAG_COLUMN : property >= 0 && property <= STYLE_INHERITED_LAST;
    auto gives = [&](_StyleSoftStruct* st) {
        return st && (isFlag ? st->flagValue != nullptr : st->values[property] != nullptr);
    };
    // A negative element id is walked from its magnitude.
    long start = style->eid < 0 ? -style->eid : style->eid;
    bool atElement = true;
    for (eid e = (eid)start; e; e = ETgetParent(et, e)) {
        std::string type = _STYLESupperType(et, e);
        _StyleSoftStruct* soft = _STYLESfindSoftStyle(s, type.c_str());
        int kind = atElement ? STYLE_ORIGIN_OWN : STYLE_ORIGIN_ANCESTOR;
        // Asking about STYLE_SELECT itself is not redirected: the origin of the select script is
        // the style that holds it.
        if (soft && !(!isFlag && property == STYLE_SELECT) && soft->values[STYLE_SELECT] &&
            *soft->values[STYLE_SELECT]) {
            char buf[1024];
            // Makes this sheet the one computing for the evaluation; the destructor restores the
            // previous sheet when the block ends.
            _StylesComputing computing(s);
            // The script's result is cut to 1023 bytes and upper-cased before the lookup, as style
            // names are.
            strncpy(buf, SCRIPTevaluate(et, s->index, s->vars, e, soft->values[STYLE_SELECT]), sizeof buf - 1);
            buf[sizeof buf - 1] = 0;
            strxlate(strXtab_upper, buf);
            soft = _STYLESfindSoftStyle(s, buf);
            // Selection is reported only at the element; at ancestors the kind stays
            // STYLE_ORIGIN_ANCESTOR.
            if (atElement) kind = STYLE_ORIGIN_SELECT;
        }
        if (gives(soft)) {
            if (how) *how = kind;
            return soft;
        }
        _StyleSoftStruct* group = soft && soft->group ? (_StyleSoftStruct*)STRPOOLfind(s->groupPool, soft->group) : nullptr;
        if (gives(group)) {
            if (how) *how = atElement ? STYLE_ORIGIN_GROUP : STYLE_ORIGIN_ANCESTOR;
            return group;
        }
        // A property that is not inherited is looked for at the element alone.
        if (!inheritedProperty) return nullptr;
        atElement = false;
    }
    // Reached once the walk runs out of parents: "#ROOT" is the last place a value can come from.
    _StyleSoftStruct* root = _STYLESfindSoftStyle(s, "#ROOT");
    if (gives(root)) {
        if (how) *how = STYLE_ORIGIN_ANCESTOR;
        return root;
    }
    return nullptr;
}
