// The collection registry, its book lists, the path tests of the dispatcher and the hit counts.
#include "gateway/books/qvxol.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/collref.h"
#include "base/err.h"
#include "engine/booklist.h"
#include "engine/dil.h"
#include "engine/etfence.h"
#include "gateway/books/qvxolpage.h"
#include "gateway/qvconfig.h"
#include "gateway/qvdir.h"
#include "gateway/qvexcept.h"
#include "gateway/qvfile.h"
#include "gateway/qvlog.h"

namespace {

QvlList* g_registry = nullptr;

char* _dup(const char* text) {
  if (!text) return nullptr;
  char* copy = strdup(text);
  if (!copy) QVL_RAISE(QVL_EXC_MALLOC);
  return copy;
}

// A private copy without trailing "/" (a lone "/" stays).
char* _stripped(const char* path) {
  char* copy = _dup(path);
  size_t n = strlen(copy);
  while (n > 1 && copy[n - 1] == '/') copy[--n] = '\0';
  return copy;
}

void _requireRegistry() {
  if (!g_registry) QVL_RAISE(QVL_EXC_POINTER);
}

QvlXolCollection* _collectionAt(QvlListElement* e) {
  return e ? (QvlXolCollection*)QvlListGetData(e) : nullptr;
}

QvlXolBook* _bookAt(QvlListElement* e) { return e ? (QvlXolBook*)QvlListGetData(e) : nullptr; }

void _collectionFree(void* data) {
  QvlXolCollection* c = (QvlXolCollection*)data;
  if (!c) return;
  if (c->books) QvlListDelete(c->books, QvlXolBookDelete);
  free(c->path);
  free(c->alias);
  free(c);
}

// Whether path is the collection's directory or lies inside it.
// directory + "/" + name into buffer; false when it does not fit.
bool _join(char* buffer, size_t size, const char* directory, const char* name) {
  int n = snprintf(buffer, size, "%s/%s", directory, name);
  return n >= 0 && (size_t)n < size;
}

bool _inside(const char* collection, const char* path) {
  size_t n = strlen(collection);
  if (strncmp(collection, path, n) != 0) return false;
  return path[n] == '\0' || path[n] == '/' || (n == 1 && collection[0] == '/');
}

// An earlier collection of that name (of none, for a null or empty alias), and of that folder when path is
// given; null when there is none.
QvlXolCollection* _registeredAlready(const char* path, const char* alias) {
  for (QvlListElement* e = g_registry->head; e; e = e->next) {
    QvlXolCollection* c = (QvlXolCollection*)e->data;
    bool sameName = alias && *alias ? c->alias && strcmp(c->alias, alias) == 0 : !c->alias || !*c->alias;
    if (sameName && (!path || strcmp(c->path, path) == 0)) return c;
  }
  return nullptr;
}

void _register(const char* path, const char* alias) {
  QvlXolCollection* c = (QvlXolCollection*)calloc(1, sizeof(QvlXolCollection));
  if (!c) QVL_RAISE(QVL_EXC_MALLOC);
  c->path = _dup(path);
  QvlFileNormalisePath(c->path);
  size_t n = strlen(c->path);
  while (n > 1 && c->path[n - 1] == '/') c->path[--n] = '\0';
  // A name given again would show two collections alike and lead every reference by that name to the
  // first: the later one keeps its folder (it is still served as pages, never as plain files) and is
  // listed by its address.
  QvlXolCollection* earlier = alias && *alias ? _registeredAlready(nullptr, alias) : nullptr;
  if (earlier && strcmp(earlier->path, c->path) != 0) {
    ERRerrNum(nullptr, 2317, earlier->path, c->path, alias, c->path);
    alias = nullptr;
  }
  // The same folder under the same name (or none) again is listed once.
  if (_registeredAlready(c->path, alias)) {
    ERRerrNum(nullptr, 2318, c->path);
    free(c->path);
    free(c);
    return;
  }
  c->alias = _dup(alias);
  char list[4096];
  struct stat st;
  // Whatever is there is tried: a list that is not a regular file, or a link that leads nowhere, is
  // reported when the books are loaded. Only a name with nothing behind it is no list.
  c->hasBooklist = _join(list, sizeof list, c->path, "booklist.txt") &&
                   (lstat(list, &st) == 0 || (errno != ENOENT && errno != ENOTDIR));
  QvlListAdd(g_registry, c);
}

unsigned char _bookDirFilter(QvlDirEntry* entry) {
  const char* name = QvlDirEntryName(entry);
  return name && name[0] && name[0] != '.' && QvlDirEntryIsDir(entry);
}

// The books of the book list at path, as a null-terminated array of name and title pairs (each title the
// ALIAS, else the name; "#all" of a collection file is no book; a book listed again is left out, and
// *repeats, a malloc'd text or null, says so, a line for each), all in one malloc'd block: null with
// *status 0 when the list does not parse cleanly (its error in the error log: the reader and the index
// builder refuse it with the same message), -1 when it cannot be read (*failure says why), BLIST_ABSENT when
// there is none, -3 when memory runs out. Raises nothing: the caller raises once this frame's data is gone.
char** _readBooklist(const char* path, int* status, int* failure, char** repeats) {
  *repeats = nullptr;
  std::vector<BlistTag> tags;
  BlistProblem problem;
  int read = BLISTread(path, &tags, &problem);
  if (read <= 0) {
    *failure = errno;
    if (read == 0) BLISTreport(path, problem);
    *status = read;
    return nullptr;
  }
  std::string said;
  for (const BlistRepeat& r : BLISTdropRepeatedBooks(&tags)) said += BLISTrepeatText(path, r) + "\n";
  std::vector<const char*> strings;
  size_t bytes = 0;
  for (const BlistTag& t : tags) {
    const std::string* name = t.attr("NAME");
    if (t.name != "BOOK" || !name || BLISTisAllBooks(*name)) continue;
    const std::string* alias = t.attr("ALIAS");
    strings.push_back(name->c_str());
    strings.push_back(alias ? alias->c_str() : name->c_str());
    bytes += name->size() + 1 + (alias ? alias->size() : name->size()) + 1;
  }
  size_t table = (strings.size() + 1) * sizeof(char*);
  char** books = (char**)malloc(table + bytes);
  if (!books || (!said.empty() && !(*repeats = strdup(said.c_str())))) {
    free(books);
    *status = -3;
    return nullptr;
  }
  char* text = (char*)books + table;
  for (size_t i = 0; i < strings.size(); i++) {
    size_t n = strlen(strings[i]) + 1;
    memcpy(text, strings[i], n);
    books[i] = text;
    text += n;
  }
  books[strings.size()] = nullptr;
  *status = 1;
  return books;
}

void _ensureBooks(QvlXolCollection* collection) {
  if (!collection) QVL_RAISE(QVL_EXC_POINTER);
  if (!collection->booklistLoaded) QvlXolLoadBooklist(collection);
}

// The fence of virtual documents: a sub-book is opened only when its collection directory is that of a
// registered collection (the same folder, however the path names it) and the book is one of that
// collection's books. So a book's ".vdd" file, whose "database" may name any folder, reaches nothing that
// the server does not serve on its own.
int _servedSubbook(const char* dbase, const char* book) {
  if (!g_registry || !dbase || !book || !*book) return 0;
  char* wanted = realpath(dbase, nullptr);
  if (!wanted) return 0;
  int served = 0;
  for (QvlListElement* e = g_registry->head; e; e = e->next) {
    QvlXolCollection* c = (QvlXolCollection*)e->data;
    char* have = realpath(c->path, nullptr);
    bool same = have && strcmp(have, wanted) == 0;
    free(have);
    if (!same) continue;
    if (!QvlXolBooksUnreadable(c)) {
      for (QvlListElement* b = c->books->head; b && !served; b = b->next)
        if (strcmp(((QvlXolBook*)b->data)->path, book) == 0) served = 1;
    }
    break;
  }
  free(wanted);
  return served;
}

// A query the index evaluated without result: 0 when it simply found nothing, -1 when it could not be
// evaluated (did not parse, ran out of memory, was aborted).
long _noResult(int flags) { return ((flags & 4) && !(flags & (2 | 8 | 256))) ? 0 : -1; }

}  // namespace

// ---- start and end

void QvlXolInitialise(void) {
  if (g_registry) QvlXolShutdown();
  g_registry = QvlListNew();
  ETsetSubbookFence(_servedSubbook);
  const char* value = QvlCfgLookup("MERO_COLLECTIONS");
  if (!value) return;
  const char* root = QvlCfgLookup("MERO_ROOTDIR");
  char* copy = _dup(value);
  char* p = copy;
  while (*p) {
    char* path = p;
    char* alias = nullptr;
    char* eq = strchr(p, '=');
    if (eq) {
      *eq = '\0';
      alias = eq + 1;
      char* semi = strchr(alias, ';');
      if (semi) {
        *semi = '\0';
        p = semi + 1;
      } else {
        p = alias + strlen(alias);
      }
    } else {
      p = path + strlen(path);
    }
    if (!*path) continue;
    if (path[0] == '@') {
      path++;
      if (root) {
        // Sized to the two names, so that no collection is left out for a long path.
        char* joined = (char*)malloc(strlen(root) + strlen(path) + 2);
        if (!joined) QVL_RAISE(QVL_EXC_MALLOC);
        QvlFileSprint(joined, root, path);
        _register(joined, alias);
        free(joined);
        continue;
      }
    }
    _register(path, alias);
  }
  free(copy);
}

void QvlXolShutdown(void) {
  _requireRegistry();
  QvlListDelete(g_registry, _collectionFree);
  g_registry = nullptr;
  ETsetSubbookFence(nullptr);
}

int QvlXolIsInitialised(void) { return g_registry != nullptr; }

// ---- collections

QvlXolCollection* QvlXolResetCollectionList(void) {
  _requireRegistry();
  return _collectionAt(QvlListHead(g_registry));
}

QvlXolCollection* QvlXolCurrentCollection(void) {
  _requireRegistry();
  return _collectionAt(QvlListCurrent(g_registry));
}

QvlXolCollection* QvlXolNextCollection(void) {
  _requireRegistry();
  return _collectionAt(QvlListNext(g_registry));
}

QvlXolCollection* QvlXolPrevCollection(void) {
  _requireRegistry();
  return _collectionAt(QvlListPrevious(g_registry));
}

const char* QvlXolCollectionPath(QvlXolCollection* collection) {
  if (!collection) QVL_RAISE(QVL_EXC_POINTER);
  return collection->path;
}

const char* QvlXolCollectionAlias(QvlXolCollection* collection) {
  if (!collection) QVL_RAISE(QVL_EXC_POINTER);
  return collection->alias;
}

QvlXolCollection* QvlXolFindCollectionFromPath(const char* path) {
  if (!path) QVL_RAISE(QVL_EXC_POINTER);
  _requireRegistry();
  for (QvlListElement* e = g_registry->head; e; e = e->next) {
    QvlXolCollection* c = (QvlXolCollection*)e->data;
    if (_inside(c->path, path)) return c;
  }
  return nullptr;
}

namespace {

// The collection's path joined with tail, normalised; null when the result leaves the collection.
char* _joinInside(QvlXolCollection* c, const char* tail) {
  size_t n = strlen(c->path) + strlen(tail) + 2;
  char* full = (char*)malloc(n);
  if (!full) QVL_RAISE(QVL_EXC_MALLOC);
  snprintf(full, n, "%s/%s", c->path, tail);
  QvlFileNormalisePath(full);
  if (!_inside(c->path, full)) {
    free(full);
    return nullptr;
  }
  return full;
}

QvlXolCollection* _found(QvlXolCollection* c, char* full, char** fullPath) {
  if (!full) return nullptr;
  if (fullPath)
    *fullPath = full;
  else
    free(full);
  return c;
}

// The first collection the reference names (base/collref.h: by its name, else by its folder's last whole
// folder names, "lib" being /srv/lib and never /srv/mylib), with the path it names.
QvlXolCollection* _findRelative(const char* ref, char** fullPath) {
  for (QvlListElement* e = g_registry->head; e; e = e->next) {
    QvlXolCollection* c = (QvlXolCollection*)e->data;
    const char* rest = nullptr;
    int how = COLLREFnames(c->path, c->alias, ref, &rest);
    if (how == COLLREF_NAME || (how == COLLREF_FOLDER && *rest)) return _found(c, _joinInside(c, rest), fullPath);
    if (how == COLLREF_FOLDER) return _found(c, _dup(c->path), fullPath);
  }
  return nullptr;
}

}  // namespace

QvlXolCollection* QvlXolFindCollection(const char* reference, char** fullPath) {
  if (!reference) QVL_RAISE(QVL_EXC_POINTER);
  _requireRegistry();
  const char* ref = reference;
  while (*ref == '/') {
    char* copy = _dup(ref);
    QvlFileNormalisePath(copy);
    QvlXolCollection* c = QvlXolFindCollectionFromPath(copy);
    if (c) return _found(c, copy, fullPath);
    free(copy);
    ref++;
  }
  if (!*ref) return nullptr;
  if (*ref == '@') {
    const char* root = QvlCfgLookup("MERO_ROOTDIR");
    size_t n = (root ? strlen(root) : 0) + strlen(ref) + 2;
    char* copy = (char*)malloc(n);
    if (!copy) QVL_RAISE(QVL_EXC_MALLOC);
    snprintf(copy, n, "%s%s%s", root ? root : "", root ? "/" : "", ref + 1);
    QvlFileNormalisePath(copy);
    QvlXolCollection* c = _findRelative(copy, fullPath);
    free(copy);
    return c;
  }
  return _findRelative(ref, fullPath);
}

// ---- books

QvlXolBook* QvlXolBookNew(const char* name, const char* alias) {
  if (!name) QVL_RAISE(QVL_EXC_POINTER);
  QvlXolBook* b = (QvlXolBook*)calloc(1, sizeof(QvlXolBook));
  if (!b) QVL_RAISE(QVL_EXC_MALLOC);
  b->path = _dup(name);
  QvlFileNormalisePath(b->path);
  size_t n = strlen(b->path);
  while (n > 0 && b->path[n - 1] == '/') b->path[--n] = '\0';
  b->alias = _dup(alias);
  return b;
}

void QvlXolBookDelete(void* data) {
  QvlXolBook* b = (QvlXolBook*)data;
  if (!b) return;
  free(b->path);
  free(b->alias);
  free(b);
}

namespace {

// The reason of a failed open or read: errno's text, or what EINVAL means for the gateway's opens.
const char* _reason(int error) { return error == EINVAL ? "it is not a regular file" : strerror(error); }

// Reads the collection's book list, or without one the folders under its "books" folder. Returns 0 once
// the books are loaded, else the exception code of the failure, with the text for the error log in reason
// (empty when the code's own text says it). Raises nothing but -2: a caller that lists collections goes on
// past one whose books cannot be read.
int _loadBooks(QvlXolCollection* collection, char* reason, size_t size) {
  reason[0] = '\0';
  for (;;) {
    if (collection->books) QvlListDelete(collection->books, QvlXolBookDelete);
    collection->books = QvlListNew();
    collection->booklistLoaded = 0;
    if (collection->hasBooklist) {
      char file[4096];
      int status = -1, failure = 0;
      char** books = nullptr;
      char* repeats = nullptr;
      bool joined = _join(file, sizeof file, collection->path, "booklist.txt");
      if (joined) books = _readBooklist(file, &status, &failure, &repeats);
      if (joined && status == 0) {
        // A keeper's list that does not parse is a configuration that cannot be read, not a fault of the
        // server; its message, with file and line, is in the error log.
        snprintf(reason, size, "The book list %s cannot be used", file);
        return QVL_EXC_CFG_READ;
      }
      if (status == -3) QVL_RAISE(QVL_EXC_MALLOC);
      struct stat st;
      if (joined && status == -1 && lstat(file, &st) != 0) {
        // Not even the name can be looked at: the collection's folder cannot be entered (its mode, a link
        // that loops), which the reading of its folder below names.
        collection->hasBooklist = 0;
        continue;
      }
      if (joined && status == -1) {
        // A list that is there but cannot be read (a link whose target was moved, a folder, a FIFO, its
        // mode or its folder's) would list the folders of the books under their folder names, the
        // withdrawn ones included: refused, with the reason. Only a list that is not there at all is none.
        snprintf(reason, size, "Cannot open %s: %s", file, BLISTreadProblem(file, failure).c_str());
        return QVL_EXC_ACCESS;
      }
      if (repeats) {
        // A book listed twice is listed once (the collection index has it once).
        for (char* line = repeats; *line;) {
          char* end = strchr(line, '\n');
          if (end) *end = '\0';
          QvlLogWarning(line);
          line = end ? end + 1 : line + strlen(line);
        }
        free(repeats);
      }
      if (books) {
        for (char** b = books; *b; b += 2) {
          QvlListAdd(collection->books, QvlXolBookNew(b[0], b[1]));
          collection->booklistLoaded = 1;
        }
        free(books);
      }
      if (collection->booklistLoaded) break;
      collection->hasBooklist = 0;
      continue;
    }
    char dir[4096];
    if (!_join(dir, sizeof dir, collection->path, "books")) {
      QvlListDelete(collection->books, QvlXolBookDelete);
      collection->books = nullptr;
      return QVL_EXC_NOCOLL;
    }
    QvlDirectory* d = QvlDirNew(dir, _bookDirFilter);
    if (!d) {
      int error = errno;
      QvlListDelete(collection->books, QvlXolBookDelete);
      collection->books = nullptr;
      // A folder that is not there is a collection missing; one that is there and cannot be read is named
      // with the reason: the collection's own folder when that is the one.
      struct stat st;
      if (stat(collection->path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return QVL_EXC_NOCOLL;
      if (error == ENOENT || error == ENOTDIR) return QVL_EXC_NOCOLL;
      DIR* top = opendir(collection->path);
      if (!top)
        snprintf(reason, size, "Cannot read the collection folder %s: %s", collection->path, _reason(errno));
      else
        snprintf(reason, size, "Cannot read the collection folder %s: %s", dir, _reason(error));
      if (top) closedir(top);
      return QVL_EXC_ACCESS;
    }
    QvlDirReset(d);
    for (QvlDirEntry* entry = QvlDirNextEntry(d); entry; entry = QvlDirNextEntry(d))
      QvlListAdd(collection->books, QvlXolBookNew(QvlDirEntryName(entry), nullptr));
    QvlDirDelete(d);
    collection->booklistLoaded = 1;
    break;
  }
  if (collection->books) QvlListHead(collection->books);
  return 0;
}

}  // namespace

void QvlXolLoadBooklist(QvlXolCollection* collection) {
  if (!collection) QVL_RAISE(QVL_EXC_POINTER);
  char reason[4400];
  int code = _loadBooks(collection, reason, sizeof reason);
  if (code) QVL_RAISE_FOR(code, reason[0] ? reason : nullptr);
}

const char* QvlXolBooksUnreadable(QvlXolCollection* collection) {
  if (!collection) QVL_RAISE(QVL_EXC_POINTER);
  if (collection->booklistLoaded) return nullptr;
  char reason[4400];
  int code = _loadBooks(collection, reason, sizeof reason);
  if (!code) return nullptr;
  // A collection that is missing is named with its folder, as the others are with their file.
  if (code == QVL_EXC_NOCOLL && !reason[0])
    snprintf(reason, sizeof reason, "%s: the collection folder %s is not there", QvlExceptionLogText(code),
             collection->path);
  QvlLogError(reason[0] ? reason : QvlExceptionLogText(code));
  return code == QVL_EXC_CFG_READ                  ? "its book list cannot be used"
         : code == QVL_EXC_NOCOLL                  ? "its folder is missing"
         : strncmp(reason, "Cannot open ", 12) == 0 ? "its book list cannot be read"
                                                   : "its folder cannot be read";
}

QvlXolBook* QvlXolResetBookList(QvlXolCollection* collection) {
  _ensureBooks(collection);
  return _bookAt(QvlListHead(collection->books));
}

QvlXolBook* QvlXolCurrentBook(QvlXolCollection* collection) {
  _ensureBooks(collection);
  return _bookAt(QvlListCurrent(collection->books));
}

QvlXolBook* QvlXolNextBook(QvlXolCollection* collection) {
  _ensureBooks(collection);
  return _bookAt(QvlListNext(collection->books));
}

QvlXolBook* QvlXolPrevBook(QvlXolCollection* collection) {
  _ensureBooks(collection);
  return _bookAt(QvlListPrevious(collection->books));
}

const char* QvlXolBookPath(QvlXolBook* book) {
  if (!book) QVL_RAISE(QVL_EXC_POINTER);
  return book->path;
}

const char* QvlXolBookAlias(QvlXolBook* book) {
  if (!book) QVL_RAISE(QVL_EXC_POINTER);
  return book->alias;
}

QvlXolBook* QvlXolFindBook(QvlXolCollection* collection, const char* name) {
  if (!name) QVL_RAISE(QVL_EXC_POINTER);
  _ensureBooks(collection);
  for (QvlListElement* e = collection->books->head; e; e = e->next) {
    QvlXolBook* b = (QvlXolBook*)e->data;
    if (strcmp(b->path, name) == 0) return b;
  }
  return nullptr;
}

// ---- path tests

int QvlXolIsCollection(const char* path) {
  if (!path) QVL_RAISE(QVL_EXC_POINTER);
  _requireRegistry();
  char* copy = _stripped(path);
  QvlFileNormalisePath(copy);
  int answer = 0;
  for (QvlListElement* e = g_registry->head; e && !answer; e = e->next)
    if (strcmp(((QvlXolCollection*)e->data)->path, copy) == 0) answer = 1;
  free(copy);
  return answer;
}

int QvlXolIsBook(const char* path) {
  if (!path) QVL_RAISE(QVL_EXC_POINTER);
  _requireRegistry();
  char* copy = _stripped(path);
  QvlFileNormalisePath(copy);
  QvlXolCollection* c = QvlXolFindCollectionFromPath(copy);
  int answer = 0;
  char *name, *rest;
  if (c && _QvlXolSplitBookPath(copy + strlen(c->path), &name, &rest) &&
      strncasecmp(rest, "figures", 7) != 0)
    answer = QvlXolFindBook(c, name) != nullptr;
  free(copy);
  return answer;
}

int QvlXolIsFigure(const char* path) {
  if (!path) QVL_RAISE(QVL_EXC_POINTER);
  _requireRegistry();
  if (strlen(path) >= 8192) return 0;
  char* copy = _stripped(path);
  QvlFileNormalisePath(copy);
  QvlXolCollection* c = QvlXolFindCollectionFromPath(copy);
  int answer = 0;
  char *name, *rest;
  // A figure is known by its path: a name in the "figures" folder (or below it) of a registered book, as
  // the folders are named on disk. The file itself is opened when it is sent, which names a file that is
  // not there or cannot be read.
  const char* inside = c ? copy + strlen(c->path) : "";
  if (c && strncmp(inside, "/books/", 7) == 0 && _QvlXolSplitBookPath(copy + strlen(c->path), &name, &rest) &&
      strncmp(rest, "figures/", 8) == 0 && rest[8] && QvlXolFindBook(c, name))
    answer = 1;
  free(copy);
  return answer;
}

int QvlFilePathPointsToFigure(const char* path) { return QvlXolIsFigure(path); }
int QvlFilePathPointsToBook(const char* path) { return QvlXolIsBook(path); }
int QvlFilePathPointsToCollection(const char* path) { return QvlXolIsCollection(path); }

// ---- hit counts

namespace {

// Opens the collection index of a collection for a search. When it cannot be used, the reason is written
// to the error log (the index module's message naming the file and why, or, for an index folder that is
// not there, a line naming the folder) and: with why given, *why gets the short text a page shows beside
// the collection, and the search of the page as a whole is not marked; without it, the page's search is
// marked as one that could not be run.
_Dil* _openIndex(QvlXolCollection* collection, const char** why) {
  char dir[4096];
  unsigned long messages = QvlLogModuleMessageCount();
  if (!_join(dir, sizeof dir, collection->path, "libidx")) {
    if (why) *why = "its index cannot be read";
    return nullptr;
  }
  _Dil* dil = DILnew(dir);
  if (dil) return dil;
  struct stat st;
  int error = stat(dir, &st) != 0 ? errno : 0;
  bool absent = !*DILinqOpenProblem() && (error == ENOENT || error == ENOTDIR);
  // A page that counts book by book opens the index once per book: the folder is named once.
  static char named[4096];
  if (absent && strcmp(named, dir) != 0) {
    snprintf(named, sizeof named, "%s", dir);
    char line[4200];
    snprintf(line, sizeof line, "Cannot open the collection index %s: %s", dir, strerror(error));
    QvlLogError(line);
  }
  if (why)
    *why = absent ? "its index is missing" : "its index cannot be read";
  else if (absent)
    _QvlXolNoteIndexAbsent();
  else
    _QvlXolNoteIndexProblem(messages);
  return nullptr;
}

// A text that lives as long as the process: the short notes a list page keeps beside its entries.
const char* _keptNote(const std::string& text) {
  static std::set<std::string> notes;
  return notes.insert(text).first->c_str();
}

// A book that could not be searched (DILcountBook gave 0): the error log names it with the file and the
// reason, and the short reason a list shows beside it is returned.
const char* _bookNotSearched(QvlXolCollection* collection, QvlXolBook* book) {
  const char *reason = nullptr, *detail = nullptr;
  if (!DILinqBookProblem(&reason, &detail)) reason = "it cannot be searched";
  std::string line = std::string("The book ") + book->path + " of the collection " + collection->path +
                     " was not searched: " + reason + (detail && *detail ? std::string(" (") + detail + ")" : "");
  QvlLogError(line.c_str());
  return _keptNote(reason);
}

}  // namespace

long QvlXolHitsInCollection(QvlXolCollection* collection, const char* query, const char** unsearched) {
  if (!collection || !query) QVL_RAISE(QVL_EXC_POINTER);
  _ensureBooks(collection);
  if (unsearched) *unsearched = nullptr;
  unsigned long messages = QvlLogModuleMessageCount();
  _Dil* dil = _openIndex(collection, unsearched);
  if (!dil) return -1;
  int flags = 0;
  char* text = QvlXolQueryText(query);
  // A text the index finds nothing of is still counted in the books it does not hold as they are now.
  _DilQuery* q = DILnewQuery(dil, text, DIL_KEEP_EMPTY, &flags);
  free(text);
  if (!q) {
    _QvlXolNoteSearchProblem(flags, messages, query);
    DILdestroy(dil);
    return _noResult(flags);
  }
  long total = 0;
  int searched = 0, unsearchedBooks = 0;
  std::string notSearched;
  for (QvlListElement* e = collection->books->head; e; e = e->next) {
    QvlXolBook* b = (QvlXolBook*)e->data;
    long count = 0;
    if (DILcountBook(dil, q, collection->path, b->path, &count) == 1) {
      total += count;
      searched++;
    } else if (!DILinqBookProblem()) {
      searched++;  // a book without data holds nothing
    } else {
      notSearched += std::string(unsearchedBooks++ ? "; " : "") + b->path + ", " + _bookNotSearched(collection, b);
    }
  }
  DILdestroyQuery(q);
  DILdestroy(dil);
  if (unsearchedBooks && unsearched)
    *unsearched = _keptNote((unsearchedBooks == 1 ? "the book " : "the books ") + notSearched);
  return searched || !unsearchedBooks ? total : -1;
}

void QvlXolHitsInBooks(QvlXolCollection* collection, QvlXolBook* const* books, int n, const char* query,
                       long* counts, const char** unsearched) {
  if (!collection || !query || (n > 0 && (!books || !counts))) QVL_RAISE(QVL_EXC_POINTER);
  for (int i = 0; i < n; i++) {
    if (!books[i]) QVL_RAISE(QVL_EXC_POINTER);
    counts[i] = -1;
    if (unsearched) unsearched[i] = nullptr;
  }
  if (n <= 0) return;
  unsigned long messages = QvlLogModuleMessageCount();
  _Dil* dil = _openIndex(collection, nullptr);
  if (!dil) return;
  int flags = 0;
  char* text = QvlXolQueryText(query);
  _DilQuery* q = DILnewQuery(dil, text, DIL_KEEP_EMPTY, &flags);
  free(text);
  if (!q) {
    _QvlXolNoteSearchProblem(flags, messages, query);
    for (int i = 0; i < n; i++) counts[i] = _noResult(flags);
    DILdestroy(dil);
    return;
  }
  for (int i = 0; i < n; i++) {
    long count = 0;
    if (DILcountBook(dil, q, collection->path, books[i]->path, &count) == 1) {
      counts[i] = count;
    } else if (DILinqBookProblem()) {
      const char* why = _bookNotSearched(collection, books[i]);
      if (unsearched) unsearched[i] = why;
    }
  }
  DILdestroyQuery(q);
  DILdestroy(dil);
}

long QvlXolHitsInBook(QvlXolCollection* collection, QvlXolBook* book, const char* query, const char** unsearched) {
  if (!collection || !book || !query) QVL_RAISE(QVL_EXC_POINTER);
  long count = -1;
  QvlXolHitsInBooks(collection, &book, 1, query, &count, unsearched);
  return count;
}
