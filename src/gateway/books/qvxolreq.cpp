// The collection list and book list pages, the collection and book requests, link and hit redirects, and
// the conversion of plain search words into a query.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>
#include <string>

#include "base/attr.h"
#include "gateway/books/qvtocview.h"
#include "gateway/books/qvxoladdr.h"
#include "gateway/books/qvxolhtml.h"
#include "gateway/books/qvxolpage.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvfile.h"
#include "gateway/qvforms.h"
#include "gateway/qvhtml.h"
#include "gateway/qvlog.h"
#include "styles/script.h"
#include "styles/styles.h"

namespace {

// The collection's name for pages: its path without the document root.
const char* _collectionName(const char* path) {
  const char* root = QvlCfgLookup("MERO_ROOTDIR");
  if (root && *root) {
    size_t n = strlen(root);
    if (strncmp(path, root, n) == 0 && (path[n] == '/' || path[n] == '\0')) return path[n] ? path + n : "/";
  }
  return path;
}

const char kCollectionListTemplate[] =
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">      \n"
    "<HTML>                                                \n"
    "<HEAD>                                                \n"
    "   <TITLE>Collection List</TITLE>                     \n"
    "   <BASE HREF=\"$MERO_URL\">                            \n"
    "</HEAD>                                               \n"
    "<BODY>                                                \n"
    "$MERO_BUTTONBAR                                       \n"
    "<HR>                                                  \n"
    "<H1>List of Book Collections</H1>                     \n"
    "$MERO_SEARCHHITLINE                                   \n"
    "<HR>                                                  \n"
    "$MERO_LISTING                                         \n"
    "<HR>                                                  \n"
    "</BODY>                                               \n"
    "</HTML>                                               \n";

const char kBookListTemplate[] =
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">          \n"
    "<HTML>                                                    \n"
    "<HEAD>                                                    \n"
    "   <TITLE>Book List</TITLE>                               \n"
    "   <BASE HREF=\"$MERO_URL\">                                \n"
    "</HEAD>                                                   \n"
    "<BODY>                                                    \n"
    "$MERO_BUTTONBAR                                           \n"
    "<HR>                                                      \n"
    "<H1>Books in the \"$MERO_COLLECTIONALIAS\" collection</H1>  \n"
    "$MERO_SEARCHHITLINE                                       \n"
    "<HR>                                                      \n"
    "$MERO_LISTING                                             \n"
    "<HR>                                                      \n"
    "</BODY>                                                   \n"
    "</HTML>                                                   \n";

// A list page while it is made: plain data (a raise may jump over this frame), freed by _listClose.
struct ListPage {
  const char* icon;    // entry icon, or null in text mode
  bool misses;         // under a search, entries without hits are listed too
  char* base;          // the site root, for the button bar and the entry links
  QvlList* vars;       // the page's template variables
  char* search;        // copy of the request's MERO_SEARCH, or null
  QvlString* listing;  // the entries
};

// Starts a list page: its entry icon (by iconKey, unless MERO_TOCBBARMODE is TEXT), its URL (the base of
// urlPath) and button bar, and the search of the request. The caller has already dropped from the
// environment the names its links must not carry.
void _listOpen(ListPage* l, const char* iconKey, const char* urlPath, QvlHtmlButtonbarLevel level,
               QvlDatabase* configuration, QvlList* environment) {
  const char* mode = QvlCfgLookup("MERO_TOCBBARMODE");
  l->icon = (!mode || strcasecmp(mode, "TEXT") != 0) ? QvlCfgLookup(iconKey) : nullptr;
  const char* missesKey = QvlCfgLookup("MERO_SHOWMISSES");
  l->misses = missesKey && strcasecmp(missesKey, "TRUE") == 0;
  l->base = _QvlXolDup(QvlHtmlGenerateHyperlink());
  l->vars = QvlListNew();
  char* url = _QvlXolDup(QvlHtmlGenerateBaseHREF(QvlHtmlGenerateHyperlink(urlPath, nullptr, nullptr, environment)));
  _QvlXolEnvSet(l->vars, "MERO_URL", url);
  free(url);
  QvlString* bar = QvlHtmlGenerateButtonbar(level, environment, configuration, l->base);
  _QvlXolEnvSet(l->vars, "MERO_BUTTONBAR", QvlStrCString(bar));
  QvlStrDelete(bar);
  const char* search = QvlFormsEnvLookup(environment, "MERO_SEARCH");
  l->search = search ? _QvlXolDup(search) : nullptr;
  l->listing = nullptr;
  _QvlXolClearSearchProblem();
}

// Sets the search-hit line for total hits and starts the listing.
void _listStart(ListPage* l, long total) {
  _QvlXolSetSearchHitLine(l->vars, l->search, total);
  l->listing = QvlStrNew("");
  QvlStrAppendCStr(l->listing, l->icon ? "<DL>\n<DT>\n<DD>\n" : "<UL>\n");
}

// Whether an entry with these hits is listed: under a search, an entry without hits is listed only when
// misses are shown, and then it shows 0.
bool _listShows(const ListPage* l, long* hits) {
  if (!l->search || *hits >= 1) return true;
  *hits = 0;
  return l->misses;
}

// Adds one entry, with its hit count under a search, or with why it could not be searched; with counted
// set, with both: the hits of what was searched and what was not.
void _listEntry(ListPage* l, const char* link, const char* text, long hits, const char* unsearched = nullptr,
                bool counted = false) {
  QvlString* s = l->listing;
  if (l->icon) {
    char* src = _QvlXolUrlAttr(QvlHtmlGenerateHyperlink(l->icon));
    _QvlXolAppendf(s, "<IMG ALT=\"[]\" ALIGN=MIDDLE SRC=\"%s\">\n", src);
    free(src);
  } else {
    QvlStrAppendCStr(s, "<LI>");
  }
  char* href = _QvlXolUrlAttr(link);
  char* label = _QvlXolEscaped(text);
  _QvlXolAppendf(s, "<A HREF=\"%s\">%s</A>", href, label);
  if (l->search && (!unsearched || counted)) _QvlXolAppendf(s, "  <I>%ld</I>", hits);
  if (l->search && unsearched) {
    char* note = _QvlXolEscaped(unsearched);
    _QvlXolAppendf(s, "%s<I>not searched: %s</I>", counted ? "; " : "  ", note);
    free(note);
  }
  QvlStrAppendCStr(s, l->icon ? "<BR>\n" : "\n");
  free(href);
  free(label);
}

// Ends the listing, frames the page in its template (the file, else the built-in text) and frees the rest.
QvlString* _listClose(ListPage* l, const char* templateFile, const char* builtin) {
  QvlStrAppendCStr(l->listing, l->icon ? "</DL>\n" : "</UL>\n");
  _QvlXolEnvSet(l->vars, "MERO_LISTING", QvlStrCString(l->listing));
  QvlStrDelete(l->listing);
  QvlString* page = QvlHtmlFramePage(templateFile, builtin, l->vars);
  _QvlXolEnvFree(l->vars);
  free(l->base);
  free(l->search);
  return page;
}

}  // namespace

QvlString* QvlHtmlGenerateCollectionList(QvlDatabase* configuration, QvlList* environment) {
  if (!environment) QVL_RAISE(QVL_EXC_POINTER);
  for (const char* n : {"MERO_HOST", "MERO_PORT", "MERO_COLLECTION", "MERO_BOOK", "MERO_SUBDOCADDR"})
    QvlFormsEnvRemove(environment, n);
  const char* magic = QvlCfgLookup("MERO_COLLECTMAGIC");
  ListPage l;
  _listOpen(&l, "MERO_COLLECTIONICON", magic ? magic : "/", QVL_BBAR_COLLECTIONLIST, configuration, environment);
  // Counts first (the walk below uses the registry cursor too), one for every registered collection. A
  // collection whose books or index cannot be read is left out of the count and named in the listing, and
  // so is a book of one that cannot be searched, beside its collection's count: the others are still
  // searched.
  int collections = 0;
  for (QvlXolCollection* c = QvlXolResetCollectionList(); c; c = QvlXolNextCollection()) collections++;
  long* counts = (long*)calloc((size_t)collections + 1, sizeof(long));
  const char** unreadable = (const char**)calloc((size_t)collections + 1, sizeof(const char*));
  if (!counts || !unreadable) QVL_RAISE(QVL_EXC_MALLOC);
  int count = 0, searchedCount = 0, unsearchedCount = 0;
  long total = 0;
  for (QvlXolCollection* c = QvlXolResetCollectionList(); c && count < collections; c = QvlXolNextCollection()) {
    const char* why = l.search ? QvlXolBooksUnreadable(c) : nullptr;
    long n = !l.search ? 0 : why ? -1 : QvlXolHitsInCollection(c, l.search, &why);
    unreadable[count] = why;
    counts[count++] = n;
    if (n > 0) total += n;
    if (why && n < 0) unsearchedCount++;
    else searchedCount++;
    if (why) {
      const char* alias = QvlXolCollectionAlias(c);
      std::string note = std::string("the collection ") + (alias ? alias : _collectionName(QvlXolCollectionPath(c)));
      note += n < 0 ? std::string(", ") + why : std::string(": ") + why;
      _QvlXolNoteUnsearched(note.c_str());
    }
  }
  // When not one collection could be searched, the search could not be run: it found nothing to say so.
  if (l.search && !searchedCount && unsearchedCount) _QvlXolNoteProblem("no collection can be searched.");
  _listStart(&l, total);
  int i = 0;
  for (QvlXolCollection* c = QvlXolResetCollectionList(); c && i < count; c = QvlXolNextCollection(), i++) {
    long hits = counts[i];
    const char* why = unreadable[i];
    if (!why && !_listShows(&l, &hits)) continue;
    char* link = _QvlXolDup(QvlHtmlGenerateHyperlink(QvlXolCollectionPath(c), nullptr, nullptr, environment, l.base));
    const char* alias = QvlXolCollectionAlias(c);
    _listEntry(&l, link, alias ? alias : _collectionName(QvlXolCollectionPath(c)), hits, why, why && hits >= 0);
    free(link);
  }
  free(counts);
  free(unreadable);
  return _listClose(&l, "tmpl_collectionlist.html", kCollectionListTemplate);
}

QvlString* QvlXolHtmlGenerateBookList(QvlXolCollection* collection, QvlDatabase* configuration,
                                      QvlList* environment) {
  if (!collection || !environment) QVL_RAISE(QVL_EXC_POINTER);
  for (const char* n : {"MERO_HOST", "MERO_PORT", "MERO_BOOK", "MERO_SUBDOCADDR"}) QvlFormsEnvRemove(environment, n);
  ListPage l;
  _listOpen(&l, "MERO_BOOKICON", QvlXolCollectionPath(collection), QVL_BBAR_BOOKLIST, configuration, environment);
  const char* alias = QvlXolCollectionAlias(collection);
  char* aliasEscaped = _QvlXolEscaped(alias ? alias : _collectionName(QvlXolCollectionPath(collection)));
  _QvlXolEnvSet(l.vars, "MERO_COLLECTIONALIAS", aliasEscaped);
  free(aliasEscaped);
  // Counts first, one for every book of the list, all from one opening of the collection index. A book
  // that cannot be searched is named with why.
  int books = 0;
  for (QvlXolBook* b = QvlXolResetBookList(collection); b; b = QvlXolNextBook(collection)) books++;
  long* counts = (long*)calloc((size_t)books + 1, sizeof(long));
  const char** unsearched = (const char**)calloc((size_t)books + 1, sizeof(const char*));
  QvlXolBook** listed = (QvlXolBook**)calloc((size_t)books + 1, sizeof(QvlXolBook*));
  if (!counts || !unsearched || !listed) QVL_RAISE(QVL_EXC_MALLOC);
  int count = 0, searchedCount = 0;
  long total = 0;
  for (QvlXolBook* b = QvlXolResetBookList(collection); b && count < books; b = QvlXolNextBook(collection))
    listed[count++] = b;
  if (l.search) QvlXolHitsInBooks(collection, listed, count, l.search, counts, unsearched);
  for (int i = 0; i < count; i++) {
    if (counts[i] > 0) total += counts[i];
    if (!unsearched[i]) searchedCount++;
    else _QvlXolNoteUnsearched((std::string("the book ") + QvlXolBookPath(listed[i]) + ", " + unsearched[i]).c_str());
  }
  free(listed);
  // When not one book could be searched, the search could not be run.
  if (l.search && !searchedCount && count) _QvlXolNoteProblem("no book of the collection can be searched.");
  _listStart(&l, total);
  for (const char* n : {"MERO_HOST", "MERO_PORT", "MERO_COLLECTION", "MERO_BOOK", "MERO_SUBDOCADDR", "MERO_GENTOC",
                        "MERO_NAVHINTS"})
    QvlFormsEnvRemove(environment, n);
  int i = 0;
  for (QvlXolBook* b = QvlXolResetBookList(collection); b && i < count; b = QvlXolNextBook(collection), i++) {
    long hits = counts[i];
    if (!unsearched[i] && !_listShows(&l, &hits)) continue;
    char* link = _QvlXolDup(QvlHtmlGenerateHyperlink(QvlXolCollectionPath(collection), QvlXolBookPath(b), "1.toc",
                                                     environment, l.base));
    const char* balias = QvlXolBookAlias(b);
    _listEntry(&l, link, balias ? balias : QvlXolBookPath(b), hits, unsearched[i]);
    free(link);
  }
  free(counts);
  free(unsearched);
  return _listClose(&l, "tmpl_booklist.html", kBookListTemplate);
}

QvlString* QvlXolHtmlFindSearchHit(QvlXolMvt* m, QvlList* environment, char next) {
  if (!m || !m->openedBook || !m->tocStyle) QVL_RAISE(QVL_EXC_POINTER);
  QvlTocView* v = QvlTocViewNew(m->openedBook, m->tocStyle, m->search, nullptr);
  if (!v) {
    m->plainPage = 1;
    return nullptr;
  }
  // Without a search, or with one that cannot be run or that has no hit in the book, there is no hit to
  // go to: null, as for a book without a contents view (the redirect is answered 404). A search with hits
  // but none further in the direction asked leads back to the requested element.
  if (!v->query || INDEXgetTotalFreq(v->query) <= 0) {
    QvlTocViewDelete(v);
    return nullptr;
  }
  long requested = m->element > 0 ? m->element : 1;
  if (m->navDepth > 0) QvlTocViewSetNavDepth(v, m->navDepth);
  QvlTocViewSetLocation(v, QvlTocViewGetRoot(v, (eid)requested));
  eid hit = next ? QvlTocViewFindNextHitElement(v) : QvlTocViewFindPreviousHitElement(v);
  QvlTocViewDelete(v);
  if (!hit) hit = (eid)requested;
  // Links are made from the site root here: the redirect's target is absolute. The engine's own values
  // stay out of it. The fragment "1" scrolls the page to the hit; the Location line keeps it as it is.
  free(m->bookBaseUrl);
  m->bookBaseUrl = nullptr;
  QvlList* env = environment ? QvlFormsEnvClone(environment) : QvlListNew();
  for (const char* n : {"MERO_HOST", "MERO_PORT", "MERO_COLLECTION", "MERO_BOOK", "MERO_SUBDOCADDR", "MERO_GENTOC"})
    QvlFormsEnvRemove(env, n);
  QvlString* url = QvlStrNew(QvlXolHtmlGenerateHyperlink(m, (long)hit, env, "1"));
  _QvlXolEnvFree(env);
  return url;
}

// ---- requests

QvlString* QvlXolEvaluateCollectionRequest(const char* path, QvlDatabase* fields, QvlList* environment) {
  if (!path || !fields || !environment) QVL_RAISE(QVL_EXC_POINTER);
  QvlLogSetCollectionName(path);
  QvlXolCollection* found = nullptr;
  for (QvlXolCollection* c = QvlXolResetCollectionList(); c && !found; c = QvlXolNextCollection())
    if (strcmp(QvlXolCollectionPath(c), path) == 0) found = c;
  if (!found) QVL_RAISE(QVL_EXC_ASSERT);
  QvlCfgInitialise(QVL_CFG_COLLECTION, QvlXolCollectionPath(found));
  _QvlXolEnvSet(environment, "MERO_COLLECTION", _collectionName(path));
  return QvlXolHtmlGenerateBookList(found, fields, environment);
}

namespace {

// Names a request's place in the error log's lines: the collection's folder, the book and the element
// the address starts with ("5", "5.toc", "5.rev"; 0 for the book's own path), so that a line reads
// COLLECTION/BOOK/ELEMENT rather than the request's path followed by the book again.
void _logPlace(QvlXolCollection* c, const char* book, const char* address) {
  QvlLogSetCollectionName(QvlXolCollectionPath(c));
  if (!book) return;
  QvlLogSetBookName(book);
  long element = 0;
  if (address && isdigit((unsigned char)*address)) {
    errno = 0;
    element = strtol(address, nullptr, 10);
    if (errno != 0) element = 0;
  }
  QvlLogSetElementID(element);
}

char* _normalisedCopy(const char* path) {
  char* copy = _QvlXolDup(path);
  QvlFileNormalisePath(copy);
  size_t n = strlen(copy);
  while (n > 1 && copy[n - 1] == '/') copy[--n] = '\0';
  return copy;
}

}  // namespace

QvlString* QvlXolEvaluateBookRequest(const char* path, QvlDatabase* fields, QvlList* environment) {
  if (!path || !fields || !environment) QVL_RAISE(QVL_EXC_POINTER);
  char* copy = _normalisedCopy(path);
  QvlLogSetCollectionName(copy);
  QvlXolCollection* c = QvlXolFindCollectionFromPath(copy);
  if (!c) QVL_RAISE(QVL_EXC_POINTER);
  _logPlace(c, nullptr, nullptr);
  char *name, *address;
  if (!_QvlXolSplitBookPath(copy + strlen(QvlXolCollectionPath(c)), &name, &address)) QVL_RAISE(QVL_EXC_NOBOOK);
  QvlXolBook* book = QvlXolFindBook(c, name);
  if (!book) QVL_RAISE(QVL_EXC_NOBOOK);
  _logPlace(c, name, address);
  // Values the engine owns replace whatever the request sent under the same names.
  for (const char* n : {"MERO_COLLECTION", "MERO_BOOK", "MERO_SUBDOCADDR"}) QvlFormsEnvRemove(environment, n);
  QvlXolMvt* m = QvlXolMvtNew(QvlXolCollectionPath(c), name, QvlXolBookAlias(book), address, fields, environment);
  if (!m) {
    free(copy);
    return nullptr;
  }
  QvlCfgInitialise(QVL_CFG_COLLECTION, QvlXolCollectionPath(c));
  char bookDir[1024];
  if (snprintf(bookDir, sizeof bookDir, "%s/books/%s", QvlXolCollectionPath(c), name) < (int)sizeof bookDir)
    QvlCfgInitialise(QVL_CFG_BOOK, bookDir);
  _QvlXolEnvSet(environment, "MERO_COLLECTION", _collectionName(QvlXolCollectionPath(c)));
  _QvlXolEnvSet(environment, "MERO_BOOK", name);
  _QvlXolEnvSet(environment, "MERO_SUBDOCADDR", address);
  QvlString* page = QvlXolMvtEvaluateRequest(m);
  m->response = nullptr;
  QvlXolMvtDelete(m);
  free(copy);
  return page;
}

char* QvlXolConvertQuery(const char* words) {
  static char s_buffer[8192];
  if (!words) QVL_RAISE(QVL_EXC_POINTER);
  memset(s_buffer, 0, sizeof s_buffer);
  size_t n = 0;
  for (const char* p = words; *p; p++) {
    if (*p == ' ') {
      if (n + 4 >= sizeof s_buffer) break;
      memcpy(s_buffer + n, " OR ", 4);
      n += 4;
    } else {
      if (n + 1 >= sizeof s_buffer) break;
      s_buffer[n++] = *p;
    }
  }
  return s_buffer;
}

// ---- redirects

namespace {

// The source context of a redirect request: the path resolved to a collection, book and element. Null
// when the path names no book of a registered collection, or when its element address is not the number
// of an element of the book (0, a negative number, one past the book's last element, or not a number):
// anyone can send a redirect command with any path, and such a request is the client's mistake (answered
// 404), not a failure of the server. The book's own path, without an element address, stands for its
// root, as in the book's pages (the context's element stays 0).
QvlXolMvt* _sourceContext(const char* path, QvlDatabase* fields, QvlList* environment, char** fullOut) {
  if (!path || !fields || !environment) QVL_RAISE(QVL_EXC_POINTER);
  char* copy = _normalisedCopy(path);
  QvlLogSetCollectionName(copy);
  char* full = nullptr;
  QvlXolCollection* c = QvlXolFindCollection(copy, &full);
  free(copy);
  if (!c || !full) {
    free(full);
    return nullptr;
  }
  _logPlace(c, nullptr, nullptr);
  char *name, *address;
  QvlXolBook* book = nullptr;
  if (_QvlXolSplitBookPath(full + strlen(QvlXolCollectionPath(c)), &name, &address)) book = QvlXolFindBook(c, name);
  if (!book) {
    free(full);
    return nullptr;
  }
  _logPlace(c, name, address);
  QvlXolMvt* m = QvlXolMvtNew(QvlXolCollectionPath(c), name, QvlXolBookAlias(book), "", fields, environment);
  if (!m) QVL_RAISE(QVL_EXC_ACCESS);
  if (!m->openedBook->et) QVL_RAISE(QVL_EXC_NOBOOK);
  if (*address) {
    char* end = nullptr;
    errno = 0;
    long wanted = strtol(address, &end, 10);
    bool number = *end == '\0' && errno == 0 && isdigit((unsigned char)*address);
    m->element = number ? (int32_t)QvlXolClampElement(m->openedBook, wanted) : 0;
  }
  if (*address && m->element == 0) {
    QvlXolMvtDelete(m);
    free(full);
    return nullptr;
  }
  *fullOut = full;
  return m;
}

// Whether a script's description names a special element that is not a link: a figure's viewer or a
// program to launch.
bool _isOtherSpecialElement(const char* description) {
  for (const char* name : {"xol-raster", "xol-vector", "xol-launch"}) {
    size_t n = strlen(name);
    if (strncasecmp(description, name, n) == 0 && (unsigned char)description[n] <= 32) return true;
  }
  return false;
}

}  // namespace

QvlString* QvlXolEvaluateFindHitReq(const char* path, QvlDatabase* fields, QvlList* environment, char forward) {
  char* full = nullptr;
  QvlXolMvt* m = _sourceContext(path, fields, environment, &full);
  if (!m) return nullptr;
  if (m->response) QvlStrDelete(m->response);
  m->response = nullptr;
  // Null for a book without a contents view: it has no hits to go to, and nothing is found.
  QvlString* url = QvlXolHtmlFindSearchHit(m, environment, forward);
  QvlXolMvtDelete(m);
  free(full);
  return url;
}

QvlString* QvlXolEvaluateXolLink(const char* path, QvlDatabase* fields, QvlList* environment) {
  char* full = nullptr;
  QvlXolMvt* m = _sourceContext(path, fields, environment, &full);
  if (!m) return nullptr;
  _BklBook* book = m->openedBook;
  char dir[UTIL_PATH_SIZE + 8];
  const char* dataDir = book->context ? book->context->dataDir : nullptr;
  if (!UTILderiveStyleDir(dataDir, BKLinqBookDbase(book), BKLinqBookName(book), ETgetDtd(book->et), dir, nullptr) ||
      !dir[0])
    QVL_RAISE(QVL_EXC_NOFULL);
  char file[UTIL_PATH_SIZE + 256];
  snprintf(file, sizeof file, "%s/%s", dir, m->fullTextStyle);
  _Styles* sheet = STYLESnewFromFile(BKLinqBookDbase(book), file);
  if (!sheet) QVL_RAISE(QVL_EXC_NOFULL);
  STYLESsetIndexId(sheet, book->index);
  // The element the path names must be a link: an element without a script (the book's root, a
  // paragraph), or one whose script gives nothing or names another special element (a figure's viewer),
  // has no link to follow. Any client can ask that of any element, so it is not found (404), not a
  // failure of the server. A description that is none of these is the style sheet's fault and raises.
  const char* script = nullptr;
  if (m->element > 0) {
    _StyleStruct* style = STYLESqueryStyle(sheet, nullptr, book->et, (unsigned long)m->element);
    script = style ? STYLESinqStringItem(style, STYLE_SCRIPT) : nullptr;
  }
  char* scriptCopy = script && *script ? _QvlXolDup(script) : nullptr;
  const char* result =
      scriptCopy ? SCRIPTevaluate(book->et, book->index, book->vars, (eid)m->element, scriptCopy) : nullptr;
  char description[8192];
  snprintf(description, sizeof description, "%s", result ? result : "");
  const char* p = description;
  while (*p && (unsigned char)*p <= 32) p++;
  if (!*p || _isOtherSpecialElement(p)) {
    STYLESdestroy(sheet);
    free(scriptCopy);
    QvlXolMvtDelete(m);
    free(full);
    return nullptr;
  }
  bool reveal;
  if (strncasecmp(p, "xol-reveal", 10) == 0) {
    reveal = true;
    p += 10;
  } else if (strncasecmp(p, "xol-link", 8) == 0) {
    reveal = false;
    p += 8;
  } else {
    QVL_RAISE(QVL_EXC_ASSERT);
  }
  char value[8192];
  auto attr = [&](const char* name) -> const char* {
    value[0] = '\0';
    return BKLparseAttribute(m->context, p, name, value, sizeof value) && value[0] ? value : nullptr;
  };
  // Links stay within this collection and book unless the description names others that are registered.
  char* collection = _QvlXolDup(m->collection);
  char* target = _QvlXolDup(m->book);
  if (const char* c = attr("collection")) {
    char* resolved = nullptr;
    QvlXolCollection* rc = QvlXolFindCollection(c, &resolved);
    if (!rc) {
      char line[8300];
      snprintf(line, sizeof line, "%s: Bad target collection for link", c);
      QvlLogError(line);
      QVL_RAISE(QVL_EXC_NOCOLL);
    }
    free(collection);
    collection = _QvlXolDup(QvlXolCollectionPath(rc));
    free(resolved);
  }
  if (const char* b = attr("book")) {
    free(target);
    target = _QvlXolDup(b);
  }
  QvlXolCollection* tc = QvlXolFindCollectionFromPath(collection);
  if (!tc || !QvlXolFindBook(tc, target)) QVL_RAISE(QVL_EXC_NOBOOK);
  bool sameBook = strcmp(collection, m->collection) == 0 && strcmp(target, m->book) == 0;
  // The target book, for elements named by an attribute value.
  QvlXolMvt* other = nullptr;
  _BklBook* targetBook = book;
  if (!sameBook) {
    other = QvlXolMvtNew(collection, target, nullptr, "0", fields, environment);
    if (!other) QVL_RAISE(QVL_EXC_ACCESS);
    targetBook = other->openedBook;
  }
  auto named = [&](const char* nameKey, const char* valueKey) -> long {
    char name[256], wanted[1024];
    if (!BKLparseAttribute(m->context, p, nameKey, name, sizeof name) || !name[0]) return 0;
    if (!BKLparseAttribute(m->context, p, valueKey, wanted, sizeof wanted)) return 0;
    return (long)BKLgetElement(targetBook, name, wanted);
  };
  long element = 0;
  if (const char* t = attr("target"))
    element = atol(t);
  else
    element = named("tname", "tvalue");
  if (element <= 0) {
    long root = 0;
    if (const char* r = attr("root"))
      root = atol(r);
    else
      root = named("rname", "rvalue");
    if (root > 1) reveal = true;
    element = root;
  }
  if (element <= 0 && reveal && sameBook) element = m->element;
  if (element <= 0 && reveal && !sameBook) reveal = false;
  if (other) QvlXolMvtDelete(other);
  if (element > 0) QvlLogSetElementID(element);
  char showtoc[16];
  bool toc = BKLparseAttribute(m->context, p, "showtoc", showtoc, sizeof showtoc) && strcasecmp(showtoc, "TRUE") == 0;
  // A link that names no style sheet keeps the one the reader is reading the source in.
  char sheetName[256];
  if (!BKLparseAttribute(m->context, p, "stylesheet", sheetName, sizeof sheetName) || !sheetName[0])
    snprintf(sheetName, sizeof sheetName, "%s", m->fullTextStyle);
  bool otherSheet = sheetName[0] && strcmp(sheetName, "fullhtml.v") != 0;
  char title[1024];
  bool hasTitle = BKLparseAttribute(m->context, p, "title", title, sizeof title) && title[0];
  char address[64] = "";
  if (element > 0) snprintf(address, sizeof address, "%ld%s", element, reveal ? ".rev" : toc ? ".toc" : "");
  QvlList* env = QvlListNew();
  if (otherSheet) QvlFormsEnvAdd(env, "MERO_FULLTEXTSTYLE", sheetName);
  // The reader's contents choices go with the link as the full-text sheet does: the contents sheet the
  // source is read with (when not the default) and the contents depth of the page the link was on.
  if (m->tocStyle && strcmp(m->tocStyle, "tochtml.tv") != 0) QvlFormsEnvAdd(env, "MERO_TOCSTYLE", m->tocStyle);
  if (const char* depth = QvlFormsEnvLookup(environment, "MERO_TOCDEPTH")) {
    char* end = nullptr;
    long d = strtol(depth, &end, 10);
    if (end != depth && *end == '\0' && d > 0 && d <= INT_MAX) {
      char number[32];
      snprintf(number, sizeof number, "%ld", d);
      QvlFormsEnvAdd(env, "MERO_TOCDEPTH", number);
    }
  }
  if (reveal && hasTitle) QvlFormsEnvAdd(env, "MERO_TITLE", title);
  QvlString* url = QvlStrNew(QvlHtmlGenerateHyperlink(collection, target, element > 0 ? address : nullptr, env));
  _QvlXolEnvFree(env);
  STYLESdestroy(sheet);
  free(scriptCopy);
  free(collection);
  free(target);
  QvlXolMvtDelete(m);
  free(full);
  return url;
}
