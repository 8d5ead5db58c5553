// Element access: read-only forwarding to the element tree of an open book, with the toolkit's guards and
// buffer copies, and the lookup of an element by an attribute value through the book's full-text index.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "base/attr.h"
#include "base/err.h"
#include "base/os.h"
#include "base/strtab.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "engine/index.h"

namespace {

// The copying rule: at most len bytes, the last byte of the buffer always NUL.
char* _copy(const char* s, char* buffer, int len) {
    if (!s || !buffer || len < 1) return nullptr;
    strncpy(buffer, s, (size_t)len);
    buffer[len - 1] = 0;
    return buffer;
}

eid _guard(_BklBook* b, eid e, eid (*f)(_Et*, eid)) {
    if (!b || !b->et || e == 0 || e > ETgetLast(b->et, 1)) return 0;
    return f(b->et, e);
}

// Attribute names usable in an attribute query: letters, digits and the name characters "._-:".
bool _plainName(const char* s) {
    if (!*s) return false;
    for (const unsigned char* p = (const unsigned char*)s; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
              strchr("._-:", *p) || *p >= 0xA0))
            return false;
    return true;
}

// A value the query reads as a pattern rather than as itself: a wildcard, or a complete "[...]" or "{...}"
// group. Inside quotes such a value still matches other values ("C*" would find "COAST").
bool _patternValue(const char* s) {
    if (strpbrk(s, "*?")) return true;
    for (const char* group : {"[]", "{}"}) {
        const char* open = strchr(s, group[0]);
        if (open && open[1] && open[1] != group[1] && strchr(open + 2, group[1])) return true;
    }
    return false;
}

// The query keeps at most this many characters of a quoted value: a longer one would be looked up cut.
const size_t kQuotedMax = 254;

}  // namespace

int BKLgetNodeInfo(_BklBook* b, eid e) {
    if (!b || !b->et || e == 0) return -1;
    int t = ETgetElementType(b->et, e);
    int r;
    if (t & ET_CDATA)
        r = 4;
    else if (t & ET_SDATA)
        r = 3;
    else if (t & ET_NOTEXT)
        r = 2;
    else if (t & ET_TAGGED)
        r = 1;
    else if (t & ET_SPECIAL)
        r = 0;
    else
        return -1;  // none of the kinds: a number outside the book
    if (t & ET_SPECIAL) r = 0;
    return r;
}

char* BKLgetTag(_BklBook* b, eid e, char* buffer, int len) {
    return b && b->et ? _copy(ETgetShortType(b->et, e), buffer, len) : nullptr;
}

char* BKLgetFullTag(_BklBook* b, eid e, char* buffer, int len) {
    return b && b->et ? _copy(ETgetType(b->et, e), buffer, len) : nullptr;
}

char* BKLgetAttributes(_BklBook* b, eid e, char* buffer, int len) {
    return b && b->et ? _copy(ETgetAttrs(b->et, e), buffer, len) : nullptr;
}

char* BKLgetAttr(_BklBook* b, eid e, const char* name, char* buffer, int len) {
    if (!b || !b->et || !buffer || len < 1) return nullptr;
    return ETgetAttr(b->et, e, name, buffer, len, strXtab_lower);
}

char* BKLgetText(_BklBook* b, eid e, char* buffer, int len) {
    return b && b->et ? _copy(ETgetText(b->et, e), buffer, len) : nullptr;
}

char* BKLgetAllText(_BklBook* b, eid e, char* buffer, int len) {
    if (!b || !b->et || !buffer || len < 1) return nullptr;
    // With the characters the element's SDATA entity references stand for, as the reader shows them.
    char* text = ETdupAllTextShown(b->et, e, len, ETsdataShown, nullptr);
    if (!text) return nullptr;
    char* r = _copy(text, buffer, len);
    OSfree(text);
    return r;
}

eid BKLgetParent(_BklBook* b, eid e) { return _guard(b, e, ETgetParent); }
eid BKLgetFirstChild(_BklBook* b, eid e) { return _guard(b, e, ETgetFChild); }
eid BKLgetRightSister(_BklBook* b, eid e) { return _guard(b, e, ETgetRSister); }
eid BKLgetLeftSister(_BklBook* b, eid e) { return _guard(b, e, ETgetLSister); }
eid BKLgetPrev(_BklBook* b, eid e) { return _guard(b, e, ETgetPrev); }
eid BKLgetNext(_BklBook* b, eid e) { return _guard(b, e, ETgetNext); }

eid BKLgetNamedChild(_BklBook* b, eid e, const char* name) {
    return b && b->et && name ? ETgetNamedChild(b->et, e, name) : 0;
}

eid BKLgetNamedAncestor(_BklBook* b, eid e, const char* name) {
    return b && b->et && name ? ETgetNamedAncestor(b->et, e, name) : 0;
}

long BKLgetNumElements(_BklBook* b, eid e) { return b && b->et ? ETgetNumElements(b->et, e) : 0; }
eid BKLgetLastElement(_BklBook* b, eid flag) { return b && b->et ? ETgetLast(b->et, flag) : 0; }
double BKLgetPosition(_BklBook* b, eid e, eid n) { return b && b->et ? ETgetPosition(b->et, e, n) : 0.0; }

char* BKLparseAttribute(_BklContext*, const char* attributes, const char* name, char* buffer, int len) {
    if (!buffer || len < 1) return nullptr;
    return UTILgetAttr(attributes, name, buffer, len, strXtab_lower);
}

eid BKLgetElement(_BklBook* b, const char* name, const char* value) {
    if (!b || !name || !*name || !value || !*value) return 0;
    // The name and value become an attribute query, whose literal ends at either quote: a value holding a
    // quote, a pattern or more than the query keeps, or a name that is not a plain name, could change what
    // the query asks, and is refused.
    if (!_plainName(name) || strchr(value, '"') || strchr(value, '\'') || _patternValue(value) ||
        strlen(value) > kQuotedMax) {
        if (b->context) _BKL_REPORT(b->context, ERRerrNum(b->context->err, 2269, name));
        return 0;
    }
    char query[512];
    int n = snprintf(query, sizeof query, "<%s=\"%s\">", name, value);
    if (n < 0 || n >= (int)sizeof query) {
        if (b->context) _BKL_REPORT(b->context, ERRerrNum(b->context->err, 2269, name));
        return 0;
    }
    return _BKLgetElement(b, query);
}

eid _BKLgetElement(_BklBook* b, const char* query) {
    if (!b) return 0;
    if (!b->index) {
        if (b->context) _BKL_REPORT(b->context, ERRerrNum(b->context->err, 4255, "attribute lookup"));
        return 0;
    }
    if (!query || !*query) return 0;
    int flags = 0;
    _IndexQuery* q = INDEXnewQuery(b->index, query, &flags);
    if (!q) return 0;
    _IndexQueryFound found;
    memset(&found, 0, sizeof found);
    eid r = INDEXsetSeq(q, &found) == 0 ? (eid)found.startElement : 0;
    INDEXdestroyQuery(q);
    return r;
}
