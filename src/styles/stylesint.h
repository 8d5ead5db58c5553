// Private structures of the style-sheet module.
#ifndef TAVORIN_STYLES_STYLESINT_H
#define TAVORIN_STYLES_STYLESINT_H

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/err.h"
#include "base/falloc.h"
#include "base/hash.h"
#include "base/ilist.h"
#include "base/strpool.h"
#include "styles/styles.h"

// Number of entries of the property table (the end entry excluded).
#define STYLE_TABLE_ENTRIES (STYLE_FIELD_COUNT + STYLE_FLAG_COUNT)
// The reset threshold of STYLESclean.
#define STYLE_CLEAN_LIMIT 4096
// Element ids up to this are cached in a table indexed by the id (at most 8 bytes an id up to the largest
// id asked for); larger keys in a hash map.
#define STYLE_DENSE_CACHE_MAX (1L << 26)
// Records per block of the computed-style records.
#define STYLE_RECORD_BLOCK 4096
// Block size of the computed-style arena.
#define STYLE_COMPUTED_BLOCK 65536

// Content hash and equality of computed-style bodies.
struct StyleBodyHash {
    size_t operator()(const StyleBody* b) const;
};
struct StyleBodyEqual {
    bool operator()(const StyleBody* a, const StyleBody* b) const { return memcmp(a, b, sizeof *a) == 0; }
};
// Whether n bytes at a and at b are the same. Merge keys are a few dozen bytes: from 17 to 40 they are
// compared eight at a time without a call, the last step ending at the end (it overlaps the one before).
inline bool styleSameBytes(const char* a, const char* b, size_t n) {
    auto word = [](const char* p) {
        uint64_t w;
        memcpy(&w, p, 8);
        return w;
    };
    if (n > 16 && n <= 40) {
        uint64_t diff = (word(a) ^ word(b)) | (word(a + 8) ^ word(b + 8)) | (word(a + n - 8) ^ word(b + n - 8));
        if (n > 24) diff |= word(a + 16) ^ word(b + 16);
        if (n > 32) diff |= word(a + 24) ^ word(b + 24);
        return diff == 0;
    }
    return memcmp(a, b, n) == 0;
}

// Bodies by the bytes of a key, in an open-addressed table (at most half full) whose keys lie one after
// another in one text: a merge is looked up once per element, and a node-based map's chains and divisions
// cost that lookup more than the rest of the element's merge.
class StyleBodyTable {
public:
    StyleBody* find(const char* key, size_t length, uint64_t hash) const {
        // The keys found last, whole, in a few places indexed by the hash: an element's merge is mostly one
        // of a handful met just before, and these places stay in the processor's cache where the table does not.
        Recent& r = recent_[hash & (kRecent - 1)];
        if (r.body && r.hash == hash && r.length == length && styleSameBytes(r.key, key, length)) return r.body;
        if (slots_.empty()) return nullptr;
        for (size_t i = (size_t)hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[i];
            if (!slot.body) return nullptr;
            if (slot.hash == hash && slot.length == length && styleSameBytes(keys_.data() + slot.at, key, length)) {
                remember(key, length, hash, slot.body);
                return slot.body;
            }
        }
    }
    // Enters a key that find did not find.
    void insert(const char* key, size_t length, uint64_t hash, StyleBody* body);
    // Empties the table; it keeps its room, so that a sheet reset for the next pass over a book does not grow
    // it again from nothing.
    void clear() {
        if (count_) std::fill(slots_.begin(), slots_.end(), Slot{0, 0, 0, nullptr});
        for (Recent& r : recent_) r.body = nullptr;
        keys_.clear();
        count_ = 0;
        epoch_++;
    }
    // Changes whenever the table is emptied: what was found in it before stands while it has not changed.
    uint64_t epoch() const { return epoch_; }

private:
    struct Slot {
        uint64_t hash;
        size_t at, length;  // the key in keys_
        StyleBody* body;    // null: a free slot
    };
    static const size_t kRecent = 64;
    static const size_t kRecentKeyMax = 40;
    struct Recent {
        uint64_t hash;
        StyleBody* body;  // null: none
        uint32_t length;
        char key[kRecentKeyMax];
    };
    void remember(const char* key, size_t length, uint64_t hash, StyleBody* body) const {
        if (length > kRecentKeyMax) return;
        Recent& r = recent_[hash & (kRecent - 1)];
        r.hash = hash;
        r.body = body;
        r.length = (uint32_t)length;
        memcpy(r.key, key, length);
    }
    std::vector<Slot> slots_;
    std::string keys_;
    size_t count_ = 0;
    uint64_t epoch_ = 1;
    mutable Recent recent_[kRecent] = {};
};

// Bodies by the start of a merge that reads nothing of the element: the parent's body, the soft style and
// whether the element is text, in an open-addressed table (at most half full) of the pointers themselves, so
// that the lookup made for every element neither copies nor hashes a key of bytes.
class StyleMergeTable {
public:
    StyleBody* find(const StyleBody* from, const _StyleSoftStruct* soft, bool text) const {
        // The starts found last, in a few places chosen by the pointers without a multiplication: a walk
        // meets the same few starts (a paragraph and its text under the same parent) over and over.
        Slot& r = recent_[recentOf(from, soft)];
        if (r.from == from && r.soft == soft && r.text == text && r.body) return r.body;
        if (slots_.empty()) return nullptr;
        size_t mask = slots_.size() - 1;
        for (size_t i = slotOf(from, soft, text, mask);; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (!slot.body) return nullptr;
            if (slot.from == from && slot.soft == soft && slot.text == text) {
                r = slot;
                return slot.body;
            }
        }
    }
    // Enters a start that find did not find.
    void insert(const StyleBody* from, const _StyleSoftStruct* soft, bool text, StyleBody* body);
    // Empties the table; it keeps its room (as StyleBodyTable does).
    void clear() {
        if (count_) std::fill(slots_.begin(), slots_.end(), Slot{nullptr, nullptr, nullptr, false});
        for (Slot& r : recent_) r = Slot{nullptr, nullptr, nullptr, false};
        count_ = 0;
    }

private:
    struct Slot {
        const StyleBody* from;
        const _StyleSoftStruct* soft;
        StyleBody* body;  // null: a free slot
        bool text;
    };
    static const size_t kRecent = 64;
    static size_t recentOf(const StyleBody* from, const _StyleSoftStruct* soft) {
        return ((uintptr_t)soft >> 4 ^ (uintptr_t)from >> 6) & (kRecent - 1);
    }
    mutable Slot recent_[kRecent] = {};
    static size_t slotOf(const StyleBody* from, const _StyleSoftStruct* soft, bool text, size_t mask) {
        uint64_t h = ((uint64_t)(uintptr_t)from * 0x9e3779b97f4a7c15ull) ^ ((uint64_t)(uintptr_t)soft + text);
        h *= 0xff51afd7ed558ccdull;
        return (size_t)(h ^ (h >> 29)) & mask;
    }
    std::vector<Slot> slots_;
    size_t count_ = 0;
};

// A value a soft style gives in a merge (its own, or its group's when it has none), in table order, and
// whether it is a script to evaluate.
struct SoftValue {
    const StyleTableEntry* entry;
    const char* value;
    bool scripted;
    std::shared_ptr<const void> form;  // the parsed form of a script (_SCRIPTform), found once
};
// The values of a soft style, held by a merge while it runs: a script handler may change the sheet, which
// lets go of the sheet's own reference.
using SoftValueList = std::shared_ptr<const std::vector<SoftValue>>;

struct ScriptMergePlan;
struct _StyleSoftStruct {
    char* name;     // pooled upper-case name; null for a group and for a placeholder chain head
    char* group;    // pooled group name or null
    _Styles* sheet;
    char* values[STYLE_FIELD_COUNT];
    char* flagValue;
    char* comments[STYLE_FIELD_COUNT];
    char* flagComment;
    char* styleComment;
    _StyleSoftStruct* chain;  // plain style: first qualified style of its chain; qualified: the next one
    int commas;               // number of commas of the name
    // The plan its scripted values are keyed by in a merge (_SCRIPTmergePlan), and the value list it was made
    // for; the sheet's mergePlans holds both. A null plan for that list: the merge keys the values one by one
    // (no value is a script, or one is read through an entity).
    const void* mergePlanList;
    ScriptMergePlan* mergePlan;
    // The last few scripted merges of the style found in its sheet's table of them (scriptedMerges), whole by
    // their keys: the cells of rows and runs of paragraphs key alike, and are found again without the key's
    // hash. They stand while that table keeps the epoch noted (a zeroed style notes none).
    struct RecentMerge {
        uint32_t length;
        StyleBody* body;  // null: none
        char key[40];
    };
    static const size_t kRecentMerges = 4;
    const void* recentMergesTable;
    uint64_t recentMergesEpoch;
    unsigned recentMergeNext;
    RecentMerge recentMerges[kRecentMerges];
    // Its value list (the sheet's softValues entry) as a merge keyed by its plan found it, standing while the
    // same table keeps the epoch noted: the sheet forgets its value lists only as it empties that table.
    const void* mergeValues;
    const void* mergeValuesTable;
    uint64_t mergeValuesEpoch;
};

struct _Styles {
    double unitsPerPoint = 1.0;
    double zoom = 1.0;
    _Err* err = nullptr;
    void* index = nullptr;
    _Strpool* vars = nullptr;
    _Falloc* computedArena = nullptr;
    _Falloc* sheetArena = nullptr;
    // The texts of computed styles, each once (items with equal texts point to one copy, so that bodies
    // compare byte for byte); the copies live in computedArena. A hash set, since a large book's numbered
    // titles and items give hundreds of thousands of distinct texts.
    std::unordered_set<std::string_view> computedTexts;
    _Strpool* stylePool = nullptr;
    _Strpool* groupPool = nullptr;
    int count = 0;
    // Computed styles by key: element ids up to STYLE_DENSE_CACHE_MAX in a table indexed by the id (the styles of a
    // book are asked for element after element, so the table is dense); other keys (sub-styles, negated
    // ids) in a hash map.
    std::vector<_StyleStruct*> dense;
    std::unordered_map<long, _StyleStruct*> cache;
    // The soft style each element type (the long type as the tree spells it) finds, null for none, so that a
    // type is upper-cased and looked up once, not once per element. Emptied whenever a soft style is
    // added, removed, renamed or its chain changes.
    std::unordered_map<std::string_view, _StyleSoftStruct*> typeStyles;
    std::vector<std::unique_ptr<std::string>> typeNames;  // the texts the keys of typeStyles point into
    // Before typeStyles: the soft style of the long types last met, by the tree's number for the type
    // (_ETgetTypeKey), in slots chosen by the number, so that a type's name is neither copied nor hashed per
    // element. Valid for the tree of typeKeySerial; emptied with typeStyles.
    struct TypeKeySlot {
        long key = -1;
        _StyleSoftStruct* soft = nullptr;
    };
    static const size_t kTypeKeySlots = 1024;
    static size_t typeKeySlot(long key) {
        uint64_t h = (uint64_t)key * 0x9e3779b97f4a7c15ull;
        return (size_t)(h >> 32) % kTypeKeySlots;
    }
    TypeKeySlot typeKeys[kTypeKeySlots];
    long typeKeySerial = 0;
    // The bodies of computed styles made since the last reset, each once (records with equal items point to
    // one body).
    std::unordered_set<StyleBody*, StyleBodyHash, StyleBodyEqual> bodies;
    // The body a merge gave: by parent body, soft style and whether the element is text, for merges that
    // read nothing of the element (no script, or scripts of constant result).
    // Emptied whenever a merge could come out differently: soft styles, groups, values, zoom or units changed.
    StyleMergeTable merges;
    // The body a merge gave that read the element through scripts: by its start (parent body, soft style,
    // whether the element is text) and what its scripts read of the element (_STYLESmergeKey). Emptied with
    // merges.
    StyleBodyTable scriptedMerges;
    // The values each soft style gives, found once instead of by a pass over the whole property table per
    // element. Emptied with merges.
    std::unordered_map<const _StyleSoftStruct*, SoftValueList> softValues;
    const _StyleSoftStruct* lastSoft = nullptr;  // the soft style whose values were asked for last
    const SoftValueList* lastSoftValues = nullptr;  // its entry of softValues
    // The open ancestors of a walk in document order, each with its record: the element computed last at the
    // top, each one the parent of the one above it (the chain may stop short of the root); and the first
    // child of the top (0: none). The next element of the walk is the first child of the top, or the right
    // sister of one of the chain, whose parent is the entry below it: neither a climb through the tree nor a
    // look-up of the parent's record is needed. The chain is dropped whenever an element's cached record is
    // replaced (STYLESnewStyle), so that its records are always the cached ones.
    struct OpenAncestor {
        eid element;
        _StyleStruct* rec;
    };
    std::vector<OpenAncestor> open;  // the chain is open[0 .. openDepth - 1]; the vector only grows
    size_t openDepth = 0;
    eid lastFirstChild = 0;
    bool valuesBusy = false;  // a scripted merge is under way (a script handler computing a style meanwhile merges alone)
    // The value lists let go of while a merge reads one (a script handler changed the sheet): kept until the
    // merge ends, which reads its list without holding it.
    std::vector<SoftValueList> retired;
    // Bumped whenever computed styles may come out differently (an explicit reset, a soft style added,
    // removed or renamed), never by STYLESclean, which only frees memory: a caller that keeps something
    // derived from computed styles keeps it while the number stays.
    long generation = 0;
    long cacheSerial = 0;  // serial of the tree the cached styles were computed for
    eid cacheLast = 0;     // the last element of that tree
    StyleBody* defaultStyle = nullptr;
    StyleBody* textDefaultStyle = nullptr;
    int defaultDepend = 0;
    _StyleSoftStruct* defaultSoft = nullptr;
    _Strpool* valuePool = nullptr;
    _Ilist* entities = nullptr;
    char* sheetComment = nullptr;
    char* sheetAttributes = nullptr;
    // The file the sheet was read from ("" for a sheet made in memory) and the client its owner gave it
    // (STYLESsetClient); both pass to copies.
    std::string source;
    void* client = nullptr;
    // How the sheet's scripts give an element's text (STYLESsetTextProc); passes to copies.
    StylesTextProc textProc = nullptr;
    void* textData = nullptr;
    unsigned long revelatory = 0;
    StylesVerifyCallback verify = nullptr;
    void* verifyData = nullptr;
    std::vector<eid> stack;
    // The records of computed styles, in blocks of STYLE_RECORD_BLOCK, filled in order and kept from reset to
    // reset: a pass over a large book writes a million records to memory no cache holds, and the writes
    // ahead are announced to the processor (a record arena of its own makes the next ones known).
    std::vector<std::unique_ptr<_StyleStruct[]>> recordBlocks;
    size_t recordBlock = 0;  // the blocks handed out since the reset
    _StyleStruct* recordNext = nullptr;  // the rest of the block being filled
    _StyleStruct* recordEnd = nullptr;
    // The pooled names of the sub-style records, by record: few records have one, so a record stays 32
    // bytes (two to a cache line) instead of carrying a name slot that is nearly always empty.
    std::unordered_map<const _StyleStruct*, const char*> subStyleNames;
    // The plans of the soft styles' scripted values, each with the value list it was made for (held, so that no
    // other list takes that list's address while the soft style points to the plan), by soft style.
    std::unordered_map<const _StyleSoftStruct*, std::pair<SoftValueList, std::shared_ptr<ScriptMergePlan>>> mergePlans;
    // Walk positions of the editing generators.
    std::vector<_StyleSoftStruct*> softGen, groupGen;
    std::vector<std::string> softGenNames, groupGenNames;
    size_t softGenAt = 0, groupGenAt = 0;
};

// Table entry of a property (or of flag n when isFlag), or null.
StyleTableEntry* _STYLEStableEntry(int number, bool isFlag);
// Soft styles.
_StyleSoftStruct* _STYLESnewSoftStyle(_Styles* sheet, const char* name, const char* group);
void _STYLESsetupQualStyle(_Styles* sheet, _StyleSoftStruct* style);
void _STYLESsetupQualStyles(_Styles* sheet, int clearFirst);
_StyleSoftStruct* _STYLESfindSoftStyle(_Styles* sheet, const char* key);
void _STYLESremoveSoftStyle(_Styles* sheet, _StyleSoftStruct* style);
// Pools a value text into the sheet's value pool (null stays null).
char* _STYLESpoolValue(_Styles* sheet, const char* text);
// Computed styles.
// The sheet's one copy of a computed style's text (null stays null, and so does a text that finds no memory).
char* _STYLESpoolComputed(_Styles* sheet, const char* text);
void _STYLESresetDefaults(_Styles* sheet);
// Merges a soft style into a body: first the parent's inherited part (a parent other than the body itself),
// then the soft style's values; gives the highest depend level of the scripts evaluated.
int _STYLESmergeStyles(_Styles* sheet, StyleBody* body, const StyleBody* parent, _StyleSoftStruct* soft, _Et* et,
                       long element);
// Evaluates the scripts among the values a soft style (or its group) gives an element, in one set-up of the
// evaluation context. The key is the start's bytes followed by what each script's output follows from
// (_SCRIPTelementKey), or the start itself when no value is a script; it stays valid until the scripts'
// context is ended. list
// receives the values the pass went through, valid while the sheet's valuesBusy is set (a list let go of
// meanwhile is retired until then); kind is the element's ETgetElementType. Gives the highest depend
// level of the scripts, or -1 when they cannot be evaluated together (an evaluation is running). begun tells
// that the scripts' context was set: the caller ends it (_SCRIPTendElement) once it has applied the values.
int _STYLESmergeKey(_Styles* sheet, _StyleSoftStruct* soft, _Et* et, long element, int kind, const char* start,
                    size_t startLength, const char** key, size_t* keyLength, const std::vector<SoftValue>** list,
                    bool* begun);
// Applies the values of list to a body, as the merge of their soft style does after the parent's inherited
// part, the scripts' outputs read back from their parts of the key from at on; keep is cleared when the body
// must not be remembered.
void _STYLESapplyKey(_Styles* sheet, StyleBody* body, const std::vector<SoftValue>& list, const char* at, bool* keep);
// The long type of an element, upper-cased.
std::string _STYLESupperType(_Et* et, eid element);
// The soft style an element's type finds (as _STYLESfindSoftStyle of its upper-cased long type), through the
// sheet's memo of types; typeKey is the element's _ETgetTypeKey, the tree is the one the sheet's cache is
// for (cacheSerial). _STYLESelementSoftStyleOther: one the slots of the memo do not hold.
_StyleSoftStruct* _STYLESelementSoftStyleOther(_Styles* sheet, _Et* et, eid element, long typeKey);
inline _StyleSoftStruct* _STYLESelementSoftStyle(_Styles* s, _Et* et, eid element, long typeKey) {
    if (typeKey >= 0 && s->typeKeySerial == s->cacheSerial) {
        const _Styles::TypeKeySlot& slot = s->typeKeys[_Styles::typeKeySlot(typeKey)];
        if (slot.key == typeKey) return slot.soft;
    }
    return _STYLESelementSoftStyleOther(s, et, element, typeKey);
}
// Forgets the merges remembered: called by everything that changes what merging a soft style gives.
inline void _STYLESmergesChanged(_Styles* sheet) {
    if (sheet->valuesBusy) {
        for (auto& v : sheet->softValues) sheet->retired.push_back(v.second);
    }
    sheet->merges.clear();
    sheet->scriptedMerges.clear();
    sheet->softValues.clear();
    sheet->lastSoft = nullptr;
    sheet->lastSoftValues = nullptr;
}
// Forgets what the memo of types holds: called by everything that changes which soft style a name finds.
inline void _STYLESsoftChanged(_Styles* sheet) {
    sheet->generation++;
    sheet->typeStyles.clear();
    sheet->typeNames.clear();
    for (_Styles::TypeKeySlot& slot : sheet->typeKeys) slot = _Styles::TypeKeySlot();
    _STYLESmergesChanged(sheet);
}
// The computed style cached under a key, or null (_STYLEScachedOther: a key outside the dense table); caching
// a style under a key.
_StyleStruct* _STYLEScachedOther(_Styles* sheet, long key);
inline _StyleStruct* _STYLEScached(_Styles* s, long key) {
    if (key >= 1 && key <= STYLE_DENSE_CACHE_MAX) return (size_t)key < s->dense.size() ? s->dense[(size_t)key] : nullptr;
    return _STYLEScachedOther(s, key);
}
void _STYLEScacheOther(_Styles* sheet, long key, _StyleStruct* style);
inline void _STYLEScache(_Styles* s, long key, _StyleStruct* style) {
    if (key >= 1 && (size_t)key < s->dense.size()) {
        s->dense[(size_t)key] = style;
        return;
    }
    _STYLEScacheOther(s, key, style);
}

// The sheet whose scripts are evaluated now (STYLESinqComputing), set for the span of an evaluation and
// put back after it, so that nested computations of other sheets restore it.
extern _Styles* _STYLEScomputing;
struct _StylesComputing {
    _Styles* previous;
    explicit _StylesComputing(_Styles* sheet) : previous(_STYLEScomputing) { _STYLEScomputing = sheet; }
    ~_StylesComputing() { _STYLEScomputing = previous; }
    _StylesComputing(const _StylesComputing&) = delete;
    _StylesComputing& operator=(const _StylesComputing&) = delete;
};

#endif
