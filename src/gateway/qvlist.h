// Doubly linked list of the gateway with a current position. The list does not own its items: Delete and
// Remove hand each item to the caller's free function. Walk a list with QvlListHead, then QvlListNext until
// null, reading each element with QvlListGetData; after a complete walk the tail is current.
//
// Failures raise gateway exceptions: a null list or element -3, a failed allocation -2, an inconsistent
// list (head without tail, an element without previous that is not the head, an element not in the list)
// -6.
#ifndef TAVORIN_GATEWAY_QVLIST_H
#define TAVORIN_GATEWAY_QVLIST_H

struct QvlListElement {
  void* data;
  QvlListElement* previous;
  QvlListElement* next;
};

struct QvlList {
  QvlListElement* head;
  QvlListElement* tail;
  QvlListElement* current;  // null until a positioning operation sets it
};

typedef void (*QvlListFreeFunc)(void* data);

QvlList* QvlListNew(void);
// Hands every non-null item to freeFunc (when given), frees the elements and the list.
void QvlListDelete(QvlList* list, QvlListFreeFunc freeFunc);
QvlListElement* QvlListHead(QvlList* list);
QvlListElement* QvlListTail(QvlList* list);
// Moves current one step when there is a current element and a neighbour; otherwise null, current kept.
QvlListElement* QvlListNext(QvlList* list);
QvlListElement* QvlListPrevious(QvlList* list);
QvlListElement* QvlListCurrent(QvlList* list);
// Finds element (by identity) from the head; when found it becomes current.
QvlListElement* QvlListSeek(QvlList* list, QvlListElement* element);
// Appends data at the tail; the new element becomes current. Returns the list.
QvlList* QvlListAdd(QvlList* list, void* data);
// Unlinks element, hands its data to freeFunc when one is given and frees the element. Afterwards the
// current position is the removed element's previous, or null when it was the head.
void QvlListRemove(QvlList* list, QvlListElement* element, QvlListFreeFunc freeFunc);
void* QvlListGetData(QvlListElement* element);

#endif
