// Directory reader: reading with and without filters, stat failures, sorting and the cursor.
#include "gateway/qvdir.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures/qvraise.h"
#include "fixtures/qvtempdir.h"

namespace {

std::vector<std::string> Names(QvlDirectory* dir) {
  std::vector<std::string> names;
  QvlDirReset(dir);
  while (QvlDirEntry* e = QvlDirNextEntry(dir)) names.push_back(QvlDirEntryName(e));
  return names;
}

// A directory with files "b", "A", "10", "_x", a sub-directory "sub", and a dangling link "dead".
std::string MakeTree() {
  std::string dir = QvlTestMakeDir();
  QvlTestWriteFile(dir + "/b", "bb");
  QvlTestWriteFile(dir + "/A", "a");
  QvlTestWriteFile(dir + "/10", "0123456789");
  QvlTestWriteFile(dir + "/_x", "");
  mkdir((dir + "/sub").c_str(), 0755);
  EXPECT_EQ(0, symlink((dir + "/missing").c_str(), (dir + "/dead").c_str()));
  return dir;
}

unsigned char OnlyDirectories(QvlDirEntry* e) { return QvlDirEntryIsDir(e); }
unsigned char KeepAll(QvlDirEntry*) { return 1; }

}  // namespace

TEST(QvlDir, ReadsSortedByNameWithoutDanglingLinks) {
  std::string dir = MakeTree();
  QvlDirectory* d = QvlDirNew(dir.c_str(), KeepAll);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(7, QvlDirCount(d));  // ".", "..", five names; the dangling link is dropped
  QvlDirSort(d, nullptr);
  EXPECT_EQ((std::vector<std::string>{".", "..", "10", "A", "_x", "b", "sub"}), Names(d));

  // Sizes, times and kinds come from each entry's status.
  QvlDirReset(d);
  while (QvlDirEntry* e = QvlDirNextEntry(d)) {
    std::string name = QvlDirEntryName(e);
    if (name == "10") {
      EXPECT_EQ(10, QvlDirEntrySize(e));
    } else if (name == "sub") {
      EXPECT_TRUE(QvlDirEntryIsDir(e));
    } else if (name == "b") {
      EXPECT_FALSE(QvlDirEntryIsDir(e));
    }
    EXPECT_GT(QvlDirEntryTime(e), 0);
  }
  QvlDirDelete(d);
}

TEST(QvlDir, FilterIsRememberedForLaterReads) {
  std::string dir = MakeTree();
  QvlDirectory* d = QvlDirNew(dir.c_str(), OnlyDirectories);
  ASSERT_NE(nullptr, d);
  QvlDirSort(d, nullptr);
  EXPECT_EQ((std::vector<std::string>{".", "..", "sub"}), Names(d));
  QvlDirDelete(d);

  // Without a filter of its own, the next read uses the one given last.
  d = QvlDirNew(dir.c_str(), nullptr);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(3, QvlDirCount(d));
  QvlDirDelete(d);
}

TEST(QvlDir, CursorStopsAtTheEndUntilReset) {
  std::string dir = MakeTree();
  QvlDirectory* d = QvlDirNew(dir.c_str(), KeepAll);
  ASSERT_NE(nullptr, d);
  int n = 0;
  while (QvlDirNextEntry(d) != nullptr) n++;
  EXPECT_EQ(QvlDirCount(d), n);
  EXPECT_EQ(nullptr, QvlDirNextEntry(d));
  EXPECT_EQ(nullptr, QvlDirNextEntry(d));
  QvlDirReset(d);
  EXPECT_NE(nullptr, QvlDirNextEntry(d));
  QvlDirDelete(d);
}

TEST(QvlDir, SortWithCompareKeepsEqualEntriesInOrder) {
  std::string dir = QvlTestMakeDir();
  // Sizes 3, 1, 3, 2, 1 under names that give a known order once sorted by name.
  const char* names[] = {"e", "d", "c", "b", "a"};
  const char* contents[] = {"xxx", "x", "xxx", "xx", "x"};
  for (int i = 0; i < 5; i++) QvlTestWriteFile(dir + "/" + names[i], contents[i]);
  QvlDirectory* d = QvlDirNew(dir.c_str(), [](QvlDirEntry* e) -> unsigned char {
    return QvlDirEntryName(e)[0] != '.';
  });
  ASSERT_NE(nullptr, d);
  QvlDirSort(d, nullptr);  // a b c d e
  QvlDirSort(d, [](QvlDirEntry* a, QvlDirEntry* b) {
    return (int)(QvlDirEntrySize(a) - QvlDirEntrySize(b));
  });
  // By size; entries of equal size keep the name order of the first sort.
  EXPECT_EQ((std::vector<std::string>{"a", "d", "b", "c", "e"}), Names(d));

  // Both directions of the chain are relinked.
  QvlDirEntry* last = d->first;
  while (last->next != nullptr) last = last->next;
  std::vector<std::string> backwards;
  for (QvlDirEntry* e = last; e != nullptr; e = e->previous) backwards.push_back(e->name);
  EXPECT_EQ((std::vector<std::string>{"e", "c", "b", "d", "a"}), backwards);
  QvlDirDelete(d);
}

TEST(QvlDir, MissingDirectoryAndNullArguments) {
  std::string dir = QvlTestMakeDir();
  EXPECT_EQ(nullptr, QvlDirNew((dir + "/nothing").c_str(), nullptr));
  QVL_EXPECT_RAISES(-3, QvlDirNew(nullptr, nullptr));
  QVL_EXPECT_RAISES(-3, QvlDirCount(nullptr));
  QVL_EXPECT_RAISES(-3, QvlDirNextEntry(nullptr));
  QVL_EXPECT_RAISES(-3, QvlDirEntryName(nullptr));
}

TEST(QvlDir, DamagedListIsRefusedBySort) {
  std::string dir = MakeTree();
  QvlDirectory* d = QvlDirNew(dir.c_str(), KeepAll);
  ASSERT_NE(nullptr, d);
  ASSERT_NE(nullptr, d->first->next);
  QvlDirEntry* saved = d->first->next->previous;
  d->first->next->previous = nullptr;  // the second entry has lost its predecessor
  QVL_EXPECT_RAISES(-6, QvlDirSort(d, nullptr));
  d->first->next->previous = saved;
  QvlDirDelete(d);
}
