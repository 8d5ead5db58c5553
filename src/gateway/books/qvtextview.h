// The headless text view: walks a stretch of a book's element tree in document order, asks the full-text
// style sheet for each element's computed style, and hands every text piece (character data, the style's
// text before and after an element, SDATA replacements) and every marked event (page header and footer,
// search hits, figures, icons, links and scripts, the scroll target) to callbacks. It writes no HTML of its
// own except that character data is escaped and SDATA entities are replaced.
//
// Failures raise: -2 no memory, -3 a null argument or an incomplete view, -6 a walk that cannot be made,
// -9 a full-text sheet that cannot be found or loaded, -10 a book without element tree, -11 a book without
// full-text index.
#ifndef TAVORIN_GATEWAY_BOOKS_QVTEXTVIEW_H
#define TAVORIN_GATEWAY_BOOKS_QVTEXTVIEW_H

#include "bkl/bkl.h"
#include "engine/et.h"
#include "engine/index.h"
#include "styles/styles.h"

typedef void (*QvlTextHeaderCallback)(const char* before, const char* after, char scroll, void* data);
typedef void (*QvlTextFooterCallback)(const char* before, const char* after, int hits, void* data);
typedef char (*QvlTextTextCallback)(const char* text, void* data);
typedef void (*QvlTextHitCallback)(long pageStart, unsigned long word, int hit, void* data);
typedef void (*QvlTextInlineCallback)(int kind, long element, const char* rest, void* data);
typedef void (*QvlTextIconCallback)(const char* iconType, void* data);
typedef void (*QvlTextSimpleCallback)(void* data);

// Kinds of script and inline values: the first word looked up in the kind table; -1 when none matches.
int QvlTextViewScriptKind(const char* word);

struct QvlTextView {
  _Et* tree;
  _Styles* sheet;
  _Index* index;
  _Strpool* vars;
  QvlTextHeaderCallback header;
  void* headerData;
  QvlTextFooterCallback footer;
  void* footerData;
  QvlTextTextCallback text;
  void* textData;
  QvlTextHitCallback hitStart;
  void* hitStartData;
  QvlTextHitCallback hitEnd;
  void* hitEndData;
  QvlTextInlineCallback inlineCb;
  void* inlineData;
  QvlTextIconCallback icon;
  void* iconData;
  QvlTextInlineCallback scriptStart;
  void* scriptStartData;
  QvlTextInlineCallback scriptEnd;
  void* scriptEndData;
  QvlTextSimpleCallback scrollPos;
  void* scrollPosData;
  QvlTextSimpleCallback topLevel;
  void* topLevelData;
  char sheetName[256];  // the sheet's name, for the error log
};

QvlTextView* QvlTextViewNew(_BklBook* book, const char* sheetName);
void QvlTextViewDelete(QvlTextView* view);
void QvlTextViewSetHeaderCallback(QvlTextView* view, QvlTextHeaderCallback f, void* data);
void QvlTextViewSetFooterCallback(QvlTextView* view, QvlTextFooterCallback f, void* data);
void QvlTextViewSetTextCallback(QvlTextView* view, QvlTextTextCallback f, void* data);
void QvlTextViewSetHitStartCallback(QvlTextView* view, QvlTextHitCallback f, void* data);
void QvlTextViewSetHitEndCallback(QvlTextView* view, QvlTextHitCallback f, void* data);
void QvlTextViewSetInlineCallback(QvlTextView* view, QvlTextInlineCallback f, void* data);
void QvlTextViewSetIconCallback(QvlTextView* view, QvlTextIconCallback f, void* data);
void QvlTextViewSetScriptStartCallback(QvlTextView* view, QvlTextInlineCallback f, void* data);
void QvlTextViewSetScriptEndCallback(QvlTextView* view, QvlTextInlineCallback f, void* data);
void QvlTextViewSetScrollPosCallback(QvlTextView* view, QvlTextSimpleCallback f, void* data);
void QvlTextViewSetFoundTopLevelElementCallback(QvlTextView* view, QvlTextSimpleCallback f, void* data);

// Walks from start (inside root's subtree) up to, not including, stop; returns 1.
int QvlTextViewGenerateText(QvlTextView* view, long root, long top, long start, long stop, const char* query,
                            char revelatory, long scrollTarget, long* bytes);
// Hands one text piece to the callbacks with hit marking; 0 when the text callback asked to stop.
int QvlTextViewDispatchText(QvlTextView* view, const char* text, _IndexQuery* query, _IndexQueryFound* found,
                            int event, char isData, eid element, long* bytes, int* hitNumber, long pageStart);
// text with "<", "&", ">" and '"' written as character references (all four, so that book text can stand
// in any HTML context): the argument itself when it holds none, else a buffer of the module valid until
// the next call.
const char* QvlTextViewNukeLtAndAmp(const char* text);
// The text an SDATA entity node gives a title, which a page escapes where it writes it: the value MERO_SDATA
// names for the entity, its character references read, when it holds no markup; else the character the
// reference stands for (ETgetSdataText), as the page's text shows it. Into buffer (size bytes); null for an
// element that is no such node.
const char* QvlTextViewSdataText(_Et* tree, eid element, char* buffer, size_t size);

#endif
