// Collection indexes: idxforge over the sample library and over a generated collection of 50 books, read
// back through the collection index reader and checked against onsgmls; collection files, aliases,
// failed books, an interrupted run, and bounded query texts.
#include <gtest/gtest.h>
#include <ctype.h>
#include <fcntl.h>
#include <strings.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/ilist.h"
#include "base/os.h"
#include "base/words.h"
#include "common/insidecases.h"
#include "common/testfiles.h"
#include "common/xserver/ownchild.h"
#include "engine/dil.h"
#include "engine/et.h"
#include "engine/ibase.h"
#include "indexer/dilbuild.h"
#include "support/booktext.h"

namespace {

const std::string kSource = std::string(TAVORIN_SOURCE_DIR) + "/samples";
const std::string kMkbook = std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook";
const std::string kIdxforge = std::string(TAVORIN_BINARY_DIR) + "/src/indexer/idxforge";

void Mkbook(const std::string& doc, const std::string& coll, const std::string& book, const std::string& ents) {
    std::string cmd = kMkbook + " -entities " + ents + " -data " + TAVORIN_DATA_DIR + " " + doc + " " + coll + " " + book;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

// Runs idxforge with the arguments; its exit status (128 + signal when killed), stderr in *log.
int Idxforge(const std::string& args, std::string* log = nullptr) {
    std::string errFile = MakeScratchDir("forgelog") + "/err";
    std::string cmd = kIdxforge + " -data_dir " + TAVORIN_DATA_DIR + " " + args + " 2>" + errFile;
    int status = system(cmd.c_str());
    if (log) *log = ReadFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

long HowMany(_Dil* dil, const char* word, const char* book, int which = 0) {
    int flags = 0;
    _DilQuery* q = DILnewQuery(dil, word, which, &flags);
    if (!q) return 0;
    long count = -1;
    int r = DILqueryHowManyInBook(dil, q, nullptr, book, &count);
    DILdestroyQuery(q);
    return r == 1 ? count : (r == 2 ? 0 : -1);
}

class Collection : public ::testing::Test {
  protected:
    void SetUp() override { OSinitData(TAVORIN_DATA_DIR); }
    // The sample library compiled into a scratch collection.
    std::string Samples() {
        std::string coll = MakeScratchDir("samples");
        for (const char* b : {"manual", "travel", "cookbook"})
            Mkbook(kSource + "/books/" + b + "/" + b + ".sgm", coll, b, kSource);
        return coll;
    }
};

}  // namespace

// The sample library: per-book counts of every word equal onsgmls' counts; element lists, aliases,
// book walks and the bounds of query texts.
TEST_F(Collection, SampleLibrary) {
    std::string coll = Samples();
    WriteFile(coll + "/list.txt",
              "<COLLECTION>\n<GROUP name=\"std\"><INDEX tag=\"chapter\"><INDEX tag=\"title\" under=\"heading\">"
              "<INDEX tag=\"section\" under=\"part\">\n"
              "<BOOK name=\"manual\" group=\"std\"><INDEX tag=\"p\">\n"
              "<BOOK name=\"travel\" group=\"std\"><OMIT tag=\"section\"><INDEX tag=\"note\" under=\"part\">\n"
              "<BOOK name=\"cookbook\">\n");
    std::string log;
    ASSERT_EQ(Idxforge("-col " + coll + " -v " + coll + "/list.txt", &log), 0) << log;
    EXPECT_NE(log.find("Book cookbook added"), std::string::npos) << log;
    EXPECT_EQ(StagingFolders(coll, ".libidx.new."), std::vector<std::string>{});

    _Dil* dil = DILnew((coll + "/libidx").c_str(), 0, TAVORIN_DATA_DIR);
    ASSERT_NE(dil, nullptr);
    for (const char* b : {"manual", "travel", "cookbook"}) {
        std::map<std::string, long> words = OnsgmlsWords(kSource, kSource + "/books/" + b + "/" + b + ".sgm");
        int checked = 0;
        for (auto& w : words) {
            if (!isalpha((unsigned char)w.first[0])) continue;
            int flags = 0;
            _DilQuery* q = DILnewQuery(dil, w.first.c_str(), 0, &flags);
            if (!q && (flags & INDEX_FLAG_PARSE)) continue;  // the query language's own words
            ASSERT_NE(q, nullptr) << w.first;
            long count = -1;
            ASSERT_EQ(DILqueryHowManyInBook(dil, q, nullptr, b, &count), 1) << b << ": " << w.first;
            EXPECT_EQ(count, w.second) << b << ": " << w.first;
            DILdestroyQuery(q);
            checked++;
        }
        EXPECT_GT(checked, 100) << b;
    }
    EXPECT_EQ(HowMany(dil, "tavorin", "MANUAL"), HowMany(dil, "tavorin", "manual"));  // found lower-cased
    // The exact count from the book's own index equals the collection's.
    {
        int f = 0;
        _DilQuery* exact = DILnewQuery(dil, "tavorin", 0, &f);
        ASSERT_NE(exact, nullptr);
        long total = -1;
        ASSERT_EQ(DILqueryExactHits(exact, coll.c_str(), "manual", &total), 1);
        EXPECT_EQ(total, HowMany(dil, "tavorin", "manual"));
        EXPECT_EQ(DILqueryExactHits(exact, coll.c_str(), "nosuchbook", &total), 0);
        DILdestroyQuery(exact);
    }
    EXPECT_EQ(HowMany(dil, "tavorin", "nosuchbook"), -1);

    // Walk over the books that hold a word: each once, with its count.
    int flags = 0;
    _DilQuery* q = DILnewQuery(dil, "the", 0, &flags);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(DILstartQuerySequence(dil, q), 1);
    char name[DIL_BOOK_NAME_SIZE];
    long count = 0;
    std::map<std::string, long> walked;
    while (DILnextQuerySequence(dil, q, nullptr, name, &count) == 1) walked[name] = count;
    EXPECT_EQ(walked.size(), 3u);
    EXPECT_EQ(walked["travel"], HowMany(dil, "the", "travel"));
    DILdestroyQuery(q);

    // Element lists: the types indexed, under their names.
    _Ilist* list = ILISTnew(0, 1, nullptr, 0);
    ASSERT_EQ(DILwhichElementsMatter(dil, list), 1);
    std::string names;
    ILISTcollect(list, nullptr, 0, ",");
    char buffer[256];
    names = ILISTcollect(list, buffer, sizeof buffer, ",");
    EXPECT_EQ(names, "chapter,heading,p,part");
    ILISTdestroy(list);
    // Words inside listed elements of a book, counted from the elems index.
    EXPECT_GT(HowMany(dil, "tavorin", "manual", 1), 0);
    EXPECT_EQ(HowMany(dil, "tavorin", "cookbook", 1), 0);  // the cookbook lists no elements

    // Aliases: "part" stands for section in the manual and for note in the travel guide.
    char out[256];
    ASSERT_EQ(DILwhatIsRealInsideQuery(dil, "manual", "x", "part", out), 1);
    EXPECT_STREQ(out, "x inside (<section>)");
    ASSERT_EQ(DILwhatIsRealInsideQuery(dil, "Travel", "x", "part", out), 1);
    EXPECT_STREQ(out, "x inside (<note>)");
    EXPECT_EQ(DILwhatIsRealInsideQuery(dil, "manual", "x", "nothing", out), 0);
    EXPECT_EQ(DILwhatIsRealInsideQuery(dil, "manual", std::string(300, 'y').c_str(), "part", out), 0);
    EXPECT_EQ(DILwhatIsRealInsideQuery(dil, "manual", "x", "part", out, 10), 0);

    // A query text from a web form of 10,000 characters is refused.
    std::string huge(10000, 'a');
    flags = 0;
    EXPECT_EQ(DILnewQuery(dil, huge.c_str(), 0, &flags), nullptr);
    EXPECT_TRUE(flags & INDEX_FLAG_PARSE);
    DILdestroy(dil);

    // The verbose listing names the travel guide's table, without the omitted section.
    EXPECT_NE(log.find("Elements indexed in book travel"), std::string::npos);
    EXPECT_NE(log.find("note under part"), std::string::npos);
    EXPECT_NE(log.find("section (omitted)"), std::string::npos) << log;
}

// Every query counts in each book what the book's own index finds, on the road every reader of the
// collection index takes (the collection's count unless INDEX_FLAG_FREQUENCY says to count on the book's own
// index): the collection index counts a plain word and an or of distinct words itself; element queries,
// attribute conditions, words with punctuation, punctuation alone, negations, overlapping words and other
// queries of several words it leaves to each book, also where it finds nothing at all.
TEST_F(Collection, EveryQueryCountsWhatTheBooksHold) {
    std::string coll = Samples();
    std::string log;
    ASSERT_EQ(Idxforge("-col " + coll, &log), 0) << log;
    _Dil* dil = DILnew((coll + "/libidx").c_str(), 0, TAVORIN_DATA_DIR);
    ASSERT_NE(dil, nullptr);
    const char* books[] = {"manual", "travel", "cookbook"};
    std::map<std::string, std::pair<_Et*, _Index*>> own;
    for (const char* b : books) {
        _Et* et = ETnew(coll.c_str(), b);
        ASSERT_NE(et, nullptr) << b;
        own[b] = {et, INDEXnew(TAVORIN_DATA_DIR, (coll + "/books/" + b + "/index").c_str(), INDEX_TYPE_QUERYING, et)};
        ASSERT_NE(own[b].second, nullptr) << b;
    }
    struct Case {
        const char* text;
        bool collectionCounts;  // the collection index's own count is exact
    } cases[] = {
        {"coast", true},
        {"harbour*", true},
        {"coast,", false},
        {"sea.", false},
        {",", false},
        {"<title>", false},
        {"<chapter>", false},
        {"<chapter id=COAST>", false},
        {"<chapter> with id = COAST", false},
        {"<chapter id not = COAST>", false},
        {"coast in <title>", false},
        {"coast not in <title>", false},
        // An or of words adds their counts: exact where no occurrence is a hit of both sides.
        {"harbour or coast", true},
        {"coast or coast", false},
        {"coast or Coast or harbour", false},
        {"coast or coast*", false},
        {"harbour and not coast", false},
        {"<p> containing coast", false},
        {"the coast", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int flags = 0;
        _DilQuery* q = DILnewQuery(dil, c.text, 0, &flags);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ((flags & INDEX_FLAG_FREQUENCY) == 0, c.collectionCounts);
        long total = 0;
        for (const char* b : books) {
            int bookFlags = 0;
            _IndexQuery* hits = INDEXnewQuery(own[b].second, c.text, &bookFlags);
            long expected = INDEXgetTotalFreq(hits);
            INDEXdestroyQuery(hits);
            long count = -1;
            if (flags & INDEX_FLAG_FREQUENCY) {
                ASSERT_EQ(DILqueryExactHits(q, coll.c_str(), b, &count), 1) << b;
            } else {
                int r = DILqueryHowManyInBook(dil, q, nullptr, b, &count);
                if (r == 2) count = 0;
            }
            EXPECT_EQ(count, expected) << b;
            total += expected;
        }
        EXPECT_GT(total, 0) << "no book holds the query: the case shows nothing";
        DILdestroyQuery(q);
    }
    // A query that no book holds still finds nothing.
    int flags = 0;
    EXPECT_EQ(DILnewQuery(dil, "zyzzyvaqq", 0, &flags), nullptr);
    EXPECT_NE(flags & INDEX_FLAG_EMPTY, 0);
    for (auto& kv : own) {
        INDEXdestroy(kv.second.second);
        ETdestroy(kv.second.first);
    }
    DILdestroy(dil);
}

// A search inside an element of the collection's element index counts in each book what the book's own
// index finds inside the elements the book lists under that name ("part": sections in two books, chapters
// in the third): the element index counts words without punctuation itself and leaves every other query
// to the books, narrowed to those that list such an element.
TEST_F(Collection, InsideAnElementCountsWhatTheBooksHold) {
    std::string coll = Samples();
    WriteFile(coll + "/list.txt",
              "<COLLECTION>\n<BOOK name=\"manual\"><INDEX tag=\"section\" under=\"part\"><INDEX tag=\"title\">\n"
              "<BOOK name=\"travel\"><INDEX tag=\"section\" under=\"part\"><INDEX tag=\"title\">\n"
              "<BOOK name=\"cookbook\"><INDEX tag=\"chapter\" under=\"part\"><INDEX tag=\"title\">\n</COLLECTION>\n");
    std::string log;
    ASSERT_EQ(Idxforge("-col " + coll + " " + coll + "/list.txt", &log), 0) << log;
    _Dil* dil = DILnew((coll + "/libidx").c_str(), 0, TAVORIN_DATA_DIR);
    ASSERT_NE(dil, nullptr);
    const std::map<std::string, std::string> listed = {{"manual", "section"}, {"travel", "section"}, {"cookbook", "chapter"}};
    for (const InsideCase& c : InsideCases()) {
        SCOPED_TRACE(c.text);
        int flags = 0;
        _DilQuery* q = DILnewQuery(dil, InsideText(c.text, "part").c_str(), 1, &flags);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ((flags & INDEX_FLAG_FREQUENCY) == 0, c.collectionCounts);
        long total = 0;
        for (const auto& book : listed) {
            long expected = InsideOwnCount(coll, book.first, c.text, book.second, TAVORIN_DATA_DIR);
            long count = -1;
            int r = DILqueryHowManyInBook(dil, q, nullptr, book.first.c_str(), &count);
            if (r == 1 && (flags & INDEX_FLAG_FREQUENCY)) {
                ASSERT_EQ(DILqueryExactHits(q, coll.c_str(), book.first.c_str(), &count), 1) << book.first;
            }
            if (r == 2) count = 0;
            EXPECT_EQ(count, expected) << book.first;
            total += expected;
        }
        EXPECT_GT(total, 0) << "no book holds the query: the case shows nothing";
        DILdestroyQuery(q);
    }
    // An element no book lists holds nothing, whatever the query.
    for (const char* text : {"(coast,) inside <nothing>", "(coast) inside <nothing>"}) {
        int flags = 0;
        EXPECT_EQ(DILnewQuery(dil, text, 1, &flags), nullptr) << text;
        EXPECT_NE(flags & INDEX_FLAG_EMPTY, 0) << text;
    }
    DILdestroy(dil);
}

// Fifty generated books: for a set of words, the per-book counts of the collection index equal those of
// onsgmls; book numbers follow the listed elements.
TEST_F(Collection, FiftyGeneratedBooks) {
    std::string coll = MakeScratchDir("fifty");
    std::mt19937 rng(99);
    const char* vocabulary[] = {"amber", "basalt", "cedar", "delta", "ember", "fjord", "garnet", "harbor"};
    for (int b = 0; b < 50; b++) {
        std::string doc = "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>Book " + std::to_string(b) +
                          "</TITLE><CHAPTER><TITLE>Only</TITLE>\n";
        int paras = 1 + (int)(rng() % 20);
        for (int p = 0; p < paras; p++) {
            doc += "<P>";
            int n = (int)(rng() % 60);
            for (int k = 0; k < n; k++) doc += std::string(vocabulary[rng() % (b % 8 + 1)]) + (k % 7 == 3 ? ", " : " ");
            doc += "\n";
        }
        doc += "</CHAPTER></BOOK>\n";
        std::string name = "gen" + std::to_string(b);
        WriteFile(coll + "/src/" + name + ".sgm", doc);
        Mkbook(coll + "/src/" + name + ".sgm", coll, name, kSource);
    }
    std::string log;
    ASSERT_EQ(Idxforge("-col " + coll, &log), 0) << log;  // walk mode: no collection file
    _Dil* dil = DILnew((coll + "/libidx").c_str());
    ASSERT_NE(dil, nullptr);
    for (int b = 0; b < 50; b++) {
        std::string name = "gen" + std::to_string(b);
        std::map<std::string, long> words = OnsgmlsWords(kSource, coll + "/src/" + name + ".sgm");
        for (const char* w : vocabulary) EXPECT_EQ(HowMany(dil, w, name.c_str()), words[w]) << name << ": " << w;
    }
    DILdestroy(dil);
}

// Collection files: group tables, a book made of digits, a broken book, -final, and messages.
TEST_F(Collection, BrokenBooksAndFinalBookList) {
    std::string coll = Samples();
    ASSERT_EQ(Idxforge("-col " + coll), 0);  // a first index, walk mode
    // A broken book (an element directory that is not one) and a book named by digits only.
    WriteFile(coll + "/books/broken/xol/broken.edr", "not a book");
    WriteFile(coll + "/books/2024/xol/2024.edr", "not a book");
    WriteFile(coll + "/booklist.txt",
              "<COLLECTION>\n<INDEX tag=\"p\"><INDEX tag=\"p\">\n<GROUP name=\"g\"><INDEX tag=\"chapter\">"
              "<INDEX tag=\"bad name\">\n<BOOK name=\"manual\" group=\"g\"><OMIT tag=\"chapter\"><OMIT tag=\"zzz\">\n"
              "<BOOK name=\"broken\"><INDEX tag=\"p\">\n<BOOK name=\"2024\">\n<BOOK name=\"travel\" group=\"nogroup\">\n"
              "<BOOK name=\"cookbook\"><INDEX tag=\"p\"><INDEX tag=\"p\">\n");
    std::string log;
    EXPECT_EQ(Idxforge("-col " + coll + " -final", &log), 1) << log;
    EXPECT_NE(log.find("Line 2: INDEX outside any group or book"), std::string::npos) << log;
    EXPECT_EQ(log.find("Line 2: INDEX outside any group or book", log.find("outside any") + 1), std::string::npos);
    EXPECT_NE(log.find("bad name is not an element name"), std::string::npos) << log;
    EXPECT_NE(log.find("Element zzz omitted in book manual is not listed"), std::string::npos) << log;
    EXPECT_NE(log.find("Book travel names group nogroup"), std::string::npos) << log;
    EXPECT_NE(log.find("element p is listed twice in book cookbook"), std::string::npos) << log;
    EXPECT_NE(log.find("Book name 2024 is made of digits only"), std::string::npos) << log;
    EXPECT_NE(log.find("Book broken was not added"), std::string::npos) << log;
    // The new index answers for the books that were added; the failed ones left the book list.
    _Dil* dil = DILnew((coll + "/libidx").c_str());
    ASSERT_NE(dil, nullptr);
    EXPECT_GT(HowMany(dil, "tavorin", "manual"), 0);
    EXPECT_EQ(HowMany(dil, "tavorin", "broken"), -1);
    DILdestroy(dil);
    std::string list = ReadFile(coll + "/booklist.txt");
    EXPECT_EQ(list.rfind("<COLLECTION validation=\"off\">\n", 0), 0u) << list;
    EXPECT_EQ(list.find("broken"), std::string::npos) << list;
    EXPECT_EQ(list.find("2024"), std::string::npos) << list;
    EXPECT_NE(list.find("cookbook"), std::string::npos) << list;
    EXPECT_NE(list.find("<INDEX "), std::string::npos) << list;
    // An index directory that is a symbolic link is replaced, never followed: what it points to stays.
    WriteFile(coll + "/keep/precious", "x");
    ASSERT_EQ(DILremoveTree((coll + "/libidx").c_str()), 0);
    ASSERT_EQ(symlink((coll + "/keep").c_str(), (coll + "/libidx").c_str()), 0);
    // The staging folder a killed run of this user left (only that user's to enter) goes, never followed.
    std::string left = coll + "/.libidx.new.Kil1ed";
    WriteFile(left + "/stale", "left by an earlier run");
    ASSERT_EQ(chmod(left.c_str(), 0700), 0);
    ASSERT_EQ(symlink((coll + "/keep").c_str(), (left + "/link").c_str()), 0);
    EXPECT_EQ(Idxforge("-col " + coll + " " + coll + "/booklist.txt"), 0);
    EXPECT_EQ(ReadFile(coll + "/keep/precious"), "x");
    struct stat st;
    ASSERT_EQ(lstat((coll + "/libidx").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(StagingFolders(coll, ".libidx.new."), std::vector<std::string>{});
    // Configuration errors end with status 1.
    EXPECT_EQ(Idxforge("-col " + coll + "/nothing"), 1);
    EXPECT_EQ(Idxforge("-col " + coll + " -bogus"), 1);
    EXPECT_EQ(Idxforge("-col " + coll + " a.txt b.txt"), 1);
}

namespace {

// The postings of a record of an index written by the builder, in order (inline pair or class groups), as
// (value, element id) pairs.
std::vector<std::pair<long, long>> RecordPostings(const std::string& indexDat, const std::string& key) {
    std::vector<std::pair<long, long>> out;
    _Ibase* ib = IBASEnewRead(indexDat.c_str());
    if (!ib) return out;
    char* data = nullptr;
    long v1 = 0, v2 = 0;
    int n = IBASEmatchSmallRec(ib, key.data(), (int)key.size(), &data, &v1, &v2);
    if (n == IBASE_MATCH_INLINE) out.emplace_back(v1, v2);
    if (n >= 0) {
        const unsigned char* d = (const unsigned char*)data;
        int pos = 0;
        // Groups of ids of 1 to 4 bytes: a 4-byte count, then the postings, each its id and a 2-byte value.
        for (int k = 0; k < 4 && pos + 4 <= n; k++) {
            long count = ((long)d[pos] << 24) | (d[pos + 1] << 16) | (d[pos + 2] << 8) | d[pos + 3];
            pos += 4;
            for (long i = 0; i < count && pos + k + 3 <= n; i++, pos += k + 3) {
                long id = 0;
                for (int b = 0; b <= k; b++) id = (id << 8) | d[pos + b];
                out.emplace_back((d[pos + k + 1] << 8) | d[pos + k + 2], id);
            }
        }
        OSfree(data);
    }
    IBASEdestroyRead(ib);
    return out;
}

// The values of a record's postings, in order.
std::vector<long> RecordValues(const std::string& indexDat, const std::string& key) {
    std::vector<long> out;
    for (const auto& p : RecordPostings(indexDat, key)) out.push_back(p.first);
    return out;
}

// The element ids of a record's postings, in order.
std::vector<long> RecordIds(const std::string& indexDat, const std::string& key) {
    std::vector<long> out;
    for (const auto& p : RecordPostings(indexDat, key)) out.push_back(p.second);
    return out;
}

}  // namespace

// Nested listed elements: the words of a text belong to the innermost listed element around it, also the
// text that follows a listed element inside another (a section's words after its paragraphs) and the last
// text of a listed element. Collection ids count the listed elements in document order after the book's
// own number (1, the only book).
TEST_F(Collection, WordsBelongToTheInnermostListedElement) {
    std::string coll = Samples();
    WriteFile(coll + "/list.txt", "<BOOK name=\"manual\"><INDEX tag=\"chapter\"><INDEX tag=\"section\"><INDEX tag=\"p\">\n");
    ASSERT_EQ(Idxforge("-col " + coll + " " + coll + "/list.txt"), 0);
    _Et* et = ETnew(coll.c_str(), "manual");
    ASSERT_NE(et, nullptr);
    UTILsetWordParser(ETgetDocCodeset(et), ETgetIndexAlgorithm(et));
    struct Open {
        eid last;
        long cid;
        bool hadInner;  // a listed element inside it has ended
    };
    std::vector<Open> open;
    long cid = 1, checked = 0, afterInner = 0;
    eid n = (eid)ETgetNumElements(et, 1);
    for (eid e = 1; e <= n; e++) {
        while (!open.empty() && open.back().last < e) {
            open.pop_back();
            if (!open.empty()) open.back().hadInner = true;
        }
        const char* t = ETgetShortType(et, e);
        if (t && (!strcasecmp(t, "chapter") || !strcasecmp(t, "section") || !strcasecmp(t, "p"))) {
            open.push_back({ETgetLast(et, e), ++cid, false});
            continue;
        }
        if (open.empty() || !(ETgetElementType(et, e) & ET_CDATA)) continue;
        const char* text = ETgetText(et, e);
        char word[256];
        if (!text || !UTILgetNextWordAndPunc(text, word, (int)sizeof word, nullptr, nullptr, 0, nullptr) || !word[0])
            continue;
        for (char* c = word; *c; c++) *c = (char)tolower((unsigned char)*c);
        std::vector<long> ids = RecordIds(coll + "/libidx/elems/index.dat", std::string(1, '\1') + word);
        EXPECT_NE(std::find(ids.begin(), ids.end(), open.back().cid), ids.end())
            << "\"" << word << "\" of element " << e << " is not under listed element " << open.back().cid;
        checked++;
        if (open.back().hadInner) afterInner++;
    }
    ETdestroy(et);
    EXPECT_GT(checked, 50);
    EXPECT_GT(afterInner, 0) << "the book has no text after a listed element inside another";
}

// Nested listed elements: each element-type hit of "elems" counts the listed elements of its subtree,
// itself included, at every depth (chapters hold sections, which hold paragraphs).
TEST_F(Collection, ListedElementsCountTheListedOnesInside) {
    std::string coll = Samples();
    WriteFile(coll + "/list.txt", "<BOOK name=\"manual\"><INDEX tag=\"chapter\"><INDEX tag=\"section\"><INDEX tag=\"p\">\n");
    ASSERT_EQ(Idxforge("-col " + coll + " " + coll + "/list.txt"), 0);
    _Et* et = ETnew(coll.c_str(), "manual");
    ASSERT_NE(et, nullptr);
    auto listed = [&](eid e) {
        const char* t = ETgetShortType(et, e);
        return t && (!strcasecmp(t, "chapter") || !strcasecmp(t, "section") || !strcasecmp(t, "p"));
    };
    long n = ETgetNumElements(et, 1);
    for (const char* type : {"chapter", "section"}) {
        std::vector<long> expect;
        for (eid e = 2; e <= (eid)n; e++) {
            const char* t = ETgetShortType(et, e);
            if (!t || strcasecmp(t, type) != 0) continue;
            long inside = 0;
            for (eid k = e; k <= ETgetLast(et, e); k++) inside += listed(k) ? 1 : 0;
            expect.push_back(inside);
        }
        ASSERT_FALSE(expect.empty());
        EXPECT_EQ(RecordValues(coll + "/libidx/elems/index.dat", std::string(1, '\3') + type), expect) << type;
    }
    ETdestroy(et);
}

// A virtual document in a collection whose collection file lists element types (as the docs' collection
// file does) is added, its listed elements found in its books' indexes under the numbers the document gives
// them: every count of it is the sum of its books' counts. With -final its line stays in the book list.
TEST_F(Collection, AVirtualDocumentListsItsBooksElements) {
    std::string coll = Samples();
    WriteFile(coll + "/books/both/both.vdd", "<SUBDOC name=\"manual\">\n<SUBDOC name=\"travel\">\n");
    WriteFile(coll + "/index.txt", ReadFile(std::string(TAVORIN_SOURCE_DIR) + "/tools/mkbook/sample-index.txt"));
    const std::string list = "<BOOKLIST>\n<BOOK NAME=\"manual\">\n<BOOK NAME=\"both\" ALIAS=\"Both\">\n"
                             "<BOOK NAME=\"travel\">\n</BOOKLIST>\n";
    WriteFile(coll + "/booklist.txt", list);
    std::string log;
    ASSERT_EQ(Idxforge("-col " + coll + " -verbose -final " + coll + "/index.txt", &log), 0) << log;
    EXPECT_NE(log.find("Book both added"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(coll + "/booklist.txt"), list);
    _Dil* dil = DILnew((coll + "/libidx").c_str(), 0, TAVORIN_DATA_DIR);
    ASSERT_NE(dil, nullptr);
    for (const char* query : {"the inside <chapter>", "the inside <section>", "the inside <title>",
                              "the inside <note>", "harbour", "coast", "tavorin"}) {
        long both = HowMany(dil, query, "both", 1);
        EXPECT_GT(both, 0) << query;
        EXPECT_EQ(both, HowMany(dil, query, "manual", 1) + HowMany(dil, query, "travel", 1)) << query;
        EXPECT_EQ(HowMany(dil, query, "both"), HowMany(dil, query, "manual") + HowMany(dil, query, "travel")) << query;
    }
    DILdestroy(dil);
}

// A book that fails keeps the next book's counts its own.
TEST_F(Collection, AFailedBookKeepsItsIds) {
    std::string coll = Samples();
    // A book of another collection directory without its index: reported for that directory.
    std::string other = MakeScratchDir("other");
    ASSERT_EQ(system(("mkdir -p " + other + "/books && cp -r " + coll + "/books/manual " + other + "/books/ && rm -r " +
                      other + "/books/manual/index").c_str()),
              0);
    WriteFile(coll + "/list.txt", "<COLLECTION>\n<BOOK name=\"manual\" colldir=\"" + other +
                                      "\"><INDEX tag=\"p\">\n<BOOK name=\"travel\">\n");
    std::string log;
    EXPECT_EQ(Idxforge("-col " + coll + " " + coll + "/list.txt", &log), 1);
    EXPECT_NE(log.find("Book manual has no index directory in " + other), std::string::npos) << log;
    _Dil* dil = DILnew((coll + "/libidx").c_str());
    ASSERT_NE(dil, nullptr);
    std::map<std::string, long> manual = OnsgmlsWords(kSource, kSource + "/books/manual/manual.sgm");
    std::map<std::string, long> travel = OnsgmlsWords(kSource, kSource + "/books/travel/travel.sgm");
    ASSERT_GT(manual.size(), 20u);
    int checked = 0;
    for (auto& w : manual) {
        int flags = 0;
        _DilQuery* q = DILnewQuery(dil, w.first.c_str(), 0, &flags);
        DILdestroyQuery(q);
        if (!q && (flags & INDEX_FLAG_PARSE)) continue;  // a keyword of the query language
        if (checked++ == 40) break;
        EXPECT_EQ(HowMany(dil, w.first.c_str(), "travel"), travel.count(w.first) ? travel[w.first] : 0) << w.first;
    }
    EXPECT_GT(checked, 20);
    DILdestroy(dil);
}

// An interrupt in the middle of a run (the collection file is a pipe that the test holds open) ends it
// with status 1, and the index of the previous run stays whole and answers.
TEST_F(Collection, InterruptedRunKeepsTheOldIndex) {
    std::string coll = Samples();
    ASSERT_EQ(Idxforge("-col " + coll), 0);
    _Dil* before = DILnew((coll + "/libidx").c_str());
    ASSERT_NE(before, nullptr);
    long expect = HowMany(before, "tavorin", "manual");
    long expectTravel = HowMany(before, "the", "travel");
    EXPECT_GT(expect, 0);
    EXPECT_GT(expectTravel, 0);
    DILdestroy(before);

    std::string fifo = coll + "/list.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string errFile = coll + "/err";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        execl(kIdxforge.c_str(), "idxforge", "-data_dir", TAVORIN_DATA_DIR, "-col", coll.c_str(), fifo.c_str(),
              (char*)nullptr);
        _exit(127);
    }
    // Opening the pipe for writing waits until idxforge reads it, which it does with the new index started.
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const char* head = "<COLLECTION>\n<BOOK name=\"manual\">\n";
    ASSERT_EQ(write(fd, head, strlen(head)), (ssize_t)strlen(head));
    std::vector<std::string> staged = StagingFolders(coll, ".libidx.new.");
    ASSERT_EQ(staged.size(), 1u);
    struct stat st;
    EXPECT_EQ(stat((coll + "/" + staged[0] + "/books.lst").c_str(), &st), 0);
    ASSERT_TRUE(SignalOwnChild(pid, SIGINT));
    // While the run is stopped the old index still answers.
    _Dil* during = DILnew((coll + "/libidx").c_str());
    ASSERT_NE(during, nullptr);
    EXPECT_EQ(HowMany(during, "tavorin", "manual"), expect);
    DILdestroy(during);
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << ReadFile(errFile);
    _Dil* after = DILnew((coll + "/libidx").c_str());
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(HowMany(after, "tavorin", "manual"), expect);
    EXPECT_EQ(HowMany(after, "the", "travel"), expectTravel);
    DILdestroy(after);
    EXPECT_EQ(StagingFolders(coll, ".libidx.new."), std::vector<std::string>{});
}

// A collection that mixes a book compiled from ISO 8859-1 sources, one from UTF-8 sources and one of ASCII
// only, queried in two forms (as typed in a UTF-8 locale, and its ISO 8859-1 form): each book counts by
// the form it is written in, as a query of that form alone counts it, also where the rest of the query
// ("or", "not", "inside") would let the other form count something; the exact count on each book's own
// index chooses the same. A refused text is refused as given.
TEST_F(Collection, TwoFormsCountEachBookByItsEncoding) {
    std::string coll = MakeScratchDir("forms");
    const struct {
        const char* name;
        std::string text;
    } books[] = {
        {"latin", "<P>Le caf\xe9 et la cr\xe8me br\xfbl\xe9" "e du harbour.\n<P>Harbour cr\xe8me.\n"},
        {"utf", "<P>Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e. La cr\xc3\xa8me du caf\xc3\xa9 noir.\n<P>Harbour harbour.\n"},
        {"plain", "<P>Creme of the harbour, no accents.\n"},
    };
    for (const auto& b : books) {
        std::string src = coll + "/src/" + b.name + ".sgm";
        WriteFile(src, std::string("<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>") + b.name +
                           "</TITLE><CHAPTER><TITLE>Only</TITLE>\n" + b.text + "</CHAPTER></BOOK>\n");
        Mkbook(src, coll, b.name, kSource);
    }
    WriteFile(coll + "/list.txt", "<GROUP name=\"all\"><INDEX tag=\"p\">\n<BOOK name=\"latin\" group=\"all\">\n"
                                  "<BOOK name=\"utf\" group=\"all\">\n<BOOK name=\"plain\" group=\"all\">\n");
    std::string log;
    ASSERT_EQ(Idxforge("-col " + coll + " " + coll + "/list.txt", &log), 0) << log;
    _Dil* dil = DILnew((coll + "/libidx").c_str(), 0, TAVORIN_DATA_DIR);
    ASSERT_NE(dil, nullptr);

    // The count of one book by one query (a query that found nothing counts 0; -1 for a book the
    // collection does not know), and its exact count on the book's own index.
    auto count = [&](_DilQuery* q, const char* book) {
        long n = -1;
        int r = q ? DILqueryHowManyInBook(dil, q, nullptr, book, &n) : 2;
        return r == 1 ? n : r == 2 ? 0 : -1;
    };
    auto exact = [&](_DilQuery* q, const char* book) {
        long n = 0;
        return q && DILqueryExactHits(q, coll.c_str(), book, &n) == 1 ? n : 0;
    };
    const struct {
        std::string typed;  // UTF-8
        int which;
        long latin, utf;    // what each book counts (at least)
    } cases[] = {
        {"cr\xc3\xa8me", 0, 2, 2},
        {"br\xc3\xbbl\xc3\xa9" "e", 0, 1, 1},
        {"cr\xc3\xa8me or harbour", 0, 4, 4},
        {"harbour and not cr\xc3\xa8me", 0, 0, 0},
        {"caf\xc3\xa9 or cr\xc3\xa8me", 0, 3, 3},
        // (The element index keeps no punctuation, so a UTF-8 word, which the ISO 8859-1 tables split at
        // its bytes from 0x80 to 0xBF, is counted on the book's own index.)
        {"cr\xc3\xa8me inside <p>", 1, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string latin1;
        for (size_t i = 0; i < c.typed.size(); i++) {
            unsigned char b = (unsigned char)c.typed[i];
            latin1 += b == 0xC3 ? (char)(0x40 + (unsigned char)c.typed[++i]) : (char)b;
        }
        int flags = 0, latinFlags = 0, utfFlags = 0;
        _DilQuery* both = DILnewQueryForms(dil, c.typed.c_str(), latin1.c_str(), c.which, &flags);
        _DilQuery* latinAlone = DILnewQuery(dil, latin1.c_str(), c.which, &latinFlags);
        _DilQuery* utfAlone = DILnewQuery(dil, c.typed.c_str(), c.which, &utfFlags);
        ASSERT_NE(both, nullptr);
        EXPECT_EQ(count(both, "latin"), count(latinAlone, "latin"));
        EXPECT_EQ(count(both, "utf"), count(utfAlone, "utf"));
        EXPECT_EQ(count(both, "plain"), count(latinAlone, "plain"));  // a book of neither: ISO 8859-1
        EXPECT_GE(count(both, "latin"), c.latin);
        EXPECT_GE(count(both, "utf"), c.utf);
        EXPECT_EQ(count(both, "nosuchbook"), -1);
        // A book's count is an estimate when its own form's is.
        EXPECT_EQ(DILqueryFlagsOfBook(dil, both, "latin") & INDEX_FLAG_FREQUENCY, latinFlags & INDEX_FLAG_FREQUENCY);
        if (utfAlone) {
            EXPECT_EQ(DILqueryFlagsOfBook(dil, both, "utf") & INDEX_FLAG_FREQUENCY, utfFlags & INDEX_FLAG_FREQUENCY);
        }
        EXPECT_EQ(exact(both, "latin"), exact(latinAlone, "latin"));
        EXPECT_EQ(exact(both, "utf"), exact(utfAlone, "utf"));
        EXPECT_EQ(exact(both, "plain"), exact(latinAlone, "plain"));
        EXPECT_GE(exact(both, "latin"), c.latin);
        EXPECT_GE(exact(both, "utf"), c.utf);
        DILdestroyQuery(both);
        DILdestroyQuery(latinAlone);
        DILdestroyQuery(utfAlone);
    }

    // One form, or two equal ones: the query as given.
    int flags = 0;
    _DilQuery* one = DILnewQueryForms(dil, "harbour", "harbour", 0, &flags);
    EXPECT_EQ(count(one, "utf"), 2);
    EXPECT_EQ(count(one, "latin"), 2);
    DILdestroyQuery(one);
    one = DILnewQueryForms(dil, "cr\xc3\xa8me", nullptr, 0, &flags);
    EXPECT_EQ(count(one, "latin"), 0);
    DILdestroyQuery(one);
    // Neither form finds anything.
    EXPECT_EQ(DILnewQueryForms(dil, "\xc3\xa9t\xc3\xa9", "\xe9t\xe9", 0, &flags), nullptr);
    EXPECT_TRUE(flags & INDEX_FLAG_EMPTY);
    // A text the query language refuses is refused as typed.
    EXPECT_EQ(DILnewQueryForms(dil, "cr\xc3\xa8me and", "cr\xe8me and", 0, &flags), nullptr);
    EXPECT_TRUE(flags & INDEX_FLAG_PARSE);
    char why[512];
    ASSERT_NE(INDEXinqParseProblem(why, sizeof why), 0);
    DILdestroy(dil);

    // A book's own index chooses its form the same way: the text as typed only for the book that holds its
    // words so spelled; "plain", which holds only "creme", finds it as the ISO 8859-1 form does in "C".
    for (const char* b : {"latin", "utf", "plain"}) {
        _Et* et = ETnew(coll.c_str(), b);
        ASSERT_NE(et, nullptr);
        _Index* index = INDEXnew(TAVORIN_DATA_DIR, (coll + "/books/" + b + "/index").c_str(), INDEX_TYPE_QUERYING, et);
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(INDEXchooseForm(index, "harbour or cr\xc3\xa8me", "harbour or cr\xe8me"), !strcmp(b, "utf") ? 0 : 1)
            << b;
        EXPECT_EQ(INDEXchooseForm(index, "harbour", "harbour"), 0) << b;
        EXPECT_EQ(INDEXchooseForm(index, "cr\xc3\xa8me (", "cr\xe8me ("), 0) << b;  // refused as typed
        INDEXdestroy(index);
        ETdestroy(et);
    }
}

// The collection of the library's accent searches: "cafe" and "creme" from Latin-1 sources (the reader's
// fixture), and "mixed", which holds a word both with and without its accent. Each book's count of a word
// or pattern on the frequency index is the number of its occurrences, however many of its spellings lead
// to them, under the reader's default accent options (accented and unaccented words find their accent
// variants), the index's own (accented words match exactly, as on the web) and exact matching, and equals
// what the book's own index finds with the same options.
TEST_F(Collection, AccentVariantsCountEachOccurrenceOnce) {
    std::string coll = MakeScratchDir("variants");
    const struct {
        const char* name;
        std::string body;
    } books[] = {
        {"cafe", "<TITLE>Caf\xe9 du manuel</TITLE>\n<CHAPTER ID=\"ID1\"><TITLE>R\xe9glages du caf\xe9</TITLE>"
                 "<P>The harbour caf\xe9 opens early.\n<P>Harbour boats bring the cr\xe8me.\n"
                 "<P>The harbour closes late.</CHAPTER>\n"
                 "<CHAPTER ID=\"ID2\"><TITLE>Apr\xe8s</TITLE><P>Nothing more than cr\xe8me.</CHAPTER>\n"},
        {"creme", "<TITLE>Cr\xe8me br\xfbl\xe9" "e kitchen</TITLE>\n<CHAPTER><TITLE>Sucre</TITLE>"
                  "<P>One recipe from the harbour.\n"
                  "<P>Cr\xe8me br\xfbl\xe9" "e, cr\xe8me anglaise, cr\xe8me fra\xee" "che.</CHAPTER>\n"},
        {"mixed", "<TITLE>Mixed</TITLE>\n<CHAPTER><TITLE>Both</TITLE>"
                  "<P>Creme caramel, cr\xe8me glac\xe9" "e and creme again.</CHAPTER>\n"},
    };
    for (const auto& b : books) {
        std::string src = coll + "/src/" + b.name + ".sgm";
        WriteFile(src, "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK>" + b.body + "</BOOK>\n");
        Mkbook(src, coll, b.name, kSource);
    }
    std::string log;
    ASSERT_EQ(Idxforge("-col " + coll + " " + TAVORIN_SOURCE_DIR + "/tools/mkbook/sample-index.txt", &log), 0) << log;
    _Dil* dil = DILnew((coll + "/libidx").c_str(), 0, TAVORIN_DATA_DIR);
    ASSERT_NE(dil, nullptr);
    std::map<std::string, _Index*> own;
    std::vector<_Et*> ets;
    for (const auto& b : books) {
        _Et* et = ETnew(coll.c_str(), b.name);
        ASSERT_NE(et, nullptr);
        ets.push_back(et);
        own[b.name] = INDEXnew(TAVORIN_DATA_DIR, (coll + "/books/" + b.name + "/index").c_str(), INDEX_TYPE_QUERYING, et);
        ASSERT_NE(own[b.name], nullptr);
    }

    // Accent options: exact unaccented, exact accented.
    const int kVariants[2] = {0, 0}, kExactAccented[2] = {0, 1}, kExact[2] = {1, 1};
    const struct {
        const char* word;
        const int* options;
        long cafe, creme, mixed;
    } cases[] = {
        // An accented word: its own spelling, which is also one of its variants, and its unaccented form.
        {"cr\xe8me", kVariants, 2, 4, 3},
        {"cr\xe8me", kExactAccented, 2, 4, 1},
        {"cr\xe8me", kExact, 2, 4, 1},
        {"br\xfbl\xe9" "e", kVariants, 0, 2, 0},
        {"caf\xe9", kVariants, 3, 0, 0},
        // A word typed without accents finds its accented spellings, which are other words.
        {"creme", kVariants, 2, 4, 3},
        {"creme", kExactAccented, 2, 4, 3},
        {"creme", kExact, 0, 0, 2},
        {"cafe", kVariants, 3, 0, 0},
        // A word without accented spellings.
        {"harbour", kVariants, 3, 1, 0},
        {"harbour", kExact, 3, 1, 0},
        // A pattern that matches a word and its variant.
        {"cr?me", kVariants, 2, 4, 3},
        {"cr?me", kExactAccented, 2, 4, 3},
        {"cr?me", kExact, 2, 4, 3},
        {"cr*", kVariants, 2, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " exact " + std::to_string(c.options[0]) + std::to_string(c.options[1]));
        DILsetAccentOptions(dil, c.options[0], c.options[1]);
        int flags = 0;
        _DilQuery* q = DILnewQuery(dil, c.word, 0, &flags);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(flags & INDEX_FLAG_FREQUENCY, 0);
        const std::pair<const char*, long> expected[] = {{"cafe", c.cafe}, {"creme", c.creme}, {"mixed", c.mixed}};
        for (const auto& [book, n] : expected) {
            long count = -1;
            int r = DILqueryHowManyInBook(dil, q, nullptr, book, &count);
            EXPECT_EQ(r == 1 ? count : r == 2 ? 0 : -1, n) << book;
            _Index* index = own[book];
            INDEXsetAccentOptions(index, c.options[0], c.options[1]);
            int bookFlags = 0;
            _IndexQuery* hits = INDEXnewQuery(index, c.word, &bookFlags);
            EXPECT_EQ(INDEXgetTotalFreq(hits), n) << book;
            INDEXdestroyQuery(hits);
        }
        // The walk over the books gives the same counts.
        ASSERT_EQ(DILstartQuerySequence(dil, q), 1);
        char name[DIL_BOOK_NAME_SIZE];
        long count = 0;
        while (DILnextQuerySequence(dil, q, nullptr, name, &count) == 1) {
            const std::string book = name;
            EXPECT_EQ(count, book == "cafe" ? c.cafe : book == "creme" ? c.creme : c.mixed) << book;
        }
        DILdestroyQuery(q);
    }
    for (auto& [name, index] : own) INDEXdestroy(index);
    for (_Et* et : ets) ETdestroy(et);
    DILdestroy(dil);
}
