// Query language: grammar, query tree and its rewriting.
//
// The parser reads the whole token list of a text and descends by precedence:
//   expression: or-expr [not] [directly] containing|in expression
//             | or-expr [not] within count words before|after|of or-expr   (then, unless the text or a
//               parenthesis ends, the within form is a primary of a further expression)
//             | or-expr
//   or-expr: and-expr (or and-expr)*        and-expr: with-expr (and with-expr)*
//   with-expr: primary [with conditions]
//   primary: "(" expression ")" | phrase | not phrase | "<" [name] [conditions] ">"
//   phrase: term+ | "(" term+ ")" term*
// Conditions are name [not] =|<|>|<=|>=|null value, or the range form value < name < value; they join by
// and, or, or by standing side by side (and). Values are a term, or a parenthesised term or combination.
//
// Choices made where the grammar alone leaves a query wrong or unbounded:
// - The range form "1 < n < 5" bounds the attribute on both sides (n > 1 intersected with n < 5).
// - A condition whose value is a combination ("n = (1 or 2)") splits into conditions joined by the
//   combination's own operator; a negated condition joins them by the other one (n not = (1 or 2) is
//   n not = 1 and n not = 2).
// - "not phrase" means something only on the right of "and" and of "containing"; anywhere else (where it
//   would silently find the phrase itself) it is a parse error.
// - Nesting deeper than 200 levels (trees deeper than 400), trees of more than 20000 nodes and texts of more than 100000 tokens do
//   not parse, so no query text costs more than linear work to refuse.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "base/mbcs.h"
#include "base/os.h"
#include "base/strtab.h"
#include "base/words.h"
#include "engine/indexint.h"

namespace {

const int kMaxDepth = 200;
const size_t kMaxNodes = 20000;
const size_t kMaxTokens = 100000;

struct Token {
    int code;
    std::string text;
    size_t start;  // offset of the token in the query text
    size_t end;    // offset just after it
};

// Why the last parse failed, for the message the evaluation reports.
_IndexParseProblem _problem;

bool _isTermCode(int code) {
    return code == LUQS_WORD || code == LUQS_PUNCT || code == LUQS_WORDPAT || code == LUQS_PUNCTPAT;
}

// For a keyword at which the parse stopped: the keyword as typed and the phrase it stands in (the terms
// right before and after it, with the keyword), which quoted is searched for word by word ("children of
// israel" in quotes finds the phrase, unquoted "of" is the proximity keyword).
void _keywordAdvice(const std::vector<Token>& tokens, size_t at, const char* text, _IndexParseProblem* out) {
    const Token& k = tokens[at];
    out->keyword.assign(text + k.start, k.end - k.start);
    size_t first = at, last = at;
    while (first > 0 && _isTermCode(tokens[first - 1].code)) first--;
    while (last + 1 < tokens.size() && _isTermCode(tokens[last + 1].code)) last++;
    // The terms' own texts (a quoted term without its quotes), apart where they stood apart.
    std::string phrase;
    for (size_t i = first; i <= last; i++) {
        if (i > first && tokens[i].start > tokens[i - 1].end) phrase += ' ';
        phrase += i == at ? out->keyword : tokens[i].text;
    }
    out->phrase = phrase;
}

// The process-wide parse arena: the nodes and texts of the current tree.
struct Arena {
    std::deque<_IndexQNode> nodes;
    std::deque<std::string> texts;
    std::vector<_IndexQNode*> list;
};
Arena* _arena = nullptr;

struct ParseError {};

// A word in lower case, folded by the lowering table as the index builder folds the words it stores (the
// run-time's tolower would leave the capitals of 0x80 and up as they are in the "C" and UTF-8 locales, and
// such a word would never be found). In Shift-JIS and EUC-JP both bytes of a double-byte character are
// kept as they are: its second byte may look like an ASCII capital, and folding it would turn it into
// another character.
std::string _foldWord(const std::string& word, int codeset) {
    std::string w = word;
    bool multi = codeset == OS_CODESET_SJIS || codeset == OS_CODESET_EUC;
    for (size_t i = 0; i < w.size(); i++) {
        if (multi && i + 1 < w.size() && STRisLeadByte(codeset, (unsigned char)w[i])) {
            i++;
            continue;
        }
        w[i] = (char)strXtab_lower[(unsigned char)w[i]];
    }
    return w;
}

struct Parser {
    std::vector<Token> tokens;
    size_t pos = 0;
    int depth = 0;
    bool failed = false;
    int typeFlags = 0;
    int reason = INDEX_PARSE_SYNTAX;  // why the parse failed (the first failure's reason)
    size_t failAt = 0;                // token at which it failed
    int codeset = 0;  // Shift-JIS or EUC-JP: only single-byte characters of words are case-folded

    int peek(size_t ahead = 0) const { return pos + ahead < tokens.size() ? tokens[pos + ahead].code : 0; }
    const std::string& text(size_t ahead = 0) const { return tokens[pos + ahead].text; }
    bool isTerm(size_t ahead = 0) const {
        int c = peek(ahead);
        return c == LUQS_WORD || c == LUQS_PUNCT || c == LUQS_WORDPAT || c == LUQS_PUNCTPAT;
    }

    _IndexQNode* node(int kind, int type) {
        if (_arena->nodes.size() >= kMaxNodes) return fail(INDEX_PARSE_TOO_BIG);
        _arena->nodes.emplace_back();
        _IndexQNode* n = &_arena->nodes.back();
        memset((void*)n, 0, sizeof *n);
        n->kind = kind;
        n->type = type;
        n->use = 1;
        _arena->list.push_back(n);
        return n;
    }
    const char* copy(const std::string& s) {
        _arena->texts.push_back(s);
        return _arena->texts.back().c_str();
    }
    std::nullptr_t fail(int why = INDEX_PARSE_SYNTAX) {
        if (!failed) {
            reason = why;
            failAt = pos;
        }
        failed = true;
        return nullptr;
    }

    struct Depth {
        Parser* p;
        explicit Depth(Parser* parser) : p(parser) { p->depth++; }
        ~Depth() { p->depth--; }
        bool ok() const { return p->depth <= kMaxDepth; }
    };

    // ---- terms and phrases ----

    // Splits a term into slots; false when it holds 20 words or more.
    bool termSlots(const Token& t, std::vector<_IndexSlot>* slots) {
        _IndexSlot s = {nullptr, nullptr, nullptr};
        if (t.code == LUQS_WORDPAT) {
            // A pattern holds an apostrophe only between two of its letters (king's*): each side is a word
            // of its own, the apostrophe the punctuation after the first, as the text of a book is read.
            size_t from = 0, at;
            while ((at = t.text.find('\'', from)) != std::string::npos) {
                if (slots->size() >= INDEX_MAX_SLOTS - 1) return false;
                slots->push_back({copy(t.text.substr(from, at - from)), nullptr, copy("'")});
                from = at + 1;
            }
            if (slots->size() >= INDEX_MAX_SLOTS - 1) return false;
            s.word = copy(t.text.substr(from));
            slots->push_back(s);
            return true;
        }
        if (t.code == LUQS_PUNCTPAT) {
            s.leading = copy(t.text);
            slots->push_back(s);
            return true;
        }
        char word[256], before[INDEX_MAX_PUNC + 1], after[INDEX_MAX_PUNC + 1];
        const char* from = t.text.c_str();
        bool any = false;
        while (UTILgetNextWordAndPunc(from, word, sizeof word, before, after, sizeof before, nullptr)) {
            from = nullptr;
            any = true;
            if (slots->size() >= INDEX_MAX_SLOTS - 1) {
                UTILgetNextWordAndPunc("", nullptr, 0, nullptr, nullptr, 0, nullptr);  // reset the parser
                return false;
            }
            _IndexSlot w = {copy(word), before[0] ? copy(before) : nullptr, after[0] ? copy(after) : nullptr};
            slots->push_back(w);
        }
        if (!any) {
            // Punctuation alone (or nothing at all): one slot without a word.
            std::string punc;
            for (char c : t.text)
                if (c != ' ' && c != '\t' && c != '\r' && c != '\n') punc += c;
            if (punc.size() > INDEX_MAX_PUNC) punc.resize(INDEX_MAX_PUNC);
            if (punc.empty()) return true;  // an empty quoted text adds nothing
            s.leading = copy(punc);
            slots->push_back(s);
        }
        return true;
    }

    static std::string joined(const char* a, const char* b, size_t limit) {
        std::string r = a ? a : "";
        if (b) r += b;
        if (r.size() > limit) r.resize(limit);
        return r;
    }

    // Appends the slots of a term to a phrase; false when the phrase would reach 20 slots.
    bool mergeSlots(std::vector<_IndexSlot>* phrase, const std::vector<_IndexSlot>& more) {
        size_t i = 0;
        if (!phrase->empty() && !more.empty()) {
            _IndexSlot& last = phrase->back();
            const _IndexSlot& first = more[0];
            if (!last.word && first.word) {
                // Punctuation alone so far: the next word fills the slot.
                std::string lead = joined(last.leading, first.leading, INDEX_MAX_PUNC);
                last.word = first.word;
                last.leading = lead.empty() ? nullptr : copy(lead);
                last.trailing = first.trailing;
                i = 1;
            } else if (!first.word) {
                std::string trail = joined(last.trailing, first.leading, INDEX_MAX_PUNC);
                last.trailing = trail.empty() ? nullptr : copy(trail);
                i = 1;
            }
        }
        for (; i < more.size(); i++) {
            if (phrase->size() + 1 >= INDEX_MAX_SLOTS) return false;
            phrase->push_back(more[i]);
        }
        return true;
    }

    // Reads term+ into a phrase (the current token is a term).
    bool readTerms(std::vector<_IndexSlot>* phrase) {
        while (isTerm()) {
            std::vector<_IndexSlot> slots;
            if (!termSlots(tokens[pos], &slots) || !mergeSlots(phrase, slots)) return false;
            pos++;
        }
        return true;
    }

    _IndexQNode* wordsNode(const std::vector<_IndexSlot>& slots) {
        _IndexQNode* n = node(QN_WORDS, QT_WORDS);
        if (!n) return nullptr;
        n->count = (int)slots.size();
        for (size_t i = 0; i < slots.size(); i++) {
            n->slots[i] = slots[i];
            if (n->slots[i].word) {
                n->slots[i].word = copy(_foldWord(n->slots[i].word, codeset));
            }
        }
        return n;
    }

    // True when the tokens from the current "(" are term+ ")".
    bool parenPhraseAhead() const {
        size_t k = 1;
        if (!isTerm(k)) return false;
        while (isTerm(k)) k++;
        return peek(k) == LUQS_RPAREN;
    }

    _IndexQNode* phrase() {
        std::vector<_IndexSlot> slots;
        if (peek() == LUQS_LPAREN) {
            pos++;
            if (!readTerms(&slots)) return fail(INDEX_PARSE_PHRASE);
            pos++;  // ")"
        }
        if (!readTerms(&slots)) return fail(INDEX_PARSE_PHRASE);
        if (slots.empty()) return fail();
        return wordsNode(slots);
    }

    // ---- names, values, conditions ----

    // name: term | "(" term ")" | dotted-name (pieces joined without spaces), lower-cased when asked.
    bool name(std::string* out) {
        if (peek() == LUQS_LPAREN && isTerm(1) && peek(2) == LUQS_RPAREN) {
            *out = text(1);
            pos += 3;
            return true;
        }
        if (peek() == LUQS_WORD) {
            *out = text();
            pos++;
            while (peek() == LUQS_PUNCT && peek(1) == LUQS_WORD) {
                *out += text() + text(1);
                pos += 2;
            }
            return true;
        }
        if (isTerm()) {
            *out = text();
            pos++;
            return true;
        }
        return false;
    }

    static std::string lower(std::string s) {
        for (auto& c : s) c = (char)tolower((unsigned char)c);
        return s;
    }

    _IndexQNode* valueLeaf(const std::string& v) {
        _IndexQNode* n = node(QN_WORDS, QT_WORDS);
        if (!n) return nullptr;
        n->count = 1;
        n->slots[0].word = copy(v);
        return n;
    }

    // value: term | "(" term ")" | "(" value op value [op value ...] ")"
    _IndexQNode* value() {
        Depth d(this);
        if (!d.ok()) return fail(INDEX_PARSE_TOO_BIG);
        if (isTerm()) {
            _IndexQNode* n = valueLeaf(text());
            pos++;
            return n;
        }
        if (peek() != LUQS_LPAREN) return fail();
        pos++;
        _IndexQNode* left = value();
        if (!left) return nullptr;
        while (peek() == LUQS_OR || peek() == LUQS_AND) {
            int op = peek() == LUQS_OR ? QOP_OR : QOP_AND;
            pos++;
            _IndexQNode* right = value();
            if (!right) return nullptr;
            _IndexQNode* b = node(QN_BOOLEAN, QT_WORDS);
            if (!b) return nullptr;
            b->op = op;
            b->left = left;
            b->right = right;
            left = b;
        }
        if (peek() != LUQS_RPAREN) return fail();
        pos++;
        return left;
    }

    _IndexQNode* conditionNode(const std::string& attr, int negate, int op, _IndexQNode* v) {
        _IndexQNode* c = node(QN_CONDITION, QT_CONDITION);
        if (!c) return nullptr;
        c->name = copy(lower(attr));
        c->negate = negate;
        c->op = op;
        c->value = v;
        return rewriteCondition(c);
    }

    _IndexQNode* booleanNode(int op, _IndexQNode* l, _IndexQNode* r, int type) {
        _IndexQNode* b = node(QN_BOOLEAN, type);
        if (!b) return nullptr;
        b->op = op;
        b->left = l;
        b->right = r;
        return b;
    }

    // A condition whose name (already read) is attr.
    _IndexQNode* conditionRest(const std::string& attr) {
        int negate = 0;
        if (peek() == LUQS_NOT) {
            negate = 1;
            pos++;
        }
        int op;
        switch (peek()) {
            case LUQS_EQ: op = QA_EQ; pos++; break;
            case LUQS_NULL: pos++; return conditionNode(attr, negate, QA_NULL, nullptr);
            case LUQS_LT:
                pos++;
                op = QA_LT;
                if (peek() == LUQS_EQ) {
                    pos++;
                    op = QA_LE;
                } else if (!negate && peek() == LUQS_WORD && (peek(1) == LUQS_LT || peek(1) == LUQS_PUNCT)) {
                    // The range form: value < dotted-name < value.
                    size_t save = pos;
                    std::string middle;
                    if (name(&middle) && peek() == LUQS_LT) {
                        pos++;
                        _IndexQNode* upper = value();
                        if (!upper) return nullptr;
                        _IndexQNode* lowerBound = conditionNode(middle, 0, QA_GT, valueLeaf(attr));
                        _IndexQNode* upperBound = conditionNode(middle, 0, QA_LT, upper);
                        if (!lowerBound || !upperBound) return nullptr;
                        _IndexQNode* b = booleanNode(QOP_AND, lowerBound, upperBound, QT_CONDITION);
                        if (b) b->madeFromConditions = true;
                        return b;
                    }
                    pos = save;
                }
                break;
            case LUQS_GT:
                pos++;
                op = QA_GT;
                if (peek() == LUQS_EQ) {
                    pos++;
                    op = QA_GE;
                }
                break;
            default: return fail();
        }
        _IndexQNode* v = value();
        if (!v) return nullptr;
        return conditionNode(attr, negate, op, v);
    }

    _IndexQNode* condition() {
        Depth d(this);
        if (!d.ok()) return fail(INDEX_PARSE_TOO_BIG);
        // "(" conditions ")" unless the parenthesis holds just the name of a condition.
        if (peek() == LUQS_LPAREN && !(isTerm(1) && peek(2) == LUQS_RPAREN && startsOperator(3))) {
            pos++;
            _IndexQNode* c = conditions(true);
            if (!c || peek() != LUQS_RPAREN) return fail();
            pos++;
            return c;
        }
        std::string attr;
        if (!name(&attr)) return fail();
        return conditionRest(attr);
    }

    bool startsOperator(size_t ahead) const {
        int c = peek(ahead);
        return c == LUQS_NOT || c == LUQS_EQ || c == LUQS_LT || c == LUQS_GT || c == LUQS_NULL;
    }
    bool startsCondition(size_t ahead = 0) const { return isTerm(ahead) || peek(ahead) == LUQS_LPAREN; }

    // conditions: condition ((and|or)? condition)*; may be empty (null without failure) unless required.
    _IndexQNode* conditions(bool required, _IndexQNode* first = nullptr) {
        _IndexQNode* result = first;
        if (!result) {
            if (!startsCondition()) return required ? fail() : nullptr;
            result = condition();
            if (!result) return nullptr;
        }
        for (;;) {
            int op = QOP_AND;
            if ((peek() == LUQS_AND || peek() == LUQS_OR) && startsCondition(1)) {
                op = peek() == LUQS_OR ? QOP_OR : QOP_AND;
                pos++;
            } else if (!startsCondition()) {
                break;
            }
            _IndexQNode* next = condition();
            if (!next) return nullptr;
            result = booleanNode(op, result, next, QT_CONDITION);
            if (!result) return nullptr;
        }
        return result;
    }

    // "<" [name] [conditions] ">"
    _IndexQNode* elementQuery() {
        pos++;  // "<"
        std::string element = "*";
        _IndexQNode* conds = nullptr;
        if (peek() != LUQS_GT) {
            bool isName = false;
            std::string first;
            size_t save = pos;
            if (peek() != LUQS_LPAREN || (isTerm(1) && peek(2) == LUQS_RPAREN)) {
                if (!name(&first)) return fail();
                // The first name is the element's unless an operator follows (">" counts as one when a
                // value comes after it).
                bool op = peek() == LUQS_NOT || peek() == LUQS_EQ || peek() == LUQS_LT || peek() == LUQS_NULL ||
                          (peek() == LUQS_GT && startsCondition(1));
                isName = !op;
                if (!isName) pos = save;
            }
            if (isName) element = lower(first);
            if (peek() != LUQS_GT) {
                conds = conditions(true);
                if (!conds) return fail();
            }
        }
        if (peek() != LUQS_GT) return fail();
        pos++;
        _IndexQNode* e = node(QN_ELEMENT, QT_ELEMENTS);
        if (!e) return nullptr;
        e->name = copy(element);
        e->conditions = conds;
        return e;
    }

    // ---- expressions ----

    _IndexQNode* primary(bool* rawElement) {
        Depth d(this);
        if (!d.ok()) return fail(INDEX_PARSE_TOO_BIG);
        *rawElement = false;
        int c = peek();
        if (c == LUQS_LPAREN) {
            if (parenPhraseAhead()) return phrase();
            pos++;
            _IndexQNode* e = expression();
            if (!e || peek() != LUQS_RPAREN) return fail();
            pos++;
            return e;
        }
        if (c == LUQS_NOT) {
            pos++;
            if (!(isTerm() || (peek() == LUQS_LPAREN && parenPhraseAhead()))) return fail();
            _IndexQNode* p = phrase();
            if (p) p->negate = 1;
            return p;
        }
        if (isTerm()) return phrase();
        if (c == LUQS_LT) {
            *rawElement = true;
            return elementQuery();
        }
        return fail();
    }

    _IndexQNode* withExpr() {
        bool raw = false;
        _IndexQNode* p = primary(&raw);
        if (!p) return nullptr;
        if (peek() == LUQS_WITH) {
            pos++;
            if (!raw || p->kind != QN_ELEMENT) return fail();
            _IndexQNode* c = conditions(false);
            if (failed) return nullptr;
            if (c) p->conditions = p->conditions ? booleanNode(QOP_AND, p->conditions, c, QT_CONDITION) : c;
            if (failed) return nullptr;
        }
        return raw ? rewriteElement(p) : p;
    }

    _IndexQNode* combine(int op, _IndexQNode* l, _IndexQNode* r) {
        if (l->type != r->type) return fail(INDEX_PARSE_KINDS);
        if (op == QOP_AND && l->type == QT_ELEMENTS) op = QOP_INTERSECT;
        return booleanNode(op, l, r, l->type);
    }

    _IndexQNode* andExpr(_IndexQNode* left) {
        if (!left) left = withExpr();
        while (left && peek() == LUQS_AND) {
            pos++;
            _IndexQNode* right = withExpr();
            if (!right) return nullptr;
            left = combine(QOP_AND, left, right);
        }
        return left;
    }

    _IndexQNode* orExpr(_IndexQNode* first = nullptr) {
        Depth d(this);
        if (!d.ok()) return fail(INDEX_PARSE_TOO_BIG);
        _IndexQNode* left = andExpr(first);
        while (left && peek() == LUQS_OR) {
            pos++;
            _IndexQNode* right = andExpr(nullptr);
            if (!right) return nullptr;
            left = combine(QOP_OR, left, right);
        }
        return left;
    }

    _IndexQNode* expression() {
        Depth d(this);
        if (!d.ok()) return fail(INDEX_PARSE_TOO_BIG);
        _IndexQNode* left = orExpr();
        while (left) {
            int negate = 0, directly = 0;
            size_t save = pos;
            if (peek() == LUQS_NOT) {
                negate = 1;
                pos++;
            }
            if (peek() == LUQS_DIRECTLY) {
                directly = 1;
                pos++;
                if (peek() != LUQS_CONTAINING && peek() != LUQS_IN) return fail();
            }
            if (peek() == LUQS_CONTAINING || peek() == LUQS_IN) {
                bool containing = peek() == LUQS_CONTAINING;
                pos++;
                _IndexQNode* right = expression();
                if (!right) return nullptr;
                if (containing && left->type != QT_ELEMENTS) {
                    typeFlags |= INDEX_FLAG_CONTAINING;
                    return fail(INDEX_PARSE_CONTAINING);
                }
                if (!containing && right->type != QT_ELEMENTS) {
                    typeFlags |= INDEX_FLAG_INSIDE;
                    return fail(INDEX_PARSE_INSIDE);
                }
                _IndexQNode* n = node(QN_CONTAIN, left->type);
                if (!n) return nullptr;
                n->op = containing ? (directly ? QC_DIRECTLY_CONTAINING : QC_CONTAINING)
                                   : (directly ? QC_DIRECTLY_IN : QC_IN);
                n->negate = negate;
                n->left = left;
                n->right = right;
                return rewriteContain(n);
            }
            if (peek() == LUQS_WITHIN) {
                pos++;
                if (peek() != LUQS_WORD) return fail();
                long count = 0;
                const std::string& t = text();
                bool digits = !t.empty() && t.size() <= 9;
                for (char ch : t) digits = digits && isdigit((unsigned char)ch);
                if (digits) count = strtol(t.c_str(), nullptr, 10);
                else if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos) count = 65535;
                if (count > 65535) count = 65535;
                pos++;
                if (peek() != LUQS_WORDS) return fail();
                pos++;
                int direction;
                switch (peek()) {
                    case LUQS_OF: direction = QD_OF; break;
                    case LUQS_BEFORE: direction = QD_BEFORE; break;
                    case LUQS_AFTER: direction = QD_AFTER; break;
                    default: return fail();
                }
                pos++;
                _IndexQNode* right = orExpr();
                if (!right) return nullptr;
                if (left->type != QT_WORDS || right->type != QT_WORDS) return fail(INDEX_PARSE_KINDS);
                _IndexQNode* n = node(QN_PROXIMITY, QT_WORDS);
                if (!n) return nullptr;
                n->left = left;
                n->right = right;
                n->negate = negate;
                n->distance = (int)count;
                n->direction = direction;
                if (peek() == 0 || peek() == LUQS_RPAREN) return n;
                // Not the end: the within form is a primary of a further expression.
                left = orExpr(n);
                continue;
            }
            if (negate || directly) {
                pos = save;
                return fail();
            }
            return left;
        }
        return nullptr;
    }

    // ---- rewriting ----

    _IndexQNode* share(_IndexQNode* n) {
        if (n) n->use++;
        return n;
    }

    _IndexQNode* rewriteCondition(_IndexQNode* c) {
        if (!c || !c->value || c->value->kind != QN_BOOLEAN) return c;
        _IndexQNode* v = c->value;
        int op = v->op;
        if (c->negate) op = op == QOP_OR ? QOP_AND : QOP_OR;
        _IndexQNode* a = node(QN_CONDITION, QT_CONDITION);
        _IndexQNode* b = node(QN_CONDITION, QT_CONDITION);
        if (!a || !b) return nullptr;
        a->name = b->name = c->name;
        a->negate = b->negate = c->negate;
        a->op = b->op = c->op;
        a->value = v->left;
        b->value = v->right;
        a = rewriteCondition(a);
        b = rewriteCondition(b);
        if (!a || !b) return nullptr;
        return booleanNode(op, a, b, QT_CONDITION);
    }

    _IndexQNode* rewriteElement(_IndexQNode* e) {
        Depth d(this);
        if (!d.ok()) return fail(INDEX_PARSE_TOO_BIG);
        if (!e || e->kind != QN_ELEMENT || !e->conditions || e->conditions->kind != QN_BOOLEAN) return e;
        _IndexQNode* cb = e->conditions;
        _IndexQNode* a = node(QN_ELEMENT, QT_ELEMENTS);
        _IndexQNode* b = node(QN_ELEMENT, QT_ELEMENTS);
        if (!a || !b) return nullptr;
        a->name = b->name = e->name;
        a->conditions = cb->left;
        b->conditions = cb->right;
        a = rewriteElement(a);
        b = rewriteElement(b);
        if (!a || !b) return nullptr;
        _IndexQNode* r = booleanNode(cb->op == QOP_OR ? QOP_OR : QOP_INTERSECT, a, b, QT_ELEMENTS);
        if (r && cb->op != QOP_OR) r->madeFromConditions = true;
        return r;
    }

    _IndexQNode* contain(int op, int negate, _IndexQNode* l, _IndexQNode* r) {
        _IndexQNode* n = node(QN_CONTAIN, l->type);
        if (!n) return nullptr;
        n->op = op;
        n->negate = negate;
        n->left = l;
        n->right = r;
        return rewriteContain(n);
    }

    _IndexQNode* rewriteContain(_IndexQNode* n) {
        Depth d(this);
        if (!d.ok()) return fail(INDEX_PARSE_TOO_BIG);
        if (!n) return nullptr;
        bool inside = n->op == QC_IN || n->op == QC_DIRECTLY_IN;
        if (inside) {
            _IndexQNode* l = n->left;
            if (l->kind != QN_BOOLEAN || (l->op != QOP_OR && l->op != QOP_AND)) return n;
            _IndexQNode* R = n->right;
            if (l->op == QOP_OR || n->negate) {
                _IndexQNode* a = contain(n->op, n->negate, l->left, R);
                _IndexQNode* b = contain(n->op, n->negate, l->right, share(R));
                if (!a || !b) return nullptr;
                return booleanNode(l->op, a, b, a->type);
            }
            int cop = n->op == QC_DIRECTLY_IN ? QC_DIRECTLY_CONTAINING : QC_CONTAINING;
            _IndexQNode* C = contain(cop, 0, R, l);
            if (!C) return nullptr;
            _IndexQNode* a = contain(n->op, 0, share(l->left), C);
            _IndexQNode* b = contain(n->op, 0, share(l->right), share(C));
            if (!a || !b) return nullptr;
            return booleanNode(QOP_OR, a, b, a->type);
        }
        _IndexQNode* r = n->right;
        if (r->kind == QN_WORDS && r->negate) {
            // "containing not x": the negation belongs to the containment.
            r->negate = 0;
            n->negate = !n->negate;
            return n;
        }
        if (r->kind != QN_BOOLEAN || r->madeFromConditions) return n;
        int holds = (n->negate ? 1 : 0) + (r->op == QOP_AND ? 1 : 0) + (r->op == QOP_INTERSECT ? 1 : 0);
        _IndexQNode* E = n->left;
        if (holds == 1) {
            _IndexQNode* inner = contain(n->op, n->negate, E, r->left);
            if (!inner) return nullptr;
            return contain(n->op, n->negate, inner, r->right);
        }
        _IndexQNode* a = contain(n->op, n->negate, E, r->left);
        _IndexQNode* b = contain(n->op, n->negate, share(E), r->right);
        if (!a || !b) return nullptr;
        return booleanNode(QOP_OR, a, b, a->type);
    }
};

// Depth of a tree (shared nodes counted once per path), cut off past limit.
int _treeDepth(const _IndexQNode* n, int limit) {
    if (!n || limit <= 0) return 0;
    int a = 0, b = 0;
    if (n->kind == QN_BOOLEAN || n->kind == QN_CONTAIN || n->kind == QN_PROXIMITY) {
        a = _treeDepth(n->left, limit - 1);
        b = _treeDepth(n->right, limit - 1);
    } else if (n->kind == QN_ELEMENT) {
        a = _treeDepth(n->conditions, limit - 1);
    }
    return 1 + (a > b ? a : b);
}

// A negated phrase is meaningful only as the right side of "and" (kept there) or of a containment (where
// it has become the containment's negation).
bool _negationsPlaced(const _IndexQNode* n, bool allowed, int depth) {
    if (!n || depth > 4 * kMaxDepth) return n == nullptr;
    if (n->kind == QN_WORDS) return !n->negate || allowed;
    switch (n->kind) {
        case QN_BOOLEAN:
            return _negationsPlaced(n->left, false, depth + 1) &&
                   _negationsPlaced(n->right, n->op == QOP_AND, depth + 1);
        case QN_CONTAIN:
        case QN_PROXIMITY:
            return _negationsPlaced(n->left, false, depth + 1) && _negationsPlaced(n->right, false, depth + 1);
        default: return true;
    }
}

}  // namespace

_IndexQNode* _INDEX_LUQSparse(const _IndexKeywords* keywords, const char* text, int* flags, int* elementResult,
                              int codeset) {
    if (flags) *flags = 0;
    if (elementResult) *elementResult = 0;
    if (!_arena) _arena = new Arena();
    _arena->nodes.clear();
    _arena->texts.clear();
    _arena->list.clear();
    _problem = _IndexParseProblem();
    if (!text) return nullptr;
    Parser p;
    p.codeset = codeset;
    _IndexLex lex;
    size_t length = strlen(text);
    _INDEX_LUQSstartlex(&lex, keywords, text, length);
    std::string t;
    for (size_t before = lex.pos;; before = lex.pos) {
        int code = _index_yylex(&lex, &t);
        if (code == 0) break;
        while (before < length && isspace((unsigned char)text[before])) before++;
        if (code == LUQS_DOTS || p.tokens.size() >= kMaxTokens) {
            _problem.reason = code == LUQS_DOTS ? INDEX_PARSE_SYNTAX : INDEX_PARSE_TOO_BIG;
            _problem.at = text + before;
            return nullptr;
        }
        p.tokens.push_back({code, t, before, lex.pos});
    }
    if (p.tokens.empty()) {
        _problem.reason = INDEX_PARSE_NOTHING;
        return nullptr;
    }
    _IndexQNode* tree = p.expression();
    if (flags) *flags = p.typeFlags;
    if (p.failed || !tree || p.pos != p.tokens.size()) {
        // The parse stopped at a token it could not take (or, when it ran out of tokens, at the end).
        size_t at = p.failed ? p.failAt : p.pos;
        _problem.reason = p.failed ? p.reason : INDEX_PARSE_SYNTAX;
        if (at < p.tokens.size()) {
            _problem.at = text + p.tokens[at].start;
            int code = p.tokens[at].code;
            if (_problem.reason == INDEX_PARSE_SYNTAX && code >= LUQS_OR && code <= LUQS_WORDS) {
                _problem.reason = INDEX_PARSE_KEYWORD;
                _keywordAdvice(p.tokens, at, text, &_problem);
            }
        }
        return nullptr;
    }
    // Evaluation recurses over the tree: a tree deeper than the nesting bound (long chains of "in",
    // "containing" or "within") is refused here.
    if (_treeDepth(tree, 2 * kMaxDepth + 2) > 2 * kMaxDepth) {
        _problem.reason = INDEX_PARSE_TOO_BIG;
        return nullptr;
    }
    if (!_negationsPlaced(tree, false, 0)) {
        _problem.reason = INDEX_PARSE_NOT;
        return nullptr;
    }
    if (elementResult) *elementResult = tree->type == QT_ELEMENTS ? 1 : 0;
    return tree;
}

const _IndexParseProblem& _INDEX_LUQSproblem() { return _problem; }

void _INDEX_LUQScleanup() {
    delete _arena;
    _arena = nullptr;
}

const std::vector<_IndexQNode*>& _INDEX_LUQSnodes() {
    static const std::vector<_IndexQNode*> none;
    return _arena ? _arena->list : none;
}

namespace {

void _dump(const _IndexQNode* n, std::string* out) {
    if (!n) {
        *out += "()";
        return;
    }
    static const char* const booleans[] = {"and", "or", "?", "intersect"};
    static const char* const contains[] = {"containing", "directly-containing", "in", "directly-in"};
    static const char* const conds[] = {"=", "?", "?", "null", "<", ">", "<=", ">="};
    static const char* const dirs[] = {"before", "after", "of"};
    switch (n->kind) {
        case QN_WORDS:
            *out += n->negate ? "(not-words" : "(words";
            for (int i = 0; i < n->count; i++) {
                const _IndexSlot& s = n->slots[i];
                *out += " ";
                if (s.leading || s.trailing) {
                    *out += std::string(s.leading ? s.leading : "") + "|" + (s.word ? s.word : "") + "|" +
                            (s.trailing ? s.trailing : "");
                } else {
                    *out += s.word ? s.word : "";
                }
            }
            *out += ")";
            break;
        case QN_ELEMENT:
            *out += std::string("(elem ") + n->name;
            if (n->conditions) {
                *out += " ";
                _dump(n->conditions, out);
            }
            *out += ")";
            break;
        case QN_CONDITION:
            *out += std::string("(cond ") + n->name + (n->negate ? " not " : " ") + conds[n->op & 7];
            if (n->value) {
                *out += " ";
                if (n->value->kind == QN_WORDS && n->value->count == 1 && n->value->slots[0].word)
                    *out += n->value->slots[0].word;
                else
                    _dump(n->value, out);
            }
            *out += ")";
            break;
        case QN_CONTAIN:
            *out += std::string("(") + (n->negate ? "not-" : "") + contains[n->op & 3] + " ";
            _dump(n->left, out);
            *out += " ";
            _dump(n->right, out);
            *out += ")";
            break;
        case QN_PROXIMITY:
            *out += std::string("(") + (n->negate ? "not-" : "") + "within " + std::to_string(n->distance) + " " +
                    dirs[n->direction % 3] + " ";
            _dump(n->left, out);
            *out += " ";
            _dump(n->right, out);
            *out += ")";
            break;
        case QN_BOOLEAN:
            *out += std::string("(") + booleans[n->op & 3] + " ";
            _dump(n->left, out);
            *out += " ";
            _dump(n->right, out);
            *out += ")";
            break;
        default: *out += "(?)"; break;
    }
}

}  // namespace

std::string _INDEX_LUQSdump(const _IndexQNode* node) {
    std::string out;
    _dump(node, &out);
    return out;
}
