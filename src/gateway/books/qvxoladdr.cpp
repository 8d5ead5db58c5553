// Element addresses: generation and evaluation of the three forms.
#include "gateway/books/qvxoladdr.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "gateway/books/qvxolext.h"
#include "gateway/qvexcept.h"

namespace {

// Bounds how many ancestor levels _generatePath records; chain and ordinals are heap arrays of
// this many entries each.
const int kMaxLevels = 8192;
// Size of the buffer BKLgetTag fills with a tag name; piece gets 64 bytes more for the "/", the
// "=" and the ordinal.
const int kTagSize = 8192;

// Raises QVL_EXC_MALLOC instead of returning null, so callers always get a heap string they must
// free().
char* _dup(const char* text) {
  char* copy = strdup(text);
  if (!copy) QVL_RAISE(QVL_EXC_MALLOC);
  return copy;
}

// Appends text to a heap buffer, growing it.
void _append(char** buffer, size_t* length, size_t* capacity, const char* text) {
  // Growth doubles the size needed, so repeated appends stay cheap: length 60, capacity 64 and a
  // 10-byte text need 71 > 64, so the buffer grows to 142.
  size_t n = strlen(text);
  if (*length + n + 1 > *capacity) {
    size_t c = (*length + n + 1) * 2;
    char* b = (char*)realloc(*buffer, c);
    // The old buffer is freed here because the raise leaves the caller no pointer to free it with.
    if (!b) {
      free(*buffer);
      QVL_RAISE(QVL_EXC_MALLOC);
    }
    *buffer = b;
    *capacity = c;
  }
  // Copies the terminator along with the text; length counts only the text.
  memcpy(*buffer + *length, text, n + 1);
  *length += n;
}

// Records the element and each ancestor below element 1, each with its ordinal (among same-named
// sisters when named), then writes them top-down. A chain CHAPTER under BOOK gives
// "/BOOK=1/CHAPTER=3" named or "/1/3" unnamed, the ordinals coming from QvlXolExtGetChildNum.
char* _generatePath(_BklBook* book, eid element, bool named) {
  if (!book) QVL_RAISE(QVL_EXC_POINTER);
  // An element outside the book clamps to 0, and both 0 and the root give the empty address, since
  // addresses are relative to element 1.
  element = QvlXolClampElement(book, element);
  if (element <= 1) return _dup("");
  eid* chain = (eid*)malloc(sizeof(eid) * kMaxLevels);
  long* ordinals = (long*)malloc(sizeof(long) * kMaxLevels);
  if (!chain || !ordinals) {
    free(chain);
    free(ordinals);
    QVL_RAISE(QVL_EXC_MALLOC);
  }
  int levels = 0;
  for (eid e = element; e > 1 && levels < kMaxLevels;) {
    chain[levels] = e;
    ordinals[levels] = QvlXolExtGetChildNum(book, e, named ? 1 : 0);
    levels++;
    eid parent = BKLgetParent(book, e);
    // Stops before element 1 so the root never appears as a component.
    if (parent <= 1) break;
    e = parent;
  }
  size_t length = 0, capacity = 64;
  char* out = (char*)malloc(capacity);
  if (!out) {
    free(chain);
    free(ordinals);
    QVL_RAISE(QVL_EXC_MALLOC);
  }
  out[0] = '\0';
  char* tag = (char*)malloc(kTagSize);
  char* piece = (char*)malloc(kTagSize + 64);
  if (!tag || !piece) {
    free(tag);
    free(piece);
    free(out);
    free(chain);
    free(ordinals);
    QVL_RAISE(QVL_EXC_MALLOC);
  }
  // chain[0] is the element itself, so walking down from levels-1 writes the topmost ancestor
  // first.
  for (int i = levels - 1; i >= 0; i--) {
    if (named) {
      // Cleared first so that a tag that cannot be read leaves an empty name, not the previous
      // level's tag.
      tag[0] = '\0';
      BKLgetTag(book, chain[i], tag, kTagSize);
      snprintf(piece, kTagSize + 64, "/%s=%ld", tag, ordinals[i]);
    } else {
      snprintf(piece, kTagSize + 64, "/%ld", ordinals[i]);
    }
    _append(&out, &length, &capacity, piece);
  }
  free(tag);
  free(piece);
  free(chain);
  free(ordinals);
  return out;
}

// Cuts a copy in place, starts at element 1 and descends one component at a time; empty text or
// only slashes gives 1, and any step that finds no child gives 0.
eid _evaluatePath(_BklBook* book, const char* text, bool named) {
  if (!book || !text) QVL_RAISE(QVL_EXC_POINTER);
  char* copy = _dup(text);
  char* p = copy;
  eid current = 1;
  while (*p) {
    while (*p == '/') p++;
    if (!*p) break;
    char* component = p;
    long ordinal = 0;
    const char* name = nullptr;
    if (named) {
      char* eq = strchr(component, '=');
      if (eq) {
        *eq = '\0';
        name = component;
        char* value = eq + 1;
        char* slash = strchr(value, '/');
        if (slash) {
          *slash = '\0';
          p = slash + 1;
        } else {
          p = value + strlen(value);
        }
        // atol gives 0 for text that is not a number, so "CHAPTER=x" asks for ordinal 0.
        ordinal = atol(value);
      } else {
        // Without any "=" left in the text, the whole remainder becomes the name with ordinal 0
        // and this is the last step.
        name = component;
        p = component + strlen(component);
      }
    } else {
      char* slash = strchr(component, '/');
      if (slash) {
        *slash = '\0';
        p = slash + 1;
      } else {
        p = component + strlen(component);
      }
      // The same atol rule: "/a/3" asks for child 0, then child 3.
      ordinal = atol(component);
    }
    // Negative ordinals would count from the last child: an address never means that.
    if (ordinal < 0) ordinal = 0;
    current = named ? QvlXolExtGetNNamedChild(book, current, ordinal, name)
                    : QvlXolExtGetNChild(book, current, ordinal);
    // 0 means no such child; stopping here returns 0 instead of searching under element 0.
    if (current == 0) break;
  }
  free(copy);
  return current;
}

}  // namespace

// With 120 elements: 0 and 121 give 0, 1 and 120 are returned as they are; the cast to eid happens
// only after the range check.
eid QvlXolClampElement(_BklBook* book, long element) {
  if (!book) QVL_RAISE(QVL_EXC_POINTER);
  long count = QvlXolExtElementCount(book);
  return (element >= 1 && element <= count) ? (eid)element : 0;
}

// An unknown type raises instead of yielding a string.
const char* QvlXolAddressTypeToString(int type) {
  switch (type) {
    case QvlXolAddressGid: return "GID";
    case QvlXolAddressChild: return "CHILD";
    case QvlXolAddressEid: return "EID";
  }
  QVL_RAISE(QVL_EXC_ASSERT);
}

// Case-insensitive; any other text, "GID" and the empty string included, selects the GID form.
int QvlXolStringToAddressType(const char* text) {
  if (!text) QVL_RAISE(QVL_EXC_POINTER);
  if (strcasecmp(text, "EID") == 0) return QvlXolAddressEid;
  if (strcasecmp(text, "CHILD") == 0) return QvlXolAddressChild;
  return QvlXolAddressGid;
}

char* QvlXolGenerateGidAddress(_BklBook* book, eid element) { return _generatePath(book, element, true); }

char* QvlXolGenerateChildAddress(_BklBook* book, eid element) { return _generatePath(book, element, false); }

// The plain element number, written without a range check.
char* QvlXolGenerateEidAddress(_BklBook* book, eid element) {
  if (!book) QVL_RAISE(QVL_EXC_POINTER);
  char buffer[128];
  snprintf(buffer, sizeof buffer, "%ld", (long)element);
  return _dup(buffer);
}

char* QvlXolGenerateSubdocumentAddress(_BklBook* book, int type, eid element) {
  if (!book) QVL_RAISE(QVL_EXC_POINTER);
  switch (type) {
    case QvlXolAddressGid: return QvlXolGenerateGidAddress(book, element);
    case QvlXolAddressChild: return QvlXolGenerateChildAddress(book, element);
    case QvlXolAddressEid: return QvlXolGenerateEidAddress(book, element);
  }
  QVL_RAISE(QVL_EXC_ASSERT);
}

eid QvlXolEvaluateGidAddress(_BklBook* book, const char* text) { return _evaluatePath(book, text, true); }

eid QvlXolEvaluateChildAddress(_BklBook* book, const char* text) { return _evaluatePath(book, text, false); }

// strtol reads leading digits only: "12abc" gives 12, and "abc" gives 0, which the check below
// turns into 0.
eid QvlXolEvaluateEidAddress(_BklBook* book, const char* text) {
  if (!book || !text) QVL_RAISE(QVL_EXC_POINTER);
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (value < 1) return 0;
  return QvlXolClampElement(book, value);
}

// An unknown type gives 0 rather than raising, unlike QvlXolGenerateSubdocumentAddress.
eid QvlXolEvaluateSubdocumentAddress(_BklBook* book, const char* text, int type) {
  if (!book || !text) QVL_RAISE(QVL_EXC_POINTER);
  switch (type) {
    case QvlXolAddressGid: return QvlXolEvaluateGidAddress(book, text);
    case QvlXolAddressChild: return QvlXolEvaluateChildAddress(book, text);
    case QvlXolAddressEid: return QvlXolEvaluateEidAddress(book, text);
  }
  return 0;
}
