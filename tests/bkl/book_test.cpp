// Books through a context without a display: element access against the compiled-book reader, lookups by
// attribute value, reference counting, the book-database search and the guards on names and buffers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "base/strtab.h"
#include "bkltest.h"
#include "common/booklistcases.h"
#include "common/testchild.h"
#include "bkl/bkl.h"
#include "engine/et.h"

namespace {

// Checks the toolkit's book layer against the compiled-book reader and against its own guards;
// each test builds a context whose private and public folders lie in a fresh scratch folder
// (NewContext) and destroys it at the end. The first test walks every element of three sample
// books and compares tag, attributes, text, parent, next sibling, node kind and ID lookup with an
// ETnew reader opened on the same files. The others check copies cut to a buffer's length, refused
// lookups, shared book handles and their counts, book names, the search path of collections and
// catalogues, and a book without its index. Messages are checked as counts on a Recorder set as
// the error callback, so a Recorder sees only what is reported after it is installed.
const char* const kBooks[] = {"manual", "travel", "cookbook"};

// A null result prints as "<null>", so a null from either reader matches only another null and
// never builds a std::string from a null pointer.
std::string Or(const char* s) { return s ? s : "<null>"; }

TEST(Book, EveryElementOfEverySampleBookMatchesTheReader) {
    _BklContext* c = NewContext("elements");
    ASSERT_NE(c, nullptr);
    for (const char* name : kBooks) {
        _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), name, nullptr, nullptr, 0);
        ASSERT_NE(b, nullptr) << name;
        _Et* et = ETnew(SamplesDir().c_str(), name);
        ASSERT_NE(et, nullptr);
        eid last = ETgetLast(et, 1);
        ASSERT_EQ(BKLgetLastElement(b, 1), last);
        EXPECT_EQ(BKLgetNumElements(b, 1), ETgetNumElements(et, 1));
        // A copy cut to the buffer's length would differ from the reader's whole string, so these
        // sizes must exceed every value in the samples; static keeps the 70000-byte buffer off the
        // stack.
        static char tag[4096], attrs[8192], text[70000];
        int withId = 0;
        // Elements are numbered from 1 to the last one inclusive; element 0 is not one (see the
        // guards test).
        for (eid e = 1; e <= last; e++) {
            std::string wantTag = Or(ETgetShortType(et, e));
            std::string wantAttrs = Or(ETgetAttrs(et, e));
            std::string wantText = Or(ETgetText(et, e));
            EXPECT_EQ(Or(BKLgetTag(b, e, tag, sizeof tag)), wantTag) << name << " " << e;
            EXPECT_EQ(Or(BKLgetAttributes(b, e, attrs, sizeof attrs)), wantAttrs) << name << " " << e;
            EXPECT_EQ(Or(BKLgetText(b, e, text, sizeof text)), wantText) << name << " " << e;
            EXPECT_EQ(BKLgetParent(b, e), ETgetParent(et, e));
            EXPECT_EQ(BKLgetNext(b, e), ETgetNext(et, e));
            int kind = BKLgetNodeInfo(b, e);
            int type = ETgetElementType(et, e);
            // Expected kind: a text node is 4, an element with the ET_SPECIAL bit is 0, any other
            // element is 1.
            EXPECT_EQ(kind, type == ET_KIND_TEXT ? 4 : (type & ET_SPECIAL) ? 0 : 1) << name << " " << e;
            // Every element that carries an ID is found by it.
            char id[256];
            // The attribute is read as "id" but looked up as "ID": lookups ignore the case of the
            // attribute name, as the lookup of "id" "coast" further down also shows.
            if (BKLgetAttr(b, e, "id", id, sizeof id) && *id) {
                withId++;
                EXPECT_EQ(BKLgetElement(b, "ID", id), e) << name << " " << id;
            }
        }
        // Without at least one element with an ID, the lookup check above would have tested
        // nothing for that book.
        EXPECT_GT(withId, 0) << name;
        ETdestroy(et);
        BKLdestroyBook(b);
    }
    BKLdestroyContext(c);
}

TEST(Book, ElementAccessGuardsAndCopies) {
    _BklContext* c = NewContext("guards");
    _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    eid last = BKLgetLastElement(b, 1);
    // Out-of-range elements, 0 and last + 1, give 0 from the tree walks rather than failing.
    EXPECT_EQ(BKLgetParent(b, 0), 0u);
    EXPECT_EQ(BKLgetParent(b, last + 1), 0u);
    EXPECT_EQ(BKLgetFirstChild(b, last + 1), 0u);
    // Node info gives -1 for a null book or element 0; in the travel book element 2 is an element
    // (1) and element 4 a text node (4).
    EXPECT_EQ(BKLgetNodeInfo(nullptr, 2), -1);
    EXPECT_EQ(BKLgetNodeInfo(b, 0), -1);
    EXPECT_EQ(BKLgetNodeInfo(b, 2), 1);
    EXPECT_EQ(BKLgetNodeInfo(b, 4), 4);

    // Copies are cut to len - 1 characters; a buffer of length 0 gets nothing written.
    char buffer[16];
    memset(buffer, 'x', sizeof buffer);
    // A length of 8 copies 7 characters, "BOOK,CH", and puts the terminator in buffer[7];
    // buffer[8] still holding 'x' shows that nothing past the length was written.
    ASSERT_NE(BKLgetFullTag(b, 9, buffer, 8), nullptr);  // "BOOK,CHAPTER,TITLE,#PCDATA"
    EXPECT_STREQ(buffer, "BOOK,CH");
    EXPECT_EQ(buffer[8], 'x');
    memset(buffer, 'x', sizeof buffer);
    // Each copy with length 0 returns null, and buffer[0] still being 'x' shows nothing at all was
    // written.
    EXPECT_EQ(BKLgetText(b, 4, buffer, 0), nullptr);
    EXPECT_EQ(BKLgetAllText(b, 2, buffer, 0), nullptr);
    EXPECT_EQ(BKLgetAttr(b, 2, "id", buffer, 0), nullptr);
    EXPECT_EQ(BKLparseAttribute(c, "a=1", "a", buffer, 0), nullptr);
    EXPECT_EQ(buffer[0], 'x');
    // The 16-byte buffer gets only the start of the 23-character title; find(...) == 0 checks it
    // is a prefix without fixing where it is cut.
    ASSERT_NE(BKLgetAllText(b, 3, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(std::string("Walking the Orrin Coast").find(buffer), 0u);
    EXPECT_GT(strlen(buffer), 0u);
    EXPECT_LT(strlen(buffer), sizeof buffer);
    char whole[64];
    ASSERT_NE(BKLgetAllText(b, 3, whole, sizeof whole), nullptr);
    EXPECT_STREQ(whole, "Walking the Orrin Coast");
    // Attribute names match whatever their case ("kind" finds "Kind"), and single quotes keep a
    // value with a space whole.
    EXPECT_STREQ(BKLparseAttribute(c, "A=1 Kind='two words'", "kind", buffer, sizeof buffer), "two words");
    // Element 9's full tag is BOOK,CHAPTER,TITLE,#PCDATA, so its TITLE is element 8 under the
    // CHAPTER at element 7.
    EXPECT_EQ(BKLgetNamedChild(b, 7, "TITLE"), 8u);
    EXPECT_EQ(BKLgetNamedAncestor(b, 9, "CHAPTER"), 7u);

    // Lookups: unknown values, empty arguments, and values that would change the query.
    EXPECT_EQ(BKLgetElement(b, "ID", "NO-SUCH-ID"), 0u);
    // An empty attribute name, an empty value or a null value each find nothing; these run before
    // the Recorder is installed.
    EXPECT_EQ(BKLgetElement(b, "", "COAST"), 0u);
    EXPECT_EQ(BKLgetElement(b, "ID", ""), 0u);
    EXPECT_EQ(BKLgetElement(b, "ID", nullptr), 0u);
    Recorder r;
    BKLsetErrCallback(c, Recorder::Callback, &r);
    // Quotes or '>' that would change the query, and a 600-character value, are each refused with
    // message 2269: four messages.
    EXPECT_EQ(BKLgetElement(b, "ID", "COAST\"> or <ID=\"TRAVEL"), 0u);
    EXPECT_EQ(BKLgetElement(b, "ID=\"COAST\"> or <ID", "TRAVEL"), 0u);
    EXPECT_EQ(BKLgetElement(b, "ID", "x'> or <ID='COAST"), 0u);
    EXPECT_EQ(BKLgetElement(b, "ID", std::string(600, 'a').c_str()), 0u);
    EXPECT_EQ(r.Count(2269), 4);
    // Patterns inside the quotes would still match other values; a value longer than the query keeps
    // would be looked up cut.
    for (const char* v : {"C*", "COAS?", "*", "[C]OAST", "{C}OAST"}) EXPECT_EQ(BKLgetElement(b, "ID", v), 0u) << v;
    EXPECT_EQ(BKLgetElement(b, "ID", ("COAST" + std::string(300, 'x')).c_str()), 0u);
    EXPECT_EQ(r.Count(2269), 10);
    // An opening bracket without its closing one is no group: it is looked up as it stands, finds
    // nothing and reports nothing, so the count stays 10.
    EXPECT_EQ(BKLgetElement(b, "ID", "[COAST"), 0u);  // no group: looked up as it stands
    EXPECT_EQ(r.Count(2269), 10);
    // A lowercase value finds chapter 7 too, so the value's case is ignored as well as the name's.
    EXPECT_EQ(BKLgetElement(b, "id", "coast"), 7u);

    char out[64];
    // TAG() of element 8 yields "TITLE"; with length 0 the result is null, and text without a call
    // is copied as is, cut to 6 - 1 characters: "plain".
    ASSERT_NE(BKLscriptEvaluate(b, 8, "TAG()", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "TITLE");
    EXPECT_EQ(BKLscriptEvaluate(b, 8, "TAG()", out, 0), nullptr);
    ASSERT_NE(BKLscriptEvaluate(b, 8, "plain text", out, 6), nullptr);
    EXPECT_STREQ(out, "plain");
    EXPECT_EQ(BKLscriptEvaluate(nullptr, 8, "TAG()", out, sizeof out), nullptr);
    BKLdestroyContext(c);
}

TEST(Book, ScriptSplit) {
    char name[64], args[64];
    // The script is split at the first run of spaces: the name is lowercased, the arguments keep
    // their case and lose the leading spaces.
    _BKLsplitScript("Xol-Launch  viewer one", name, args, sizeof name);
    EXPECT_STREQ(name, "xol-launch");
    EXPECT_STREQ(args, "viewer one");
    _BKLsplitScript("single", name, args, sizeof name);
    EXPECT_STREQ(args, "");
    std::string longName(100, 'N');
    // With a size of 64 a 100-character name is cut to 63 characters.
    _BKLsplitScript((longName + " a").c_str(), name, args, sizeof name);
    EXPECT_EQ(strlen(name), 63u);
    // The size bounds both outputs: "name" and "argu" are 4 characters each for a size of 5.
    _BKLsplitScript("Name arguments", name, args, 5);
    EXPECT_STREQ(name, "name");
    EXPECT_STREQ(args, "argu");
}

TEST(Book, ReferenceCountingAndVariables) {
    _BklContext* c = NewContext("refcount");
    const char* coll = SamplesDir().c_str();
    std::string dir = SamplesDir();
    _BklBook* b = BKLnewBook(c, dir.c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->refCount, 1);
    // The error is cleared first so the 7 read next can only come from this second open, which is
    // refused because the book is already open and BKL_OPEN_REUSE is not given.
    _BKLsetError(0);
    EXPECT_EQ(BKLnewBook(c, dir.c_str(), "travel", nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(BKLgetError(), 7);
    // Reuse hands back the same book and raises its count from 1 to 2; a second reuse here leaves
    // it at 2.
    EXPECT_EQ(BKLnewBook(c, dir.c_str(), "travel", nullptr, nullptr, BKL_OPEN_REUSE), b);
    EXPECT_EQ(b->refCount, 2);
    EXPECT_EQ(BKLnewBook(c, dir.c_str(), "travel", nullptr, nullptr, BKL_OPEN_REUSE), b);
    EXPECT_EQ(b->refCount, 2);
    // Count trace: 2 after the reuses, 1 after this destroy, 2 again after the cached open, 1
    // after the close, 0 after the last destroy, when BKLgetBook no longer finds it.
    BKLdestroyBook(b);
    EXPECT_EQ(BKLgetBook(c, dir.c_str(), "travel"), b);
    EXPECT_EQ(BKLgetBook(c, nullptr, "travel"), b);
    EXPECT_EQ(BKLopenCachedBook(c, dir.c_str(), "travel"), b);
    EXPECT_EQ(b->refCount, 2);
    BKLcloseCachedBook(b);
    BKLdestroyBook(b);
    EXPECT_EQ(BKLgetBook(c, dir.c_str(), "travel"), nullptr);
    (void)coll;

    b = BKLnewBook(c, dir.c_str(), "manual", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    // Book variables come from the collection: book_dir is coll/books/name and fig_dir adds
    // /figures.
    EXPECT_EQ(std::string(BKLinqBookVariable(b, "book_dir")), dir + "/books/manual");
    EXPECT_EQ(std::string(BKLinqBookVariable(b, "fig_dir")), dir + "/books/manual/figures");
    EXPECT_STREQ(BKLinqBookVariable(b, "book_name"), "manual");
    EXPECT_EQ(std::string(BKLinqBookVariable(b, "coll_dir")), dir);
    EXPECT_STREQ(BKLinqBookName(b), "manual");
    EXPECT_EQ(BKLinqContext(b), c);
    EXPECT_STREQ(BKLinqBookAlias(b), "manual");
    // An empty alias or a null book is refused with -1; a 200-character alias is accepted but kept
    // as its first 128 characters.
    EXPECT_EQ(BKLsetBookAlias(b, ""), -1);
    EXPECT_EQ(BKLsetBookAlias(nullptr, "x"), -1);
    EXPECT_EQ(BKLsetBookAlias(b, std::string(200, 'a').c_str()), 0);
    EXPECT_EQ(std::string(BKLinqBookAlias(b)), std::string(128, 'a'));

    // A second reference does not keep a book from the context's destruction: its listeners learn of it.
    EXPECT_EQ(BKLopenCachedBook(c, dir.c_str(), "manual"), b);
    EXPECT_EQ(b->refCount, 2);
    int destroyed = 0;
    BKLaddBookCallback(b, 0, [](_BklBook*, void* n, intptr_t, intptr_t) { return ++*(int*)n, 0; }, &destroyed);
    BKLdestroyContext(c);
    EXPECT_EQ(destroyed, 1);
}

TEST(Book, NamesThatLeaveTheCollectionAreRefused) {
    _BklContext* c = NewContext("names");
    Recorder r;
    BKLsetErrCallback(c, Recorder::Callback, &r);
    std::string dir = SamplesDir() + "/books/travel";
    // Names with a slash, "..", a newline or a control character are refused both by the open and
    // by the cached open: 5 names x 2 calls = 10 messages 2268, and error 6.
    for (const char* bad : {"../travel", "a/b", "..", "trav\nel", "tr\x01"}) {
        _BKLsetError(0);
        EXPECT_EQ(BKLnewBook(c, dir.c_str(), bad, nullptr, nullptr, 0), nullptr) << bad;
        EXPECT_EQ(BKLgetError(), 6);
        EXPECT_EQ(BKLopenCachedBook(c, SamplesDir().c_str(), bad), nullptr);
    }
    EXPECT_EQ(r.Count(2268), 10);
    // A well-formed name that no collection holds also gives error 6.
    EXPECT_EQ(BKLnewBook(c, SamplesDir().c_str(), "nosuchbook", nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(BKLgetError(), 6);
    BKLdestroyContext(c);
}

// Makes a collection holding copies of sample books.
void CopyBook(const std::string& coll, const char* name) {
    // The ASSERT inside this void helper returns only from the helper, not from the calling test.
    std::string cmd = "mkdir -p '" + coll + "/books' && cp -r '" + SamplesDir() + "/books/" + name + "' '" + coll + "/books/'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(Book, SearchPathOrderAndCatalogueCache) {
    std::string dir = MakeScratchDir("search");
    CopyBook(dir + "/c2", "travel");
    CopyBook(dir + "/c3", "travel");
    CopyBook(dir + "/c3", "manual");
    // c1 exists but holds no books, so the search passes over it to c2.
    mkdir((dir + "/c1").c_str(), 0755);
    _BklContext* c = NewContext("searchctx");
    char buffer[256];
    // ";" and "=" both separate: the first collection holding the book wins.
    BKLsetBookDatabases(c, (dir + "/c1;" + dir + "/c2=" + dir + "/c3").c_str());
    ASSERT_NE(_BKLfindDbase(c, buffer, "travel"), nullptr);
    EXPECT_EQ(std::string(buffer), dir + "/c2");
    ASSERT_NE(_BKLfindDbase(c, buffer, "manual"), nullptr);
    EXPECT_EQ(std::string(buffer), dir + "/c3");
    _BklBook* b = BKLnewBook(c, nullptr, "manual", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(BKLinqBookDbase(b)), dir + "/c3");
    // No collection on the path holds cookbook, so the search returns null.
    EXPECT_EQ(_BKLfindDbase(c, buffer, "cookbook"), nullptr);

    // A catalogue naming two collection directories: both are cached while the second is searched for.
    CopyBook(dir + "/d1", "cookbook");
    CopyBook(dir + "/d2", "travel");
    // The catalogue maps each book name to its collection directory through colldir.
    WriteFile(dir + "/lib/booklist.txt", "<BOOKLIST>\n<BOOK NAME=cookbook colldir=\"" + dir + "/d1\">\n<BOOK NAME=travel colldir=\"" +
                                             dir + "/d2\">\n</BOOKLIST>\n");
    BKLsetBookDatabases(c, (dir + "/lib").c_str());
    ASSERT_NE(_BKLfindDbase(c, buffer, "travel"), nullptr);
    EXPECT_EQ(std::string(buffer), dir + "/d2");
    // The catalogue is gone: the first directory is still found, from the cache.
    unlink((dir + "/lib/booklist.txt").c_str());
    ASSERT_NE(_BKLfindDbase(c, buffer, "cookbook"), nullptr);
    EXPECT_EQ(std::string(buffer), dir + "/d1");
    // Resetting the path empties the cache.
    BKLsetBookDatabases(c, (dir + "/lib").c_str());
    EXPECT_EQ(_BKLfindDbase(c, buffer, "cookbook"), nullptr);

    // Over-long tokens and directory values are errors, never written past the buffer.
    std::string longDir = dir + "/" + std::string(300, 'x');
    // The over-long first entry is passed over and the search goes on to c2.
    BKLsetBookDatabases(c, (longDir + ";" + dir + "/c2").c_str());
    ASSERT_NE(_BKLfindDbase(c, buffer, "travel"), nullptr);
    EXPECT_EQ(std::string(buffer), dir + "/c2");
    WriteFile(dir + "/lib2/booklist.txt", "<BOOKLIST>\n<BOOK NAME=travel colldir=\"" + longDir + "\">\n</BOOKLIST>\n");
    BKLsetBookDatabases(c, (dir + "/lib2").c_str());
    Recorder r;
    // The Recorder is installed with a null context and removed again before the context is
    // destroyed.
    BKLsetErrCallback(nullptr, Recorder::Callback, &r);
    // A colldir longer than the 256-byte buffer makes the search fail with message 2293 instead of
    // cutting the path.
    EXPECT_EQ(_BKLfindDbase(c, buffer, "travel"), nullptr);
    EXPECT_TRUE(r.Has(2293));
    // A long title before the directory does not cut it.
    WriteFile(dir + "/lib3/booklist.txt", "<BOOKLIST>\n<BOOK NAME=travel ALIAS=\"" + std::string(400, 't') + "\" colldir=\"" +
                                              dir + "/d2\">\n</BOOKLIST>\n");
    BKLsetBookDatabases(c, (dir + "/lib3").c_str());
    ASSERT_NE(_BKLfindDbase(c, buffer, "travel"), nullptr);
    EXPECT_EQ(std::string(buffer), dir + "/d2");
    // The catalogue as keepers write it: in other markup, a book withdrawn in a comment, markup in a title.
    WriteFile(dir + "/lib4/booklist.txt", "<HTML><BODY>\n<!-- <BOOK NAME=travel colldir=\"" + dir + "/c2\"> -->\n"
                                              "<BOOK NAME=travel ALIAS=\"Q&amp;A: a -> b\" colldir=\"" + dir +
                                              "/d2\">\n</BODY></HTML>\n");
    BKLsetBookDatabases(c, (dir + "/lib4").c_str());
    ASSERT_NE(_BKLfindDbase(c, buffer, "travel"), nullptr);
    EXPECT_EQ(std::string(buffer), dir + "/d2");
    BKLsetErrCallback(nullptr, nullptr, nullptr);
    BKLdestroyContext(c);
}

// A book looked for through a collection's catalogue that stands there and cannot be read is not found,
// and the catalogue is named with the reason, as the web and the library window name it; only a collection
// without one is passed over in silence.
TEST(Book, AnUnreadableCatalogueIsNamedWithItsReason) {
    // Each case leaves a catalogue that stands but cannot be read; the search must return null and
    // report 4336 exactly once, naming the catalogue and the case's reason.
    for (const UnreadableListCase& k : UnreadableListCases()) {
        SCOPED_TRACE(k.what);
        std::string dir;
        _BklContext* c = NewContext("unreadablecat", &dir);
        ASSERT_NE(c, nullptr);
        std::string lib = dir + "/lib", catalogue = lib + "/booklist.txt";
        ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
        MakeUnreadableList(k, catalogue);
        auto find = [&] {
            Recorder r;
            BKLsetErrCallback(c, Recorder::Callback, &r);
            BKLsetBookDatabases(c, lib.c_str());
            char buffer[256];
            EXPECT_EQ(_BKLfindDbase(c, buffer, "travel"), nullptr);
            EXPECT_EQ(r.Count(4336), 1);
            for (const Message& m : r.messages) {
                if (m.number != 4336) continue;
                EXPECT_NE(m.text.find("Cannot open the book list " + catalogue + ": " + k.reason), std::string::npos)
                    << m.text;
            }
            // HasFailure gives 1 once any expectation has failed, so a run in another process can
            // return its result to the exit code checked at RunUnprivileged.
            return ::testing::Test::HasFailure() ? 1 : 0;
        };
        // A case marked unprivileged is run through RunUnprivileged, which must return 0.
        if (k.unprivileged)
            EXPECT_EQ(RunUnprivileged(find), 0);
        else
            find();
        BKLdestroyContext(c);
    }
}

TEST(Book, ABookWithoutIndexOpensAndItsLookupsFail) {
    std::string dir = MakeScratchDir("noindex");
    CopyBook(dir, "travel");
    // Only the index folder is removed: the book must still open (with message 2266 and a null
    // index), while a lookup by ID fails with 4255.
    ASSERT_EQ(system(("rm -rf '" + dir + "/books/travel/index'").c_str()), 0);
    _BklContext* c = NewContext("noindexctx");
    Recorder r;
    BKLsetErrCallback(c, Recorder::Callback, &r);
    _BklBook* b = BKLnewBook(c, dir.c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->index, nullptr);
    EXPECT_TRUE(r.Has(2266));
    EXPECT_EQ(BKLgetElement(b, "ID", "COAST"), 0u);
    EXPECT_TRUE(r.Has(4255));
    // Book variables do not depend on the index and stay available.
    EXPECT_EQ(std::string(BKLinqBookVariable(b, "book_dir")), dir + "/books/travel");
    BKLdestroyContext(c);
}

}  // namespace
