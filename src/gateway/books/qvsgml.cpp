// The gateway's tag reader. Byte-wise reads with one character of push-back (ungetc).
#include "gateway/books/qvsgml.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/os.h"
#include "gateway/qvexcept.h"
#include "gateway/qvlog.h"

namespace {

// Logged each time the input ends inside a tag or a CDATA run, just before null is returned.
const char kEofMessage[] = "SGML parser found unexpected EOF";

// Any control character or space counts as blank, but EOF does not, so the blank-skipping loops
// stop at the end of the file.
bool _isBlank(int c) { return c != EOF && c <= 32; }

bool _isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int _upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

bool _isNameChar(int c) {
  // Always tested on an upper-cased character, so only upper-case letters need to be listed.
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// A growing plain buffer (no destructors: a raise may jump over this frame).
struct Buf {
  char* data;
  size_t length;
  // Kept above length, so data[length] always has room for the terminator.
  size_t capacity;
};

void _bufInit(Buf* b) {
  b->capacity = 64;
  b->length = 0;
  b->data = (char*)malloc(b->capacity);
  if (!b->data) QVL_RAISE(QVL_EXC_MALLOC);
  b->data[0] = '\0';
}

// Doubles the capacity (64, 128, 256 ...) when the next character and the terminator would not
// fit. On failure the old data is freed before the raise, so nothing is left behind.
void _bufPut(Buf* b, int c) {
  if (b->length + 2 > b->capacity) {
    size_t n = b->capacity * 2;
    char* d = (char*)realloc(b->data, n);
    if (!d) {
      free(b->data);
      QVL_RAISE(QVL_EXC_MALLOC);
    }
    b->data = d;
    b->capacity = n;
  }
  b->data[b->length++] = (char)c;
  b->data[b->length] = '\0';
}

// Takes ownership of text: it is freed here when the object cannot be allocated, and otherwise by
// QvlSgmlObjectDelete.
QvlSgmlObject* _newObject(int type, char* text) {
  QvlSgmlObject* o = (QvlSgmlObject*)calloc(1, sizeof(QvlSgmlObject));
  if (!o) {
    free(text);
    QVL_RAISE(QVL_EXC_MALLOC);
  }
  o->type = type;
  o->text = text;
  o->attributes = nullptr;
  return o;
}

void _attrFree(void* data) {
  QvlSgmlAttr* a = (QvlSgmlAttr*)data;
  if (!a) return;
  if (a->name) QvlStrDelete(a->name);
  if (a->value) QvlStrDelete(a->value);
  free(a);
}

// Reads one attribute of the tag being read; null when the tag is complete (its ">" consumed).
QvlSgmlAttr* _readAttribute(FILE* f) {
  int c = getc(f);
  while (_isBlank(c)) c = getc(f);
  // A character that cannot start a name ends the attributes: the rest of the tag, up to and
  // including ">", is skipped.
  if (!_isLetter(c)) {
    while (c != EOF && c != '>') c = getc(f);
    return nullptr;
  }
  Buf name;
  _bufInit(&name);
  // The name is stored upper case and ends at the first byte that is not a name character.
  while (c != EOF && _isNameChar(_upper(c))) {
    _bufPut(&name, _upper(c));
    c = getc(f);
  }
  while (c != EOF && c != '=' && c != '>') c = getc(f);
  if (c != '=') {
    free(name.data);
    return nullptr;
  }
  // After "=", bytes are skipped up to a quote or a letter; reaching ">" or EOF first drops the
  // attribute.
  c = getc(f);
  while (c != EOF && c != '"' && c != '>' && !_isLetter(c)) c = getc(f);
  if (c == EOF || c == '>') {
    free(name.data);
    return nullptr;
  }
  Buf value;
  _bufInit(&value);
  // A quoted value runs to the closing quote, which is consumed, and may hold blanks and ">". EOF
  // ends it as it stands.
  if (c == '"') {
    c = getc(f);
    while (c != EOF && c != '"') {
      _bufPut(&value, c);
      c = getc(f);
    }
  } else {
    while (c != EOF && !_isBlank(c) && c != '>') {
      _bufPut(&value, c);
      c = getc(f);
    }
    // The ">" that ends an unquoted value is pushed back, so the next call reads it and returns
    // null, ending the tag.
    if (c == '>') ungetc(c, f);
  }
  QvlSgmlAttr* a = (QvlSgmlAttr*)calloc(1, sizeof(QvlSgmlAttr));
  if (!a) {
    free(name.data);
    free(value.data);
    QVL_RAISE(QVL_EXC_MALLOC);
  }
  // The buffers are copied into the attribute's strings and then freed.
  a->name = QvlStrNew(name.data);
  a->value = QvlStrNew(value.data);
  free(name.data);
  free(value.data);
  return a;
}

QvlSgmlObject* _asStartTag(QvlSgmlObject* object) {
  if (!object) QVL_RAISE(QVL_EXC_POINTER);
  // A null object raises; start tags without attributes give null, like data and end tags.
  if (object->type != QvlSgmlStartTag || !object->attributes) return nullptr;
  return object;
}

// Moves a start tag's attribute cursor with one of the list's moves and returns the attribute there; null
// past either end, and for data, end tags and start tags without attributes.
QvlSgmlAttr* _attrStep(QvlSgmlObject* object, QvlListElement* (*move)(QvlList*)) {
  if (!_asStartTag(object)) return nullptr;
  QvlListElement* e = move(object->attributes);
  return e ? (QvlSgmlAttr*)QvlListGetData(e) : nullptr;
}

}  // namespace

QvlSgml* QvlSgmlNew(const char* path) {
  if (!path) QVL_RAISE(QVL_EXC_POINTER);
  // Only a regular file (errno EINVAL for anything else): a FIFO or a device would hold the engine in
  // open or in read.
  FILE* f = OSfopenRegular(path);
  // A file that cannot be opened gives null without raising.
  if (!f) return nullptr;
  QvlSgml* s = (QvlSgml*)calloc(1, sizeof(QvlSgml));
  if (!s) {
    fclose(f);
    QVL_RAISE(QVL_EXC_MALLOC);
  }
  s->stream = f;
  return s;
}

void QvlSgmlDelete(QvlSgml* sgml) {
  // A handle already without a stream raises like a null one.
  if (!sgml || !sgml->stream) QVL_RAISE(QVL_EXC_POINTER);
  fclose(sgml->stream);
  sgml->stream = nullptr;
  free(sgml);
}

// Gives one object per call. Blanks are skipped before every object, so a text run starts at its
// first non-blank byte, while blanks before the next "<" stay in it.
QvlSgmlObject* QvlSgmlNextObject(QvlSgml* sgml) {
  if (!sgml || !sgml->stream) QVL_RAISE(QVL_EXC_POINTER);
  FILE* f = sgml->stream;
  int c = getc(f);
  while (_isBlank(c)) c = getc(f);
  if (c == EOF) return nullptr;
  Buf text;
  if (c != '<') {
    _bufInit(&text);
    while (c != EOF && c != '<') {
      _bufPut(&text, c);
      c = getc(f);
    }
    // The "<" that ends the text is pushed back for the next call.
    if (c == '<') ungetc(c, f);
    return _newObject(QvlSgmlData, text.data);
  }
  c = getc(f);
  if (c == EOF) {
    QvlLogError(kEofMessage);
    return nullptr;
  }
  // An end tag's text is everything between "</" and ">", blanks included. EOF before ">" logs the
  // message and gives null.
  if (c == '/') {
    _bufInit(&text);
    c = getc(f);
    while (c != EOF && c != '>') {
      _bufPut(&text, c);
      c = getc(f);
    }
    if (c == EOF) {
      free(text.data);
      QvlLogError(kEofMessage);
      return nullptr;
    }
    return _newObject(QvlSgmlEndTag, text.data);
  }
  while (_isBlank(c)) c = getc(f);
  if (c == EOF) {
    QvlLogError(kEofMessage);
    return nullptr;
  }
  _bufInit(&text);
  while (c != EOF && !_isBlank(c) && c != '>') {
    _bufPut(&text, c);
    c = getc(f);
  }
  if (c == EOF) {
    free(text.data);
    QvlLogError(kEofMessage);
    return nullptr;
  }
  // The ">" is pushed back so the first _readAttribute consumes it and returns null: "<P>" gives a
  // start tag "P" with a null attribute list.
  if (c == '>') ungetc(c, f);
  QvlSgmlObject* o = _newObject(QvlSgmlStartTag, text.data);
  // Reads attributes until _readAttribute gives null, which also consumes the tag's ">". The list
  // is created with the first attribute and its cursor is put at the head. A file that ends among
  // the attributes gives the tag with those read so far, without a message.
  for (;;) {
    QvlSgmlAttr* a = _readAttribute(f);
    if (!a) break;
    if (!o->attributes) o->attributes = QvlListNew();
    QvlListAdd(o->attributes, a);
  }
  if (o->attributes) QvlListHead(o->attributes);
  return o;
}

// Reads bytes as they stand, blanks included, until "</". That end tag is consumed through its ">"
// (or EOF) and is not returned. A "<" not followed by "/" is kept and the byte after it pushed
// back, so "a<b</x>" gives "a<b". EOF before any end tag frees the text, logs and gives null.
QvlSgmlObject* QvlSgmlNextCdataObject(QvlSgml* sgml) {
  if (!sgml || !sgml->stream) QVL_RAISE(QVL_EXC_POINTER);
  FILE* f = sgml->stream;
  Buf text;
  _bufInit(&text);
  for (;;) {
    int c = getc(f);
    if (c == EOF) {
      free(text.data);
      QvlLogError(kEofMessage);
      return nullptr;
    }
    if (c != '<') {
      _bufPut(&text, c);
      continue;
    }
    int d = getc(f);
    if (d == '/') {
      do d = getc(f);
      while (d != EOF && d != '>');
      return _newObject(QvlSgmlData, text.data);
    }
    _bufPut(&text, '<');
    if (d != EOF) ungetc(d, f);
  }
}

void QvlSgmlObjectDelete(QvlSgmlObject* object) {
  if (!object) QVL_RAISE(QVL_EXC_POINTER);
  // Frees the text and, through _attrFree, each attribute's name and value.
  free(object->text);
  if (object->attributes) QvlListDelete(object->attributes, _attrFree);
  free(object);
}

int QvlSgmlGetType(QvlSgmlObject* object) {
  if (!object) QVL_RAISE(QVL_EXC_POINTER);
  return object->type;
}

const char* QvlSgmlGetTag(QvlSgmlObject* object) {
  if (!object) QVL_RAISE(QVL_EXC_POINTER);
  // Null for a text run; the tag name or end-tag text otherwise.
  return object->type == QvlSgmlData ? nullptr : object->text;
}

const char* QvlSgmlGetData(QvlSgmlObject* object) {
  if (!object) QVL_RAISE(QVL_EXC_POINTER);
  return object->type == QvlSgmlData ? object->text : nullptr;
}

const char* QvlSgmlGetNamedAttributeValue(QvlSgmlObject* object, const char* name) {
  // A null name raises here and a null object raises in _asStartTag. The loop leaves the cursor on
  // the match, or past the end when nothing matched.
  if (!name) QVL_RAISE(QVL_EXC_POINTER);
  if (!_asStartTag(object)) return nullptr;
  for (QvlSgmlAttr* a = QvlSgmlResetAttrList(object); a; a = QvlSgmlNextAttr(object))
    if (strcasecmp(QvlStrCString(a->name), name) == 0) return QvlStrCString(a->value);
  return nullptr;
}

// Each of the four cursor moves gives null for anything but a start tag with attributes. Otherwise
// it gives the attribute at which the list's head, next, current or previous move lands.
QvlSgmlAttr* QvlSgmlResetAttrList(QvlSgmlObject* object) { return _attrStep(object, QvlListHead); }

QvlSgmlAttr* QvlSgmlNextAttr(QvlSgmlObject* object) { return _attrStep(object, QvlListNext); }

QvlSgmlAttr* QvlSgmlCurrentAttr(QvlSgmlObject* object) { return _attrStep(object, QvlListCurrent); }

QvlSgmlAttr* QvlSgmlPreviousAttr(QvlSgmlObject* object) { return _attrStep(object, QvlListPrevious); }

const char* QvlSgmlGetAttrName(QvlSgmlAttr* attr) {
  if (!attr) QVL_RAISE(QVL_EXC_POINTER);
  return QvlStrCString(attr->name);
}

const char* QvlSgmlGetAttrValue(QvlSgmlAttr* attr) {
  if (!attr) QVL_RAISE(QVL_EXC_POINTER);
  return QvlStrCString(attr->value);
}
