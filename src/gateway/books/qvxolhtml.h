// The book pages of the gateway: the full-text page, the contents page, the collection and book lists,
// the request entry points for collections and books, link and hit redirects, and the query conversion.
//
// Every text from a book or a request that reaches HTML is escaped (& < > "), in content and attributes;
// links are made by QvlHtmlGenerateHyperlink, which percent-encodes path and query.
#ifndef TAVORIN_GATEWAY_BOOKS_QVXOLHTML_H
#define TAVORIN_GATEWAY_BOOKS_QVXOLHTML_H

#include "gateway/books/qvmvt.h"
#include "gateway/books/qvxol.h"
#include "gateway/qvdb.h"
#include "gateway/qvlist.h"
#include "gateway/qvstring.h"

// One line of a contents page.
struct QvlXolHtmlTocEntry {
  char* title;
  long element;
  long firstChildElement;
  long parentElement;
  long hits;
  int descendants;
  int level;
  int depth;
  char hasChildren;
  char expanded;
  char current;
  char scrollPoint;
  char hidden;
  QvlXolHtmlTocEntry* parent;
  QvlXolHtmlTocEntry* firstChild;
  QvlXolHtmlTocEntry* previous;
  QvlXolHtmlTocEntry* next;
};

QvlXolHtmlTocEntry* QvlXolHtmlTocEntryNew(const char* title, long element, long firstChildElement,
                                          long parentElement, long hits, int level, int depth, char hasChildren,
                                          char expanded, char current, char scrollPoint);
void QvlXolHtmlTocEntryDelete(void* entry);

// The URL of an element of the context's book (static buffer, valid until the next call).
const char* QvlXolHtmlGenerateHyperlink(QvlXolMvt* context, long element, QvlList* environment,
                                        const char* fragment);
QvlString* QvlXolHtmlGenerateFulltext(QvlXolMvt* context);
QvlString* QvlXolHtmlGenerateToc(QvlXolMvt* context, unsigned int unused = 0);
QvlString* QvlXolMvtEvaluateRequest(QvlXolMvt* context);

QvlString* QvlHtmlGenerateCollectionList(QvlDatabase* configuration, QvlList* environment);
QvlString* QvlXolHtmlGenerateBookList(QvlXolCollection* collection, QvlDatabase* configuration,
                                      QvlList* environment);
QvlString* QvlXolHtmlFindSearchHit(QvlXolMvt* context, QvlList* environment, char next);

QvlString* QvlXolEvaluateCollectionRequest(const char* path, QvlDatabase* fields, QvlList* environment);
QvlString* QvlXolEvaluateBookRequest(const char* path, QvlDatabase* fields, QvlList* environment);
QvlString* QvlXolEvaluateXolLink(const char* path, QvlDatabase* fields, QvlList* environment);
QvlString* QvlXolEvaluateFindHitReq(const char* path, QvlDatabase* fields, QvlList* environment, char forward);
QvlString* QvlXolHtmlGenerateFormsList(QvlDatabase* configuration, QvlList* environment);
QvlString* QvlXolHtmlGenerateForm(QvlDatabase* configuration, QvlList* environment);
QvlString* QvlXolHtmlGenerateStylesForm(QvlDatabase* configuration, QvlList* environment);
// The query text for search words: every blank becomes " OR " (static buffer of 8192 bytes).
char* QvlXolConvertQuery(const char* words);

#endif
