// Navigation over a book's element tree and its contents directory that element addresses and the
// headless contents view need: child access through the toolkit's book, the size of a subtree's text with
// a cut-off, and movement in the contents tree. Contents entries are indexes into the contents directory;
// -1 means none and -2 the root above the top-level entries.
#ifndef TAVORIN_GATEWAY_BOOKS_QVXOLEXT_H
#define TAVORIN_GATEWAY_BOOKS_QVXOLEXT_H

#include "bkl/bkl.h"
#include "engine/et.h"

// Subtree sizes are counted exactly up to this many bytes.
#define QVL_EXT_SIZE_CAP 500000L

eid QvlXolExtGetNChild(_BklBook* book, eid parent, long n);
eid QvlXolExtGetNNamedChild(_BklBook* book, eid parent, long n, const char* name);
long QvlXolExtGetChildNum(_BklBook* book, eid element, int named);
_Et* QvlXolExtGetEtId(_BklBook* book);
// Number of elements of the book (the root's subtree); 0 without a tree.
long QvlXolExtElementCount(_BklBook* book);

int QvlXolExtDataExceedsSize(_Et* tree, eid element, int withTags, long limit, long* size);
eid QvlExtGetFirstNonAncestor(_Et* tree, eid element);

long QvlExtGetTocLast(_Et* tree, long entry);
long QvlExtGetTocParent(_Et* tree, long entry);
long QvlExtGetFirstTocNodeWithLeftSibling(_Et* tree, long entry, long* left);
long QvlExtGetTocFirstNonAncestor(_Et* tree, long entry);
long QvlExtGetTocFirstNonChild(_Et* tree, long entry);

#endif
