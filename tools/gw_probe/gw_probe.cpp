// gw_probe: what the request engine computes for a book request, printed line by line.
//
//   gw_probe -c CONFIGDIR collections              registered collections and their books, in order
//   gw_probe -c CONFIGDIR path PATH                 collection / book / figure answers of the path tests
//   gw_probe -c CONFIGDIR find REFERENCE            the collection a reference names and its full path
//   gw_probe -c CONFIGDIR address COLL BOOK TYPE TEXT   the element an address names, and its three forms
//   gw_probe -c CONFIGDIR toc COLL BOOK [SHEET [SEARCH [LOCATION]]]  trace of the contents export of the
//                                                   whole book ("-" for no search; LOCATION a contents entry)
//   gw_probe -c CONFIGDIR range COLL BOOK [BUDGET [NAVDEPTH]]  text page range at every contents entry
//   gw_probe -c CONFIGDIR text COLL BOOK START STOP [SEARCH]  trace of the text view over a stretch
//
// CONFIGDIR holds the server-level "tavorin.cfg" (MERO_COLLECTIONS, MERO_DATA_DIR, MERO_PUBLIC_DIR,
// MERO_PRIVATE_DIR, ...). A gateway exception ends the probe with status 2 and the line "exception N".
#include <csetjmp>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/os.h"
#include "gateway/books/qvmvt.h"
#include "gateway/books/qvtextview.h"
#include "gateway/books/qvtocview.h"
#include "gateway/books/qvxol.h"
#include "gateway/books/qvxoladdr.h"
#include "gateway/qvconfig.h"
#include "gateway/qvdb.h"
#include "gateway/qvexcept.h"
#include "gateway/qvforms.h"
#include "gateway/qvlog.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: gw_probe -c CONFIGDIR collections | path PATH | find REF | address COLL BOOK TYPE TEXT |\n"
          "       toc COLL BOOK [SHEET [SEARCH [LOCATION]]] | range COLL BOOK [BUDGET [NAVDEPTH]] |\n"
          "       text COLL BOOK START STOP [SEARCH]\n");
  return 1;
}

int collections() {
  for (QvlXolCollection* c = QvlXolResetCollectionList(); c; c = QvlXolNextCollection()) {
    const char* alias = QvlXolCollectionAlias(c);
    printf("collection %s alias %s\n", QvlXolCollectionPath(c), alias ? alias : "-");
    for (QvlXolBook* b = QvlXolResetBookList(c); b; b = QvlXolNextBook(c)) {
      const char* ba = QvlXolBookAlias(b);
      printf("  book %s alias %s\n", QvlXolBookPath(b), ba ? ba : "-");
    }
  }
  return 0;
}

QvlXolMvt* openBook(const char* coll, const char* book, QvlList* env) {
  QvlDatabase* fields = QvlDbaseNew(0);
  QvlXolMvt* m = QvlXolMvtNew(coll, book, nullptr, "", fields, env);
  if (!m) {
    fprintf(stderr, "gw_probe: cannot make a book context (configuration incomplete?)\n");
    exit(1);
  }
  return m;
}

char tocEntry(const char* title, long element, long firstChild, long parent, long hits, int level, int depth,
              char hasChildren, char expanded, char current, char scroll, void*) {
  printf("%*sL%d \"%s\" e=%ld child=%ld parent=%ld hits=%ld depth=%d kids=%d exp=%d cur=%d scroll=%d\n",
         2 * (level - 1), "", level, title, element, firstChild, parent, hits, depth, hasChildren, expanded,
         current, scroll);
  return 1;
}

void tocHeader(const char* title, long element, const char* search, long hits, void*) {
  printf("H \"%s\" e=%ld search=%s hits=%ld\n", title, element, search ? search : "-", hits);
}

int toc(QvlXolMvt* m, const char* sheet, const char* search, long location) {
  if (search && strcmp(search, "-") == 0) search = nullptr;
  QvlTocView* v = QvlTocViewNew(m->openedBook, sheet, search, nullptr);
  if (!v) {
    printf("no contents\n");
    return 0;
  }
  printf("sheet %s depth %d\n", v->sheetName, v->tocDepth);
  QvlTocViewSetCallback(v, tocEntry);
  QvlTocViewSetHeaderCallback(v, tocHeader, nullptr);
  if (location >= 0) {
    QvlTocViewSetLocation(v, location);
    printf("location %ld next hit %ld previous hit %ld\n", location, (long)QvlTocViewFindNextHitElement(v),
           (long)QvlTocViewFindPreviousHitElement(v));
  }
  QvlTocViewExportEntireToc(v);
  QvlTocViewDelete(v);
  return 0;
}

int range(QvlXolMvt* m, int budget, int navDepth) {
  QvlTocView* v = QvlTocViewNew(m->openedBook, "tochtml.tv", nullptr, nullptr);
  if (!v) {
    printf("no contents\n");
    return 0;
  }
  for (long entry = 0;; entry++) {
    eid e = 0;
    int level = 0;
    if (!ETgetTocElement(v->tree, entry, &e, &level)) break;
    QvlTocViewSetLocation(v, entry);
    v->navDepth = navDepth;
    long start, stop, next, prev, nextSec, prevSec;
    int depth, size;
    char big, cut;
    QvlTocViewGetTextPageRenderInfo(v, budget, 0, 0, &start, &stop, &next, &prev, &nextSec, &prevSec, &depth, &size,
                                    &big, &cut);
    printf("entry %ld level %d element %ld: start %ld stop %ld next %ld prev %ld nextsec %ld prevsec %ld depth %d "
           "size %d big %d cut %d\n",
           entry, level, (long)e, start, stop, next, prev, nextSec, prevSec, depth, size, big, cut);
  }
  QvlTocViewDelete(v);
  return 0;
}

void tHeader(const char* before, const char* after, char scroll, void*) {
  printf("[header %s|%s scroll=%d]\n", before ? before : "-", after ? after : "-", scroll);
}
void tFooter(const char* before, const char* after, int hits, void*) {
  printf("\n[footer %s|%s hits=%d]\n", before ? before : "-", after ? after : "-", hits);
}
char tText(const char* text, void*) {
  fputs(text, stdout);
  return 1;
}
void tHitStart(long, unsigned long word, int hit, void*) { printf("{hit %d word %lu:", hit, word); }
void tHitEnd(long, unsigned long word, int hit, void*) { printf(":hit %d word %lu}", hit, word); }
void tInline(int kind, long element, const char* rest, void*) { printf("[inline %d e=%ld%s]", kind, element, rest); }
void tScript(int kind, long element, const char* rest, void*) { printf("[script %d e=%ld%s]", kind, element, rest); }
void tIcon(const char* icon, void*) { printf("[icon %s]", icon); }

int text(QvlXolMvt* m, long start, long stop, const char* search) {
  QvlTextView* v = QvlTextViewNew(m->openedBook, m->fullTextStyle);
  QvlTextViewSetHeaderCallback(v, tHeader, nullptr);
  QvlTextViewSetFooterCallback(v, tFooter, nullptr);
  QvlTextViewSetTextCallback(v, tText, nullptr);
  QvlTextViewSetHitStartCallback(v, tHitStart, nullptr);
  QvlTextViewSetHitEndCallback(v, tHitEnd, nullptr);
  QvlTextViewSetInlineCallback(v, tInline, nullptr);
  QvlTextViewSetIconCallback(v, tIcon, nullptr);
  QvlTextViewSetScriptStartCallback(v, tScript, nullptr);
  long bytes = 0;
  QvlTextViewGenerateText(v, 1, 0, start, stop, search, 0, 0, &bytes);
  printf("[bytes %ld]\n", bytes);
  QvlTextViewDelete(v);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
  OScloseStdoutAtExit("gw_probe");
  const char* config = nullptr;
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "-c") == 0) {
    config = argv[i + 1];
    i += 2;
  }
  if (!config || i >= argc) return usage();
  QvlLogSetMyName("gw_probe");
  int code = setjmp(QvlExceptionHandlerBuffer);
  if (code != 0) {
    fflush(stdout);
    printf("exception %d\n", code);
    return 2;
  }
  QvlExceptionHandlerSet = 1;
  QvlCfgInitialise(QVL_CFG_SERVER, config);
  QvlXolInitialise();
  const char* cmd = argv[i++];
  int rest = argc - i;
  int status = 0;
  if (strcmp(cmd, "collections") == 0) {
    status = collections();
  } else if (strcmp(cmd, "path") == 0 && rest == 1) {
    printf("collection %d book %d figure %d\n", QvlXolIsCollection(argv[i]), QvlXolIsBook(argv[i]),
           QvlXolIsFigure(argv[i]));
  } else if (strcmp(cmd, "find") == 0 && rest == 1) {
    char* full = nullptr;
    QvlXolCollection* c = QvlXolFindCollection(argv[i], &full);
    if (c)
      printf("collection %s full %s\n", QvlXolCollectionPath(c), full);
    else
      printf("none\n");
    free(full);
  } else if (strcmp(cmd, "address") == 0 && rest == 4) {
    QvlXolMvt* m = openBook(argv[i], argv[i + 1], QvlListNew());
    eid e = QvlXolEvaluateSubdocumentAddress(m->openedBook, argv[i + 3], QvlXolStringToAddressType(argv[i + 2]));
    printf("element %ld\n", (long)e);
    if (e) {
      char* g = QvlXolGenerateGidAddress(m->openedBook, e);
      char* c = QvlXolGenerateChildAddress(m->openedBook, e);
      printf("GID %s\nCHILD %s\nEID %ld\n", g, c, (long)e);
      free(g);
      free(c);
    }
    QvlXolMvtDelete(m);
  } else if (strcmp(cmd, "toc") == 0 && rest >= 2 && rest <= 5) {
    QvlXolMvt* m = openBook(argv[i], argv[i + 1], QvlListNew());
    status = toc(m, rest >= 3 ? argv[i + 2] : "tochtml.tv", rest >= 4 ? argv[i + 3] : nullptr,
                 rest >= 5 ? atol(argv[i + 4]) : -1);
    QvlXolMvtDelete(m);
  } else if (strcmp(cmd, "range") == 0 && rest >= 2 && rest <= 4) {
    QvlXolMvt* m = openBook(argv[i], argv[i + 1], QvlListNew());
    status = range(m, rest >= 3 ? atoi(argv[i + 2]) : 5000, rest >= 4 ? atoi(argv[i + 3]) : -1);
    QvlXolMvtDelete(m);
  } else if (strcmp(cmd, "text") == 0 && rest >= 4 && rest <= 5) {
    QvlXolMvt* m = openBook(argv[i], argv[i + 1], QvlListNew());
    status = text(m, atol(argv[i + 2]), atol(argv[i + 3]), rest == 5 ? argv[i + 4] : nullptr);
    QvlXolMvtDelete(m);
  } else {
    status = usage();
  }
  QvlXolShutdown();
  QvlCfgShutdown();
  return status;
}
