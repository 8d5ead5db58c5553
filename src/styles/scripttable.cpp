// Table geometry: TABLEINFO answers, per cell element, where its column starts, how wide it is and how it is
// aligned, for four table models (AAP, Arbor, CALS and SQ); CALSCOLSPEC finds the COLSPEC element of a
// CALS entry. One table at a time is analysed and kept in a process-wide cache, so asking for every cell of
// a table reads its column definitions once.
//
// Malformed tables never divide by zero or index past the column array: a table without columns has no
// slots, and a column number past the table is clamped to its last column.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "base/strtab.h"
#include "styles/scriptint.h"

namespace {

enum { MODEL_AAP = 1, MODEL_ARBOR = 2, MODEL_CALS = 3, MODEL_SQ = 4 };
// Caps both uses of the gap: LEFT-INDENT adds half the gap and WIDTH subtracts the whole gap, each
// held at 144. With gap 400, LEFT-INDENT adds 144 rather than 200, and WIDTH subtracts 144 rather
// than 400.
const int kMaxHalfGap = 144;

// One column, or for CALS one SPANSPEC, in the table's units: thousandths of the table after
// scaling, otherwise points. A default slot is left-justified and spans one column.
struct Slot {
    // The element that defined the slot, which SPECLOC answers. AAP and Arbor slots leave it at 0.
    eid colspec = 0;
    int width = 0;
    int left = 0;
    char justify = 'L';
    char hrule = 'N';
    char vrule = 'N';
    int span = 1;
};

// The one analysed table. A model of 0 means nothing is loaded, and the next _scriptTable call
// loads the table around its element.
struct TableCache {
    _Et* et = nullptr;
    std::string book;  // identity of the book, so a new tree at a freed address is not taken for the old one
    eid table = 0;
    eid after = 0;
    // colNames maps a CALS COLNAME to its column number, from 1. spanNames maps a SPANNAME to the
    // slot number, from 1, of its SPANSPEC slot.
    std::map<std::string, int> colNames, spanNames;
    int model = 0;
    int tableWidth = 0;
    // The cell answered last and its column. Asking for that cell again reuses cell. Its right
    // sisters finish counting at it instead of walking the whole row.
    eid lastCell = 0;
    int lastColumn = 0;
    // The last cell's slot, with the widths of the columns it spans added and its own alignment
    // applied.
    Slot cell;
    std::vector<Slot> slots;
    int columns = 0;  // slots that are columns (CALS SPANSPEC slots follow them)
    // Assigning a default-constructed cache resets every field, including model to 0, so the next
    // call reloads.
    void clear() { *this = TableCache(); }
};
TableCache cache;

// Reports number 2000 of the script package. The empty defaults let a format with fewer than two
// %s be used.
void tableError(const char* format, const char* a = "", const char* b = "") {
    ERRerr(_SCRIPTerr(), 2000, format, a, b);
}

// Gives the empty string when e is 0 or the attribute is absent.
std::string attr(_Et* et, eid e, const char* name, int limit = 255) {
    char value[256];
    value[0] = 0;
    if (!e || !ETgetAttr(et, e, name, value, limit + 1, strXtab_lower)) return std::string();
    return value;
}

bool isType(_Et* et, eid e, const char* name) {
    return e && strxcmp(strXtab_lower, ETgetShortType(et, e), name) == 0;
}

// The element itself or its nearest ancestor of the type, or 0.
eid nearest(_Et* et, eid e, const char* name) {
    for (; e; e = ETgetParent(et, e))
        if (isType(et, e, name)) return e;
    return 0;
}

// Scans only direct children, left to right, and gives the first of that type.
eid firstChild(_Et* et, eid e, const char* name) {
    for (eid c = ETgetFChild(et, e); c; c = ETgetRSister(et, c))
        if (isType(et, c, name)) return c;
    return 0;
}

// Gives the direct children of that type in order. An e of 0 gives an empty list.
std::vector<eid> children(_Et* et, eid e, const char* name) {
    std::vector<eid> out;
    for (eid c = e ? ETgetFChild(et, e) : 0; c; c = ETgetRSister(et, c))
        if (isType(et, c, name)) out.push_back(c);
    return out;
}

// Any first child counts here.
bool hasTaggedChildren(_Et* et, eid e) { return ETgetFChild(et, e) != 0; }

// Widths are 16-bit quantities: a length outside that range (or not a number at all) is held at its edge,
// so sums of widths and positions cannot overflow.
int toWidth(double v) {
    // NaN is the only value unequal to itself, so NaN gives 0.
    if (!(v == v)) return 0;
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return (int)v;
}

// A column number or span read from an attribute, held within the largest table the cache describes.
int columnNumber(const std::string& text) {
    // Text that is not a number reads as 0, which callers take as no number. For example, "7"
    // gives 7 and "999999" gives 100000.
    long v = atol(text.c_str());
    return v < -100000 ? -100000 : v > 100000 ? 100000 : (int)v;
}

}  // namespace

// A length with its unit in points (72 to the inch).
double _scriptTableUnits(double value, const char* unit) {
    // A missing unit leaves the value as points.
    if (!unit || !*unit) return value;
    // Only the first letter decides, except for P. For example, "2.5cm" gives 2.5 * 72 / 2.54,
    // about 70.9.
    char u = (char)strXtab_upper[(unsigned char)unit[0]];
    switch (u) {
    // A proportional star width passes through unchanged.
    case '*': return value;
    case 'C': return value * 72 / 2.54;
    case 'I': return value * 72;
    case 'M': return value * 72 / 25.4;
    case 'P': {
        std::string w = unit;
        for (char& c : w) c = (char)strXtab_upper[(unsigned char)c];
        // Only "PC" and "PICAS" are 12 points each, so 3pc gives 36. Any other P unit, such as
        // "PT", is taken as points.
        return w == "PICAS" || w == "PC" ? value * 12 : value;
    }
    default:
        // An unknown unit is reported and its number is kept as points.
        tableError("Unknown unit '%s'", unit);
        return value;
    }
}

// The alignment letter of an attribute, or 0 when it is absent or empty.
char _scriptTableAlign(_Et* et, eid e, const char* name) {
    std::string v = attr(et, e, name);
    if (v.empty()) return 0;
    char c = (char)strXtab_upper[(unsigned char)v[0]];
    // Any value starting "CH" maps to 'R', like 'D', and any other C value maps to 'C'. So
    // "center" gives 'C', "char" gives 'R', and "justify" falls through to 'L'.
    if (c == 'C') return v.size() > 1 && strXtab_upper[(unsigned char)v[1]] == 'H' ? 'R' : 'C';
    if (c == 'D') return 'R';
    if (c == 'L' || c == 'R') return c;
    return 'L';
}

namespace {

// Splits "2.5cm" into its number and its unit.
double parseLength(const std::string& text, std::string* unit) {
    // Leading blanks are skipped and strtod reads the number. When there is no number the value is
    // 0 and the whole text is the unit: "*" gives 0 and "*", while " 3* " gives 3 and "*".
    const char* s = text.c_str();
    while (*s == ' ') s++;
    char* end = nullptr;
    double v = strtod(s, &end);
    if (end == s) v = 0;
    std::string u = end ? end : "";
    // The unit is trimmed of blanks at both ends. An all-blank rest gives an empty unit.
    size_t a = u.find_first_not_of(" "), b = u.find_last_not_of(" ");
    *unit = a == std::string::npos ? "" : u.substr(a, b - a + 1);
    return v;
}

// Each left is the running sum of the widths before it, never past the vector. Widths 100, 200,
// 300 give lefts 0, 100, 300.
void setLefts(std::vector<Slot>& slots, size_t count) {
    int left = 0;
    for (size_t i = 0; i < count && i < slots.size(); i++) {
        slots[i].left = left;
        left += slots[i].width;
    }
}

// Scales widths and left positions so that they add up to 1000.
void scaleTo1000(std::vector<Slot>& slots, size_t count) {
    // Integer division truncates, so the total can fall short of 1000: widths 1, 1, 1 become 333
    // each. A sum of 0 or less leaves the widths as they are.
    long sum = 0;
    for (size_t i = 0; i < count; i++) sum += slots[i].width;
    if (sum <= 0) return;
    for (size_t i = 0; i < count; i++) slots[i].width = (int)((long)slots[i].width * 1000 / sum);
    setLefts(slots, count);
}

// ---- AAP

bool loadAap(_Et* et, eid e) {
    // The table is the TBL around e. Rows are read under its TBY child when it has one, and
    // directly under TBL otherwise.
    eid tbl = nearest(et, e, "TBL");
    if (!tbl) {
        tableError("Cannot find '%s' expected in %s table", "TBL", "AAP");
        return false;
    }
    cache.table = tbl;
    eid tby = firstChild(et, tbl, "TBY");
    std::vector<eid> rows = children(et, tby ? tby : tbl, "ROW");
    if (rows.empty()) {
        tableError("Cannot find '%s' expected in %s table", "ROW", "AAP");
        // The table stays loaded without slots, so its cells answer from an empty slot record.
        return true;
    }
    // The column count comes from the C children of the first row alone, each given an equal
    // share. Three columns give widths of 333 and lefts 0, 333 and 666. When n is 0 the loop never
    // runs, so nothing divides.
    size_t n = children(et, rows[0], "C").size();
    cache.tableWidth = 1000;
    cache.slots.assign(n, Slot());
    for (size_t i = 0; i < n; i++) cache.slots[i].width = (int)(1000 / n);
    setLefts(cache.slots, n);
    cache.columns = (int)n;
    return true;
}

// What a model's cell rule finds: the cell element, its column (from 1), how many columns it spans and the
// alignment it asks for (0: the column's).
struct CellInfo {
    eid cell = 0;
    int column = 0;
    int span = 1;
    char justify = 0;
};

bool cellAap(_Et* et, eid e, CellInfo* info) {
    eid c = nearest(et, e, "C");
    if (!c) {
        tableError("Cell element is not of expected type '%s'", "C");
        return false;
    }
    info->cell = c;
    eid left = ETgetLSister(et, c);
    // AAP cells each take one column, so a cell right after the last one answered sits one column
    // further on.
    if (left && left == cache.lastCell) {
        info->column = cache.lastColumn + 1;
        return true;
    }
    int pos = 1;
    // The bool adds 1 for each C sister. Sisters of other types are not counted.
    for (eid s = ETgetLSister(et, c); s; s = ETgetLSister(et, s)) pos += isType(et, s, "C");
    info->column = pos;
    return true;
}

// ---- Arbor

bool loadArbor(_Et* et, eid e) {
    eid table = nearest(et, e, "TABLE");
    if (!table) {
        tableError("Cannot find '%s' expected in %s table", "TABLE", "ARBOR");
        return false;
    }
    cache.table = table;
    std::string ncols = attr(et, table, "NCOLS");
    long n = 0;
    // NCOLS gives the count. When it is missing that is reported, and the TABLECELL children of
    // the first TABLEROW are counted instead.
    if (!ncols.empty()) {
        n = atol(ncols.c_str());
    } else {
        tableError("Cannot find '%s' expected in %s table", "ncols attribute", "ARBOR");
        eid row = firstChild(et, table, "TABLEROW");
        if (!row)
            tableError("Cannot find '%s' expected in %s table", "TABLEROW", "ARBOR");
        else
            n = (long)children(et, row, "TABLECELL").size();
    }
    if (n < 0) n = 0;
    if (n > 1000) n = 1000;
    cache.slots.assign((size_t)n, Slot());
    cache.columns = (int)n;
    cache.tableWidth = 1000;
    // CWL is a colon-separated list of lengths. For example, "1in:2in" gives 72 and 144 points,
    // which scale to 333 and 666.
    std::string cwl = attr(et, table, "CWL", 1023);
    if (cwl.empty()) {
        tableError("Cannot find '%s' expected in %s table", "cwl attribute", "ARBOR");
        tableError("Cannot find '%s' expected in %s table", "CWL attribute portion", "ARBOR");
        // Without CWL every column gets width 1, which scales to equal shares.
        for (Slot& s : cache.slots) s.width = 1;
    } else {
        size_t start = 0;
        for (long i = 0; i < n; i++) {
            // start passes the end only after the last piece has been read. With "1in" and two
            // columns, the second column is reported and keeps width 0.
            if (start > cwl.size()) {
                tableError("Cannot find '%s' expected in %s table", "CWL attribute portion", "ARBOR");
                break;
            }
            size_t end = cwl.find(':', start);
            if (end == std::string::npos) end = cwl.size();
            std::string unit;
            double v = parseLength(cwl.substr(start, end - start), &unit);
            cache.slots[(size_t)i].width = toWidth(_scriptTableUnits(v, unit.c_str()));
            start = end + 1;
        }
    }
    // Lefts are set here as well because scaleTo1000 returns early, without setting them, when the
    // widths sum to 0 or less.
    setLefts(cache.slots, cache.slots.size());
    scaleTo1000(cache.slots, cache.slots.size());
    return true;
}

// A missing or non-numeric span reads as 1, and any span is held within 1 to 1000.
int spanOf(_Et* et, eid cell, const char* name) {
    std::string v = attr(et, cell, name);
    long s = v.empty() ? 1 : atol(v.c_str());
    return s < 1 ? 1 : s > 1000 ? 1000 : (int)s;
}

bool cellArbor(_Et* et, eid e, CellInfo* info) {
    eid c = nearest(et, e, "TABLECELL");
    if (!c) {
        tableError("Cell element is not of expected type '%s'", "TABLECELL");
        return false;
    }
    info->cell = c;
    // The column is 1 plus the SPN spans of the TABLECELL sisters to the left.
    int column = 1;
    for (eid s = ETgetLSister(et, c); s; s = ETgetLSister(et, s)) {
        if (!isType(et, s, "TABLECELL")) continue;
        // At the cell answered last, its known column plus its span finishes the sum. With that
        // cell at column 3 and SPN 2 directly to the left, this cell's column is 1 + 3 - 1 + 2 =
        // 5.
        if (s == cache.lastCell) {
            column += cache.lastColumn - 1 + spanOf(et, s, "SPN");
            break;
        }
        column += spanOf(et, s, "SPN");
    }
    info->column = column;
    info->span = spanOf(et, c, "SPN");
    info->justify = _scriptTableAlign(et, c, "CHJ");
    return true;
}

// ---- CALS

void traverseColSpecs(_Et* et, eid parent, bool firstPass, double* propSum) {
    // Numbers the leading COLSPEC children from 1 and stops at the first child that is neither a
    // COLSPEC nor a SPANSPEC. firstPass marks the TGROUP; otherwise the parent is a THEAD or TFOOT
    // whose COLSPECs overwrite the TGROUP's slots. Star widths add to *propSum.
    int n = 0;
    for (eid c = ETgetFChild(et, parent); c; c = ETgetRSister(et, c)) {
        if (isType(et, c, "SPANSPEC")) {
            // Both passes skip a SPANSPEC here. Only in THEAD or TFOOT is one reported.
            if (!firstPass) {
                tableError("SPANSPECs not allowed in THEAD/TFOOT");
                continue;
            }
            continue;
        }
        if (!isType(et, c, "COLSPEC")) break;
        if (hasTaggedChildren(et, c)) tableError("%s element is not EMPTY", "COLSPEC");
        n++;
        std::string name = attr(et, c, "COLNAME", 63);
        if (!name.empty()) {
            auto it = cache.colNames.find(name);
            if (it != cache.colNames.end()) {
                // In the TGROUP a duplicate name is reported and still numbered in order. In a
                // section, a COLSPEC named b redefines b's column, and an unnamed COLSPEC after it
                // takes the next column.
                if (firstPass)
                    tableError("Duplicate COLNAME '%s'", name.c_str());
                else
                    n = it->second;  // redefines the named column; counting goes on from it
            } else {
                cache.colNames[name] = n;
            }
        }
        std::string colnum = attr(et, c, "COLNUM");
        // A missing COLNUM, or a COLNUM of 0, is not compared with the position.
        if (!colnum.empty() && atol(colnum.c_str()) != 0 && atol(colnum.c_str()) != n)
            ERRerr(_SCRIPTerr(), 2000, "COLSPEC number %d has non-matching COLNUM (%d)", n, (int)atol(colnum.c_str()));
        if (n > 1000) break;
        // The slots grow to hold column n. Slots that are skipped keep their defaults.
        if ((size_t)n > cache.slots.size()) cache.slots.resize((size_t)n);
        Slot& slot = cache.slots[(size_t)n - 1];
        slot.colspec = c;
        char j = _scriptTableAlign(et, c, "ALIGN");
        if (j) slot.justify = j;
        std::string width = attr(et, c, "COLWIDTH");
        if (width.empty()) {
            ERRerr(_SCRIPTerr(), 2000, "%s value missing for column %d of table", "colwidth", n);
            // A missing COLWIDTH defaults to 72 points.
            slot.width = 72;
        } else if (width.find('*') != std::string::npos) {
            std::string unit;
            double v = parseLength(width, &unit);
            // For example, "2*" gives 2, while a bare "*", or a star value of 0 or less, gives 1.
            // Any star width therefore adds at least 1 to the sum.
            if (width.find_first_not_of(" *") == std::string::npos || v <= 0) v = 1;
            if (v > 32767) v = 32767;
            slot.width = toWidth(v);
            *propSum += v;
        } else {
            std::string unit;
            double v = parseLength(width, &unit);
            // A number without a unit counts 7 per unit, so "10" gives 70. A number with a unit is
            // converted to points, so "1in" gives 72.
            slot.width = toWidth(unit.empty() ? v * 7 : _scriptTableUnits(v, unit.c_str()));
        }
        if (n > cache.columns) cache.columns = n;
    }
}

void traverseSpanSpecs(_Et* et, eid tgroup) {
    // position counts every child, and spans counts the SPANSPECs placed so far.
    int position = 0, spans = 0;
    for (eid c = ETgetFChild(et, tgroup); c; c = ETgetRSister(et, c)) {
        position++;
        if (isType(et, c, "COLSPEC")) continue;
        if (!isType(et, c, "SPANSPEC")) break;
        if (position > 2000) break;
        // Its position among the children; one that falls among the columns goes after them.
        size_t at = (size_t)position - 1;
        // With 3 columns, SPANSPECs that are the 4th and 5th children take slots 4 and 5. A
        // SPANSPEC that comes before the COLSPECs is moved after the columns.
        if (at < (size_t)cache.columns) at = (size_t)cache.columns + (size_t)spans;
        spans++;
        if (at >= cache.slots.size()) cache.slots.resize(at + 1);
        Slot& slot = cache.slots[at];
        slot.colspec = c;
        std::string name = attr(et, c, "SPANNAME", 63);
        if (!name.empty()) cache.spanNames[name] = (int)at + 1;
        auto st = cache.colNames.find(attr(et, c, "NAMEST", 63));
        auto en = cache.colNames.find(attr(et, c, "NAMEEND", 63));
        // The span runs from the left of the NAMEST column to the right edge of the NAMEEND
        // column. Over three columns of 333 starting at 0, that gives left 0 and width 999. A
        // missing NAMEEND gives the NAMEST column alone, and an unknown NAMEST leaves the width at
        // 0.
        if (st != cache.colNames.end() && st->second >= 1 && st->second <= (int)cache.slots.size()) {
            const Slot& first = cache.slots[(size_t)st->second - 1];
            const Slot& last = en != cache.colNames.end() && en->second >= 1 && en->second <= (int)cache.slots.size()
                                   ? cache.slots[(size_t)en->second - 1]
                                   : first;
            slot.left = first.left;
            slot.width = last.left + last.width - first.left;
            if (slot.width < 0) slot.width = 0;
        }
        char j = _scriptTableAlign(et, c, "ALIGN");
        if (j) slot.justify = j;
    }
}

bool loadCals(_Et* et, eid e) {
    eid section = nearest(et, e, "TBODY");
    if (!section) section = nearest(et, e, "THEAD");
    if (!section) section = nearest(et, e, "TFOOT");
    if (!section) {
        tableError("Cannot find '%s' expected in %s table", "THEAD/TFOOT/TBODY", "CALS");
        return false;
    }
    // The TGROUP is searched from the section's parent upward.
    eid tgroup = nearest(et, ETgetParent(et, section), "TGROUP");
    if (!tgroup) {
        tableError("Cannot find '%s' expected in %s table", "TGROUP", "CALS");
        return false;
    }
    cache.table = tgroup;
    double groupSum = 0, sectionSum = 0;
    // TGROUP COLSPECs come first, then a THEAD or TFOOT overrides them. Lefts are recomputed after
    // each pass.
    traverseColSpecs(et, tgroup, true, &groupSum);
    setLefts(cache.slots, (size_t)cache.columns);
    if (!isType(et, section, "TBODY")) traverseColSpecs(et, section, false, &sectionSum);
    setLefts(cache.slots, (size_t)cache.columns);
    double sum = groupSum > sectionSum ? groupSum : sectionSum;
    // Star widths make the table 1000 wide. For example, "1*" and "2*" give widths 1 and 2 with
    // lefts 0 and 1, which scale to widths 333 and 666 with lefts 0 and 333.
    if (sum >= 1) {
        cache.tableWidth = 1000;
        for (int i = 0; i < cache.columns; i++) {
            cache.slots[(size_t)i].width = (int)(cache.slots[(size_t)i].width * 1000 / sum);
            cache.slots[(size_t)i].left = (int)(cache.slots[(size_t)i].left * 1000 / sum);
        }
    } else {
        // With no star widths the table's width is the sum of its columns in points, so "1in" and
        // "2in" give 216.
        cache.tableWidth = 0;
        for (int i = 0; i < cache.columns; i++) cache.tableWidth += cache.slots[(size_t)i].width;
    }
    // SPANSPEC slots are placed after scaling, so they copy already-scaled positions. The scaling
    // loop covers only the first columns slots, so they are not scaled twice.
    traverseSpanSpecs(et, tgroup);
    return true;
}

bool cellCals(_Et* et, eid e, CellInfo* info) {
    eid c = nearest(et, e, "ENTRY");
    if (!c) {
        tableError("Cell element is not of expected type '%s'", "ENTRY");
        return false;
    }
    info->cell = c;
    auto named = [&](const std::map<std::string, int>& pool, const std::string& name) {
        auto it = pool.find(name);
        return name.empty() || it == pool.end() ? 0 : it->second;
    };
    // The column comes from the first of these that is present: NAMEST, SPANNAME, COLNAME, COLNUM,
    // and finally the left sisters.
    int column = 0;
    int st = named(cache.colNames, attr(et, c, "NAMEST", 63));
    int span = named(cache.spanNames, attr(et, c, "SPANNAME", 63));
    if (st) {
        column = st;
        int en = named(cache.colNames, attr(et, c, "NAMEEND", 63));
        // A span is set only when NAMEEND lies after NAMEST: NAMEST column 2 and NAMEEND column 4
        // give span 3.
        if (en > st) info->span = en - st + 1;
    } else if (span) {
        // A SPANSPEC slot already holds the width of its columns, so the span stays 1.
        column = span;
    } else if (int cn = named(cache.colNames, attr(et, c, "COLNAME", 63))) {
        column = cn;
    } else if (int num = columnNumber(attr(et, c, "COLNUM"))) {
        column = num;
    } else {
        // count is the distance to each left sister, whatever its type. A sister two places to the
        // left with COLNUM 3 makes this column 5.
        int count = 1;
        for (eid s = ETgetLSister(et, c); s; s = ETgetLSister(et, s), count++) {
            int base = named(cache.colNames, attr(et, s, "COLNAME", 63));
            if (!base) base = columnNumber(attr(et, s, "COLNUM"));
            if (base) {
                column = base + count;
                break;
            }
        }
        // No sister places it, so the entry's number among its siblings, as ETgetChildNum gives
        // it, is the column.
        if (!column) column = (int)ETgetChildNum(et, c, 1);
    }
    // A table with no slots clamps the column to 0, which is then reported and replaced by 1.
    if (column > (int)cache.slots.size()) column = (int)cache.slots.size();
    if (column <= 0) {
        tableError("Assertion '%s' failed", "CALS colnum");
        column = 1;
    }
    info->column = column;
    info->justify = _scriptTableAlign(et, c, "ALIGN");
    return true;
}

// ---- SQ

bool loadSq(_Et* et, eid e) {
    // Without a TBLBODY ancestor, the body is the parent of the nearest TBLROWS.
    eid body = nearest(et, e, "TBLBODY");
    if (!body) {
        eid rows = nearest(et, e, "TBLROWS");
        body = rows ? ETgetParent(et, rows) : 0;
    }
    if (!body) {
        tableError("Cannot find '%s' expected in %s table", "TBLBODY", "SOFTQUAD");
        return false;
    }
    cache.table = body;
    std::string wd = attr(et, body, "TBLWD");
    // TBLWD defaults to 1000 and is held within the range of an int.
    long tableWidth = wd.empty() ? 1000 : atol(wd.c_str());
    cache.tableWidth = tableWidth > INT_MAX ? INT_MAX : tableWidth < -INT_MAX ? -INT_MAX : (int)tableWidth;
    eid defs = firstChild(et, body, "TBLCDEFS");
    if (!defs) {
        tableError("Cannot find '%s' expected in %s table", "TBLCDEFS", "SOFTQUAD");
        // Without a TBLCDEFS child the table stays loaded with no slots.
        return true;
    }
    int column = 0;
    // Reads at most 1000 column definitions.
    for (eid c = ETgetFChild(et, defs); c && column < 1000; c = ETgetRSister(et, c)) {
        if (!isType(et, c, "TBLCDEF")) {
            // Children that are not TBLCDEF are skipped. Only tagged ones are reported.
            if (ETgetElementType(et, c) & ET_TAGGED)
                tableError("Cannot find '%s' expected in %s table", "TBLCDEF", "SOFTQUAD");
            continue;
        }
        if (hasTaggedChildren(et, c)) tableError("%s element is not EMPTY as it should be", "TBLCDEF");
        column++;
        Slot slot;
        slot.colspec = c;
        // Each setting falls back from the TBLCDEF to TBLCDEFS, and the units fall back further to
        // TBLBODY.
        char j = _scriptTableAlign(et, c, "HALIGN");
        if (!j) j = _scriptTableAlign(et, defs, "HALIGN");
        slot.justify = j ? j : 'L';
        std::string width = attr(et, c, "COLWD");
        if (width.empty()) width = attr(et, defs, "COLWD");
        std::string units = attr(et, c, "TBLUNITS");
        if (units.empty()) units = attr(et, defs, "TBLUNITS");
        if (units.empty()) units = attr(et, body, "TBLUNITS");
        if (width.empty()) {
            ERRerr(_SCRIPTerr(), 2000, "%s value missing for column %d of table, SQ default = %d points",
                   "COLWD", column, 100);
            slot.width = 100;
        } else {
            std::string inlineUnit;
            double v = parseLength(width, &inlineUnit);
            // A unit written with the number overrides TBLUNITS.
            if (!inlineUnit.empty()) units = inlineUnit;
            std::string upper = units;
            for (char& ch : upper) ch = (char)strXtab_upper[(unsigned char)ch];
            // A percentage is a share of TBLWD, or of 100 when that width is 0 or less. With TBLWD
            // 500, a value of 20 gives 100.
            if (upper == "PERCENT")
                slot.width = toWidth(v * (cache.tableWidth > 0 ? cache.tableWidth : 100) / 100);
            else
                slot.width = toWidth(_scriptTableUnits(v, units.c_str()));
        }
        cache.slots.push_back(slot);
    }
    cache.columns = (int)cache.slots.size();
    setLefts(cache.slots, cache.slots.size());
    return true;
}

bool cellSq(_Et* et, eid e, CellInfo* info) {
    eid c = nearest(et, e, "TBLCELL");
    if (!c) {
        tableError("Cell element is not of expected type '%s'", "TBLCELL");
        return false;
    }
    info->cell = c;
    // COLSTART places the cell directly. Otherwise the COLSPAN spans of the TBLCELL sisters to the
    // left are summed.
    std::string start = attr(et, c, "COLSTART");
    int column;
    if (!start.empty()) {
        column = columnNumber(start);
    } else {
        column = 1;
        for (eid s = ETgetLSister(et, c); s; s = ETgetLSister(et, s)) {
            if (!isType(et, s, "TBLCELL")) continue;
            std::string ss = attr(et, s, "COLSTART");
            if (!ss.empty()) {
                // A sister with COLSTART ends the sum: directly to the left with COLSTART 2 and
                // COLSPAN 3, it puts this cell at 1 + 2 - 1 + 3 = 5.
                column += columnNumber(ss) - 1 + spanOf(et, s, "COLSPAN");
                break;
            }
            if (s == cache.lastCell) {
                column += cache.lastColumn - 1 + spanOf(et, s, "COLSPAN");
                break;
            }
            column += spanOf(et, s, "COLSPAN");
        }
    }
    info->column = column;
    info->span = spanOf(et, c, "COLSPAN");
    info->justify = _scriptTableAlign(et, c, "HALIGN");
    return true;
}

// The name is matched in any case. Any other name gives 0.
int modelOf(const char* name) {
    std::string u = name;
    for (char& c : u) c = (char)strXtab_upper[(unsigned char)c];
    return u == "AAP" ? MODEL_AAP : u == "ARBOR" ? MODEL_ARBOR : u == "CALS" ? MODEL_CALS : u == "SQ" ? MODEL_SQ : 0;
}

}  // namespace

void _scriptTable(char* result, int size, const char* modelName, const char* request, int gap, _Et* et, eid e) {
    // The answer starts as "0", so every early return answers 0.
    _SCRIPTput(result, size, "0");
    if (!et || !e) return;
    int model = modelOf(modelName);
    if (!model) {
        tableError("Unknown table DTD '%s'", modelName);
        // An unknown model is reported, then the cached table's model is used, or AAP when there
        // is none.
        model = cache.model ? cache.model : MODEL_AAP;
    }
    std::string key = _SCRIPTtreeKey(et);
    // Another tree address or serial key, or an element outside the cached table, drops the cache
    // so the table around e is loaded fresh.
    if (cache.et != et || cache.book != key || (cache.table && !ETisDescendant(et, e, cache.table))) cache.clear();
    if (!cache.model) {
        cache.et = et;
        cache.book = key;
        cache.model = model;
        bool loaded = model == MODEL_AAP     ? loadAap(et, e)
                      : model == MODEL_ARBOR ? loadArbor(et, e)
                      : model == MODEL_CALS  ? loadCals(et, e)
                                             : loadSq(et, e);
        // A failed load leaves nothing cached, so the next call tries to load again.
        if (!loaded) {
            cache.clear();
            return;
        }
        cache.after = ETgetFNonChild(et, 1, cache.table);
    } else if (cache.model != model) {
        // A different model for a loaded table is reported, and the answer still uses the cached
        // model.
        tableError("Can't change DTDs in mid-table");
    }
    int column;
    eid cell = e;
    // Several requests for one cell reuse cache.cell without recomputing it.
    if (e == cache.lastCell && cache.lastCell) {
        column = cache.lastColumn;
    } else {
        CellInfo info;
        bool ok = cache.model == MODEL_AAP     ? cellAap(et, e, &info)
                  : cache.model == MODEL_ARBOR ? cellArbor(et, e, &info)
                  : cache.model == MODEL_CALS  ? cellCals(et, e, &info)
                                               : cellSq(et, e, &info);
        if (!ok) return;
        cell = info.cell;
        column = info.column;
        if (column < 0) {
            tableError("Assertion '%s' failed", "colnum");
            column = 1;
        }
        // Column numbers past the table are clamped to its last slot; a table without slots answers from an
        // empty cell record.
        int n = (int)cache.slots.size();
        if (column > n) column = n;
        if (column < 1) column = 1;
        cache.cell = column <= n ? cache.slots[(size_t)column - 1] : Slot();
        if (info.justify) cache.cell.justify = info.justify;
        cache.cell.span = info.span;
        // The widths of the spanned columns are added, but never past the table's columns into the
        // span slots. Column 2 with span 2, over columns of 333, gives 666.
        for (int k = 1; k < info.span && column - 1 + k < n && column - 1 + k < cache.columns; k++)
            cache.cell.width += cache.slots[(size_t)(column - 1 + k)].width;
    }
    cache.lastCell = cell;
    cache.lastColumn = column;
    if (gap < 0) gap = 0;
    // An empty request means WIDTH. Request names are matched in any case.
    std::string req = request && *request ? request : "WIDTH";
    for (char& c : req) c = (char)strXtab_upper[(unsigned char)c];
    if (req == "LEFT-INDENT") {
        // The cell's left plus half the gap, at most 144: left 333 with gap 20 gives 343. A result
        // of 0 or less answers 1.
        int half = gap / 2 > kMaxHalfGap ? kMaxHalfGap : gap / 2;
        int v = cache.cell.left + half;
        _SCRIPTputf(result, size, "%d", v <= 0 ? 1 : v);
    } else if (req == "WIDTH") {
        // The width less the gap, at most 144: width 333 with gap 20 gives 313. Anything below 8
        // answers 7.
        int v = cache.cell.width - (gap > kMaxHalfGap ? kMaxHalfGap : gap);
        _SCRIPTputf(result, size, "%d", v < 8 ? 7 : v);
    } else if (req == "HRULE") {
        _SCRIPTputf(result, size, "%c", cache.cell.hrule);
    } else if (req == "VRULE") {
        _SCRIPTputf(result, size, "%c", cache.cell.vrule);
    } else if (req == "JUSTIFY" || req == "JUSTIFICATION") {
        _SCRIPTputf(result, size, "%c", cache.cell.justify);
    } else if (req == "SPECLOC") {
        _SCRIPTputLong(result, size, (long)cache.cell.colspec);
    } else if (req == "TABLEWIDTH") {
        _SCRIPTputLong(result, size, (long)cache.tableWidth);
    } else {
        // An unknown request is reported and the answer stays "0".
        tableError("Unknown table request '%s'", request);
    }
}

namespace {

// The arguments are TABLEINFO(model, request, gap, element). An empty element means the context
// element, and a missing gap reads as 0.
void fnTableInfo(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 4);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    _Et* et = _SCRIPT__context.et;
    const char* el = _SCRIPTarg(argc, argv, 4);
    eid e = *el ? _SCRIPTelementNumber(el) : _SCRIPT__context.element;
    _scriptTable(r, size, _SCRIPTarg(argc, argv, 1), _SCRIPTarg(argc, argv, 2), atoi(_SCRIPTarg(argc, argv, 3)), et, e);
}

// Finds the COLNAME of the nearest ENTRY, then climbs from the element to the nearest TABLE or
// TGROUP. It answers the number of the child ETgetAttrChild finds there with that COLNAME, trying
// SPANNAME next. Every missing step answers 0.
void fnCalsColSpec(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    _SCRIPTput(r, size, "0");
    _Et* et = _SCRIPT__context.et;
    if (!et) return;
    const char* el = _SCRIPTarg(argc, argv, 1);
    eid e = *el ? _SCRIPTelementNumber(el) : _SCRIPT__context.element;
    eid entry = nearest(et, e, "ENTRY");
    if (!entry) return;
    std::string name = attr(et, entry, "COLNAME", 63);
    if (name.empty()) return;
    eid top = e;
    while (top && !isType(et, top, "TABLE") && !isType(et, top, "TGROUP")) top = ETgetParent(et, top);
    if (!top) return;
    eid found = ETgetAttrChild(et, top, "COLNAME", name.c_str());
    if (!found) found = ETgetAttrChild(et, top, "SPANNAME", name.c_str());
    _SCRIPTputLong(r, size, (long)found);
}

}  // namespace

int _SCRIPTaddTableFunctions(_Script* s) {
    int r = SCRIPTaddFunction(s, "TABLEINFO", fnTableInfo);
    // The second function is registered even when the first fails. The result is nonzero only when
    // both registrations succeed.
    r = SCRIPTaddFunction(s, "CALSCOLSPEC", fnCalsColSpec) && r;
    return r;
}
