// Element addresses in book URLs: the element number (EID), the child ordinals from the root (CHILD,
// "/1/3/5") or tag names with ordinals among same-named sisters (GID, "/BOOK=1/CHAPTER=3"). Addresses are
// relative to element 1, which has the empty path address. Generated addresses are heap strings (free()).
//
// Evaluation never fails on bad text: it yields 0, and an element number outside 1..element count of the
// book also yields 0, so that no out-of-range number reaches the record readers.
#ifndef TAVORIN_GATEWAY_BOOKS_QVXOLADDR_H
#define TAVORIN_GATEWAY_BOOKS_QVXOLADDR_H

#include "bkl/bkl.h"

enum QvlXolAddressType { QvlXolAddressGid = 0, QvlXolAddressChild = 1, QvlXolAddressEid = 2 };

const char* QvlXolAddressTypeToString(int type);
int QvlXolStringToAddressType(const char* text);
char* QvlXolGenerateSubdocumentAddress(_BklBook* book, int type, eid element);
eid QvlXolEvaluateSubdocumentAddress(_BklBook* book, const char* text, int type);
char* QvlXolGenerateGidAddress(_BklBook* book, eid element);
char* QvlXolGenerateChildAddress(_BklBook* book, eid element);
char* QvlXolGenerateEidAddress(_BklBook* book, eid element);
eid QvlXolEvaluateGidAddress(_BklBook* book, const char* text);
eid QvlXolEvaluateChildAddress(_BklBook* book, const char* text);
eid QvlXolEvaluateEidAddress(_BklBook* book, const char* text);
// element when it lies in 1..element count of the book, else 0.
eid QvlXolClampElement(_BklBook* book, long element);

#endif
