// The entries of a contents view, without a display: the tree of loaded entries of one contents file of a
// book, how it is loaded (depth first or level by level, as the file is stored), expanded and collapsed,
// how lines, entries and elements map onto each other, the title element of an entry, and the parts of
// selection, copying, search hits and the active section that need no window. The contents view (toc.h)
// keeps one `TocTree` and adds drawing, input and scrolling.
//
// Decisions kept here:
// - With fewer than one level to load (a virtual document whose sheet asks for one level), the top level
//   is still loaded, whatever the storage order of the file: a view without entries is of no use.
// - "levels" of the sheet is read as a decimal number; below 1 (or not a number) it gives 2, above
//   TOC_MAX_LEVELS it is held at that bound.
// - A title-tag that reads as a positive number names that element only when it lies inside the book;
//   a larger number is refused like a missing child, and the entry shows the placeholder.
// - An entry whose title lookup found nothing keeps knowing that its container is its own title (flag
//   TOC_TITLE_SELF), so that later layouts draw the placeholder alone, never the whole section.
// - Copying to a file writes each section whole; only the clipboard text is cut at TOC_CLIPBOARD_LIMIT
//   bytes, and that cut is reported (warning 2160) instead of passing silently.
#ifndef TAVORIN_VIEWS_TOCTREE_H
#define TAVORIN_VIEWS_TOCTREE_H

#include <stdio.h>

#include <string>

#include "engine/et.h"

struct _Err;
struct _Styles;
struct _StyleStruct;
struct _IndexQuery;

// Marks of an entry.
enum TocNodeFlags {
    TOC_HAS_CHILDREN = 0x1,   // the entry has child entries in the file
    TOC_EXPANDED = 0x2,       // its children are loaded
    TOC_SELECTED = 0x4,       // marked by the reader
    TOC_HITS_CURRENT = 0x8,   // the hit string is up to date
    TOC_TITLE_DRAWN = 0x10,   // title text has been drawn once (stays set)
    TOC_TITLE_SELF = 0x20,    // the lookup found no title: the container stands for it (placeholder)
    TOC_LOADING = 0x40        // used while loading level by level
};

// Hit display modes (the three low bits of the view's flags).
enum { TOC_HITS_COUNT = 1, TOC_HITS_SCORE = 2, TOC_HITS_BAR = 4 };

// Bounds.
enum {
    TOC_DEFAULT_LEVELS = 2,
    TOC_MAX_LEVELS = 1000,
    TOC_NAME_MAX = 63,              // characters of a contents file name
    TOC_CLIPBOARD_LIMIT = 25600,    // bytes of text copied to the clipboard
    TOC_CUT_SLACK = 16384           // bytes asked beyond it, to tell whether a text was cut
};

// One entry.
struct _TocNode {
    unsigned long element;       // container element; 0 until initialised
    unsigned long titleElement;  // title-bearer element; 0 until known
    long entryIndex;             // index in the contents file; -2 for the root node
    short annotBaseline, textTop, baseline, top, bottom;  // screen positions (drawing)
    short textX;                 // x at which the title text begins
    short level;                 // 0 for the root node, 1 for top-level entries
    char hitString[6];           // at most five characters
    unsigned char flags;         // TocNodeFlags
    _TocNode* parent;
    _TocNode* next;              // next sibling
    _TocNode* firstChild;
    int visibleLines;            // lines of the loaded descendants
};

// Called for each marked section by TocTree::checkMode (number from 1; element 0 and number 0 at the end);
// answering 0 stops the walk.
typedef char (*TocCheckProc)(void* data, unsigned long element, int number);

class TocTree {
  public:
    // err: the view's error package (package "Toc"); null makes one of its own.
    explicit TocTree(_Err* err = nullptr);
    ~TocTree();
    TocTree(const TocTree&) = delete;
    TocTree& operator=(const TocTree&) = delete;

    // ---- binding and loading
    // Stores tree, root (and its last element) and sheet, and the name cut to TOC_NAME_MAX characters;
    // a null argument keeps the current value. Frees every entry.
    void bind(_Et* tree, unsigned long root, const char* name, _Styles* sheet);
    // Makes the root node; false (error 4006) when memory fails.
    bool makeRoot();
    // Loads the levels the sheet asks for; false when the contents file cannot be opened.
    bool load();
    // Frees every entry (the root node stays, emptied).
    void clearEntries();
    // The number of levels loaded for this tree and sheet.
    int levelsToLoad() const;
    // Copies the whole tree of nodes of another view's tree (fields and all); false on memory failure.
    bool copyNodes(const TocTree& source);

    // ---- expanding and collapsing
    // Loads the children of an entry with children that is not expanded: true when it did.
    bool expandNode(_TocNode* node);
    // Frees the loaded descendants of an expanded entry: true when it did.
    bool collapseNode(_TocNode* node);

    // ---- lines, entries and elements
    _TocNode* nodeAtLine(long line) const;
    // The line of a loaded entry; 0 for null, an unbound tree, or an entry not found.
    long lineOfNode(const _TocNode* node) const;
    // The entry of exactly that element (with *lineAfter = its line + 1), or null.
    _TocNode* nodeOfElement(unsigned long element, long* lineAfter = nullptr) const;
    // The entry of the element, or the nearest entry before it, or the first entry.
    _TocNode* nearestNode(unsigned long element) const;
    _TocNode* firstNode() const { return rootNode ? rootNode->firstChild : nullptr; }
    _TocNode* lastNode() const;
    static _TocNode* prevNode(_TocNode* node);
    static _TocNode* nextNode(_TocNode* node);
    long getLevel(long line) const;
    unsigned long getElement(long line) const;
    long getSize() const { return lineCount; }

    // ---- titles
    // The title element of a container; *self (may be null) tells whether the container is its own title.
    // Without a title found, the container's computed style is changed to show the placeholder text.
    unsigned long lookupTitle(unsigned long container, bool* self);
    // The title element of an entry, looked up once and stored.
    unsigned long titleOf(_TocNode* node, bool* self);
    // Text shown for an entry without a title (the application's message 15, or "---").
    void setPlaceholder(const char* text);

    // ---- search hits
    void setQuery(_IndexQuery* q, int mode);
    // Recomputes an entry's hit string from the query and marks it up to date.
    void computeHits(_TocNode* node);
    // The hit string of n hits in a display mode (out holds six bytes).
    static void hitString(long n, int mode, char* out);

    // ---- marks
    bool isSelected() const;
    // Sets or clears the mark of an entry and of its loaded sub-entries.
    void markSubtree(_TocNode* node, bool on);
    // The element a marked entry stands for when its text is printed or copied: its whole section (the
    // container element), whether the entry is open or closed. An entry inside the section of a marked
    // entry is part of that section and gives 0, as does an entry that is not marked, so that no text is
    // given twice.
    unsigned long markedSection(const _TocNode* node) const;
    // Reports the marked sections (markedSection) in contents order.
    int checkMode(TocCheckProc proc, void* data);
    // The text of the marked entries: titles or whole sections, plain or SGML. With a file each part is
    // written whole, without separator; without one the parts go to *clipboard, each followed by a
    // newline, cut at TOC_CLIPBOARD_LIMIT bytes (*cut tells whether anything was left out).
    bool copyText(bool sgml, bool titles, FILE* file, std::string* clipboard, bool* cut);

    // ---- state (read by the view)
    _Err* err;
    bool ownErr;
    _Et* et;
    unsigned long root;
    unsigned long lastElement;
    long tocRootIndex;
    char name[TOC_NAME_MAX + 1];
    _Styles* sheet;
    _IndexQuery* query;
    int hitMode;
    _TocNode* rootNode;
    long lineCount;
    _TocNode* current;              // entry of the active section
    unsigned long activeElement;
    unsigned long requestedActive;
    std::string placeholder;
    // The sheet whose #SDATA style tells the character an entity reference shows in the text (the book's
    // text sheet, asked at each copy: it changes with View > Text Style), and its argument; without it the
    // contents sheet. A plain copy carries that character where the reference stands.
    _Styles* (*textSheetOf)(void* data) = nullptr;
    void* textSheetData = nullptr;

  private:
    _TocNode* _createNode(_TocNode* parent, long index, bool counted);
    void _initNode(_TocNode* node);
    void _addLines(_TocNode* node, long n);
    void _freeChildren(_TocNode* node);
    bool _loadDepthFirst(int levels);
    bool _loadLevelByLevel(int levels);
    bool _titleIsSelf(unsigned long container);
    unsigned long _lastOf(const _TocNode* node) const;
    char* _copyOf(unsigned long element, bool sgml, int limit);
};

// Walks the loaded entries in display order (preorder) from a start node: the start node first.
struct _TocTreeGen {
    explicit _TocTreeGen(_TocNode* start) : node(start) {}
    _TocNode* next() {
        _TocNode* n = node;
        if (n) node = TocTree::nextNode(n);
        return n;
    }
    _TocNode* node;
};

#endif
