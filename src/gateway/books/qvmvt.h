// The per-request book context: which collection, book and element address the URL named, the request
// options from the configuration and the forms environment, the toolkit context without a display, the
// open book, and the working fields of the page generators. One context lives for one request.
//
// Request values that could reach the file system or the record readers are checked here: a style-sheet
// name from the request is taken only when it names a sheet file in the book's style directory (no "/",
// no ".."); MERO_ELEMENT and the elements of MERO_NAVHINTS are kept only when they lie in 1..element count
// of the book; MERO_MAXBYTES is held
// between 5000 and QVL_MVT_MAX_BYTES.
#ifndef TAVORIN_GATEWAY_BOOKS_QVMVT_H
#define TAVORIN_GATEWAY_BOOKS_QVMVT_H

#include <stdint.h>

#include "bkl/bkl.h"
#include "gateway/qvdb.h"
#include "gateway/qvlist.h"
#include "gateway/qvstring.h"

#define QVL_MVT_MIN_BYTES 5000u
#define QVL_MVT_MAX_BYTES 2000000u

struct QvlTocView;
struct QvlXolHtmlTocEntry;

struct QvlXolMvt {
  char* collection;
  char* book;
  char* address;
  char* fullTextStyle;
  char* tocStyle;
  char* search;
  char* title;
  char* bookBaseUrl;
  unsigned char contentsWanted;
  unsigned char queryFormAvailable;
  unsigned char plainPage;
  unsigned char revelatory;
  unsigned char topContentsWritten;
  unsigned char pageCut;
  unsigned char showMisses;
  uint32_t byteBudget;
  int32_t navDepth;
  int32_t tocDepth;
  int32_t tocCounter;
  int32_t searchLevel;
  int32_t piecesWritten;
  QvlString* response;
  int32_t element;
  int32_t pageStart, pageStop;
  int32_t prevPage, nextPage;
  int32_t prevSection, nextSection;
  int32_t scrollTarget;
  int addressType;
  QvlDatabase* fields;
  QvlList* environment;
  _BklContext* context;
  _BklBook* openedBook;
  QvlList* tocEntries;
  QvlTocView* view;
  QvlXolHtmlTocEntry* tocRoot;
  QvlXolHtmlTocEntry* tocLevels[33];  // one per contents level 1..32, index 0 unused
};

QvlXolMvt* QvlXolMvtNew(const char* collection, const char* book, const char* alias, const char* address,
                        QvlDatabase* fields, QvlList* environment);
// Resolves the element address (when the element is not set yet); an address that names no element
// gives the root with the contents page wanted. Returns the element.
long QvlXolMvtResolveElement(QvlXolMvt* context);
void QvlXolMvtDelete(QvlXolMvt* context);
void _QvlMvtErrorHandler(void* data, const char* package, const char* text, int number);
// Whether name is a sheet file in the book's style directory (a bare name, no "/" and no "..").
int QvlXolMvtSheetExists(_BklBook* book, const char* name);

#endif
