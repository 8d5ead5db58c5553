// The gateway's string-keyed table: folding, replacement, chains, iteration and dump.
#include "gateway/qvdb.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "base/os.h"
#include "fixtures/qvraise.h"

// Copies the text into a block from OSmalloc, with one byte more than strlen for the NUL, so the
// table can own the value and release it through the free callback given to QvlDbaseDelete.
static char* _Value(const char* text) {
  char* v = (char*)OSmalloc((int)strlen(text) + 1);
  strcpy(v, text);
  return v;
}

// Counts every call of _FreeCount, which frees the value and counts it. The test resets it just
// before the deletes it checks.
static int freed;
static void _FreeCount(void* v) {
  freed++;
  OSfree(v);
}

// Counts entries by walking a new iterator until it returns NULL, then deletes that iterator; the
// table itself is left as it was.
static int _Entries(QvlDatabase* t) {
  int n = 0;
  QvlDbaseIterator* it = QvlDbaseIterNew(t);
  while (QvlDbaseIterNext(it) != NULL) n++;
  QvlDbaseIterDelete(it);
  return n;
}

TEST(QvlDatabase, FoldingAndCaseSensitiveKeys) {
  QvlDatabase* folding = QvlDbaseNew(0);
  QvlDbasePut(folding, "Accept", _Value("text/html"));
  EXPECT_STREQ("text/html", (char*)QvlDbaseGet(folding, "ACCEPT"));
  EXPECT_STREQ("text/html", (char*)QvlDbaseGet(folding, "accept"));
  QvlDbasePut(folding, "Content-length", _Value("12"));
  EXPECT_STREQ("12", (char*)QvlDbaseGet(folding, "content-length"));
  QvlDbasePut(folding, "ACCEPT", _Value("*/*"));  // same key: replaced, not added
  EXPECT_STREQ("*/*", (char*)QvlDbaseGet(folding, "Accept"));
  EXPECT_EQ(2, _Entries(folding));

  QvlDatabase* exact = QvlDbaseNew(1);
  QvlDbasePut(exact, "Accept", _Value("one"));
  QvlDbasePut(exact, "ACCEPT", _Value("two"));
  EXPECT_STREQ("one", (char*)QvlDbaseGet(exact, "Accept"));
  EXPECT_STREQ("two", (char*)QvlDbaseGet(exact, "ACCEPT"));
  EXPECT_EQ(nullptr, QvlDbaseGet(exact, "accept"));
  EXPECT_EQ(2, _Entries(exact));

  freed = 0;
  QvlDbaseDelete(folding, _FreeCount);
  QvlDbaseDelete(exact, _FreeCount);
  EXPECT_EQ(4, freed);  // replaced values were freed by Put, the rest by Delete
}

// The expected values sum the key's bytes as signed chars and take the total modulo 313, the
// bucket count the dump shows. For example, 'A' + 'B' = 65 + 66 = 131, and 131 % 313 = 131. An
// empty key sums to 0.
TEST(QvlDatabase, HashCountsHighBytesNegative) {
  EXPECT_EQ(0u, QvlDbaseHash(""));
  EXPECT_EQ((uint32_t)('A' + 'B') % 313, QvlDbaseHash("AB"));
  // 0xFF counts -1: "A\xFF" sums to 64.
  EXPECT_EQ(64u, QvlDbaseHash("A\xFF"));
  // A lone 0x80 sums to -128, read as 2^32 - 128.
  EXPECT_EQ((uint32_t)(4294967296ull - 128) % 313, QvlDbaseHash("\x80"));
}

TEST(QvlDatabase, SharedBucketKeepsKeysApartAndOrder) {
  QvlDatabase* t = QvlDbaseNew(1);
  // Hashing is a plain byte sum, so any reordering of the same letters shares a bucket: 97 + 98 +
  // 99 = 294 for each of the three keys.
  ASSERT_EQ(QvlDbaseHash("abc"), QvlDbaseHash("cab"));
  QvlDbasePut(t, "abc", _Value("1"));
  QvlDbasePut(t, "cab", _Value("2"));
  QvlDbasePut(t, "bca", _Value("3"));
  EXPECT_STREQ("1", (char*)QvlDbaseGet(t, "abc"));
  EXPECT_STREQ("2", (char*)QvlDbaseGet(t, "cab"));
  EXPECT_STREQ("3", (char*)QvlDbaseGet(t, "bca"));
  // Replacing the middle entry keeps its place in the chain.
  QvlDbasePut(t, "cab", _Value("2b"));
  // Reaches into the bucket array directly. The chain holds the keys in the order they were put,
  // with "abc" at the head.
  QvlDbaseEntry* e = t->buckets[QvlDbaseHash("abc")];
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("abc", e->key);
  EXPECT_STREQ("cab", e->next->key);
  EXPECT_STREQ("2b", (char*)e->next->value);
  EXPECT_STREQ("bca", e->next->next->key);
  EXPECT_EQ(nullptr, e->next->next->next);
  QvlDbaseDelete(t, OSfree);
}

TEST(QvlDatabase, IteratorVisitsEveryEntryOnceInBucketOrder) {
  QvlDatabase* t = QvlDbaseNew(1);
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 500; i++) {
    std::string k = "key" + std::to_string(i);
    QvlDbasePut(t, k.c_str(), _Value(std::to_string(i).c_str()));
    expected[k] = std::to_string(i);
  }
  // The empty key hashes to 0. Bucket 0 is the first one the iterator visits, so this is the first
  // pair returned.
  QvlDbasePut(t, "", _Value("empty key"));  // bucket 0
  expected[""] = "empty key";
  QvlDbaseIterator* it = QvlDbaseIterNew(t);
  QvlDbasePair* first = QvlDbaseIterNext(it);
  ASSERT_NE(nullptr, first);
  // This compares pointers, not text, so the pair hands out the entry's own key string.
  EXPECT_EQ(t->buckets[0]->key, first->key);
  std::map<std::string, std::string> seen;
  uint32_t lastBucket = 0;
  for (QvlDbasePair* p = first; p != NULL; p = QvlDbaseIterNext(it)) {
    EXPECT_TRUE(seen.emplace(p->key, (char*)p->value).second) << p->key;
    // The hash never falls along the walk because buckets are visited in rising index order, 0 to
    // 312.
    EXPECT_GE(QvlDbaseHash(p->key), lastBucket);
    lastBucket = QvlDbaseHash(p->key);
  }
  EXPECT_EQ(expected, seen);
  EXPECT_EQ(nullptr, QvlDbaseIterNext(it));  // stays at the end
  QvlDbaseIterReset(it);
  QvlDbasePair* again = QvlDbaseIterNext(it);
  ASSERT_NE(nullptr, again);
  EXPECT_STREQ("", again->key);
  // The pair is one record that every call overwrites.
  QvlDbasePair* next = QvlDbaseIterNext(it);
  // Both calls return the same record. The pointer kept from the earlier call now shows the second
  // key, so a caller must copy anything it needs before calling again.
  EXPECT_EQ(again, next);
  EXPECT_STRNE("", again->key);
  QvlDbaseIterDelete(it);
  // A NULL iterator is accepted here without raising.
  QvlDbaseIterDelete(NULL);
  QvlDbaseDelete(t, OSfree);
}

TEST(QvlDatabase, DumpListsEveryBucket) {
  QvlDatabase* t = QvlDbaseNew(0);
  char* v = _Value("x");
  QvlDbasePut(t, "a", v);
  char* text = NULL;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  QvlDbaseDump(t, f);
  fclose(f);
  std::string dump(text, size);
  free(text);
  char line[128];
  // The expected line is built from the hash of "A", not "a". A folding table prints the key it
  // stored in upper case, with the index padded to four places and the value's address printed by
  // %p.
  snprintf(line, sizeof line, "[%4u] (\"A\". %p) \n", QvlDbaseHash("A"), (void*)v);
  EXPECT_NE(std::string::npos, dump.find(line)) << dump.substr(0, 200);
  // The dump starts at bucket 0 and goes on to bucket 312, with every empty bucket printed as
  // <EMPTY>.
  EXPECT_EQ(0u, dump.find("[   0] <EMPTY>\n[   1] <EMPTY>\n"));
  EXPECT_NE(std::string::npos, dump.find("[ 312] <EMPTY>\n"));
  QvlDbaseDelete(t, OSfree);
}

TEST(QvlDatabase, NullArgumentsRaise) {
  QvlDatabase* t = QvlDbaseNew(0);
  char* v = _Value("v");
  // Each call raises -3 before taking ownership of v, so v is still the test's and is freed by
  // hand at the end.
  QVL_EXPECT_RAISES(-3, QvlDbasePut(NULL, "k", v));
  QVL_EXPECT_RAISES(-3, QvlDbasePut(t, NULL, v));
  QVL_EXPECT_RAISES(-3, QvlDbasePut(t, "k", NULL));
  QVL_EXPECT_RAISES(-3, QvlDbaseGet(t, NULL));
  QVL_EXPECT_RAISES(-3, QvlDbaseGet(NULL, "k"));
  QVL_EXPECT_RAISES(-3, QvlDbaseDelete(t, NULL));
  QVL_EXPECT_RAISES(-3, QvlDbaseDump(t, NULL));
  QVL_EXPECT_RAISES(-3, QvlDbaseIterNew(NULL));
  QVL_EXPECT_RAISES(-3, QvlDbaseIterNext(NULL));
  OSfree(v);
  QvlDbaseDelete(t, OSfree);
}
