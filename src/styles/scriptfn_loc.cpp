// Script functions that write addresses of elements that survive outside the system: TEIGEN writes an
// extended-pointer locator, HYTIMEGEN a name-and-tree locator as markup. An element with a non-empty ID
// attribute anchors a locator; the walk upward stops before the root pseudo-element.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/os.h"
#include "base/strtab.h"
#include "styles/scriptint.h"

namespace {

#define ARG(n) _SCRIPTarg(argc, argv, n)

// Returns the element's ID attribute value, or an empty string when the attribute is absent. An ID
// whose value is empty is treated like a missing one by both walks below, so it anchors nothing.
std::string idOf(_Et* et, eid e) {
    char value[256];
    value[0] = 0;
    if (!ETgetAttr(et, e, "ID", value, sizeof value, strXtab_lower)) return std::string();
    return value;
}

// An argument that is missing, empty or only spaces selects the context's current element. Any
// other text is read as an element number.
eid elementArg(int argc, char** argv, int n) {
    const char* t = ARG(n);
    while (*t == ' ') t++;
    return *t ? _SCRIPTelementNumber(t) : _SCRIPT__context.element;
}

// TEIGEN(element, form) walks up from the element until it meets an element with an ID, and puts
// each step in front of the path so that the path reads from the top down. With form P, if element
// 7 (child 2) sits under element 5 (child 1), and 5 sits under 3 with ID sec1, the path grows
// "2/", then "1/2/". It ends as "ID sec1 PATH 1/2".
void fnTeiGen(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 2);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    r[0] = 0;
    _Et* et = _SCRIPT__context.et;
    if (!et) return;
    eid e = elementArg(argc, argv, 1);
    // Element 0, or a number beyond the last element, gives an empty result.
    if (!e || e > ETgetLast(et, 1)) return;
    // Only the first character of the form argument counts, in any case. An empty argument gives 0
    // here, which falls to the tree form.
    char form = (char)strXtab_upper[(unsigned char)ARG(2)[0]];
    if (form != 'T' && form != 'P') form = 'R';  // tree form
    std::string path, id;
    // The walk stops at element 1 so that the root never adds a step. id keeps the value found at
    // the stopping element, or stays empty.
    for (eid x = e; x && x != 1; x = ETgetParent(et, x)) {
        id = idOf(et, x);
        if (!id.empty()) break;
        std::string step;
        if (form == 'P')
            step = std::to_string(ETgetChildNum(et, x, 0)) + "/";
        else if (form == 'T')
            step = std::string(ETgetShortType(et, x)) + "=" + std::to_string(ETgetChildNum(et, x, 1)) + "/";
        else
            step = "(" + std::to_string(ETgetChildNum(et, x, 1)) + " " + ETgetShortType(et, x) + ") ";
        path = step + path;
    }
    if (!path.empty()) {
        // Only the P and T forms end in "/". The tree form's steps each end in a space, and its
        // trailing space is kept, as in "TREE (1 DIV) (2 P) ".
        if (path.back() == '/') path.pop_back();
        path = (form == 'P' ? "PATH " : form == 'T' ? "TPATH " : "TREE ") + path;
    }
    // When the element itself carries the ID, the path is empty and the result is just "ID x " or
    // "ID (x) ".
    if (!id.empty()) path = (form == 'R' ? "ID (" + id + ") " : "ID " + id + " ") + path;
    _SCRIPTput(r, size, path.c_str());
}

// HYTIMEGEN(element, style, id). Unlike TEIGEN, a number past the last element is clamped to the
// last element rather than refused, and only 0 gives an empty result.
void fnHytimeGen(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 3);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    r[0] = 0;
    _Et* et = _SCRIPT__context.et;
    if (!et) return;
    eid e = elementArg(argc, argv, 1);
    eid last = ETgetLast(et, 1);
    if (e > last) e = last;
    if (!e) return;
    std::string style = ARG(2);
    for (char& c : style) c = (char)strXtab_upper[(unsigned char)c];
    // An empty or unknown style selects 0, the fully tagged form. The number indexes the start-tag
    // tables and both switches below.
    int number = style == "OMITTAG" ? 3 : style == "SHORTTAG" ? 2 : style == "NOFIXED" ? 1 : 0;
    std::string locId = ARG(3);
    // Without an id argument, the ids come from OStime(), so two calls that see the same time
    // value produce the same ids.
    if (locId.empty()) locId = "e" + std::to_string(OStime());
    std::string marks, id;
    // marks holds the child numbers from the top down, each followed by a space, for example "1 2
    // ".
    for (eid x = e; x && x != 1; x = ETgetParent(et, x)) {
        id = idOf(et, x);
        if (!id.empty()) break;
        marks = std::to_string(ETgetChildNum(et, x, 0)) + " " + marks;
    }
    bool element = !id.empty();
    // With an ID anchor, the name list names that ID as an element. Otherwise it names element 1's
    // name as an entity, or nothing if element 1 has no name.
    std::string name = element ? id : (ETgetName(et, 1) ? ETgetName(et, 1) : "");
    static const char* const startElement[] = {
        "<nmlist hytime='nmlist' nametype='element' obnames='nobnames'>",
        "<nmlist nametype='element' obnames='nobnames'>", "<nmlist element nobnames>", "<nmlist element nobnames>"};
    static const char* const startEntity[] = {
        "<nmlist hytime='nmlist' nametype='entity' obnames='nobnames'>",
        "<nmlist nametype='entity' obnames='nobnames'>", "<nmlist entity nobnames>", "<nmlist entity nobnames>"};
    std::string listStart = element ? startElement[number] : startEntity[number];
    std::string nameloc;
    switch (number) {
    case 0:
        nameloc = "<nameloc id='" + locId + ".1' hytime='nameloc'>" + listStart + name + "</nmlist></nameloc>";
        break;
    case 1: nameloc = "<nameloc id='" + locId + ".1'>" + listStart + name + "</nmlist></nameloc>"; break;
    case 2: nameloc = "<nameloc id='" + locId + ".1'>" + listStart + name + "</></>"; break;
    default: nameloc = "<nameloc id='" + locId + ".1'>" + listStart + name + "</nameloc>"; break;
    }
    // An element that is itself the anchor, or that is directly under element 1 with no ID, has no
    // marks and gets only the nameloc.
    if (marks.empty()) {
        _SCRIPTput(r, size, nameloc.c_str());
        return;
    }
    // locsrc points the tree locator at the nameloc's ".1" id, so the marks count from the named
    // element.
    std::string head = nameloc + "\n<treeloc id='" + locId + ".2' locsrc='" + locId + ".1'";
    std::string out;
    switch (number) {
    case 0:
        out = head + " hytime='treeloc'>\n<marklist hytime='marklist'>" + marks + "</marklist>\n</treeloc>";
        break;
    case 1: out = head + ">\n<marklist>" + marks + "</marklist>\n</treeloc>"; break;
    case 2: out = head + ">\n<marklist>" + marks + "</>\n</>"; break;
    default: out = head + "><marklist>" + marks + "</treeloc>"; break;
    }
    _SCRIPTput(r, size, out.c_str());
}

}  // namespace

// Both registrations are always tried. The result is 1 only when both succeed.
int _SCRIPTaddLocatorFunctions(_Script* s) {
    int r = SCRIPTaddFunction(s, "TEIGEN", fnTeiGen);
    r = SCRIPTaddFunction(s, "HYTIMEGEN", fnHytimeGen) && r;
    return r;
}
