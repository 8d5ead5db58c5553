// The headless contents view and the text page range.
#include "gateway/books/qvtocview.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/attr.h"
#include "base/os.h"
#include "gateway/books/qvtextview.h"
#include "gateway/books/qvxolext.h"
#include "gateway/books/qvxolpage.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvlog.h"

namespace {

// Guard for entry points that need only the view itself: a null view raises QVL_EXC_POINTER rather
// than returning.
void _requireView(QvlTocView* view) {
  if (!view) QVL_RAISE(QVL_EXC_POINTER);
}

// Guard for calls that walk the tree and query styles: both the tree and the sheet must be set, as
// QvlTocViewNew leaves them when it succeeds.
void _requireExport(QvlTocView* view) {
  if (!view || !view->tree || !view->sheet) QVL_RAISE(QVL_EXC_POINTER);
}

// Reads an entry's element and level, and either output may be null. A negative entry, or one
// ETgetTocElement rejects, gives false and leaves the outputs untouched.
bool _read(QvlTocView* view, long entry, eid* element, int* level) {
  if (entry < 0) return false;
  eid e = 0;
  int l = 0;
  if (!ETgetTocElement(view->tree, entry, &e, &l)) return false;
  if (element) *element = e;
  if (level) *level = l;
  return true;
}

// Element of an entry, or 0 when the entry cannot be read, so callers test for 0 instead of
// catching an error.
eid _element(QvlTocView* view, long entry) {
  eid e = 0;
  return _read(view, entry, &e, nullptr) ? e : 0;
}

// Level of an entry, or 0 when the entry cannot be read.
int _level(QvlTocView* view, long entry) {
  int l = 0;
  return _read(view, entry, nullptr, &l) ? l : 0;
}

// These navigation helpers fold any negative answer from the tree into -1, so loops here end on a
// plain < 0 test. A negative entry is never passed on to the tree.
long _firstChild(QvlTocView* view, long entry) {
  if (entry < 0) return -1;
  long c = ETgetTocFirstChild(view->tree, entry);
  return c >= 0 ? c : -1;
}

long _rightSibling(QvlTocView* view, long entry) {
  if (entry < 0) return -1;
  long r = ETgetTocRightSibling(view->tree, entry);
  return r >= 0 ? r : -1;
}

long _leftSibling(QvlTocView* view, long entry) {
  if (entry < 0) return -1;
  long l = ETgetTocLeftSibling(view->tree, entry);
  return l >= 0 ? l : -1;
}

// Loads a named sheet from the book's style directory. It gives null when the directory cannot be
// derived or is empty, when the joined path would be cut, or when the file is no regular file.
_Styles* _loadSheet(_BklBook* book, const char* name) {
  char dir[UTIL_PATH_SIZE + 8];
  const char* dataDir = book->context ? book->context->dataDir : nullptr;
  if (!UTILderiveStyleDir(dataDir, BKLinqBookDbase(book), BKLinqBookName(book), ETgetDtd(book->et), dir,
                          nullptr) ||
      !dir[0])
    return nullptr;
  char file[UTIL_PATH_SIZE + 128];
  // snprintf returns the length it wanted, so a result at or past the buffer size means the path
  // was cut. A cut path could name some other file, so it is refused.
  if (snprintf(file, sizeof file, "%s/%s", dir, name) >= (int)sizeof file) return nullptr;
  // A regular file only: opening a FIFO would wait for a writer.
  FILE* probe = OSfopenRegular(file);
  if (!probe) return nullptr;
  // The probe only checks the file: STYLESnewFromFile opens it again by name.
  fclose(probe);
  return STYLESnewFromFile(BKLinqBookDbase(book), file);
}

// Appends text through the title table, keeping at most QVL_TOC_TITLE_MAX characters.
void _appendTitle(QvlTocView* view, char* buffer, size_t* length, const char* text) {
  // Null text is ignored. Bytes go through titleTable, which turns control characters into spaces,
  // and stop at QVL_TOC_TITLE_MAX, so the buffer needs QVL_TOC_TITLE_MAX + 1 bytes for the
  // terminator written after each call. Example: at length 78 with a maximum of 80, appending
  // "abc" adds only "ab".
  if (!text) return;
  for (const unsigned char* p = (const unsigned char*)text; *p && *length < QVL_TOC_TITLE_MAX; p++)
    buffer[(*length)++] = (char)view->titleTable[*p];
  buffer[*length] = '\0';
}

// The style's hide mode, with 'o' when there is no style or the item is unset. _entryTitle takes
// 'a' as skip the subtree, 'c' as write the before text and skip the content, and 't' as hide only
// character data.
char _hide(_StyleStruct* style) {
  if (!style) return 'o';
  char h = STYLESinqCharItem(style, STYLE_HIDE);
  return h ? h : 'o';
}

}  // namespace

// ---- creation

QvlTocView* QvlTocViewNew(_BklBook* book, const char* sheetName, const char* search, void* entryData) {
  // A null book or sheet name raises, as do running out of memory, a search on a book without
  // index and a failed copy of the search text. A bad sheet name, a book without element tree, no
  // loadable sheet or an unusable contents directory free the view and give null.
  if (!book || !sheetName) QVL_RAISE(QVL_EXC_POINTER);
  QvlTocView* view = (QvlTocView*)calloc(1, sizeof(QvlTocView));
  if (!view) QVL_RAISE(QVL_EXC_MALLOC);
  // The requested name must contain ".tv", fit in sheetName with its terminator and hold no slash,
  // so it stays a plain file name inside the style directory.
  if (!strstr(sheetName, ".tv") || strlen(sheetName) >= sizeof view->sheetName || strchr(sheetName, '/')) {
    free(view);
    return nullptr;
  }
  if (!book->et) {
    free(view);
    return nullptr;
  }
  view->tree = book->et;
  // Fallback order is the requested sheet, then tochtml.tv, then toc.tv. A fallback equal to the
  // requested name is skipped instead of being loaded twice.
  const char* names[3] = {sheetName, "tochtml.tv", "toc.tv"};
  _Styles* sheet = nullptr;
  for (int i = 0; i < 3 && !sheet; i++) {
    if (i > 0 && strcmp(names[i], sheetName) == 0) continue;
    // Info messages are muted while names are tried. The sheet in use is switched to each
    // candidate and then restored, so messages raised during loading name that candidate.
    QvlLogSuppressInfo(1);
    const char* sheetBefore = _QvlXolSheetInUse(names[i]);
    sheet = _loadSheet(book, names[i]);
    _QvlXolSheetInUse(sheetBefore);
    // Records which name actually loaded; that name later gives the contents directory and labels
    // messages about titles.
    if (sheet) snprintf(view->sheetName, sizeof view->sheetName, "%s", names[i]);
  }
  QvlLogSuppressInfo(0);
  if (!sheet) {
    free(view);
    return nullptr;
  }
  view->sheet = sheet;
  // The contents directory is the loaded sheet's name without ".tv", for example "tochtml.tv"
  // gives "tochtml". A name of 64 or more characters is cut to 63 first, so its suffix is not
  // stripped.
  char tdir[64];
  snprintf(tdir, sizeof tdir, "%s", view->sheetName);
  size_t n = strlen(tdir);
  if (n > 3 && strcmp(tdir + n - 3, ".tv") == 0) tdir[n - 3] = '\0';
  eid e0 = 0;
  int l0 = 0;
  // The view is refused unless the directory opens, entry 0 can be read and entry 0 has at least
  // one child.
  if (!ETopenTdir(view->tree, tdir) || !ETgetTocElement(view->tree, 0, &e0, &l0) ||
      ETgetTocFirstChild(view->tree, 0) < 0) {
    STYLESdestroy(sheet);
    free(view);
    return nullptr;
  }
  // An identity table except for backspace, bell, tab, form feed and vertical tab, which become
  // spaces in titles. Newline and carriage return pass unchanged.
  for (int i = 0; i < 256; i++) view->titleTable[i] = (unsigned char)i;
  view->titleTable[(unsigned char)'\b'] = view->titleTable[(unsigned char)'\a'] = ' ';
  view->titleTable[(unsigned char)'\t'] = view->titleTable[(unsigned char)'\f'] = ' ';
  view->titleTable[(unsigned char)'\v'] = ' ';
  view->entryData = entryData;
  // Exports start at level 1, and maxLevel bounds both the export recursion and DeepestLevel's
  // stack.
  view->level = 1;
  view->maxLevel = QVL_TOC_MAX_LEVEL;
  // The configured MERO_TOCDEPTH (at least 1) comes first: links and forms leave out a depth equal to it,
  // so it must be the depth a page shows when the request names none, or Expand to it (and Collapse to
  // it) would give the page it came from. The sheet's "levels" stands in when none is configured.
  const char* cfg = QvlCfgLookup("MERO_TOCDEPTH");
  if (cfg) {
    // A non-numeric value reads as 0 and is raised to 1. Values past INT_MAX are clamped.
    long configured = strtol(cfg, nullptr, 10);
    view->tocDepth = configured < 1 ? 1 : (configured > INT_MAX ? INT_MAX : (int)configured);
  } else {
    char levels[32];
    const char* attrs = STYLESinqSheetAttributes(sheet);
    // A missing or unreadable levels attribute gives 0, and so does a value below 1 by the next
    // line's test; both end at the default depth of 2.
    view->tocDepth = (attrs && UTILgetAttrCS(attrs, "levels", levels, sizeof levels)) ? atoi(levels) : 0;
  }
  if (view->tocDepth < 1) view->tocDepth = 2;
  view->index = book->index;
  if (search) {
    // Searching needs the full-text index. Without one, the sheet and view are freed before
    // raising.
    if (!book->index) {
      STYLESdestroy(sheet);
      free(view);
      QVL_RAISE(QVL_EXC_BADINDEX);
    }
    int flags = 0;
    // The module's message count and the cleared problem state are captured before the query is
    // built. They are handed, with the query's flags, to _QvlXolNoteSearchProblem when the query
    // cannot be built.
    unsigned long messages = QvlLogModuleMessageCount();
    _QvlXolClearSearchProblem();
    char* text = QvlXolQueryText(search);
    view->query = INDEXnewQuery(book->index, text, &flags);
    free(text);
    // A query that cannot be built leaves view->query null but still keeps the search text, so hit
    // counts then read 0 instead of -1 (see _hits).
    if (!view->query) _QvlXolNoteSearchProblem(flags, messages, search);
    view->search = strdup(search);
    if (!view->search) QVL_RAISE(QVL_EXC_MALLOC);
  }
  // Set even when no search was given, in which case book->index may be null.
  STYLESsetIndexId(sheet, book->index);
  // -1 marks no location. A locationLevel of -1 makes IsExpanded and IsScrollPoint answer 0. A
  // navDepth of -1 lets RenderInfo fall back to the location's level.
  view->location = -1;
  view->locationLevel = -1;
  view->navDepth = -1;
  view->exportEntry = 0;
  return view;
}

// Raises for a null view. Frees the sheet, the query and the search copy; the tree, taken from the
// book, is not freed.
void QvlTocViewDelete(QvlTocView* view) {
  _requireView(view);
  if (view->sheet) STYLESdestroy(view->sheet);
  view->sheet = nullptr;
  if (view->query) INDEXdestroyQuery(view->query);
  view->query = nullptr;
  free(view->search);
  view->search = nullptr;
  free(view);
}

// ---- location and settings

long QvlTocViewGetRoot(QvlTocView* view, eid element) {
  // Finds the contents entry an element belongs to. It checks the element's own entry, then its
  // left sisters nearest first, and repeats this for each ancestor. The answer is -1 when nothing
  // is found up to the top, and it raises when the directory has no entry 0.
  _requireView(view);
  if (!_read(view, 0, nullptr, nullptr)) QVL_RAISE(QVL_EXC_BADTDIR);
  for (eid e = element; e; e = ETgetParent(view->tree, e)) {
    long idx = ETgetTocRootIdx(view->tree, e);
    if (idx >= 0) return idx;
    for (eid s = ETgetLSister(view->tree, e); s; s = ETgetLSister(view->tree, s)) {
      idx = ETgetTocRootIdx(view->tree, s);
      if (idx >= 0) return idx;
    }
  }
  return -1;
}

long QvlTocViewGetFirstChild(QvlTocView* view, long entry) {
  _requireView(view);
  return _firstChild(view, entry);
}

// A value of 0 or less leaves the setting alone, and the current value is returned either way, so
// passing 0 just reads it.
int QvlTocViewSetNavDepth(QvlTocView* view, int n) {
  _requireView(view);
  if (n > 0) view->navDepth = n;
  return view->navDepth;
}

// Same rule as the navigation depth: n <= 0 only reads the value.
int QvlTocViewSetTocDepth(QvlTocView* view, int n) {
  _requireView(view);
  if (n > 0) view->tocDepth = n;
  return view->tocDepth;
}

int QvlTocViewDeepestLevel(QvlTocView* view) {
  _requireView(view);
  // Depth-first over first children and right siblings, the top entry at level 1. The walk is bounded, so
  // that a damaged contents file whose links run in a circle cannot hold the request: past the bound the
  // answer is 0 (not known).
  long stack[QVL_TOC_MAX_LEVEL + 1];
  int depth = 0, deepest = 0;
  long steps = 0;
  // stack[d] holds the entry being visited at depth d. A -1 there means that level's siblings are
  // used up, so the walk pops and moves the parent on to its right sibling.
  stack[0] = 0;
  while (depth >= 0) {
    long entry = stack[depth];
    if (entry < 0) {
      if (--depth >= 0) stack[depth] = _rightSibling(view, stack[depth]);
      continue;
    }
    if (++steps > 4L * 1024 * 1024) return 0;
    if (depth + 1 > deepest) deepest = depth + 1;
    // At maxLevel the children are not entered, so the QVL_TOC_MAX_LEVEL + 1 slots suffice and the
    // answer is at most maxLevel.
    if (depth + 1 >= view->maxLevel) {
      stack[depth] = _rightSibling(view, entry);
      continue;
    }
    stack[++depth] = _firstChild(view, entry);
  }
  return deepest;
}

// Sets the location and the entry that sibling exports start from, and rebuilds path from the
// entry's ancestors. With entry -1, locationLevel becomes -1 and path is left all -1.
long QvlTocViewSetLocation(QvlTocView* view, long entry) {
  _requireView(view);
  view->location = entry;
  view->exportEntry = entry;
  view->parentElement = 0;
  for (int i = 0; i < QVL_TOC_MAX_LEVEL - 1; i++) view->path[i] = -1;
  int level = _level(view, entry);
  // Levels are capped, so locationLevel - 2, as used by IsScrollPoint and _locationParent, stays
  // below QVL_TOC_MAX_LEVEL - 1.
  if (level > QVL_TOC_MAX_LEVEL) level = QVL_TOC_MAX_LEVEL;
  view->locationLevel = entry >= 0 ? level : -1;
  // path[k] holds the ancestor at level k + 1; ancestors below the deepest kept level are left out.
  for (long p = entry >= 0 ? QvlExtGetTocParent(view->tree, entry) : -1; p >= 0; p = QvlExtGetTocParent(view->tree, p)) {
    int l = _level(view, p);
    // Example: an entry at level 4 under ancestors at levels 3, 2 and 1 gets path[2], path[1] and
    // path[0] set to them. An ancestor read at level 0 is skipped.
    if (l >= 1 && l - 1 < QVL_TOC_MAX_LEVEL - 1) view->path[l - 1] = p;
  }
  return entry;
}

void QvlTocViewSetCallback(QvlTocView* view, QvlTocEntryCallback function) {
  _requireView(view);
  view->entryCallback = function;
}

void QvlTocViewSetHeaderCallback(QvlTocView* view, QvlTocHeaderCallback function, void* data) {
  _requireView(view);
  view->headerCallback = function;
  view->headerData = data;
}

// An entry is expanded when it is a proper ancestor of the location, found in path slots 0 to
// locationLevel - 2. A location at level 3 checks path[0] and path[1], and the location itself is
// never expanded.
int QvlTocViewIsExpanded(QvlTocView* view, long entry) {
  _requireView(view);
  if (entry < 0) return 0;
  for (int k = 0; k < view->locationLevel - 1 && k < QVL_TOC_MAX_LEVEL - 1; k++)
    if (view->path[k] == entry) return 1;
  return 0;
}

// True only for the location's direct parent. A location at level 1, or no location, has none.
int QvlTocViewIsScrollPoint(QvlTocView* view, long entry) {
  _requireView(view);
  return view->locationLevel >= 2 && entry >= 0 && view->path[view->locationLevel - 2] == entry;
}

// ---- titles

namespace {
char* _entryTitle(QvlTocView* view, long entry, char* buffer);
}  // namespace

// Raises for an incomplete view or a null buffer. The buffer must hold QVL_TOC_TITLE_MAX + 1
// bytes.
char* QvlTocViewEntryTitle(QvlTocView* view, long entry, char* buffer) {
  _requireExport(view);
  if (!buffer) QVL_RAISE(QVL_EXC_POINTER);
  // The title's styles and scripts come from the contents sheet: messages meanwhile are about it.
  const char* sheetBefore = _QvlXolSheetInUse(view->sheetName);
  char* title = _entryTitle(view, entry, buffer);
  _QvlXolSheetInUse(sheetBefore);
  return title;
}

namespace {

// The entry element's style picks the element the title is read from. An empty title tag means the
// entry element itself. A tag starting with '#' or '"' makes the style's before text the literal
// title. A positive number names an element directly. Any other tag names a child of the entry
// element.
char* _entryTitle(QvlTocView* view, long entry, char* buffer) {
  buffer[0] = '\0';
  size_t length = 0;
  eid element = 0;
  // An entry that reaches here must be readable; failing that counts as an internal error.
  if (!_read(view, entry, &element, nullptr)) QVL_RAISE(QVL_EXC_ASSERT);
  _Et* tree = view->tree;
  _StyleStruct* style = STYLESqueryStyle(view->sheet, nullptr, tree, element);
  eid titleElement = 0;
  bool literal = false;
  if (style) {
    const char* tag = STYLESinqStringItem(style, STYLE_TITLE_TAG);
    if (!tag || !*tag) {
      titleElement = element;
    } else if (tag[0] == '#' || tag[0] == '"') {
      titleElement = element;
      literal = true;
    } else {
      char* end = nullptr;
      long n = strtol(tag, &end, 10);
      // The number must be the whole tag. A number past ETgetNumElements(tree, 1), for example
      // "12" when that count is 10, gives 0, the no-title case.
      if (end != tag && *end == '\0' && n > 0)
        titleElement = (eid)n <= (eid)ETgetNumElements(tree, 1) ? (eid)n : 0;
      else
        titleElement = ETgetNamedChild(tree, element, tag);
    }
    if (titleElement && !literal) {
      _StyleStruct* ts = STYLESqueryStyle(view->sheet, nullptr, tree, titleElement);
      // A title element the sheet hides fully ('a') counts as no title.
      if (_hide(ts) == 'a') titleElement = 0;
    }
  }
  if (!titleElement) {
    // Without a title element, the style object STYLESqueryStyle returned is itself rewritten, so
    // the entry shows as "---" on a line of its own.
    if (style) {
      STYLESsetStringItem(style, STYLE_TEXT_BEFORE, "---");
      STYLESsetCharItem(style, STYLE_HIDE, 'o');
      STYLESsetCharItem(style, STYLE_BREAK_BEFORE, 'l');
      STYLESsetCharItem(style, STYLE_BREAK_AFTER, 'l');
    }
    _appendTitle(view, buffer, &length, "---");
    return buffer;
  }
  if (literal) {
    _appendTitle(view, buffer, &length, STYLESinqStringItem(style, STYLE_TEXT_BEFORE));
  } else {
    // Walks the title element's subtree until the title is full. A positive event writes character
    // data or the before text; any other event writes the after text.
    _EtGen* gen = ETnewSequence(tree, titleElement, titleElement, 1, 1, 1);
    eid e;
    int event;
    while (gen && length < QVL_TOC_TITLE_MAX && ETnextSequence(gen, &e, &event)) {
      _StyleStruct* s = STYLESqueryStyle(view->sheet, nullptr, tree, e);
      char hide = _hide(s);
      int type = ETgetElementType(tree, e);
      bool data = (type & ET_TEXTNODE) != 0;
      switch (hide) {
        case 'a':
          // Skipped at the element's start; at its other events nothing is added.
          if (event > 0) ETskipSequence(gen, e, -1);
          continue;
        case 'c':
        case 'o':
        case 't':
          if (event > 0) {
            const char* before = !data && s ? STYLESinqStringItem(s, STYLE_TEXT_BEFORE) : nullptr;
            if (data) {
              // 't' hides only character data, so an element's before and after text still show.
              if (hide != 't') _appendTitle(view, buffer, &length, ETgetText(tree, e));
            } else if ((type & ET_SDATA) && (!before || !*before)) {
              // An entity reference the sheet writes nothing for: the character the page's text shows.
              char shown[256];
              _appendTitle(view, buffer, &length, QvlTextViewSdataText(tree, e, shown, sizeof shown));
            } else {
              _appendTitle(view, buffer, &length, before);
            }
            // 'c' writes the before text, skips the content and writes the after text right away.
            if (hide == 'c') {
              ETskipSequence(gen, e, -1);
              if (!data && s) _appendTitle(view, buffer, &length, STYLESinqStringItem(s, STYLE_TEXT_AFTER));
            }
          } else if (!data && s) {
            _appendTitle(view, buffer, &length, STYLESinqStringItem(s, STYLE_TEXT_AFTER));
          }
          break;
        default:
          // A hide value outside a, c, o and t counts as an internal error. The sequence is freed
          // first, because the raise leaves this function.
          ETdestroySequence(gen);
          QVL_RAISE(QVL_EXC_ASSERT);
      }
    }
    if (gen) ETdestroySequence(gen);
  }
  // A title that comes out empty, for example one whose content is all hidden, reads "<Untitled>".
  // The size given assumes a QVL_TOC_TITLE_MAX + 1 byte buffer.
  if (!buffer[0]) snprintf(buffer, QVL_TOC_TITLE_MAX + 1, "%s", "<Untitled>");
  return buffer;
}

}  // namespace

// ---- exports

namespace {

// Gives -1 when no search was asked for. A search whose query failed, or a negative frequency,
// reports 0.
long _hits(QvlTocView* view, eid element) {
  long hits = view->query ? INDEXgetFreq(view->query, element) : -1;
  if (hits < 0 && view->search) hits = 0;
  return hits;
}

// The location's parent entry from path, or -1 for a location above level 2 or no location.
long _locationParent(QvlTocView* view) {
  if (view->locationLevel < 2) return -1;
  return view->path[view->locationLevel - 2];
}

}  // namespace

// Reports exportEntry and its right siblings at the current level, and recurses into an entry's
// children when it is expanded or the level is shallower than tocDepth. level and parentElement
// are restored after each descent; exportEntry is left at the last child list visited.
void QvlTocViewExportSiblingEntries(QvlTocView* view) {
  _requireExport(view);
  char title[QVL_TOC_TITLE_MAX + 1];
  for (long entry = view->exportEntry; entry >= 0; entry = _rightSibling(view, entry)) {
    eid element = 0;
    if (!_read(view, entry, &element, nullptr)) QVL_RAISE(QVL_EXC_ASSERT);
    QvlTocViewEntryTitle(view, entry, title);
    char scroll = 0;
    // The scroll mark armed by ExportSingleEntry goes to one entry: the location, or, when the
    // location is 0 or -1, the first entry reached. It is cleared once given.
    if (view->scrollPending && (view->location <= 0 || entry == view->location)) {
      scroll = 1;
      view->scrollPending = 0;
    }
    long child = _firstChild(view, entry);
    char expanded = 0;
    long childElement = 0;
    if (child >= 0) {
      expanded = (char)QvlTocViewIsExpanded(view, entry);
      childElement = (long)_element(view, child);
      // An entry with children that is the location's parent takes the mark if it is still
      // pending.
      if (view->scrollPending && entry == _locationParent(view)) {
        scroll = 1;
        view->scrollPending = 0;
      }
    }
    if (view->entryCallback) {
      char go = view->entryCallback(title, (long)element, childElement, view->parentElement, _hits(view, element),
                                    view->level, view->tocDepth, child >= 0, expanded,
                                    entry == view->location, scroll, view->entryData);
      // A zero answer ends only this sibling list; the level above continues with its next
      // sibling.
      if (!go) return;
    }
    // Example: with tocDepth 2, every level-1 entry opens its children, while a level-2 entry
    // opens only when it lies on the location's path.
    if (child >= 0 && (expanded || view->level < view->tocDepth) && view->level < view->maxLevel) {
      long savedParent = view->parentElement;
      view->level++;
      view->exportEntry = child;
      view->parentElement = (long)element;
      QvlTocViewExportSiblingEntries(view);
      view->level--;
      view->parentElement = savedParent;
    }
  }
}

// Passes the entry to the header callback only when its title is not empty, with a hit count of 0
// when there is no query or the count is negative. It then arms the scroll mark and, when asked,
// exports the children one level down. parentElement is not restored afterwards.
void QvlTocViewExportSingleEntry(QvlTocView* view, int descend) {
  _requireExport(view);
  long entry = view->exportEntry;
  eid element = 0;
  if (!_read(view, entry, &element, nullptr)) QVL_RAISE(QVL_EXC_ASSERT);
  char title[QVL_TOC_TITLE_MAX + 1];
  QvlTocViewEntryTitle(view, entry, title);
  if (title[0] && view->headerCallback) {
    long hits = view->query ? INDEXgetFreq(view->query, element) : 0;
    view->headerCallback(title, (long)element, view->search, hits < 0 ? 0 : hits, view->headerData);
  }
  // Armed here and used by the first matching entry in ExportSiblingEntries. Without a descent it
  // stays armed for later exports.
  view->scrollPending = 1;
  long child = _firstChild(view, entry);
  if (descend && child >= 0 && view->level < view->maxLevel) {
    view->level++;
    view->exportEntry = child;
    view->parentElement = (long)element;
    QvlTocViewExportSiblingEntries(view);
    view->level--;
  }
}

void QvlTocViewExportEntireToc(QvlTocView* view) {
  _requireExport(view);
  view->level = 1;
  view->parentElement = 1;
  view->exportEntry = 0;
  QvlTocViewExportSingleEntry(view, 1);
}

// Reports the location's ancestors top-down, level 1 first, each without its children, and raises
// when there is no location. Slots SetLocation left at -1 are skipped.
void QvlTocViewExportAncestors(QvlTocView* view) {
  _requireExport(view);
  if (view->location < 0) QVL_RAISE(QVL_EXC_POINTER);
  for (int k = 0; k < view->locationLevel - 1 && k < QVL_TOC_MAX_LEVEL - 1; k++) {
    if (view->path[k] < 0) continue;
    view->exportEntry = view->path[k];
    QvlTocViewExportSingleEntry(view, 0);
  }
}

// Reports each child of the location without its own children, and raises when there is no
// location.
void QvlTocViewExportChildren(QvlTocView* view) {
  _requireExport(view);
  if (view->location < 0) QVL_RAISE(QVL_EXC_POINTER);
  for (long c = _firstChild(view, view->location); c >= 0; c = _rightSibling(view, c)) {
    view->exportEntry = c;
    QvlTocViewExportSingleEntry(view, 0);
  }
}

// ---- hits

namespace {

// Sets the view's hit walk at the first hit at or after the location's element; false without a query or
// such a hit.
bool _seek(QvlTocView* view, _IndexQueryFound* found, eid* from) {
  *from = view->location >= 0 ? _element(view, view->location) : 1;
  // A location that is -1 or cannot be read falls back to element 1.
  if (!*from) *from = 1;
  if (!view->query) return false;
  memset(found, 0, sizeof *found);
  found->startElement = (int32_t)*from;
  found->startWord = 0;
  // 0 from INDEXsetSeqFrom is taken as success, with found filled with the hit it landed on.
  return INDEXsetSeqFrom(view->query, found) == 0;
}

}  // namespace

eid QvlTocViewFindNextHitElement(QvlTocView* view) {
  _requireView(view);
  _IndexQueryFound found;
  eid from;
  if (!_seek(view, &found, &from)) return 0;
  // Only a hit in a later element counts; a hit inside the from element itself gives 0.
  return (eid)found.startElement > from ? (eid)found.startElement : 0;
}

eid QvlTocViewFindPreviousHitElement(QvlTocView* view) {
  _requireView(view);
  _IndexQueryFound found;
  eid from;
  if (!_seek(view, &found, &from)) return 0;
  // A hit inside the location's own element is the answer. Otherwise the walk steps back one hit
  // from the first hit after it, and only an earlier element counts.
  if ((eid)found.startElement == from) return from;
  if (INDEXprevSeq(view->query, &found) != 0) return 0;
  return (eid)found.startElement < from ? (eid)found.startElement : 0;
}

// ---- the text page range

namespace {

// The element a page for this entry starts at: a second-level entry takes in the sister elements before
// it that have no contents entry of their own.
eid _pageElement(QvlTocView* view, long entry) {
  eid e = 0;
  int level = 0;
  if (!_read(view, entry, &e, &level)) return 0;
  if (level == 2) {
    // Left sisters are taken in until one with its own contents entry, or element 1, is met.
    for (eid s = ETgetLSister(view->tree, e); s && s != 1; s = ETgetLSister(view->tree, s)) {
      if (ETgetTocRootIdx(view->tree, s) >= 0) break;
      e = s;
    }
  }
  return e;
}

// True when the entry element's data stays within budget as QvlXolExtDataExceedsSize measures it.
bool _fits(QvlTocView* view, long entry, int budget) {
  return !QvlXolExtDataExceedsSize(view->tree, _element(view, entry), 1, budget, nullptr);
}

// Picks the entry a page starts at near entry, with depth raised to at least 2 first. An entry at
// or above depth, or one too big, goes down first children until one fits or none is left.
long _pageEntry(QvlTocView* view, long entry, int budget, int* depth) {
  if (*depth < 2) *depth = 2;
  int level = _level(view, entry);
  if (level <= *depth || !_fits(view, entry, budget)) {
    while (!_fits(view, entry, budget)) {
      long child = _firstChild(view, entry);
      if (child < 0) break;
      entry = child;
      level++;
    }
  } else {
    // A deeper entry that fits climbs while the parent fits and it is still below depth. Example:
    // with depth 2 and a fitting level-4 entry, it climbs through a fitting level-3 parent to a
    // fitting level-2 ancestor. If the level-3 parent is too big, it stays at level 4.
    while (level > *depth) {
      long parent = QvlExtGetTocParent(view->tree, entry);
      if (parent < 0 || !_fits(view, parent, budget)) break;
      entry = parent;
      level--;
    }
  }
  level = _level(view, entry);
  // Depth follows the chosen entry's level unless that level is 1 or unreadable, so a deeper page
  // makes the later navigation use that depth.
  if (level > 1) *depth = level;
  return entry;
}

}  // namespace

// Works out a text page for the location: the element range from start up to stop, the previous
// and next page and section elements, the navigation depth D, the measured size, and flags for a
// page over budget and a cut page. A hint above 0 replaces the computed side, and any output
// pointer may be null.
QvlTocView* QvlTocViewGetTextPageRenderInfo(QvlTocView* view, int budget, long nextHint, long prevHint,
                                            long* start, long* stop, long* nextPage, long* prevPage,
                                            long* nextSection, long* prevSection, int* navDepth, int* size,
                                            char* tooBig, char* cut) {
  _requireView(view);
  if (!view->tree) QVL_RAISE(QVL_EXC_POINTER);
  long L = view->location;
  // Raises when there is no location. A location that cannot be read raises as a bad contents
  // directory.
  if (L == -1) QVL_RAISE(QVL_EXC_ASSERT);
  eid E = 0;
  int V = 0;
  if (!_read(view, L, &E, &V)) QVL_RAISE(QVL_EXC_BADTDIR);
  int D = view->navDepth;
  if (D < V) D = V;
  long startElement = _pageElement(view, L);
  long prevPageElement = 0, prevSectionElement = 0;

  // Previous side.
  if (L == 0 && V == 1) {
    long one = 1;
    if (_read(view, one, &E, &V)) {
      L = one;
      startElement = _pageElement(view, L);
      D = V;
    }
  } else if (L == 1 && _level(view, 0) == 1) {
    // The first entry below the book's top entry: nothing before it.
  } else if (prevHint > 0) {
    prevPageElement = prevSectionElement = prevHint;
  } else {
    // The previous section is the left sibling, else the parent, else none (0).
    long left = _leftSibling(view, L);
    long parent = QvlExtGetTocParent(view->tree, L);
    prevSectionElement = left >= 0 ? _element(view, left) : parent >= 0 ? _element(view, parent) : 0;
    long pe = -1;
    // At the navigation depth, the previous page is the left sibling or the parent. Shallower, a
    // first child steps back to its parent, and other entries take the entry
    // QvlExtGetTocFirstNonAncestor gives, adjusted by _pageEntry, which may change D.
    if (V == D) {
      pe = left >= 0 ? left : parent;
    } else if (V < D) {
      if (left < 0) {
        pe = parent;
      } else {
        long before = QvlExtGetTocFirstNonAncestor(view->tree, L);
        pe = before >= 0 ? _pageEntry(view, before, budget, &D) : -1;
      }
    } else {
      // D was raised to at least V above, so a level deeper than D is an internal error.
      QVL_RAISE(QVL_EXC_ASSERT);
    }
    prevPageElement = pe >= 0 ? _element(view, pe) : 0;
  }

  // Next side.
  long stopElement = 0, nextPageElement = 0, nextSectionElement = 0;
  if (nextHint > 0) {
    nextPageElement = nextSectionElement = nextHint;
    // With a next hint, the page stops where the page of the hint's contents entry begins. A hint
    // that belongs to no entry gives stop 0.
    long r = QvlTocViewGetRoot(view, (eid)nextHint);
    stopElement = r >= 0 ? _pageElement(view, r) : 0;
  } else {
    // Without a hint, the next section is the entry QvlExtGetTocFirstNonChild gives. Above the
    // navigation depth, the next page is the location's first child when it has one.
    long after = QvlExtGetTocFirstNonChild(view->tree, L);
    nextSectionElement = after >= 0 ? _element(view, after) : 0;
    long ne = after;
    if (V < D) {
      long child = _firstChild(view, L);
      ne = child >= 0 ? child : after;
    }
    nextPageElement = ne >= 0 ? _element(view, ne) : 0;
    stopElement = ne >= 0 ? _pageElement(view, ne) : 0;
  }

  // Size check.
  long measured = 0;
  char big = 0, isCut = 0;
  // When the next page equals the next section, an over-budget location element is cut at its
  // first child's page element, which becomes both stop and next page. When they differ, the page
  // already ends at a child, so it is marked cut unmeasured and size reports 0.
  if (nextPageElement == nextSectionElement) {
    if (QvlXolExtDataExceedsSize(view->tree, E, 1, budget, &measured)) {
      big = 1;
      long child = _firstChild(view, L);
      if (child >= 0) {
        stopElement = nextPageElement = _pageElement(view, child);
        isCut = 1;
      }
    }
  } else {
    isCut = 1;
  }

  if (start) *start = startElement;
  if (stop) *stop = stopElement;
  if (nextPage) *nextPage = nextPageElement;
  if (prevPage) *prevPage = prevPageElement;
  if (nextSection) *nextSection = nextSectionElement;
  if (prevSection) *prevSection = prevSectionElement;
  if (navDepth) *navDepth = D;
  if (size) *size = (int)measured;
  if (tooBig) *tooBig = big;
  if (cut) *cut = isCut;
  return view;
}

// ---- dump

void DBGdumpTdir(_Et* tree) {
  // Prints each contents entry to stderr, indented by level, and marks broken links. RL means the
  // right sibling's left sibling is not this entry, and LR the reverse. PC means the entry is
  // missing from its parent's child list. CP means its first child names another parent. Entries
  // at level 4 or deeper print only when marked.
  if (!tree) QVL_RAISE(QVL_EXC_POINTER);
  fprintf(stderr, "TDIR DUMP:\n");
  long idx = 0;
  // The last entry QvlExtGetTocLast finds from entry 0 is compared at the end with the last index
  // read.
  long lastFound = QvlExtGetTocLast(tree, 0);
  for (;; idx++) {
    eid e = 0;
    int level = 0;
    if (!ETgetTocElement(tree, idx, &e, &level)) break;
    long r = ETgetTocRightSibling(tree, idx), l = ETgetTocLeftSibling(tree, idx);
    long c = ETgetTocFirstChild(tree, idx);
    long p = QvlExtGetTocParent(tree, idx);
    char line[512];
    size_t n = 0;
    line[0] = '\0';
    // n counts what snprintf wanted, so the later appends pass a size of 0 once n reaches the
    // buffer size.
    for (int i = 0; i < level && n + 3 < sizeof line; i++) n += snprintf(line + n, sizeof line - n, "|-");
    bool marked = false;
    if (r >= 0 && ETgetTocLeftSibling(tree, r) != idx) {
      n += snprintf(line + n, n < sizeof line ? sizeof line - n : 0, "**RL(%ld)**", r);
      marked = true;
    }
    if (l >= 0 && ETgetTocRightSibling(tree, l) != idx) {
      n += snprintf(line + n, n < sizeof line ? sizeof line - n : 0, "**LR(%ld)**", l);
      marked = true;
    }
    if (p >= 0) {
      bool among = false;
      for (long s = ETgetTocFirstChild(tree, p); s >= 0 && !among; s = ETgetTocRightSibling(tree, s))
        among = s == idx;
      if (!among) {
        n += snprintf(line + n, n < sizeof line ? sizeof line - n : 0, "**PC(%ld)**", p);
        marked = true;
      }
    }
    if (c >= 0 && QvlExtGetTocParent(tree, c) != idx) {
      n += snprintf(line + n, n < sizeof line ? sizeof line - n : 0, "**CP(%ld)**", c);
      marked = true;
    }
    if (level < 4 || marked)
      fprintf(stderr, "%s(I=%ld, E=%ld, R=%ld, L=%ld, P=%ld, C=%ld)\n", line, idx, (long)e, r, l, p, c);
  }
  if (lastFound != idx - 1) fprintf(stderr, "TOC LAST MISMATCH: %ld (breadth-first tdir?)\n", lastFound);
  fprintf(stderr, "===============================================\n");
}
