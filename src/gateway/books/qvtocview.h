// The headless contents view: a book's table of contents (its compiled contents file) handed entry by entry
// to callbacks, with titles from the contents style sheet, search hit counts and the flags a page needs;
// the location of a full-text page in the contents, hit-to-hit navigation, and the stretch of a full-text
// page (QvlTocViewGetTextPageRenderInfo).
//
// Entries are indexes into the contents file: entry 0 is the book's top entry, -1 none. Failures raise:
// -2 no memory, -3 null arguments or a missing location where one is needed, -6 an entry that cannot be
// read during an export, -11 a search on a book without full-text index, -13 a contents file without
// entry 0. A book without a usable contents sheet or file gives a null view.
#ifndef TAVORIN_GATEWAY_BOOKS_QVTOCVIEW_H
#define TAVORIN_GATEWAY_BOOKS_QVTOCVIEW_H

#include "bkl/bkl.h"
#include "engine/et.h"
#include "engine/index.h"
#include "styles/styles.h"

#define QVL_TOC_MAX_LEVEL 32
#define QVL_TOC_TITLE_MAX 255

// Entry callback: title, element, element of the first child entry (0 none), parent element, hits (-1
// without a search, 0 when counting failed), level, contents depth, has children, expanded, current
// (the entry is the location), scroll point, data. Returns 0 to stop the export of this row.
typedef char (*QvlTocEntryCallback)(const char* title, long element, long firstChildElement, long parentElement,
                                    long hits, int level, int tocDepth, char hasChildren, char expanded,
                                    char current, char scrollPoint, void* data);
// Header callback: title, element, search text (or null), hits (at least 0), data.
typedef void (*QvlTocHeaderCallback)(const char* title, long element, const char* search, long hits, void* data);

struct QvlTocView {
  int level;
  int maxLevel;
  int locationLevel;
  int tocDepth;
  int navDepth;
  _Et* tree;
  _IndexQuery* query;
  _Index* index;
  _Styles* sheet;
  long location;
  long exportEntry;
  char scrollPending;
  long parentElement;
  QvlTocEntryCallback entryCallback;
  void* entryData;
  QvlTocHeaderCallback headerCallback;
  void* headerData;
  char* search;
  long path[QVL_TOC_MAX_LEVEL - 1];
  char sheetName[64];           // the sheet that loaded
  unsigned char titleTable[256];
};

QvlTocView* QvlTocViewNew(_BklBook* book, const char* sheetName, const char* search, void* entryData);
void QvlTocViewDelete(QvlTocView* view);
long QvlTocViewGetRoot(QvlTocView* view, eid element);
long QvlTocViewGetFirstChild(QvlTocView* view, long entry);
int QvlTocViewSetNavDepth(QvlTocView* view, int n);
int QvlTocViewSetTocDepth(QvlTocView* view, int n);
long QvlTocViewSetLocation(QvlTocView* view, long entry);
// The level of the deepest entry of the book's contents (the top entry is level 1, the lines of a contents
// page begin at 2), at most the deepest level an export reaches; 0 when it cannot be told.
int QvlTocViewDeepestLevel(QvlTocView* view);
void QvlTocViewSetCallback(QvlTocView* view, QvlTocEntryCallback function);
void QvlTocViewSetHeaderCallback(QvlTocView* view, QvlTocHeaderCallback function, void* data);
int QvlTocViewIsExpanded(QvlTocView* view, long entry);
int QvlTocViewIsScrollPoint(QvlTocView* view, long entry);
void QvlTocViewExportEntireToc(QvlTocView* view);
void QvlTocViewExportAncestors(QvlTocView* view);
void QvlTocViewExportChildren(QvlTocView* view);
void QvlTocViewExportSingleEntry(QvlTocView* view, int descend);
void QvlTocViewExportSiblingEntries(QvlTocView* view);
eid QvlTocViewFindNextHitElement(QvlTocView* view);
eid QvlTocViewFindPreviousHitElement(QvlTocView* view);
// The title of an entry as the exports give it (at most 255 characters), into buffer (256 bytes).
char* QvlTocViewEntryTitle(QvlTocView* view, long entry, char* buffer);

// The stretch of the full-text page at the view's location; see the header comment. Each output pointer
// may be null.
QvlTocView* QvlTocViewGetTextPageRenderInfo(QvlTocView* view, int budget, long nextHint, long prevHint,
                                            long* start, long* stop, long* nextPage, long* prevPage,
                                            long* nextSection, long* prevSection, int* navDepth, int* size,
                                            char* tooBig, char* cut);

// A consistency dump of a book's contents file to standard error.
void DBGdumpTdir(_Et* tree);

#endif
