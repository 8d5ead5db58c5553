// Collection registry: registration from MERO_COLLECTIONS, book lists from booklist.txt or the books
// directory, the dispatcher's path tests (collection, book, figure) and collection references.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/booklistcases.h"
#include "common/collrefcases.h"
#include "common/testchild.h"
#include "common/testfiles.h"
#include "fixtures/books/books_support.h"
#include "fixtures/qvraise.h"
#include "common/insidecases.h"
#include "engine/booklist.h"
#include "engine/et.h"
#include "engine/index.h"
#include "gateway/books/qvxol.h"
#include "gateway/qvconfig.h"
#include "gateway/qvlog.h"
#include "gateway/qvfile.h"

namespace {

std::vector<std::string> Collections() {
  std::vector<std::string> out;
  for (QvlXolCollection* c = QvlXolResetCollectionList(); c; c = QvlXolNextCollection()) {
    const char* a = QvlXolCollectionAlias(c);
    out.push_back(std::string(QvlXolCollectionPath(c)) + "=" + (a ? a : "(null)"));
  }
  return out;
}

std::vector<std::string> Books(QvlXolCollection* c) {
  std::vector<std::string> out;
  for (QvlXolBook* b = QvlXolResetBookList(c); b; b = QvlXolNextBook(c)) {
    const char* a = QvlXolBookAlias(b);
    out.push_back(std::string(QvlXolBookPath(b)) + "=" + (a ? a : "(null)"));
  }
  return out;
}

// A collection directory with books/<name>/ directories and, when given, a book list.
std::string MakeCollection(const std::vector<std::string>& books, const std::string& booklist) {
  std::string dir = QvlTestMakeDir();
  mkdir((dir + "/books").c_str(), 0755);
  for (const std::string& b : books) mkdir((dir + "/books/" + b).c_str(), 0755);
  if (!booklist.empty()) QvlTestWriteFile(dir + "/booklist.txt", booklist);
  return dir;
}

TEST(BooksRegistry, RegistrationParsesEntries) {
  struct Case {
    const char* value;
    std::vector<std::string> expected;
  } cases[] = {
      {"/data/manuals=Manuals;@guides=Guides", {"/data/manuals=Manuals", "/www/guides=Guides"}},
      {"a;b=x", {"a;b=x"}},
      {"=x", {}},
      {"/d//a/=A;/d/b", {"/d/a=A", "/d/b=(null)"}},
      {"/d/x=", {"/d/x="}},
  };
  for (const Case& c : cases) {
    QvlCfgShutdown();
    BooksLoadConfig(std::string("MERO_ROOTDIR = /www\nMERO_COLLECTIONS = ") + c.value + "\n");
    QvlXolInitialise();
    EXPECT_EQ(c.expected, Collections()) << c.value;
    QvlXolShutdown();
  }
}

// A MERO_COLLECTIONS line of tens of kilobytes registers every collection it names, in order, also under
// a document root whose joined paths pass a kilobyte: none is left out in silence.
TEST(BooksRegistry, EveryCollectionOfALongListIsRegistered) {
  std::string root = "/www/" + std::string(1100, 'r');
  std::string value;
  std::vector<std::string> expected;
  for (int i = 0; i < 2000; i++) {
    std::string n = std::to_string(i);
    value += (i % 2 ? "/data/c" : "@c") + n + "=Collection " + n + ";";
    expected.push_back((i % 2 ? "/data/c" : root + "/c") + n + "=Collection " + n);
  }
  ASSERT_GT(value.size(), 40000u);
  BooksLoadConfig("MERO_ROOTDIR = " + root + "\nMERO_COLLECTIONS = " + value + "\n");
  QvlXolInitialise();
  EXPECT_EQ(expected, Collections());
  QvlXolShutdown();
  QvlCfgShutdown();
}

TEST(BooksRegistry, WithoutCollectionsEverythingAnswersNo) {
  BooksLoadConfig("");
  QvlXolInitialise();
  EXPECT_EQ(nullptr, QvlXolResetCollectionList());
  EXPECT_EQ(0, QvlXolIsCollection("/"));
  EXPECT_EQ(0, QvlXolIsBook("/a/books/b"));
  EXPECT_EQ(0, QvlXolIsFigure("/etc/passwd"));
  EXPECT_EQ(nullptr, QvlXolFindCollection("anything", nullptr));
  QvlXolShutdown();
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlXolShutdown());
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlXolResetCollectionList());
}

TEST(BooksRegistry, SampleLibraryInBooklistOrder) {
  std::string samples = BooksSamplesDir();
  ASSERT_TRUE(QvlTestExists(samples + "/booklist.txt")) << "build the sample library first";
  // The second collection has no book list: its books come from its books directory.
  std::string plain = MakeCollection({"zeta"}, "");
  BooksLoadConfig("MERO_COLLECTIONS = " + samples + "=Samples;" + plain + "\n");
  QvlXolInitialise();
  QvlXolCollection* c = QvlXolResetCollectionList();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ((std::vector<std::string>{"manual=Running a Tavorin Library", "travel=Walking the Orrin Coast",
                                      "cookbook=Harbour Kitchen"}),
            Books(c));
  QvlXolCollection* p = QvlXolNextCollection();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<std::string>{"zeta=(null)"}, Books(p));
  EXPECT_EQ(nullptr, QvlXolNextCollection());
  EXPECT_EQ(p, QvlXolCurrentCollection());
  EXPECT_EQ(c, QvlXolPrevCollection());
  QvlXolShutdown();
}

TEST(BooksRegistry, BooklistFallbacksAndErrors) {
  // Only comments and text: read as no book list, and the flag is cleared so it is not read again.
  std::string dir = MakeCollection({"b1", ".hidden"}, "<!-- nothing -->\ntext only\n");
  QvlTestWriteFile(dir + "/books/notadir", "x");
  BooksLoadConfig("MERO_COLLECTIONS = " + dir + "=C\n");
  QvlXolInitialise();
  QvlXolCollection* c = QvlXolResetCollectionList();
  EXPECT_EQ(1, c->hasBooklist);
  EXPECT_EQ(std::vector<std::string>{"b1=(null)"}, Books(c));
  EXPECT_EQ(0, c->hasBooklist);
  QvlXolShutdown();

  // NAME without ALIAS: the name is the alias; quoted or not, any case, in the list's own markup.
  dir = MakeCollection({}, "<BOOKLIST><book name=guide><BOOK ALIAS=\"Second one\" NAME=\"two\"></BOOKLIST>");
  QvlCfgShutdown();
  BooksLoadConfig("MERO_COLLECTIONS = " + dir + "\n");
  QvlXolInitialise();
  EXPECT_EQ((std::vector<std::string>{"guide=guide", "two=Second one"}), Books(QvlXolResetCollectionList()));
  QvlXolShutdown();

  // A BOOK tag without NAME is a list that cannot be used (-5); a collection without books directory is
  // missing (-17).
  dir = MakeCollection({}, "<BOOK ALIAS=x>");
  std::string missing = QvlTestMakeDir() + "/none";
  QvlCfgShutdown();
  BooksLoadConfig("MERO_COLLECTIONS = " + dir + "=A;" + missing + "=B\n");
  QvlXolInitialise();
  QvlXolCollection* a = QvlXolResetCollectionList();
  QvlXolCollection* b = QvlXolNextCollection();
  QVL_EXPECT_RAISES(QVL_EXC_CFG_READ, QvlXolResetBookList(a));
  QVL_EXPECT_RAISES(QVL_EXC_NOCOLL, QvlXolResetBookList(b));
  EXPECT_EQ(nullptr, b->books);
  QvlXolShutdown();
}

// A book list that does not parse cleanly is not read: the request fails as a configuration that cannot be
// read (-5: a keeper's typo, not an internal test failure) and the error log names the file and the line
// with the text the reader's library window and idxforge give; a misspelt BOOK is no
// surrounding markup.
TEST(BooksRegistry, UncleanBooklistIsRefusedWithItsLine) {
  QvlLogRouteModuleMessages(TAVORIN_DATA_DIR);
  struct Case {
    std::string list;
    long line;
  } cases[] = {
      {"<BOOKLIST>\n<BOOK NAME=\"a\" ALIAS=\"First book>\n<BOOK NAME=\"b\" ALIAS=\"Second\">\n</BOOKLIST>\n", 2},
      {"<BOOK NAME=\"a\">\n<BOK NAME=\"b\">\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::string dir = MakeCollection({"a", "b"}, c.list);
    QvlCfgShutdown();
    BooksLoadConfig("MERO_COLLECTIONS = " + dir + "=C\n");
    QvlXolInitialise();
    unsigned long before = QvlLogModuleMessageCount();
    QVL_EXPECT_RAISES(QVL_EXC_CFG_READ, QvlXolResetBookList(QvlXolResetCollectionList()));
    EXPECT_EQ(QvlLogModuleMessageCount(), before + 1);
    std::string path = dir + "/booklist.txt";
    BlistProblem p;
    ASSERT_EQ(BLISTread(path.c_str(), nullptr, &p), 0);
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(std::string(QvlLogLastModuleMessage()), BLISTproblemText(path.c_str(), p) + ".");
    QvlXolShutdown();
  }
}

// Lists as keepers write them: the books of each, in its order, or, for a list that names no book, every
// book of the books folder; what cannot be right is refused with the message the other programs give.
TEST(BooksRegistry, BooklistsAsKeepersWriteThem) {
  QvlLogRouteModuleMessages(TAVORIN_DATA_DIR);
  for (const BooklistCase& c : BooklistCases()) {
    SCOPED_TRACE(c.what);
    std::string dir = MakeCollection({"manual", "travel", "cookbook"}, "");
    std::string path = dir + "/booklist.txt";
    QvlTestWriteFile(path, c.text);
    QvlCfgShutdown();
    BooksLoadConfig("MERO_COLLECTIONS = " + dir + "=C\n");
    QvlXolInitialise();
    QvlXolCollection* coll = QvlXolResetCollectionList();
    if (c.number) {
      QVL_EXPECT_RAISES(QVL_EXC_CFG_READ, QvlXolResetBookList(coll));
      BlistProblem p;
      ASSERT_EQ(BLISTread(path.c_str(), nullptr, &p), 0);
      EXPECT_EQ(p.number, c.number);
      EXPECT_EQ(p.line, c.line);
      EXPECT_EQ(std::string(QvlLogLastModuleMessage()), BLISTproblemText(path.c_str(), p) + ".");
    } else if (c.folder) {
      std::vector<std::string> books = Books(coll);
      std::sort(books.begin(), books.end());
      EXPECT_EQ(books, (std::vector<std::string>{"cookbook=(null)", "manual=(null)", "travel=(null)"}));
    } else {
      EXPECT_EQ(Books(coll), c.books);
    }
    QvlXolShutdown();
  }
}

// Something in the book list's place that cannot be read (a link whose target was moved, a folder, a link
// that loops, a list without read permission for the daemon's user) is never taken for no list: the books
// are not listed from the collection's folder, withdrawn ones included, but refused, and the error log
// names the file and the reason.
TEST(BooksRegistry, UnreadableBooklistsAreRefusedWithTheirReason) {
  for (const UnreadableListCase& c : UnreadableListCases()) {
    SCOPED_TRACE(c.what);
    std::string dir = MakeCollection({"manual", "travel", "withdrawn"}, "");
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);  // a collection the daemon's user may enter
    std::string path = dir + "/booklist.txt", log = dir + "/error_log";
    MakeUnreadableList(c, path);
    QvlTestWriteFile(log, "");
    ASSERT_EQ(chmod(log.c_str(), 0666), 0);
    QvlCfgShutdown();
    BooksLoadConfig("MERO_COLLECTIONS = " + dir + "=C\nMERO_ERRORLOG = ON\nMERO_ERRORLOGPATH = " + log + "\n");
    auto read = [] {
      QvlXolInitialise();
      QVL_EXPECT_RAISES(QVL_EXC_ACCESS, QvlXolResetBookList(QvlXolResetCollectionList()));
      QvlXolShutdown();
      return ::testing::Test::HasFailure() ? 1 : 0;
    };
    if (c.unprivileged)
      EXPECT_EQ(RunUnprivileged(read), 0);
    else
      read();
    std::string logged = ReadFile(log);
    EXPECT_NE(logged.find("Cannot open " + path + ": " + c.reason), std::string::npos) << logged;
  }
}

TEST(BooksRegistry, PathTests) {
  std::string root = QvlTestMakeDir();
  std::string a = root + "/d/a", abc = root + "/d/abc";
  for (const std::string& d : {a, abc}) {
    mkdir((root + "/d").c_str(), 0755);
    mkdir(d.c_str(), 0755);
    mkdir((d + "/books").c_str(), 0755);
    mkdir((d + "/books/x").c_str(), 0755);
    mkdir((d + "/books/x/figures").c_str(), 0755);
  }
  QvlTestWriteFile(a + "/booklist.txt", "<BOOK NAME=x>");
  QvlTestWriteFile(a + "/books/x/figures/f.gif", "GIF87a");
  QvlTestWriteFile(a + "/books/x/x.qrs", "<QUERY>");
  QvlTestWriteFile(a + "/tavorin.cfg", "MERO_X = 1\n");
  QvlTestWriteFile(root + "/secret", "s");
  ASSERT_EQ(0, mkfifo((a + "/books/x/figures/pipe").c_str(), 0644));
  ASSERT_EQ(0, symlink((root + "/secret").c_str(), (a + "/books/x/figures/out").c_str()));
  BooksLoadConfig("MERO_COLLECTIONS = " + a + "=A;" + abc + "=B\n");
  QvlXolInitialise();
  struct Case {
    std::string path;
    int collection, book, figure;
  } cases[] = {
      {a, 1, 0, 0},
      {a + "/", 1, 0, 0},
      {root + "/d//a//", 1, 0, 0},
      {a + "/books/x", 0, 1, 0},
      {a + "/books/x/3.toc", 0, 1, 0},
      {a + "/x/BOOK=1/CHAPTER=2", 0, 1, 0},
      {a + "/BOOKS/x/", 0, 1, 0},
      {a + "/books/y", 0, 0, 0},
      {a + "/books/x/figures/f.gif", 0, 0, 1},
      {a + "/x/figures/f.gif", 0, 0, 0},
      // A figure is known by its path, whatever stands there: sending it refuses what is not there, what
      // cannot be read, a FIFO and a link leading out of the collection, each with its reason.
      {a + "/books/x/figures/pipe", 0, 0, 1},
      {a + "/books/x/figures/out", 0, 0, 1},
      {a + "/books/x/figures/missing.gif", 0, 0, 1},
      {a + "/books/x/figures", 0, 0, 0},
      // Only the path that names the file on disk.
      {a + "/BOOKS/x/figures/f.gif", 0, 0, 0},
      {a + "/books/x/Figures/f.gif", 0, 0, 0},
      // Not figures: the book's query form, the collection's configuration and book list, a figure of an
      // unregistered book, and a climb out.
      {a + "/books/x/x.qrs", 0, 1, 0},
      {a + "/tavorin.cfg", 0, 0, 0},
      {a + "/booklist.txt", 0, 0, 0},
      {a + "/books/y/figures/f.gif", 0, 0, 0},
      {a + "/books/x/figures/../../../../secret", 0, 0, 0},
      // /d/abc is a collection of its own, not inside /d/a.
      {abc, 1, 0, 0},
      {abc + "/books/x", 0, 1, 0},
      {root + "/d/ab/books/x", 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.collection, QvlFilePathPointsToCollection(c.path.c_str())) << c.path;
    EXPECT_EQ(c.book, QvlFilePathPointsToBook(c.path.c_str())) << c.path;
    EXPECT_EQ(c.figure, QvlFilePathPointsToFigure(c.path.c_str())) << c.path;
  }
  EXPECT_EQ(0, QvlXolIsFigure((a + "/books/x/figures/" + std::string(9000, 'f')).c_str()));
  // Known by its path alone: deciding opens nothing in the figures folder, neither a file there nor the
  // folder (a FIFO would hold the engine, a file of another's the error log would name twice).
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (a + "/books/x/figures").c_str(), IN_OPEN | IN_ACCESS), 0);
  for (const char* figure : {"f.gif", "pipe", "out"})
    EXPECT_EQ(1, QvlXolIsFigure((a + "/books/x/figures/" + figure).c_str())) << figure;
  ASSERT_EQ(0, close(open((a + "/books/x/figures/f.gif").c_str(), O_RDONLY)));  // the watch itself sees opens
  char events[4096];
  ssize_t n = read(watch, events, sizeof events);
  ASSERT_GT(n, 0);
  EXPECT_EQ((size_t)n, sizeof(struct inotify_event) + ((const struct inotify_event*)events)->len)
      << "the figures were opened to decide";
  close(watch);
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlXolIsBook(nullptr));
  QvlXolShutdown();
}

TEST(BooksRegistry, CollectionReferences) {
  // mylib is listed before lib: a reference to lib must not end in mylib's folder name.
  BooksLoadConfig("MERO_ROOTDIR = /data\nMERO_COLLECTIONS = /data/manuals=Manuals;/srv/man=man;@mylib=My;@lib=Lib\n");
  QvlXolInitialise();
  struct Case {
    const char* reference;
    const char* collection;  // null: none
    const char* full;
  } cases[] = {
      {"Manuals/books/userguide", "/data/manuals", "/data/manuals/books/userguide"},
      {"/data/manuals/books/userguide", "/data/manuals", "/data/manuals/books/userguide"},
      {"manuals/books/userguide", "/data/manuals", "/data/manuals/books/userguide"},
      {"Manuals", "/data/manuals", "/data/manuals"},
      {"@manuals", "/data/manuals", "/data/manuals"},
      {"@manuals/books/userguide", nullptr, nullptr},
      {"data/manuals", "/data/manuals", "/data/manuals"},
      // An alias matches only when a "/" or the end follows it.
      {"manx/books/a", nullptr, nullptr},
      {"man/books/a", "/srv/man", "/srv/man/books/a"},
      // Folder names are matched whole: the pages name lib as /lib (its path below the root).
      {"lib", "/data/lib", "/data/lib"},
      {"/lib", "/data/lib", "/data/lib"},
      {"lib/books/travel", "/data/lib", "/data/lib/books/travel"},
      {"@lib", "/data/lib", "/data/lib"},
      {"mylib", "/data/mylib", "/data/mylib"},
      {"ylib", nullptr, nullptr},
      {"b", nullptr, nullptr},
      // A reference never leads out of its collection.
      {"Manuals/../../etc", nullptr, nullptr},
      {"/data/manuals/../secret", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"/", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    char* full = nullptr;
    QvlXolCollection* found = QvlXolFindCollection(c.reference, &full);
    if (!c.collection) {
      EXPECT_EQ(nullptr, found) << c.reference;
    } else {
      ASSERT_NE(nullptr, found) << c.reference;
      EXPECT_STREQ(c.collection, QvlXolCollectionPath(found)) << c.reference;
      EXPECT_STREQ(c.full, full) << c.reference;
    }
    free(full);
  }
  EXPECT_STREQ("/srv/man", QvlXolCollectionPath(QvlXolFindCollectionFromPath("/srv/man/books/x")));
  EXPECT_EQ(nullptr, QvlXolFindCollectionFromPath("/srv/manx"));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlXolFindCollection(nullptr, nullptr));
  QvlXolShutdown();
}

// A reference to a collection as a whole is read as the reader reads a link's "database": one table for
// both roads.
TEST(BooksRegistry, CollectionReferencesReadAsTheReaderReadsThem) {
  BooksLoadConfig("MERO_COLLECTIONS = " + CollRefList("/data") + "\n");
  QvlXolInitialise();
  for (const CollRefCase& c : CollRefCases()) {
    SCOPED_TRACE(c.reference);
    QvlXolCollection* found = QvlXolFindCollection(c.reference, nullptr);
    EXPECT_EQ(found ? std::string(QvlXolCollectionPath(found)) : "(none)",
              c.folder ? std::string("/data") + c.folder : "(none)");
  }
  QvlXolShutdown();
  QvlCfgShutdown();
}

// Two collections given one name would be listed alike, and every reference by that name would lead to
// the first: the second is listed by its address (still served as pages), and the error log says why; the
// same folder under the same name again is listed once.
TEST(BooksRegistry, CollectionsOfOneNameAreToldApart) {
  QvlLogRouteModuleMessages(TAVORIN_DATA_DIR);
  BooksLoadConfig("MERO_COLLECTIONS = /d/a=Samples;/d/b=Samples;/d/a=Samples;/d/c=Other\n");
  unsigned long before = QvlLogModuleMessageCount();
  QvlXolInitialise();
  EXPECT_EQ((std::vector<std::string>{"/d/a=Samples", "/d/b=(null)", "/d/c=Other"}), Collections());
  EXPECT_EQ(QvlLogModuleMessageCount(), before + 2);
  EXPECT_EQ(std::string(QvlLogLastModuleMessage()), "The collection /d/a is listed again: it is listed once.");
  EXPECT_STREQ("/d/a", QvlXolCollectionPath(QvlXolFindCollection("Samples", nullptr)));
  EXPECT_STREQ("/d/b", QvlXolCollectionPath(QvlXolFindCollection("b", nullptr)));
  EXPECT_EQ(1, QvlXolIsCollection("/d/b"));
  QvlXolShutdown();
  QvlCfgShutdown();
  BooksLoadConfig("MERO_COLLECTIONS = /d/a=Samples;/d/b=Samples\n");
  QvlXolInitialise();
  EXPECT_EQ(std::string(QvlLogLastModuleMessage()),
            "The collections /d/a and /d/b are both named Samples: /d/b is listed by its folder; give it a name of "
            "its own.");
  QvlXolShutdown();
  QvlCfgShutdown();
}

// The hits of a query on a book's own full-text index.
long OwnHits(const std::string& collection, const char* book, const char* query) {
  _Et* et = ETnew(collection.c_str(), book);
  if (!et) return -1;
  _Index* index = INDEXnew(nullptr, (collection + "/books/" + book + "/index").c_str(), INDEX_TYPE_QUERYING, et);
  int flags = 0;
  _IndexQuery* q = index ? INDEXnewQuery(index, query, &flags) : nullptr;
  long n = q ? INDEXgetTotalFreq(q) : 0;
  INDEXdestroyQuery(q);
  INDEXdestroy(index);
  ETdestroy(et);
  return n;
}

TEST(BooksRegistry, HitCountsOfTheSampleLibrary) {
  std::string samples = BooksSamplesDir();
  BooksLoadConfig("MERO_COLLECTIONS = " + samples + "=Samples\n");
  QvlXolInitialise();
  QvlXolCollection* c = QvlXolResetCollectionList();
  long total = 0;
  for (QvlXolBook* b = QvlXolResetBookList(c); b; b = QvlXolNextBook(c)) {
    long n = QvlXolHitsInBook(c, b, "book");
    EXPECT_GE(n, 0) << QvlXolBookPath(b);
    total += n;
  }
  EXPECT_GT(total, 0);
  EXPECT_EQ(total, QvlXolHitsInCollection(c, "book"));
  EXPECT_EQ(0, QvlXolHitsInCollection(c, "xyzzyplugh"));
  // Queries the collection index cannot count (elements, attribute conditions, punctuation, words that
  // overlap) count in the collection and in each book what the books' own indexes hold.
  for (const char* query : {"coast,", "<title>", "<chapter id=COAST>", "<chapter> with id = COAST", ",",
                            "coast or coast", "coast not in <title>"}) {
    long own = 0;
    for (QvlXolBook* b = QvlXolResetBookList(c); b; b = QvlXolNextBook(c)) {
      long n = QvlXolHitsInBook(c, b, query);
      EXPECT_EQ(n, OwnHits(samples, QvlXolBookPath(b), query)) << query << " in " << QvlXolBookPath(b);
      own += OwnHits(samples, QvlXolBookPath(b), query);
    }
    EXPECT_GT(own, 0) << query;
    EXPECT_EQ(QvlXolHitsInCollection(c, query), own) << query;
  }
  // A query restricted to an element counts, in each book and in the collection, what the books' own
  // indexes find inside that element.
  for (const InsideCase& k : InsideCases()) {
    std::string query = InsideText(k.text, InsideElement());
    long own = 0;
    for (QvlXolBook* b = QvlXolResetBookList(c); b; b = QvlXolNextBook(c)) {
      long n = InsideOwnCount(samples, QvlXolBookPath(b), k.text, InsideElement(), nullptr);
      EXPECT_EQ(QvlXolHitsInBook(c, b, query.c_str()), n) << query << " in " << QvlXolBookPath(b);
      own += n;
    }
    EXPECT_GT(own, 0) << query;
    EXPECT_EQ(QvlXolHitsInCollection(c, query.c_str()), own) << query;
  }
  QvlXolCollection fake = {(char*)"/nonexistent", nullptr, 0, 1, QvlListNew()};
  EXPECT_EQ(-1, QvlXolHitsInCollection(&fake, "book"));
  QvlXolShutdown();
}

}  // namespace
