// Queries against a real book index, checked against a brute-force scan of the same book.
//
// The book is generated (chapters with a number, sections of two kinds, paragraphs with emphasis) with
// more than 32,767 words, so that its index holds wrap marks; mkbook compiles it and writes its index. The
// scan reads the compiled book through the element tree: every word of every text node at its running
// number, and every element's type, parent, subtree and attributes. Random queries of every operator are
// evaluated both ways for a few seconds (QUERY_ORACLE_SECONDS and QUERY_ORACLE_SEED change that).
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "base/words.h"
#include "common/testfiles.h"
#include "engine/et.h"
#include "engine/index.h"
#include "engine/indexint.h"

namespace {

const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta",
                              "iota",  "kappa", "lambda", "mu",   "alphabet", "betamax"};
const int kWordCount = sizeof kWords / sizeof kWords[0];

// A small linear congruential generator with an explicit seed, so every generated book and random
// query stream repeats from run to run. Arithmetic on uint32_t wraps modulo 2^32, and next() drops
// the low 8 bits, which cycle with short periods in such a generator.
struct Rand {
    uint32_t s;
    uint32_t next() {
        s = s * 1103515245u + 12345u;
        return s >> 8;
    }
    // Gives a value in [0, n) and needs n > 0. The modulo leaves a slight bias, which does not
    // matter for test data.
    int below(int n) { return (int)(next() % (uint32_t)n); }
    // Skewed towards the first words, so that phrases and proximity find hits.
    const char* word() { return kWords[below(3) == 0 ? below(kWordCount) : below(5)]; }
};

// With emphasis, a paragraph's words lie on both sides of its <em> children.
std::string generate(int chapters, int wordsPerParagraph, uint32_t seed, bool emphasis = true) {
    // Declares a DTD in which book holds chapters, a chapter holds sections, a section holds
    // paragraphs, and a paragraph holds text mixed with em. Chapters are numbered 1..chapters in
    // attribute n. Each chapter gets 1–3 sections, each section 1–4 paragraphs, and each paragraph
    // wordsPerParagraph/2 + below(wordsPerParagraph) word slots. With 100, 90, the averages are 2
    // sections, 2.5 paragraphs and 89.5 slots, about 100×2×2.5×89.5 ≈ 44,750 words.
    Rand r{seed};
    std::string s =
        "<!DOCTYPE book [\n<!ELEMENT book - - (chap+)>\n<!ELEMENT chap - - (sec+)>\n"
        "<!ATTLIST chap n CDATA #IMPLIED>\n<!ELEMENT sec - - (p+)>\n<!ATTLIST sec kind CDATA #IMPLIED>\n"
        "<!ELEMENT p - - (#PCDATA|em)*>\n<!ELEMENT em - - (#PCDATA)>\n]>\n<book>\n";
    for (int c = 1; c <= chapters; c++) {
        s += "<chap n=\"" + std::to_string(c) + "\">";
        int secs = 1 + r.below(3);
        for (int k = 0; k < secs; k++) {
            // A kind of 0 (one time in five) leaves the section without the kind attribute. Odd
            // values 1 and 3 give "intro" and even values 2 and 4 give "main", which the kind
            // queries count on.
            int kind = r.below(5);
            s += kind == 0 ? std::string("<sec>") : std::string("<sec kind=\"") + (kind & 1 ? "intro" : "main") + "\">";
            int paras = 1 + r.below(4);
            for (int p = 0; p < paras; p++) {
                s += "<p>";
                int n = wordsPerParagraph / 2 + r.below(wordsPerParagraph);
                for (int w = 0; w < n; w++) {
                    // About one separator in 15 is a comma. The comma becomes the trailing
                    // punctuation of the word before it, which case 32 of the random queries
                    // checks.
                    if (w) s += r.below(15) == 0 ? ", " : " ";
                    // About one slot in 25 becomes an em holding two words. The paragraph's text
                    // is then split into text nodes on both sides of the child, and the two em
                    // words count as two running positions.
                    if (emphasis && r.below(25) == 0) {
                        s += "<em>";
                        s += r.word();
                        s += " ";
                        s += r.word();
                        s += "</em>";
                    } else {
                        s += r.word();
                    }
                }
                s += "</p>\n";
            }
            s += "</sec>";
        }
        s += "</chap>\n";
    }
    return s + "</book>\n";
}

// The brute-force view of a book.
struct Model {
    // Lower-cased words, numbered in the same running order the index reports as startWord. The
    // empty entry at 0 makes the vector index equal the position.
    std::vector<std::string> word;      // by global position (index 0 unused)
    // The eid of the text node that holds each position's word. Word hits are keyed by this node,
    // as the index's startElement is.
    std::vector<eid> node;              // text node of each position
    std::vector<std::string> before, after;  // punctuation around the word at each position
    // Only tagged elements are listed, in eid order. The root (eid 1) is left out.
    std::map<std::string, std::vector<eid>> elements;  // type name -> elements in order
    // last maps each element to the final eid of its subtree, and parent to the eid reported by
    // ETgetParent. Both are filled for every eid, the root included.
    std::map<eid, eid> last, parent;
    std::map<eid, std::map<std::string, std::string>> attrs;

    // Treats a subtree as the contiguous eid range top..last(top). within, containing and
    // CountsAndSpansThroughTheTree all depend on that numbering. Throws if top was never scanned.
    bool within(eid e, eid top) const { return e >= top && e <= last.at(top); }
};

Model scan(_Et* et) {
    // The first entries of the four per-position vectors are padding at 0, so that a word found
    // later lands at index 1.
    Model m;
    m.word.push_back("");
    m.node.push_back(0);
    m.before.push_back("");
    m.after.push_back("");
    // Walks eids 1 through the count that ETgetNumElements gives for element 1. Each eid is
    // visited once, in increasing order, so positions come out in document order.
    long count = ETgetNumElements(et, 1);
    for (eid e = 1; e <= (eid)count; e++) {
        int type = ETgetElementType(et, e);
        m.last[e] = ETgetLast(et, e);
        m.parent[e] = ETgetParent(et, e);
        if (type & ET_TAGGED) {
            std::string name = ETgetShortType(et, e);
            for (auto& c : name) c = (char)tolower((unsigned char)c);
            // Names and attribute keys are lower-cased, so queries such as "<sec kind=intro>"
            // compare in one case. The root's attributes are still recorded.
            if (e > 1) m.elements[name].push_back(e);
            char n[256], v[256];
            // Attributes are numbered from 1 until ETgetAttrN returns false. Names and values are
            // read into 256-byte buffers.
            for (int i = 1; ETgetAttrN(et, e, i, n, v, sizeof n, nullptr); i++) {
                std::string name = n;
                for (auto& ch : name) ch = (char)tolower((unsigned char)ch);
                m.attrs[e][name] = v;
            }
        } else if ((type & ET_TEXTNODE) && !(type & ET_NOTEXT)) {
            const char* text = ETgetText(et, e);
            std::string copy = text ? text : "";
            char w[256], lead[64], trail[64];
            // The text is passed on the first call and nullptr on later calls, in the manner of
            // strtok. Each call yields the next word with its leading and trailing punctuation,
            // and a null text reads as empty.
            for (const char* p = copy.c_str(); UTILgetNextWordAndPunc(p, w, sizeof w, lead, trail, sizeof lead, nullptr);
                 p = nullptr) {
                std::string lw = w;
                for (auto& c : lw) c = (char)tolower((unsigned char)c);
                m.word.push_back(lw);
                m.node.push_back(e);
                m.before.push_back(lead);
                m.after.push_back(trail);
            }
        }
    }
    return m;
}

// Ordered by element, then position, so two results compare equal however they were produced.
// containing() uses this order to find the first hit at or after an element.
typedef std::set<std::pair<uint32_t, uint32_t>> HitSet;  // (element, position); position 0 for elements

HitSet wordHits(const Model& m, const std::function<bool(const std::string&)>& match) {
    HitSet s;
    // Every position from 1 upward is tested. The hits carry the text node and the running
    // position, the same pair run() records from the index.
    for (size_t p = 1; p < m.word.size(); p++)
        if (match(m.word[p])) s.insert({m.node[p], (uint32_t)p});
    return s;
}

HitSet word(const Model& m, const std::string& w) {
    // Exact comparison against lower-cased book words, so w must be lower case.
    return wordHits(m, [&](const std::string& x) { return x == w; });
}

// Hits of a that have a hit of b at a signed distance in [lo, hi] (b position - a position).
HitSet near(const HitSet& a, const HitSet& b, long lo, long hi, bool negate) {
    // Only b's positions matter; its elements are dropped. For each hit of a, lower_bound gives
    // the first b position at or after a+lo, and it counts if it is still within a+hi. Example: a
    // at 100, lo −20, hi 20, b at {85, 130}: the search starts at 80, finds 85 ≤ 120, and the hit
    // is found.
    std::set<long> bp;
    for (auto& h : b) bp.insert((long)h.second);
    HitSet out;
    for (auto& h : a) {
        auto it = bp.lower_bound((long)h.second + lo);
        bool found = it != bp.end() && *it <= (long)h.second + hi && *it != (long)h.second;
        // A b position equal to the hit's own position does not count, for example when a and b
        // are the same word. The next b position is tried instead; one step is enough because set
        // positions are distinct.
        if (!found && it != bp.end() && *it == (long)h.second) {
            ++it;
            found = it != bp.end() && *it <= (long)h.second + hi;
        }
        // With negate, a hit is kept exactly when no b position falls in the window, as for "and
        // not" and "not within".
        if (found != negate) out.insert(h);
    }
    return out;
}

// a is taken by value, so the caller's set is left unchanged.
HitSet unite(HitSet a, const HitSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

HitSet elements(const Model& m, const std::string& type) {
    HitSet s;
    // An unknown type yields an empty set rather than an exception.
    auto it = m.elements.find(type);
    if (it != m.elements.end())
        for (eid e : it->second) s.insert({e, 0});
    return s;
}

HitSet withAttr(const Model& m, const HitSet& els, const std::function<bool(const std::map<std::string, std::string>&)>& ok) {
    HitSet s;
    for (auto& h : els) {
        auto a = m.attrs.find(h.first);
        // An element with no attributes is judged against an empty map. So "kind null" accepts it
        // and any test that needs a key rejects it.
        static const std::map<std::string, std::string> none;
        if (ok(a == m.attrs.end() ? none : a->second)) s.insert(h);
    }
    return s;
}

// Hits whose element lies in the subtree of one of els: one of its ancestors (or itself) is in els.
HitSet inside(const Model& m, const HitSet& hits, const HitSet& els, bool negate) {
    // The walk starts at the hit's own element, so an element hit (em, 0) counts as inside itself
    // if it is in els. Each step moves to the parent, which must have a smaller eid. A parent
    // value that is not smaller, as at the root, ends the walk and keeps it from looping.
    HitSet out;
    for (auto& h : hits) {
        bool in = false;
        for (eid a = h.first; a > 0 && !in; a = m.parent.at(a) < a ? m.parent.at(a) : 0) in = els.count({a, 0}) > 0;
        if (in != negate) out.insert(h);
    }
    return out;
}

HitSet containing(const Model& m, const HitSet& els, const HitSet& hits, bool negate) {
    HitSet out;
    for (auto& e : els) {
        // Finds the first hit whose element is at or after e. It is inside e exactly when that
        // element is ≤ last(e). Example: a paragraph 50 with last 53 and hits at elements 52 and
        // 70 finds 52 and counts.
        auto it = hits.lower_bound({e.first, 0});
        bool in = it != hits.end() && it->first <= m.last.at(e.first);
        if (in != negate) out.insert(e);
    }
    return out;
}

HitSet directlyIn(const Model& m, const HitSet& hits, const HitSet& els) {
    HitSet out;
    // Word hits sit on text nodes, so the parent is the p or em that holds the text directly.
    // Words in an em inside a p do not count for p.
    for (auto& h : hits)
        if (els.count({m.parent.at(h.first), 0})) out.insert(h);
    return out;
}

HitSet directlyContaining(const Model& m, const HitSet& els, const HitSet& hits, bool negate = false) {
    // Collects each hit's parent once. An element then qualifies by a single set lookup, with
    // negate turning "directly containing" into "not directly containing".
    std::set<eid> parents;
    for (auto& h : hits) parents.insert(m.parent.at(h.first));
    HitSet out;
    for (auto& e : els)
        if ((parents.count(e.first) > 0) != negate) out.insert(e);
    return out;
}

HitSet notDirectlyIn(const Model& m, const HitSet& hits, const HitSet& els) {
    HitSet out;
    for (auto& h : hits)
        if (!els.count({m.parent.at(h.first), 0})) out.insert(h);
    return out;
}

// The phrase w1 w2 ... (a "*" matches any word): hits at the first word's node and position.
HitSet phrase(const Model& m, const std::vector<std::string>& ws) {
    // j is the first slot that is not "*". A hit is reported at that word's text node, but its
    // position is the phrase's first slot, as in "* alpha", where alpha at 11 gives (node[11],
    // 10). Words are matched by running position alone, so a phrase may cross text nodes and em
    // boundaries.
    HitSet out;
    int j = 0;
    while (j < (int)ws.size() && ws[j] == "*") j++;
    // The bound keeps p + k inside the word vector for every slot k.
    for (size_t p = 1; p + ws.size() - 1 < m.word.size(); p++) {
        bool ok = true;
        for (size_t k = 0; k < ws.size() && ok; k++) ok = ws[k] == "*" || m.word[p + k] == ws[k];
        if (ok) out.insert({m.node[p + j], (uint32_t)p});
    }
    return out;
}

HitSet run(_Index* index, const std::string& text, int* flags) {
    *flags = 0;
    _IndexQuery* q = INDEXnewQuery(index, text.c_str(), flags);
    HitSet s;
    _IndexQueryFound c = {0, 0, 0, 0, 0, 0};
    // INDEXsetSeq stores the first hit, and each INDEXnextSeq the next. A nonzero return ends the
    // walk. Only startElement and startWord are kept, matching the HitSet pairs.
    for (int r = INDEXsetSeq(q, &c); r == 0; r = INDEXnextSeq(q, &c))
        s.insert({(uint32_t)c.startElement, (uint32_t)c.startWord});
    INDEXdestroyQuery(q);
    return s;
}

std::string show(const HitSet& s) {
    // Gives the count and at most the first eight hits. The random test compares these summaries
    // first so that a mismatch prints a short, readable line.
    std::string out = std::to_string(s.size()) + ":";
    int n = 0;
    for (auto& h : s) {
        if (n++ == 8) return out + " ...";
        out += " (" + std::to_string(h.first) + "," + std::to_string(h.second) + ")";
    }
    return out;
}

// Compiles a generated book with mkbook in a scratch folder and opens it, its index and its scan.
void OpenBook(const std::string& name, const std::string& text, _Et** et, _Index** index, Model** model) {
    // Each book gets its own scratch folder named after it. The source is written there, mkbook's
    // output goes to mkbook.log, and that log is printed if mkbook exits nonzero.
    std::string dir = MakeScratchDir("oracle" + name);
    WriteFile(dir + "/" + name + ".sgm", text);
    std::string command = std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook " + dir + "/" + name + ".sgm " +
                          dir + " " + name + " > " + dir + "/mkbook.log 2>&1";
    // Each fatal assertion returns only from OpenBook. The outputs not yet set then stay null for
    // the suite's tests.
    ASSERT_EQ(system(command.c_str()), 0) << ReadFile(dir + "/mkbook.log");
    *et = ETnew(dir.c_str(), name.c_str());
    ASSERT_NE(*et, nullptr);
    *index = INDEXnew(nullptr, (dir + "/books/" + name + "/index").c_str(), 0, *et);
    ASSERT_NE(*index, nullptr);
    *model = new Model(scan(*et));
}

void CloseBook(_Et* et, _Index* index, Model* model) {
    // Frees in reverse order of opening: the index, which was opened on et, goes before et.
    INDEXdestroy(index);
    ETdestroy(et);
    delete model;
}

// A suite over one generated book (Book gives its name and text), opened once for the suite's tests.
template <class Book>
class OracleSuite : public ::testing::Test {
protected:
    // Runs once per suite. The static members are shared by all of its tests, so each test
    // restores what it changes on the index: callbacks, elementSets.
    static void SetUpTestSuite() { OpenBook(Book::name, Book::text(), &et_, &index_, &model_); }
    static void TearDownTestSuite() { CloseBook(et_, index_, model_); }
    static _Et* et_;
    static _Index* index_;
    static Model* model_;
};
// Each Book instantiation gets its own static et_, index_ and model_, so the big and flat books do
// not share state.
template <class Book>
_Et* OracleSuite<Book>::et_ = nullptr;
template <class Book>
_Index* OracleSuite<Book>::index_ = nullptr;
template <class Book>
Model* OracleSuite<Book>::model_ = nullptr;

struct BigBook {
    static constexpr const char* name = "big";
    // Seed 7, 100 chapters, 45–134 word slots per paragraph, with emphasis.
    static std::string text() { return generate(100, 90, 7); }
};
class QueryOracle : public OracleSuite<BigBook> {};

TEST_F(QueryOracle, BookCrossesWrapMarks) {
    // The book must exceed 40,000 words, so at least one wrap mark, at position 32768, lies inside
    // it.
    ASSERT_GT(model_->word.size(), 40000u);
    _IndexQuery* w = nullptr;
    // The index must hold a special WRAP record. The record read is released at once.
    ASSERT_GT(_INDEXreadRecord(index_, INDEX_KIND_SPECIAL, "WRAP", &w), 0);
    _INDEXreleaseQuery(w);
    // Every word's hits, read back, are the scan's.
    for (const char* wd : kWords) {
        int flags = 0;
        EXPECT_EQ(run(index_, wd, &flags), word(*model_, wd)) << wd;
    }
    // Phrases and proximity across each wrap, which falls inside a paragraph here: the element of the
    // wrap mark holds words on both sides of it.
    const Model& m = *model_;
    // Wrap marks are taken at each multiple of 32768. Windows start from wrap−3 to wrap: the first
    // lies just before the mark, the rest cross it or begin on it. For the mark at 32768, starts
    // run 32765..32768.
    for (size_t wrap = 32768; wrap + 3 < m.word.size(); wrap += 32768) {
        // In this book, words on both sides of each mark share a text node.
        EXPECT_EQ(m.node[wrap - 1], m.node[wrap]);
        for (size_t start = wrap - 3; start <= wrap; start++) {
            std::vector<std::string> ws(m.word.begin() + (long)start, m.word.begin() + (long)start + 3);
            int flags = 0;
            std::string text = ws[0] + " " + ws[1] + " " + ws[2];
            HitSet got = run(index_, text, &flags), expected = phrase(m, ws);
            // A phrase copied out of the book must at least find its own occurrence.
            EXPECT_TRUE(expected.count({m.node[start], (uint32_t)start})) << text;
            EXPECT_EQ(got, expected) << text << " at " << start;
            if (ws[0] == ws[2]) continue;
            text = ws[0] + " within 2 words before " + ws[2];
            EXPECT_EQ(run(index_, text, &flags), near(word(m, ws[0]), word(m, ws[2]), 1, 2, false)) << text;
            text = ws[2] + " within 2 words after " + ws[0];
            EXPECT_EQ(run(index_, text, &flags), near(word(m, ws[2]), word(m, ws[0]), -2, -1, false)) << text;
        }
    }
}

TEST_F(QueryOracle, RandomQueriesOfEveryOperator) {
    const Model& m = *model_;
    // QUERY_ORACLE_SECONDS sets the time budget (3 s by default). QUERY_ORACLE_SEED is read as
    // decimal (424242 by default).
    double seconds = getenv("QUERY_ORACLE_SECONDS") ? atof(getenv("QUERY_ORACLE_SECONDS")) : 3.0;
    Rand r{getenv("QUERY_ORACLE_SEED") ? (uint32_t)strtoul(getenv("QUERY_ORACLE_SEED"), nullptr, 10) : 424242u};
    // k is drawn from 1..chapters and compared against the chapters' n values.
    int chapters = (int)m.elements.at("chap").size();
    auto start = std::chrono::steady_clock::now();
    int runs = 0, nonEmpty = 0;
    // At least 12 queries run even if the time budget is already spent.
    while (runs < 12 || std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        std::string a = r.word(), b = r.word(), c = r.word();
        while (b == a) b = r.word();
        int n = 1 + r.below(12);
        std::string ns = std::to_string(n);
        int k = 1 + r.below(chapters);
        std::string ks = std::to_string(k);
        std::string text;
        HitSet expected;
        std::string d = r.word();
        while (d == a || d == b) d = r.word();
        // A null want means the kind attribute must be absent; otherwise its value must equal
        // want.
        auto kindIs = [](const char* want) {
            return [want](const std::map<std::string, std::string>& at) {
                return want ? at.count("kind") && at.at("kind") == want : !at.count("kind");
            };
        };
        // below(39) selects one of the 39 numbered cases, 0..38.
        switch (r.below(39)) {
            case 0: text = a; expected = word(m, a); break;
            case 1: text = a + " " + b; expected = phrase(m, {a, b}); break;
            case 2: text = a + " " + b + " " + c; expected = phrase(m, {a, b, c}); break;
            // A leading "*" reports its hit at a's node, with the position of the "*" slot.
            case 3: text = "* " + a; expected = phrase(m, {"*", a}); break;
            case 4: text = a + " * " + b; expected = phrase(m, {a, "*", b}); break;
            case 5: text = a + " or " + b; expected = unite(word(m, a), word(m, b)); break;
            case 6:
                text = a + " and " + b;
                // "and" keeps each word's hits that have the other word within 20 positions on
                // either side; both sides are united.
                expected = unite(near(word(m, a), word(m, b), -20, 20, false), near(word(m, b), word(m, a), -20, 20, false));
                break;
            case 7: text = a + " and not " + b; expected = near(word(m, a), word(m, b), -20, 20, true); break;
            // "a within n words before b": b comes 1..n positions after a.
            case 8: text = a + " within " + ns + " words before " + b; expected = near(word(m, a), word(m, b), 1, n, false); break;
            case 9: text = a + " within " + ns + " words after " + b; expected = near(word(m, a), word(m, b), -n, -1, false); break;
            case 10: text = a + " within " + ns + " words of " + b; expected = near(word(m, a), word(m, b), -n, n, false); break;
            case 11: text = a + " not within " + ns + " words of " + b; expected = near(word(m, a), word(m, b), -n, n, true); break;
            // em holds the words directly, so a word in <em> has the em as its parent.
            case 12: text = a + " in <em>"; expected = inside(m, word(m, a), elements(m, "em"), false); break;
            case 13: text = a + " not in <em>"; expected = inside(m, word(m, a), elements(m, "em"), true); break;
            case 14:
                // The chapter attribute is compared as text: n=7 matches only "7".
                text = a + " in <chap n=" + ks + ">";
                expected = inside(m, word(m, a), withAttr(m, elements(m, "chap"), [&](const std::map<std::string, std::string>& at) {
                                      return at.count("n") && at.at("n") == ks;
                                  }), false);
                break;
            case 15: text = a + " directly in <p>"; expected = directlyIn(m, word(m, a), elements(m, "p")); break;
            case 16: text = "<p> containing " + a; expected = containing(m, elements(m, "p"), word(m, a), false); break;
            case 17: text = "<sec> not containing " + a; expected = containing(m, elements(m, "sec"), word(m, a), true); break;
            case 18: text = "<em> directly containing " + a; expected = directlyContaining(m, elements(m, "em"), word(m, a)); break;
            case 19:
                text = "<p> containing (" + a + " and " + b + ")";
                expected = containing(m, containing(m, elements(m, "p"), word(m, a), false), word(m, b), false);
                break;
            case 20:
                text = "<sec kind=intro> containing (" + a + " or " + b + ")";
                expected = containing(m, withAttr(m, elements(m, "sec"), [](const std::map<std::string, std::string>& at) {
                                          return at.count("kind") && at.at("kind") == "intro";
                                      }), unite(word(m, a), word(m, b)), false);
                break;
            case 21:
                // "<chap n>k>" compares numerically. With k = 3, chapters 4..100 match.
                text = "<chap n>" + ks + ">";
                expected = withAttr(m, elements(m, "chap"), [&](const std::map<std::string, std::string>& at) {
                    return at.count("n") && atoi(at.at("n").c_str()) > k;
                });
                break;
            case 22: {
                // At most three letters form the prefix. "alpha" gives "alp*", which matches alpha
                // and alphabet; "mu" gives "mu*".
                std::string prefix = std::string(a).substr(0, 3);
                text = prefix + "*";
                expected = wordHits(m, [&](const std::string& x) { return x.compare(0, prefix.size(), prefix) == 0; });
                break;
            }
            case 23: text = "<sec> with kind=intro"; expected = withAttr(m, elements(m, "sec"), kindIs("intro")); break;
            case 24:
                text = "<sec kind not =intro>";
                expected = withAttr(m, elements(m, "sec"), [](const std::map<std::string, std::string>& at) {
                    return at.count("kind") && at.at("kind") != "intro";
                });
                break;
            case 25: text = "<sec kind null>"; expected = withAttr(m, elements(m, "sec"), kindIs(nullptr)); break;
            case 26:
                text = "<sec kind not null>";
                expected = withAttr(m, elements(m, "sec"), [](const std::map<std::string, std::string>& at) {
                    return at.count("kind") > 0;
                });
                break;
            case 27:
                // Both comparisons apply to the same chapters: k < n ≤ k+6.
                text = "<chap n>" + ks + "> and <chap n<=" + std::to_string(k + 6) + ">";
                expected = withAttr(m, elements(m, "chap"), [&](const std::map<std::string, std::string>& at) {
                    return at.count("n") && atoi(at.at("n").c_str()) > k && atoi(at.at("n").c_str()) <= k + 6;
                });
                break;
            case 28: text = a + " not directly in <p>"; expected = notDirectlyIn(m, word(m, a), elements(m, "p")); break;
            case 29:
                text = "<p> not directly containing " + a;
                expected = directlyContaining(m, elements(m, "p"), word(m, a), true);
                break;
            case 30:  // a phrase's last word is where "before" measures from
                text = a + " " + b + " within " + ns + " words before " + d;
                // The phrase hit sits at its first word p, and "before" counts from its last word
                // p+1. So d must lie at p+2..p+n+1; with n = 3, d at p+2..p+4.
                expected = near(phrase(m, {a, b}), word(m, d), 2, n + 1, false);
                break;
            case 31:
                text = a + " " + b + " within " + ns + " words after " + d;
                // "after" is measured from the phrase's first position p, so d lies at p−n..p−1.
                expected = near(phrase(m, {a, b}), word(m, d), -n, -1, false);
                break;
            case 32: {  // punctuation written against a word
                text = a + ",";
                for (size_t p = 1; p < m.word.size(); p++)
                    if (m.word[p] == a && m.after[p] == ",") expected.insert({m.node[p], (uint32_t)p});
                break;
            }
            // A bare attribute test names no type. In this book only sections carry kind, so the
            // expected set is the main sections.
            case 33: text = "<kind=main>"; expected = withAttr(m, elements(m, "sec"), kindIs("main")); break;
            case 34:
                text = a + " and not " + b + " " + d;  // a negated phrase: within the distance of its last word
                // The phrase's position is its first word, one before its last. Example: with a at
                // 100, "b d" starting at 79 ends at 80, 20 before a, and removes a's hit.
                expected = near(word(m, a), phrase(m, {b, d}), -21, 20, true);
                break;
            case 35:  // a negated comparison keeps the elements whose value fails it
                text = "<chap n not >" + ks + ">";
                expected = withAttr(m, elements(m, "chap"), [&](const std::map<std::string, std::string>& at) {
                    return at.count("n") && atoi(at.at("n").c_str()) <= k;
                });
                break;
            case 36:  // elements inside elements
                text = "<em> in <sec kind=intro>";
                // Element hits are tested by their own ancestors: each em is kept if an intro
                // section encloses it.
                expected = inside(m, elements(m, "em"), withAttr(m, elements(m, "sec"), kindIs("intro")), false);
                break;
            case 37:
                text = "<em> not in <chap n<=" + ks + ">";
                expected = inside(m, elements(m, "em"), withAttr(m, elements(m, "chap"), [&](const std::map<std::string, std::string>& at) {
                                      return at.count("n") && atoi(at.at("n").c_str()) <= k;
                                  }), true);
                break;
            case 38: text = "<p> containing <em>"; expected = containing(m, elements(m, "p"), elements(m, "em"), false); break;
            default:
                text = "(" + a + " or " + b + ") in <chap n<=" + ks + ">";
                expected = inside(m, unite(word(m, a), word(m, b)),
                                  withAttr(m, elements(m, "chap"), [&](const std::map<std::string, std::string>& at) {
                                      return at.count("n") && atoi(at.at("n").c_str()) <= k;
                                  }), false);
                break;
        }
        int flags = 0;
        // Every query is evaluated against both the index and the scan. The empty flag must be set
        // exactly when the index returns no hits.
        HitSet got = run(index_, text, &flags);
        ASSERT_EQ(show(got), show(expected)) << text << " flags " << flags;
        ASSERT_EQ(got, expected) << text;
        ASSERT_EQ(got.empty(), (flags & INDEX_FLAG_EMPTY) != 0) << text << " flags " << flags;
        runs++;
        if (!got.empty()) nonEmpty++;
    }
    // More than half of the queries must find something, which the word skew in Rand::word makes
    // likely.
    EXPECT_GT(nonEmpty, runs / 2);
}

TEST_F(QueryOracle, CountsAndSpansThroughTheTree) {
    const Model& m = *model_;
    int flags = 0;
    // "alpha" counts are read per element through the tree.
    _IndexQuery* q = INDEXnewQuery(index_, "alpha", &flags);
    ASSERT_NE(q, nullptr);
    // The fourth chapter. Its expected count is the alpha positions whose text node lies in its
    // eid range.
    eid chap = m.elements.at("chap")[3];
    long expected = 0;
    for (size_t p = 1; p < m.word.size(); p++) expected += m.word[p] == "alpha" && m.within(m.node[p], chap);
    EXPECT_EQ(INDEXgetFreq(q, chap), expected);
    // The boolean frequency is 1 if the chapter has any alpha and 0 otherwise.
    EXPECT_EQ(INDEXgetBooleanFreq(q, chap), expected > 0 ? 1 : 0);
    // An eid one past the root's subtree is outside the book and gives −1.
    EXPECT_EQ(INDEXgetFreq(q, m.last.at(1) + 1), -1);
    INDEXdestroyQuery(q);
    // An element result reports each chapter's span through the steps.
    q = INDEXnewQuery(index_, "<chap>", &flags);
    ASSERT_NE(q, nullptr);
    _IndexQueryFound c = {0, 0, 0, 0, 0, 0};
    // The first chapter comes from INDEXsetSeq and is not checked in the loop. That is why the
    // count below adds one.
    ASSERT_EQ(INDEXsetSeq(q, &c), 0);
    int n = 0;
    while (INDEXnextSeq(q, &c) == 0) {
        // For element hits, positionOrCount holds the subtree size in eids. A chapter at 40 whose
        // last is 95 reports 56.
        EXPECT_EQ((eid)c.positionOrCount, m.last.at(c.startElement) - c.startElement + 1);
        n++;
    }
    EXPECT_EQ(n + 1, (int)m.elements.at("chap").size());
    INDEXdestroyQuery(q);
}

// Every pattern reads the hits of all the words it matches: a long query of patterns is stopped, one of a
// few patterns is answered.
TEST_F(QueryOracle, ManyWildcardsStopTheSearch) {
    // few cycles through "a*", "b*", "g*", "d*" up to the limit kQueryWildcardMax. Every book word
    // starting with one of those letters is expected.
    const Model& m = *model_;
    std::string few, many;
    for (int i = 0; i < kQueryWildcardMax; i++) few += std::string(i ? " or " : "") + kWords[i % 4][0] + "*";
    int flags = 0;
    HitSet expected = wordHits(m, [](const std::string& x) { return strchr("abgd", x[0]) != nullptr; });
    EXPECT_EQ(run(index_, few, &flags), expected);
    // One pattern more than the limit is refused outright: a null query, and flags exactly
    // INDEX_FLAG_ABORTED.
    many = few + " or *a";
    flags = 0;
    EXPECT_EQ(INDEXnewQuery(index_, many.c_str(), &flags), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_ABORTED);
    // Repeated "*" slots count too; the next query is answered again.
    std::string stars;
    // Forty groups of two "*" slots each are refused the same way.
    for (int i = 0; i < 40; i++) stars += std::string(i ? " or " : "") + "(* *)";
    flags = 0;
    EXPECT_EQ(INDEXnewQuery(index_, stars.c_str(), &flags), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_ABORTED);
    // After two refusals the index answers again. run resets flags itself.
    EXPECT_EQ(run(index_, "a*", &flags), wordHits(m, [](const std::string& x) { return x[0] == 'a'; }));
    // Attribute comparisons walk the vocabulary too.
    std::string compare = "<chap";
    // Comparisons n>0 .. n>limit on one tag are one more than the limit.
    for (int i = 0; i <= kQueryWildcardMax; i++) compare += " n>" + std::to_string(i);
    flags = 0;
    EXPECT_EQ(INDEXnewQuery(index_, (compare + ">").c_str(), &flags), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_ABORTED);
    // A run of asterisks (which the matcher would carry as one state each) matches as one asterisk.
    std::string run3000(3000, '*');
    EXPECT_EQ(run(index_, "al" + run3000 + "a", &flags),
              wordHits(m, [](const std::string& x) { return x.size() >= 3 && x.compare(0, 2, "al") == 0 && x.back() == 'a'; }));
    // Surrounded by stars, "ta" matches anywhere in a word, as in beta, delta and betamax.
    EXPECT_EQ(run(index_, run3000 + "ta" + run3000, &flags),
              wordHits(m, [](const std::string& x) { return x.find("ta") != std::string::npos; }));
}

struct Report {
    int number;
    std::string text;
};
// The message callback is a captureless lambda, so the reports are gathered in a global. They are
// cleared at the start of the test.
std::vector<Report> reports;

// A query that cannot be read is asked again and again (a script asks it for every element): its failure
// is reported once, with the query's text, however often it is asked; another failing query is reported
// once in its turn, and every run still answers with the parse flag.
TEST_F(QueryOracle, AFailingQueryIsReportedOnceWithItsText) {
    OSinitData(TAVORIN_DATA_DIR);
    ERRsetLookupFile(nullptr, nullptr);
    reports.clear();
    // Only messages with a package and non-empty text are recorded.
    ERRsetMessageCallback(nullptr, [](void*, const char* package, const char* text, int number) {
        if (package && text && *text) reports.push_back({number, text});
    }, nullptr);
    // Each failing query is asked 1000 times, yet only four messages arrive in all, two per
    // distinct query. The first carries the query's text, the second a reason number.
    for (const char* text : {"<chap> containing of", "light)"}) {
        for (int i = 0; i < 1000; i++) {
            int flags = 0;
            EXPECT_EQ(INDEXnewQuery(index_, text, &flags), nullptr);
            EXPECT_TRUE(flags & INDEX_FLAG_PARSE) << text;
        }
    }
    // The callback is removed before the checks, so later tests add nothing to reports.
    ERRsetMessageCallback(nullptr, nullptr, nullptr);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].number, 2389);
    EXPECT_NE(reports[0].text.find("The search \"<chap> containing of\" cannot be run"), std::string::npos)
        << reports[0].text;
    EXPECT_EQ(reports[1].number, 2398);  // why: "of" is a keyword
    EXPECT_NE(reports[2].text.find("The search \"light)\" cannot be run"), std::string::npos) << reports[2].text;
    EXPECT_EQ(reports[3].number, 2390);
}

// A keyword met where a word was expected is refused with the keyword named and the phrase around it
// offered in quotes; that phrase, quoted, is searched for word by word.
TEST_F(QueryOracle, AKeywordWhereAWordStandsIsAdvisedInQuotes) {
    OSinitData(TAVORIN_DATA_DIR);
    ERRsetLookupFile(nullptr, nullptr);
    struct Case {
        const char* text;
        const char* at;
        const char* keyword;
        // at is the rest of the text from the keyword. phrase is the words around it with the
        // quote marks dropped, ending before the next keyword ("and" in the third case). Matching
        // ignores case, as "In" and "BEFORE" show.
        const char* phrase;
    } cases[] = {
        {"children of israel", "of israel", "of", "children of israel"},
        {"In the Beginning", "In the Beginning", "In", "In the Beginning"},
        {"x-ray BEFORE 'dawn' and light", "BEFORE 'dawn' and light", "BEFORE", "x-ray BEFORE dawn"},
        {"<chap> containing of", "of", "of", "of"},
        {"alpha or words", "words", "words", "words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int flags = 0;
        EXPECT_EQ(INDEXnewQuery(index_, c.text, &flags), nullptr);
        EXPECT_TRUE(flags & INDEX_FLAG_PARSE);
        char why[512];
        // INDEXinqParseProblem gives the latest parse problem's number and message.
        EXPECT_EQ(INDEXinqParseProblem(why, sizeof why), 2398);
        EXPECT_EQ(std::string(why), std::string("The search cannot be read at \"") + c.at + "\": " + c.keyword +
                                        " is a query keyword; a phrase in quotes, such as \"" + c.phrase +
                                        "\", searches the words themselves");
        std::string quoted = std::string("\"") + c.phrase + "\"";
        flags = 0;
        // The quoted phrase must parse, whether it has hits or not. The problem number is then
        // back to 0.
        INDEXdestroyQuery(INDEXnewQuery(index_, quoted.c_str(), &flags));
        EXPECT_FALSE(flags & INDEX_FLAG_PARSE) << quoted;
        EXPECT_EQ(INDEXinqParseProblem(why, sizeof why), 0) << why;
    }
}

// The processing callback is a plain function, so its call count is a global.
int abortCalls = 0;
void abortAtOnce(_Index* index, void*) {
    abortCalls++;
    // Aborts on the first call; the index calls back while it evaluates.
    INDEXabort(index);
}

TEST_F(QueryOracle, AbortFromTheCallback) {
    INDEXsetProcessingCallback(index_, abortAtOnce, nullptr);
    // flags starts with another bit set and must come back as exactly INDEX_FLAG_ABORTED, so an
    // aborted query replaces flags rather than adding to it.
    int flags = INDEX_FLAG_STOPWORD;
    EXPECT_EQ(INDEXnewQuery(index_, "(alpha and beta) in <p> or <sec> containing gamma", &flags), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_ABORTED);
    EXPECT_GT(abortCalls, 0);
    // The callback is removed before the next query, which must run normally again.
    INDEXsetProcessingCallback(index_, nullptr, nullptr);
    flags = 0;
    _IndexQuery* q = INDEXnewQuery(index_, "alpha and beta", &flags);  // the next query runs again
    EXPECT_NE(q, nullptr);
    INDEXdestroyQuery(q);
}

// A query's whole answer: every hit as the walk reports it (element, word, span or count) and the flags.
std::string answer(_Index* index, const std::string& text) {
    // Builds one string with the flags, each hit's start element, start word, end word and flags,
    // and maxSpan when a query object exists. Two evaluations then compare in a single equality.
    int flags = 0;
    _IndexQuery* q = INDEXnewQuery(index, text.c_str(), &flags);
    std::string out = "flags " + std::to_string(flags) + ":";
    _IndexQueryFound c = {0, 0, 0, 0, 0, 0};
    for (int r = INDEXsetSeq(q, &c); r == 0; r = INDEXnextSeq(q, &c))
        out += " " + std::to_string(c.startElement) + "/" + std::to_string(c.startWord) + "/" +
               std::to_string(c.endWord) + "/" + std::to_string(c.flags);
    if (q) out += " span " + std::to_string(q->maxSpan);
    INDEXdestroyQuery(q);
    return out;
}

// Whether a query is evaluated as sets of elements as a whole.
bool takenAsSets(_Index* index, const std::string& text) {
    int flags = 0, elementResult = 0;
    // Parses with the index's keywords and asks the set evaluation whether it takes the tree. A
    // failed parse counts as not taken.
    _IndexQNode* tree = _INDEX_LUQSparse(index->keywords, text.c_str(), &flags, &elementResult);
    _IndexQuery* q = nullptr;
    bool taken = tree && _INDEXelementSets(index, tree, &flags, &q);
    // The query made by the attempt and the parser's state are freed after every check.
    _INDEXreleaseQuery(q);
    _INDEX_LUQScleanup();
    return taken;
}

// Boolean combinations of element results evaluated as sets give the general evaluation's hits, spans and
// flags: a table of shapes (A, B, C words, T an element type), filled at random, each query evaluated both
// ways; mixed types, patterns and absent words take the general way.
TEST_F(QueryOracle, ElementSetsAgreeWithTheGeneralEvaluation) {
    // T, A, B and C are the only capital letters in the shapes; the keywords are lower case. Each
    // shape gets 24 random fillings, 480 queries in all.
    const char* shapes[] = {
        "<T> containing A",
        "<T> not containing A",
        "(<T> containing A) and (<T> containing B)",
        "(<T> containing A) or (<T> containing B)",
        "(<T> containing A) and (<T> not containing B)",
        "(<T> not containing A) or (<T> not containing B)",
        "(<T> containing A) not containing B",
        "(<T> containing A) containing B",
        "<T> containing (A or B)",
        "<T> containing (A and B)",
        "<T> not containing (A or B)",
        "<T> not containing (A and B)",
        "((<T> containing A) and (<T> containing B)) or (<T> containing C)",
        "(<T> containing A) and ((<T> containing B) or (<T> not containing C))",
        "((<T> containing A) or (<T> containing B)) and ((<T> not containing C) or <T>)",
        "((<T> containing A) and (<T> containing B)) not containing C",
        "((<T> containing A) or (<T> containing B)) and ((<T> containing C) and (<T> containing A))",
        "(<T> containing A) and (<sec> containing B)",
        "(<T> containing A*) and (<T> containing B)",
        "(<T> containing A) and (<T> containing \"A B\")",
    };
    // Common words, a word of the book used once (found below), a word it lacks.
    const Model& m = *model_;
    std::map<std::string, int> uses;
    // Position 0 adds one use of the empty word, which the search for a single-use word skips.
    for (const std::string& w : m.word) uses[w]++;
    std::string once;
    // Keeps the last single-use word, in alphabetical order, that begins with a letter. If none
    // exists, nothing is added.
    for (auto& u : uses)
        if (u.second == 1 && !u.first.empty() && isalpha((unsigned char)u.first[0])) once = u.first;
    // The first six kWords, alpha through zeta, plus the single-use word and a word absent from
    // the book.
    std::vector<std::string> words(kWords, kWords + 6);
    if (!once.empty()) words.push_back(once);
    words.push_back("nosuchword");
    const char* types[] = {"p", "em", "sec", "chap"};
    Rand r{2024};
    int asSets = 0, nonEmpty = 0;
    for (const char* shape : shapes) {
        for (int i = 0; i < 24; i++) {
            std::string text;
            std::string type = types[r.below(4)];
            std::string a = words[(size_t)r.below((int)words.size())], b = words[(size_t)r.below((int)words.size())],
                        c = words[(size_t)r.below((int)words.size())];
            for (const char* p = shape; *p; p++) {
                if (*p == 'T') text += type;
                else if (*p == 'A') text += a;
                else if (*p == 'B') text += b;
                else if (*p == 'C') text += c;
                else text += *p;
            }
            // Each query is answered with set evaluation on and then off, and the two whole
            // answers must match. elementSets is left true afterwards.
            index_->elementSets = true;
            std::string fast = answer(index_, text);
            asSets += takenAsSets(index_, text);
            index_->elementSets = false;
            std::string general = answer(index_, text);
            index_->elementSets = true;
            ASSERT_EQ(fast, general) << text;
            // Counts the answers that end with a span, that is, those where a query object was
            // returned.
            nonEmpty += fast.find(" span ") != std::string::npos;
        }
    }
    EXPECT_GT(asSets, 200);
    EXPECT_GT(nonEmpty, 200);
    // The mixed types, patterns and phrases are never taken as sets.
    EXPECT_FALSE(takenAsSets(index_, "(<p> containing alpha) and (<sec> containing beta)"));
    EXPECT_FALSE(takenAsSets(index_, "(<p> containing al*) and (<p> containing beta)"));
    EXPECT_FALSE(takenAsSets(index_, "(<p> containing \"alpha beta\") and (<p> containing beta)"));
    EXPECT_FALSE(takenAsSets(index_, "(<p> containing alpha) and (<p> containing nosuchword)"));
    EXPECT_TRUE(takenAsSets(index_, "(<p> containing alpha) and (<p> not containing beta)"));
    // An abort from the callback stops the set evaluation too.
    INDEXsetProcessingCallback(index_, abortAtOnce, nullptr);
    int flags = 0;
    EXPECT_EQ(INDEXnewQuery(index_, "((<p> containing alpha) or (<p> containing beta)) not containing gamma", &flags),
              nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_ABORTED);
    INDEXsetProcessingCallback(index_, nullptr, nullptr);
}

}  // namespace

// A book of paragraphs without emphasis: every word's positions rise with its elements, so phrases and
// "containing" take the ways that read records without making hit lists; they must agree with the scan,
// across the wrap marks too.
struct FlatBook {
    // Seed 11, no emphasis: each paragraph is one text node, so a word's positions rise with its
    // text nodes.
    static constexpr const char* name = "flat";
    static std::string text() { return generate(100, 90, 11, false); }
};
class QueryOracleFlat : public OracleSuite<FlatBook> {};

TEST_F(QueryOracleFlat, PhrasesAndContainmentFromBareRecords) {
    const Model& m = *model_;
    // The bare reading applies here, and is refused where an element's words surround a child's.
    _IndexKeys keys;
    // The bare reading answers with a positive result for a word. An absent word and a pattern
    // both get the same negative result.
    EXPECT_GT(_INDEXreadPositions(index_, "alpha", &keys), 0);
    EXPECT_EQ(_INDEXreadPositions(index_, "nosuchword", &keys), -4);
    EXPECT_EQ(_INDEXreadPositions(index_, "alph*", &keys), -4);
    // A word's record searched in place answers every position as the scan does, wrap marks included.
    for (const char* w : {"alpha", "kappa", "betamax"}) {
        _IndexWordCursor cursor;
        // The word's record is opened as a cursor and probed at sampled positions. It must answer
        // true exactly where the scan has that word.
        ASSERT_GT(_INDEXopenWordCursor(index_, w, &cursor), 0) << w;
        // Steps of 1 + p % 3 sample about half of the positions: 1, 3, 4, 6, 7, …
        for (size_t p = 1; p < m.word.size(); p += 1 + p % 3)
            ASSERT_EQ(_INDEXcursorFind(&cursor, m.node[p], (uint32_t)p), m.word[p] == w) << w << " at " << p;
        // The cursor is not marked damaged after the probes.
        EXPECT_FALSE(cursor.damaged);
    }
    // Phrases across every wrap mark.
    for (size_t wrap = 32768; wrap + 4 < m.word.size(); wrap += 32768) {
        for (size_t start = wrap - 4; start <= wrap; start++) {
            std::vector<std::string> ws(m.word.begin() + (long)start, m.word.begin() + (long)start + 4);
            int flags = 0;
            std::string text = ws[0] + " " + ws[1] + " " + ws[2] + " " + ws[3];
            EXPECT_EQ(run(index_, text, &flags), phrase(m, ws)) << text << " at " << start;
        }
    }
    Rand r{99};
    int nonEmpty = 0;
    // 400 queries cycle through eight shapes, 50 each, from seed 99. More than 100 must find
    // something.
    for (int i = 0; i < 400; i++) {
        std::string a = r.word(), b = r.word(), c = r.word(), d = r.word();
        std::string text;
        HitSet expected;
        switch (i % 8) {
            case 0: text = a + " " + b; expected = phrase(m, {a, b}); break;
            case 1: text = a + " " + b + " " + c; expected = phrase(m, {a, b, c}); break;
            case 2: text = a + " " + b + " " + c + " " + d; expected = phrase(m, {a, b, c, d}); break;
            case 3: text = "* " + a + " " + b; expected = phrase(m, {"*", a, b}); break;
            case 4: text = a + " * " + b + " " + c; expected = phrase(m, {a, "*", b, c}); break;
            case 5: text = "<p> containing " + a; expected = containing(m, elements(m, "p"), word(m, a), false); break;
            case 6: text = "<p> not containing " + a; expected = containing(m, elements(m, "p"), word(m, a), true); break;
            default:
                // Paragraphs that hold a but not b: the "containing" result filtered by a "not
                // containing".
                text = "(<p> containing " + a + ") not containing " + b;
                expected = containing(m, containing(m, elements(m, "p"), word(m, a), false), word(m, b), true);
                break;
        }
        int flags = 0;
        HitSet got = run(index_, text, &flags);
        ASSERT_EQ(got, expected) << text;
        ASSERT_EQ(got.empty(), (flags & INDEX_FLAG_EMPTY) != 0) << text << " flags " << flags;
        if (!got.empty()) nonEmpty++;
    }
    EXPECT_GT(nonEmpty, 100);
}
