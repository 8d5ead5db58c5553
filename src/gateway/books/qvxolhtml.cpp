// The full-text page, the contents page and the small contents of full-text pages.
#include "gateway/books/qvxolhtml.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "gateway/books/qvtextview.h"
#include "gateway/books/qvtocview.h"
#include "gateway/books/qvxoladdr.h"
#include "gateway/books/qvxolpage.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvforms.h"
#include "gateway/qvhtml.h"
#include "gateway/qvstatus.h"

namespace {

// Doctype that _writeHead puts before the HTML element of every full-text page, plain or not.
const char kDoctype[] = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\n";

// Removes each listed key from env in turn, so callers strip a fixed set of engine-owned keys with
// one call.
void _envDrop(QvlList* env, std::initializer_list<const char*> names) {
  for (const char* n : names) QvlFormsEnvRemove(env, n);
}

// A copy the caller may change freely; a null environment yields a new empty list, so no caller
// has to handle a missing environment.
QvlList* _clone(QvlList* env) { return env ? QvlFormsEnvClone(env) : QvlListNew(); }

// Case-insensitive, so "true" and "TRUE" both count; a null value is false.
bool _isTrue(const char* value) { return value && strcasecmp(value, "TRUE") == 0; }

// True only when the key is set to TEXT in any case; an unset key is false, which its callers turn
// into image mode.
bool _textMode(const char* key) {
  const char* v = QvlCfgLookup(key);
  return v && strcasecmp(v, "TEXT") == 0;
}

// Whether a "minitocs" key allows the top or bottom contents.
bool _miniTocs(const char* which) {
  // Unset or BOTH allows both places; otherwise the value's first letters must match which, so TOP
  // allows "TOP" but not "BOTTOM", and a value like NONE allows neither.
  const char* v = QvlCfgLookup("MERO_MINITOCS");
  return !v || strcasecmp(v, "BOTH") == 0 || strncasecmp(v, which, strlen(which)) == 0;
}

// A live button to link, or a dead one when link is null; the generated markup is duplicated so
// the caller owns and frees it.
char* _button(QvlHtmlButtonType type, const char* link, char images, const char* base) {
  return _QvlXolDup(link ? QvlHtmlGenerateButton(type, link, images, base) : QvlHtmlGenerateDeadButton(type, images, base));
}

// Formats "next,prev,depth", e.g. next 0, prev 12, depth 3 gives "0,12,3"; three longs always fit
// in 96 bytes.
char* _hints(long next, long prev, long depth) {
  char buffer[96];
  snprintf(buffer, sizeof buffer, "%ld,%ld,%ld", next, prev, depth);
  return _QvlXolDup(buffer);
}

// The search of the full-text bars' message, escaped: a quoted phrase loses its enclosing double quotes,
// since the message puts its own around it.
char* _messageQuery(const char* search) {
  // Only a string at least two long with quotes at both ends is unwrapped: "\"red fox\"" (n = 9)
  // becomes "red fox", "\"\"" becomes empty, and a lone quote is escaped as it stands.
  size_t n = strlen(search);
  if (n >= 2 && search[0] == '"' && search[n - 1] == '"') {
    char* inner = strndup(search + 1, n - 2);
    if (!inner) QVL_RAISE(QVL_EXC_MALLOC);
    char* out = _QvlXolEscapedQuery(inner);
    free(inner);
    return out;
  }
  return _QvlXolEscapedQuery(search);
}

}  // namespace

// ---- contents lines

QvlXolHtmlTocEntry* QvlXolHtmlTocEntryNew(const char* title, long element, long firstChildElement,
                                          long parentElement, long hits, int level, int depth, char hasChildren,
                                          char expanded, char current, char scrollPoint) {
  // The title is copied, so the caller keeps its own string.
  if (!title) QVL_RAISE(QVL_EXC_POINTER);
  // calloc leaves the tree links and counters (parent, firstChild, next, previous, descendants,
  // hidden) zero until _tocEntry sets them.
  QvlXolHtmlTocEntry* e = (QvlXolHtmlTocEntry*)calloc(1, sizeof(QvlXolHtmlTocEntry));
  if (!e) QVL_RAISE(QVL_EXC_MALLOC);
  e->title = _QvlXolDup(title);
  e->element = element;
  e->firstChildElement = firstChildElement;
  e->parentElement = parentElement;
  e->hits = hits;
  e->level = level;
  e->depth = depth;
  e->hasChildren = hasChildren;
  e->expanded = expanded;
  e->current = current;
  e->scrollPoint = scrollPoint;
  return e;
}

// Takes void* so QvlListDelete can use it as the element deleter; it frees only this entry and its
// title, never the entries it links to.
void QvlXolHtmlTocEntryDelete(void* data) {
  QvlXolHtmlTocEntry* e = (QvlXolHtmlTocEntry*)data;
  if (!e || !e->title) QVL_RAISE(QVL_EXC_POINTER);
  free(e->title);
  free(e);
}

// ---- links

const char* QvlXolHtmlGenerateHyperlink(QvlXolMvt* m, long element, QvlList* environment, const char* fragment) {
  // One buffer shared by every call: each call frees the previous result, so callers copy the
  // returned link before asking for another.
  static char* s_link = nullptr;
  if (!m) QVL_RAISE(QVL_EXC_POINTER);
  // Works on a copy so the caller's environment keeps none of the keys set or removed below.
  QvlList* copy = _clone(environment);
  char* address = nullptr;
  // An element below 1 produces no subdocument address, so the link points at the book itself.
  if (element >= 1) {
    // The address type comes from configuration, defaulting to element ids, and is written into
    // the link's environment so the server reading the link knows how to parse the address.
    const char* cfgType = QvlCfgLookup("MERO_ELEMENTADDRTYPE");
    int type = cfgType ? QvlXolStringToAddressType(cfgType) : QvlXolAddressEid;
    _QvlXolEnvSet(copy, "MERO_ELEMENTADDRTYPE", QvlXolAddressTypeToString(type));
    char* generated = QvlXolGenerateSubdocumentAddress(m->openedBook, type, (eid)element);
    // For element-id addresses a contents request is carried as a ".toc" suffix instead of the
    // MERO_GENTOC key, e.g. "123" becomes "123.toc"; the 5 extra bytes hold ".toc" and the
    // terminator.
    if (type == QvlXolAddressEid && _isTrue(QvlFormsEnvLookup(copy, "MERO_GENTOC"))) {
      address = (char*)malloc(strlen(generated) + 5);
      if (!address) QVL_RAISE(QVL_EXC_MALLOC);
      sprintf(address, "%s.toc", generated);
      free(generated);
      QvlFormsEnvRemove(copy, "MERO_GENTOC");
    } else {
      address = generated;
    }
  }
  const char* url = QvlHtmlGenerateHyperlink(m->collection, m->book, address, copy, m->bookBaseUrl);
  // Room for the URL, a '#' and the fragment when there is one, and the terminator: a 20-byte URL
  // with fragment "X" needs 23.
  size_t n = strlen(url) + (fragment ? strlen(fragment) + 1 : 0) + 1;
  free(s_link);
  s_link = (char*)malloc(n);
  if (!s_link) QVL_RAISE(QVL_EXC_MALLOC);
  snprintf(s_link, n, "%s%s%s", url, fragment ? "#" : "", fragment ? fragment : "");
  free(address);
  _QvlXolEnvFree(copy);
  return s_link;
}

namespace {

// The book's URL with a trailing slash, so relative links in the page resolve inside the book; any
// earlier base is replaced.
void _setBookBase(QvlXolMvt* m) {
  const char* base = QvlHtmlGenerateHyperlink(m->collection, m->book);
  free(m->bookBaseUrl);
  m->bookBaseUrl = (char*)malloc(strlen(base) + 2);
  if (!m->bookBaseUrl) QVL_RAISE(QVL_EXC_MALLOC);
  sprintf(m->bookBaseUrl, "%s/", base);
}

// ---- the full-text page

struct FullPage {
  QvlXolMvt* m;
  QvlList* env;       // the request environment, stripped of engine-owned values
  char images;        // buttons as images
  long requested;     // the requested element
  long root, top;
  // Count of non-empty text pieces handed to _text; _footer compares it with the short-page
  // threshold.
  int pieces;
  // Set once the top contents are written; the next child contents writes a rule first and clears
  // it.
  char topWritten;
  // Makes the first non-empty text piece after the top contents start with a rule unless it brings
  // its own <HR>.
  char firstAfterTop;
};

// Declared ahead because _header and _footer, defined before them, call these.
void _writeTopContents(FullPage* p);
bool _writeChildContents(FullPage* p, bool list, bool heading);

// The links of the Next, Prev and TOC buttons, as new strings: the next and previous elements (null when
// 0) carry the navigation hints of this page, and the contents link opens at the requested element.
void _navLinks(FullPage* p, long nextElement, long prevElement, char** next, char** prev, char** toc) {
  // Each neighbour link names this page's start as its opposite hint: with page start 40 and depth
  // 2, Next carries "0,40,2" and Prev "40,0,2". The same copy is reused, so the Prev hints
  // overwrite the Next hints only after the Next link has been made.
  QvlXolMvt* m = p->m;
  QvlList* e = _clone(p->env);
  *next = *prev = nullptr;
  if (nextElement > 0) {
    char* h = _hints(0, m->pageStart, m->navDepth);
    _QvlXolEnvSet(e, "MERO_NAVHINTS", h);
    free(h);
    *next = _QvlXolDup(QvlXolHtmlGenerateHyperlink(m, nextElement, e, nullptr));
  }
  if (prevElement > 0) {
    char* h = _hints(m->pageStart, 0, m->navDepth);
    _QvlXolEnvSet(e, "MERO_NAVHINTS", h);
    free(h);
    *prev = _QvlXolDup(QvlXolHtmlGenerateHyperlink(m, prevElement, e, nullptr));
  }
  _QvlXolEnvFree(e);
  // A fresh copy, so the contents link carries no navigation hints; its fragment X is the anchor
  // written at scroll points.
  e = _clone(p->env);
  _QvlXolEnvSet(e, "MERO_GENTOC", "TRUE");
  *toc = _QvlXolDup(QvlXolHtmlGenerateHyperlink(m, p->requested, e, "X"));
  _QvlXolEnvFree(e);
}

// The figure URL of a "filename" attribute; absolute names stay as they are.
char* _figureUrl(FullPage* p, const char* rest) {
  char name[1024];
  // No URL when the attribute is missing or empty, or when a relative name contains "..".
  if (!BKLparseAttribute(p->m->context, rest, "filename", name, sizeof name) || !name[0]) return nullptr;
  if (name[0] == '/') return _QvlXolDup(name);
  if (strstr(name, "..")) return nullptr;
  char path[2048];
  // A relative name maps into the book's figures directory: collection c, book b and name f.gif
  // give "c/books/b/figures/f.gif".
  snprintf(path, sizeof path, "%s/books/%s/figures/%s", p->m->collection, p->m->book, name);
  return _QvlXolDup(QvlHtmlGenerateHyperlink(path));
}

// The buttons of a full-text bar, as new strings: Prev, TOC and Next, and under a search the hit buttons
// (null otherwise).
struct BarButtons {
  // Every field is an owned string or null, so _barFree can free all six whether or not a search
  // made the hit buttons.
  char* prev;
  char* toc;
  char* next;
  char* prevHit;
  char* clear;
  char* nextHit;
};

// Makes the Prev, TOC and Next buttons of a bar to the given next and previous elements (see _navLinks);
// own is the base of image buttons, or null.
void _pageButtons(FullPage* p, long nextElement, long prevElement, const char* own, BarButtons* b) {
  // _button copies the generated markup, so the links can be freed as soon as the three buttons
  // exist.
  char *next, *prev, *toc;
  _navLinks(p, nextElement, prevElement, &next, &prev, &toc);
  b->next = _button(QVL_BUTTON_NEXT, next, p->images, own);
  b->prev = _button(QVL_BUTTON_PREV, prev, p->images, own);
  b->toc = _button(QVL_BUTTON_TOC, toc, p->images, own);
  // The hit buttons start null so a bar without a search can be freed the same way.
  b->prevHit = b->clear = b->nextHit = nullptr;
  free(next);
  free(prev);
  free(toc);
}

// Makes the hit buttons of a bar from their links (null for a dead button) and frees the links.
void _hitButtons(FullPage* p, const char* own, char* prevHit, char* clear, char* nextHit, BarButtons* b) {
  // Takes ownership of the three links and frees them once the buttons are made.
  b->clear = _button(QVL_BUTTON_CLRSRCH, clear, p->images, own);
  b->nextHit = _button(QVL_BUTTON_NEXTHIT, nextHit, p->images, own);
  b->prevHit = _button(QVL_BUTTON_PREVHIT, prevHit, p->images, own);
  free(clear);
  free(nextHit);
  free(prevHit);
}

void _barFree(BarButtons* b) {
  free(b->prev);
  free(b->toc);
  free(b->next);
  free(b->prevHit);
  free(b->clear);
  free(b->nextHit);
}

// The search message of the full-text bars (MERO_SEARCHMESSAGE).
QvlString* _searchMessage(const char* search) {
  // The template sees only MERO_QUERY: the search "\"red fox\"" yields <I>Search for "red fox"</I>
  // under the default template, the quotes coming once from the template.
  QvlList* vars = QvlListNew();
  char* mq = _messageQuery(search);
  QvlFormsEnvAdd(vars, "MERO_QUERY", mq);
  free(mq);
  const char* tmpl = QvlCfgLookup("MERO_SEARCHMESSAGE");
  QvlString* message = QvlHtmlSubstituteVariables(tmpl ? tmpl : "<I>Search for \"$MERO_QUERY\"</I>", vars);
  _QvlXolEnvFree(vars);
  return message;
}

// Writes a full-text bar from its anchor on: Prev, TOC and Next, and under a search (a message) the hit
// buttons and the message. Image buttons stand one to a line, with the MERO_BUTTONSPACER image between
// the two groups; text buttons are bracketed. The image bar under a search ends with its <BR>, every
// other bar with a line end.
void _writeBar(FullPage* p, QvlString* s, long anchor, const BarButtons* b, QvlString* message) {
  // The header bar takes anchor 0 and the footer bar anchor hits+1, so the << of hit 1 (fragment
  // hit-1 in _hitStart) lands on the top bar and the >> of the last hit (fragment hit+1 in
  // _hitEnd) on the bottom bar.
  if (p->images)
    _QvlXolAppendf(s, "<A NAME=%ld></A>\n    %s\n    %s\n    %s\n", anchor, b->prev, b->toc, b->next);
  else if (!message)
    _QvlXolAppendf(s, "<A NAME=%ld>[ </A><I>%s</I> | <I>%s</I> | <I>%s</I> ]\n", anchor, b->prev, b->toc, b->next);
  else
    _QvlXolAppendf(s, "<A NAME=%ld>[ </A>  <I>%s</I>\n| <I>%s</I>\n| <I>%s</I> ]\n", anchor, b->prev, b->toc, b->next);
  if (!message) return;
  if (p->images) {
    // Without a configured spacer the two groups of image buttons simply follow each other.
    if (const char* spacer = QvlCfgLookup("MERO_BUTTONSPACER")) {
      char* src = _QvlXolUrlAttr(QvlHtmlGenerateHyperlink(spacer));
      _QvlXolAppendf(s, "    <IMG SRC=\"%s\">\n", src);
      free(src);
    }
    _QvlXolAppendf(s, "    %s\n    %s\n    %s\n    %s<BR>", b->prevHit, b->clear, b->nextHit, QvlStrCString(message));
  } else {
    _QvlXolAppendf(s, "[ <I>%s</I>\n| <I>%s</I>\n| <I>%s</I>\n] %s<BR>\n", b->prevHit, b->clear, b->nextHit,
                   QvlStrCString(message));
  }
}

// Writes the page's head and opens its body; under a search, the escaped search goes before the title.
void _writeHead(QvlString* s, const char* query, const char* title, const char* base, const char* before) {
  // Under a search the title reads like "\"fox\" in Title"; query arrives escaped.
  _QvlXolAppendf(s, "%s<HTML>\n<HEAD>\n   <TITLE>", kDoctype);
  if (query) _QvlXolAppendf(s, "\"%s\" in ", query);
  _QvlXolAppendf(s, "%s</TITLE>\n   <BASE HREF=\"%s\">\n   %s\n</HEAD>\n<BODY>\n", title, base, before ? before : "");
}

// Header callback of the text view: starts a fresh response, throwing away any earlier one, and
// writes the head, the top bar and the top contents.
void _header(const char* before, const char* after, char scroll, void* data) {
  FullPage* p = (FullPage*)data;
  QvlXolMvt* m = p->m;
  if (m->response) QvlStrDelete(m->response);
  m->response = QvlStrNew("");
  QvlString* s = m->response;
  // The book base is cleared before the page's own link is made, so that link is built without it;
  // _setBookBase then sets it for every later link.
  free(m->bookBaseUrl);
  m->bookBaseUrl = nullptr;
  // The page's own link goes to the page start, or to the requested element when there is none, as
  // on a revelatory page.
  char* own = _QvlXolDup(QvlXolHtmlGenerateHyperlink(m, m->pageStart > 0 ? m->pageStart : p->requested, p->env, nullptr));
  _setBookBase(m);
  char* base = _QvlXolUrlAttr(QvlHtmlGenerateBaseHREF(own));
  char* title = _QvlXolEscaped(m->title);
  const char* search = QvlFormsEnvLookup(p->env, "MERO_SEARCH");
  // A plain page gets its head and the after text but no bars and no contents.
  if (m->plainPage) {
    _writeHead(s, nullptr, title, base, before);
    if (after) QvlStrAppendCStr(s, after);
    free(own);
    free(base);
    free(title);
    return;
  }
  // Next and previous sections, contents.
  BarButtons b;
  // The top bar moves by sections; the bottom bar in _footer moves by pages.
  _pageButtons(p, m->nextSection, m->prevSection, own, &b);
  char* q = search ? _QvlXolEscapedQuery(search) : nullptr;
  _writeHead(s, q, title, base, before);
  free(q);
  if (scroll) QvlStrAppendCStr(s, "<A NAME=X></A>");
  QvlString* message = nullptr;
  if (search) {
    QvlList* e = _clone(p->env);
    // Clear Search leads to the requested element with the search removed.
    QvlFormsEnvRemove(e, "MERO_SEARCH");
    char* clear = _QvlXolDup(QvlXolHtmlGenerateHyperlink(m, p->requested, e, nullptr));
    _QvlXolEnvFree(e);
    char* nextHit = nullptr;
    char* prevHit = nullptr;
    // Hits are sought from the root of the page start; there is no previous hit to look for before
    // element 1.
    if (m->view && m->pageStart > 0) {
      QvlTocViewSetLocation(m->view, QvlTocViewGetRoot(m->view, (eid)m->pageStart));
      eid n = QvlTocViewFindNextHitElement(m->view);
      if (n) nextHit = _QvlXolDup(QvlXolHtmlGenerateHyperlink(m, n, p->env, "1"));
      if (m->pageStart > 1) {
        eid pv = QvlTocViewFindPreviousHitElement(m->view);
        if (pv) prevHit = _QvlXolDup(QvlXolHtmlGenerateHyperlink(m, pv, p->env, "1"));
      }
    }
    _hitButtons(p, own, prevHit, clear, nextHit, &b);
    message = _searchMessage(search);
  }
  _writeBar(p, s, 0, &b, message);
  // Under a search the image bar has already ended with <BR>, so only the rule follows; otherwise
  // the after text comes before a <BR> and the rule.
  if (p->images)
    _QvlXolAppendf(s, message ? "<HR>\n    %s\n" : "    %s\n    <BR><HR>", after ? after : "");
  else
    _QvlXolAppendf(s, "%s\n", after ? after : "");
  if (message) QvlStrDelete(message);
  _barFree(&b);
  free(own);
  free(base);
  free(title);
  // The small contents of the ancestors at the top.
  if (m->view && _miniTocs("TOP")) _writeTopContents(p);
}

}  // namespace

namespace {

// ---- small contents

struct MiniLine {
  // An owned copy of the title the contents view reported.
  char* title;
  long element;
  long hits;
};

// Every line the contents view reports, however many children an element has (a book of 150 chapters
// lists all 150). A plain buffer that grows, never an object with a destructor: a raise passes over it.
struct MiniList {
  MiniLine* lines;
  int count;
  int room;
};

// Header callback of the contents view: appends one line, doubling the buffer from 64 as needed,
// so the 129th line grows it from 128 to 256.
void _miniHeader(const char* title, long element, const char*, long hits, void* data) {
  MiniList* list = (MiniList*)data;
  if (list->count == list->room) {
    int room = list->room ? list->room * 2 : 64;
    MiniLine* grown = (MiniLine*)realloc(list->lines, (size_t)room * sizeof(MiniLine));
    if (!grown) QVL_RAISE(QVL_EXC_MALLOC);
    list->lines = grown;
    list->room = room;
  }
  list->lines[list->count].title = _QvlXolDup(title);
  list->lines[list->count].element = element;
  list->lines[list->count].hits = hits;
  list->count++;
}

// Frees the lines' titles and empties the list; with all, the buffer too.
void _miniFree(MiniList* list, bool all = true) {
  for (int i = 0; i < list->count; i++) free(list->lines[i].title);
  list->count = 0;
  if (!all) return;
  free(list->lines);
  list->lines = nullptr;
  list->room = 0;
}

// Links in the small contents keep the request options but lose the book addressing and navigation
// hints.
QvlList* _miniEnv(FullPage* p) {
  QvlList* e = _clone(p->env);
  _envDrop(e, {"MERO_HOST", "MERO_PORT", "MERO_COLLECTION", "MERO_BOOK", "MERO_SUBDOCADDR", "MERO_NAVHINTS"});
  return e;
}

// Writes one nested line per ancestor of the page root: a (-) link opens the contents there, the
// title opens the text, and under a search the hit count follows, with negative counts shown as 0.
void _writeTopContents(FullPage* p) {
  QvlXolMvt* m = p->m;
  MiniList list = {nullptr, 0, 0};
  QvlTocViewSetLocation(m->view, QvlTocViewGetRoot(m->view, (eid)m->pageStart));
  QvlTocViewSetHeaderCallback(m->view, _miniHeader, &list);
  QvlTocViewExportAncestors(m->view);
  QvlTocViewSetHeaderCallback(m->view, nullptr, nullptr);
  // No ancestors means nothing is written and neither flag is set.
  if (list.count == 0) {
    _miniFree(&list);
    return;
  }
  bool search = QvlFormsEnvLookup(p->env, "MERO_SEARCH") != nullptr;
  const char* minus = QvlCfgLookup("MERO_TOCLINEMINUS");
  bool images = p->images && minus;
  QvlList* text = _miniEnv(p);
  QvlList* toc = _miniEnv(p);
  _QvlXolEnvSet(toc, "MERO_GENTOC", "TRUE");
  QvlString* s = m->response;
  // Each ancestor's list goes into a DD of the one above it: a list holds only DT and DD.
  for (int i = 0; i < list.count; i++) {
    MiniLine* l = &list.lines[i];
    QvlStrAppendCStr(s, i > 0 ? "<DD><DL>" : "<DL>");
    char* tocLink = _QvlXolUrlAttr(QvlXolHtmlGenerateHyperlink(m, l->element, toc, nullptr));
    if (images) {
      char* icon = _QvlXolUrlAttr(QvlHtmlGenerateHyperlink(minus));
      _QvlXolAppendf(s, "<DT><A HREF=\"%s\"><IMG SRC=\"%s\" ALT=\"(-)\"></A> ", tocLink, icon);
      free(icon);
    } else {
      _QvlXolAppendf(s, "<DT><TT>(<A HREF=\"%s\">-</A>)</TT> ", tocLink);
    }
    free(tocLink);
    char* link = _QvlXolUrlAttr(QvlXolHtmlGenerateHyperlink(m, l->element, text, nullptr));
    char* title = _QvlXolEscaped(l->title);
    if (search)
      _QvlXolAppendf(s, "<A HREF=\"%s\">%s</A> <I>%ld</I></DT>\n", link, title, l->hits < 0 ? 0 : l->hits);
    else
      _QvlXolAppendf(s, "<A HREF=\"%s\">%s</A></DT>\n", link, title);
    free(link);
    free(title);
  }
  // Closes in reverse: three lines opened "<DL>", "<DD><DL>", "<DD><DL>", so two "</DL></DD>" and
  // one "</DL>" follow.
  for (int i = list.count - 1; i >= 0; i--) QvlStrAppendCStr(s, i > 0 ? "</DL></DD>\n" : "</DL>\n");
  _QvlXolEnvFree(text);
  _QvlXolEnvFree(toc);
  _miniFree(&list);
  p->topWritten = 1;
  p->firstAfterTop = 1;
}

// Writes the children of the page root as contents lines and returns whether any line was written,
// which _footer uses to choose the previous-hit link.
bool _writeChildContents(FullPage* p, bool asList, bool heading) {
  QvlXolMvt* m = p->m;
  QvlString* s = m->response;
  if (p->topWritten) {
    QvlStrAppendCStr(s, "\n<HR>\n");
    p->topWritten = 0;
  }
  MiniList list = {nullptr, 0, 0};
  long location = QvlTocViewGetRoot(m->view, (eid)m->pageStart);
  QvlTocViewSetLocation(m->view, location);
  QvlTocViewSetHeaderCallback(m->view, _miniHeader, &list);
  // The heading comes from a single-entry export of the root itself; its line is then dropped but
  // the buffer kept for the children.
  if (heading) {
    m->view->exportEntry = location;
    QvlTocViewExportSingleEntry(m->view, 0);
    if (list.count > 0) {
      char* t = _QvlXolEscaped(list.lines[0].title);
      _QvlXolAppendf(s, "<H2>%s</H2>\n", t);
      free(t);
    }
    _miniFree(&list, false);
  }
  QvlTocViewExportChildren(m->view);
  QvlTocViewSetHeaderCallback(m->view, nullptr, nullptr);
  bool search = QvlFormsEnvLookup(p->env, "MERO_SEARCH") != nullptr;
  const char* plus = QvlCfgLookup("MERO_TOCLINEPLUS");
  char* marker;
  if (p->images && plus) {
    char* icon = _QvlXolUrlAttr(QvlHtmlGenerateHyperlink(plus));
    // The 40 extra bytes cover the fixed tag text around the icon URL, which is 22 bytes plus the
    // terminator.
    size_t n = strlen(icon) + 40;
    marker = (char*)malloc(n);
    snprintf(marker, n, "<IMG SRC=\"%s\" ALT=\"(+)\">", icon);
    free(icon);
  } else {
    marker = _QvlXolDup("<TT>(+)</TT>");
  }
  QvlList* text = _miniEnv(p);
  QvlList* toc = _miniEnv(p);
  _QvlXolEnvSet(toc, "MERO_GENTOC", "TRUE");
  // As a list each line is a DD; otherwise the lines sit in one paragraph separated by <BR>.
  QvlStrAppendCStr(s, asList ? "<DL>\n" : "<P>\n");
  bool wrote = false;
  for (int i = 0; i < list.count; i++) {
    MiniLine* l = &list.lines[i];
    // Under a search, children without hits are left out.
    if (search && l->hits <= 0) continue;
    char* tocLink = _QvlXolUrlAttr(QvlXolHtmlGenerateHyperlink(m, l->element, toc, nullptr));
    char* link = _QvlXolUrlAttr(QvlXolHtmlGenerateHyperlink(m, l->element, text, search ? "1" : nullptr));
    char* title = _QvlXolEscaped(l->title);
    _QvlXolAppendf(s, "%s<A HREF=\"%s\">%s</A> <A HREF=\"%s\">%s</A>", asList ? "<DD>" : "", tocLink, marker, link, title);
    if (search) _QvlXolAppendf(s, " <I>%ld</I>", l->hits);
    QvlStrAppendCStr(s, asList ? "</DD>\n" : "<BR>\n");
    wrote = true;
    free(tocLink);
    free(link);
    free(title);
  }
  QvlStrAppendCStr(s, asList ? "</DL>\n" : "</P>\n");
  free(marker);
  _QvlXolEnvFree(text);
  _QvlXolEnvFree(toc);
  _miniFree(&list);
  return wrote;
}

// ---- text view callbacks

char _text(const char* text, void* data) {
  // Text callback: writes nothing and returns 0 while there is no response, and returns 1 once the
  // text has been appended.
  FullPage* p = (FullPage*)data;
  QvlString* s = p->m->response;
  if (!s) return 0;
  if (text && *text) {
    p->pieces++;
    if (p->firstAfterTop) {
      p->firstAfterTop = 0;
      const char* t = text;
      while (*t && (unsigned char)*t <= 32) t++;
      if (strncasecmp(t, "<HR>", 4) != 0) QvlStrAppendCStr(s, "\n<HR>\n");
    }
  }
  if (text) QvlStrAppendCStr(s, text);
  return 1;
}

// Links between hits carry this page's next and previous page as hints.
QvlList* _hitEnv(FullPage* p) {
  QvlList* e = _clone(p->env);
  char* h = _hints(p->m->nextPage, p->m->prevPage, p->m->navDepth);
  _QvlXolEnvSet(e, "MERO_NAVHINTS", h);
  free(h);
  return e;
}

// Writes this hit's anchor, named by its number, and a << link to the previous hit: hit 3 gets
// NAME=3 and links to fragment 2 on the page starting at pageStart.
void _hitStart(long pageStart, unsigned long, int hit, void* data) {
  FullPage* p = (FullPage*)data;
  if (!p->m->response) return;
  QvlList* e = _hitEnv(p);
  char fragment[32];
  snprintf(fragment, sizeof fragment, "%d", hit - 1);
  char* link = _QvlXolUrlAttr(QvlXolHtmlGenerateHyperlink(p->m, pageStart, e, fragment));
  const char* icon = QvlCfgLookup("MERO_INLINEPREVHITICON");
  if (!p->images || !icon) {
    _QvlXolAppendf(p->m->response, "<A NAME=%d HREF=\"%s\">&lt;&lt;</A>", hit, link);
  } else {
    char* src = _QvlXolUrlAttr(QvlHtmlGenerateHyperlink(icon));
    _QvlXolAppendf(p->m->response, "<A NAME=%d HREF=\"%s\"><IMG SRC=\"%s\" ALT=\"&lt;&lt;\"></A>", hit, link, src);
    free(src);
  }
  free(link);
  _QvlXolEnvFree(e);
}

// Writes a >> link to the next hit: hit 3 links to fragment 4.
void _hitEnd(long pageStart, unsigned long, int hit, void* data) {
  FullPage* p = (FullPage*)data;
  if (!p->m->response) return;
  QvlList* e = _hitEnv(p);
  char fragment[32];
  snprintf(fragment, sizeof fragment, "%d", hit + 1);
  char* link = _QvlXolUrlAttr(QvlXolHtmlGenerateHyperlink(p->m, pageStart, e, fragment));
  const char* icon = QvlCfgLookup("MERO_INLINENEXTHITICON");
  if (!p->images || !icon) {
    _QvlXolAppendf(p->m->response, "<A HREF=\"%s\">&gt;&gt;</A>", link);
  } else {
    char* src = _QvlXolUrlAttr(QvlHtmlGenerateHyperlink(icon));
    // One closing tag: the anchor is opened once.
    _QvlXolAppendf(p->m->response, "<A HREF=\"%s\"><IMG SRC=\"%s\" ALT=\"&gt;&gt;\"></A>", link, src);
    free(src);
  }
  free(link);
  _QvlXolEnvFree(e);
}

void _inline(int kind, long, const char* rest, void* data) {
  FullPage* p = (FullPage*)data;
  // Only kinds 0 and 1 produce an image, and only when the figure has a URL.
  if (!p->m->response || (kind != 0 && kind != 1)) return;
  char* url = _figureUrl(p, rest);
  if (!url) return;
  char* src = _QvlXolUrlAttr(url);
  _QvlXolAppendf(p->m->response, "<IMG SRC=\"%s\" ALT=\"[IMAGE]\"><P>", src);
  free(src);
  free(url);
}

// Lowercases the whole path, so type "Note" gives "icons/note.gif"; a very long type is cut at 511
// bytes.
void _icon(const char* type, void* data) {
  FullPage* p = (FullPage*)data;
  if (!p->m->response || !type) return;
  char name[512];
  snprintf(name, sizeof name, "icons/%s.gif", type);
  for (char* c = name; *c; c++) *c = (char)tolower((unsigned char)*c);
  char* src = _QvlXolUrlAttr(QvlHtmlGenerateHyperlink(name));
  char* alt = _QvlXolEscaped(type);
  _QvlXolAppendf(p->m->response, "<IMG SRC=\"%s\" ALT=\"[%s]\">", src, alt);
  free(src);
  free(alt);
}

// Opens a link: kinds 1 and 3 go to an element by its number through MERO_REDIRECT=LINK, so
// element 57 becomes address "57"; kinds 2 and 4 go to a figure, with an empty HREF when it has no
// URL. Other kinds write nothing.
void _scriptStart(int kind, long element, const char* rest, void* data) {
  FullPage* p = (FullPage*)data;
  if (!p->m->response) return;
  if (kind == 1 || kind == 3) {
    QvlList* e = _clone(p->env);
    _envDrop(e, {"MERO_HOST", "MERO_PORT", "MERO_COLLECTION", "MERO_BOOK", "MERO_SUBDOCADDR",
                 "MERO_ELEMENTADDRTYPE", "MERO_GENTOC"});
    _QvlXolEnvSet(e, "MERO_REDIRECT", "LINK");
    char number[32];
    snprintf(number, sizeof number, "%ld", element);
    char* link = _QvlXolUrlAttr(QvlHtmlGenerateHyperlink(p->m->collection, p->m->book, number, e, p->m->bookBaseUrl));
    _QvlXolAppendf(p->m->response, "<A HREF=\"%s\">", link);
    free(link);
    _QvlXolEnvFree(e);
  } else if (kind == 2 || kind == 4) {
    char* url = _figureUrl(p, rest);
    char* link = _QvlXolUrlAttr(url ? url : "");
    _QvlXolAppendf(p->m->response, "<A HREF=\"%s\">", link);
    free(link);
    free(url);
  }
}

void _scriptEnd(int kind, long, const char*, void* data) {
  FullPage* p = (FullPage*)data;
  // Closes only kinds 1 to 4, the same kinds _scriptStart opens.
  if (p->m->response && kind >= 1 && kind <= 4) QvlStrAppendCStr(p->m->response, "</A>");
}

// The X anchor that contents links with fragment X jump to.
void _scrollPos(void* data) {
  FullPage* p = (FullPage*)data;
  if (p->m->response) QvlStrAppendCStr(p->m->response, "<A NAME=X></A>");
}

void _topLevel(void* data) {
  FullPage* p = (FullPage*)data;
  if (p->m->response) QvlStrAppendCStr(p->m->response, "\n");
}

// Footer callback: writes the child contents, the bottom bar and the end of the document.
void _footer(const char* before, const char* after, int hits, void* data) {
  FullPage* p = (FullPage*)data;
  QvlXolMvt* m = p->m;
  QvlString* s = m->response;
  if (!s) return;
  if (m->plainPage) {
    _QvlXolAppendf(s, "<P>%s\n<HR>\n</BODY>\n%s\n</HTML>\n", before ? before : "", after ? after : "");
    return;
  }
  const char* shortKey = QvlCfgLookup("MERO_SHORTPAGENUMELEMS");
  // Pages with more than 7 pieces by default count as long: 10 pieces is long, 7 is short.
  int shortCount = shortKey ? atoi(shortKey) : 7;
  bool longPage = p->pieces > shortCount;
  bool wroteChildren = false;
  // A long page puts the rule first and lists children only when MERO_MINITOCS allows the bottom;
  // a short page always lists them as a list, headed when no text was written, before the rule.
  if (longPage) {
    QvlStrAppendCStr(s, "\n<P><HR>\n");
    if (m->pageCut && m->view && _miniTocs("BOTTOM")) wroteChildren = _writeChildContents(p, false, false);
  } else {
    if (m->pageCut && m->view) wroteChildren = _writeChildContents(p, true, p->pieces == 0);
    QvlStrAppendCStr(s, "\n<P><HR>\n");
  }
  BarButtons b;
  _pageButtons(p, m->nextPage, m->prevPage, nullptr, &b);
  const char* search = QvlFormsEnvLookup(p->env, "MERO_SEARCH");
  QvlString* message = nullptr;
  if (search) {
    QvlList* e = _clone(p->env);
    QvlFormsEnvRemove(e, "MERO_SEARCH");
    char* clear = _QvlXolDup(QvlXolHtmlGenerateHyperlink(m, p->requested, e, "1"));
    _QvlXolEnvFree(e);
    long following = 0;
    if (m->pageCut) {
      // The element after this page: on a short page the next section, otherwise the next page,
      // else the page stop; 0 unless the page was cut.
      following = (!longPage && m->nextSection > 0) ? m->nextSection : m->nextPage > 0 ? m->nextPage : m->pageStop;
    }
    char* prevHit = nullptr;
    // With nothing after the page, or when no children were listed and this page has hits, Prev
    // Hit goes to the last hit here (4 hits give fragment "4"); otherwise it is the last hit
    // before the following element.
    if (following <= 0 || (!wroteChildren && hits > 0)) {
      char fragment[32];
      snprintf(fragment, sizeof fragment, "%d", hits);
      if (hits > 0) prevHit = _QvlXolDup(QvlXolHtmlGenerateHyperlink(m, p->requested, p->env, fragment));
    } else if (m->view) {
      QvlTocViewSetLocation(m->view, QvlTocViewGetRoot(m->view, (eid)following));
      eid pv = QvlTocViewFindPreviousHitElement(m->view);
      if (pv) prevHit = _QvlXolDup(QvlXolHtmlGenerateHyperlink(m, pv, p->env, "1"));
    }
    char* nextHit = nullptr;
    // Next Hit searches from the same start as the following element, but without falling back to
    // the page stop.
    long from = (!longPage && m->nextSection > 0) ? m->nextSection : m->nextPage;
    if (from > 0 && m->view) {
      QvlTocViewSetLocation(m->view, QvlTocViewGetRoot(m->view, (eid)from));
      eid n = QvlTocViewFindNextHitElement(m->view);
      if (n) nextHit = _QvlXolDup(QvlXolHtmlGenerateHyperlink(m, n, p->env, "1"));
    }
    _hitButtons(p, nullptr, prevHit, clear, nextHit, &b);
    message = _searchMessage(search);
  }
  QvlStrAppendCStr(s, p->images ? "\n" : "\n<P>");
  _writeBar(p, s, (long)hits + 1, &b, message);
  if (message) {
    if (p->images) QvlStrAppendCStr(s, "\n");
    QvlStrDelete(message);
  }
  _barFree(&b);
  _QvlXolAppendf(s, "<P>%s\n<HR>\n</BODY>\n%s\n</HTML>\n", before ? before : "", after ? after : "");
}

}  // namespace

// Renders the full-text page for the requested element; the text view drives the header, text and
// footer callbacks, which build m->response.
QvlString* QvlXolHtmlGenerateFulltext(QvlXolMvt* m) {
  if (!m || !m->openedBook || !m->fullTextStyle) QVL_RAISE(QVL_EXC_POINTER);
  FullPage page;
  memset(&page, 0, sizeof page);
  page.m = m;
  // Element 0 or below means element 1.
  page.requested = m->element > 0 ? m->element : 1;
  page.images = !_textMode("MERO_TEXTBBARMODE");
  m->view = QvlTocViewNew(m->openedBook, m->tocStyle, m->search, nullptr);
  long root = 1, top = page.requested, start = 0, stop = 0;
  m->scrollTarget = 0;
  // Without a contents view the whole book is a plain page from element 1 with no stop.
  if (!m->view) {
    m->plainPage = 1;
    m->pageStart = 1;
    m->pageStop = 0;
    m->prevPage = m->nextPage = 0;
    start = 1;
  } else if (m->revelatory) {
    m->plainPage = 1;
    root = page.requested;
    top = 0;
    m->pageStart = 0;
    m->pageStop = 0;
    m->prevPage = m->nextPage = 0;
  } else {
    long location = QvlTocViewGetRoot(m->view, (eid)page.requested);
    if (m->navDepth > 0) QvlTocViewSetNavDepth(m->view, m->navDepth);
    m->tocDepth = QvlTocViewSetTocDepth(m->view, m->tocDepth);
    QvlTocViewSetLocation(m->view, location);
    long pstart = 0, pstop = 0, next = 0, prev = 0, nsec = 0, psec = 0;
    int depth = 0, size = 0;
    char big = 0, cut = 0;
    // The page bounds, neighbours, sections and depth come from the byte budget and the previous
    // page hints.
    QvlTocViewGetTextPageRenderInfo(m->view, (int)m->byteBudget, m->nextPage, m->prevPage, &pstart, &pstop, &next,
                                    &prev, &nsec, &psec, &depth, &size, &big, &cut);
    m->pageStart = (int32_t)pstart;
    m->pageStop = (int32_t)pstop;
    m->nextPage = (int32_t)next;
    m->prevPage = (int32_t)prev;
    m->nextSection = (int32_t)nsec;
    m->prevSection = (int32_t)psec;
    m->navDepth = depth;
    m->pageCut = cut;
    const char* confirm = QvlCfgLookup("MERO_CONFIRM");
    // A page too big that could not be cut asks for confirmation when MERO_CONFIRM is TEXT or ALL;
    // that page replaces the response and is returned, and a null confirmation falls through to
    // the normal page.
    if (big && !cut && confirm && (strcasecmp(confirm, "TEXT") == 0 || strcasecmp(confirm, "ALL") == 0)) {
      _setBookBase(m);
      char* url = _QvlXolDup(QvlXolHtmlGenerateHyperlink(m, page.requested, m->environment, nullptr));
      QvlString* confirmation = QvlHtmlGenerateRetrievalConfirmation(url, (unsigned int)size);
      free(url);
      if (confirmation) {
        QvlTocViewDelete(m->view);
        m->view = nullptr;
        if (m->response) QvlStrDelete(m->response);
        m->response = confirmation;
        return confirmation;
      }
    }
    // Under a search the text scrolls to the requested element.
    if (m->search && page.requested > 0) m->scrollTarget = (int32_t)page.requested;
    start = m->pageStart;
    stop = m->pageStop;
  }
  // The environment is stripped in place and stored back on m, so the page and m share one list.
  page.env = m->environment ? m->environment : QvlListNew();
  m->environment = page.env;
  _envDrop(page.env, {"MERO_HOST", "MERO_PORT", "MERO_COLLECTION", "MERO_BOOK", "MERO_SUBDOCADDR", "MERO_GENTOC",
                      "MERO_NAVHINTS"});
  QvlTextView* text = QvlTextViewNew(m->openedBook, m->fullTextStyle);
  QvlTextViewSetHeaderCallback(text, _header, &page);
  QvlTextViewSetFooterCallback(text, _footer, &page);
  QvlTextViewSetTextCallback(text, _text, &page);
  QvlTextViewSetHitStartCallback(text, _hitStart, &page);
  QvlTextViewSetHitEndCallback(text, _hitEnd, &page);
  QvlTextViewSetInlineCallback(text, _inline, &page);
  QvlTextViewSetIconCallback(text, _icon, &page);
  QvlTextViewSetScriptStartCallback(text, _scriptStart, &page);
  QvlTextViewSetScriptEndCallback(text, _scriptEnd, &page);
  QvlTextViewSetScrollPosCallback(text, _scrollPos, &page);
  QvlTextViewSetFoundTopLevelElementCallback(text, _topLevel, &page);
  // Reset first, so a failed generation leaves 0 rather than an earlier count.
  m->piecesWritten = 0;
  QvlTextViewGenerateText(text, root, top, start, stop, m->search, (char)m->revelatory, m->scrollTarget, nullptr);
  m->piecesWritten = page.pieces;
  QvlTextViewDelete(text);
  if (m->view) QvlTocViewDelete(m->view);
  m->view = nullptr;
  return m->response;
}

// ---- the contents page

namespace {

struct TocPage {
  QvlXolMvt* m;
  // Template variables filled while exporting and writing, then substituted into the page frame.
  QvlList* vars;
  // Level-0 sentinel above the top lines; never written as a line.
  QvlXolHtmlTocEntry* root;
  QvlXolHtmlTocEntry* last;  // the line made last
  // The line the view flags as current, around which _applyLineLimit keeps lines open.
  QvlXolHtmlTocEntry* current;
};

// Default frame of the contents page; its $MERO_ variables come from TocPage.vars.
const char kTocTemplate[] =
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">      \n"
    "<HTML>                                                \n"
    "<HEAD>                                                \n"
    "   <TITLE>$MERO_BOOKALIAS - Table of Contents</TITLE>  \n"
    "   <BASE HREF=\"$MERO_URL\">                            \n"
    "</HEAD>                                               \n"
    "<BODY>                                                \n"
    "$MERO_BUTTONBAR                                       \n"
    "<HR>                                                  \n"
    "<H1>$MERO_TITLE</H1>                                  \n"
    "$MERO_SEARCHHITLINE                                   \n"
    "<HR>                                                  \n"
    "$MERO_LISTING                                         \n"
    "<HR>                                                  \n"
    "</BODY>\n"
    "</HTML>                                      \n";

// Header callback: sets the escaped book title and the search hit line.
void _tocHeader(const char* title, long, const char* search, long hits, void* data) {
  TocPage* t = (TocPage*)data;
  char* escaped = _QvlXolEscaped(title);
  _QvlXolEnvSet(t->vars, "MERO_TITLE", escaped);
  free(escaped);
  _QvlXolSetSearchHitLine(t->vars, search, hits);
}

// Set only while the contents are exported and written; the entry callback's data is m, so the
// page is reached through this.
TocPage* g_toc = nullptr;

char _tocEntry(const char* title, long element, long firstChild, long parent, long hits, int level, int depth,
               char hasChildren, char expanded, char current, char scroll, void* data) {
  QvlXolMvt* m = (QvlXolMvt*)data;
  TocPage* t = g_toc;
  if (!t || !m->response) return 0;
  // Returns 1 for a skipped line too, so the export goes on.
  if (m->search && hits == 0 && !m->showMisses) return 1;
  if (level > QVL_TOC_MAX_LEVEL) level = QVL_TOC_MAX_LEVEL;
  QvlXolHtmlTocEntry* line = QvlXolHtmlTocEntryNew(title, element, firstChild, parent, hits, level, depth, hasChildren,
                                                   expanded, current, scroll);
  QvlListAdd(m->tocEntries, line);
  // The parent is the last line kept one level up. Levels 1, 2, 2, 1 as A, B, C, D give root→A,
  // A→B, B→C as next siblings, A→D; the root counts 4 descendants and A counts 2.
  QvlXolHtmlTocEntry* up = m->tocLevels[level - 1 >= 0 ? level - 1 : 0];
  if (!up) up = t->root;
  line->parent = up;
  // A line deeper than the one before is its parent's first child; otherwise it follows the last
  // line at its level when they share a parent.
  if (t->last && t->last->level < level) {
    up->firstChild = line;
  } else {
    QvlXolHtmlTocEntry* sibling = m->tocLevels[level];
    if (sibling && sibling->parent == up) {
      sibling->next = line;
      line->previous = sibling;
    } else if (!up->firstChild) {
      up->firstChild = line;
    }
  }
  for (QvlXolHtmlTocEntry* a = up; a; a = a->parent) a->descendants++;
  m->tocLevels[level] = line;
  // Deeper levels start again below this line.
  for (int k = level + 1; k <= QVL_TOC_MAX_LEVEL; k++) m->tocLevels[k] = nullptr;
  t->last = line;
  if (current) t->current = line;
  return 1;
}

// Returns how many lines leave view: whole hides the line itself, so 5 descendants remove 6;
// otherwise only the children are hidden and the line stays. Each ancestor's count drops by the
// same number.
int _fold(QvlXolHtmlTocEntry* line, bool whole) {
  int removed = 0;
  if (whole) {
    removed = line->descendants + 1;
    line->hidden = 1;
  } else if (line->descendants > 0) {
    removed = line->descendants;
    for (QvlXolHtmlTocEntry* c = line->firstChild; c; c = c->next) c->hidden = 1;
    line->descendants = 0;
  }
  for (QvlXolHtmlTocEntry* a = line->parent; a; a = a->parent) a->descendants -= removed;
  return removed;
}

// Folds lines until the contents fit MERO_MAXTOCLINES, by default 150 and never below 32, so 200
// lines over 150 leave an excess of 50.
void _applyLineLimit(TocPage* t) {
  const char* key = QvlCfgLookup("MERO_MAXTOCLINES");
  int max = key ? atoi(key) : 150;
  if (max < 32) max = 32;
  if (t->root->descendants <= max || !t->root->firstChild) return;
  int excess = t->root->descendants - max;
  // The target is the deepest first descendant of the current line, or of the first top line when
  // none is current.
  QvlXolHtmlTocEntry* target = t->current ? t->current : t->root->firstChild;
  while (target->firstChild) target = target->firstChild;
  // Row by row from the top, the sibling on the path to the target stays open; the siblings before
  // it and then those after it, from the last one back, are folded until the excess is met.
  for (QvlXolHtmlTocEntry* row = t->root->firstChild; row && excess > 0;) {
    QvlXolHtmlTocEntry* path = nullptr;
    for (QvlXolHtmlTocEntry* s = row; s && !path; s = s->next)
      for (QvlXolHtmlTocEntry* a = target; a; a = a->parent)
        if (a == s) {
          path = s;
          break;
        }
    for (QvlXolHtmlTocEntry* s = row; path && s != path && excess > 0; s = s->next)
      excess -= _fold(s, path == target && s->level > 2);
    QvlXolHtmlTocEntry* lastSibling = row;
    while (lastSibling->next) lastSibling = lastSibling->next;
    for (QvlXolHtmlTocEntry* s = lastSibling; s && s != path && excess > 0; s = s->previous)
      excess -= _fold(s, path == target && s->level > 2);
    // When no sibling of the row leads to the target, the backward pass has folded from the last
    // sibling and the walk stops.
    if (!path) break;
    row = path->firstChild;
  }
}

// True when any ancestor is folded, since _fold marks only the top of a folded branch.
bool _insideFolded(QvlXolHtmlTocEntry* line) {
  for (QvlXolHtmlTocEntry* a = line->parent; a; a = a->parent)
    if (a->hidden) return true;
  return false;
}

void _writeLines(QvlXolMvt* m, QvlString* s) {
  // Image markers need the mode not to be TEXT and all three icons configured; otherwise text
  // markers in parentheses are used.
  bool images = !_textMode("MERO_TOCLINEBUTTONMODE") && QvlCfgLookup("MERO_TOCLINEPLUS") &&
                QvlCfgLookup("MERO_TOCLINEMINUS") && QvlCfgLookup("MERO_TOCLINEEMPTY");
  char *plus, *minus, *empty;
  const char *open, *close;
  if (images) {
    const char* keys[3] = {"MERO_TOCLINEPLUS", "MERO_TOCLINEMINUS", "MERO_TOCLINEEMPTY"};
    const char* alts[3] = {"+", "-", " "};
    char* out[3];
    for (int i = 0; i < 3; i++) {
      char* src = _QvlXolUrlAttr(QvlHtmlGenerateHyperlink(QvlCfgLookup(keys[i])));
      size_t n = strlen(src) + 40;
      out[i] = (char*)malloc(n);
      snprintf(out[i], n, "<IMG SRC=\"%s\" ALT=\"(%s)\">", src, alts[i]);
      free(src);
    }
    plus = out[0];
    minus = out[1];
    empty = out[2];
    open = close = "";
  } else {
    plus = _QvlXolDup("+");
    minus = _QvlXolDup("-");
    empty = _QvlXolDup("<TT>( )</TT>");
    open = "<TT>(";
    close = ")</TT>";
  }
  // Strips m->environment in place, so later links from m carry none of these keys.
  _envDrop(m->environment,
           {"MERO_HOST", "MERO_PORT", "MERO_COLLECTION", "MERO_BOOK", "MERO_SUBDOCADDR", "MERO_GENTOC", "MERO_NAVHINTS"});
  QvlList* text = _clone(m->environment);
  QvlList* toc = _clone(m->environment);
  _QvlXolEnvSet(toc, "MERO_GENTOC", "TRUE");
  if (m->navDepth > 2) {
    char* h = _hints(0, 0, m->navDepth);
    _QvlXolEnvSet(text, "MERO_NAVHINTS", h);
    free(h);
  }
  int nesting = 0;
  // After a fold line, the following hidden siblings at its level write nothing until a shown line
  // resets this.
  int foldLevel = -1;  // level of the fold line written last, while its hidden siblings follow
  for (QvlListElement* el = m->tocEntries->head; el; el = el->next) {
    QvlXolHtmlTocEntry* line = (QvlXolHtmlTocEntry*)el->data;
    if (!line) QVL_RAISE(QVL_EXC_POINTER);
    if (m->search && line->hits == 0 && !m->showMisses) continue;
    if (_insideFolded(line)) continue;
    if (line->hidden && line->level == foldLevel) continue;
    foldLevel = -1;
    // A folded line writes one "+ . . ." line linking to its contents.
    if (line->hidden) {
      foldLevel = line->level;
      char* link = _QvlXolUrlAttr(QvlXolHtmlGenerateHyperlink(m, line->element, toc, "X"));
      // A fold line deeper than the open lists gets a list of its own, inside the open list's DD.
      if (nesting >= line->level)
        _QvlXolAppendf(s, "<DT>%s<A HREF=\"%s\">%s</A>%s <A HREF=\"%s\">. . .</A></DT>", open, link, plus, close, link);
      else
        _QvlXolAppendf(s, "%s<DL><DT>%s<A HREF=\"%s\">%s</A>%s <A HREF=\"%s\">. . .</A></DT></DL>%s",
                       nesting > 0 ? "<DD>" : "", open, link, plus, close, link, nesting > 0 ? "</DD>" : "");
      free(link);
      continue;
    }
    // A list holds only DT and DD: a deeper level's list goes into a DD of the list above, which is also
    // what indents it in a browser.
    while (nesting < line->level) {
      QvlStrAppendCStr(s, nesting > 0 ? "<DD><DL>" : "<DL>");
      nesting++;
    }
    while (nesting > line->level) {
      QvlStrAppendCStr(s, nesting > 1 ? "</DL></DD>\n" : "</DL>\n");
      nesting--;
    }
    const char* bold = line->current ? "<B>" : "";
    char* link = nullptr;
    const char* marker = nullptr;
    // A line whose children the export shows (it descends below a level only while that level is above
    // the contents depth) collapses; a line deeper than that expands.
    if (line->level < line->depth && line->firstChildElement) {
      char d[16];
      snprintf(d, sizeof d, "%d", line->level - 1);
      _QvlXolEnvSet(toc, "MERO_TOCDEPTH", d);
      link = _QvlXolUrlAttr(QvlXolHtmlGenerateHyperlink(m, line->element, toc, "X"));
      snprintf(d, sizeof d, "%d", line->depth);
      _QvlXolEnvSet(toc, "MERO_TOCDEPTH", d);
      marker = minus;
    } else if (line->expanded) {
      link = _QvlXolUrlAttr(QvlXolHtmlGenerateHyperlink(m, line->element, toc, "X"));
      marker = minus;
    } else if (line->hasChildren && line->firstChildElement) {
      link = _QvlXolUrlAttr(QvlXolHtmlGenerateHyperlink(m, line->firstChildElement, toc, "X"));
      marker = plus;
    }
    if (link)
      _QvlXolAppendf(s, "<DT>%s%s<A HREF=\"%s\">%s</A>%s ", bold, open, link, marker, close);
    else
      _QvlXolAppendf(s, "<DT>%s%s ", bold, empty);
    free(link);
    if (line->scrollPoint) QvlStrAppendCStr(s, "<A NAME=X></A>");
    char* title = _QvlXolEscaped(line->title);
    if (!m->search) {
      link = _QvlXolUrlAttr(QvlXolHtmlGenerateHyperlink(m, line->element, text, "X"));
      _QvlXolAppendf(s, "<A HREF=\"%s\">%s</A>%s</DT>\n", link, title, line->current ? "</B>" : "");
    } else {
      // Under a search the title leads to the first hit from the line's root, or to the line
      // itself when there is none.
      long target = line->element;
      if (m->view) {
        QvlTocViewSetLocation(m->view, QvlTocViewGetRoot(m->view, (eid)line->element));
        eid n = QvlTocViewFindNextHitElement(m->view);
        if (n) target = n;
      }
      link = _QvlXolUrlAttr(QvlXolHtmlGenerateHyperlink(m, target, text, "1"));
      _QvlXolAppendf(s, "<A HREF=\"%s\">%s</A> <I>%ld</I>%s</DT>\n", link, title, line->hits, line->current ? "</B>" : "");
    }
    free(link);
    free(title);
  }
  while (nesting > 0) {
    QvlStrAppendCStr(s, nesting > 1 ? "</DL></DD>\n" : "</DL>\n");
    nesting--;
  }
  _QvlXolEnvFree(text);
  _QvlXolEnvFree(toc);
  free(plus);
  free(minus);
  free(empty);
}

}  // namespace

// Renders the contents page; returns null, with no response, when the book has no contents view.
QvlString* QvlXolHtmlGenerateToc(QvlXolMvt* m, unsigned int) {
  if (!m || !m->openedBook || !m->tocStyle) QVL_RAISE(QVL_EXC_POINTER);
  if (m->response) QvlStrDelete(m->response);
  m->response = nullptr;
  // Entries from an earlier contents page are freed before the new list starts.
  if (m->tocEntries) QvlListDelete(m->tocEntries, QvlXolHtmlTocEntryDelete);
  m->tocEntries = QvlListNew();
  if (!m->environment) m->environment = QvlListNew();
  // The copy feeds the button bar; m->environment is stripped in place and serves the links.
  QvlList* copy = _clone(m->environment);
  _envDrop(m->environment,
           {"MERO_SUBDOCADDR", "MERO_COLLECTION", "MERO_BOOK", "MERO_ELEMENTADDRTYPE", "MERO_HOST", "MERO_PORT"});
  _QvlXolEnvSet(m->environment, "MERO_GENTOC", "TRUE");
  _QvlXolEnvSet(copy, "MERO_GENTOC", "TRUE");
  TocPage t;
  memset(&t, 0, sizeof t);
  t.m = m;
  t.vars = QvlListNew();
  m->response = QvlStrNew("");
  long requested = m->element > 0 ? m->element : 1;
  // The page's own URL from the site root, then the book's base for the links inside the page.
  free(m->bookBaseUrl);
  m->bookBaseUrl = nullptr;
  char* base = _QvlXolDup(QvlHtmlGenerateBaseHREF(QvlXolHtmlGenerateHyperlink(m, requested, m->environment, nullptr)));
  _QvlXolEnvSet(t.vars, "MERO_URL", base);
  free(base);
  _setBookBase(m);
  char* alias = _QvlXolEscaped(m->title);
  _QvlXolEnvSet(t.vars, "MERO_BOOKALIAS", alias);
  free(alias);
  // The sentinel root: element 1, no hits (-1) and level 0, filling every level slot so first
  // lines attach to it.
  t.root = QvlXolHtmlTocEntryNew("", 1, 0, 0, -1, 0, 0, 0, 0, 0, 0);
  for (int k = 0; k <= QVL_TOC_MAX_LEVEL; k++) m->tocLevels[k] = t.root;
  m->view = QvlTocViewNew(m->openedBook, m->tocStyle, m->search, m);
  if (!m->view) {
    m->plainPage = 1;
    QvlStrDelete(m->response);
    m->response = nullptr;
    _QvlXolEnvFree(copy);
    _QvlXolEnvFree(t.vars);
    QvlXolHtmlTocEntryDelete(t.root);
    return nullptr;
  }
  QvlTocViewSetCallback(m->view, _tocEntry);
  QvlTocViewSetHeaderCallback(m->view, _tocHeader, &t);
  m->tocDepth = QvlTocViewSetTocDepth(m->view, m->tocDepth);
  char depth[16];
  snprintf(depth, sizeof depth, "%d", m->tocDepth);
  _QvlXolEnvSet(m->environment, "MERO_TOCDEPTH", depth);
  _QvlXolEnvSet(copy, "MERO_TOCDEPTH", depth);
  const char* forms = QvlCfgLookup("MERO_FORMSMAGIC");
  // The forms key goes into the button bar only when a query form is available, and is removed
  // again afterwards.
  if (m->queryFormAvailable && forms) _QvlXolEnvSet(copy, "MERO_FORMSMAGIC", forms);
  QvlString* bar = QvlHtmlGenerateButtonbar(QVL_BBAR_BOOK, copy, m->fields, m->bookBaseUrl,
                                            QvlTocViewDeepestLevel(m->view));
  _QvlXolEnvSet(t.vars, "MERO_BUTTONBAR", QvlStrCString(bar));
  QvlStrDelete(bar);
  QvlFormsEnvRemove(copy, "MERO_FORMSMAGIC");
  // Empty until the header callback sets it during the export.
  _QvlXolEnvSet(t.vars, "MERO_SEARCHHITLINE", "");
  g_toc = &t;
  QvlTocViewSetLocation(m->view, QvlTocViewGetRoot(m->view, (eid)requested));
  QvlTocViewExportEntireToc(m->view);
  // Runs after the whole export, since it needs every descendant count and the current line.
  _applyLineLimit(&t);
  _writeLines(m, m->response);
  g_toc = nullptr;
  // The listing built in m->response becomes a template variable, and the framed page replaces it.
  _QvlXolEnvSet(t.vars, "MERO_LISTING", QvlStrCString(m->response));
  QvlStrDelete(m->response);
  m->response = QvlHtmlFramePage("tmpl_booktoc.html", kTocTemplate, t.vars);
  _QvlXolEnvFree(t.vars);
  _QvlXolEnvFree(copy);
  QvlXolHtmlTocEntryDelete(t.root);
  QvlTocViewDelete(m->view);
  m->view = nullptr;
  return m->response;
}

// Serves the contents page when wanted and non-empty; otherwise the full-text page.
QvlString* QvlXolMvtEvaluateRequest(QvlXolMvt* m) {
  if (!m) QVL_RAISE(QVL_EXC_POINTER);
  QvlXolMvtResolveElement(m);
  if (m->contentsWanted) {
    QvlString* page = QvlXolHtmlGenerateToc(m);
    if (page && QvlStrLength(page) > 0) return page;
    if (page) {
      QvlStrDelete(page);
      // The deleted page is m->response, so the pointer is cleared before the full text builds a
      // new one.
      m->response = nullptr;
    }
  }
  return QvlXolHtmlGenerateFulltext(m);
}
