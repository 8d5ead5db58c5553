// Element tree and contents navigation of the gateway.
#include "gateway/books/qvxolext.h"

#include <string.h>

#include "gateway/qvexcept.h"

namespace {

// Raises on a null book; a book without a tree gives null, which the public wrappers turn into 0.
_Et* _tree(_BklBook* book) {
  if (!book) QVL_RAISE(QVL_EXC_POINTER);
  return book->et;
}

// Contents entries are indexes from 0; -1 (none) and -2 (root) are refused by every helper below.
bool _entryOk(long entry) { return entry >= 0; }

// Element and level of a contents entry; false when it cannot be read.
bool _tocEntry(_Et* tree, long entry, eid* element, int* level) {
  if (!_entryOk(entry)) return false;
  eid e = 0;
  int l = 0;
  if (!ETgetTocElement(tree, entry, &e, &l)) return false;
  if (element) *element = e;
  if (level) *level = l;
  return true;
}

// Each sibling and child helper maps any negative toolkit answer to -1, so -2 never comes back as
// "none".
long _leftSibling(_Et* tree, long entry) {
  if (!_entryOk(entry)) return -1;
  long l = ETgetTocLeftSibling(tree, entry);
  return l >= 0 ? l : -1;
}

long _rightSibling(_Et* tree, long entry) {
  if (!_entryOk(entry)) return -1;
  long r = ETgetTocRightSibling(tree, entry);
  return r >= 0 ? r : -1;
}

long _firstChild(_Et* tree, long entry) {
  if (!_entryOk(entry)) return -1;
  long c = ETgetTocFirstChild(tree, entry);
  return c >= 0 ? c : -1;
}

}  // namespace

eid QvlXolExtGetNChild(_BklBook* book, eid parent, long n) {
  _Et* t = _tree(book);
  return t ? ETgetNChild(t, parent, n) : 0;
}

eid QvlXolExtGetNNamedChild(_BklBook* book, eid parent, long n, const char* name) {
  if (!name) QVL_RAISE(QVL_EXC_POINTER);
  _Et* t = _tree(book);
  return t ? ETgetNNamedChild(t, parent, n, name) : 0;
}

long QvlXolExtGetChildNum(_BklBook* book, eid element, int named) {
  _Et* t = _tree(book);
  return t ? ETgetChildNum(t, element, named) : 0;
}

_Et* QvlXolExtGetEtId(_BklBook* book) { return _tree(book); }

long QvlXolExtElementCount(_BklBook* book) {
  _Et* t = _tree(book);
  return t ? ETgetNumElements(t, 1) : 0;
}

// With size given, counts exactly and returns 1 as soon as the running total passes
// QVL_EXT_SIZE_CAP, *size then holding the partial count; without it, returns 1 as soon as the
// subtree is larger than limit.
int QvlXolExtDataExceedsSize(_Et* tree, eid element, int withTags, long limit, long* size) {
  if (element == 0 || !tree) {
    if (size) *size = 0;
    return 0;
  }
  long own = ETgetDataLength(tree, element);
  if (own < 0) own = 0;
  // Tags add "<NAME>" and "</NAME>" plus separators: for "P", 2*1+5 = 7; names starting with "#"
  // add nothing.
  if (withTags && (ETgetElementType(tree, element) & ET_TAGGED)) {
    const char* name = ETgetShortType(tree, element);
    if (name && *name && name[0] != '#') own += 2 * (long)strlen(name) + 5;
  }
  if (size) {
    if (own > QVL_EXT_SIZE_CAP) {
      *size = own;
      return 1;
    }
  } else if (own > limit) {
    return 1;
  }
  long total = own;
  // Children come from the first child through right sisters; each gets the cap minus what is
  // counted so far, so at 499,000 counted a child of 1,500 stops the walk with *size 500,500.
  for (eid child = ETgetFChild(tree, element); child; child = ETgetRSister(tree, child)) {
    long childSize = 0;
    if (QvlXolExtDataExceedsSize(tree, child, withTags, QVL_EXT_SIZE_CAP - total, &childSize)) {
      if (size) *size = total + childSize;
      return 1;
    }
    total += childSize;
  }
  if (size) *size = total;
  return total > limit ? 1 : 0;
}

// The element just before this one in document order that is not its ancestor: the last descendant
// of the nearest left sister of the element or of an ancestor; 0 when none lies below the root.
eid QvlExtGetFirstNonAncestor(_Et* tree, eid element) {
  if (!tree) QVL_RAISE(QVL_EXC_POINTER);
  eid e = element;
  while (e > 1) {
    eid left = ETgetLSister(tree, e);
    if (left) return ETgetLast(tree, left);
    e = ETgetParent(tree, e);
  }
  return 0;
}

// Goes to the first child and then to its rightmost sibling until an entry has no children; a
// childless entry is its own last.
long QvlExtGetTocLast(_Et* tree, long entry) {
  if (!tree) QVL_RAISE(QVL_EXC_POINTER);
  if (!_entryOk(entry)) return -1;
  long e = entry;
  for (;;) {
    long child = _firstChild(tree, e);
    if (child < 0) return e;
    e = child;
    for (long r = _rightSibling(tree, e); r >= 0; r = _rightSibling(tree, e)) e = r;
  }
}

// Climbs the element parents, skipping elements without an entry, until it reaches an entry of a
// lower level; top-level entries and climbs that reach the root give -2.
long QvlExtGetTocParent(_Et* tree, long entry) {
  if (!tree) QVL_RAISE(QVL_EXC_POINTER);
  if (!_entryOk(entry)) return -1;
  eid e = 0;
  int level = 0;
  // An entry that cannot be read raises QVL_EXC_BADTDIR, whereas a negative entry gives -1.
  if (!_tocEntry(tree, entry, &e, &level)) QVL_RAISE(QVL_EXC_BADTDIR);
  if (level <= 1) return -2;
  long current = entry;
  long leftmost;
  long parent;
  int parentLevel;
  for (;;) {
    if (e <= 1) return -2;
    leftmost = current;
    // leftmost is the first entry of the sibling group being left; its owner is recognised below
    // as the entry whose first child it is.
    for (long l = _leftSibling(tree, leftmost); l >= 0; l = _leftSibling(tree, leftmost)) leftmost = l;
    e = ETgetParent(tree, e);
    if (e == 0) return -2;
    parent = ETgetTocRootIdx(tree, e);
    parentLevel = 0;
    if (parent < 0 || !_tocEntry(tree, parent, nullptr, &parentLevel)) {
      // An element without an entry of its own: keep climbing.
      continue;
    }
    if (parentLevel < level) break;
    current = parent;
  }
  // When the entry found is one level up but does not own the group, its siblings are searched
  // from the leftmost for the owner, falling back to the rightmost sibling.
  if (parentLevel == level - 1 && _firstChild(tree, parent) != leftmost) {
    long first = parent;
    for (long l = _leftSibling(tree, first); l >= 0; l = _leftSibling(tree, first)) first = l;
    long last = first;
    for (long s = first; s >= 0; s = _rightSibling(tree, s)) {
      if (_firstChild(tree, s) == leftmost) return s;
      last = s;
    }
    return last;
  }
  return parent;
}

// Climbs from the entry until an entry has a left sibling and returns it with that sibling in
// *left; reaching the root makes QvlExtGetTocParent give -2, which ends the loop with -1.
long QvlExtGetFirstTocNodeWithLeftSibling(_Et* tree, long entry, long* left) {
  if (!tree) QVL_RAISE(QVL_EXC_POINTER);
  long e = entry;
  while (_entryOk(e)) {
    long l = _leftSibling(tree, e);
    if (l >= 0) {
      if (left) *left = l;
      return e;
    }
    e = QvlExtGetTocParent(tree, e);
  }
  if (left) *left = -1;
  return -1;
}

// The contents counterpart of QvlExtGetFirstNonAncestor: the last entry under the nearest left
// sibling found while climbing.
long QvlExtGetTocFirstNonAncestor(_Et* tree, long entry) {
  long left = -1;
  if (QvlExtGetFirstTocNodeWithLeftSibling(tree, entry, &left) < 0 || left < 0) return -1;
  return QvlExtGetTocLast(tree, left);
}

// The right sibling when there is one; otherwise the elements following via ETgetFNonChild from
// the entry's element are tried until one has a contents entry other than this one.
long QvlExtGetTocFirstNonChild(_Et* tree, long entry) {
  if (!tree) QVL_RAISE(QVL_EXC_POINTER);
  if (!_entryOk(entry)) return -1;
  long right = _rightSibling(tree, entry);
  if (right >= 0) return right;
  eid e = 0;
  if (!_tocEntry(tree, entry, &e, nullptr)) QVL_RAISE(QVL_EXC_BADTDIR);
  for (eid next = ETgetFNonChild(tree, 1, e); next; next = ETgetFNonChild(tree, 1, next)) {
    long idx = ETgetTocRootIdx(tree, next);
    if (idx >= 0 && idx != entry) return idx;
  }
  return -1;
}
