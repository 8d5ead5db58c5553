// Style sheets: loading sheet files, the property table, computed styles per element and the editing
// interface.
//
// A sheet file is SGML markup: <sheet ...> attributes, <style name="TYPE" group="G"> and <group name="G">
// elements holding one element per property (<font-size>12</font-size>). The sheet keeps the styles as
// written (soft styles, values as text) and computes the style of an element on demand: defaults, the
// inherited part of the parent's style, then the soft style that the element's long type selects, with
// script values evaluated for that element. Computed styles are cached per element and owned by the sheet
// until STYLESreset.
//
// Integer items hold two signed 16-bit values in one 32-bit word: the device units (points scaled by the
// zoom and the sheet's units per point) in the low half and the points (scaled by the zoom) in the high
// half. Readers and writers go through STYLESinqIntegerItem, STYLESinqIntegerPointsItem and the setters,
// never through the layout.
//
// STYLESqueryStyle takes the four arguments sheet, sub-style name, tree and element; callers that pass two
// more (a zero and a null) get null for a sub-style that the sheet does not define, where the four-argument
// form gives the element's style with nothing merged over it.
#ifndef TAVORIN_STYLES_STYLES_H
#define TAVORIN_STYLES_STYLES_H

#include <stdint.h>

#include "engine/et.h"

struct _Styles;
struct _StyleSoftStruct;
struct _Strpool;
struct _Ilist;

// Items of a computed style.
enum StyleFields {
    STYLE_FONT_FAMILY = 0,
    STYLE_FONT_WEIGHT = 1,
    STYLE_FONT_SLANT = 2,
    STYLE_FONT_VIDEO = 3,
    STYLE_FONT_SIZE = 4,
    STYLE_CHARACTER_SET = 5,
    STYLE_FOREGROUND = 6,
    STYLE_SCORE = 7,
    STYLE_LEFT_INDENT = 8,
    STYLE_RIGHT_INDENT = 9,
    STYLE_WIDTH = 10,
    STYLE_VERTICAL_OFFSET = 11,
    STYLE_LINE_SPACING = 12,
    STYLE_JUSTIFICATION = 13,
    STYLE_HIDE = 14,
    STYLE_FIRST_INDENT = 15,
    STYLE_SPACE_BEFORE = 16,
    STYLE_SPACE_AFTER = 17,
    STYLE_ICON_POSITION = 18,
    STYLE_HRULE = 19,
    STYLE_VRULE = 20,
    STYLE_BREAK_BEFORE = 21,
    STYLE_BREAK_AFTER = 22,
    STYLE_TITLE_TAG = 23,
    STYLE_SCRIPT = 24,
    STYLE_INLINE = 25,
    STYLE_ICON_TYPE = 26,
    STYLE_TEXT_BEFORE = 27,
    STYLE_TEXT_AFTER = 28,
    STYLE_SELECT = 29,
    STYLE_FIELD_COUNT = 30
};
// Items 0 to STYLE_INHERITED_LAST and the column flag are inherited from the parent.
#define STYLE_INHERITED_LAST 14

enum StyleFlagFields { STYLE_FLAG_COLUMN = 0, STYLE_FLAG_COUNT = 1 };

enum StyleValueType {
    STYLE_TYPE_FLAG = 0,
    STYLE_TYPE_INTEGER = 1,
    STYLE_TYPE_LETTER = 2,
    STYLE_TYPE_STRING = 3,
    STYLE_TYPE_SCRIPT = 4
};

// Unit kinds of integer properties.
enum StyleUnitKind { STYLE_UNIT_NONE = 0, STYLE_UNIT_LENGTH = 1, STYLE_UNIT_FONT = 2 };

// One entry of the property table.
struct StyleTableEntry {
    int number;                 // StyleFields value, or the StyleFlagFields value of a flag
    const char* aliases[5];     // null-terminated; the first is the property's name
    StyleValueType type;
    int unit;                   // StyleUnitKind
    char trim;                  // leading and trailing white space of a value is removed
    char letterDefault;         // letters
    int integerDefault;         // integers (points) and flags
    const char* stringDefault;  // strings (null: none)
    int valueSet;               // 1-9, 0 for none
    char** valueNames;          // null-terminated value names of the set, loaded on demand
};
// The table, in merge order; it ends with an entry whose aliases[0] is null.
extern StyleTableEntry style_table[];

// One slot of a computed style.
union StyleItem {
    int32_t integer;
    char letter;
    char* string;
};

// The items and flag word of a computed style. Elements whose items come out equal share one body (a book
// of a million elements has a few hundred different ones), so that a computed style costs its element a
// small record and the cache stays small enough to be read from memory quickly.
struct StyleBody {
    StyleItem items[STYLE_FIELD_COUNT];
    uint32_t flags;      // bit n is StyleFlagFields n
    uint32_t spare;      // always 0: bodies are compared byte for byte
};

// A computed style: the element it belongs to and its body. The body is shared and read-only while own is
// 0; the item setters give the record a body of its own first, so that a change stays that element's alone.
// Readers go through STYLESinq*Item, never through the layout.
struct _StyleStruct {
    _Styles* sheet;
    _Et* et;
    StyleBody* body;
    int32_t eid;         // negated for a sub-style record (its name is kept by the sheet)
    uint32_t own;        // 1 when the body belongs to this record alone
};

typedef void (*StylesVerifyCallback)(_Styles* sheet, void* data, _StyleStruct* style);

// ---- sheets
_Styles* STYLESnew(void);
_Styles* STYLESnewFromFile(const char* collectionDir, const char* path);
// The read for an editor: comments kept, CDATA entities kept as references; the entity list and value pool
// are given back through the pointers (null on failure). The callback is accepted and not called.
_Styles* STYLESnewFromFileWithAll(const char* collectionDir, const char* path, _Ilist** entities,
                                  _Strpool** values, void* callback);
_Styles* STYLESnewWithAll(_Ilist** entities, _Strpool** values);
_Styles* STYLESnewFromSdb(_Styles* sheet);
void STYLESdestroy(_Styles* sheet);
const char* STYLESinqSheetAttributes(_Styles* sheet);
// The file the sheet was read from, as given to STYLESnewFromFile ("" for a sheet made otherwise).
const char* STYLESinqSource(_Styles* sheet);
// A pointer the sheet's owner keeps with it (copies made by STYLESnewFromSdb take it too).
void STYLESsetClient(_Styles* sheet, void* client);
void* STYLESinqClient(_Styles* sheet);
// The sheet whose styles are being computed (its scripts evaluated) at this moment, null outside such a
// computation: a message reported meanwhile comes from that sheet.
_Styles* STYLESinqComputing(void);
// How the scripts of a sheet give an element's text (CONTENT): a new allocation (OSfree) of the subtree's
// text, at most limit - 1 characters. A sheet whose texts are written into HTML gives the text escaped, so that
// it never reads as markup; a sheet without a text function gives the text with the characters its SDATA
// entity references stand for (ETsdataShown). Copies made by STYLESnewFromSdb take the function too.
typedef char* (*StylesTextProc)(void* data, _Et* et, eid element, int limit);
void STYLESsetTextProc(_Styles* sheet, StylesTextProc proc, void* data);
// An element's text as the scripts evaluated now give it: through the text function of the sheet being
// computed (STYLESinqComputing), else ETdupAllTextShown with ETsdataShown (scripts evaluated outside a sheet,
// and sheets without one). A new allocation, null when there is no text.
char* STYLESdupElementText(_Et* et, eid element, int limit);
// The text a sheet shows for an SDATA entity reference, as the reader's views show it: the text before of the
// reference's style, or, where the sheet gives none, ETgetSdataText's (ETsdataShown). A shown of
// ETdupAllTextShown with the sheet as its data (null: no sheet); valid until the next call. Not for use while
// that sheet computes a style.
const char* STYLESshownSdata(void* sheet, _Et* et, eid reference);
// Whether a computed style shows its text as it stands, every blank and line end kept (justification
// verbatim: a listing); elsewhere a run of blanks shows as one (STRappendShown).
int STYLESisVerbatim(const _StyleStruct* style);
// The keeps of ETdupAllTextAsShown with a sheet as its data (null: none): whether the sheet shows the text
// verbatim. Not for use while that sheet computes a style.
int STYLESkeepsText(void* sheet, _Et* et, eid text);
_Styles* STYLESsetIndexId(_Styles* sheet, void* index);
_Styles* STYLESsetVars(_Styles* sheet, _Strpool* vars);
_Styles* STYLESsetVerifyCallback(_Styles* sheet, StylesVerifyCallback callback, void* data);
_Styles* STYLESaddCdata(_Styles* sheet);
void STYLESdeleteCdata(_Styles* sheet);

// ---- units and zoom (callers reset the cache after changing them)
_Styles* STYLESsetUnitsPerPoint(_Styles* sheet, double unitsPerPoint);
_Styles* STYLESsetZoomFactor(_Styles* sheet, double zoom);
double STYLESgetZoomFactor(_Styles* sheet);
_Styles* STYLESzoom(_Styles* sheet, double factor);

// ---- computed styles
_StyleStruct* STYLESqueryStyle(_Styles* sheet, const char* subStyle, _Et* et, unsigned long element,
                               int flags = -1, void* reserved = nullptr);
_StyleStruct* STYLESnewStyle(_Styles* sheet, _Et* et, long element, _StyleStruct* record);
_StyleStruct* STYLEScopyStyle(_StyleStruct* style, long element);
void STYLESreset(_Styles* sheet);
void STYLESclean(_Styles* sheet);
// A number that changes whenever the sheet's computed styles may come out differently: an explicit
// STYLESreset, a soft style added, removed or renamed, a new zoom or revelatory element. STYLESclean, which
// drops computed styles only to free memory, leaves it.
long STYLESinqGeneration(_Styles* sheet);
void STYLESsetIntegerItem(_StyleStruct* style, int item, int value);
void STYLESsetIntegerPointsItem(_StyleStruct* style, int item, int points);
void STYLESsetCharItem(_StyleStruct* style, int item, char value);
void STYLESsetStringItem(_StyleStruct* style, int item, const char* value);
void STYLESsetRevelatoryEid(_Styles* sheet, unsigned long element);
void STYLESsetRevelatory(_Styles* sheet, _Et* et, unsigned long element);
// Readers of computed items.
int STYLESinqIntegerItem(const _StyleStruct* style, int item);        // device units
int STYLESinqIntegerPointsItem(const _StyleStruct* style, int item);  // points
char STYLESinqCharItem(const _StyleStruct* style, int item);
const char* STYLESinqStringItem(const _StyleStruct* style, int item);
int STYLESinqFlagItem(const _StyleStruct* style, int flag);
// The word of an integer item from its two halves, and the halves of a word.
int32_t STYLESpackInteger(int points, int device);
int STYLESintegerDevice(int32_t word);
int STYLESintegerPoints(int32_t word);

// ---- editing
_StyleSoftStruct* STYLESquerySoft(_Styles* sheet, const char* name, char create);
_StyleSoftStruct* STYLESqueryGroup(_Styles* sheet, const char* name, char create);
void STYLESrenameSoftStyle(_StyleSoftStruct* style, const char* name);
void STYLESdeleteSoftStyle(_StyleSoftStruct* style);
void STYLESsetSoftGroup(_StyleSoftStruct* style, const char* group);
void STYLESsetSoftField(_StyleSoftStruct* style, StyleFields field, const char* value);
void STYLESsetSoftFlag(_StyleSoftStruct* style, StyleFlagFields flag, const char* value);
const char* STYLESinqSoftField(_StyleSoftStruct* style, StyleFields field);
const char* STYLESinqSoftFlag(_StyleSoftStruct* style, StyleFlagFields flag);
const char* STYLESinqSoftName(_StyleSoftStruct* style);
const char* STYLESinqSoftGroup(_StyleSoftStruct* style);
const char* STYLESinqGroupName(_StyleSoftStruct* style);
_Styles* STYLESinqDatabaseFromSoftStyle(_StyleSoftStruct* style);
void STYLESstartSoftGen(_Styles* sheet);
int STYLESnextSoftGen(_Styles* sheet, _StyleSoftStruct** style, char** name);
void STYLESstartGroupGen(_Styles* sheet);
int STYLESnextGroupGen(_Styles* sheet, _StyleSoftStruct** group, char** name);
void STYLESsetSheetAttributes(_Styles* sheet, const char* text);
void STYLESsetSheetComment(_Styles* sheet, const char* text);
const char* STYLESinqSheetComment(_Styles* sheet);
void STYLESsetStyleComment(_StyleSoftStruct* style, const char* text);
const char* STYLESinqStyleComment(_StyleSoftStruct* style);
void STYLESsetFieldComment(_StyleSoftStruct* style, StyleFields field, const char* text);
const char* STYLESinqFieldComment(_StyleSoftStruct* style, StyleFields field);
void STYLESsetFlagComment(_StyleSoftStruct* style, StyleFlagFields flag, const char* text);
const char* STYLESinqFlagComment(_StyleSoftStruct* style, StyleFlagFields flag);
StyleTableEntry* STYLESqueryFieldEntry(_Styles* sheet, const char* directory, StyleFields field, char** name,
                                       StyleValueType* type, char* inherited, void** defaultValue,
                                       char*** valueNames);
StyleTableEntry* STYLESqueryFlagEntry(_Styles* sheet, StyleFlagFields flag, char** name, char* inherited,
                                      void** defaultValue);
// How STYLESqueryOrigin found a value.
enum { STYLE_ORIGIN_OWN = 0, STYLE_ORIGIN_SELECT = 1, STYLE_ORIGIN_GROUP = 2, STYLE_ORIGIN_ANCESTOR = 3 };
_StyleSoftStruct* STYLESqueryOrigin(_Styles* sheet, _StyleStruct* style, int property, char isFlag, int* how);

// ---- reading the soft styles (tools and tests)
// The soft style that a long type name (or a qualified key) selects, or null.
_StyleSoftStruct* STYLESfindSoftStyle(_Styles* sheet, const char* key);
// The qualified styles chained to a plain name, in lookup order (most specific first); null at the end.
_StyleSoftStruct* STYLESinqChainNext(_StyleSoftStruct* style);
// The chain head of a base name (a real style or a placeholder without a name), or null.
_StyleSoftStruct* STYLESinqChainHead(_Styles* sheet, const char* base);

#endif
