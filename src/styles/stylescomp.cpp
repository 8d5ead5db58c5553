// Computed styles: defaults, inheritance from the parent, merging of soft styles with script values, the
// select merge, sub-styles and the per-sheet cache.
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "base/str.h"
#include "base/strtab.h"
#include "styles/script.h"
#include "styles/scriptint.h"
#include "styles/stylesint.h"

int32_t STYLESpackInteger(int points, int device) {
    return (int32_t)(((uint32_t)(uint16_t)(int16_t)points << 16) | (uint32_t)(uint16_t)(int16_t)device);
}
namespace {
// The halves of an integer item; the readers of items, asked for every element a view lays out, take them
// without a call of the exported readers.
inline int deviceHalf(int32_t word) { return (int16_t)(uint16_t)((uint32_t)word & 0xffff); }
inline int pointsHalf(int32_t word) { return (int16_t)(uint16_t)((uint32_t)word >> 16); }
}  // namespace

int STYLESintegerDevice(int32_t word) { return deviceHalf(word); }
int STYLESintegerPoints(int32_t word) { return pointsHalf(word); }

int STYLESinqIntegerItem(const _StyleStruct* s, int item) {
    return s && item >= 0 && item < STYLE_FIELD_COUNT ? deviceHalf(s->body->items[item].integer) : 0;
}
int STYLESinqIntegerPointsItem(const _StyleStruct* s, int item) {
    return s && item >= 0 && item < STYLE_FIELD_COUNT ? pointsHalf(s->body->items[item].integer) : 0;
}
char STYLESinqCharItem(const _StyleStruct* s, int item) {
    return s && item >= 0 && item < STYLE_FIELD_COUNT ? s->body->items[item].letter : 0;
}
const char* STYLESinqStringItem(const _StyleStruct* s, int item) {
    return s && item >= 0 && item < STYLE_FIELD_COUNT ? s->body->items[item].string : nullptr;
}
int STYLESinqFlagItem(const _StyleStruct* s, int flag) {
    return s && flag >= 0 && flag < 32 ? (int)((s->body->flags >> flag) & 1) : 0;
}

size_t StyleBodyHash::operator()(const StyleBody* b) const {
    uint64_t words[sizeof(StyleBody) / 8];
    memcpy(words, b, sizeof words);
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (uint64_t w : words) h = (h ^ w) * 0x100000001b3ull + (h >> 29);
    return (size_t)(h ^ (h >> 32));
}

char* _STYLESpoolComputed(_Styles* s, const char* text) {
    if (!text) return nullptr;
    std::string_view t(text);
    auto it = s->computedTexts.find(t);
    if (it != s->computedTexts.end()) return const_cast<char*>(it->data());
    char* copy = t.size() < (size_t)INT_MAX - 8 ? (char*)FALLOCalloc(s->computedArena, (int)t.size() + 1, 0) : nullptr;
    if (!copy) {
        ERRerrNum(s->err, 8000, "styles data");
        return nullptr;
    }
    memcpy(copy, text, t.size() + 1);
    s->computedTexts.insert(std::string_view(copy, t.size()));
    return copy;
}

namespace {

// A product truncated toward zero into a signed 16-bit value; a value that is no number ("nan") gives 0.
int trunc16(double v) {
    if (!(v == v)) return 0;
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return (int)v;
}

void copyInherited(StyleBody* to, const StyleBody* from) {
    for (int i = 0; i <= STYLE_INHERITED_LAST; i++) to->items[i] = from->items[i];
    to->flags = (to->flags & ~1u) | (from->flags & 1u);
}

bool equalsNoCase(const char* a, const char* b) { return strxcmp(strXtab_lower, a, b) == 0; }

// The value atof gives a text. A whole number alone ([sign]digits, at most fifteen, to the end of the text),
// the most common value, is read here: it is exact as a double, and no locale reads it differently.
double numberOf(const char* t) {
    const char* p = t;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    uint64_t n = 0;
    const char* first = p;
    for (; *p >= '0' && *p <= '9'; p++) n = n * 10 + (uint64_t)(*p - '0');
    if (*p || p == first || p - first > 15) return atof(t);
    double v = (double)n;
    return negative ? -v : v;
}

// Converts a value text into the item of the record by the entry's type.
void convert(_Styles* sheet, StyleBody* rec, const StyleTableEntry* e, const char* text) {
    switch (e->type) {
    case STYLE_TYPE_LETTER: {
        char c = (char)strXtab_lower[(unsigned char)text[0]];
        if (e->number == STYLE_BREAK_BEFORE || e->number == STYLE_BREAK_AFTER) {
            if (equalsNoCase(text, "on")) c = 't';
            if (equalsNoCase(text, "off")) c = 'f';
        }
        rec->items[e->number].letter = c;
        break;
    }
    case STYLE_TYPE_FLAG:
        if (equalsNoCase(text, "on") || equalsNoCase(text, "yes") || equalsNoCase(text, "true"))
            rec->flags |= 1u << e->number;
        else
            rec->flags &= ~(1u << e->number);
        break;
    case STYLE_TYPE_INTEGER: {
        int sign = 0;
        const char* t = text;
        while (*t == ' ') t++;
        if ((t[0] == '+' || t[0] == '-') && t[1] == '=') {
            sign = t[0] == '+' ? 1 : -1;
            t += 2;
        }
        double v = numberOf(t);
        double zoom = sheet->zoom;
        double points, device;
        if (e->unit == STYLE_UNIT_LENGTH) {
            points = v * zoom;
            device = v * zoom * sheet->unitsPerPoint;
        } else if (e->unit == STYLE_UNIT_FONT) {
            points = device = v * zoom;
        } else {
            points = device = v;
        }
        int p = trunc16(points), d = trunc16(device);
        if (sign) {
            int32_t cur = rec->items[e->number].integer;
            p = trunc16(STYLESintegerPoints(cur) + sign * (double)p);
            d = trunc16(STYLESintegerDevice(cur) + sign * (double)d);
        }
        rec->items[e->number].integer = STYLESpackInteger(p, d);
        break;
    }
    case STYLE_TYPE_STRING:
    case STYLE_TYPE_SCRIPT:
        rec->items[e->number].string = _STYLESpoolComputed(sheet, text);
        break;
    }
}

// The text of an entity that a value kept as a reference (sheets read for editing).
const char* entityText(_Styles* sheet, const char* value) {
    if (!sheet->entities) return "";
    const char* t = (const char*)ILISTinqDataByFName(sheet->entities, value + 1);
    return t ? t : "";
}

}  // namespace

namespace {

// The values a soft style gives, as the sheet remembers them.
const SoftValueList& softValues(_Styles* sheet, _StyleSoftStruct* soft) {
    // Elements merged one after another mostly share their soft style: the last one is tried first.
    if (sheet->lastSoft == soft && sheet->lastSoftValues) return *sheet->lastSoftValues;
    auto it = sheet->softValues.find(soft);
    if (it != sheet->softValues.end()) {
        sheet->lastSoft = soft;
        sheet->lastSoftValues = &it->second;
        return it->second;
    }
    _StyleSoftStruct* group = soft->group ? (_StyleSoftStruct*)STRPOOLfind(sheet->groupPool, soft->group) : nullptr;
    auto list = std::make_shared<std::vector<SoftValue>>();
    for (const StyleTableEntry* e = style_table; e->aliases[0]; e++) {
        bool flag = e->type == STYLE_TYPE_FLAG;
        const char* value = flag ? soft->flagValue : soft->values[e->number];
        if (!value && group) value = flag ? group->flagValue : group->values[e->number];
        if (!value) continue;
        bool scripted = e->type != STYLE_TYPE_SCRIPT && strchr(value, '(') != nullptr;
        list->push_back(SoftValue{e, value, scripted, scripted ? _SCRIPTform(value) : nullptr});
    }
    const SoftValueList& kept = sheet->softValues.emplace(soft, std::move(list)).first->second;
    sheet->lastSoft = soft;
    sheet->lastSoftValues = &kept;
    return kept;
}

// A soft style's value as the element gets it: an entity reference read as the entity's text; *scripted
// tells whether that text is a script to evaluate.
const char* valueText(_Styles* sheet, const SoftValue& v, bool* scripted) {
    if (v.value[0] != '\x1c') {
        *scripted = v.scripted;
        return v.value;
    }
    const char* text = entityText(sheet, v.value);
    *scripted = v.entry->type != STYLE_TYPE_SCRIPT && strchr(text, '(');
    return text;
}

// Calls apply(entry, text, scripted) for each value a soft style (or its group) gives the element, in table
// order, scripts evaluated; scripted tells whether the text came from a script. An empty text applies
// nothing, but a script's empty result is still one of the results that key a merge. Gives the highest depend
// level of the scripts evaluated.
template <class Apply>
int forEachValue(_Styles* sheet, _StyleSoftStruct* soft, _Et* et, long element, Apply apply, SoftValueList list = nullptr) {
    // Held for the pass: a script handler may change the sheet, which lets go of the list.
    if (!list) list = softValues(sheet, soft);
    _StylesComputing computing(sheet);
    int depend = 0;
    // The element the scripts work on, found at the first script and kept for the others.
    eid context = 0;
    bool contextFound = false;
    for (const SoftValue& v : *list) {
        bool scripted;
        const char* value = valueText(sheet, v, &scripted);
        if (scripted) {
            eid at = element > 0 ? (eid)element : 0;
            if (!contextFound) {
                context = _SCRIPTcontextElement(et, at);
                contextFound = true;
            }
            value = _SCRIPTevaluateIn(et, sheet->index, sheet->vars, at, context, value);
            if (SCRIPTlastDepend() > depend) depend = SCRIPTlastDepend();
        }
        apply(v.entry, value, scripted);
    }
    return depend;
}

}  // namespace

int _STYLESmergeStyles(_Styles* sheet, StyleBody* rec, const StyleBody* parent, _StyleSoftStruct* soft, _Et* et,
                       long element) {
    if (parent && parent != rec) copyInherited(rec, parent);
    if (!soft) return 0;
    return forEachValue(sheet, soft, et, element, [&](const StyleTableEntry* e, const char* value, bool) {
        if (*value) convert(sheet, rec, e, value);
    });
}

namespace {

// Makes the plan that keys the soft style's scripted values in a merge (null when none is a script or one is
// read through an entity, whose text may change), for the value list the sheet holds now.
void planMerge(_Styles* sheet, _StyleSoftStruct* soft) {
    const SoftValueList& list = softValues(sheet, soft);
    std::vector<const char*> texts;
    std::vector<std::shared_ptr<const void>> forms;
    bool plannable = true;
    for (const SoftValue& v : *list) {
        if (v.value[0] == '\x1c') plannable = false;
        if (!v.scripted) continue;
        texts.push_back(v.value);
        forms.push_back(v.form);
    }
    std::shared_ptr<ScriptMergePlan> plan;
    if (plannable && !texts.empty()) plan = _SCRIPTmergePlan(texts.data(), forms.data(), texts.size());
    soft->mergePlanList = list.get();
    soft->mergePlan = plan.get();
    sheet->mergePlans[soft] = std::make_pair(list, std::move(plan));
}

// The soft style's scripted values keyed by its plan, as _STYLESmergeKey keys them; -1 when there is no plan
// or it cannot key them now (nothing is begun then), else the depend level, the scripts' context begun. With
// parent given, the element's parent is told to the scripts (see _SCRIPTbeginMergeByPlan) when the plan keys
// them.
inline int keyByPlan(_Styles* sheet, _StyleSoftStruct* soft, _Et* et, long element, int kind, const char* start,
                     size_t startLength, const char** key, size_t* keyLength, const std::vector<SoftValue>** list,
                     const eid* parent = nullptr) {
    // Its values as a merge found them last, else as found last by any (the cells of a row follow one another).
    if (soft->mergeValuesTable == &sheet->scriptedMerges && soft->mergeValuesEpoch == sheet->scriptedMerges.epoch()) {
        *list = static_cast<const std::vector<SoftValue>*>(soft->mergeValues);
    } else {
        *list = sheet->lastSoft == soft && sheet->lastSoftValues ? sheet->lastSoftValues->get()
                                                                 : softValues(sheet, soft).get();
        soft->mergeValues = *list;
        soft->mergeValuesTable = &sheet->scriptedMerges;
        soft->mergeValuesEpoch = sheet->scriptedMerges.epoch();
    }
    if (soft->mergePlanList != *list) planMerge(sheet, soft);
    if (!soft->mergePlan) return -1;
    // The context as the values keyed one by one find it.
    eid at = element > 0 ? (eid)element : 0;
    eid context = at && (kind & ET_TAGGED || at == 1) ? at : _SCRIPTcontextElement(et, at);
    if (parent)
        return _SCRIPTbeginMergeByPlan(soft->mergePlan, et, sheet->index, sheet->vars, context, sheet->cacheSerial,
                                       at, *parent, start, startLength, key, keyLength);
    int depend = _SCRIPTbeginElementByPlan(soft->mergePlan, et, sheet->index, sheet->vars, context, sheet->cacheSerial,
                                           start, startLength);
    if (depend >= 0) *key = _SCRIPTelementKeyBytes(keyLength);
    return depend;
}

}  // namespace

int _STYLESmergeKey(_Styles* sheet, _StyleSoftStruct* soft, _Et* et, long element, int kind, const char* start,
                    size_t startLength, const char** key, size_t* keyLength, const std::vector<SoftValue>** list,
                    bool* begun) {
    _StylesComputing computing(sheet);
    int planned = keyByPlan(sheet, soft, et, element, kind, start, startLength, key, keyLength, list);
    *begun = planned >= 0;
    if (*begun) return planned;
    for (const SoftValue& v : **list) {
        bool scripted;
        const char* value = valueText(sheet, v, &scripted);
        if (!scripted) continue;
        if (!*begun) {
            // The context is set once for all the element's scripts: the element itself when it is tagged
            // (its kind tells), else its nearest tagged ancestor.
            eid at = element > 0 ? (eid)element : 0;
            eid context = at && (kind & ET_TAGGED || at == 1) ? at : _SCRIPTcontextElement(et, at);
            if (!_SCRIPTbeginElement(et, sheet->index, sheet->vars, context, start, startLength)) return -1;
            *begun = true;
        }
        _SCRIPTelementKey(value, v.value == value ? v.form.get() : nullptr);
    }
    if (!*begun) {
        *key = start;
        *keyLength = startLength;
        return SCRIPT_DEPEND_CONSTANT;
    }
    *key = _SCRIPTelementKeyBytes(keyLength);
    return SCRIPTlastDepend();
}

void _STYLESapplyKey(_Styles* sheet, StyleBody* body, const std::vector<SoftValue>& list, const char* at, bool* keep) {
    size_t n = 0;
    for (const SoftValue& v : list) {
        bool scripted;
        const char* value = valueText(sheet, v, &scripted);
        if (scripted) value = _SCRIPTelementOutput(n++, &at, keep);
        if (*value) convert(sheet, body, v.entry, value);
    }
}

void _STYLESresetDefaults(_Styles* s) {
    if (!s->defaultStyle) {
        s->defaultStyle = (StyleBody*)FALLOCalloc(s->sheetArena, (int)sizeof(StyleBody), 1);
        s->textDefaultStyle = (StyleBody*)FALLOCalloc(s->sheetArena, (int)sizeof(StyleBody), 1);
        if (!s->defaultStyle || !s->textDefaultStyle) {
            ERRerrNum(s->err, 8000, "styles data");
            s->defaultStyle = nullptr;
            return;
        }
    }
    StyleBody* d = s->defaultStyle;
    memset(d, 0, sizeof *d);
    for (const StyleTableEntry* e = style_table; e->aliases[0]; e++) {
        switch (e->type) {
        case STYLE_TYPE_LETTER: d->items[e->number].letter = e->letterDefault; break;
        case STYLE_TYPE_INTEGER:
            d->items[e->number].integer = STYLESpackInteger(e->integerDefault, e->integerDefault);
            break;
        case STYLE_TYPE_STRING:
        case STYLE_TYPE_SCRIPT: d->items[e->number].string = (char*)e->stringDefault; break;
        case STYLE_TYPE_FLAG:
            if (e->integerDefault) d->flags |= 1u << e->number;
            break;
        }
    }
    *s->textDefaultStyle = *d;
    s->defaultDepend = 0;
    _StyleSoftStruct* def = _STYLESfindSoftStyle(s, "#DEFAULT");
    s->defaultSoft = def;
    if (def) s->defaultDepend = _STYLESmergeStyles(s, d, nullptr, def, nullptr, 0);
}

namespace {

// The shared body with the same items as work: an existing one, or a copy of work made now; null when
// memory is short.
StyleBody* sharedBody(_Styles* s, const StyleBody& work) {
    auto it = s->bodies.find(const_cast<StyleBody*>(&work));
    if (it != s->bodies.end()) return *it;
    StyleBody* body = (StyleBody*)FALLOCalloc(s->computedArena, (int)sizeof(StyleBody), 0);
    if (!body) {
        ERRerrNum(s->err, 8000, "styles data");
        return nullptr;
    }
    *body = work;
    s->bodies.insert(body);
    return body;
}

// Whether the element starts from the text default style.
bool startsAsText(_Et* et, long element) { return element < 0 || (et && ETisCdata(et, (eid)element)); }

// The body an element's record starts from: the defaults, with #DEFAULT merged again for the element when
// its scripts read the element.
bool startBody(_Styles* s, _Et* et, long element, bool text, StyleBody* work) {
    *work = text ? *s->textDefaultStyle : *s->defaultStyle;
    if (text || s->defaultDepend <= 0 || !s->defaultSoft) return false;
    _STYLESmergeStyles(s, work, nullptr, s->defaultSoft, et, element);
    return true;
}

// The first record of the sheet's next record block (a block kept from an earlier round, or a new one); null
// when memory is short.
__attribute__((noinline)) _StyleStruct* recordFromNextBlock(_Styles* s) {
    if (s->recordBlock == s->recordBlocks.size()) {
        _StyleStruct* block = new (std::nothrow) _StyleStruct[STYLE_RECORD_BLOCK];
        if (!block) return nullptr;
        s->recordBlocks.emplace_back(block);
    }
    _StyleStruct* block = s->recordBlocks[s->recordBlock++].get();
    s->recordNext = block + 1;
    s->recordEnd = block + STYLE_RECORD_BLOCK;
    return block;
}

// A record from the sheet's record blocks, valid until the next reset; null when memory is short.
inline _StyleStruct* recordFromBlocks(_Styles* s) {
    _StyleStruct* rec = s->recordNext;
    if (rec == s->recordEnd) return recordFromNextBlock(s);
    s->recordNext = rec + 1;
    // The line a few records on is asked for now, to be written to.
    if (rec + 33 < s->recordEnd) __builtin_prefetch(rec + 32, 1);
    return rec;
}

__attribute__((noinline)) _StyleStruct* noRecord(_Styles* s) {
    ERRerrNum(s->err, 8000, "styles data");
    return nullptr;
}

// A record for the element (rec, or one from the record blocks), cached under its key and counted, with no
// body yet; null when memory is short.
inline _StyleStruct* newRecord(_Styles* s, _Et* et, long element, _StyleStruct* rec) {
    if (!rec && !(rec = recordFromBlocks(s))) return noRecord(s);
    rec->sheet = s;
    rec->et = et;
    rec->body = nullptr;
    rec->eid = (int32_t)element;
    rec->own = 0;
    _STYLEScache(s, element, rec);
    s->count++;
    return rec;
}

// The record's body for a change: its own one, copied from the shared body first; null when memory is
// short.
StyleBody* ownBody(_StyleStruct* rec) {
    if (rec->own) return rec->body;
    StyleBody* body = (StyleBody*)FALLOCalloc(rec->sheet->computedArena, (int)sizeof(StyleBody), 0);
    if (!body) {
        ERRerrNum(rec->sheet->err, 8000, "styles data");
        return nullptr;
    }
    *body = *rec->body;
    rec->body = body;
    rec->own = 1;
    return body;
}

}  // namespace

void StyleBodyTable::insert(const char* key, size_t length, uint64_t hash, StyleBody* body) {
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old(std::max<size_t>(256, slots_.size() * 2), Slot{0, 0, 0, nullptr});
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (!slot.body) continue;
            size_t i = (size_t)slot.hash & (slots_.size() - 1);
            while (slots_[i].body) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = slot;
        }
    }
    size_t i = (size_t)hash & (slots_.size() - 1);
    while (slots_[i].body) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = Slot{hash, keys_.size(), length, body};
    keys_.append(key, length);
    count_++;
    remember(key, length, hash, body);
}

void StyleMergeTable::insert(const StyleBody* from, const _StyleSoftStruct* soft, bool text, StyleBody* body) {
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old(std::max<size_t>(256, slots_.size() * 2), Slot{nullptr, nullptr, nullptr, false});
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (!slot.body) continue;
            size_t i = slotOf(slot.from, slot.soft, slot.text, slots_.size() - 1);
            while (slots_[i].body) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = slot;
        }
    }
    size_t i = slotOf(from, soft, text, slots_.size() - 1);
    while (slots_[i].body) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = Slot{from, soft, body, text};
    count_++;
}

_StyleStruct* STYLESnewStyle(_Styles* s, _Et* et, long element, _StyleStruct* rec) {
    if (!s || !s->defaultStyle) return nullptr;
    // The element's cached record is replaced: the walk's chain of open ancestors may hold the old one.
    if (element > 0) s->openDepth = 0;
    bool text = startsAsText(et, element);
    StyleBody work;
    bool merged = startBody(s, et, element, text, &work);
    StyleBody* body = !merged ? (text ? s->textDefaultStyle : s->defaultStyle) : sharedBody(s, work);
    if (!body) return nullptr;
    rec = newRecord(s, et, element, rec);
    if (rec) rec->body = body;
    return rec;
}

_StyleStruct* _STYLEScachedOther(_Styles* s, long key) {
    auto it = s->cache.find(key);
    return it == s->cache.end() ? nullptr : it->second;
}

void _STYLEScacheOther(_Styles* s, long key, _StyleStruct* style) {
    if (key >= 1 && key <= STYLE_DENSE_CACHE_MAX) {
        if ((size_t)key >= s->dense.size()) {
            // Grown to the book's last element at once when the tree is known, so that a walk through the
            // book does not copy the table again and again.
            size_t want = std::max((size_t)key + 1, std::min((size_t)s->cacheLast + 1, (size_t)STYLE_DENSE_CACHE_MAX + 1));
            s->dense.resize(want, nullptr);
        }
        s->dense[(size_t)key] = style;
        return;
    }
    s->cache[key] = style;
}

_StyleStruct* STYLEScopyStyle(_StyleStruct* style, long element) {
    if (!style) return nullptr;
    _StyleStruct* rec = STYLESnewStyle(style->sheet, style->et, element, nullptr);
    if (!rec) return nullptr;
    StyleBody work = *rec->body;
    copyInherited(&work, style->body);
    StyleBody* body = sharedBody(rec->sheet, work);
    if (!body) return nullptr;
    rec->body = body;
    return rec;
}

namespace {

// Drops every computed style (the memory they hold included).
void dropComputed(_Styles* s) {
    s->openDepth = 0;
    s->lastFirstChild = 0;
    s->cache.clear();
    s->bodies.clear();
    s->merges.clear();
    s->scriptedMerges.clear();
    // The table keeps its room for the next round of the same book; its entries are cleared.
    std::fill(s->dense.begin(), s->dense.end(), nullptr);
    _STYLESsoftChanged(s);
    s->computedTexts.clear();
    FALLOCclear(s->computedArena);
    s->recordBlock = 0;
    s->recordNext = s->recordEnd = nullptr;
    s->subStyleNames.clear();
    _STYLESresetDefaults(s);
    s->count = 0;
}

}  // namespace

void STYLESreset(_Styles* s) {
    if (!s) return;
    long generation = s->generation;
    dropComputed(s);
    s->generation = generation + 1;
}

long STYLESinqGeneration(_Styles* s) { return s ? s->generation : 0; }

// Only memory: the styles computed again come out the same, so the generation stays.
void STYLESclean(_Styles* s) {
    if (s && s->count > STYLE_CLEAN_LIMIT) {
        long generation = s->generation;
        dropComputed(s);
        s->generation = generation;
    }
}

_Styles* _STYLEScomputing = nullptr;

_Styles* STYLESinqComputing(void) { return _STYLEScomputing; }

namespace {

// The select merge: the styles that the select script names for the element, from the shortest context up.
void applySplit(_Styles* s, StyleBody* rec, _StyleSoftStruct* soft, _Et* et, eid element) {
    char buf[1024];
    _StylesComputing computing(s);
    const char* v = SCRIPTevaluate(et, s->index, s->vars, element, soft->values[STYLE_SELECT]);
    strncpy(buf, v, sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    strxlate(strXtab_upper, buf);
    for (char* comma = strchr(buf, ','); comma; comma = strchr(comma + 1, ',')) {
        *comma = 0;
        _StyleSoftStruct* found = _STYLESfindSoftStyle(s, buf);
        *comma = ',';
        if (found) _STYLESmergeStyles(s, rec, nullptr, found, et, element);
    }
    _StyleSoftStruct* found = _STYLESfindSoftStyle(s, buf);
    if (found) _STYLESmergeStyles(s, rec, nullptr, found, et, element);
}

_StyleStruct* cached(_Styles* s, _Et* et, long key) {
    (void)et;
    return _STYLEScached(s, key);
}

// The record of the parent of an element that a walk in document order comes to: the top of the chain of open
// ancestors when the element is its first child, else the entry below its left sister in the chain, which is
// cut back to that entry. Null when the chain does not tell (the walk jumped, or it starts here).
inline _StyleStruct* walkParent(_Styles* s, eid element, const EtElementInfo& info) {
    size_t depth = s->openDepth;
    if (!depth) return nullptr;
    const _Styles::OpenAncestor* open = s->open.data();
    if (element == s->lastFirstChild) return open[depth - 1].rec;
    eid left = info.leftSister;
    if (!left) return nullptr;
    for (size_t i = depth - 1; i > 0; i--) {
        if (open[i].element == left) {
            s->openDepth = i;
            return open[i - 1].rec;
        }
    }
    return nullptr;
}

// Starts the chain of open ancestors again from the record parent (null: with nothing), the chain's room made
// the first time.
__attribute__((noinline)) void openAgain(_Styles* s, _StyleStruct* parent) {
    if (s->open.size() < 2) s->open.resize(64);
    s->openDepth = 0;
    if (parent) s->open[s->openDepth++] = _Styles::OpenAncestor{(eid)parent->eid, parent};
}

// More room for a chain as deep as the room it has.
__attribute__((noinline)) void growOpen(_Styles* s) { s->open.resize(s->open.size() * 2); }

// Puts the record just computed, whose parent's record is parent (null: the root), at the top of the chain of
// open ancestors; a chain that does not end at the parent is started again from it.
inline void opened(_Styles* s, eid element, _StyleStruct* rec, _StyleStruct* parent, const EtElementInfo& info) {
    size_t depth = s->openDepth;
    if (!depth || s->open[depth - 1].rec != parent) {
        openAgain(s, parent);
        depth = s->openDepth;
    }
    if (depth == s->open.size()) growOpen(s);
    s->open[depth] = _Styles::OpenAncestor{element, rec};
    s->openDepth = depth + 1;
    s->lastFirstChild = info.firstChild;
}

// The record of a newly computed element with its body, shown to the verify callback and made visible when
// it is the revelatory element; null when memory is short.
inline _StyleStruct* elementRecord(_Styles* s, _Et* et, eid e, StyleBody* body) {
    _StyleStruct* rec = newRecord(s, et, (long)e, nullptr);
    if (!rec) return nullptr;
    rec->body = body;
    if (s->verify) s->verify(s, s->verifyData, rec);
    if (s->revelatory && (unsigned long)e == s->revelatory) {
        StyleBody* b = ownBody(rec);
        if (!b) return nullptr;
        if (!b->items[STYLE_INLINE].string) b->items[STYLE_HIDE].letter = 'o';
        b->items[STYLE_ICON_TYPE].string = nullptr;
        b->items[STYLE_SCRIPT].string = nullptr;
        b->items[STYLE_ICON_POSITION].letter = 'o';
    }
    return rec;
}

// The body a scripted merge of the soft style found last by this key in the sheet's table, else null.
inline StyleBody* recentMerge(const _Styles* s, const _StyleSoftStruct* soft, const char* key, size_t length) {
    if (soft->recentMergesTable != &s->scriptedMerges || soft->recentMergesEpoch != s->scriptedMerges.epoch())
        return nullptr;
    for (const _StyleSoftStruct::RecentMerge& m : soft->recentMerges)
        if (m.length == length && m.body && styleSameBytes(m.key, key, length)) return m.body;
    return nullptr;
}

// Notes that the sheet's table found body by the key for a merge of the soft style.
inline void rememberMerge(const _Styles* s, _StyleSoftStruct* soft, const char* key, size_t length, StyleBody* body) {
    if (length > sizeof soft->recentMerges[0].key) return;
    if (soft->recentMergesTable != &s->scriptedMerges || soft->recentMergesEpoch != s->scriptedMerges.epoch()) {
        for (_StyleSoftStruct::RecentMerge& m : soft->recentMerges) m.body = nullptr;
        soft->recentMergesTable = &s->scriptedMerges;
        soft->recentMergesEpoch = s->scriptedMerges.epoch();
    }
    _StyleSoftStruct::RecentMerge& m = soft->recentMerges[soft->recentMergeNext++ % _StyleSoftStruct::kRecentMerges];
    m.length = (uint32_t)length;
    m.body = body;
    memcpy(m.key, key, length);
}

// A scripted merge that its key does not find: the values applied, the scripts' outputs read back from the
// key after its start, and the body remembered by the key when the outputs allow; null when memory is short.
// Out of the merge's line, which finds most elements' bodies by their keys.
__attribute__((noinline)) StyleBody* mergeByKey(_Styles* s, _Et* et, eid e, const StyleBody* from,
                                                _StyleSoftStruct* soft, bool text, const std::vector<SoftValue>& list,
                                                int depend, const char* key, size_t keyLength, size_t startLength,
                                                uint64_t hash) {
    StyleBody work;
    startBody(s, et, (long)e, text, &work);
    if (from) copyInherited(&work, from);
    bool keep = true;
    _STYLESapplyKey(s, &work, list, key + startLength, &keep);
    StyleBody* body = sharedBody(s, work);
    if (body && keep) {
        if (depend == SCRIPT_DEPEND_CONSTANT) {
            if (!s->merges.find(from, soft, text)) s->merges.insert(from, soft, text, body);
        } else {
            s->scriptedMerges.insert(key, keyLength, hash, body);
        }
    }
    return body;
}

// The body of an element whose merge is not remembered by its start (see computeElement): merged now, and
// remembered when what the merge read allows; null when memory is short.
__attribute__((noinline)) StyleBody* mergeElement(_Styles* s, _Et* et, eid e, _StyleStruct* parent, int kind,
                                                  _StyleSoftStruct* soft, bool select, bool memo) {
    bool text = (kind & ET_CDATA) != 0;
    // The element's scripts asking for its parent get the one whose style is merged here (told before
    // anything is evaluated for the element).
    eid knownParent = parent && parent->eid > 0 ? (eid)parent->eid : 0;
    const StyleBody* from = parent ? parent->body : nullptr;
    StyleBody* body = nullptr;
    if (memo && soft && !s->valuesBusy) {
        // The merge reads the element only through its scripts: elements that start alike and whose scripts
        // read the same from the tree come out alike, so what the scripts read keys the body, after the
        // start of the merge (the parent's body, the soft style and whether the element is text) as bytes.
        // The scripts write their part of the key after the start, in a buffer of their own.
        char start[sizeof from + sizeof soft + 1];
        memcpy(start, &from, sizeof from);
        memcpy(start + sizeof from, &soft, sizeof soft);
        start[sizeof start - 1] = text ? 't' : 'e';
        // The scripts keyed and evaluated below are this sheet's (STYLESinqComputing).
        _StylesComputing computing(s);
        s->valuesBusy = true;
        const std::vector<SoftValue>* list;
        bool begun;
        const char* key;
        size_t keyLength;
        // Most scripted merges are keyed by their soft style's plan, which tells the parent as it begins; the
        // rest one value after another, the parent told first. The query checked the tree's serial number: it
        // is told with the parent, not asked again.
        int depend = keyByPlan(s, soft, et, (long)e, kind, start, sizeof start, &key, &keyLength, &list, &knownParent);
        begun = depend >= 0;
        if (!begun) {
            _SCRIPTsetKnownParent(et, e, knownParent, s->cacheSerial);
            depend = _STYLESmergeKey(s, soft, et, (long)e, kind, start, sizeof start, &key, &keyLength, &list, &begun);
        }
        if (depend >= 0 && !(body = recentMerge(s, soft, key, keyLength))) {
            uint64_t hash = _SCRIPThashBytes(key, keyLength);
            body = s->scriptedMerges.find(key, keyLength, hash);
            if (body)
                rememberMerge(s, soft, key, keyLength, body);
            else
                body = mergeByKey(s, et, e, from, soft, text, *list, depend, key, keyLength, sizeof start, hash);
        }
        if (begun) _SCRIPTendElement();
        s->valuesBusy = false;
        if (!s->retired.empty()) s->retired.clear();
        if (depend >= 0) return body;
    }
    _SCRIPTsetKnownParent(et, e, knownParent);
    StyleBody work;
    startBody(s, et, (long)e, text, &work);
    int depend = 0;
    if (select) {
        if (from) copyInherited(&work, from);
        applySplit(s, &work, soft, et, e);
    } else {
        depend = _STYLESmergeStyles(s, &work, from, soft, et, (long)e);
    }
    if (!(body = sharedBody(s, work))) return nullptr;
    if (memo && depend == SCRIPT_DEPEND_CONSTANT && !s->merges.find(from, soft, text))
        s->merges.insert(from, soft, text, body);
    return body;
}

// Computes the style of an element whose parent's style is known (null for the root); info is what the
// element's record tells. Elements that start alike from equal parents and merge one soft style without
// reading anything of the element come out alike: their body is found in the sheet's merges by that start,
// without merging again.
inline _StyleStruct* computeElement(_Styles* s, _Et* et, eid e, _StyleStruct* parent, const EtElementInfo& info) {
    // The element's kind: text starts from the text defaults, and a tagged element is its scripts' context.
    bool text = (info.kind & ET_CDATA) != 0;
    _StyleSoftStruct* soft = _STYLESelementSoftStyle(s, et, e, info.typeKey);
    bool select = soft && soft->values[STYLE_SELECT];
    // A body of its own may still change, so it keys nothing.
    bool memo = !select && !(parent && parent->own) && (text || s->defaultDepend <= 0 || !s->defaultSoft);
    StyleBody* body = memo ? s->merges.find(parent ? parent->body : nullptr, soft, text) : nullptr;
    if (!body) {
        // The element's scripts may ask for what its record told: it is not read again.
        _SCRIPTsetKnownInfo(s->cacheSerial, e, info);
        if (!(body = mergeElement(s, et, e, parent, info.kind, soft, select, memo))) return nullptr;
    }
    return elementRecord(s, et, e, body);
}

// Computes an element whose parent's style is known (null for the root) and puts it at the top of the walk's
// chain of open ancestors; the chain is dropped when the style cannot be computed.
inline _StyleStruct* computeOpened(_Styles* s, _Et* et, eid e, _StyleStruct* parent, const EtElementInfo& info) {
    _StyleStruct* rec = computeElement(s, et, e, parent, info);
    if (rec)
        opened(s, e, rec, parent, info);
    else
        s->openDepth = 0;
    return rec;
}

// An element whose parent is not known from the walk: its ancestors are climbed to the nearest computed one
// (or the root), and computed from there down.
__attribute__((noinline)) _StyleStruct* climbAndCompute(_Styles* s, _Et* et, eid element, const EtElementInfo& info) {
    eid p = ETgetParent(et, element);
    _StyleStruct* parent = p ? cached(s, et, (long)p) : nullptr;
    if (parent || !p) return computeOpened(s, et, element, parent, info);
    s->stack.clear();
    s->stack.push_back(element);
    for (; p; p = ETgetParent(et, p)) {
        if ((parent = cached(s, et, (long)p))) break;
        s->stack.push_back(p);
        if (s->stack.size() > (size_t)ETgetNumElements(et, 1) + 1) break;  // a damaged tree cannot loop here
    }
    _StyleStruct* rec = nullptr;
    while (!s->stack.empty()) {
        eid e = s->stack.back();
        s->stack.pop_back();
        EtElementInfo ancestor = info;
        if (e != element) _ETgetElementInfo(et, e, &ancestor);
        if (!(rec = computeOpened(s, et, e, parent, ancestor))) return nullptr;
        parent = rec;
    }
    return rec;
}

// The style of an element not cached: a walk in document order finds the parent's record in its chain of
// open ancestors, and the element alone is computed.
__attribute__((noinline)) _StyleStruct* computeStyle(_Styles* s, _Et* et, eid element) {
    EtElementInfo info;
    _ETgetElementInfo(et, element, &info);
    _StyleStruct* parent = walkParent(s, element, info);
    if (!parent) return climbAndCompute(s, et, element, info);
    return computeOpened(s, et, element, parent, info);
}

inline _StyleStruct* elementStyle(_Styles* s, _Et* et, eid element) {
    if (_StyleStruct* c = cached(s, et, (long)element)) return c;
    return computeStyle(s, et, element);
}

// A sheet asked about another tree (or a new tree at the address of a destroyed one) starts afresh: what it
// holds belongs to the old one.
__attribute__((noinline)) void otherTree(_Styles* s, _Et* et) {
    if (s->cacheSerial) STYLESreset(s);
    s->cacheSerial = ETgetSerial(et);
    s->cacheLast = ETgetLast(et, 1);
}

// The style of an element's sub-style (cached under the negated element number).
__attribute__((noinline)) _StyleStruct* subStyleOf(_Styles* s, const char* subStyle, _Et* et, eid element, int flags) {
    long key = -(long)element;
    _StyleStruct* old = cached(s, et, key);
    if (old) {
        auto named = s->subStyleNames.find(old);
        if (named != s->subStyleNames.end() && equalsNoCase(named->second, subStyle)) return old;
    }
    _StyleStruct* own = elementStyle(s, et, element);
    if (!own) return nullptr;
    std::string name = subStyle;
    for (char& c : name) c = (char)strXtab_upper[(unsigned char)c];
    std::string lookup = _STYLESupperType(et, element) + "," + name;
    _StyleSoftStruct* soft = _STYLESfindSoftStyle(s, lookup.c_str());
    // Callers of the six-argument form want to know that the sheet does not define the sub-style.
    if (!soft && flags != -1) return nullptr;
    old = _STYLEScached(s, key);
    // A record made anew for another sub-style has no name until its body is merged.
    if (old) s->subStyleNames.erase(old);
    _StyleStruct* rec = STYLESnewStyle(s, et, key, old);
    if (!rec) return nullptr;
    StyleBody work = *rec->body;
    _STYLESmergeStyles(s, &work, own->body, soft, et, (long)element);
    if (!(rec->body = sharedBody(s, work))) return nullptr;
    s->subStyleNames[rec] = _STYLESpoolComputed(s, subStyle);
    return rec;
}

// The query in full: a sheet or tree missing, another tree than the cached styles are for, a sub-style.
__attribute__((noinline)) _StyleStruct* queryOther(_Styles* s, const char* subStyle, _Et* et, unsigned long element,
                                                   int flags) {
    if (!s) return nullptr;
    if (!et) {
        ERRerrNum(s->err, 8182);
        return nullptr;
    }
    if (ETgetSerial(et) != s->cacheSerial) otherTree(s, et);
    // An element the tree does not hold has no style (element 0 wraps round to the largest number).
    if (element - 1 >= (unsigned long)s->cacheLast) return nullptr;
    if (subStyle && *subStyle) return subStyleOf(s, subStyle, et, (eid)element, flags);
    return elementStyle(s, et, (eid)element);
}

}  // namespace

_StyleStruct* STYLESqueryStyle(_Styles* s, const char* subStyle, _Et* et, unsigned long element, int flags,
                               void* reserved) {
    (void)reserved;
    // An element of the tree the cached styles are for, without a sub-style: its cached record, or the
    // element computed, without a frame of this call's own.
    if (!s || !et || ETgetSerial(et) != s->cacheSerial || (subStyle && *subStyle))
        return queryOther(s, subStyle, et, element, flags);
    if (element - 1 >= (unsigned long)s->cacheLast) return nullptr;
    if (element < s->dense.size()) {
        if (_StyleStruct* c = s->dense[element]) return c;
    } else if (element > STYLE_DENSE_CACHE_MAX) {
        return queryOther(s, subStyle, et, element, flags);
    }
    return computeStyle(s, et, (eid)element);
}

void STYLESsetIntegerItem(_StyleStruct* style, int item, int value) {
    if (!style || item < 0 || item >= STYLE_FIELD_COUNT) return;
    StyleBody* b = ownBody(style);
    if (b) b->items[item].integer = STYLESpackInteger(STYLESintegerPoints(b->items[item].integer), value);
}

void STYLESsetIntegerPointsItem(_StyleStruct* style, int item, int points) {
    if (!style || item < 0 || item >= STYLE_FIELD_COUNT) return;
    StyleBody* b = ownBody(style);
    if (!b) return;
    int32_t cur = b->items[item].integer;
    double ratio;
    if (STYLESintegerPoints(cur) != 0) {
        ratio = (double)STYLESintegerDevice(cur) / STYLESintegerPoints(cur);
    } else {
        const StyleTableEntry* e = _STYLEStableEntry(item, false);
        ratio = e && e->unit == STYLE_UNIT_LENGTH ? style->sheet->unitsPerPoint : 1;
    }
    b->items[item].integer = STYLESpackInteger(points, trunc16(points * ratio));
}

void STYLESsetCharItem(_StyleStruct* style, int item, char value) {
    if (!style || item < 0 || item >= STYLE_FIELD_COUNT) return;
    if (StyleBody* b = ownBody(style)) b->items[item].letter = value;
}

void STYLESsetStringItem(_StyleStruct* style, int item, const char* value) {
    if (!style || item < 0 || item >= STYLE_FIELD_COUNT) return;
    char* text = _STYLESpoolComputed(style->sheet, value);
    if (StyleBody* b = ownBody(style)) b->items[item].string = text;
}

void STYLESsetRevelatoryEid(_Styles* s, unsigned long element) {
    if (s && s->revelatory != element) {
        s->revelatory = element;
        s->generation++;
    }
}

void STYLESsetRevelatory(_Styles* s, _Et* et, unsigned long element) {
    if (!s || !et) return;
    std::string type = _STYLESupperType(et, (eid)element);
    _StyleSoftStruct* soft = _STYLESfindSoftStyle(s, type.c_str());
    if (soft && soft->values[STYLE_SELECT]) {
        char buf[1024];
        _StylesComputing computing(s);
        strncpy(buf, SCRIPTevaluate(et, s->index, s->vars, (eid)element, soft->values[STYLE_SELECT]), sizeof buf - 1);
        buf[sizeof buf - 1] = 0;
        strxlate(strXtab_upper, buf);
        soft = _STYLESfindSoftStyle(s, buf);
    }
    if (!soft) return;
    _STYLESmergesChanged(s);
    if (!soft->values[STYLE_INLINE]) soft->values[STYLE_HIDE] = nullptr;
    soft->values[STYLE_ICON_TYPE] = nullptr;
    soft->values[STYLE_SCRIPT] = nullptr;
    soft->values[STYLE_ICON_POSITION] = nullptr;
}
