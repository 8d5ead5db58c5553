// Doubly linked list of the gateway (see qvlist.h).
#include "gateway/qvlist.h"

#include <stddef.h>

#include "base/os.h"
#include "gateway/qvexcept.h"

QvlList* QvlListNew(void) {
  QvlList* list = (QvlList*)OSmalloc((int)sizeof(QvlList));
  // A failed allocation raises -2; the new list is empty and has no current element.
  if (list == NULL) QVL_RAISE(-2);
  list->head = list->tail = list->current = NULL;
  return list;
}

void QvlListDelete(QvlList* list, QvlListFreeFunc freeFunc) {
  if (list == NULL) QVL_RAISE(-3);
  QvlListElement* e = list->head;
  while (e != NULL) {
    QvlListElement* next = e->next;
    // Null items are never handed to freeFunc; without a freeFunc, the items stay the caller's.
    if (e->data != NULL && freeFunc != NULL) freeFunc(e->data);
    OSfree(e);
    e = next;
  }
  OSfree(list);
}

QvlListElement* QvlListHead(QvlList* list) {
  if (list == NULL) QVL_RAISE(-3);
  list->current = list->head;
  return list->current;
}

QvlListElement* QvlListTail(QvlList* list) {
  if (list == NULL) QVL_RAISE(-3);
  list->current = list->tail;
  return list->current;
}

QvlListElement* QvlListNext(QvlList* list) {
  if (list == NULL) QVL_RAISE(-3);
  // At the tail, or with nothing current, it returns null and leaves current where it was, so a
  // finished walk keeps the tail current.
  if (list->current == NULL || list->current->next == NULL) return NULL;
  list->current = list->current->next;
  return list->current;
}

QvlListElement* QvlListPrevious(QvlList* list) {
  if (list == NULL) QVL_RAISE(-3);
  if (list->current == NULL || list->current->previous == NULL) return NULL;
  list->current = list->current->previous;
  return list->current;
}

QvlListElement* QvlListCurrent(QvlList* list) {
  if (list == NULL) QVL_RAISE(-3);
  return list->current;
}

QvlListElement* QvlListSeek(QvlList* list, QvlListElement* element) {
  if (list == NULL) QVL_RAISE(-3);
  // A linear scan from the head. QvlListRemove also uses it to check that the element belongs to
  // this list.
  for (QvlListElement* e = list->head; e != NULL; e = e->next) {
    if (e == element) {
      list->current = e;
      return e;
    }
  }
  return NULL;
}

QvlList* QvlListAdd(QvlList* list, void* data) {
  if (list == NULL) QVL_RAISE(-3);
  // A head without a tail is inconsistent, and appending would lose the chain, so -6 is raised.
  if (list->tail == NULL && list->head != NULL) QVL_RAISE(-6);
  QvlListElement* e = (QvlListElement*)OSmalloc((int)sizeof(QvlListElement));
  if (e == NULL) QVL_RAISE(-2);
  e->data = data;
  e->next = NULL;
  // The new element links after the old tail; in an empty list it also becomes the head.
  e->previous = list->tail;
  if (list->tail != NULL)
    list->tail->next = e;
  else
    list->head = e;
  list->tail = e;
  list->current = e;
  return list;
}

void QvlListRemove(QvlList* list, QvlListElement* element, QvlListFreeFunc freeFunc) {
  if (list == NULL || element == NULL) QVL_RAISE(-3);
  // Membership is checked before anything is unlinked, so an element of another list raises -6 and
  // leaves both lists unchanged.
  if (QvlListSeek(list, element) == NULL) QVL_RAISE(-6);
  if (element == list->head) {
    list->head = element->next;
    if (list->head != NULL) list->head->previous = NULL;
  } else {
    if (element->previous == NULL) QVL_RAISE(-6);
    element->previous->next = element->next;
    if (element->next != NULL) element->next->previous = element->previous;
  }
  // Removing the only element leaves both head and tail null.
  if (element == list->tail) list->tail = element->previous;
  // The removed element was made current by the seek; current steps back to its previous, so that a
  // walk that removes as it goes continues with QvlListNext.
  // A removed head leaves no current element.
  list->current = element->previous;
  // The data goes to freeFunc only after the element is fully unlinked.
  if (freeFunc != NULL && element->data != NULL) freeFunc(element->data);
  OSfree(element);
}

void* QvlListGetData(QvlListElement* element) {
  if (element == NULL) QVL_RAISE(-3);
  return element->data;
}
