// The text an SDATA entity reference shows where no style sheet gives one.
//
// A web page writes such a reference as an entity reference of its own name, and a browser shows the
// character HTML knows by that name. The reader's fonts and the printed page hold ISO 8859-1 text, so a
// reference to an entity of the ISO public entity sets shows the ISO 8859-1 character of that entity, or,
// for a typographic character that set lacks, its usual ASCII spelling. Any other name shows as the
// reference itself, as a browser shows a name HTML does not know.
#include <string.h>

#include "base/strtab.h"
#include "engine/et.h"

namespace {

struct IsoEntity {
    const char* name;
    const char* text;
};

// Names as the ISO sets spell them (case matters: &Agrave; and &agrave; differ). Texts are ISO 8859-1.
const IsoEntity kIsoEntities[] = {
    // Numeric and special graphic characters.
    {"half", "\xBD"}, {"frac12", "\xBD"}, {"frac14", "\xBC"}, {"frac34", "\xBE"}, {"frac18", "1/8"},
    {"frac38", "3/8"}, {"frac58", "5/8"}, {"frac78", "7/8"}, {"sup1", "\xB9"}, {"sup2", "\xB2"},
    {"sup3", "\xB3"}, {"plus", "+"}, {"plusmn", "\xB1"}, {"lt", "<"}, {"equals", "="}, {"gt", ">"},
    {"divide", "\xF7"}, {"times", "\xD7"}, {"curren", "\xA4"}, {"pound", "\xA3"}, {"dollar", "$"},
    {"cent", "\xA2"}, {"yen", "\xA5"}, {"num", "#"}, {"percnt", "%"}, {"amp", "&"}, {"ast", "*"},
    {"commat", "@"}, {"lsqb", "["}, {"bsol", "\\"}, {"rsqb", "]"}, {"lcub", "{"}, {"horbar", "-"},
    {"verbar", "|"}, {"rcub", "}"}, {"micro", "\xB5"}, {"deg", "\xB0"}, {"ordm", "\xBA"}, {"ordf", "\xAA"},
    {"sect", "\xA7"}, {"para", "\xB6"}, {"middot", "\xB7"}, {"larr", "<-"}, {"rarr", "->"},
    {"copy", "\xA9"}, {"reg", "\xAE"}, {"trade", "(TM)"}, {"brvbar", "\xA6"}, {"not", "\xAC"},
    {"excl", "!"}, {"iexcl", "\xA1"}, {"quot", "\""}, {"apos", "'"}, {"lpar", "("}, {"rpar", ")"},
    {"comma", ","}, {"lowbar", "_"}, {"hyphen", "-"}, {"period", "."}, {"sol", "/"}, {"colon", ":"},
    {"semi", ";"}, {"quest", "?"}, {"iquest", "\xBF"}, {"laquo", "\xAB"}, {"raquo", "\xBB"},
    {"lsquo", "'"}, {"rsquo", "'"}, {"ldquo", "\""}, {"rdquo", "\""}, {"nbsp", "\xA0"}, {"shy", ""},
    // Publishing characters.
    {"emsp", " "}, {"ensp", " "}, {"emsp13", " "}, {"emsp14", " "}, {"numsp", " "}, {"puncsp", " "},
    {"thinsp", " "}, {"hairsp", " "}, {"mdash", "--"}, {"ndash", "-"}, {"dash", "-"}, {"hellip", "..."},
    {"nldr", ".."}, {"mldr", "..."}, {"frac13", "1/3"}, {"frac23", "2/3"}, {"frac15", "1/5"},
    {"frac25", "2/5"}, {"frac35", "3/5"}, {"frac45", "4/5"}, {"frac16", "1/6"}, {"frac56", "5/6"},
    {"incare", "c/o"}, {"bull", "\xB7"}, {"caret", "^"}, {"lsquor", ","}, {"ldquor", ",,"},
    {"rsquor", "'"}, {"rdquor", "\""}, {"fflig", "ff"}, {"filig", "fi"}, {"fjlig", "fj"},
    {"ffilig", "ffi"}, {"ffllig", "ffl"}, {"fllig", "fl"},
    // Diacritical marks.
    {"acute", "\xB4"}, {"cedil", "\xB8"}, {"circ", "^"}, {"die", "\xA8"}, {"grave", "`"}, {"macr", "\xAF"},
    {"tilde", "~"}, {"uml", "\xA8"},
    // General technical characters.
    {"minus", "-"}, {"prime", "'"}, {"Prime", "\""}, {"Dot", "\xA8"},
    // Added Latin 1.
    {"Aacute", "\xC1"}, {"aacute", "\xE1"}, {"Acirc", "\xC2"}, {"acirc", "\xE2"}, {"AElig", "\xC6"},
    {"aelig", "\xE6"}, {"Agrave", "\xC0"}, {"agrave", "\xE0"}, {"Aring", "\xC5"}, {"aring", "\xE5"},
    {"Atilde", "\xC3"}, {"atilde", "\xE3"}, {"Auml", "\xC4"}, {"auml", "\xE4"}, {"Ccedil", "\xC7"},
    {"ccedil", "\xE7"}, {"Eacute", "\xC9"}, {"eacute", "\xE9"}, {"Ecirc", "\xCA"}, {"ecirc", "\xEA"},
    {"Egrave", "\xC8"}, {"egrave", "\xE8"}, {"ETH", "\xD0"}, {"eth", "\xF0"}, {"Euml", "\xCB"},
    {"euml", "\xEB"}, {"Iacute", "\xCD"}, {"iacute", "\xED"}, {"Icirc", "\xCE"}, {"icirc", "\xEE"},
    {"Igrave", "\xCC"}, {"igrave", "\xEC"}, {"Iuml", "\xCF"}, {"iuml", "\xEF"}, {"Ntilde", "\xD1"},
    {"ntilde", "\xF1"}, {"Oacute", "\xD3"}, {"oacute", "\xF3"}, {"Ocirc", "\xD4"}, {"ocirc", "\xF4"},
    {"Ograve", "\xD2"}, {"ograve", "\xF2"}, {"Oslash", "\xD8"}, {"oslash", "\xF8"}, {"Otilde", "\xD5"},
    {"otilde", "\xF5"}, {"Ouml", "\xD6"}, {"ouml", "\xF6"}, {"szlig", "\xDF"}, {"THORN", "\xDE"},
    {"thorn", "\xFE"}, {"Uacute", "\xDA"}, {"uacute", "\xFA"}, {"Ucirc", "\xDB"}, {"ucirc", "\xFB"},
    {"Ugrave", "\xD9"}, {"ugrave", "\xF9"}, {"Uuml", "\xDC"}, {"uuml", "\xFC"}, {"Yacute", "\xDD"},
    {"yacute", "\xFD"}, {"yuml", "\xFF"},
};

const char* _isoText(const char* name) {
    for (const IsoEntity& e : kIsoEntities)
        if (strcmp(e.name, name) == 0) return e.text;
    return nullptr;
}

bool _isAscii(const char* text) {
    for (const unsigned char* p = (const unsigned char*)text; *p; p++)
        if (*p >= 0x80) return false;
    return true;
}

}  // namespace

char* ETgetSdataText(_Et* et, eid element, char* buffer, int length) {
    if (!buffer || length <= 0) return nullptr;
    buffer[0] = 0;
    if (!(ETgetElementType(et, element) & ET_SDATA)) return nullptr;
    char name[128];
    const char* text = nullptr;
    if (ETgetAttr(et, element, "name", name, (int)sizeof name, strXtab_lower) && name[0]) text = _isoText(name);
    // A book of another code set than ISO 8859-1 reads the bytes above 0x7F as characters of its own: only
    // an ASCII spelling is shown there.
    int codeset = ETgetDocCodeset(et);
    if (text && codeset != 1 && !_isAscii(text)) text = nullptr;
    if (!text) return ETgetStartTag(et, element, buffer, length);
    size_t n = strlen(text);
    if (n >= (size_t)length) n = (size_t)length - 1;
    memcpy(buffer, text, n);
    buffer[n] = 0;
    return buffer;
}

const char* ETsdataShown(void*, _Et* et, eid reference) {
    static char shown[256];
    return ETgetSdataText(et, reference, shown, (int)sizeof shown);
}
