// The gateway list: walking, current position, removal and its consistency checks.
#include "gateway/qvlist.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/qvraise.h"

static int freed;
static void _CountFree(void*) { freed++; }

static std::string _Walk(QvlList* list) {
  std::string out;
  for (QvlListElement* e = QvlListHead(list); e != NULL; e = QvlListNext(list))
    out += *(const char*)QvlListGetData(e);
  return out;
}

TEST(QvlList, WalkAndCurrentPosition) {
  QvlList* list = QvlListNew();
  EXPECT_EQ(nullptr, QvlListHead(list));
  EXPECT_EQ(nullptr, QvlListPrevious(list));  // no current yet
  QvlListAdd(list, (void*)"a");
  QvlListAdd(list, (void*)"b");
  QvlListAdd(list, (void*)"c");
  EXPECT_EQ(list->tail, QvlListCurrent(list));  // Add makes the new element current
  EXPECT_EQ("abc", _Walk(list));
  EXPECT_EQ(list->tail, QvlListCurrent(list));  // a complete walk ends on the tail
  EXPECT_EQ(nullptr, QvlListNext(list));
  EXPECT_EQ(list->tail, QvlListCurrent(list));
  EXPECT_EQ(list->head->next, QvlListPrevious(list));
  EXPECT_EQ(list->head, QvlListPrevious(list));
  EXPECT_EQ(nullptr, QvlListPrevious(list));
  EXPECT_EQ(list->head, QvlListCurrent(list));
  EXPECT_EQ(list->tail, QvlListTail(list));

  QvlListElement* middle = list->head->next;
  QvlListHead(list);
  EXPECT_EQ(middle, QvlListSeek(list, middle));
  EXPECT_EQ(middle, QvlListCurrent(list));
  QvlListElement stranger = {NULL, NULL, NULL};
  EXPECT_EQ(nullptr, QvlListSeek(list, &stranger));
  EXPECT_EQ(middle, QvlListCurrent(list));

  freed = 0;
  QvlListAdd(list, NULL);  // null data is not handed to the free function
  QvlListDelete(list, _CountFree);
  EXPECT_EQ(3, freed);
}

TEST(QvlList, RemoveKeepsLinksConsistent) {
  QvlList* list = QvlListNew();
  for (const char* s : {"a", "b", "c", "d"}) QvlListAdd(list, (void*)s);
  freed = 0;
  // Middle, then tail, then head: links in both directions stay right each time.
  QvlListRemove(list, list->head->next, _CountFree);
  EXPECT_EQ("acd", _Walk(list));
  EXPECT_EQ(list->head, list->head->next->previous);
  QvlListElement* before = list->tail->previous;
  QvlListRemove(list, list->tail, NULL);
  EXPECT_EQ(before, QvlListCurrent(list));  // the removed element's previous
  EXPECT_EQ("ac", _Walk(list));
  EXPECT_EQ(nullptr, list->tail->next);
  QvlListRemove(list, list->head, _CountFree);
  EXPECT_EQ("c", _Walk(list));
  EXPECT_EQ(nullptr, list->head->previous);
  QvlListRemove(list, list->head, _CountFree);
  EXPECT_EQ(nullptr, list->head);
  EXPECT_EQ(nullptr, list->tail);
  EXPECT_EQ(nullptr, QvlListCurrent(list));  // never left on a freed element
  EXPECT_EQ(3, freed);
  QvlListAdd(list, (void*)"z");  // an emptied list takes new elements
  EXPECT_EQ("z", _Walk(list));
  QvlListDelete(list, NULL);
}

TEST(QvlList, ConsistencyChecksRaise) {
  QvlList* one = QvlListNew();
  QvlList* other = QvlListNew();
  QvlListAdd(one, (void*)"a");
  QvlListAdd(other, (void*)"b");
  // An element of another list.
  QVL_EXPECT_RAISES(-6, QvlListRemove(one, other->head, NULL));
  EXPECT_NE(nullptr, other->head);
  // A head without a tail.
  QvlListElement* tail = one->tail;
  one->tail = NULL;
  QVL_EXPECT_RAISES(-6, QvlListAdd(one, (void*)"c"));
  one->tail = tail;
  // A second element that lost its previous link.
  QvlListAdd(one, (void*)"c");
  one->tail->previous = NULL;
  QVL_EXPECT_RAISES(-6, QvlListRemove(one, one->tail, NULL));
  one->tail->previous = one->head;

  QVL_EXPECT_RAISES(-3, QvlListAdd(NULL, (void*)"x"));
  QVL_EXPECT_RAISES(-3, QvlListRemove(one, NULL, NULL));
  QVL_EXPECT_RAISES(-3, QvlListGetData(NULL));
  QVL_EXPECT_RAISES(-3, QvlListHead(NULL));
  QvlListDelete(one, NULL);
  QvlListDelete(other, NULL);
}
