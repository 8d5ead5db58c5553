// The entries of a contents view without a display: loading, expanding, collapsing, line mapping, titles,
// hit strings, marks and copying (see toctree.h).
#include "views/toctree.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "base/attr.h"
#include "base/err.h"
#include "base/os.h"
#include "engine/index.h"
#include "styles/styles.h"

TocTree::TocTree(_Err* e)
    : err(e), ownErr(false), et(nullptr), root(0), lastElement(0), tocRootIndex(-1), sheet(nullptr),
      query(nullptr), hitMode(0), rootNode(nullptr), lineCount(0), current(nullptr), activeElement(0),
      requestedActive(0), placeholder("---") {
    name[0] = 0;
    // Without an error object from the caller the tree makes its own, and ownErr lets the
    // destructor destroy only that one; a shared object is left to its owner.
    if (!err) {
        err = ERRnew("Toc");
        ownErr = true;
    }
}

TocTree::~TocTree() {
    // The nodes go without touching the element tree: its owner may have closed it already, and closing it
    // frees the cached contents records anyway.
    et = nullptr;
    if (rootNode) {
        _freeChildren(rootNode);
        delete rootNode;
    }
    // Only an error object made by the constructor is destroyed here.
    if (ownErr) ERRdestroy(err);
}

// A null tree, zero root, null name or null sheet keeps the value already bound, so bind(nullptr,
// 0, "x", nullptr) only renames the contents file. lastElement is read again whenever a tree or
// root is given, and is 0 while either is missing.
void TocTree::bind(_Et* tree, unsigned long r, const char* n, _Styles* s) {
    if (tree) et = tree;
    if (tree || r) {
        if (r) root = r;
        lastElement = et && root ? ETgetLast(et, (eid)root) : 0;
    }
    // snprintf cuts a longer name to the buffer, always terminated.
    if (n) snprintf(name, sizeof name, "%s", n);
    if (s) sheet = s;
    // The root index is found again by load, and the entries of the old binding are freed, so load
    // must follow before any line or node is asked for.
    tocRootIndex = -1;
    clearEntries();
}

// Makes the root node at most once; later calls, and clearEntries, keep it.
bool TocTree::makeRoot() {
    if (rootNode) return true;
    rootNode = new (std::nothrow) _TocNode();
    if (!rootNode) {
        ERRerrNum(err, 4006, "toc buffer");
        return false;
    }
    // -2 marks the root: prevNode tests it so that the first top-level entry has no entry before
    // it.
    rootNode->entryIndex = -2;
    // The root counts as having children so that the entries can be loaded under it.
    rootNode->flags = TOC_HAS_CHILDREN;
    return true;
}

void TocTree::clearEntries() {
    // current is dropped first; _freeChildren also clears it if it meets it.
    current = nullptr;
    lineCount = 0;
    if (!rootNode) return;
    _freeChildren(rootNode);
    rootNode->visibleLines = 0;
    rootNode->flags = TOC_HAS_CHILDREN;
}

// Null or empty text falls back to "---".
void TocTree::setPlaceholder(const char* text) { placeholder = text && *text ? text : "---"; }

// ---- loading

int TocTree::levelsToLoad() const {
    int levels = TOC_DEFAULT_LEVELS;
    const char* attrs = sheet ? STYLESinqSheetAttributes(sheet) : nullptr;
    char value[TOC_NAME_MAX + 1];
    // The sheet's "levels" attribute sets how deep to load. Text that is not a number, zero or a
    // negative gives the default, and a larger number is clamped to TOC_MAX_LEVELS; "12abc" still
    // reads as 12.
    if (attrs && UTILgetAttrCS(attrs, "levels", value, sizeof value)) {
        char* end = nullptr;
        long n = strtol(value, &end, 10);
        if (end == value) n = 0;
        if (n > TOC_MAX_LEVELS) n = TOC_MAX_LEVELS;
        levels = n < 1 ? TOC_DEFAULT_LEVELS : (int)n;
    }
    // A virtual document loads one level fewer, never below 1: "levels=3" gives 2, "levels=1"
    // stays 1.
    if (et && ETgetDocType(et) == ET_DOC_VIRTUAL) levels--;
    return levels < 1 ? 1 : levels;
}

bool TocTree::load() {
    // False when unbound or when the named contents file cannot be opened.
    if (!et || !ETopenTdir(et, name)) return false;
    if (!makeRoot()) return false;
    int levels = levelsToLoad();
    tocRootIndex = ETgetTocRootIdx(et, (eid)root);
    lineCount = 0;
    // The cache is switched on before any node is made, as the release calls in _freeChildren give
    // back records it holds.
    ETenableTocCache(et, 1);
    // A negative root index means the contents file has no entries for this root: success with
    // zero lines.
    bool ok = tocRootIndex < 0 ? true
              : EToptimalTocTraversalOrder(et) ? _loadDepthFirst(levels) : _loadLevelByLevel(levels);
    // Each node counted on creation added its line to the root, so the root's visible lines are
    // the total.
    lineCount = rootNode->visibleLines;
    return ok;
}

// Appends the new node as the last child of its parent; the walk to the end makes each append cost
// the number of siblings already there.
_TocNode* TocTree::_createNode(_TocNode* parent, long index, bool counted) {
    _TocNode* node = new (std::nothrow) _TocNode();
    if (!node) {
        ERRerrNum(err, 4006, "toc buffer");
        return nullptr;
    }
    node->entryIndex = index;
    node->level = (short)(parent->level + 1);
    // Only the mark is inherited, so sub-entries loaded under a marked entry come marked too.
    node->flags = parent->flags & TOC_SELECTED;
    node->parent = parent;
    _TocNode** link = &parent->firstChild;
    while (*link) link = &(*link)->next;
    *link = node;
    parent->flags |= TOC_EXPANDED;
    // Loaders that count one node at a time pass true; expandNode passes false and adds all its
    // lines at once.
    if (counted) _addLines(parent, 1);
    _initNode(node);
    return node;
}

void TocTree::_initNode(_TocNode* node) {
    // A node copied with its element already set is not read again.
    if (node->element) return;
    eid element = 0;
    int level = 0;
    ETgetTocElement(et, node->entryIndex, &element, &level);
    node->element = element;
    // Without cached title bearers titleElement stays 0 and titleOf looks the title up on first
    // use.
    if (ETtocTitleBearersAreCached(et)) node->titleElement = ETgetTitleBearer(et, node->entryIndex);
    computeHits(node);
    // -1 from the contents file means no first child; any other value marks the entry expandable.
    if (ETgetTocFirstChild(et, node->entryIndex) != -1) node->flags |= TOC_HAS_CHILDREN;
}

void TocTree::_addLines(_TocNode* node, long n) {
    // n may be negative; every ancestor up to the root changes by the same amount, which keeps
    // each count equal to the lines shown under it.
    for (; node; node = node->parent) node->visibleLines += (int)n;
}

// The next sibling entry of an entry, when it is a real one: stored after it, for an element after it and
// inside the root's subtree. Damaged links (pointing back, or at an element before) end the walk.
static long _nextSiblingEntry(_Et* et, long index, unsigned long element, unsigned long last) {
    long sibling = ETgetTocRightSibling(et, index);
    if (sibling < 0 || sibling <= index) return -1;
    eid e = 0;
    int level = 0;
    if (!ETgetTocElement(et, sibling, &e, &level) || e <= element || e > last) return -1;
    return sibling;
}

// The last element an entry's children may have: the end of its container's subtree (of the root's for the
// root node).
unsigned long TocTree::_lastOf(const _TocNode* node) const {
    // The root, or a node without an element, is bounded by the end of the bound root's subtree.
    if (node == rootNode || !node->element) return lastElement;
    return ETgetLast(et, (eid)node->element);
}

// A walk without recursion: it descends to a node's first child while the node's level is below
// `levels`, otherwise moves on to the next valid sibling of the node or of its nearest ancestor,
// and ends when that climb reaches the root.
bool TocTree::_loadDepthFirst(int levels) {
    _TocNode* node = rootNode;
    for (;;) {
        if (node->level < levels) {
            long child = node == rootNode ? tocRootIndex : ETgetTocFirstChild(et, node->entryIndex);
            // The first child must be stored after its parent, which is the order a depth-first
            // file keeps.
            if (child >= 0 && (node == rootNode || child > node->entryIndex)) {
                _TocNode* made = _createNode(node, child, true);
                if (!made) return false;
                if (made->element == 0 || made->element > _lastOf(node) || made->element <= node->element) {
                    // A child outside its parent is damage: drop it and go on with the siblings.
                    _freeChildren(node);
                    // The dropped child had added one line to this node and each ancestor;
                    // subtracting the node's count undoes exactly that.
                    _addLines(node, -node->visibleLines);
                    node->flags &= ~TOC_EXPANDED;
                } else {
                    node = made;
                    continue;
                }
            }
        }
        long sibling = -1;
        while (node != rootNode) {
            // Each sibling is checked against the subtree of its own parent, so a sibling that
            // falls outside ends the level and the walk climbs.
            sibling = _nextSiblingEntry(et, node->entryIndex, node->element, _lastOf(node->parent));
            if (sibling >= 0) break;
            node = node->parent;
        }
        if (node == rootNode) return true;
        // The sibling is made under the same parent and the loop descends into it next.
        node = _createNode(node->parent, sibling, true);
        if (!node) return false;
    }
}

bool TocTree::_loadLevelByLevel(int levels) {
    std::vector<_TocNode*> previous;
    _TocNode* node = _createNode(rootNode, tocRootIndex, true);
    if (!node) return false;
    // A first top-level entry outside the root's subtree leaves the view empty, with success.
    if (node->element == 0 || node->element > lastElement) {
        clearEntries();
        return true;
    }
    previous.push_back(node);
    for (long s; (s = _nextSiblingEntry(et, node->entryIndex, node->element, lastElement)) >= 0;) {
        node = _createNode(rootNode, s, true);
        if (!node) return false;
        previous.push_back(node);
    }
    // Each further level: the children of every entry of the previous level, in display order, which
    // reads a breadth-first file in storage order.
    for (int level = 2; level <= levels && !previous.empty(); level++) {
        std::vector<_TocNode*> next;
        for (_TocNode* p : previous) {
            // TOC_LOADING is set on the parent just around its expansion.
            p->flags |= TOC_LOADING;
            expandNode(p);
            p->flags &= ~TOC_LOADING;
            for (_TocNode* c = p->firstChild; c; c = c->next) next.push_back(c);
        }
        // The children read become the parents of the next level; a level with no children ends
        // the loop early.
        previous.swap(next);
    }
    return true;
}

bool TocTree::expandNode(_TocNode* node) {
    // Refuses a null node, an unbound tree, an entry already expanded or one known to be a leaf.
    if (!node || !et || (node->flags & TOC_EXPANDED) || !(node->flags & TOC_HAS_CHILDREN)) return false;
    long child = ETgetTocFirstChild(et, node->entryIndex);
    long count = 0;
    // A node without an element (the root) is bounded by lastElement.
    unsigned long end = node->element ? ETgetLast(et, (eid)node->element) : lastElement;
    unsigned long previous = node->element;
    // Each child must be stored after the parent and each sibling after the one before; a link
    // going back ends the list, so the loop cannot cycle.
    while (child >= 0 && child > node->entryIndex) {
        eid e = 0;
        int level = 0;
        // Elements must rise and stay inside the node's subtree; the first that does not ends the
        // list, keeping the children read so far.
        if (!ETgetTocElement(et, child, &e, &level) || e <= previous || e > end) break;
        _TocNode* made = _createNode(node, child, false);
        if (!made) break;
        count++;
        previous = e;
        long sibling = ETgetTocRightSibling(et, child);
        child = sibling > child ? sibling : -1;
    }
    if (count == 0) {
        // The file said there were children and none could be read: the entry stays a leaf.
        node->flags &= ~(TOC_HAS_CHILDREN | TOC_EXPANDED);
        return false;
    }
    // All lines are added at once: three children read add 3 to the node and each ancestor, and
    // lineCount follows the root.
    _addLines(node, count);
    lineCount = rootNode->visibleLines;
    return true;
}

void TocTree::_freeChildren(_TocNode* node) {
    // Iterative, so that a deep tree cannot exhaust the stack.
    std::vector<_TocNode*> stack;
    for (_TocNode* c = node->firstChild; c; c = c->next) stack.push_back(c);
    // The node is detached first; its own visibleLines is left for the caller to adjust.
    node->firstChild = nullptr;
    while (!stack.empty()) {
        _TocNode* n = stack.back();
        stack.pop_back();
        for (_TocNode* c = n->firstChild; c; c = c->next) stack.push_back(c);
        // The destructor clears et first, so these release calls are skipped there.
        if (et && n->element) {
            ETreleaseTocContainer(et, (eid)n->element);
            if (ETtocTitleBearersAreCached(et) && n->titleElement) ETreleaseTocTitleBearer(et, (eid)n->titleElement);
        }
        if (n == current) current = nullptr;
        delete n;
    }
}

bool TocTree::collapseNode(_TocNode* node) {
    // The root never collapses; a leaf or an entry already collapsed gives false.
    if (!node || node == rootNode || !(node->flags & TOC_EXPANDED)) return false;
    _freeChildren(node);
    int lines = node->visibleLines;
    // A node with 5 lines under it takes 5 from its parent and every ancestor, then 0 itself; its
    // own line stays.
    for (_TocNode* p = node->parent; p; p = p->parent) p->visibleLines -= lines;
    node->visibleLines = 0;
    lineCount = rootNode->visibleLines;
    node->flags &= ~TOC_EXPANDED;
    // The entry stays expandable, so expandNode reads its children again from the file.
    node->flags |= TOC_HAS_CHILDREN;
    return true;
}

bool TocTree::copyNodes(const TocTree& source) {
    if (!makeRoot()) return false;
    // This tree's own entries are freed first; an empty source leaves it empty.
    clearEntries();
    if (!source.rootNode) return true;
    *rootNode = *source.rootNode;
    // The root copy keeps the source root's flags and line count, with none of its links.
    rootNode->parent = rootNode->next = rootNode->firstChild = nullptr;
    // Copy in display order, linking each copy to the copy of its parent.
    std::vector<std::pair<const _TocNode*, _TocNode*>> stack;
    for (const _TocNode* c = source.rootNode->firstChild; c; c = c->next) stack.push_back({c, rootNode});
    // The stack holds siblings in order; walk them so that children are appended in order.
    std::vector<std::pair<const _TocNode*, _TocNode*>> work(stack.rbegin(), stack.rend());
    while (!work.empty()) {
        auto [from, parent] = work.back();
        work.pop_back();
        _TocNode* made = new (std::nothrow) _TocNode(*from);
        // On a failed allocation the copy stops part-way and false is returned.
        if (!made) {
            ERRerrNum(err, 4006, "toc buffer");
            return false;
        }
        made->parent = parent;
        made->next = made->firstChild = nullptr;
        _TocNode** link = &parent->firstChild;
        while (*link) link = &(*link)->next;
        *link = made;
        // The source's current entry maps to its copy.
        if (source.current == from) current = made;
        std::vector<const _TocNode*> children;
        for (const _TocNode* c = from->firstChild; c; c = c->next) children.push_back(c);
        // Children are pushed last-first, so the first child is popped next: nodes are copied in
        // display order and each is appended after its siblings already copied.
        for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back({*it, made});
    }
    lineCount = source.lineCount;
    return true;
}

// ---- lines and elements

_TocNode* TocTree::nodeAtLine(long line) const {
    if (!rootNode || line < 0) return nullptr;
    _TocNode* node = rootNode->firstChild;
    long counter = -1;
    while (node) {
        counter++;
        if (counter == line) return node;
        if (counter + node->visibleLines < line) {
            counter += node->visibleLines;
            node = node->next;
        } else {
            node = node->firstChild;
        }
    }
    return nullptr;
}

long TocTree::lineOfNode(const _TocNode* target) const {
    if (!target || !rootNode || !et) return 0;
    long line = 0;
    for (const _TocNode* node = rootNode->firstChild; node;) {
        if (node == target) return line;
        // Siblings' elements rise in order, so a target at or past the next sibling's element lies
        // in that sibling's subtree or further on.
        if (node->next && target->element >= node->next->element) {
            line += node->visibleLines + 1;
            node = node->next;
        } else {
            line += 1;
            node = node->firstChild;
        }
    }
    // 0 is also returned when the target is not reached, as for the first line.
    return 0;
}

_TocNode* TocTree::nodeOfElement(unsigned long element, long* lineAfter) const {
    if (!rootNode) return nullptr;
    long line = 0;
    // The walk ends once the element falls before the entry reached, as it cannot be loaded
    // further on.
    for (_TocNode* node = rootNode->firstChild; node && element >= node->element;) {
        if (element == node->element) {
            // The line after the entry: with 2 lines under the first top-level entry, the second's
            // line is 3 and lineAfter is 4.
            if (lineAfter) *lineAfter = line + 1;
            return node;
        }
        if (node->next && element >= node->next->element) {
            line += node->visibleLines + 1;
            node = node->next;
        } else {
            line += 1;
            node = node->firstChild;
        }
    }
    return nullptr;
}

_TocNode* TocTree::nearestNode(unsigned long element) const {
    if (!rootNode) return nullptr;
    _TocNode* last = nullptr;
    for (_TocNode* node = rootNode->firstChild; node && element >= node->element;) {
        last = node;
        if (element == node->element) return node;
        // Same walk as nodeOfElement without counting lines; last is the deepest entry reached at
        // or before the element.
        node = node->next && element >= node->next->element ? node->next : node->firstChild;
    }
    // The last entry reached already lies before the element, so this returns it; the first entry
    // is the answer only when the element comes before every entry.
    for (_TocNode* n = last; n && n != rootNode; n = n->parent)
        if (n->element < element) return n;
    return rootNode->firstChild;
}

_TocNode* TocTree::lastNode() const {
    if (!rootNode || !rootNode->firstChild) return nullptr;
    _TocNode* n = rootNode;
    // The last child at each depth, down to one without children: the last entry in display order,
    // or null with no entries.
    while (n->firstChild) {
        n = n->firstChild;
        while (n->next) n = n->next;
    }
    return n;
}

_TocNode* TocTree::prevNode(_TocNode* node) {
    if (!node || !node->parent) return nullptr;
    _TocNode* p = node->parent;
    // A first child is preceded by its parent, except at the top level.
    if (p->firstChild == node) return p->entryIndex == -2 ? nullptr : p;
    _TocNode* s = p->firstChild;
    while (s->next != node) s = s->next;
    // Otherwise the deepest last descendant of the previous sibling comes just before.
    while (s->firstChild) {
        s = s->firstChild;
        while (s->next) s = s->next;
    }
    return s;
}

_TocNode* TocTree::nextNode(_TocNode* node) {
    if (!node) return nullptr;
    if (node->firstChild) return node->firstChild;
    // Without children, the next sibling of the node or of its nearest ancestor that has one; null
    // after the last entry.
    for (_TocNode* n = node; n; n = n->parent)
        if (n->next) return n->next;
    return nullptr;
}

long TocTree::getLevel(long line) const {
    _TocNode* n = nodeAtLine(line);
    // -1 for a line with no entry.
    return n ? n->level : -1;
}

unsigned long TocTree::getElement(long line) const {
    _TocNode* n = nodeAtLine(line);
    // 0 for a line with no entry.
    return n ? n->element : 0;
}

// ---- titles

static char _hideOf(_StyleStruct* style) { return style ? STYLESinqCharItem(style, STYLE_HIDE) : 0; }

bool TocTree::_titleIsSelf(unsigned long container) {
    _StyleStruct* style = sheet && et ? STYLESqueryStyle(sheet, nullptr, et, container) : nullptr;
    const char* tag = style ? STYLESinqStringItem(style, STYLE_TITLE_TAG) : nullptr;
    // A title tag starting with '#' or '"' means the container itself carries its title.
    return tag && (tag[0] == '#' || tag[0] == '"');
}

unsigned long TocTree::lookupTitle(unsigned long container, bool* self) {
    if (self) *self = false;
    if (!sheet || !et || !container) return 0;
    _StyleStruct* style = STYLESqueryStyle(sheet, nullptr, et, container);
    if (!style) return 0;
    const char* tag = STYLESinqStringItem(style, STYLE_TITLE_TAG);
    // An empty tag makes the container its own title element, without the self flag.
    if (!tag || !*tag) return container;
    if (tag[0] == '#' || tag[0] == '"') {
        if (self) *self = true;
        return container;
    }
    unsigned long found = 0;
    char* end = nullptr;
    // An all-digit tag is an element number: "12" in a book of 500 elements gives 12, while "0" or
    // "600" finds nothing and "12a" is looked up as a child name.
    long number = strtol(tag, &end, 10);
    if (end != tag && *end == 0) {
        // A number names an element of the book; anything outside it is refused.
        long count = ETgetNumElements(et, 1);
        if (number > 0 && number <= count) found = (unsigned long)number;
    } else {
        found = ETgetNamedChild(et, (eid)container, tag);
    }
    // A title whose style hides it with 'a' is refused too.
    if (found && _hideOf(STYLESqueryStyle(sheet, nullptr, et, found)) == 'a') found = 0;
    if (found) return found;
    // With no title found the container's own style is changed: placeholder text before it, the
    // hide item and both break items set.
    if (self) *self = true;
    STYLESsetStringItem(style, STYLE_TEXT_BEFORE, placeholder.c_str());
    STYLESsetCharItem(style, STYLE_HIDE, 'o');
    STYLESsetCharItem(style, STYLE_BREAK_BEFORE, 'l');
    STYLESsetCharItem(style, STYLE_BREAK_AFTER, 'l');
    return container;
}

unsigned long TocTree::titleOf(_TocNode* node, bool* self) {
    if (self) *self = false;
    if (!node || !node->element) return 0;
    if (!node->titleElement) {
        bool own = false;
        node->titleElement = lookupTitle(node->element, &own);
        if (own) node->flags |= TOC_TITLE_SELF;
        if (self) *self = own;
        return node->titleElement;
    }
    // A title bearer cached by _initNode never went through lookupTitle and so lacks
    // TOC_TITLE_SELF; the sheet is asked again for it.
    if (self) *self = (node->flags & TOC_TITLE_SELF) || _titleIsSelf(node->element);
    return node->titleElement;
}

// ---- hits

void TocTree::hitString(long n, int mode, char* out) {
    char text[32];
    // Zero or fewer hits give a single blank.
    if (n < 1) {
        snprintf(text, sizeof text, " ");
    } else if (mode & TOC_HITS_SCORE) {
        // The score is floor(ln n) + 1: 1 hit gives "1", 100 hits give "5".
        snprintf(text, sizeof text, "%ld", (long)(log((double)n) + 1.0));
    } else if (mode & TOC_HITS_BAR) {
        snprintf(text, sizeof text, "|");
    } else if (n > 9999999) {
        // Five characters hold 99,999; a larger count is shown in thousands ("115k"), past that in
        // millions, never cut to another figure (as the library window shows its counts).
        snprintf(text, sizeof text, "%ldM", std::min(n / 1000000, 9999L));
    } else if (n > 99999) {
        // 123,456 gives "123k"; 9,999,999, the most shown this way, gives "9999k".
        snprintf(text, sizeof text, "%ldk", n / 1000);
    } else {
        snprintf(text, sizeof text, "%ld", n);
    }
    // At most five characters and the terminator reach `out`, which therefore needs six bytes.
    text[5] = 0;
    memcpy(out, text, strlen(text) + 1);
}

void TocTree::setQuery(_IndexQuery* q, int mode) {
    query = q;
    // Only the low three bits are kept; hit strings already computed stay until computeHits runs
    // again on each node.
    hitMode = mode & 7;
}

void TocTree::computeHits(_TocNode* node) {
    if (!node) return;
    // No query, or a node without an element, counts as no hits.
    long n = query && node->element ? INDEXgetFreq(query, (eid)node->element) : 0;
    hitString(n, hitMode, node->hitString);
    node->flags |= TOC_HITS_CURRENT;
}

// ---- marks and copying

bool TocTree::isSelected() const {
    for (_TocTreeGen gen(firstNode()); _TocNode* n = gen.next();)
        if (n->flags & TOC_SELECTED) return true;
    return false;
}

void TocTree::markSubtree(_TocNode* node, bool on) {
    if (!node) return;
    // The walk ends at the entry after the subtree: the next sibling of the node or of its nearest
    // ancestor that has one, or runs to the end for the last subtree.
    _TocNode* stop = node->next;
    for (_TocNode* p = node->parent; !stop && p; p = p->parent) stop = p->next;
    for (_TocTreeGen gen(node); _TocNode* n = gen.next();) {
        if (n == stop) break;
        if (on) n->flags |= TOC_SELECTED;
        else n->flags &= ~TOC_SELECTED;
    }
}

unsigned long TocTree::markedSection(const _TocNode* node) const {
    if (!node || !(node->flags & TOC_SELECTED)) return 0;
    // An entry under a marked ancestor is inside that section already, so each marked section is
    // reported once, by its outermost entry.
    for (const _TocNode* p = node->parent; p && p != rootNode; p = p->parent)
        if (p->flags & TOC_SELECTED) return 0;
    return node->element;
}

int TocTree::checkMode(TocCheckProc proc, void* data) {
    if (!proc || !firstNode()) return 0;
    int number = 0;
    for (_TocTreeGen gen(firstNode()); _TocNode* n = gen.next();) {
        unsigned long element = markedSection(n);
        if (!element) continue;
        // Sections are numbered from 1; a false answer stops the walk and returns 0 without the
        // closing call.
        if (!proc(data, element, ++number)) return 0;
    }
    // The closing call with 0 and 0 follows only a complete walk.
    proc(data, 0, 0);
    return 1;
}

// The subtree of an element as a copy carries it: SGML, or the plain text as the text view shows it (the
// characters entity references show; a run of blanks, a line end of the source and the indentation around
// it, as one blank, but a listing the text sheet shows verbatim with every blank and line end).
char* TocTree::_copyOf(unsigned long element, bool sgml, int limit) {
    if (sgml) return ETdupAllSgml(et, (eid)element, limit);
    // The text sheet comes from the callback when one is set, else the contents sheet is used.
    _Styles* shownBy = textSheetOf ? textSheetOf(textSheetData) : sheet;
    return ETdupAllTextAsShown(et, (eid)element, limit, STYLESshownSdata, shownBy, STYLESkeepsText, shownBy);
}

bool TocTree::copyText(bool sgml, bool titles, FILE* file, std::string* clipboard, bool* cut) {
    if (cut) *cut = false;
    if (!file && !clipboard) return false;
    for (_TocTreeGen gen(firstNode()); _TocNode* n = gen.next();) {
        if (!(n->flags & TOC_SELECTED)) continue;
        // With titles every marked entry gives its title, nested ones too; without, only the
        // outermost marked entries give their sections.
        unsigned long element = titles ? titleOf(n, nullptr) : markedSection(n);
        if (!element) continue;
        if (file) {
            char* text = _copyOf(element, sgml, INT_MAX);
            if (!text) continue;
            // One entry a line, as on the clipboard: a file of titles would otherwise run them together.
            fwrite(text, 1, strlen(text), file);
            fputc('\n', file);
            OSfree(text);
            continue;
        }
        // room is what the limit leaves after the text collected so far.
        size_t room = TOC_CLIPBOARD_LIMIT - clipboard->size();
        // Asked with room to spare, the text shows whether it goes past the limit; it is then cut at the
        // last blank that fits (or at the limit when a word fills it).
        int ask = (int)(room + 1 + TOC_CUT_SLACK);
        char* text = _copyOf(element, sgml, ask);
        if (!text) continue;
        size_t length = strlen(text);
        if (length > room) {
            size_t keep = room;
            while (keep > 0 && text[keep] != ' ') keep--;
            // With the clipboard 10 bytes short of the limit and a 40-byte text whose last blank
            // within reach is at index 6, 6 bytes are kept; with no blank, all 10.
            length = keep > 0 ? keep : room;
            if (cut) *cut = true;
        }
        clipboard->append(text, length);
        clipboard->push_back('\n');
        OSfree(text);
        // The line end can take the size one past the limit, which happens once the clipboard is
        // full, and the walk stops there.
        if (clipboard->size() > TOC_CLIPBOARD_LIMIT) {
            // Anything marked after this point is left out.
            for (_TocNode* m = gen.node; m; m = nextNode(m))
                if ((m->flags & TOC_SELECTED) && cut) *cut = true;
            break;
        }
    }
    // True even when some texts could not be read; false only without any destination.
    return true;
}
