// The contents view: a scrolled window showing the entries of one contents file of a book as an indented
// list that the reader expands and collapses, each entry's title laid out by the view's own layout engine
// with a contents style sheet; beside each title the count of search hits in its section and an expand
// icon; marks for printing and copying; the section being read highlighted.
//
// The entries themselves (loading, lines, titles, marks, copies, hit strings) are the display-free
// `TocTree` (toctree.h); this class draws them, answers the canvas's events and scrolls by entries.
//
// Decisions kept here:
// - Page up over a top entry taller than the window moves to the entry before it, so that paging up
//   always moves while there is an entry above.
// - The pane is never left past its end: every move, every change of the entries (collapse, expand,
//   a new binding) and every resize ends with a top from which the entries fill the window, or with the
//   earliest top that still shows the last entry whole.
// - Each entry begins on a line of its own: the pen goes back to the left edge below the previous entry,
//   even when the sheet gives title elements no line break.
// - Copying to a file writes every marked section whole; the clipboard copy is cut at 25,600 bytes and
//   the cut is reported (warning 2160).
#ifndef TAVORIN_VIEWS_TOC_H
#define TAVORIN_VIEWS_TOC_H

#include "gui/mgrswin.h"
#include "views/toctree.h"

class Pg;
class Pfonts;
class Pcolors;
class Pdraw;
class Render;
struct Pfont;
struct _MgrEvent;

class Toc;
typedef void (*TocSelectProc)(Toc* view, void* client, unsigned long element, int clicks);
typedef void (*TocChangedProc)(Toc* view, void* client);

// View flags.
enum { TOC_REVERSE_VIDEO = 0x80, TOC_SELECT_MODE = 0x40, TOC_HIT_MODE_MASK = 0x7 };

// Layout constants.
enum { TOC_MIN_WIDTH = 200, TOC_BOX_MARGIN = 25, TOC_HIT_FIELD = 5 };

class Toc : public MgrSwin {
  public:
    // An unbound view; `name` is not used (the window is named "toc").
    Toc(Pg* pg, Pfonts* fonts, Pcolors* colors, char* name, WinObj* parent);
    // A second view of the same contents (null source: unbound, without drawing surface).
    Toc(Pg* pg, WinObj* parent, Toc* source, _Styles* sheet);
    ~Toc() override;

    void getMinMax(long* minWidth, long* minHeight, long* maxWidth, long* maxHeight) override;
    char showActive(char active) override;

    // ---- binding
    int init(_Et* tree, unsigned long root, const char* name, _Styles* sheet, void* client, TocSelectProc select,
             TocChangedProc changed);
    int reset(_Et* tree, unsigned long root, const char* name, _Styles* sheet);

    // ---- entries and lines
    long getLevel(long line);
    unsigned long getElement(long line);
    long getSize();
    long _findLineByNode(_TocNode* node);
    char expand(long line);
    char collapse(long line);
    unsigned long getTitleElement(unsigned long container);

    // ---- drawing and scrolling
    void redraw();
    int scrollTo(long line);
    int scrollToElement(unsigned long element);
    long getBottomIdx();

    // ---- selection, copy, hits, active section
    void setSelectMode(char on);
    char isSelected();
    void selectElement(unsigned long element, char on);
    void selectIdx(long line, char on);
    int checkMode(TocCheckProc proc, void* data);
    char copyTitles(const char* path);
    char copySgmlTitles(const char* path);
    char copyContent(const char* path);
    char copySgmlContent(const char* path);
    // The same text written to an open stream: 1, or 0 when it could not be written.
    char copyTo(FILE* out, bool sgml, bool titles);
    // The titles of the sections the pane shows as chosen, to the clipboard: in select mode the marked
    // entries; otherwise (Follow Links, where the marks wait unseen for the next select mode) the section
    // being read, its entry and its loaded sub-entries. The marks stay as they were.
    char copyChosenTitles();
    void setQuery(_IndexQuery* query, int mode);
    void setActiveSection(unsigned long element);
    long getActiveRecord();

    // ---- state
    Pfonts* fonts;
    Pcolors* colors;
    Pdraw* draw;
    int layoutWidth;
    int windowHeight;
    int winWidth, winHeight;
    void* clientData;
    TocSelectProc selectCallback;
    TocChangedProc changedCallback;
    Render* render;
    int flags;
    _TocNode* annotNode;
    _TocNode* drawNode;
    char windowActive;
    _TocNode* topNode;
    _TocNode* bottomNode;
    _TocNode* lastFullNode;
    TocTree entries;      // tree, root, contents file, sheet, query, nodes, line count, active section

    // ---- internals, public for the hooks and for tests
    void _redraw(int startY, int bandTop, int bandBottom, long firstLine, long lastLine, int extra);
    void _redrawElement(_TocNode* node);
    bool _drawTitle(_TocNode* node);
    void _coverByNext(_TocNode* node);
    void _hitTest(int x, int y, int clicks);
    void _clickTitle(_TocNode* node, int clicks);
    void _expandNode(_TocNode* node);
    void _collapseNode(_TocNode* node);
    void _scroll(int action, long value);
    void _handleEvent(_MgrEvent* event);
    int _measure(_TocNode* node, int* x, int* y, int* maxY);
    int _conditionalSpace(_TocNode* a, _TocNode* b);
    _TocNode* _fittingTop(_TocNode* wanted);
    // The top entry and the scroll bar set for a move to `wanted` (never past the end, see _fittingTop).
    void _setTop(_TocNode* wanted);
    // After the entries or the window changed: a top left past the end (room below the last entry that
    // entries above the top would fill) goes back to the earliest top that still shows the last entry
    // whole. True when the top moved (the caller draws the whole window again).
    bool _keepEndInView();
    // Each entry begins a line of its own, whatever breaks the sheet gives its title.
    static void _newLine(int* x, int* y, int* maxY);
    void _shift(_TocNode* from, _TocNode* to, int d);
    // Whether the entry is drawn in reversed colours: marked, or (outside select mode) the one being read.
    bool _reversed(const _TocNode* node) const;
    void _highlightSelected(_TocNode* node);
    void _highlightCurrent(_TocNode* node);
    void _drawAnnotation(_TocNode* node, int baseline);
    void _eraseAnnotation(_TocNode* node);
    bool _onScreen(const _TocNode* node) const;
    bool _isBetween(const _TocNode* node, const _TocNode* first, const _TocNode* last) const;
    Pfont* _fontOf(_StyleStruct* style);
    void _setScrollbar(long value, long maximum);
    char _copy(const char* path, bool sgml, bool titles);
    void _beep();

  private:
    void _buildWindow();
    void _installHooks();
    void _bindDefaults();
};

#endif
