// Script functions on the element tree, attributes and the environment. Elements travel as decimal element
// numbers; an empty or absent element argument means the current element of the evaluation.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/attr.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strpool.h"
#include "base/strtab.h"
#include "styles/scriptint.h"
#include "styles/styles.h"

ScriptKnownInfo _SCRIPT__knownInfo;

namespace {

#define ARG(n) _SCRIPTarg(argc, argv, n)

// The record of element e (not 0) as the caller evaluating e's scripts told it (_SCRIPTsetKnownInfo); null
// when it told another.
inline const EtElementInfo* knownInfo(_Et* et, eid e) {
    const ScriptKnownInfo& known = _SCRIPT__knownInfo;
    return e == known.element && ETgetSerial(et) == known.serial ? &known.info : nullptr;
}

_Et* tree() { return _SCRIPT__context.et; }

// Element argument n: empty or absent is the current element.
inline eid elementArg(int argc, char** argv, int n) {
    const char* t = ARG(n);
    while (*t == ' ') t++;
    return *t ? _SCRIPTelementNumber(t) : _SCRIPT__context.element;
}

size_t putElement(char* r, int size, eid e) { return _SCRIPTputLong(r, size, (long)e); }

bool typeMatches(_Et* et, eid e, const std::string& type) {
    if (type.empty() || type[0] == '*') return true;
    return strxcmp(strXtab_lower, ETgetShortType(et, e), type.c_str()) == 0;
}

void fnMe(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 1);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    putElement(r, size, tree() ? _SCRIPT__context.element : 0);
}

void fnRoot(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 1);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    const char* v = _SCRIPT__context.vars ? (const char*)STRPOOLfind(_SCRIPT__context.vars, "root") : nullptr;
    _SCRIPTput(r, size, v ? v : "1");
}

// LAST, FIRSTNONCHILD, NCHILDREN, TAG, QTAG, GCNUM, ABSCNUM, CONTENT, ATTRS: one optional element.
void fnOfElement(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 1);
    std::string name = argv[0];
    _SCRIPTdepend(name == "TAG" || name == "QTAG" ? SCRIPT_DEPEND_TYPE : SCRIPT_DEPEND_TREE);
    _Et* et = tree();
    bool text = name == "TAG" || name == "QTAG" || name == "CONTENT" || name == "ATTRS";
    if (!et) {
        _SCRIPTput(r, size, text ? "" : "0");
        return;
    }
    eid e = elementArg(argc, argv, 1);
    if (name == "LAST") {
        putElement(r, size, ETgetLast(et, e));
    } else if (name == "FIRSTNONCHILD") {
        putElement(r, size, ETgetFNonChild(et, 1, e));
    } else if (name == "NCHILDREN") {
        long n = 0;
        for (eid c = ETgetFChild(et, e); c; c = ETgetRSister(et, c)) n++;
        _SCRIPTputLong(r, size, n);
    } else if (name == "TAG") {
        _SCRIPTput(r, size, e ? ETgetShortType(et, e) : "");
    } else if (name == "QTAG") {
        _SCRIPTput(r, size, e ? ETgetType(et, e) : "");
    } else if (name == "GCNUM") {
        _SCRIPTputLong(r, size, e ? ETgetTagNum(et, e) : 0L);
    } else if (name == "ABSCNUM") {
        _SCRIPTputLong(r, size, ETgetChildNum(et, e, 0));
    } else if (name == "CONTENT") {
        // The text with the characters its entity references stand for, as the element shows it; escaped
        // where the sheet's texts are HTML.
        char* t = e ? STYLESdupElementText(et, e, SCRIPT_RESULT_SIZE) : nullptr;
        _SCRIPTput(r, size, t ? t : "");
        OSfree(t);
    } else {  // ATTRS
        const char* a = e ? ETgetAttrs(et, e) : nullptr;
        _SCRIPTput(r, size, a ? a : "");
    }
}

// CNUM keeps its answers for the book last asked about, so numbering siblings in document order costs a
// step or two each, also when one script numbers elements of several levels in turn (a section title
// numbered by its chapter and its section): the number is counted back over the left sisters only as far
// as the nearest one of the same type already answered, not over every sister from the first, which lie
// far apart in a large book. The answers are kept for the tree's serial number, which no other open carries,
// so a new tree opened at the address of a destroyed one never inherits them.
// The answers sit in a table with one place per element number modulo its size: elements are asked about in
// document order, so the answers of the last stretch of the book are at hand in neighbouring places, and an
// answer that a later element's takes the place of is counted again when asked for (an answer is only ever
// a shortcut). Each keeps the tree's number for the element's long type: sisters of equal numbers have equal
// types, so their short types are compared by name only when the numbers differ.
struct CnumAnswers {
    long book = -1;  // the tree's serial number; -1 before the first answer, when places is empty
    struct Answer {
        eid element;  // 0: none
        long number;
        long typeKey;  // _ETgetTypeKey of the element (-1: none)
    };
    static const size_t kPlaces = 1 << 15;
    std::vector<Answer> places;
    // Only while answering for the book of the places (they are there).
    const Answer* find(eid e) const {
        if (!e) return nullptr;
        const Answer& a = places[e & (kPlaces - 1)];
        return a.element == e ? &a : nullptr;
    }
    void put(eid e, long number, long typeKey) {
        if (e) places[e & (kPlaces - 1)] = Answer{e, number, typeKey};
    }
    void clear() { places.assign(kPlaces, Answer{0, 0, -1}); }
};
CnumAnswers cnumAnswers;

// Whether sister c (type number cKey) has the short type of element e (type number eKey), whose short type
// name is read into *name on first need.
bool sameShortType(_Et* et, eid e, long eKey, eid c, long cKey, std::string* name, bool* named) {
    if (eKey >= 0 && cKey == eKey) return true;
    if (!*named) {
        *name = e ? ETgetShortType(et, e) : "";
        *named = true;
    }
    return *name == ETgetShortType(et, c);
}

// CNUM of e (type number key) counted back from its left sister left (not 0) to the nearest sister of its
// type already answered, or to the first.
__attribute__((noinline)) long countBack(_Et* et, eid e, long key, eid left) {
    std::string name;
    bool named = false;
    long before = 0;  // sisters of the type between the element and the one reached
    for (eid c = left; c; c = ETgetLSister(et, c)) {
        if (const CnumAnswers::Answer* at = cnumAnswers.find(c)) {
            if (sameShortType(et, e, key, c, at->typeKey, &name, &named)) return at->number + before + 1;
        } else if (sameShortType(et, e, key, c, _ETgetTypeKey(et, c), &name, &named)) {
            before++;
        }
    }
    return before + 1;
}

long childNumber(_Et* et, eid e, long* typeKey) {
    if (const CnumAnswers::Answer* known = cnumAnswers.find(e)) {
        *typeKey = known->typeKey;
        return known->number;
    }
    // The element's type key and left sister from one read of its record.
    EtElementInfo info{0, -1, 0, 0};
    if (const EtElementInfo* known = e ? knownInfo(et, e) : nullptr)
        info = *known;
    else if (e)
        _ETgetElementInfo(et, e, &info);
    long key = *typeKey = info.typeKey;
    eid left = info.leftSister;
    if (!left) {
        // The first child of its parent is number 1; the root, which has no number, and anything else is
        // counted by the tree.
        eid parent = _SCRIPTparentOf(et, e);
        if (parent && ETgetFChild(et, parent) == e) return 1;
        return ETgetChildNum(et, e, 1);
    }
    // Most often the left sister is answered already and of the same type number.
    if (key >= 0) {
        const CnumAnswers::Answer* at = cnumAnswers.find(left);
        if (at && at->typeKey == key) return at->number + 1;
    }
    return countBack(et, e, key, left);
}

// CNUM of element e of tree et, counted.
__attribute__((noinline)) size_t cnumCounted(char* r, _Et* et, eid e) {
    long book = ETgetSerial(et);
    if (cnumAnswers.book != book) {
        cnumAnswers.clear();
        cnumAnswers.book = book;
    }
    // Answers are asked for in document order: the places a little further on are fetched meanwhile.
    __builtin_prefetch(&cnumAnswers.places[(e + 24) & (CnumAnswers::kPlaces - 1)], 1);
    long typeKey = -1;
    long number = childNumber(et, e, &typeKey);
    cnumAnswers.put(e, number, typeKey);
    return _SCRIPTputLong(r, SCRIPT_RESULT_SIZE, number);
}

// CNUM of element e of tree et. Most often, without a frame of its own: the element is answered already, or
// its record as told for its scripts names a left sister of the same type number that is answered.
size_t cnumAnswer(char* r, _Et* et, eid e) {
    CnumAnswers& a = cnumAnswers;
    if (e && ETgetSerial(et) == a.book) {
        __builtin_prefetch(&a.places[(e + 24) & (CnumAnswers::kPlaces - 1)], 1);
        if (const CnumAnswers::Answer* known = a.find(e)) return _SCRIPTputLong(r, SCRIPT_RESULT_SIZE, known->number);
        const ScriptKnownInfo& told = _SCRIPT__knownInfo;
        if (e == told.element && a.book == told.serial && told.info.leftSister && told.info.typeKey >= 0) {
            const CnumAnswers::Answer* at = a.find(told.info.leftSister);
            if (at && at->typeKey == told.info.typeKey) {
                long number = at->number + 1;
                a.put(e, number, told.info.typeKey);
                return _SCRIPTputLong(r, SCRIPT_RESULT_SIZE, number);
            }
        }
    }
    return cnumCounted(r, et, e);
}

void fnCnum(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 1);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    _Et* et = tree();
    if (!et) {
        _SCRIPTput(r, size, "0");
        return;
    }
    cnumAnswer(r, et, elementArg(argc, argv, 1));
}

void fnNChild(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 2);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    if (!tree()) {
        _SCRIPTput(r, size, "0");
        return;
    }
    const char* n = ARG(1);
    while (*n == ' ') n++;
    if ((*n | 32) >= 'a' && (*n | 32) <= 'z') {
        char letter[2] = {*n, 0};
        _SCRIPTbadArg(argv, 1, letter);
    }
    putElement(r, size, ETgetNChild(tree(), elementArg(argc, argv, 2), atol(n)));
}

void fnAttrChild(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 3);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    if (!tree() || argc < 2) {
        _SCRIPTput(r, size, "0");
        return;
    }
    putElement(r, size, ETgetAttrChild(tree(), elementArg(argc, argv, 3), argv[1], argv[2]));
}

// PARENT to RSIBLING: walks n matches along an axis: 'A' the ancestors (PARENT, ANCESTOR), 'N' the element
// and its ancestors (NEAREST), 'C' the children (CHILD, TYPECHILD), 'L' and 'R' the sisters to the left and
// right.
// One step along an axis from element from (0: none).
template <char axis>
inline eid navigationStep(_Et* et, eid from) {
    if (!from) return 0;
    switch (axis) {
    case 'A': return _SCRIPTparentOf(et, from);
    case 'N': return from;
    case 'C': return ETgetFChild(et, from);
    case 'L': return ETgetLSister(et, from);
    default: return ETgetRSister(et, from);
    }
}

// The navigation functions called without arguments: one step from the element, any type.
template <char axis>
size_t navigationAnswer(char* r, _Et* et, eid e) {
    return putElement(r, SCRIPT_RESULT_SIZE, navigationStep<axis>(et, e));
}

template <char axis>
void fnNavigate(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 3);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    _Et* et = tree();
    if (!et) {
        _SCRIPTput(r, size, "0");
        return;
    }
    eid e = _SCRIPT__context.element;
    auto step = [et](eid from) { return navigationStep<axis>(et, from); };
    if (argc == 0 || (argc == 1 && !*argv[1])) {
        // One step from the current element, any type.
        navigationAnswer<axis>(r, et, e);
        return;
    }
    std::string type;
    long n = 1;
    if (_SCRIPTisNumeric(ARG(1))) {
        e = elementArg(argc, argv, 1);
        if (argc >= 2) {
            if (_SCRIPTisNumeric(argv[2]) && *argv[2])
                _SCRIPTbadArg(argv, 2, argv[2]);
            else
                type = argv[2];
        }
    } else {
        type = argv[1];
        if (argc >= 2) {
            if (_SCRIPTisNumeric(argv[2]))
                e = elementArg(argc, argv, 2);
            else
                _SCRIPTbadArg(argv, 2, argv[2]);
        }
    }
    if (argc >= 3) {
        if (_SCRIPTisNumeric(argv[3]) && *argv[3])
            n = atol(argv[3]);
        else
            _SCRIPTbadArg(argv, 3, argv[3]);
    }
    while (!type.empty() && type.back() == ' ') type.pop_back();
    eid cur = step(e);
    long found = 0;
    while (cur) {
        if (typeMatches(et, cur, type) && ++found >= n) break;
        switch (axis) {
        case 'A':
        case 'N': cur = ETgetParent(et, cur); break;
        case 'C':
        case 'R': cur = ETgetRSister(et, cur); break;
        default: cur = ETgetLSister(et, cur); break;
        }
    }
    putElement(r, size, cur);
}

// CHILDREN, RSIBLINGS, SIBLINGS, LSIBLINGS, PARENTS: lists of "%ld " that stop before a number that would
// not fit.
void fnList(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 1);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    r[0] = 0;
    _Et* et = tree();
    if (!et) return;
    eid e = elementArg(argc, argv, 1);
    if (!e) return;
    std::string name = argv[0], out;
    auto add = [&](eid x) {
        std::string one = std::to_string((long)x) + " ";
        if (out.size() + one.size() > (size_t)size - 1) return false;
        out += one;
        return true;
    };
    if (name == "CHILDREN") {
        for (eid c = ETgetFChild(et, e); c && add(c); c = ETgetRSister(et, c)) {}
    } else if (name == "RSIBLINGS") {
        for (eid c = ETgetRSister(et, e); c && add(c); c = ETgetRSister(et, c)) {}
    } else if (name == "SIBLINGS" || name == "LSIBLINGS") {
        eid p = ETgetParent(et, e);
        for (eid c = p ? ETgetFChild(et, p) : e; c; c = ETgetRSister(et, c)) {
            if (name == "LSIBLINGS" && c == e) break;
            if (!add(c)) break;
        }
    } else {
        for (eid c = ETgetParent(et, e); c && add(c); c = ETgetParent(et, c)) {}
    }
    _SCRIPTput(r, size, out.c_str());
}

// ISFIRST, ISLAST (same long type), ISABSFIRST, ISABSLAST (any sibling): left tells the side, any whether
// every sister counts.
template <bool left, bool any>
size_t firstLastAnswer(char* r, _Et* et, eid e) {
    // Any sister answers ISABSFIRST and ISABSLAST: the element's type is read only to match sisters by it.
    // Sisters are matched by the tree's number for their long type first (equal numbers, equal types) and
    // by the names only when the numbers differ; the name is kept in a buffer that lasts, so that matching
    // allocates nothing.
    static std::string type;
    bool typeRead = false;
    long typeKey = -1;
    eid first = 0;
    if (const EtElementInfo* known = e && left ? knownInfo(et, e) : nullptr) {
        // The type key and the left sister as the record was read for the element's scripts.
        typeKey = any ? -1 : known->typeKey;
        first = known->leftSister;
    } else if (e) {
        typeKey = any ? -1 : _ETgetTypeKey(et, e);
        first = left ? ETgetLSister(et, e) : ETgetRSister(et, e);
    }
    bool result = true;
    for (eid c = first; c;
         c = left ? ETgetLSister(et, c) : ETgetRSister(et, c)) {
        bool same = any;
        if (!same) {
            long key = typeKey >= 0 ? _ETgetTypeKey(et, c) : -1;
            if (key >= 0 && key == typeKey) {
                same = true;
            } else {
                if (!typeRead) {
                    type = ETgetType(et, e);
                    typeRead = true;
                }
                same = type == ETgetType(et, c);
            }
        }
        if (same) {
            result = false;
            break;
        }
    }
    if (result) {
        memcpy(r, "TRUE", 5);
        return 4;
    }
    memcpy(r, "FALSE", 6);
    return 5;
}

template <bool left, bool any>
void fnIsFirstLast(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 1);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    _Et* et = tree();
    if (!et) {
        _SCRIPTput(r, size, "FALSE");
        return;
    }
    firstLastAnswer<left, any>(r, et, elementArg(argc, argv, 1));
}

std::string attrName(const char* raw) {
    std::string n = raw;
    size_t a = n.find_first_not_of(" \t\r\n"), b = n.find_last_not_of(" \t\r\n");
    n = a == std::string::npos ? "" : n.substr(a, b - a + 1);
    if (n.size() > 255) n.resize(255);
    return n;
}

// The attribute name of ATTR and INHERITEDATTR in place in its argument: white space at both ends removed,
// cut at 255 characters.
const char* trimAttrName(char* raw) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (blank(*raw)) raw++;
    size_t n = strlen(raw);
    while (n > 0 && blank(raw[n - 1])) n--;
    if (n > 255) n = 255;
    raw[n] = 0;
    return raw;
}

// ATTR and @ (inherited false), INHERITEDATTR (true).
template <bool inherited>
void fnAttr(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 2);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    _Et* et = tree();
    if (!et) {
        _SCRIPTput(r, size, "0");
        return;
    }
    static char none[1];
    const char* name = argc >= 1 && argv[1] ? trimAttrName(argv[1]) : none;
    eid e = elementArg(argc, argv, 2);
    // The value is read straight into the result: an element without it, or with an empty one, leaves
    // nothing there.
    for (; e; e = inherited ? ETgetParent(et, e) : 0) {
        if (ETgetAttr(et, e, name, r, size, strXtab_lower) && r[0]) return;
        if (!inherited) break;
    }
    r[0] = 0;
}

// ENV answers only the request's own MERO_ values: scripts come from sheets and documents that ship with
// books, so the rest of the server's environment stays out of their reach.
void fnEnv(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    _SCRIPTdepend(SCRIPT_DEPEND_OUTSIDE);
    std::string name = attrName(ARG(1));
    const char* v = name.compare(0, 5, "MERO_") == 0 ? OSgetenv(name.c_str()) : nullptr;
    _SCRIPTput(r, size, v ? v : "");
}

void fnVar(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    _SCRIPTdepend(SCRIPT_DEPEND_OUTSIDE);
    const char* v = _SCRIPT__context.vars ? (const char*)STRPOOLfind(_SCRIPT__context.vars, ARG(1)) : nullptr;
    _SCRIPTput(r, size, v ? v : "");
}

void fnPlatform(char* r, int size, int, char**) { _SCRIPTput(r, size, "UNIX"); }

void fnBookName(char* r, int size, int, char**) {
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    const char* n = tree() ? ETgetName(tree(), _SCRIPT__context.element ? _SCRIPT__context.element : 1) : nullptr;
    _SCRIPTput(r, size, n ? n : "");
}

void fnDir(char* r, int size, int argc, char** argv) {
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    r[0] = 0;
    std::string kind = ARG(1);
    for (char& c : kind) c = (char)strXtab_upper[(unsigned char)c];
    if (kind.compare(0, 3, "DAT") == 0) {
        _SCRIPTput(r, size, OSgetDataDir());
        return;
    }
    _Et* et = tree();
    if (!et) return;
    eid e = elementArg(argc, argv, 2);
    if (!e) e = 1;
    std::string dbase = ETgetDbase(et, e) ? ETgetDbase(et, e) : "";
    std::string book = ETgetName(et, e) ? ETgetName(et, e) : "";
    char path[PATH_BUFSIZE];
    path[0] = 0;
    if (kind.empty() || kind.compare(0, 4, "BOOK") == 0)
        PATHsprintf(path, PATH_BOOK_DIR, dbase.c_str(), book.c_str());
    else if (kind.compare(0, 3, "FIG") == 0)
        PATHsprintf(path, PATH_FIGURES, dbase.c_str(), book.c_str());
    else if (kind.compare(0, 3, "COL") == 0)
        _SCRIPTput(path, sizeof path, dbase.c_str());
    _SCRIPTput(r, size, path);
}

void fnResolvePublicId(char* r, int size, int argc, char** argv) {
    r[0] = 0;
    _Et* et = tree();
    eid e = elementArg(argc, argv, 3);
    if (!e) e = 1;
    std::string dbase = et && ETgetDbase(et, e) ? ETgetDbase(et, e) : "";
    std::string book = et && ETgetName(et, e) ? ETgetName(et, e) : "";
    char path[UTIL_PATH_SIZE];
    const char* pub = *ARG(1) ? ARG(1) : nullptr;
    const char* sys = *ARG(2) ? ARG(2) : nullptr;
    if (!UTILderiveEntityFile(OSgetDataDir(), dbase.c_str(), book.c_str(), sys, pub, path, 0)) return;
    // Only a file inside the book's collection or the data directory is named.
    std::string resolved;
    if (_SCRIPTpathAllowed(path, &resolved)) _SCRIPTput(r, size, path);
}

}  // namespace

std::string _SCRIPTtreeKey(_Et* et) { return et ? std::to_string(ETgetSerial(et)) : std::string(); }

int _SCRIPTaddTreeFunctions(_Script* s) {
    static const struct {
        const char* name;
        ScriptFunction f;
    } table[] = {{"ME", fnMe},
                 {"ROOT", fnRoot},
                 {"LAST", fnOfElement},
                 {"FIRSTNONCHILD", fnOfElement},
                 {"NCHILDREN", fnOfElement},
                 {"NCHILD", fnNChild},
                 {"ATTRCHILD", fnAttrChild},
                 {"PARENT", fnNavigate<'A'>},
                 {"ANCESTOR", fnNavigate<'A'>},
                 {"NEAREST", fnNavigate<'N'>},
                 {"CHILD", fnNavigate<'C'>},
                 {"TYPECHILD", fnNavigate<'C'>},
                 {"LSISTER", fnNavigate<'L'>},
                 {"LBROTHER", fnNavigate<'L'>},
                 {"LSIBLING", fnNavigate<'L'>},
                 {"RSISTER", fnNavigate<'R'>},
                 {"RBROTHER", fnNavigate<'R'>},
                 {"RSIBLING", fnNavigate<'R'>},
                 {"CHILDREN", fnList},
                 {"RSIBLINGS", fnList},
                 {"SIBLINGS", fnList},
                 {"LSIBLINGS", fnList},
                 {"PARENTS", fnList},
                 {"ANCESTORS", fnList},
                 {"TAG", fnOfElement},
                 {"QTAG", fnOfElement},
                 {"CONTENT", fnOfElement},
                 {"CNUM", fnCnum},
                 {"CHILDNUM", fnCnum},
                 {"ABSCNUM", fnOfElement},
                 {"GCNUM", fnOfElement},
                 {"ISFIRST", fnIsFirstLast<true, false>},
                 {"ISLAST", fnIsFirstLast<false, false>},
                 {"ISABSFIRST", fnIsFirstLast<true, true>},
                 {"ISABSLAST", fnIsFirstLast<false, true>},
                 {"@", fnAttr<false>},
                 {"ATTR", fnAttr<false>},
                 {"INHERITEDATTR", fnAttr<true>},
                 {"ATTRS", fnOfElement},
                 {"$", fnEnv},
                 {"ENV", fnEnv},
                 {"VAR", fnVar},
                 {"PLATFORM", fnPlatform},
                 {"BOOKNAME", fnBookName},
                 {"DIR", fnDir},
                 {"RESOLVEPUBLICID", fnResolvePublicId}};
    int r = 1;
    for (const auto& t : table) r = SCRIPTaddFunction(s, t.name, t.f);
    // Given their element, these read nothing but the tree.
    _SCRIPTaddTreeFunction(fnAttr<false>, 2, 2, 2);
    _SCRIPTaddTreeFunction(fnAttr<true>, 2, 2, 2);
    _SCRIPTaddTreeFunction(fnIsFirstLast<true, false>, 1, 1, 1);
    _SCRIPTaddTreeFunction(fnIsFirstLast<false, false>, 1, 1, 1);
    _SCRIPTaddTreeFunction(fnIsFirstLast<true, true>, 1, 1, 1);
    _SCRIPTaddTreeFunction(fnIsFirstLast<false, true>, 1, 1, 1);
    _SCRIPTaddTreeFunction(fnCnum, 1, 1, 1);
    _SCRIPTaddTreeFunction(fnOfElement, 1, 1, 1);
    // Called as NAME(), these answer for the context element.
    _SCRIPTaddContextAnswer(fnCnum, cnumAnswer, SCRIPT_DEPEND_TREE);
    _SCRIPTaddContextAnswer(fnIsFirstLast<true, false>, firstLastAnswer<true, false>, SCRIPT_DEPEND_TREE);
    _SCRIPTaddContextAnswer(fnIsFirstLast<false, false>, firstLastAnswer<false, false>, SCRIPT_DEPEND_TREE);
    _SCRIPTaddContextAnswer(fnIsFirstLast<true, true>, firstLastAnswer<true, true>, SCRIPT_DEPEND_TREE);
    _SCRIPTaddContextAnswer(fnIsFirstLast<false, true>, firstLastAnswer<false, true>, SCRIPT_DEPEND_TREE);
    _SCRIPTaddContextAnswer(fnNavigate<'A'>, navigationAnswer<'A'>, SCRIPT_DEPEND_TREE, navigationStep<'A'>);
    _SCRIPTaddContextAnswer(fnNavigate<'N'>, navigationAnswer<'N'>, SCRIPT_DEPEND_TREE, navigationStep<'N'>);
    _SCRIPTaddContextAnswer(fnNavigate<'C'>, navigationAnswer<'C'>, SCRIPT_DEPEND_TREE, navigationStep<'C'>);
    _SCRIPTaddContextAnswer(fnNavigate<'L'>, navigationAnswer<'L'>, SCRIPT_DEPEND_TREE, navigationStep<'L'>);
    _SCRIPTaddContextAnswer(fnNavigate<'R'>, navigationAnswer<'R'>, SCRIPT_DEPEND_TREE, navigationStep<'R'>);
    return r;
}
