// The per-request book context.
#include "gateway/books/qvmvt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "base/attr.h"
#include "base/err.h"
#include "base/os.h"
#include "gateway/books/qvxoladdr.h"
#include "gateway/books/qvxolhtml.h"
#include "gateway/books/qvxolpage.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvforms.h"
#include "gateway/qvlog.h"

namespace {

// Copies text into memory the caller frees. A null text stays null, and a failed allocation raises
// instead of returning null.
char* _dup(const char* text) {
  if (!text) return nullptr;
  char* copy = strdup(text);
  if (!copy) QVL_RAISE(QVL_EXC_MALLOC);
  return copy;
}

// The copy is made before the old value is freed, so text may be the field's own string. A null
// text leaves the field null.
void _replace(char** field, const char* text) {
  char* copy = _dup(text);
  free(*field);
  *field = copy;
}

// Reads a decimal byte count and holds it between the two limits: "abc" reads as 0 and becomes
// 5000, and "3000000" becomes 2000000. strtoul wraps a leading minus, so "-1" reads as the largest
// unsigned long and also ends at 2000000.
uint32_t _budget(const char* text) {
  unsigned long v = strtoul(text, nullptr, 10);
  if (v < QVL_MVT_MIN_BYTES) v = QVL_MVT_MIN_BYTES;
  if (v > QVL_MVT_MAX_BYTES) v = QVL_MVT_MAX_BYTES;
  return (uint32_t)v;
}

// Text that does not start with a number reads as 0, and any negative value becomes 0.
long _nonNegative(const char* text) {
  long v = strtol(text, nullptr, 10);
  return v < 0 ? 0 : v;
}

}  // namespace

// Called with each message of the toolkit's error object, once QvlXolMvtNew registers it. The
// message is first noted with its number, then logged at the level QvlLogModuleLevel finds in its
// text. Any level other than info, warning or error is logged as fatal, and the line is cut to fit
// its 1400 bytes.
void _QvlMvtErrorHandler(void*, const char*, const char* text, int number) {
  QvlLogNoteModuleMessage(number, text);
  char line[1400];
  // A message reported while a style sheet is worked out is about that sheet: the line names it.
  const char* sheet = _QvlXolCurrentSheet();
  if (sheet)
    snprintf(line, sizeof line, "Morvetta(%d) style sheet %s: %s", number, sheet, text ? text : "");
  else
    snprintf(line, sizeof line, "Morvetta(%d)%s", number, text ? text : "");
  int level = QvlLogModuleLevel(text);
  if (level == QVL_LOG_INFO)
    QvlLogInfo(line);
  else if (level == QVL_LOG_WARNING)
    QvlLogWarning(line);
  else if (level == QVL_LOG_ERROR)
    QvlLogError(line);
  else
    QvlLogFatal(line);
}

int QvlXolMvtSheetExists(_BklBook* book, const char* name) {
  if (!book || !name) QVL_RAISE(QVL_EXC_POINTER);
  // An empty name, or one holding "/" or "..", is refused before any path is built, so a request
  // value cannot reach outside the style directory.
  if (!*name || strchr(name, '/') || strstr(name, "..")) return 0;
  char dir[UTIL_PATH_SIZE + 8];
  const char* dataDir = book->context ? book->context->dataDir : nullptr;
  if (!UTILderiveStyleDir(dataDir, BKLinqBookDbase(book), BKLinqBookName(book), book->et ? ETgetDtd(book->et) : "",
                          dir, nullptr) ||
      !dir[0])
    return 0;
  char file[UTIL_PATH_SIZE + 256];
  // A path too long for the buffer counts as no sheet rather than being cut.
  if (snprintf(file, sizeof file, "%s/%s", dir, name) >= (int)sizeof file) return 0;
  struct stat st;
  // Only a regular file counts: a directory or a device with that name gives 0.
  return stat(file, &st) == 0 && S_ISREG(st.st_mode);
}

// Raises for a null collection, book, address, fields or environment; alias may be null, and then
// the book name is the title. Defaults are set first and request or configuration values then
// override them. Fields and environment are borrowed, and QvlXolMvtDelete leaves them alone. A
// missing directory setting or a failed context gives null after logging, and a book that cannot
// be opened raises.
QvlXolMvt* QvlXolMvtNew(const char* collection, const char* book, const char* alias, const char* address,
                        QvlDatabase* fields, QvlList* environment) {
  if (!collection || !book || !address || !fields || !environment) QVL_RAISE(QVL_EXC_POINTER);
  QvlXolMvt* m = (QvlXolMvt*)calloc(1, sizeof(QvlXolMvt));
  if (!m) QVL_RAISE(QVL_EXC_MALLOC);
  m->collection = _dup(collection);
  m->book = _dup(book);
  m->address = _dup(address);
  m->fullTextStyle = _dup("fullhtml.v");
  m->tocStyle = _dup("tochtml.tv");
  m->search = _dup(QvlFormsEnvLookup(environment, "MERO_SEARCH"));
  m->title = _dup(alias ? alias : book);
  m->addressType = QvlXolAddressEid;
  m->byteBudget = QVL_MVT_MIN_BYTES;
  m->fields = fields;
  m->environment = environment;

  const char* gentoc = QvlFormsEnvLookup(environment, "MERO_GENTOC");
  // TRUE is matched ignoring case; any other value leaves the contents page unrequested.
  if (gentoc && strcasecmp(gentoc, "TRUE") == 0) m->contentsWanted = 1;
  // Only addresses of four or more characters are tested. "intro.toc" becomes "intro" with the
  // contents wanted, and "intro.rev" becomes "intro" in revelatory mode with the contents not
  // wanted, even when MERO_GENTOC asked for them.
  size_t n = strlen(m->address);
  if (n > 3) {
    if (strcmp(m->address + n - 4, ".toc") == 0) {
      m->address[n - 4] = '\0';
      m->contentsWanted = 1;
    } else if (strcmp(m->address + n - 4, ".rev") == 0) {
      m->address[n - 4] = '\0';
      m->revelatory = 1;
      m->contentsWanted = 0;
    }
  }
  const char* title = QvlFormsEnvLookup(environment, "MERO_TITLE");
  // A non-empty MERO_TITLE replaces the title; an empty one is removed from the environment and
  // the title stays as it was.
  if (title) {
    if (*title)
      _replace(&m->title, title);
    else
      QvlFormsEnvRemove(environment, "MERO_TITLE");
  }
  const char* cfgBytes = QvlCfgLookup("MERO_MAXBYTES");
  // The request's MERO_MAXBYTES is read only when the configuration sets MERO_MAXBYTES too;
  // without it the budget stays at the minimum.
  if (cfgBytes) {
    m->byteBudget = _budget(cfgBytes);
    const char* reqBytes = QvlFormsEnvLookup(environment, "MERO_MAXBYTES");
    if (reqBytes) m->byteBudget = _budget(reqBytes);
  }
  const char* element = QvlFormsEnvLookup(environment, "MERO_ELEMENT");
  if (element) m->element = (int32_t)_nonNegative(element);
  const char* cfgType = QvlCfgLookup("MERO_ELEMENTADDRTYPE");
  // As with the byte budget, the request may change the address type only when the configuration
  // names one.
  if (cfgType) {
    m->addressType = QvlXolStringToAddressType(cfgType);
    const char* reqType = QvlFormsEnvLookup(environment, "MERO_ELEMENTADDRTYPE");
    if (reqType) m->addressType = QvlXolStringToAddressType(reqType);
  }
  const char* hints = QvlFormsEnvLookup(environment, "MERO_NAVHINTS");
  if (hints) {
    long a, b, c;
    // MERO_NAVHINTS is "next,previous,depth": all three numbers must be read or none is taken, and
    // negative ones become 0.
    if (sscanf(hints, "%ld,%ld,%ld", &a, &b, &c) == 3) {
      m->nextPage = (int32_t)(a < 0 ? 0 : a);
      m->prevPage = (int32_t)(b < 0 ? 0 : b);
      m->navDepth = (int32_t)(c < 0 ? 0 : c);
    }
  }
  const char* tocDepth = QvlFormsEnvLookup(environment, "MERO_TOCDEPTH");
  // atol gives 0 for text that is not a number; no range is applied here.
  if (tocDepth) m->tocDepth = (int32_t)atol(tocDepth);
  const char* searchLevel = QvlFormsEnvLookup(environment, "MERO_SEARCHLEVEL");
  if (searchLevel) m->searchLevel = (int32_t)atol(searchLevel);

  const char* dataDir = QvlCfgLookup("MERO_DATA_DIR");
  const char* publicDir = QvlCfgLookup("MERO_PUBLIC_DIR");
  const char* privateDir = QvlCfgLookup("MERO_PRIVATE_DIR");
  // All three directories must be configured. calloc left every unset field zero, so
  // QvlXolMvtDelete can free the half-built context.
  if (!dataDir || !publicDir || !privateDir) {
    QvlXolMvtDelete(m);
    QvlLogError("Error in configuration file.");
    return nullptr;
  }
  m->context = BKLnewContextServer(dataDir, privateDir, publicDir, 0);
  if (!m->context) {
    QvlXolMvtDelete(m);
    QvlLogError("Error creating Mvt context.");
    return nullptr;
  }
  if (m->context->err) ERRsetMessageCallback(m->context->err, _QvlMvtErrorHandler, m);

  char catalogue[2048];
  bool haveCatalogue = false;
  const char* language = QvlCfgLookup("MERO_LOCALE");
  if (!language) language = getenv("LANG");
  // The language becomes "C" when it is empty or holds "/" or "..", so it cannot move the
  // catalogue path out of its directory.
  if (!language || !*language || strchr(language, '/') || strstr(language, "..")) language = "C";
  const char* root = QvlCfgLookup("MERO_ROOTDIR");
  if (root) {
    // The catalogue is "/root/language/errors.txt"; if it does not open for a language other than
    // "C", the "C" catalogue is tried. When neither opens, a warning is logged and no lookup file
    // is set.
    snprintf(catalogue, sizeof catalogue, "/%s/%s/%s", root, language, "errors.txt");
    FILE* f = OSfopenRegular(catalogue);
    if (!f && strcmp(language, "C") != 0) {
      snprintf(catalogue, sizeof catalogue, "/%s/%s/%s", root, "C", "errors.txt");
      f = OSfopenRegular(catalogue);
    }
    if (f) {
      fclose(f);
      haveCatalogue = true;
      if (m->context->err) ERRsetLookupFile(m->context->err, catalogue);
    } else {
      char line[2200];
      snprintf(line, sizeof line, "Error text file %s not found", catalogue);
      QvlLogWarning(line);
    }
  }
  const char* misses = QvlCfgLookup("MERO_SHOWMISSES");
  m->showMisses = misses && strcasecmp(misses, "TRUE") == 0;

  m->openedBook = BKLnewBook(m->context, m->collection, m->book, nullptr, nullptr, 0);
  if (!m->openedBook) {
    // The context is freed before the raise, since nothing returns to the caller.
    QvlXolMvtDelete(m);
    QVL_RAISE(QVL_EXC_NOOPEN);
  }
  // The lookup file found earlier is set once more after the book is opened.
  if (haveCatalogue && m->context->err) ERRsetLookupFile(m->context->err, catalogue);
  // Element numbers from the request (element, navigation hints) must name elements of this book.
  if (m->element) m->element = (int32_t)QvlXolClampElement(m->openedBook, m->element);
  // A zero hint means none was given and is left as it is.
  if (m->nextPage) m->nextPage = (int32_t)QvlXolClampElement(m->openedBook, m->nextPage);
  if (m->prevPage) m->prevPage = (int32_t)QvlXolClampElement(m->openedBook, m->prevPage);

  char qrs[4096];
  // The query form path is "collection/books/book/book.qrs". The form counts as available only
  // when that path opens as a regular file, and a path too long for the buffer counts as no form.
  if (snprintf(qrs, sizeof qrs, "%s/books/%s/%s.qrs", m->collection, m->book, m->book) < (int)sizeof qrs) {
    FILE* f = OSfopenRegular(qrs);
    if (f) {
      fclose(f);
      m->queryFormAvailable = 1;
    }
  }
  const char* full = QvlFormsEnvLookup(environment, "MERO_FULLTEXTSTYLE");
  // A sheet named by the request replaces the default "fullhtml.v" or "tochtml.tv" only when
  // QvlXolMvtSheetExists finds it in the book's style directory.
  if (full && QvlXolMvtSheetExists(m->openedBook, full)) _replace(&m->fullTextStyle, full);
  const char* toc = QvlFormsEnvLookup(environment, "MERO_TOCSTYLE");
  if (toc && QvlXolMvtSheetExists(m->openedBook, toc)) _replace(&m->tocStyle, toc);
  return m;
}

long QvlXolMvtResolveElement(QvlXolMvt* m) {
  if (!m) QVL_RAISE(QVL_EXC_POINTER);
  // An element already set, for example from MERO_ELEMENT, is kept and the address is not
  // evaluated.
  if (m->element == 0 && m->address && m->openedBook)
    m->element = (int32_t)QvlXolEvaluateSubdocumentAddress(m->openedBook, m->address, m->addressType);
  if (m->element == 0) {
    m->element = 1;
    m->contentsWanted = 1;
  }
  return m->element;
}

void QvlXolMvtDelete(QvlXolMvt* m) {
  // Raises for null. Releases every string, the response, the book, the context and the contents
  // list; the book goes before the context it was opened in. Fields and environment stay with the
  // caller.
  if (!m) QVL_RAISE(QVL_EXC_POINTER);
  free(m->collection);
  free(m->book);
  free(m->address);
  free(m->fullTextStyle);
  free(m->tocStyle);
  free(m->search);
  free(m->title);
  free(m->bookBaseUrl);
  if (m->response) QvlStrDelete(m->response);
  if (m->openedBook) BKLdestroyBook(m->openedBook);
  if (m->context) BKLdestroyContext(m->context);
  if (m->tocEntries) QvlListDelete(m->tocEntries, QvlXolHtmlTocEntryDelete);
  free(m);
}
