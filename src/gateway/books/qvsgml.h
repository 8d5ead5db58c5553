// The gateway's tag reader: a minimal reader of the system's own tagged text files (a book's query-form
// file; book lists are read by engine/booklist.h, as every program reads them). It is not an SGML parser: no entities, comments, declarations
// or nesting checks. It pulls one object at a time: a start tag with its attributes, an end tag, or a run
// of text; on request it reads an element's content as unparsed text up to the next end tag.
//
// A null handle, object or attribute raises -3; a failed allocation -2. A file that ends inside a tag logs
// "SGML parser found unexpected EOF" and gives null; the handle stays usable.
#ifndef TAVORIN_GATEWAY_BOOKS_QVSGML_H
#define TAVORIN_GATEWAY_BOOKS_QVSGML_H

#include <stdint.h>
#include <stdio.h>

#include "gateway/qvlist.h"
#include "gateway/qvstring.h"

enum QvlSgmlObjectType { QvlSgmlStartTag = 0, QvlSgmlEndTag = 1, QvlSgmlData = 2 };

struct QvlSgml {
  FILE* stream;
};

struct QvlSgmlAttr {
  QvlString* name;   // upper case
  QvlString* value;  // as written, possibly empty
};

struct QvlSgmlObject {
  int32_t type;         // QvlSgmlObjectType
  char* text;           // tag name as written, end-tag text, or the text read
  QvlList* attributes;  // start tags only; null when the tag carries none. Current = attribute cursor
};

// Null (nothing logged) when the file cannot be opened.
QvlSgml* QvlSgmlNew(const char* path);
void QvlSgmlDelete(QvlSgml* sgml);
// Null at the end of the file or after a reported error.
QvlSgmlObject* QvlSgmlNextObject(QvlSgml* sgml);
// Everything up to the next end tag as one text object; null after a reported error.
QvlSgmlObject* QvlSgmlNextCdataObject(QvlSgml* sgml);
void QvlSgmlObjectDelete(QvlSgmlObject* object);
int QvlSgmlGetType(QvlSgmlObject* object);
const char* QvlSgmlGetTag(QvlSgmlObject* object);
const char* QvlSgmlGetData(QvlSgmlObject* object);
// First attribute whose name equals name ignoring case; moves the attribute cursor.
const char* QvlSgmlGetNamedAttributeValue(QvlSgmlObject* object, const char* name);
QvlSgmlAttr* QvlSgmlResetAttrList(QvlSgmlObject* object);
QvlSgmlAttr* QvlSgmlNextAttr(QvlSgmlObject* object);
QvlSgmlAttr* QvlSgmlCurrentAttr(QvlSgmlObject* object);
QvlSgmlAttr* QvlSgmlPreviousAttr(QvlSgmlObject* object);
const char* QvlSgmlGetAttrName(QvlSgmlAttr* attr);
const char* QvlSgmlGetAttrValue(QvlSgmlAttr* attr);

#endif
