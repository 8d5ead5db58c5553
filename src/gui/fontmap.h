// The display-free half of the font cache: the locale's font map, which translates the abstract family
// names of style sheets into real X font families, and the fixed sequence of font patterns that a request
// by components walks until a font loads. The walk asks a caller's function to load each pattern, so that
// it can be followed without a server.
#ifndef TAVORIN_GUI_FONTMAP_H
#define TAVORIN_GUI_FONTMAP_H

struct _Err;
struct _Strpool;

// Sizes of the font map's attribute values (longer values are cut).
#define FONTMAP_NAME_MAX 64
#define FONTMAP_ALIASES_MAX 256
#define FONTMAP_SEP_MAX 5
#define FONTMAP_LETTER_MAX 64

// Room for one X font name or pattern. A pattern that would not fit is never cut: the attempt that needs
// it is skipped, so that a cut name can never load some unrelated font.
#define PFONT_NAME_MAX 256

class FontMap {
public:
    FontMap();
    ~FontMap();
    FontMap(const FontMap&) = delete;
    FontMap& operator=(const FontMap&) = delete;

    // Reads the FONT elements of a font map file. False when the path names nothing (the map is then empty)
    // or when the file cannot be read (the map is dropped).
    bool loadMapFile(const char* path);
    // For a known alias: true, and unless the mapped family is "*", the family (then pointing into a static
    // buffer valid until the next call) and the weight and slant letters that the map fixes. False without
    // map, family or such alias.
    bool mapFont(char** family, char* weight, char* slant);
    bool isLoaded() const { return pool != nullptr; }

    _Strpool* pool;   // alias to "family,weight letter,slant letter"
};

// Which attempt of the walk found the font.
enum PfontAttemptKind {
    PFONT_NOT_FOUND = 0,
    PFONT_EXACT = 1,
    PFONT_SWAPPED_SLANT = 2,
    PFONT_ANY_SLANT = 3,
    PFONT_ANY_REGISTRY = 4,
    PFONT_NEAR_SIZE = 5,
    PFONT_ANY_WEIGHT = 6,
    PFONT_FIXED = 7
};

// Loads one pattern and caches the result under key; true when a font loaded.
typedef bool (*PfontLoadFunction)(void* data, const char* pattern, const char* key);

// The word of an X font name for a weight letter ('m' medium, 'b' bold, 'd' demibold; "*" for any other).
const char* PFONTweightWord(char weight);

// The request key of a request by components: the pattern before any mapping. False when it does not fit.
bool PFONTSrequestKey(const char* family, const char* charset, char weight, char slant, int points, char* key,
                      int size);

// Walks the attempts of a request by components (the map may be null), calling load with each pattern and
// the request key, until one loads. Substitutions by size, weight and "fixed" are reported (2111) on the
// unnamed package or on `package`; nothing found is reported as 6110 on `package`. Returns the kind of the
// attempt that loaded, the pattern (when found is given) and the key (when key is given), each of
// PFONT_NAME_MAX bytes.
int PFONTSwalk(const char* family, const char* charset, char weight, char slant, int points, FontMap* map,
               PfontLoadFunction load, void* data, _Err* package, char* found, char* key);

// The character set that a font's real name declares: its fields 13 and 14 joined by "-", with
// "adobe-fontspecific" given as "symbol". False for a name of fewer fields or a set that does not fit.
bool PFONTScharsetOfName(const char* fontName, char* charset, int size);

#endif
