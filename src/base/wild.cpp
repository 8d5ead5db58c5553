// Wildcard patterns: a recursive-descent compiler into a small machine of nodes held in an arena, and a
// matcher that runs the machine over the text as a set of live nodes, one character at a time, so that no
// pattern can make it backtrack.
#include "base/wild.h"

#include <string.h>

#include <vector>

#include "base/err.h"
#include "base/falloc.h"

namespace {

enum : unsigned char {
    kBranch = 0,  // consumes nothing; goes on at next and at alt
    kLiteral = 1, // the character must equal c
    kAny = 2,     // any character but the end of the text
    kSet = 3,     // the character must be in the set (a negated set is stored complemented)
    kEnd = 6,     // the whole text must have been consumed
};

// Open brace levels a pattern may nest: the compiler's parse stack holds 150 entries, about three per level.
const int kMaxNesting = 50;

}  // namespace

struct _RexNode {
    unsigned char kind;
    unsigned char c;
    int id;                    // index of the node, for the matcher's bookkeeping
    const unsigned char* set;  // 256 bits, for kSet
    _RexNode* next;
    _RexNode* alt;             // second way on, for kBranch
};

struct _UtilRex {
    _Falloc* arena;
    _RexNode* first;
    int nodeCount;
};

namespace {

// Tokens: the special characters stand for themselves, kChar is an ordinary character (possibly escaped).
const int kTokEnd = -1;
const int kTokChar = -2;

struct _RexToken {
    int kind;
    unsigned char c;
};

// A compiled fragment of a pattern: its first node and the links still open ("holes") that lead on to
// whatever follows the fragment.
struct _RexFragment {
    _RexNode* start = nullptr;
    std::vector<_RexNode**> holes;
};

struct _RexParser {
    const unsigned char* pattern;
    size_t pos = 0;
    _Falloc* arena;
    int nodeCount = 0;
    int depth = 0;
    bool failed = false;   // syntax error
    bool noMemory = false;

    _RexToken peek(size_t* after = nullptr) const {
        size_t p = pos;
        _RexToken t{kTokEnd, 0};
        unsigned char c = pattern[p];
        if (c == 0) {
            // end of pattern
        } else if (c == '\\') {
            // A backslash at the very end ends the pattern and is ignored.
            if (pattern[p + 1] != 0) {
                t = {kTokChar, pattern[p + 1]};
                p += 2;
            } else {
                p += 1;
            }
        } else if (strchr("*,-?[]^{}", c)) {
            t = {c, c};
            p += 1;
        } else {
            t = {kTokChar, c};
            p += 1;
        }
        if (after) *after = p;
        return t;
    }
    _RexToken take() {
        size_t after;
        _RexToken t = peek(&after);
        pos = after;
        return t;
    }

    _RexNode* node(unsigned char kind, unsigned char c = 0) {
        _RexNode* n = (_RexNode*)FALLOCalloc(arena, (int)sizeof(_RexNode), 1);
        if (!n) {
            noMemory = true;
            return nullptr;
        }
        n->kind = kind;
        n->c = c;
        n->id = nodeCount++;
        return n;
    }

    static void join(_RexFragment& left, _RexFragment& right) {
        if (!left.start) {
            left = std::move(right);
            return;
        }
        for (_RexNode** h : left.holes) *h = right.start;
        left.holes = std::move(right.holes);
    }

    bool sequence(_RexFragment& out, bool inBraces);
    bool term(_RexFragment& out);
    bool set(_RexFragment& out);
    bool alternatives(_RexFragment& out);
};

bool _RexParser::sequence(_RexFragment& out, bool inBraces) {
    bool any = false;
    for (;;) {
        _RexToken t = peek();
        if (t.kind == kTokEnd) break;
        if (inBraces && (t.kind == ',' || t.kind == '}')) break;
        _RexFragment f;
        if (!term(f)) return false;
        join(out, f);
        any = true;
    }
    if (!any) failed = true;  // the empty pattern and empty alternatives
    return any;
}

bool _RexParser::term(_RexFragment& out) {
    _RexToken t = take();
    switch (t.kind) {
        case kTokChar: {
            _RexNode* n = node(kLiteral, t.c);
            if (!n) return false;
            out.start = n;
            out.holes = {&n->next};
            return true;
        }
        case '?': {
            _RexNode* n = node(kAny);
            if (!n) return false;
            out.start = n;
            out.holes = {&n->next};
            return true;
        }
        case '*': {
            // A branch that either leaves (alt) or takes one more character and comes back.
            _RexNode* b = node(kBranch);
            _RexNode* a = node(kAny);
            if (!b || !a) return false;
            b->next = a;
            a->next = b;
            out.start = b;
            out.holes = {&b->alt};
            return true;
        }
        case '[':
            return set(out);
        case '{':
            return alternatives(out);
        default:
            failed = true;  // , - ^ ] } out of place
            return false;
    }
}

bool _RexParser::set(_RexFragment& out) {
    unsigned char* bits = (unsigned char*)FALLOCalloc(arena, 32, 1);
    _RexNode* n = node(kSet);
    if (!bits || !n) {
        noMemory = true;
        return false;
    }
    bool negate = false;
    if (peek().kind == '^') {
        take();
        negate = true;
    }
    int items = 0;
    for (;;) {
        _RexToken t = take();
        if (t.kind == ']' && items > 0) break;
        if (t.kind != kTokChar) {
            failed = true;
            return false;
        }
        signed char lo = (signed char)t.c, hi = lo;
        if (peek().kind == '-') {
            take();
            _RexToken h = take();
            if (h.kind != kTokChar) {
                failed = true;
                return false;
            }
            hi = (signed char)h.c;
        }
        // Characters compare as signed bytes: a range across the 0x7F/0x80 boundary is empty.
        for (int v = lo; v <= hi; v++) {
            unsigned char b = (unsigned char)(signed char)v;
            bits[b >> 3] |= (unsigned char)(1u << (b & 7));
        }
        items++;
    }
    if (negate) {
        // One character (never the end of the text) that matches none of the items.
        for (int i = 0; i < 32; i++) bits[i] = (unsigned char)~bits[i];
    }
    bits[0] &= (unsigned char)~1u;  // the terminator is the end of the text, never a character
    n->set = bits;
    out.start = n;
    out.holes = {&n->next};
    return true;
}

bool _RexParser::alternatives(_RexFragment& out) {
    if (++depth > kMaxNesting) {
        failed = true;
        return false;
    }
    _RexFragment all;
    for (;;) {
        _RexFragment f;
        if (!sequence(f, true)) return false;
        if (!all.start) {
            all = std::move(f);
        } else {
            _RexNode* b = node(kBranch);
            if (!b) return false;
            b->next = all.start;
            b->alt = f.start;
            all.start = b;
            all.holes.insert(all.holes.end(), f.holes.begin(), f.holes.end());
        }
        _RexToken t = take();
        if (t.kind == '}') break;
        if (t.kind != ',') {
            failed = true;
            return false;
        }
    }
    depth--;
    out = std::move(all);
    return true;
}

}  // namespace

_UtilRex* UTILrexNew(const char* pattern) {
    if (!pattern) return nullptr;
    _Falloc* arena = FALLOCnew();
    if (!arena) {
        ERRerrNum(nullptr, 8000, "falloc chunk");
        return nullptr;
    }
    FALLOCsetBlockSize(arena, 256);
    _UtilRex* rex = (_UtilRex*)FALLOCalloc(arena, (int)sizeof(_UtilRex), 1);
    if (!rex) {
        ERRerrNum(nullptr, 8000, "falloc alloc");
        FALLOCdestroy(arena);
        return nullptr;
    }
    rex->arena = arena;

    _RexParser parser;
    parser.pattern = (const unsigned char*)pattern;
    parser.arena = arena;
    _RexFragment whole;
    bool ok = parser.sequence(whole, false);
    _RexNode* end = ok ? parser.node(kEnd) : nullptr;
    if (!ok || !end) {
        if (parser.noMemory) ERRerrNum(nullptr, 8000, "falloc alloc");
        FALLOCdestroy(arena);
        return nullptr;
    }
    for (_RexNode** h : whole.holes) *h = end;
    rex->first = whole.start;
    rex->nodeCount = parser.nodeCount;
    return rex;
}

namespace {

// The set of nodes alive at one position of the text: the consuming nodes reached through branches, and
// whether the end node was reached.
struct _RexStates {
    std::vector<_RexNode*> nodes;
    bool atEnd = false;
};

void _rexAdd(_RexStates& states, _RexNode* start, std::vector<int>& mark, int generation,
             std::vector<_RexNode*>& stack) {
    stack.clear();
    stack.push_back(start);
    while (!stack.empty()) {
        _RexNode* n = stack.back();
        stack.pop_back();
        if (!n || mark[n->id] == generation) continue;
        mark[n->id] = generation;
        if (n->kind == kBranch) {
            stack.push_back(n->next);
            stack.push_back(n->alt);
        } else if (n->kind == kEnd) {
            states.atEnd = true;
        } else {
            states.nodes.push_back(n);
        }
    }
}

bool _rexTest(const _RexNode* n, unsigned char c) {
    switch (n->kind) {
        case kLiteral:
            return n->c == c;
        case kAny:
            return true;
        case kSet:
            return (n->set[c >> 3] >> (c & 7)) & 1;
        default:
            return false;
    }
}

}  // namespace

int UTILrexExec(_UtilRex* rex, const char* text) {
    if (!rex || !rex->first || !text) return 0;
    std::vector<int> mark(rex->nodeCount, -1);
    std::vector<_RexNode*> stack;
    _RexStates cur, next;
    int generation = 0;
    _rexAdd(cur, rex->first, mark, generation, stack);
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        if (cur.nodes.empty()) return 0;
        generation++;
        next.nodes.clear();
        next.atEnd = false;
        for (_RexNode* n : cur.nodes)
            if (_rexTest(n, *p)) _rexAdd(next, n->next, mark, generation, stack);
        std::swap(cur, next);
    }
    return cur.atEnd ? 1 : 0;
}

void UTILrexDestroy(_UtilRex* rex) {
    if (rex) FALLOCdestroy(rex->arena);
}

const char* UTILisRex(const char* text) {
    if (!text) return nullptr;
    for (const char* p = text; *p; p++)
        if (*p == '[' || *p == '{' || *p == '*' || *p == '?') return p;
    return nullptr;
}
