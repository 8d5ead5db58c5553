// The locale's font map and the attempt sequence of a font request by components.
#include "gui/fontmap.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <vector>

#include "base/attr.h"
#include "base/err.h"
#include "base/strpool.h"
#include "engine/tok.h"

// ---------------------------------------------------------------------------------------------------------
// Font map.

// Tokenizer buffers: keyword, name or text, attribute text.
#define FONTMAP_TOK_KEYWORD 256
// Tokenizer buffer sizes; the vectors in loadMapFile add one byte to each for the terminator.
#define FONTMAP_TOK_NAME 1024
#define FONTMAP_TOK_ATTRS 256

FontMap::FontMap() : pool(nullptr) {}

FontMap::~FontMap() {
    STRPOOLdestroy(pool);
}

// Adds one FONT element: its value string once, and each alias pointing at it.
static void _FONTMAPaddElement(_Strpool* pool, const char* attrs) {
    // Missing attributes default to no name, no aliases, ':' as separator and '*' for weight and
    // slant.
    char name[FONTMAP_NAME_MAX], aliases[FONTMAP_ALIASES_MAX], sep[FONTMAP_SEP_MAX];
    char weight[FONTMAP_LETTER_MAX], slant[FONTMAP_LETTER_MAX];
    if (!UTILgetAttrCS(attrs, "name", name, sizeof name)) name[0] = 0;
    if (!UTILgetAttrCS(attrs, "aliases", aliases, sizeof aliases)) aliases[0] = 0;
    if (!UTILgetAttrCS(attrs, "sep", sep, sizeof sep)) strcpy(sep, ":");
    if (!UTILgetAttrCS(attrs, "weight", weight, sizeof weight) || !weight[0]) strcpy(weight, "*");
    if (!UTILgetAttrCS(attrs, "slant", slant, sizeof slant) || !slant[0]) strcpy(slant, "*");
    char value[FONTMAP_NAME_MAX + 8];
    // Only the first letter of weight and slant is stored: name "helvetica", weight "bold" and
    // slant absent give the value "helvetica,b,*".
    snprintf(value, sizeof value, "%s,%c,%c", name, weight[0], slant[0]);
    // Any separator character separates, and a run of them counts as one.
    char* p = aliases;
    // For example, aliases "sans::serif:" with sep ":" add "sans" and "serif". An empty sep makes
    // the whole aliases text one alias.
    while (*p) {
        size_t skip = sep[0] ? strspn(p, sep) : 0;
        p += skip;
        if (!*p) break;
        size_t n = sep[0] ? strcspn(p, sep) : strlen(p);
        char saved = p[n];
        // The alias is terminated in place for the pool, and the byte is restored so that the scan
        // can go on past it.
        p[n] = 0;
        STRPOOLaddPair(pool, p, value);
        p[n] = saved;
        p += n;
    }
}

bool FontMap::loadMapFile(const char* path) {
    // The pool is emptied or created before the path is checked. A missing file therefore leaves
    // an empty map that isLoaded still reports as loaded. A tokenizer or open failure drops the
    // pool, and isLoaded then reports false.
    if (pool)
        STRPOOLreset(pool);
    else
        pool = STRPOOLnew(6);
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    _Tok* tok = pool ? TOKnew(FONTMAP_TOK_KEYWORD, FONTMAP_TOK_NAME, FONTMAP_TOK_ATTRS, 0) : nullptr;
    if (tok) {
        TOKsetOption(tok, 1, 0);
        TOKsetOption(tok, 2, 1);
        TOKsetOption(tok, 3, 1);
        TOKaddEmpty(tok, "FONT");
        // A map names no other file to be read.
        TOKsetExternalEntities(tok, 0);
        TOKsetRegularDocument(tok, 1);
    }
    if (!tok || !TOKopenDocument(tok, path)) {
        TOKdestroy(tok);
        STRPOOLdestroy(pool);
        pool = nullptr;
        return false;
    }
    std::vector<char> keyword(FONTMAP_TOK_KEYWORD + 1), name(FONTMAP_TOK_NAME + 1), attrs(FONTMAP_TOK_ATTRS + 1);
    long line = 0;
    for (;;) {
        int type = TOKnext(tok, keyword.data(), name.data(), attrs.data(), &line);
        // Any non-positive token type ends the read, like the end of the document. Elements other
        // than FONT are ignored.
        if (type == TOK_EOD || type <= 0) break;
        if ((type == TOK_STARTTAG || type == TOK_EMPTYTAG) && strcasecmp(name.data(), "FONT") == 0)
            _FONTMAPaddElement(pool, attrs.data());
    }
    TOKdestroy(tok);
    return true;
}

bool FontMap::mapFont(char** family, char* weight, char* slant) {
    static char mapped[FONTMAP_NAME_MAX];
    if (!pool || !family || !*family) return false;
    const char* value = static_cast<const char*>(STRPOOLfind(pool, *family));
    if (!value) return false;
    // The value is "family,w,s": the family is all but the last four characters.
    size_t length = strlen(value);
    // A mapped family of "*" leaves the family, weight and slant as they were, but the alias still
    // counts as known.
    if (length < 4 || value[0] == '*') return true;
    size_t familyLength = length - 4;
    if (familyLength >= sizeof mapped) familyLength = sizeof mapped - 1;
    // For example, "helvetica,b,*" has length 13: the family is the first 9 characters, the weight
    // is 'b' at index 10, and the slant at index 12 is '*'. A family longer than the buffer is
    // cut.
    memcpy(mapped, value, familyLength);
    mapped[familyLength] = 0;
    *family = mapped;
    // A '*' in the map leaves the caller's letter unchanged.
    if (weight && value[length - 3] != '*') *weight = value[length - 3];
    if (slant && value[length - 1] != '*') *slant = value[length - 1];
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Attempt sequence.

const char* PFONTweightWord(char weight) {
    switch (weight) {
    case 'm': return "medium";
    case 'b': return "bold";
    case 'd': return "demibold";
    // Any other letter, '*' included, matches every weight.
    default: return "*";
    }
}

namespace {

struct Request {
    const char* family;
    char weight;
    char slant;
    char size[24];
    const char* registry;
};

char _swapSlant(char slant) {
    // 'i' and 'o' trade places; any other letter comes back unchanged.
    return slant == 'i' ? 'o' : slant == 'o' ? 'i' : slant;
}

// The pattern of the values; false (nothing to try) when it does not fit.
bool _pattern(char* out, const char* family, char weight, char slant, const char* size, const char* registry) {
    // Size is in tenths of a point. For example, helvetica, 'b', 'r', "120" and "iso8859-1" give
    // "-*-helvetica-bold-r-*-*-*-120-*-*-*-*-iso8859-1". A return of PFONT_NAME_MAX or more means
    // snprintf cut the text.
    int n = snprintf(out, PFONT_NAME_MAX, "-*-%s-%s-%c-*-*-*-%s-*-*-*-*-%s", family, PFONTweightWord(weight), slant,
                     size, registry);
    return n >= 0 && n < PFONT_NAME_MAX;
}

void _size(char* out, size_t room, long long points) {
    // 12 points give "120", matching the point-size field in tenths; 0 or a negative size gives
    // "*".
    if (points > 0)
        snprintf(out, room, "%lld", points * 10);
    else
        snprintf(out, room, "*");
}

Request _request(const char* family, const char* charset, char weight, char slant, int points) {
    Request r;
    r.family = family && *family ? family : "*";
    r.weight = weight ? weight : '*';
    r.slant = slant ? slant : '*';
    _size(r.size, sizeof r.size, points);
    // Null means any registry and encoding. "symbol" and "iso8859" stand for the registries that X
    // names differently, and anything else is taken as a full "registry-encoding".
    if (!charset)
        r.registry = "*-*";
    else if (strcmp(charset, "symbol") == 0)
        r.registry = "adobe-fontspecific";
    else if (strcmp(charset, "iso8859") == 0)
        r.registry = "iso8859-1";
    else
        r.registry = charset;
    return r;
}

}  // namespace

bool PFONTSrequestKey(const char* family, const char* charset, char weight, char slant, int points, char* key,
                      int size) {
    char pattern[PFONT_NAME_MAX];
    Request r = _request(family, charset, weight, slant, points);
    // This builds the same key as PFONTSwalk from the unmapped request, so a cache lookup by this
    // key finds what the walk stored.
    if (!_pattern(pattern, r.family, r.weight, r.slant, r.size, r.registry)) return false;
    if ((int)strlen(pattern) >= size) return false;
    strcpy(key, pattern);
    return true;
}

int PFONTSwalk(const char* family, const char* charset, char weight, char slant, int points, FontMap* map,
               PfontLoadFunction load, void* data, _Err* package, char* found, char* keyOut) {
    char key[PFONT_NAME_MAX], pattern[PFONT_NAME_MAX], last[PFONT_NAME_MAX];
    Request r = _request(family, charset, weight, slant, points);
    // When the key does not fit, named stays false below, so every attempt is skipped and the walk
    // goes straight to "fixed", cached under "fixed".
    if (!_pattern(key, r.family, r.weight, r.slant, r.size, r.registry)) {
        // A request too long to name: nothing but "fixed" can answer it, cached under that name.
        snprintf(key, sizeof key, "fixed");
    }
    if (keyOut) strcpy(keyOut, key);
    if (found) found[0] = 0;
    last[0] = 0;

    char* mappedFamily = const_cast<char*>(r.family);
    // Mapping happens after the key is built, so the cache stays keyed by the request as asked.
    // The map may also fix the weight and slant used by the attempts.
    if (strcmp(r.family, "*") != 0 && map) map->mapFont(&mappedFamily, &r.weight, &r.slant);
    const char* fam = mappedFamily;
    bool named = strcmp(key, "fixed") != 0;

    auto attempt = [&](char s, const char* size, const char* registry, char w) {
        if (!named || !_pattern(pattern, fam, w, s, size, registry)) return false;
        // The pattern is recorded even when it fails to load, so the "fixed" report can name the
        // last pattern tried.
        strcpy(last, pattern);
        if (!load(data, pattern, key)) return false;
        if (found) strcpy(found, pattern);
        return true;
    };
    const char swapped = _swapSlant(r.slant);
    // Order: exact, then the swapped slant, any slant, and any registry, all at the requested
    // size.
    if (attempt(r.slant, r.size, r.registry, r.weight)) return PFONT_EXACT;
    if (attempt(swapped, r.size, r.registry, r.weight)) return PFONT_SWAPPED_SLANT;
    if (attempt('*', r.size, r.registry, r.weight)) return PFONT_ANY_SLANT;
    if (attempt(r.slant, r.size, "*-*", r.weight)) return PFONT_ANY_REGISTRY;
    if (points > 0) {
        // For 12 points there are 11 steps; step 1 tries 11 points, then 11 points with the
        // swapped slant, then 13 points. The loop gives up after 20 steps, and it does not run
        // when no size was given.
        int steps = points - 1 < 20 ? points - 1 : 20;
        char size[24];
        for (int k = 1; k <= steps; k++) {
            bool hit = false;
            _size(size, sizeof size, (long long)points - k);
            hit = attempt(r.slant, size, r.registry, r.weight);
            // With slant '*' the swapped slant is also '*', which would only repeat the previous
            // attempt.
            if (!hit && r.slant != '*') hit = attempt(swapped, size, r.registry, r.weight);
            if (!hit) {
                _size(size, sizeof size, (long long)points + k);
                hit = attempt(r.slant, size, r.registry, r.weight);
            }
            if (hit) {
                // A near size and any weight are reported on the unnamed package, and "fixed" on
                // the caller's package.
                ERRerrNum(nullptr, 2111, pattern, key);
                return PFONT_NEAR_SIZE;
            }
        }
    }
    // Any weight is tried only at the requested size, after every nearby size has failed.
    if (attempt(r.slant, r.size, r.registry, '*')) {
        ERRerrNum(nullptr, 2111, pattern, key);
        return PFONT_ANY_WEIGHT;
    }
    // "fixed" is loaded under the request key, so a repeat of this request is answered from the
    // cache.
    if (load(data, "fixed", key)) {
        ERRerrNum(package, 2111, "fixed", last);
        if (found) strcpy(found, "fixed");
        return PFONT_FIXED;
    }
    ERRerrNum(package, 6110, "fixed");
    return PFONT_NOT_FOUND;
}

bool PFONTScharsetOfName(const char* fontName, char* charset, int size) {
    if (!fontName || !charset || size <= 0) return false;
    // Fields count from 1 after the leading "-".
    const char* p = fontName[0] == '-' ? fontName + 1 : fontName;
    const char* fields[15] = {nullptr};
    size_t lengths[15] = {0};
    int n = 1;
    fields[1] = p;
    for (const char* q = p;; q++) {
        if (*q == '-' || *q == 0) {
            lengths[n] = (size_t)(q - fields[n]);
            // The scan stops at field 14, so any dashes after it are not counted and do not
            // lengthen field 14.
            if (*q == 0 || n == 14) break;
            fields[++n] = q + 1;
        }
    }
    if (n < 14) return false;
    int w = snprintf(charset, (size_t)size, "%.*s-%.*s", (int)lengths[13], fields[13], (int)lengths[14],
                     fields[14]);
    if (w < 0 || w >= size) return false;
    // Names the symbol set the way requests do, so that it compares equal to a "symbol" request.
    if (strcasecmp(charset, "adobe-fontspecific") == 0) snprintf(charset, (size_t)size, "symbol");
    return true;
}
