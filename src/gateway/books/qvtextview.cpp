// The headless text view.
#include "gateway/books/qvtextview.h"
#include "gateway/books/qvxolpage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/attr.h"
#include "base/chartab.h"
#include "base/os.h"
#include "base/strtab.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvlog.h"
#include "styles/script.h"

namespace {

// The longest script result _action handles; a longer one is cut to 8191 bytes.
const size_t kScriptMax = 8192;

// Growing process-lifetime buffers: the escaped text and the private copy cut at hits.
struct Buffer {
  char* data;
  size_t capacity;
};
// The buffers only grow and are reused, so a pointer taken from one stays valid only until the
// next use of that buffer. g_escaped holds QvlTextViewNukeLtAndAmp's result. g_piece holds
// _sdata's replacement and the slices _callRange writes. g_copy holds the copy
// QvlTextViewGenerateText makes before a text is cut at hits.
Buffer g_escaped = {nullptr, 0};
Buffer g_copy = {nullptr, 0};
Buffer g_piece = {nullptr, 0};

// Makes room for at least n bytes and returns the buffer; realloc keeps the old contents. On
// failure it raises and the old buffer stays as it was.
char* _reserve(Buffer* b, size_t n) {
  if (n > b->capacity) {
    char* d = (char*)realloc(b->data, n);
    if (!d) QVL_RAISE(QVL_EXC_MALLOC);
    b->data = d;
    b->capacity = n;
  }
  return b->data;
}

struct KindEntry {
  const char* word;
  int kind;
};
// Matched in order against the start of the word, ignoring case, so the first entry that is a
// prefix of the word wins. The two groups of words give kinds in two separate numberings.
const KindEntry kKinds[] = {{"raster", 0},     {"vector", 1},     {"equation", 2},   {"custom", 3},
                            {"xol-launch", 0}, {"xol-link", 1},   {"xol-raster", 2}, {"xol-reveal", 3},
                            {"xol-vector", 4}};

void _requireView(QvlTextView* view) {
  if (!view) QVL_RAISE(QVL_EXC_POINTER);
}

const char* _item(_StyleStruct* style, int item) {
  if (!style) return nullptr;
  const char* s = STYLESinqStringItem(style, item);
  // An empty item is treated like a missing one, so callers test for null only.
  return (s && *s) ? s : nullptr;
}

// Runs a script or inline value: evaluated (scripts) or as written (inline values), leading blanks
// dropped, its first word looked up as the kind, the rest handed to the callback.
void _action(QvlTextView* view, const char* value, bool evaluate, eid element, QvlTextInlineCallback cb,
             void* data) {
  // Nothing happens without a callback or a value, and a script that evaluates to null is dropped.
  if (!cb || !value) return;
  const char* result = evaluate ? SCRIPTevaluate(view->tree, view->index, view->vars, element, value) : value;
  if (!result) return;
  char copy[kScriptMax];
  snprintf(copy, sizeof copy, "%s", result);
  const char* p = copy;
  while (*p && (unsigned char)*p <= 32) p++;
  // A result made only of blanks calls nothing.
  if (!*p) return;
  int kind = QvlTextViewScriptKind(p);
  while (*p && (unsigned char)*p > 32) p++;
  cb(kind, (long)element, p, data);
}

// The entity name of an SDATA entity node, lower-cased, into name (false when it has none), and the value
// MERO_SDATA gives that name (null when it gives none), its length through valueLength.
bool _sdataName(_Et* tree, eid element, char* name, size_t size) {
  name[0] = '\0';
  // The name is read through the lower-case table and then lowered byte by byte; an absent or
  // empty name gives false.
  if (!ETgetAttr(tree, element, "name", name, (int)size, strXtab_lower) || !name[0]) return false;
  for (char* p = name; *p; p++) *p = (char)strXtab_lower[(unsigned char)*p];
  return true;
}

// MERO_SDATA holds "name=value" entries split by ";". The value is returned as a pointer into the
// configuration string with its length, not terminated. For example, "dash=--;nbsp=x" with the
// name "nbsp" gives "x" with length 1. An empty value gives null, and an entry without "=" ends
// the scan.
const char* _sdataValue(const char* name, size_t* valueLength) {
  const char* list = QvlCfgLookup("MERO_SDATA");
  size_t n = strlen(name);
  for (const char* p = list; p && *p;) {
    const char* eq = strchr(p, '=');
    if (!eq) break;
    const char* semi = strchr(eq + 1, ';');
    size_t entryName = (size_t)(eq - p);
    if (entryName >= n && strncasecmp(p, name, n) == 0) {
      *valueLength = semi ? (size_t)(semi - eq - 1) : strlen(eq + 1);
      return *valueLength ? eq + 1 : nullptr;
    }
    if (!semi) break;
    p = semi + 1;
  }
  return nullptr;
}

// The HTML of an SDATA entity node into out (size bytes): the value MERO_SDATA gives, else a reference of the
// entity's own name. False for a node without a name, or a text that does not fit.
bool _sdataHtml(_Et* tree, eid element, char* out, size_t size) {
  char name[256];
  if (!_sdataName(tree, element, name, sizeof name)) return false;
  size_t length = 0;
  const char* value = _sdataValue(name, &length);
  if (value) {
    // A value that does not fit with its terminator gives false rather than a cut value.
    if (length >= size) return false;
    memcpy(out, value, length);
    out[length] = '\0';
    return true;
  }
  // Falls back to "&name;"; false when the reference would be cut.
  return snprintf(out, size, "&%s;", name) < (int)size;
}

// The replacement of an SDATA entity node.
const char* _sdata(QvlTextView* view, eid element) {
  char name[256];
  if (!_sdataName(view->tree, element, name, sizeof name)) return nullptr;
  size_t length = 0;
  const char* value = _sdataValue(name, &length);
  // There is room for either the value or "&name;" plus the terminator. The result lives in
  // g_piece until the next _sdata or _callRange.
  char* out = _reserve(&g_piece, strlen(name) + length + 8);
  if (value) {
    memcpy(out, value, length);
    out[length] = '\0';
  } else {
    snprintf(out, strlen(name) + 8, "&%s;", name);
  }
  return out;
}

// A MERO_SDATA value as text: its character references read (&amp; &lt; &gt; &quot; and numeric ones, the
// semicolon optional, as browsers read them); false for a value with markup, which has no text of its own.
bool _sdataValueText(const char* value, size_t length, char* out, size_t size) {
  static const struct {
    const char* name;
    char c;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}};
  // For example, "a&lt;b" gives "a<b", and "&ampx" gives "&x" because the semicolon is optional.
  size_t o = 0;
  for (size_t i = 0; i < length;) {
    char c = value[i];
    // Any "<" in the value counts as markup.
    if (c == '<') return false;
    size_t next = i + 1;
    if (c == '&') {
      bool read = false;
      for (const auto& named : kNamed) {
        size_t n = strlen(named.name);
        if (i + 1 + n <= length && strncasecmp(value + i + 1, named.name, n) == 0) {
          c = named.c;
          next = i + 1 + n;
          read = true;
          break;
        }
      }
      // Digits are read while the code is below 256. A code of 0 or of 256 and up is not read, and
      // the "&" stays as written: "&#300;" reads 30, then 300, and is left as it was.
      if (!read && i + 2 < length && value[i + 1] == '#' && value[i + 2] >= '0' && value[i + 2] <= '9') {
        long code = 0;
        size_t j = i + 2;
        while (j < length && value[j] >= '0' && value[j] <= '9' && code < 256) code = code * 10 + (value[j++] - '0');
        if (code > 0 && code < 256) {
          c = (char)code;
          next = j;
          read = true;
        }
      }
      if (read && next < length && value[next] == ';') next++;
    }
    // A text that does not fit with its terminator gives false.
    if (o + 1 >= size) return false;
    out[o++] = c;
    i = next;
  }
  out[o] = '\0';
  return true;
}

// The text of an element for the scripts of the full-text sheet (CONTENT), whose texts are HTML: character
// data escaped as the page escapes it, each SDATA entity reference as the page writes it, pieces set apart as
// ETdupAllText sets them. At most limit - 1 bytes, cut after a blank, a punctuation character or a reference,
// never inside what an escape or a reference writes. Raises nothing: it runs inside the sheet's evaluation.
char* _htmlText(void*, _Et* tree, eid element, int limit) {
  // limit counts the terminator; a limit under 1 gives null.
  if (limit < 1) return nullptr;
  size_t room = (size_t)limit - 1;
  char* out = (char*)OSmalloc(limit);
  if (!out) return nullptr;
  // safe is the length at the last place the text may be cut. When a piece does not fit, the text
  // falls back to that length: if the last blank or punctuation byte left the length at 3 and the
  // next byte passes room, the text keeps those 3 bytes.
  size_t length = 0, safe = 0;
  bool full = false;
  // Once one piece has not fitted, append refuses all later ones, so nothing smaller slips into
  // the leftover room.
  auto append = [&](const char* piece, size_t n) {
    if (full) return false;
    if (length + n > room) {
      full = true;
      return false;
    }
    memcpy(out + length, piece, n);
    length += n;
    return true;
  };
  _EtGen* gen = ETnewSequence(tree, element, element, 1, 1, 1);
  eid e;
  int event;
  int previous = 0;
  bool ended = false;  // the last event ended an SDATA entity reference
  while (gen && !full && ETnextSequence(gen, &e, &event)) {
    int kind = ETgetElementType(tree, e);
    // An event above 0 opens a node and one below 0 closes it; only openings write text.
    if (event > 0) {
      // A blank sets two pieces apart when a node opens just after one closed. No blank is added
      // when the opening node is an SDATA reference or the closed one was, so a reference joins
      // the text next to it.
      if (previous < 0 && !(kind & ET_SDATA) && !ended && append(" ", 1)) safe = length;
      if (kind == ET_KIND_TEXT) {
        const char* text = ETgetText(tree, e);
        for (const char* p = text; p && *p && !full; p++) {
          const char* escaped = *p == '<'   ? "&lt;"
                                : *p == '&' ? "&amp;"
                                : *p == '>' ? "&gt;"
                                : *p == '"' ? "&quot;"
                                            : nullptr;
          bool added = escaped ? append(escaped, strlen(escaped)) : append(p, 1);
          // Each escape is added whole or not at all, so a cut never splits "&amp;". The cut point
          // moves only after a punctuation or blank byte.
          if (added && (strItab_global[(unsigned char)*p] & (STR_PUNCT | STR_SPACE))) safe = length;
        }
      } else if (kind & ET_SDATA) {
        char html[1024];
        // A reference that cannot be built or does not fit is left out; one that fits is a place
        // to cut.
        if (_sdataHtml(tree, e, html, sizeof html) && append(html, strlen(html))) safe = length;
      }
    }
    previous = event;
    ended = event < 0 && (kind & ET_SDATA);
  }
  if (gen) ETdestroySequence(gen);
  if (full) length = safe;
  // Line breaks, tabs and form feeds become spaces in whatever is kept.
  for (size_t i = 0; i < length; i++)
    if (out[i] == '\n' || out[i] == '\r' || out[i] == '\t' || out[i] == '\f' || out[i] == '\v') out[i] = ' ';
  out[length] = '\0';
  return out;
}

void _advance(_IndexQuery* query, _IndexQueryFound* found) {
  // When no further hit exists, startElement 0 marks the query as spent; every hit test checks
  // that first.
  if (INDEXnextSeq(query, found) != 0) found->startElement = 0;
}

// Without a text callback every text counts as written; a 0 from the callback stops the page.
char _callText(QvlTextView* view, const char* text) { return view->text ? view->text(text, view->textData) : 1; }

// Escaped bytes text[from, to) to the text callback.
char _callRange(QvlTextView* view, const char* text, size_t from, size_t to) {
  // An empty or reversed range writes nothing and lets the page go on; otherwise the slice is
  // copied into g_piece and escaped.
  if (to <= from) return 1;
  char* piece = _reserve(&g_piece, to - from + 1);
  memcpy(piece, text + from, to - from);
  piece[to - from] = '\0';
  return _callText(view, QvlTextViewNukeLtAndAmp(piece));
}

// Byte offset of a hit word in the element's text (start, or one past its end); whole-element hits (word
// 0) give the start or the end of the text.
size_t _wordOffset(QvlTextView* view, eid element, long word, int end, size_t length) {
  // The hit's word number is made relative to the element: with the element's first word at 40,
  // word 42 gives index 3. A position that cannot be found, or that lies in another node, gives
  // the start or end of the whole text, and an offset past the text is held to its length.
  if (word <= 0) return end ? length : 0;
  long index = word - ETgetWordNum(view->tree, element) + 1;
  long offset = -1;
  eid node = 0;
  if (ETgetWordPosition(view->tree, element, index, &node, nullptr, &offset, end) < 0 || node != element ||
      offset < 0)
    return end ? length : 0;
  // The word's end is reported at its last character: the hit runs one byte past it.
  if (end) offset++;
  return (size_t)offset > length ? length : (size_t)offset;
}

}  // namespace

int QvlTextViewScriptKind(const char* word) {
  // Gives -1 for a null or unmatched word.
  if (!word) return -1;
  for (const KindEntry& k : kKinds)
    if (strncasecmp(word, k.word, strlen(k.word)) == 0) return k.kind;
  return -1;
}

const char* QvlTextViewNukeLtAndAmp(const char* text) {
  if (!text) return nullptr;
  // Text without any of the four characters comes back as the same pointer.
  if (!strpbrk(text, "<&>\"")) return text;
  size_t n = strlen(text);
  // Sized for the worst case of six bytes per character ("&quot;"). The result stays valid until
  // the next call.
  char* out = _reserve(&g_escaped, n * 6 + 1);
  char* o = out;
  for (const char* p = text; *p; p++) {
    const char* entity = *p == '<' ? "&lt;" : *p == '&' ? "&amp;" : *p == '>' ? "&gt;" : *p == '"' ? "&quot;" : nullptr;
    if (entity) {
      size_t len = strlen(entity);
      memcpy(o, entity, len);
      o += len;
    } else {
      *o++ = *p;
    }
  }
  *o = '\0';
  return out;
}

const char* QvlTextViewSdataText(_Et* tree, eid element, char* buffer, size_t size) {
  // Gives null for a missing or empty buffer or a node that is not SDATA. The MERO_SDATA value is
  // tried first as plain text; a value with markup, or one that does not fit, falls back to the
  // tree's own text of the entity.
  if (!buffer || size < 1 || !(ETgetElementType(tree, element) & ET_SDATA)) return nullptr;
  buffer[0] = '\0';
  char name[256];
  size_t length = 0;
  const char* value = _sdataName(tree, element, name, sizeof name) ? _sdataValue(name, &length) : nullptr;
  if (value && _sdataValueText(value, length, buffer, size)) return buffer;
  return ETgetSdataText(tree, element, buffer, (int)size);
}

QvlTextView* QvlTextViewNew(_BklBook* book, const char* sheetName) {
  if (!book || !sheetName) QVL_RAISE(QVL_EXC_POINTER);
  char dir[UTIL_PATH_SIZE + 8];
  const char* dataDir = book->context ? book->context->dataDir : nullptr;
  // A sheet name holding "/", or a style directory that cannot be derived, raises before anything
  // is allocated. Tree, index and variables are taken from the book, and the view does not free
  // them.
  if (strchr(sheetName, '/') || !UTILderiveStyleDir(dataDir, BKLinqBookDbase(book), BKLinqBookName(book),
                                                    book->et ? ETgetDtd(book->et) : "", dir, nullptr) ||
      !dir[0])
    QVL_RAISE(QVL_EXC_NOFULL);
  QvlTextView* view = (QvlTextView*)calloc(1, sizeof(QvlTextView));
  if (!view) QVL_RAISE(QVL_EXC_MALLOC);
  char file[UTIL_PATH_SIZE + 256];
  _Styles* sheet = nullptr;
  // The sheet is loaded only from a regular file whose path fits the buffer; otherwise it stays
  // null and QVL_EXC_NOFULL is raised below.
  if (snprintf(file, sizeof file, "%s/%s", dir, sheetName) < (int)sizeof file) {
    // A regular file only: opening a FIFO would wait for a writer.
    FILE* probe = OSfopenRegular(file);
    if (probe) {
      fclose(probe);
      // While the sheet loads, its name is marked as the sheet in use, and the one in use before
      // is put back afterwards.
      const char* sheetBefore = _QvlXolSheetInUse(sheetName);
      sheet = STYLESnewFromFile(BKLinqBookDbase(book), file);
      _QvlXolSheetInUse(sheetBefore);
    }
  }
  view->sheet = sheet;
  snprintf(view->sheetName, sizeof view->sheetName, "%s", sheetName);
  view->tree = book->et;
  view->index = book->index;
  view->vars = book->vars;
  // A book without a tree raises QVL_EXC_NOBOOK before a missing sheet is reported; a loaded sheet
  // is destroyed first.
  if (!view->tree) {
    if (sheet) STYLESdestroy(sheet);
    free(view);
    QVL_RAISE(QVL_EXC_NOBOOK);
  }
  if (!sheet) {
    free(view);
    QVL_RAISE(QVL_EXC_NOFULL);
  }
  STYLESsetIndexId(sheet, view->index);
  // The sheet's texts are HTML: an element's text its scripts insert is escaped as character data is.
  STYLESsetTextProc(sheet, _htmlText, nullptr);
  // The view is freed before the raise, since no caller gets it back.
  if (!view->index) {
    STYLESdestroy(sheet);
    free(view);
    QVL_RAISE(QVL_EXC_BADINDEX);
  }
  return view;
}

void QvlTextViewDelete(QvlTextView* view) {
  // Raises for null. Destroys only the sheet the view loaded; the tree and index stay with the
  // book.
  _requireView(view);
  if (view->sheet) STYLESdestroy(view->sheet);
  view->sheet = nullptr;
  free(view);
}

// Each setter stores a callback with the data pointer handed back to it; a null callback turns
// that output off.
#define QVL_SETTER(name, type, field, dataField)                  \
  void name(QvlTextView* view, type f, void* data) {              \
    _requireView(view);                                           \
    view->field = f;                                              \
    view->dataField = data;                                       \
  }
QVL_SETTER(QvlTextViewSetHeaderCallback, QvlTextHeaderCallback, header, headerData)
QVL_SETTER(QvlTextViewSetFooterCallback, QvlTextFooterCallback, footer, footerData)
QVL_SETTER(QvlTextViewSetTextCallback, QvlTextTextCallback, text, textData)
QVL_SETTER(QvlTextViewSetHitStartCallback, QvlTextHitCallback, hitStart, hitStartData)
QVL_SETTER(QvlTextViewSetHitEndCallback, QvlTextHitCallback, hitEnd, hitEndData)
QVL_SETTER(QvlTextViewSetInlineCallback, QvlTextInlineCallback, inlineCb, inlineData)
QVL_SETTER(QvlTextViewSetIconCallback, QvlTextIconCallback, icon, iconData)
QVL_SETTER(QvlTextViewSetScriptStartCallback, QvlTextInlineCallback, scriptStart, scriptStartData)
QVL_SETTER(QvlTextViewSetScriptEndCallback, QvlTextInlineCallback, scriptEnd, scriptEndData)
QVL_SETTER(QvlTextViewSetScrollPosCallback, QvlTextSimpleCallback, scrollPos, scrollPosData)
QVL_SETTER(QvlTextViewSetFoundTopLevelElementCallback, QvlTextSimpleCallback, topLevel, topLevelData)
#undef QVL_SETTER

int QvlTextViewDispatchText(QvlTextView* view, const char* text, _IndexQuery* query, _IndexQueryFound* found,
                            int event, char isData, eid element, long* bytes, int* hitNumber, long pageStart) {
  // Writes one piece of the page through the text callback and announces search hits around it.
  // Returns 0 when a callback asked to stop, else 1. bytes counts the text before escaping. With
  // no query or no hit left, data text is escaped and style texts go out as written.
  _requireView(view);
  if (bytes && text) *bytes += (long)strlen(text);
  if (!found || !query || found->startElement == 0) {
    if (!text) return 1;
    return _callText(view, isData ? QvlTextViewNukeLtAndAmp(text) : text) ? 1 : 0;
  }
  int localHits = 0;
  // hitNumber carries the running hit count across calls; without one the count starts again at
  // each call.
  if (!hitNumber) hitNumber = &localHits;
  // Style texts are never split. A hit opens before the text on the start event of its first
  // element, and closes after the text on the end event of its last element.
  if (!isData) {
    if (event > 0 && element == (eid)found->startElement) {
      (*hitNumber)++;
      if (view->hitStart) view->hitStart(pageStart, (unsigned long)found->startWord, *hitNumber, view->hitStartData);
    }
    if (text && *text && !_callText(view, text)) return 0;
    if (event < 0 && element == (eid)found->endElement) {
      if (view->hitEnd) view->hitEnd(pageStart, (unsigned long)found->endWord, *hitNumber, view->hitEndData);
      _advance(query, found);
    }
    return 1;
  }
  // Data text is written on its start event only. The loop cuts it at word offsets, so several
  // hits can open and close within one text node. For example, "hello world" with one hit on its
  // second word gives "hello ", hit start, "world", hit end, then the empty rest.
  if (event < 0 || !text) return 1;
  size_t length = strlen(text);
  size_t pos = 0;
  for (;;) {
    if (element == (eid)found->startElement) {
      size_t at = _wordOffset(view, element, found->startWord, 0, length);
      // The hit never starts before what is already written, so no text is repeated.
      if (at < pos) at = pos;
      if (!_callRange(view, text, pos, at)) return 0;
      pos = at;
      (*hitNumber)++;
      if (view->hitStart) view->hitStart(pageStart, (unsigned long)found->startWord, *hitNumber, view->hitStartData);
    }
    bool endsHere = element == (eid)found->endElement;
    // A hit that goes on past this element runs to the end of the text, and the function returns
    // with the hit still open.
    size_t end = endsHere ? _wordOffset(view, element, found->endWord, 1, length) : length;
    if (end < pos) end = pos;
    if (!_callRange(view, text, pos, end)) return 0;
    pos = end;
    if (!endsHere) return 1;
    if (view->hitEnd) view->hitEnd(pageStart, (unsigned long)found->endWord, *hitNumber, view->hitEndData);
    _advance(query, found);
    // The next hit starts in this same text, so cutting goes on from pos.
    if (found->startElement != 0 && (eid)found->startElement == element) continue;
    return _callRange(view, text, pos, length) ? 1 : 0;
  }
}

// Writes the page from start within root through the callbacks: the header, each node in document
// order up to stop (stop itself is not written), then the footer with the number of hits. Returns
// 1 when the walk ends, whether at the end of root, at stop, or because a callback asked to stop.
int QvlTextViewGenerateText(QvlTextView* view, long root, long top, long start, long stop, const char* query,
                            char revelatory, long scrollTarget, long* bytes) {
  if (!view || !view->tree || !view->sheet || !view->index) QVL_RAISE(QVL_EXC_POINTER);
  const char* sheetBefore = _QvlXolSheetInUse(view->sheetName);
  _Et* tree = view->tree;
  long count = ETgetNumElements(tree, 1);
  // Example: root 0 becomes 1. A top that is not an element becomes root's first child, or root
  // itself. A start that is not an element becomes top, and a start before root becomes root.
  if (root <= 0 || root > count) root = 1;
  if (top <= 0 || top > count) {
    eid first = ETgetFChild(tree, (eid)root);
    top = first ? (long)first : root;
  }
  if (start <= 0 || start > count) start = top;
  if (start < root) start = root;
  // 1 means the page begins at the scroll target or there is none. The header is told so, and the
  // scroll-position callback is then never called.
  char scrollFlag = (scrollTarget == 0 || scrollTarget == start) ? 1 : 0;
  eid container = ETgetContainer(tree, (eid)top);
  if (view->header) {
    _StyleStruct* h = STYLESqueryStyle(view->sheet, "#header", tree, container, 0, nullptr);
    view->header(_item(h, STYLE_TEXT_BEFORE), _item(h, STYLE_TEXT_AFTER), scrollFlag, view->headerData);
  }
  _Styles* working = view->sheet;
  _Styles* revealing = nullptr;
  // In revelatory mode a copy of the sheet marked with root is used, and the plain sheet if the
  // copy cannot be made. Header and footer always come from the plain sheet.
  if (revelatory) {
    revealing = STYLESnewFromSdb(view->sheet);
    if (revealing) {
      STYLESsetIndexId(revealing, view->index);
      STYLESsetRevelatoryEid(revealing, (unsigned long)root);
      working = revealing;
    }
  }
  _EtGen* gen = ETnewSequence(tree, (eid)root, (eid)start, 1, 1, 1);
  if (!gen) {
    if (revealing) STYLESdestroy(revealing);
    QVL_RAISE(QVL_EXC_ASSERT);
  }
  _IndexQuery* q = nullptr;
  _IndexQueryFound found;
  memset(&found, 0, sizeof found);
  if (query) {
    int flags = 0;
    char* text = QvlXolQueryText(query);
    q = INDEXnewQuery(view->index, text, &flags);
    free(text);
    // A query whose hit sequence cannot start has no hits, and one that cannot be made leaves q
    // null, so the page has no hits.
    if (q && INDEXsetSeq(q, &found) != 0) found.startElement = 0;
  }
  int hits = 0;
  eid e;
  int event;
  while (ETnextSequence(gen, &e, &event)) {
    if (stop > 0 && (long)e == stop) break;
    _StyleStruct* style = STYLESqueryStyle(working, nullptr, tree, e);
    if (event > 0 && view->topLevel && ETgetParent(tree, e) == (eid)top) view->topLevel(view->topLevelData);
    if (event > 0 && (long)e == scrollTarget && !scrollFlag && view->scrollPos) view->scrollPos(view->scrollPosData);
    while (q && found.startElement != 0 && (uint32_t)found.endElement < (uint32_t)e) _advance(q, &found);
    // 'o' shows everything and 't' keeps a text node's text out. 'c' keeps an element's own texts
    // but skips its inside, and 'a' writes nothing for the node and skips its inside. A missing
    // style counts as 'o'; a 0 value becomes 'o' without a message, and any other value is logged.
    char hide = style ? STYLESinqCharItem(style, STYLE_HIDE) : 'o';
    if (hide != 'o' && hide != 't' && hide != 'c' && hide != 'a') {
      if (hide) QvlLogError("invalid 'hide' style setting -- use one of t,c,a,o.");
      hide = 'o';
    }
    int type = ETgetElementType(tree, e);
    bool isData = (type & ET_TEXTNODE) != 0;
    const char* text = nullptr;
    // The text is empty for 'a'. A text node gives its text when it opens and is not hidden, a
    // closing element gives its after-text, and an SDATA node gives its replacement. Any other
    // opening element gives its before-text.
    if (hide == 'a') {
      text = "";
    } else if (isData) {
      if (hide != 't' && event > 0) text = ETgetText(tree, e);
    } else if (event < 0) {
      text = _item(style, STYLE_TEXT_AFTER);
    } else if (type & ET_SDATA) {
      text = _sdata(view, e);
    } else {
      text = _item(style, STYLE_TEXT_BEFORE);
    }
    const char* script = _item(style, STYLE_SCRIPT);
    if (script && event > 0) _action(view, script, true, e, view->scriptStart, view->scriptStartData);
    // When hits are looked for, the text is copied into g_copy first. Dispatch cuts data text into
    // slices in g_piece, which may hold this very text (an SDATA replacement), and would otherwise
    // overwrite what it is cutting.
    if (q && text) {
      size_t n = strlen(text);
      char* copy = _reserve(&g_copy, n + 1);
      memcpy(copy, text, n + 1);
      text = copy;
    }
    // A 0 from dispatch stops the walk; the footer is still written.
    if (!QvlTextViewDispatchText(view, text, q, &found, event, isData ? 1 : 0, e, bytes, &hits, start)) break;
    if (event > 0) {
      const char* inl = _item(style, STYLE_INLINE);
      if (inl) _action(view, inl, false, e, view->inlineCb, view->inlineData);
      const char* icon = _item(style, STYLE_ICON_TYPE);
      if (icon && view->icon) view->icon(icon, view->iconData);
      // After skipping the inside, the event is set to closing, so the script's end action runs at
      // once for this node.
      if (hide == 'a' || hide == 'c') {
        ETskipSequence(gen, e, -1);
        event = -1;
      }
    }
    if (script && event < 0) _action(view, script, true, e, view->scriptEnd, view->scriptEndData);
  }
  ETdestroySequence(gen);
  if (view->footer) {
    _StyleStruct* f = STYLESqueryStyle(view->sheet, "#footer", tree, container, 0, nullptr);
    view->footer(_item(f, STYLE_TEXT_BEFORE), _item(f, STYLE_TEXT_AFTER), hits, view->footerData);
  }
  if (q) INDEXdestroyQuery(q);
  if (revealing) STYLESdestroy(revealing);
  // The sheet in use before this page is put back.
  _QvlXolSheetInUse(sheetBefore);
  return 1;
}
