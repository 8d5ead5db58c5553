// Files of a book, of its index, of the collection index and the collection's book list that are not
// regular files (a FIFO, a link to /dev/zero, a folder), met by the toolkit: opening the book, its
// contents, a lookup, a library lookup and finding a book through the book list each fail at once with a
// message naming the file (a book whose contents file is not regular opens without it); nothing waits for
// a FIFO's writer or reads a device.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bkl/bkl.h"
#include "bkltest.h"
#include "common/testchild.h"
#include "engine/et.h"

namespace {

// What the hang guard names when it fires.
char gCase[512] = "setting up";

enum Operation { kOpen, kContents, kLookup, kLibraryLookup, kCatalogue };

TEST(FilesNotRegular, BookIndexAndCollectionFilesFailAtOnceWithAMessage) {
    std::string coll = MakeScratchDir("notregular") + "/library";
    RunCommand("cp -rL '" + SamplesDir() + "' '" + coll + "'");
    struct Case {
        const char* file;  // below the collection
        Operation operation;
    } cases[] = {
        {"books/manual/xol/manual.edr", kOpen},     {"books/manual/xol/manual.dat", kOpen},
        {"books/manual/xol/manual.tag", kOpen},     {"books/manual/manual.vdd", kOpen},
        {"books/manual/xol/toc.tdr", kContents}, {"books/manual/index/vocab.dat", kLookup},
        {"books/manual/index/index.dat", kLookup},  {"libidx/freqs/vocab.dat", kLibraryLookup},
        {"libidx/freqs/index.dat", kLibraryLookup}, {"libidx/elems/index.dat", kLibraryLookup},
        {"libidx/books.lst", kLibraryLookup},       {"booklist.txt", kCatalogue},
    };
    // The hang guard fires well before the test harness gives up, naming the case that blocked.
    ArmHangGuard(90);
    HangStep(gCase);
    for (const char* kind : kNotRegularKinds) {
        for (const Case& k : cases) {
            std::string file = coll + "/" + k.file;
            snprintf(gCase, sizeof gCase, "%s as a %s", k.file, kind);
            SCOPED_TRACE(gCase);
            _BklContext* c = NewContext("notregular-context");
            ASSERT_NE(c, nullptr);
            Recorder r;
            BKLsetErrCallback(c, Recorder::Callback, &r);
            ReplaceWithNotRegular(file, kind);
            bool failed = false;
            switch (k.operation) {
                case kOpen: failed = BKLnewBook(c, coll.c_str(), "manual", nullptr, nullptr, 0) == nullptr; break;
                case kContents: {
                    _BklBook* b = BKLnewBook(c, coll.c_str(), "manual", nullptr, nullptr, 0);
                    EXPECT_NE(b, nullptr);
                    eid first = 0;
                    int level = 0;
                    failed = b && !ETgetTocElement(b->et, 0, &first, &level);
                    break;
                }
                case kLookup: {
                    _BklBook* b = BKLnewBook(c, coll.c_str(), "manual", nullptr, nullptr, 0);
                    EXPECT_NE(b, nullptr);
                    _BklQuery* q = b ? BKLnewQuery(b, "library") : nullptr;
                    failed = b && !q;
                    BKLdestroyQuery(q);
                    break;
                }
                case kLibraryLookup: {
                    _BklLibQuery* q = BKLnewLibQuery(c, coll.c_str(), "harbour", 0);
                    failed = q == nullptr;
                    BKLdestroyLibQuery(q);
                    break;
                }
                case kCatalogue:
                    // A book that is not in the collection's folder is looked for in its book list.
                    BKLsetBookDatabases(c, coll.c_str());
                    failed = BKLnewBook(c, nullptr, "elsewhere", nullptr, nullptr, 0) == nullptr;
                    break;
            }
            RestoreFile(file);
            EXPECT_TRUE(failed);
            // A book list that cannot be read is named as such (the web and the library window say the same).
            int number = k.operation == kCatalogue ? 4336 : 2002;
            bool named = false;
            for (const Message& m : r.messages)
                named = named || (m.number == number && m.text.find(file) != std::string::npos &&
                                  m.text.find("not a regular file") != std::string::npos);
            EXPECT_TRUE(named);
            if (!named)
                for (const Message& m : r.messages) ADD_FAILURE() << m.number << " " << m.text;
            BKLdestroyContext(c);
        }
    }
    DisarmHangGuard();
    // Everything is in its place again: the book opens and its lookup runs.
    _BklContext* c = NewContext("notregular-context");
    _BklBook* b = BKLnewBook(c, coll.c_str(), "manual", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    _BklQuery* q = BKLnewQuery(b, "library");
    EXPECT_NE(q, nullptr);
    BKLdestroyQuery(q);
    BKLdestroyContext(c);
}

}  // namespace
