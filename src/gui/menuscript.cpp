// Reading menu script files into records (see menuscript.h).
#include "gui/menuscript.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "base/attr.h"
#include "base/err.h"
#include "base/falloc.h"
#include "base/path.h"
#include "engine/tok.h"

// Tokenizer buffers: keyword, element name, attribute text. The attribute text has room for every value of
// an ITEM at its full size, so that each value is cut at its own size and never by the buffer.
#define MENU_TOK_KEYWORD 64
#define MENU_TOK_NAME 64
#define MENU_TOK_ATTRS 1024

// One element of a script: its kind (MENU, ITEM or OPTION) and its twelve words. Records are
// linked in file order.
struct _MenuScriptRecord {
    int kind;
    void* words[MENU_SCRIPT_WORDS];
    _MenuScriptRecord* next;
};

// The struct and every record and string live in one arena, so a single FALLOCdestroy frees them
// all. first and last serve appending, seq is the sequence cursor, and count is checked against
// MENU_SCRIPT_MAX_RECORDS.
struct _MenuScript {
    _Falloc* arena;
    _MenuScriptRecord* first;
    _MenuScriptRecord* last;
    _MenuScriptRecord* seq;
    long count;
};

_MenuScript* _MENUnewScript() {
    _Falloc* arena = FALLOCnew();
    // The script struct is placed inside its own arena.
    _MenuScript* script = arena ? (_MenuScript*)FALLOCalloc(arena, (int)sizeof(_MenuScript), 1) : nullptr;
    if (!script) {
        FALLOCdestroy(arena);
        ERRerrNum(nullptr, 6006, "MenuScript");
        return nullptr;
    }
    script->arena = arena;
    return script;
}

void _MENUdestroyScript(_MenuScript* script) {
    // Destroying the arena frees the struct too, so the script pointer must not be used
    // afterwards.
    if (script) FALLOCdestroy(script->arena);
}

int _MENUscriptGenre(const char* word) {
    static const char* const words[] = {"item", "separator", "radio", "default", "exclusive", "nonexclusive"};
    if (!word) return MENU_SCRIPT_GENRE_ITEM;
    // The table's index is the MenuScriptGenre number. For example, "Radio" matches index 2,
    // MENU_SCRIPT_GENRE_RADIO.
    for (int i = 0; i < (int)(sizeof words / sizeof words[0]); i++)
        if (strcasecmp(word, words[i]) == 0) return i;
    return MENU_SCRIPT_GENRE_ITEM;
}

MenuScriptItemKind _MENUscriptItemKind(int genre) {
    // Genres 0, 4 and 5, and any other number, build a push item.
    switch (genre) {
    case MENU_SCRIPT_GENRE_SEPARATOR: return MENU_SCRIPT_SEPARATOR;
    case MENU_SCRIPT_GENRE_RADIO: return MENU_SCRIPT_CHECK;
    case MENU_SCRIPT_GENRE_DEFAULT: return MENU_SCRIPT_DEFAULT;
    default: return MENU_SCRIPT_PUSH;
    }
}

int _MENUscriptMenuGenre(int genre) {
    return genre == MENU_SCRIPT_GENRE_EXCLUSIVE ? 1 : 0;
}

bool _MENUscriptPath(const char* dataDir, const char* appName, const char* name, char* out, int size) {
    if (!out || size <= 0) return false;
    out[0] = 0;
    if (!name || !*name) return false;
    if (name[0] == '/') {
        // An absolute name is copied only when its length leaves room for the zero. For example, a
        // 7-character name fits size 8 but not size 7.
        if ((int)strlen(name) >= size) return false;
        strcpy(out, name);
        return true;
    }
    PATHsnprintf(out, size, PATH_MENU_RC, dataDir ? dataDir : "", appName ? appName : "", name);
    // Success is judged only by whether anything was written to out.
    return out[0] != 0;
}

// A copy of the attribute's value cut to size bytes, or null when it is absent or empty.
static char* _MENUvalue(_Falloc* arena, const char* attrs, const char* name, int size) {
    char value[MENU_SCRIPT_HELP_MAX];
    // The size is clamped to the local buffer, so UTILgetAttrCS never writes past its 256 bytes.
    if (size > (int)sizeof value) size = (int)sizeof value;
    if (!UTILgetAttrCS(attrs, name, value, size) || !value[0]) return nullptr;
    return FALLOCstrdup(arena, value);
}

// One record from the attributes of a MENU, ITEM or OPTION element; false when memory is short.
static bool _MENUaddRecord(_MenuScript* script, int kind, const char* attrs) {
    _MenuScriptRecord* r = (_MenuScriptRecord*)FALLOCalloc(script->arena, (int)sizeof(_MenuScriptRecord), 1);
    if (!r) return false;
    r->kind = kind;
    _Falloc* a = script->arena;
    // OPTION records reuse slots 0 and 1 for name and value.
    if (kind == MENU_SCRIPT_OPTION) {
        r->words[MENU_WORD_NAME] = _MENUvalue(a, attrs, "name", MENU_SCRIPT_VALUE_MAX);
        r->words[MENU_WORD_VALUE] = _MENUvalue(a, attrs, "value", MENU_SCRIPT_VALUE_MAX);
    } else {
        r->words[MENU_WORD_COMMAND] = _MENUvalue(a, attrs, "command", MENU_SCRIPT_VALUE_MAX);
        r->words[MENU_WORD_PARENT] = _MENUvalue(a, attrs, "parent", MENU_SCRIPT_VALUE_MAX);
        r->words[MENU_WORD_LABEL] = _MENUvalue(a, attrs, "label", MENU_SCRIPT_VALUE_MAX);
        r->words[MENU_WORD_BITMAP] = _MENUvalue(a, attrs, "bitmap", MENU_SCRIPT_VALUE_MAX);
        // Accelerator and help are read only for ITEM.
        if (kind == MENU_SCRIPT_ITEM) {
            r->words[MENU_WORD_ACCEL] = _MENUvalue(a, attrs, "accel", MENU_SCRIPT_VALUE_MAX);
            r->words[MENU_WORD_HELP] = _MENUvalue(a, attrs, "help", MENU_SCRIPT_HELP_MAX);
        }
        char value[MENU_SCRIPT_VALUE_MAX];
        if (UTILgetAttrCS(attrs, "mnemonic", value, sizeof value))
            r->words[MENU_WORD_MNEMONIC] = (void*)(intptr_t)(unsigned char)value[0];
        const char* genre = UTILgetAttrCS(attrs, "genre", value, sizeof value);
        // An absent or empty genre attribute counts as item.
        r->words[MENU_WORD_GENRE] = (void*)(intptr_t)_MENUscriptGenre(genre && *genre ? genre : nullptr);
    }
    if (script->last)
        script->last->next = r;
    else
        script->first = r;
    script->last = r;
    script->count++;
    return true;
}

int _MENUloadScriptFile(_MenuScript* script, const char* path) {
    if (!script || !path) return -1;
    _Tok* tok = TOKnew(MENU_TOK_KEYWORD, MENU_TOK_NAME, MENU_TOK_ATTRS, 0);
    if (!tok) return -1;
    TOKsetOption(tok, 1, 0);
    TOKaddEmpty(tok, "MENU");
    TOKaddEmpty(tok, "ITEM");
    TOKaddEmpty(tok, "OPTION");
    TOKsetExternalEntities(tok, 0);
    TOKsetRegularDocument(tok, 1);
    if (!TOKopenDocument(tok, path)) {
        TOKdestroy(tok);
        return -1;
    }
    // Each buffer is one byte longer than the size the tokenizer was given, leaving room for the
    // terminating zero.
    std::vector<char> keyword(MENU_TOK_KEYWORD + 1), name(MENU_TOK_NAME + 1), attrs(MENU_TOK_ATTRS + 1);
    long line = 0;
    bool full = false;
    for (;;) {
        int type = TOKnext(tok, keyword.data(), name.data(), attrs.data(), &line);
        if (type == TOK_EOD || type <= 0) break;
        if (type == TOK_ERROR) {
            ERRerrNum(nullptr, 4170, path, line);
            continue;
        }
        // Only start and empty tags make records; end tags and any other token are skipped.
        if (type != TOK_STARTTAG && type != TOK_EMPTYTAG) continue;
        int kind = 0;
        if (strcasecmp(name.data(), "MENU") == 0)
            kind = MENU_SCRIPT_MENU;
        else if (strcasecmp(name.data(), "ITEM") == 0)
            kind = MENU_SCRIPT_ITEM;
        else if (strcasecmp(name.data(), "OPTION") == 0)
            kind = MENU_SCRIPT_OPTION;
        if (!kind) {
            ERRerrNum(nullptr, 4170, path, line);
            continue;
        }
        // The limit is checked before a record is added, and full keeps error 4171 to one report
        // per load.
        if (script->count >= MENU_SCRIPT_MAX_RECORDS) {
            if (!full) ERRerrNum(nullptr, 4171, path, line, MENU_SCRIPT_MAX_RECORDS);
            full = true;
            continue;
        }
        // A memory failure stops the load with -1. The records added before it stay in the script.
        if (!_MENUaddRecord(script, kind, attrs.data())) {
            ERRerrNum(nullptr, 6006, "MenuScript");
            TOKdestroy(tok);
            return -1;
        }
    }
    TOKdestroy(tok);
    return 0;
}

void _MENUstartScriptSequence(_MenuScript* script) {
    if (script) script->seq = script->first;
}

// The cursor moves past each record before the mask test, so skipped records are used up. For
// example, mask 3 (MENU | ITEM) passes over OPTION (4). words needs room for twelve pointers.
int _MENUnextScriptSequence(_MenuScript* script, int mask, int* kind, void** words) {
    if (!script) return 0;
    while (script->seq) {
        _MenuScriptRecord* r = script->seq;
        script->seq = r->next;
        if (!(r->kind & mask)) continue;
        if (kind) *kind = r->kind;
        if (words) memcpy(words, r->words, sizeof r->words);
        return 1;
    }
    return 0;
}

long _MENUinqScriptCount(_MenuScript* script) {
    return script ? script->count : 0;
}

std::string _MENUacceleratorKeys(const char* key, bool shifted) {
    if (!key) return std::string();
    std::string keys = std::string("Ctrl<Key>") + key;
    if (shifted) keys += std::string(",Ctrl Shift<Key>") + key;
    // The comparison is exact, case included. For example, "plus" with shifted gives
    // "Ctrl<Key>plus,Ctrl Shift<Key>plus,Ctrl<Key>KP_Add".
    if (!strcmp(key, "plus")) keys += ",Ctrl<Key>KP_Add";
    if (!strcmp(key, "minus")) keys += ",Ctrl<Key>KP_Subtract";
    return keys;
}
