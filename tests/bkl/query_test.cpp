// Full-text queries through the toolkit against the index query tool, merges, element lists, cancelling,
// and library queries on the sample collection index.
#include <ctype.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <locale.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/err.h"
#include "bkltest.h"
#include "bkl/bkl.h"
#include "common/changedlibrary.h"
#include "common/insidecases.h"
#include "common/testchild.h"
#include "common/testfiles.h"
#include "engine/et.h"

namespace {

struct RawHit {
    eid element;
    bool word;
    long first, second;  // word and end word, or 0 and span
};

// The hits the index query tool reports.
std::vector<RawHit> ToolHits(const char* book, const std::string& query) {
    std::string quoted;  // the query as one word of the shell
    for (char c : query) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::string cmd = "'" + ToolPath("idxq") + "' -data '" + DataDir() + "' -book '" + SamplesDir() + "' " + book +
                      " query '" + quoted + "'";
    std::istringstream in(RunCommand(cmd));
    std::vector<RawHit> hits;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        RawHit h;
        std::string kind, to;
        if (!(l >> h.element >> kind)) continue;
        if (kind == "word") {
            h.word = true;
            l >> h.first >> to >> h.second;
        } else if (kind == "element") {
            h.word = false;
            l >> to >> h.second;
            h.first = 0;
        } else {
            continue;
        }
        hits.push_back(h);
    }
    return hits;
}

struct Hit {
    eid start, end;
    long startPosition, endPosition;
};

std::vector<Hit> ToolkitHits(_BklQuery* q) {
    std::vector<Hit> hits;
    Hit h;
    EXPECT_EQ(BKLqueryStartSequence(q), 0);
    while (BKLqueryNextSequence(q, &h.start, &h.end, &h.startPosition, &h.endPosition) == 0) hits.push_back(h);
    return hits;
}

// The n-th word (from 1) of a text, lower-cased.
std::string NthWord(const char* text, long n) {
    std::string word;
    long count = 0;
    for (const char* p = text;; p++) {
        if (*p && (isalnum((unsigned char)*p) || (unsigned char)*p >= 0x80)) {
            word += (char)tolower((unsigned char)*p);
        } else {
            if (!word.empty() && ++count == n) return word;
            word.clear();
            if (!*p) break;
        }
    }
    return "";
}

TEST(Query, SameHitsAsTheIndexQueryTool) {
    _BklContext* c = NewContext("queries");
    struct Case {
        const char* book;
        const char* query;
        const char* word;  // the word every hit lies on, or null for element hits
        long words;        // the words every hit spans (punctuation is no word), or 0 for element hits
    } cases[] = {
        {"travel", "harbour", "harbour", 1},
        {"travel", "coast", "coast", 1},
        {"cookbook", "fish", "fish", 1},
        {"manual", "index", "index", 1},
        {"manual", "book and collection", nullptr, 1},
        {"travel", "<TITLE>", nullptr, 0},
        {"travel", "harbour inside <P>", "harbour", 1},
        // A hit that carries punctuation ends on its last word, in its own element.
        {"travel", "days.", "days", 1},
        {"travel", "the coast,", "the", 2},
        {"travel", ",", nullptr, 1},
        // An apostrophe between two letters belongs to its word: no quotes pair up across the or.
        {"manual", "user's or system's", nullptr, 2},
    };
    for (const Case& k : cases) {
        _BklBook* b = BKLgetBook(c, SamplesDir().c_str(), k.book);
        if (!b) b = BKLnewBook(c, SamplesDir().c_str(), k.book, nullptr, nullptr, 0);
        ASSERT_NE(b, nullptr);
        std::vector<RawHit> raw = ToolHits(k.book, k.query);
        _BklQuery* q = BKLnewQuery(b, k.query);
        ASSERT_NE(q, nullptr) << k.query << " error " << BKLgetError();
        std::vector<Hit> hits = ToolkitHits(q);
        ASSERT_EQ(hits.size(), raw.size()) << k.book << ": " << k.query;
        EXPECT_GT(hits.size(), 0u) << k.query;
        for (size_t i = 0; i < hits.size(); i++) {
            if (!raw[i].word) {
                // Whole-element hits come unchanged.
                EXPECT_EQ(hits[i].start, raw[i].element);
                EXPECT_EQ(hits[i].startPosition, 0);
                continue;
            }
            // Word hits: the text node and word position that hold the index's word number.
            long base = ETgetWordNum(b->et, hits[i].start);
            EXPECT_EQ(base + hits[i].startPosition - 1, raw[i].first) << k.query << " hit " << i;
            EXPECT_EQ(ETgetWordNum(b->et, hits[i].end) + hits[i].endPosition - 1, raw[i].second);
            EXPECT_EQ(raw[i].second - raw[i].first + 1, k.words) << k.query << " hit " << i;
            EXPECT_EQ(hits[i].end, hits[i].start) << k.query << " hit " << i;
            if (k.word) {
                const char* text = ETgetText(b->et, hits[i].start);
                ASSERT_NE(text, nullptr);
                EXPECT_EQ(NthWord(text, hits[i].startPosition), k.word) << text;
            }
        }
        EXPECT_EQ(BKLqueryGetFreq(q, 1), (long)raw.size());
        EXPECT_EQ(BKLqueryGetFreq(q, 0), -1);
        BKLdestroyQuery(q);
    }
    BKLdestroyContext(c);
}

// The query tool reports a search it cannot run with the catalogue's words, not a bare number.
TEST(Query, ToolReportsWhyASearchCannotRun) {
    std::string words;
    for (int i = 0; i < 40; i++) words += " word";
    std::string cmd = "'" + ToolPath("idxq") + "' -data '" + DataDir() + "' -book '" + SamplesDir() +
                      "' travel query '" + words + "' 2>&1";
    std::string out = RunCommand(cmd);
    const char* phrase =
        "A phrase (words searched for one after another) holds at most 19 words; lord's or x-ray counts as two";
    EXPECT_NE(out.find(phrase), std::string::npos) << out;
    EXPECT_EQ(out.find("Error Number"), std::string::npos) << out;
}

// A book or library query whose text the query language refuses answers why (BKLinqQueryProblem), and
// reports the text with the reason to the context (message 3052) every time, also for a text refused
// before; a text that runs, or a failure of another kind, leaves no reason.
TEST(Query, RefusedTextsSayWhy) {
    _BklContext* c = NewContext("refused");
    Recorder r;
    BKLsetErrCallback(c, Recorder::Callback, &r);
    _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    std::string nineteen, twenty;
    for (int i = 0; i < 20; i++) (i < 19 ? nineteen : twenty) += "word ";
    twenty = nineteen + twenty;
    struct Case {
        std::string query, reason;
    };
    const std::string phrase =
        "A phrase (words searched for one after another) holds at most 19 words; lord's or x-ray counts as two";
    const Case cases[] = {
        {"born in bethlehem", "The right side of an in search must be an element query, such as <chapter>"},
        {"harbour containing <P>", "The left side of a containing search must be an element query, such as <chapter>"},
        {"in the beginning",
         "The search cannot be read at \"in the beginning\": in is a query keyword; a phrase in quotes, such as "
         "\"in the beginning\", searches the words themselves"},
        {"children of \"Israel\"",
         "The search cannot be read at \"of \"Israel\"\": of is a query keyword; a phrase in quotes, such as "
         "\"children of Israel\", searches the words themselves"},
        {twenty, phrase},
        {"\"" + twenty + "\"", phrase},
        // Ten words of which each counts as two.
        {"x-ray x-ray x-ray x-ray x-ray x-ray x-ray x-ray x-ray x-ray", phrase},
        {"(harbour", "The search ends before it is complete"},
        {"harbour...coast", "The search cannot be read at \"...coast\""},
        {"", "The search holds nothing to look for"},
    };
    for (int round = 1; round <= 2; round++) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.query);
            std::string logged = "The query \"" + k.query + "\" cannot be run. " + k.reason;
            r.messages.clear();
            EXPECT_EQ(BKLnewQuery(b, k.query.c_str()), nullptr);
            EXPECT_EQ(BKLgetError(), 12);
            EXPECT_EQ(std::string(BKLinqQueryProblem()), k.reason);
            ASSERT_EQ(r.Count(3052), 1) << "round " << round;
            EXPECT_NE(r.messages.back().text.find(logged), std::string::npos) << r.messages.back().text;
            r.messages.clear();
            EXPECT_EQ(BKLnewLibQuery(c, SamplesDir().c_str(), k.query.c_str(), 0), nullptr);
            EXPECT_EQ(std::string(BKLinqQueryProblem()), k.reason);
            EXPECT_EQ(r.Count(3052), 1);
        }
    }
    // Nineteen words make a phrase; a word the book lacks is no refusal.
    _BklQuery* q = BKLnewQuery(b, nineteen.c_str());
    BKLdestroyQuery(q);
    EXPECT_NE(BKLgetError(), 12);
    EXPECT_STREQ(BKLinqQueryProblem(), "");
    EXPECT_EQ(BKLnewQuery(b, "zzqqxx"), nullptr);
    EXPECT_STREQ(BKLinqQueryProblem(), "");
    BKLdestroyContext(c);
}

TEST(Query, StatusMergesFakeQueriesAndCancel) {
    _BklContext* c = NewContext("merges");
    _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    _BKLsetError(99);
    EXPECT_EQ(BKLnewQuery(b, "zzzqqq"), nullptr);
    EXPECT_NE(BKLgetError(), 99);
    EXPECT_EQ(BKLnewQuery(b, "((("), nullptr);
    EXPECT_EQ(BKLgetError(), 12);

    _BklQuery* harbour = _BKLnewQuery(b, "harbour", 1);
    _BklQuery* coast = BKLnewQuery(b, "coast");
    ASSERT_NE(harbour, nullptr);
    ASSERT_NE(coast, nullptr);
    EXPECT_EQ(BKLgetError(), 0);
    size_t nh = ToolkitHits(harbour).size(), nc = ToolkitHits(coast).size();
    // Any operator outside 0..3 and 5 is "or".
    _BklQuery* either = BKLmergeQueries(harbour, coast, 9);
    ASSERT_NE(either, nullptr);
    EXPECT_EQ(ToolkitHits(either).size(), ToolHits("travel", "harbour or coast").size());
    EXPECT_EQ(ToolkitHits(either).size(), nh + nc);
    BKLdestroyQuery(either);

    // A query from a list of elements: whole-element hits.
    EXPECT_EQ(BKLnewFakeQuery(b, 0, nullptr), nullptr);
    eid elements[] = {7, 10, 12};
    _BklQuery* fake = BKLnewFakeQuery(b, 3, elements);
    ASSERT_NE(fake, nullptr);
    std::vector<Hit> hits = ToolkitHits(fake);
    ASSERT_EQ(hits.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(hits[i].start, elements[i]);
        EXPECT_EQ(hits[i].startPosition, 0);
    }
    BKLdestroyQuery(fake);

    // Cancelling from the progress callback: the running flag is set during the evaluation only.
    BKLcancelQuery(b);
    EXPECT_EQ(b->flags & BKL_OPEN_QUERY_CANCELLED, 0);
    b->flags |= BKL_OPEN_QUERY_RUNNING;
    _BKLsetError(0);
    EXPECT_EQ(BKLnewQuery(b, "harbour"), nullptr);
    EXPECT_EQ(BKLgetError(), 12);
    BKLqueryCancel(b);
    EXPECT_NE(b->flags & BKL_OPEN_QUERY_CANCELLED, 0);
    b->flags &= ~(long)BKL_OPEN_QUERY_RUNNING;
    _BklQuery* again = BKLnewQuery(b, "harbour");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(b->flags & BKL_OPEN_QUERY_CANCELLED, 0);
    BKLdestroyQuery(again);
    BKLdestroyQuery(harbour);
    BKLdestroyQuery(coast);
    EXPECT_EQ(BKLqueryNextSequence(nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(BKLqueryStartSequence(nullptr), -1);
    BKLdestroyContext(c);
}

TEST(Query, LibraryQueriesCountHitsPerBook) {
    _BklContext* c = NewContext("libquery");
    std::string coll = SamplesDir();
    _BklLibQuery* lq = BKLnewLibQuery(c, coll.c_str(), "harbour", 0);
    ASSERT_NE(lq, nullptr) << BKLgetError();
    for (const char* name : {"travel", "cookbook", "manual"}) {
        long count = BKLlibQuery(lq, coll.c_str(), name, 0);
        EXPECT_EQ(count, (long)ToolHits(name, "harbour").size()) << name;
        EXPECT_EQ(BKLlibQuery(lq, coll.c_str(), name, 2), count) << name;
    }
    EXPECT_EQ(BKLlibQuery(lq, coll.c_str(), "nosuchbook", 0), -1);
    BKLdestroyLibQuery(lq);
    BKLdestroyLibQuery(nullptr);
    // The tool counts a query restricted to elements, which the collection index can only estimate, on
    // the book's own index: the hits of "coast" in titles, not every "coast".
    for (const char* query : {"coast in <title>", "coast"}) {
        std::string out = RunCommand("'" + ToolPath("bkl-tool") + "' -data '" + DataDir() + "' libquery '" + coll +
                                     "' '" + query + "' travel 2>&1");
        EXPECT_EQ(out, "travel " + std::to_string(ToolHits("travel", query).size()) + "\n") << query;
    }
    EXPECT_LT(ToolHits("travel", "coast in <title>").size(), ToolHits("travel", "coast").size());

    Recorder r;
    BKLsetErrCallback(c, Recorder::Callback, &r);
    std::string empty = MakeScratchDir("nolibidx");
    _BKLsetError(0);
    EXPECT_EQ(BKLnewLibQuery(c, empty.c_str(), "harbour", 0), nullptr);
    EXPECT_EQ(BKLgetError(), 12);
    EXPECT_TRUE(r.Has(4255));

    // A book without an index: the query fails with 12 and 4255.
    r.messages.clear();
    _BklBook* b = BKLnewBook(c, coll.c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    _Index* index = b->index;
    b->index = nullptr;
    EXPECT_EQ(BKLnewQuery(b, "harbour"), nullptr);
    EXPECT_EQ(BKLgetError(), 12);
    EXPECT_TRUE(r.Has(4255));
    b->index = index;
    BKLdestroyContext(c);
}

// A book compiled again with new words, and a book added to the list, since the collection index was
// built: the toolkit's library queries and bkl-tool libquery count each book as its own index does, before
// and after idxforge has built the index again.
TEST(Query, LibraryQueriesCountBooksChangedSinceTheIndex) {
    std::string coll = MakeScratchDir("changed");
    ASSERT_EQ(MakeChangedLibrary(coll), "");
    _BklContext* c = NewContext("changedctx");
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass ? "after idxforge" : "before idxforge");
        for (const char* query : ChangedLibraryQueries()) {
            SCOPED_TRACE(query);
            _BklLibQuery* lq = BKLnewLibQuery(c, coll.c_str(), query, 0);
            ASSERT_NE(lq, nullptr) << BKLgetError();
            std::string expected, books;
            for (const char* book : ChangedLibraryBooks()) {
                long own = OwnIndexCount(coll, book, query);
                EXPECT_EQ(BKLlibQuery(lq, coll.c_str(), book, 2), own) << book;
                expected += std::string(book) + " " + std::to_string(own) + "\n";
                books += std::string(" ") + book;
            }
            BKLdestroyLibQuery(lq);
            EXPECT_EQ(RunCommand("'" + ToolPath("bkl-tool") + "' -data '" + DataDir() + "' libquery '" + coll + "' '" +
                                 query + "'" + books + " 2>&1"),
                      expected);
        }
        ASSERT_EQ(IndexChangedLibrary(coll), "");
    }
    BKLdestroyContext(c);
}

// A book whose files the user cannot read is not counted as holding nothing: its library query count is
// -1 and message 4337 names it with the file and the reason (bkl-tool libquery says "not searched"), the
// other books are counted; its open says why its index cannot be read, and 2266 stays for an index that
// is not there.
TEST(Query, LibraryQueriesNameABookThatCannotBeRead) {
    std::string coll = MakeScratchDir("unreadable");
    RunCommand("cp -r '" + SamplesDir() + "/.' '" + coll + "/'");
    std::string scratch = MakeScratchDir("unreadablectx");
    RunCommand("chmod 0777 '" + scratch + "'");
    const std::string book = coll + "/books/travel";
    struct Case {
        const char* name;
        std::string make, undo;
        std::string reason;  // in 4337, after "was not searched: "
        int opened;          // the open's message, 0 when the book does not open
        std::string openedText;
    } cases[] = {
        {"index folder", "chmod 0 '" + book + "/index'", "chmod 0755 '" + book + "/index'",
         "its files cannot be read (" + book + "/index/index.dat: Permission denied)", 2277, book + "/index: Permission denied"},
        {"element folder", "chmod 0 '" + book + "/xol'", "chmod 0755 '" + book + "/xol'",
         "its files cannot be read (" + book + "/xol/travel.edr: Permission denied)", 0, ""},
        {"index a link that leads nowhere",
         "mv '" + book + "/index' '" + coll + "/index.away' && ln -s '" + coll + "/index.away/gone' '" + book + "/index'",
         "rm '" + book + "/index' && mv '" + coll + "/index.away' '" + book + "/index'",
         "its files cannot be read (" + book + "/index: it is a link that leads nowhere)", 2277,
         book + "/index: it is a link that leads nowhere"},
        {"index gone", "mv '" + book + "/index' '" + coll + "/index.away'", "mv '" + coll + "/index.away' '" + book + "/index'",
         "it has no full-text index (" + book + "/index is not there)", 2266, book + "/index"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        int status = -1;
        RunCommand(k.make, &status);
        ASSERT_EQ(status, 0) << k.make;
        // The reading is done as a user without rights to what root made (nobody) when the test runs as root.
        int end = RunInChild([&] {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
                return 20;
            _BklContext* c = BKLnewContextServer(DataDir().c_str(), (scratch + "/private").c_str(),
                                                 (scratch + "/public").c_str(), 0);
            if (!c) return 21;
            Recorder r;
            BKLsetErrCallback(c, Recorder::Callback, &r);
            for (const char* query : {"harbour", "harbour harbour"}) {
                SCOPED_TRACE(query);
                _BklLibQuery* lq = BKLnewLibQuery(c, coll.c_str(), query, 0);
                if (!lq) return 22;
                r.messages.clear();
                EXPECT_EQ(BKLlibQuery(lq, coll.c_str(), "travel", 2), -1);
                bool named = false;
                for (const auto& m : r.messages)
                    named = named || (m.number == 4337 && m.text.find("The book travel of the collection " + coll +
                                                                          " was not searched: " + k.reason) !=
                                                                std::string::npos);
                EXPECT_TRUE(named) << (r.messages.empty() ? "no message" : r.messages.back().text);
                EXPECT_EQ(BKLlibQuery(lq, coll.c_str(), "cookbook", 2), OwnIndexCount(coll, "cookbook", query));
                BKLdestroyLibQuery(lq);
                int toolStatus = -1;
                std::string tool = RunCommand("'" + ToolPath("bkl-tool") + "' -data '" + DataDir() + "' -private '" +
                                                  scratch + "/private' libquery '" + coll + "' '" + query +
                                                  "' travel nosuchbook 2>/dev/null",
                                              &toolStatus);
                EXPECT_EQ(tool, "travel not searched: " + k.reason.substr(0, k.reason.find(" (")) +
                                    "\nnosuchbook not searched: the collection has no book of that name\n");
                EXPECT_EQ(toolStatus, 1);
            }
            r.messages.clear();
            _BklBook* b = BKLnewBook(c, coll.c_str(), "travel", nullptr, nullptr, 0);
            if (k.opened) {
                EXPECT_NE(b, nullptr);
                bool said = false;
                for (const auto& m : r.messages) said = said || (m.number == k.opened && m.text.find(k.openedText) != std::string::npos);
                EXPECT_TRUE(said) << (r.messages.empty() ? "no message" : r.messages.back().text);
                if (k.opened == 2277) {
                    EXPECT_FALSE(r.Has(2266));
                }
            }
            if (b) BKLdestroyBook(b);
            BKLdestroyContext(c);
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        RunCommand(k.undo, &status);
        ASSERT_EQ(status, 0) << k.undo;
        EXPECT_EQ(end, 0);
    }
}

// In a UTF-8 locale a text given to the toolkit is UTF-8: a book or a collection compiled from Latin-1
// sources answers what the same text in Latin-1 bytes answers in "C", one compiled from UTF-8 sources
// what the text answers as given; in a collection holding both, each book by its own.
// A library query restricted to an element counts in each book what the book's own index finds there, on
// every road: the element index (flag 1, as the library window's Inside searches), the full-text index with
// the restriction in the text, and bkl-tool libquery; exactly (flag 2) wherever the collection index can
// only estimate.
TEST(Query, LibraryQueriesInsideAnElementCountWhatTheBooksHold) {
    _BklContext* c = NewContext("libinside");
    std::string coll = SamplesDir();
    const char* books[] = {"travel", "cookbook", "manual"};
    for (const InsideCase& k : InsideCases()) {
        SCOPED_TRACE(k.text);
        std::string scoped = InsideText(k.text, InsideElement());
        std::string tool = RunCommand("'" + ToolPath("bkl-tool") + "' -data '" + DataDir() + "' libquery '" + coll +
                                      "' '" + scoped + "' travel cookbook manual 2>&1");
        std::string expectedTool;
        for (int flags : {1, 0}) {
            SCOPED_TRACE(flags ? "element index" : "full-text index");
            _BklLibQuery* lq = BKLnewLibQuery(c, coll.c_str(), scoped.c_str(), flags);
            ASSERT_NE(lq, nullptr) << BKLgetError();
            for (const char* name : books) {
                long own = InsideOwnCount(coll, name, k.text, InsideElement(), DataDir().c_str());
                EXPECT_EQ(BKLlibQuery(lq, coll.c_str(), name, 2), own) << name;
                if (!flags) expectedTool += std::string(name) + " " + std::to_string(own) + "\n";
            }
            BKLdestroyLibQuery(lq);
        }
        EXPECT_EQ(tool, expectedTool);
    }
    BKLdestroyContext(c);
}

TEST(Query, TextsOfAUtf8LocaleFindLatinOneAndUtf8Books) {
    std::string coll = MakeScratchDir("accents");
    ASSERT_EQ(CompileCollection(coll, kLatinAndUtf8Books), "");
    _BklContext* c = NewContext("accentsctx");
    ASSERT_NE(c, nullptr);
    Recorder r;
    BKLsetErrCallback(c, Recorder::Callback, &r);
    _BklBook* latin = BKLnewBook(c, coll.c_str(), "latin", nullptr, nullptr, 0);
    _BklBook* utf = BKLnewBook(c, coll.c_str(), "utf", nullptr, nullptr, 0);
    ASSERT_NE(latin, nullptr) << (r.messages.empty() ? "" : r.messages.back().text);
    ASSERT_NE(utf, nullptr);
    // What a text finds: each book's hits and each book's count in the collection (plain and exact).
    struct Found {
        size_t latinHits, utfHits;
        long latinCount, utfCount, latinExact, utfExact;
    };
    auto find = [&](const std::string& text) {
        Found f{};
        for (auto [book, hits] : {std::pair<_BklBook*, size_t*>{latin, &f.latinHits}, {utf, &f.utfHits}}) {
            _BklQuery* q = BKLnewQuery(book, text.c_str());
            *hits = q ? ToolkitHits(q).size() : 0;
            BKLdestroyQuery(q);
        }
        // (A text that finds nothing in the collection makes no query: no book has a hit.)
        _BklLibQuery* lq = BKLnewLibQuery(c, coll.c_str(), text.c_str(), 0);
        f.latinCount = lq ? BKLlibQuery(lq, coll.c_str(), "latin", 0) : 0;
        f.utfCount = lq ? BKLlibQuery(lq, coll.c_str(), "utf", 0) : 0;
        f.latinExact = lq ? BKLlibQuery(lq, coll.c_str(), "latin", 2) : 0;
        f.utfExact = lq ? BKLlibQuery(lq, coll.c_str(), "utf", 2) : 0;
        BKLdestroyLibQuery(lq);
        return f;
    };
    // Each text typed in the UTF-8 locale finds in each book what a text finds there in "C": by default the
    // same text in the book's own bytes.
    struct Case {
        std::string typed;     // in the UTF-8 locale
        std::string latinInC;  // found alike in the Latin-1 book in "C"
        std::string utfInC;    // and in the UTF-8 book
        int latinHits, utfHits;  // whether the text finds something in the book (-1: not asked)
    };
    // A text in Latin-1, typed in UTF-8 with a tail: a word with a character beyond ISO 8859-1, which the
    // Latin-1 book holds in no word, so that it counts as an unknown word does.
    auto same = [](std::string latin1, const char* typedTail = "") {
        int hits = latin1.find(" not ") == std::string::npos ? 1 : -1;
        return Case{Utf8OfLatin1(latin1) + typedTail, latin1, Utf8OfLatin1(latin1), hits, hits};
    };
    const Case texts[] = {
        same("cr\xe8me"),
        same("br\xfbl\xe9" "e or harbour"),
        same("harbour and not caf\xe9"),
        // Also where the Latin-1 book holds the byte that stands for that character, in "\x1a" "mega".
        same("cr\xe8me", " or \xce\xa9mega"),
        // Not cut at that character ("harbour" is in both).
        same("cr\xe8me", " or \xce\xa9harbour"),
        // Not a lead byte read as a Latin-1 letter, whose plain form the Latin-1 book holds ("a", "d").
        {"\xe2\x86\x92 la", "zzzz la", "zzzz la", 0, 0},
        {"\xc4\x81", "zzzz", "zzzz", 0, 0},
        {"\xf0\x9f\x98\x80", "zzzz", "zzzz", 0, 0},
        // A long word is no phrase of its bytes: the Latin-1 form decides for the Latin-1 book.
        {"la or \xd0\xb4\xd0\xbe\xd1\x81\xd1\x82\xd0\xbe\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x87"
         "\xd0\xb0\xd1\x82\xd0\xb5\xd0\xbb\xd1\x8c\xd0\xbd\xd0\xbe\xd1\x81\xd1\x82\xd1\x8c",
         "la", "la", 1, 1},
        // (The UTF-8 book, which holds "cr\xe8me" so spelled, is searched for the text as typed, as in "C".)
        {Utf8OfLatin1("cr\xe8me or " + std::string(20, '\xe9')), "cr\xe8me or " + std::string(20, '\xe9'),
         Utf8OfLatin1("cr\xe8me or " + std::string(20, '\xe9')), 1, 0},
        // The UTF-8 book holds the typed bytes of such a word, and is searched for them (quoted, so that
        // the query does not cut the word at its byte 0x93).
        {"\"\xc5\x93uvre\"", "zzzz", "\"\xc5\x93uvre\"", 0, 1},
    };
    for (const Case& k : texts) {
        SCOPED_TRACE(k.typed);
        ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
        Found latinInC = find(k.latinInC), utfInC = find(k.utfInC);
        ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        Found typed = find(k.typed);
        setlocale(LC_CTYPE, "C");
        EXPECT_EQ(typed.latinHits, latinInC.latinHits);
        EXPECT_EQ(typed.latinCount, latinInC.latinCount);
        EXPECT_EQ(typed.latinExact, latinInC.latinExact);
        EXPECT_EQ(typed.utfHits, utfInC.utfHits);
        EXPECT_EQ(typed.utfCount, utfInC.utfCount);
        EXPECT_EQ(typed.utfExact, utfInC.utfExact);
        if (k.latinHits >= 0) {
            EXPECT_EQ(typed.latinHits > 0, k.latinHits == 1);
            EXPECT_EQ(typed.latinCount > 0, k.latinHits == 1);
        }
        if (k.utfHits >= 0) {
            EXPECT_EQ(typed.utfHits > 0, k.utfHits == 1);
            EXPECT_EQ(typed.utfCount > 0, k.utfHits == 1);
        }
    }
    BKLdestroyContext(c);
}

}  // namespace
