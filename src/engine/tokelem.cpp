// Tokenizer elements, tags and attributes: element, notation and attribute definitions, the stack of open
// elements, the shallow content-model test that infers omitted end tags, and the attributes given in tags
// completed with their declared defaults.
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "base/falloc.h"
#include "base/strpool.h"
#include "engine/tokint.h"

// Copies into the arena, folding through row 5 when fold is set. A null input gives null. Failed
// allocation also gives null, with no error reported.
static char* _TOKarenaFold(_Tok* t, const char* s, int fold) {
    if (!s) return nullptr;
    char* copy = FALLOCstrdup(t->arena, s);
    if (copy && fold) _TOKfoldString(t, copy);
    return copy;
}

// The lookup is exact, so callers fold the name first when option 17 applies. With create, a
// missing name gets a new arena definition registered in the pool, and the pool's copy of the name
// becomes def->name.
_TokElementDef* _TOKfindElement(_Tok* t, const char* name, int create) {
    if (!t || !t->elements || !name) return nullptr;
    _TokElementDef* def = (_TokElementDef*)STRPOOLfind(t->elements, name);
    if (def || !create) return def;
    def = (_TokElementDef*)FALLOCalloc(t->arena, (int)sizeof(_TokElementDef), 1);
    if (!def) {
        _TOKerr(t, nullptr, 5598, "_TOKfindElement");
        return nullptr;
    }
    def->name = STRPOOLadd(t->elements, name, def);
    return def;
}

_TokElementDef* _TOKdefineElement(_Tok* t, const char* name, int content, int startOmit, int endOmit,
                                  const char* model, const char* inclusions, const char* exclusions) {
    // Option 17 folds the name and the model, inclusion and exclusion texts alike, so later
    // whole-word tests compare folded text.
    if (!t || !name || !*name) return nullptr;
    int fold = _TOKopt(t, 17);
    std::string key(name);
    if (fold) _TOKfoldString(t, &key[0]);
    _TokElementDef* def = _TOKfindElement(t, key.c_str(), 1);
    if (!def) return nullptr;
    // A second definition of a declared element is reported and leaves the first unchanged. A
    // content of 0 leaves the element undeclared, so a later definition can still fill it in.
    if (def->declared) {
        _TOKerr(t, "11.2", 4522, key.c_str());
        return def;
    }
    def->content = content;
    def->declared = content != 0;
    def->startOmit = startOmit;
    def->endOmit = endOmit;
    def->model = _TOKarenaFold(t, model, fold);
    def->inclusions = _TOKarenaFold(t, inclusions, fold);
    def->exclusions = _TOKarenaFold(t, exclusions, fold);
    // Once any CDATA or RCDATA element exists, _TOKmatchDelim starts checking the innermost
    // element's content.
    if (content == SDCL_CDATA || content == SDCL_RCDATA) t->cdataDeclared = 1;
    return def;
}

int TOKaddCdata(_Tok* t, const char* name, int rcdata) {
    if (!t || !t->elements) return 0;
    // Declares a CDATA or RCDATA element whose end tag may be omitted. It returns 1 even when the
    // definition was refused as a duplicate.
    _TOKdefineElement(t, name, rcdata ? SDCL_RCDATA : SDCL_CDATA, 0, 1, nullptr, nullptr, nullptr);
    return 1;
}

int TOKaddEmpty(_Tok* t, const char* name) {
    if (!t || !t->elements) return 0;
    _TOKdefineElement(t, name, SDCL_EMPTY, 0, 1, nullptr, nullptr, nullptr);
    return 1;
}

_Strpool* TOKinqElementList(_Tok* t) { return t ? t->elements : nullptr; }

int TOKgetDeclaredContent(_Tok* t, const char* name) {
    if (!t || !t->elements || !name || !*name) return 0;
    std::string key(name);
    if (_TOKopt(t, 17)) _TOKfoldString(t, &key[0]);
    _TokElementDef* def = _TOKfindElement(t, key.c_str(), 0);
    // Returns 0 when the name is unknown.
    return def ? def->content : 0;
}

int TOKisDeclaredEmpty(_Tok* t, const char* name) { return TOKgetDeclaredContent(t, name) == SDCL_EMPTY ? 1 : 0; }

int _TOKdefineNotation(_Tok* t, const char* name, const char* identifier) {
    if (!t || !name || !*name) return 0;
    std::string key(name);
    if (_TOKopt(t, 17)) _TOKfoldString(t, &key[0]);
    // A duplicate notation is reported with 4521 and the first identifier is kept.
    if (STRPOOLfind(t->notations, key.c_str())) {
        _TOKerr(t, "11.4", 4521, key.c_str());
        return 0;
    }
    std::string id(identifier ? identifier : "");
    // One pair of matching outer quotes is removed, so "\"x\"" becomes "x". Mismatched quotes are
    // kept as given.
    if (id.size() >= 2 && (id[0] == '"' || id[0] == '\'') && id.back() == id[0]) id = id.substr(1, id.size() - 2);
    char* copy = FALLOCstrdup(t->arena, id.c_str());
    if (!copy) {
        _TOKerr(t, nullptr, 5598, "_TOKdefineNotation");
        return 0;
    }
    STRPOOLadd(t->notations, key.c_str(), copy);
    return 1;
}

_TokAttrDef* _TOKdefineAttr(_Tok* t, _TokAttrDef* list, const char* name, int declValue, int defaultKind,
                            const char* defaultValue, const char* group) {
    // The new definition is prepended, so the list runs from the last defined to the first. On
    // allocation failure the list is returned unchanged.
    _TokAttrDef* a = (_TokAttrDef*)FALLOCalloc(t->arena, (int)sizeof(_TokAttrDef), 1);
    if (!a) {
        _TOKerr(t, nullptr, 5598, "_TOKdefineAttr");
        return list;
    }
    a->name = FALLOCstrdup(t->arena, name);
    a->declValue = declValue;
    a->defaultKind = defaultKind;
    a->defaultValue = defaultValue ? FALLOCstrdup(t->arena, defaultValue) : nullptr;
    a->group = group ? FALLOCstrdup(t->arena, group) : nullptr;
    a->next = list;
    return a;
}

// Whether a group text (a model, a name group, accumulated inclusions) holds token as a whole word.
int _TOKgroupHasToken(const char* group, const char* token, int ignoreCase) {
    // Words are the runs between any of the bound characters. A word matches only when its length
    // equals the token's, so in "(a|ab)" the token "a" matches the first word, and "ab" is never
    // taken as a match for "a".
    if (!group || !token || !*token) return 0;
    static const struct Bounds {
        unsigned char is[256];
        Bounds() : is() {
            for (const char* b = "() |&,+*?\r\n\t"; *b; b++) is[(unsigned char)*b] = 1;
        }
    } bounds;
    size_t len = strlen(token);
    const unsigned char* p = (const unsigned char*)group;
    while (*p) {
        while (*p && bounds.is[*p]) p++;
        const unsigned char* start = p;
        while (*p && !bounds.is[*p]) p++;
        if ((size_t)(p - start) == len) {
            const char* w = (const char*)start;
            if (ignoreCase ? !strncasecmp(w, token, len) : !strncmp(w, token, len)) return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Open elements

// The parent's accumulated group joined with the element's own, or the parent's itself when it already
// holds the element's group.
static std::shared_ptr<const std::string> _TOKaccumulate(const std::shared_ptr<const std::string>& parent,
                                                         const char* own) {
    // Shared pointers let children reuse the parent's string when they add nothing. The
    // containment test is a plain substring search, so an own text found anywhere in the parent's
    // is treated as already held.
    if (!own || !*own) return parent;
    if (parent && parent->find(own) != std::string::npos) return parent;
    std::string joined = parent ? *parent + " " + own : std::string(own);
    return std::make_shared<const std::string>(std::move(joined));
}

int _TOKopenTag(_Tok* t, const char* name, _TokElementDef* def, int net) {
    if (t->open.size() >= TOK_MAX_OPEN) {
        // Reported once: the rest of the document reads as ended, as when the expansion bound is passed,
        // rather than refusing every deeper start tag and then every end tag that no longer matches.
        _TOKerr(t, nullptr, 4515, name, (int)TOK_MAX_OPEN);
        t->halted = 1;
        return 0;
    }
    // A null def creates an undeclared definition for the name.
    if (!def) def = _TOKfindElement(t, name, 1);
    if (!def) return 0;
    _TokOpenElement e;
    e.name = def->name;
    e.def = def;
    e.net = net;
    e.flags = 0;
    std::shared_ptr<const std::string> inclusions, exclusions;
    if (!t->open.empty()) {
        _TokOpenElement& parent = t->open.back();
        // The parent is marked as having had element content, and its inclusions and exclusions
        // carry down to the child.
        parent.flags |= TOK_SEEN_ELEMENT;
        inclusions = parent.inclusions;
        exclusions = parent.exclusions;
    }
    e.inclusions = _TOKaccumulate(inclusions, def->inclusions);
    e.exclusions = _TOKaccumulate(exclusions, def->exclusions);
    // Records the entity and line where the element opened.
    e.entity = t->input ? t->input->def->name : "";
    e.line = t->input ? t->input->line : 0;
    t->open.push_back(std::move(e));
    // netCount counts open elements started with NET; _TOKcloseTag decrements it.
    if (net) t->netCount++;
    return 1;
}

int _TOKcloseTag(_Tok* t, int byNet) {
    if (t->open.empty()) return 0;
    _TokOpenElement& e = t->open.back();
    // An element opened with NET but closed by anything else is reported with 2528.
    if (e.net) {
        t->netCount--;
        if (!byNet) _TOKerr(t, "7.5", 2528, e.name);
    }
    t->open.pop_back();
    // Spare capacity is released only when it is large and few elements remain. For example,
    // capacity 24 with size 9 leaves 15 slots free and shrinks.
    if (t->open.capacity() > 10 && t->open.capacity() - t->open.size() >= 13 && t->open.size() < 10)
        t->open.shrink_to_fit();
    return 1;
}

int _TOKisTagOpen(_Tok* t, const char* name) {
    // Searches from the innermost element outward, so the deepest element of that name wins.
    // Returns -1 when the name is not open.
    for (int i = (int)t->open.size() - 1; i >= 0; i--)
        if (!strcmp(t->open[i].name, name)) return i;
    return -1;
}

char* _TOKcollectFQGI(_Tok* t, char* out, int size, const char* sep) {
    if (!out || size < 1) return out;
    int n = 0;
    out[0] = 0;
    // Joins the open names outer to inner, truncated to size - 1 characters and always terminated.
    // For example, html, body and p with "," give "html,body,p".
    for (size_t i = 0; i < t->open.size() && n < size - 1; i++) {
        const char* parts[2] = {i ? sep : "", t->open[i].name};
        for (const char* s : parts) {
            for (; *s && n < size - 1; s++) out[n++] = *s;
        }
    }
    out[n] = 0;
    return out;
}

int _TOKisValid(_Tok* t, const char* name, _TokElementDef* def, int type) {
    // For an end tag, the result is PROPER when it closes the innermost element and END when
    // deeper elements must be ended first.
    if (type == TOK_ENDTAG) {
        int i = _TOKisTagOpen(t, name);
        if (i < 0) return TOK_V_INVALID;
        return i == (int)t->open.size() - 1 ? TOK_V_PROPER : TOK_V_END;
    }
    if (t->open.empty()) return TOK_V_ACCEPT;
    int undeclared = !def || !def->declared;
    if (undeclared && _TOKopt(t, 7)) return TOK_V_ACCEPT;
    int top = (int)t->open.size() - 1;
    // Walks outward from the innermost element. Example: the open elements are ul with model
    // "(li)+" and li with model "(p)*", and a start tag li arrives. The li level neither holds li
    // nor excludes, includes or allows ANY, so the walk moves to ul, whose model holds li. That is
    // not the innermost level, so the result is END and the inner li is ended.
    for (int level = top; level >= 0; level--) {
        const _TokOpenElement& e = t->open[level];
        int innermost = level == top;
        const char* model = e.def && e.def->content == SDCL_MODEL ? e.def->model : nullptr;
        if (model && _TOKgroupHasToken(model, name, 0)) return innermost ? TOK_V_PROPER : TOK_V_END;
        if (e.exclusions && _TOKgroupHasToken(e.exclusions->c_str(), name, 0)) continue;
        if (e.def && e.def->content == SDCL_ANY) return innermost ? TOK_V_PROPER : TOK_V_END;
        if (e.inclusions && _TOKgroupHasToken(e.inclusions->c_str(), name, 0)) return TOK_V_INCLUSION;
        // An element without a model stops the walk unless it has the same name and option 7 is
        // off. In that case the walk continues outward, so a repeated tag of the same name ends
        // the open one.
        if (!model && (_TOKopt(t, 7) || strcmp(e.name, name))) return innermost ? TOK_V_ACCEPT : TOK_V_END;
    }
    // After the outermost level, only undeclared elements are still accepted.
    return undeclared ? TOK_V_ACCEPT : TOK_V_INVALID;
}

// The element name reported for a tag: the path of open names with option 1, else the name.
static void _TOKtagName(_Tok* t, char* nameBuf, const char* name) {
    // With option 1 the path includes every open element, so it must be built after the stack
    // changes.
    if (_TOKopt(t, 1)) {
        _TOKcollectFQGI(t, nameBuf, t->nameSize, ",");
        if (!*nameBuf) _TOKerr(t, nullptr, 6517, name);
    } else {
        _TOKcopy(nameBuf, t->nameSize, name);
    }
}

// Ends the innermost open element because a tag implies its end.
static int _TOKimpliedEnd(_Tok* t, _TokElementDef* named, char* nameBuf) {
    _TokOpenElement& inner = t->open.back();
    _TOKtagName(t, nameBuf, inner.name);
    // With option 8 an omitted end tag is reported, unless option 33 is on and the checked
    // declaration allows end omission. The declaration checked is the tag's own when given,
    // otherwise the closed element's.
    if (_TOKopt(t, 8)) {
        _TokElementDef* decl = named ? named : inner.def;
        if (!(_TOKopt(t, 33) && decl && decl->endOmit)) _TOKerr(t, "7.3.1", 5503, inner.name);
    }
    t->lastTag = inner.name;
    // Only the innermost element is closed here. The tag remains as the pending event, so repeated
    // calls end one level at a time.
    _TOKcloseTag(t, 0);
    return TOK_ENDTAG;
}

static int _TOKhandleStartTag(_Tok* t, const char* given, const char* attrs, int type, _TokElementDef* def,
                              int conref, int net, char* nameBuf, char* attrBuf) {
    // Local copies keep the name and text intact, since nameBuf and attrBuf are written further
    // down.
    std::string name(given ? given : "");
    std::string text(attrs ? attrs : "");
    // An empty name takes the innermost open name under option 33, otherwise the last tag, and its
    // definition is looked up again.
    if (name.empty()) {
        if (_TOKopt(t, 33)) {
            if (!t->open.empty()) name = t->open.back().name;
        } else if (t->lastTag) {
            name = t->lastTag;
        }
        def = _TOKfindElement(t, name.c_str(), 0);
    }
    if (def && def->content == SDCL_EMPTY) type = TOK_EMPTYTAG;
    // EMPTY content or a given CONREF attribute turns the tag into an empty tag, which is closed
    // right after it opens.
    if (conref) type = TOK_EMPTYTAG;
    switch (_TOKisValid(t, name.c_str(), def, TOK_STARTTAG)) {
        case TOK_V_END:
            if (_TOKsetPendingEvent(t, type, name.c_str(), text.c_str())) {
                t->pending.net = net;
                t->pending.conref = conref;
            }
            if (attrBuf) attrBuf[0] = 0;
            return _TOKimpliedEnd(t, def, nameBuf);
        // An invalid start tag is reported but still opened.
        case TOK_V_INVALID: _TOKerr(t, "7.8.1", 4585, name.c_str()); break;
        default: break;
    }
    if (!_TOKopenTag(t, name.c_str(), def, net)) {
        // A failure at the depth bound was already reported by _TOKopenTag, so 6514 covers only
        // the other failures.
        if (t->open.size() < TOK_MAX_OPEN) _TOKerr(t, nullptr, 6514, name.c_str());
        return TOK_ERROR;
    }
    t->lastTag = t->open.back().name;
    _TOKtagName(t, nameBuf, name.c_str());
    if (attrBuf && attrBuf != attrs) _TOKcopy(attrBuf, t->attrSize, text.c_str());
    // The close passes byNet = 1, so an empty element opened with NET raises no 2528.
    if (type == TOK_EMPTYTAG && !_TOKcloseTag(t, 1)) _TOKerr(t, nullptr, 6016, name.c_str());
    return type;
}

static int _TOKhandleEndTag(_Tok* t, const char* given, int net, char* nameBuf) {
    std::string name(given ? given : "");
    // An empty end tag closes the innermost open element.
    if (name.empty() && !t->open.empty()) name = t->open.back().name;
    switch (_TOKisValid(t, name.c_str(), nullptr, TOK_ENDTAG)) {
        case TOK_V_INVALID:
            _TOKerr(t, "7.5", 4586, name.c_str());
            return TOK_ERROR;
        // The end tag is kept pending while inner elements are ended one per call, until it
        // becomes PROPER.
        case TOK_V_END:
            if (_TOKsetPendingEvent(t, TOK_ENDTAG, name.c_str(), nullptr)) t->pending.net = net;
            return _TOKimpliedEnd(t, nullptr, nameBuf);
        default: break;
    }
    // Only a PROPER verdict reaches here, and that implies the stack is not empty.
    t->lastTag = t->open.back().name;
    _TOKtagName(t, nameBuf, name.c_str());
    // Passing net lets a NET-opened element closed by NET go unreported.
    _TOKcloseTag(t, net);
    return TOK_ENDTAG;
}

int _TOKhandleTagStack(_Tok* t, const char* name, const char* attrs, int type, _TokElementDef* def, int conref,
                       int net, char* nameBuf, char* attrBuf) {
    switch (type) {
        case TOK_STARTTAG:
        case TOK_EMPTYTAG: return _TOKhandleStartTag(t, name, attrs, type, def, conref, net, nameBuf, attrBuf);
        case TOK_ENDTAG: return _TOKhandleEndTag(t, name, net, nameBuf);
        default:
            _TOKerr(t, nullptr, 6015, "_TOKhandleTagStack type", type);
            return TOK_ERROR;
    }
}

// ---------------------------------------------------------------------------------------------------
// Attributes given in tags

static _TokAttrDef* _TOKfindAttr(_TokElementDef* def, const char* name) {
    // Exact name match; with duplicate names the most recently defined entry is found first.
    for (_TokAttrDef* a = def ? def->attrs : nullptr; a; a = a->next)
        if (!strcmp(a->name, name)) return a;
    return nullptr;
}

_TokAttrDef* _TOKfindAttrFromToken(_Tok* t, _TokElementDef* def, const char* token) {
    (void)t;
    _TokAttrDef* found = nullptr;
    // The list runs from the last declared definition to the first: the last match is the first declared.
    for (_TokAttrDef* a = def ? def->attrs : nullptr; a; a = a->next)
        if (a->declValue == SDCL_ENUMERATED && _TOKgroupHasToken(a->group, token, 0)) found = a;
    return found;
}

// Appends text to the output when all of it fits.
static int _TOKappendText(char* out, int size, int* len, const std::string& text) {
    // The size includes the terminator, so with size 10 and len 5, a five-character text is
    // refused. The output is left untouched when the text does not fit.
    if (*len + (int)text.size() > size - 1) return 0;
    memcpy(out + *len, text.data(), text.size());
    *len += (int)text.size();
    out[*len] = 0;
    return 1;
}

// Name and value pairs in the order given. Duplicates are kept, and the lookup in _TOKexpandAttrs
// takes the last one.
typedef std::vector<std::pair<std::string, std::string>> _TokGiven;

// Completes the attribute text with the declared defaults, in the order of the definition list; with
// append off only the given attributes are checked.
static void _TOKexpandAttrs(_Tok* t, _TokElementDef* def, char* out, int size, int* len, const _TokGiven& given,
                            int* conref, int append) {
    const std::string& lit = t->delim[TOK_LIT];
    const std::string& lita = t->delim[TOK_LITA];
    std::string sep(1, (char)_TOKspace(t));
    for (_TokAttrDef* a = def ? def->attrs : nullptr; a; a = a->next) {
        const std::string* value = nullptr;
        for (const auto& g : given)
            if (g.first == a->name) value = &g.second;
        if (value) {
            // A given CONREF attribute raises the conref flag that makes the tag empty. A given
            // CURRENT value becomes the default for later tags. A FIXED value that differs from
            // the default is reported.
            if (a->defaultKind == SDCL_CONREF) {
                *conref = 1;
            } else if (a->defaultKind == SDCL_CURRENT) {
                a->defaultValue = FALLOCstrdup(t->arena, value->c_str());
            } else if (a->defaultKind == SDCL_FIXED && *value != (a->defaultValue ? a->defaultValue : "")) {
                _TOKerr(t, "7.9.4.2", 4578, a->name, value->c_str(), a->defaultValue ? a->defaultValue : "");
            }
            continue;
        }
        // Missing CONREF and IMPLIED attributes add nothing. A missing REQUIRED one is reported
        // and then appended with an empty value. Unknown kinds are reported and skipped.
        switch (a->defaultKind) {
            case SDCL_CONREF:
            case SDCL_IMPLIED: continue;
            case SDCL_CURRENT:
            case SDCL_FIXED:
            case SDCL_LITERAL: break;
            case SDCL_REQUIRED: _TOKerr(t, "7.9.9.1", 4579, a->name); break;
            default: _TOKerr(t, nullptr, 6539, a->name, a->defaultKind); continue;
        }
        if (!append) continue;
        std::string v = a->defaultKind == SDCL_REQUIRED || !a->defaultValue ? "" : a->defaultValue;
        // A value containing LIT is wrapped in LITA instead. With the defaults, say "hi" is
        // written between apostrophes.
        const std::string& quote = (!lit.empty() && v.find(lit) != std::string::npos) ? lita : lit;
        std::string item = sep + a->name + t->delim[TOK_VI] + quote + v + quote;
        if (!_TOKappendText(out, size, len, item)) {
            _TOKerr(t, "7.9", 4582, a->name, size - 1);
            // After an overflow, appending stops but the remaining checks and reports go on.
            append = 0;
        }
    }
}

// Folding of a value by the declared value of its attribute: CDATA never, ENTITY and ENTITIES by option
// 16, the others by option 17; undeclared attributes keep their values.
static void _TOKfoldValue(_Tok* t, _TokAttrDef* a, std::string& value) {
    if (!a || a->declValue == SDCL_CDATA) return;
    int fold = (a->declValue == SDCL_ENTITY || a->declValue == SDCL_ENTITIES) ? _TOKopt(t, 16) : _TOKopt(t, 17);
    if (fold && !value.empty()) _TOKfoldString(t, &value[0]);
}

int _TOKparseAttrs(_Tok* t, _TokElementDef* def, char* out, int outLen, int* conref) {
    // Reads attribute specifications up to the end of the tag. It returns 1 only when NET ends the
    // tag. Each spec is written to out as it was given, then declared defaults are added, then
    // descriptions of the NDATA and SUBDOC entities that ENTITY values name.
    _TokWork nameW(t), valueW(t);
    _TokGiven given;
    std::string descriptions;
    int len = 0, full = 0, net = 0;
    if (out && outLen > 0) out[0] = 0;
    if (conref) *conref = 0;
    int dummy = 0;
    if (!conref) conref = &dummy;
    std::string sep(1, (char)_TOKspace(t));
    for (;;) {
        _TOKskipSep(t);
        int c = _TOKpeekChar(t, 1);
        if (c == TOK_EOF) {
            _TOKerr(t, "7.4", 4595);
            break;
        }
        if (c == TOK_ENTEND) {
            _TOKnextchar(t);
            continue;
        }
        if (_TOKisDelimAt(t, TOK_TAGC, 1)) {
            _TOKconsumeDelim(t, TOK_TAGC);
            break;
        }
        // A following tag open ends an unclosed tag without being consumed. It is reported unless
        // option 35 is on.
        if (_TOKisDelimAt(t, TOK_STAGO, 1) || _TOKisDelimAt(t, TOK_ETAGO, 1)) {
            if (!_TOKopt(t, 35)) _TOKerr(t, "7.4.1.2", 4593);
            break;
        }
        if (_TOKisDelimAt(t, TOK_NET, 1)) {
            _TOKconsumeDelim(t, TOK_NET);
            net = 1;
            if (!_TOKopt(t, 35)) _TOKerr(t, "7.4.1.3", 4594);
            break;
        }
        // Any other non-name character is skipped up to a name or TAGC.
        if (!_TOKisNameStart(t, c)) {
            _TOKskipToName(t, 0, TOK_TAGC, 1);
            continue;
        }
        _TOKgrabName(t, nameW.buf, t->nameSize, _TOKopt(t, 17));
        std::string name(nameW.buf), value;
        std::string quote;
        _TokAttrDef* a = nullptr;
        _TOKskipSep(t);
        // A value is either a literal, whose quote is recorded so the output reproduces it, or an
        // unquoted name token. Anything else is skipped.
        if (_TOKisDelimAt(t, TOK_VI, 1)) {
            _TOKconsumeDelim(t, TOK_VI);
            _TOKskipSep(t);
            a = _TOKfindAttr(def, name.c_str());
            c = _TOKpeekChar(t, 1);
            if (_TOKisDelimAt(t, TOK_LIT, 1) || _TOKisDelimAt(t, TOK_LITA, 1)) {
                quote = _TOKisDelimAt(t, TOK_LIT, 1) ? t->delim[TOK_LIT] : t->delim[TOK_LITA];
                // The last argument tells whether the attribute is CDATA or undeclared.
                _TOKgrabAttributeValueLiteral(t, valueW.buf, t->attrSize, !a || a->declValue == SDCL_CDATA);
                value = valueW.buf;
            } else if (_TOKisNameChar(t, c)) {
                _TOKgrabWhile(t, valueW.buf, t->attrSize, TOK_C3_NAMECHAR);
                value = valueW.buf;
            } else {
                _TOKskipToName(t, 1, TOK_TAGC, 1);
                continue;
            }
            _TOKfoldValue(t, a, value);
        } else {
            // A name without a value: a token of an enumerated attribute.
            if (!def || !def->attrs) {
                _TOKerr(t, "7.9.1.2", 4597, name.c_str());
                continue;
            }
            // The token names the first declared attribute whose group holds it. For example,
            // "compact" with an attribute mode of "(compact|loose)" is written as mode=compact.
            a = _TOKfindAttrFromToken(t, def, name.c_str());
            if (!a) {
                _TOKerr(t, "7.9.1.2", 4598, name.c_str());
                continue;
            }
            value = name;
            name = a->name;
        }
        // A null out or the first overflow reports 4567 and sets full. From then on nothing more
        // is written, and defaults and descriptions are skipped as well.
        if (!full) {
            std::string item = (len ? sep : std::string()) + name + t->delim[TOK_VI] + quote + value + quote;
            if (!out || !_TOKappendText(out, outLen, &len, item)) {
                _TOKerr(t, "7.9", 4567, name.c_str(), outLen - 1);
                full = 1;
            }
        }
        // Entity names are split on ASCII spaces only. A description is appended once, based on a
        // substring test against those already collected.
        if (a && (a->declValue == SDCL_ENTITY || a->declValue == SDCL_ENTITIES) && (_TOKopt(t, 16) || _TOKopt(t, 17))) {
            size_t p = 0;
            while (p < value.size()) {
                size_t q = value.find(' ', p);
                if (q == std::string::npos) q = value.size();
                std::string ent = value.substr(p, q - p);
                p = q + 1;
                if (ent.empty()) continue;
                _TokEntityDef* e = _TOK_ENTlookup(t, ent.c_str(), 'G');
                if (!e || (e->kind != SDCL_NDATA && e->kind != SDCL_SUBDOC)) continue;
                char desc[1024];
                _TOKconvertSystemEntity(t, e, desc, sizeof desc);
                if (descriptions.find(desc) == std::string::npos) descriptions += desc;
            }
        }
        // Every spec is recorded even when its text was not written, so its default is not added
        // again and its FIXED and CURRENT checks still run.
        given.emplace_back(std::move(name), std::move(value));
    }
    // Defaults are appended only when out exists and nothing has overflowed; otherwise only the
    // checks run.
    _TOKexpandAttrs(t, def, out, outLen, &len, given, conref, out && !full);
    if (out && !full && !descriptions.empty() && !_TOKappendText(out, outLen, &len, descriptions))
        _TOKerr(t, "7.9", 4582, "", outLen - 1);
    return net;
}
