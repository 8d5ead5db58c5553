// View annotations: menu items and their sensitivity, creating and naming, the mark popup, opening and
// deleting annotations, and the view's annotation window.
#include "bkl/gui/viewannots.h"

#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/ilist.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strpool.h"
#include "bkl/bklint.h"
#include "bkl/gui/histhelp.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/special.h"
#include "bkl/gui/views.h"
#include "engine/et.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/menu.h"
#include "reader/awin.h"
#include "reader/ftwin.h"
#include "views/browser.h"
#include "views/toc.h"

namespace {

const uint32_t kViewLive = BKL_MAGIC_LIVE;
// Catalogue numbers: menu item labels, mark popup items, window title.
enum { MSG_START = 305, MSG_CREATE = 306, MSG_OPEN_ITEM = 307, MSG_DELETE_ITEM = 308, MSG_DELETE_QUESTION = 314,
       MSG_AWIN_TITLE = 320 };
enum { ERR_NO_HANDLER = 4251, ERR_ADD = 4260, ERR_NO_ANNOT = 4261, ERR_NOT_OWNER = 4267, ERR_OUTSIDE = 2263,
       ERR_ADD_UNSAVED = 4262, ERR_DELETE_UNSAVED = 4281 };
const int kScriptBuffer = 256;

_BklAnnotState gState = {0, nullptr, nullptr, -1, 0};

_BklViewRec* _live(void* view) {
    _BklViewRec* v = view ? _BKLviewRec((_BklView*)view) : nullptr;
    return v && v->magic == kViewLive && v->book && v->book->context ? v : nullptr;
}

_BklContext* _context(_BklViewRec* v) { return v->book->context; }

bool _isLoginUser(const char* owner) { return owner && !strcmp(owner, OSgetLoginId()); }

// The message catalogue's text, formatted with string arguments (_BKLformatText).
std::string _format(_BklContext* c, int number, std::initializer_list<const char*> args) {
    return _BKLformatText(BKLlookupString(c, number, 0), args);
}

// The element at the start of the view's selection, or 0.
unsigned long _selectionStart(_BklViewRec* v) {
    unsigned long start = 0;
    if (!v->textPane || !v->textPane->getSelectedRange(&start, nullptr, nullptr, nullptr)) return 0;
    return start;
}

// One annotation of an element, its texts copied (the list's texts go with a deletion).
struct Item {
    int n = 0;
    std::string title, owner, linkType, targetType, targetValue;
    long isPublic = 0;
};

bool _item(_BklBook* b, unsigned long element, int n, Item* out) {
    _BklAnnotInfo info;
    if (!b || !b->annots || BKLgetAnnotationInfo(b, &info, (eid)element, n) != 0) return false;
    out->n = n;
    out->title = info.title ? info.title : "";
    out->owner = info.owner ? info.owner : "";
    out->linkType = info.linkType ? info.linkType : "";
    out->targetType = info.targetType ? info.targetType : "";
    out->targetValue = info.targetValue ? info.targetValue : "";
    out->isPublic = info.isPublic;
    return true;
}

// The first annotation of the element with the title; false when none.
bool _itemByTitle(_BklBook* b, unsigned long element, const char* title, Item* out) {
    if (!title) return false;
    for (int n = 1; _item(b, element, n, out); n++)
        if (out->title == title) return true;
    return false;
}

std::string _instanceKey(const Item& it, unsigned long element) {
    char number[32];
    snprintf(number, sizeof number, ".%ld", (long)element);
    return it.owner + "." + it.title + number;
}

// Closes the open instance of the annotation, when there is one: its handler's destroy, then the pool entry
// and the record go.
void _closeInstance(_BklBook* b, const std::string& key) {
    _BklExref* x = (_BklExref*)STRPOOLfind(b->annotInstances, key.c_str());
    if (!x) return;
    STRPOOLdelete(b->annotInstances, key.c_str());
    // A note whose annotation goes is not saved: the reader asked for it to go.
    if (x->script && x->script->destroy == _BKLnoteDestroy) _BKLforgetNoteText(x->data);
    if (x->script && x->script->destroy) x->script->destroy(x->view, x->data, x, x->element);
    _BKLfreeExref(x);
}

void _replaceQuotes(std::string* text) {
    for (char& ch : *text)
        if (ch == '"' || ch == '\'') ch = '_';
}

// Runs the kind's create function and adds the annotation; the create function's result (0 or more adds,
// non-zero opens the new annotation afterwards), -1 when nothing was added. An annotation whose file could
// not be saved is added all the same: the box says why, and that it is kept until a later save.
long _createAndAdd(_BklViewRec* v, _BklAnnotKind* k, unsigned long element, unsigned long second, int mode,
                   const std::string& title, int access) {
    _BklBook* b = v->book;
    char script[kScriptBuffer] = "", args[kScriptBuffer] = "";
    long result = 1;
    if (k->create)
        result = (long)(intptr_t)k->create(b, (void*)(intptr_t)mode, title.c_str(), access, (eid)element, script,
                                           args, v);
    if (result < 0) return -1;
    _BklContext* c = b->context;
    if (_BKLaddAnnotation(b, (eid)element, (eid)second, title.c_str(), access, k->name, script, args) != 0) {
        if (c->saveReason[0]) {
            _BKLerrorBox(c, ERR_ADD_UNSAVED, c->saveReason);
            return result;
        }
        _BKLerrorBox(c, ERR_ADD);
        return -1;
    }
    return result;
}

// The mark popup's items: data = annotation number * 2, plus 1 for the delete item.
void _markItem(Menu*, void* data, int) {
    intptr_t code = (intptr_t)data;
    int n = (int)(code / 2);
    if (code % 2)
        _BKLaskDeleteAnnot(n);
    else if (_live(gState.view))
        _BKLopenAnnotItem(gState.view, gState.element, n);
}

// The context's question dialog answered the window-less deletion question.
void _questionAnswer(_DialogReturnStruct* reply, void*) {
    int n = gState.pending;
    gState.pending = -1;
    _BklViewRec* v = _live(gState.view);
    if (!reply || reply->button != DIALOG_OK || n < 0 || !v) return;
    _BKLdeleteAnnotItem(v->book, gState.pendingElement, n);
}

// The annotation list the text pane draws becomes `list`; the pane is rebuilt unless asked not to.
void _attach(_BklViewRec* v, _Annot* list, bool rebuild) {
    v->annots = list;
    if (!v->textPane) return;
    v->textPane->attachAnnots(list, _BKLhandleViewAnnot);
    if (rebuild) v->textPane->rebuild();
}

bool _inRoot(_BklViewRec* v, unsigned long element) {
    return element && ETisDescendant(v->book->et, (eid)element, v->root) == 1;
}

// An annotation the reader opens from the text: of a kind that offers opening (A >= 0, as the mark popup
// has it) with a target to run. A bookmark has neither.
bool _openable(_BklContext* c, const Item& it) {
    _BklAnnotKind* k = _BKLinqAnnotKind(c, it.linkType.c_str());
    return k && k->integer >= 0 && !it.targetType.empty();
}

// An annotation the reader may delete: the login user's own.
bool _own(_BklContext*, const Item& it) { return _isLoginUser(it.owner.c_str()); }

// The numbers of the element's annotations that pass the test, in the list's order.
std::vector<int> _numbersOf(_BklViewRec* v, unsigned long element, bool (*test)(_BklContext*, const Item&)) {
    std::vector<int> numbers;
    Item it;
    for (int n = 1; _item(v->book, element, n, &it); n++)
        if (test(_context(v), it)) numbers.push_back(n);
    return numbers;
}

bool _hasOpenOverride(_BklContext* c) {
    BklCallback override = nullptr;
    return _BKLinqApplicationCallback(c, 7, &override, nullptr) == 0 && override;
}

// The mark's popup menu: every annotation of the element, an open item for kinds that offer opening
// (insensitive without a target) and a delete item for the login user's own.
void _popupMarkMenu(_BklViewRec* v, unsigned long element) {
    if (!v->annotMenu) return;
    _BklContext* c = _context(v);
    v->annotMenu->reset();
    gState.element = element;
    gState.view = v;
    Item it;
    for (int n = 1; _item(v->book, element, n, &it); n++) {
        if (n > 1) v->annotMenu->addSeparator();
        _BklAnnotKind* k = _BKLinqAnnotKind(c, it.linkType.c_str());
        if (!k) continue;
        if (k->integer >= 0) {
            std::string label = _format(c, MSG_OPEN_ITEM, {it.title.c_str(), k->name, it.owner.c_str()});
            v->annotMenu->addItem(label.c_str(), _markItem, (void*)(intptr_t)(n * 2));
            if (it.targetType.empty()) v->annotMenu->setSensitivity(v->annotMenu->inqNumItems() - 1, 0);
        }
        if (_isLoginUser(it.owner.c_str())) {
            std::string label = _format(c, MSG_DELETE_ITEM, {it.title.c_str(), k->name});
            v->annotMenu->addItem(label.c_str(), _markItem, (void*)(intptr_t)(n * 2 + 1));
        }
    }
    v->annotMenu->popup(v->textPane);
}

// Opening the selected element's annotations from the text (a double click on its mark, Open Annotation):
// the one annotation that can be opened is opened, whatever else the element holds and in whatever order
// they were made; with several, the reader chooses in the mark's popup menu. An open-annotation override
// of the application takes every such action instead, given the first annotation that can be opened (1
// when none can). False when nothing was done: no annotation of the element can be opened.
bool _openFromText(_BklViewRec* v, unsigned long element) {
    std::vector<int> openable = _numbersOf(v, element, _openable);
    if (_hasOpenOverride(_context(v))) {
        _BKLopenSelectedAnnot(v, openable.empty() ? 1 : openable[0]);
        return true;
    }
    if (openable.empty()) return false;
    if (openable.size() > 1 && v->annotMenu)
        _popupMarkMenu(v, element);
    else
        _BKLopenSelectedAnnot(v, openable[0]);
    return true;
}

void _kindsOf(_BklContext* c, std::vector<_BklAnnotKind*>* kinds) {
    if (!c->annotKinds) return;
    char* name;
    void* data;
    ILISTstartSequence(c->annotKinds, 1);
    while (ILISTnextSequence(c->annotKinds, &name, &data))
        if (data) kinds->push_back((_BklAnnotKind*)data);
}

}  // namespace

_BklAnnotState* _BKLinqAnnotState(void) { return &gState; }

int _BKLannotKindMode(const _BklAnnotKind* k) {
    if (!k || !k->name) return 0;
    if (!strcmp(k->name, "note")) return 0;
    if (!strcmp(k->name, "bookmark")) return 1;
    if (!strcmp(k->name, "hyperlink")) return 2;
    return k->integer;
}

// ---- menu items, sensitivity and the text pane's reactions

void _BKLaddAnnotMenuItems(_BklView* view) {
    _BklViewRec* v = _live(view);
    if (!v || !v->window || !_context(v)->app) return;
    _BklContext* c = _context(v);
    std::vector<_BklAnnotKind*> kinds;
    _kindsOf(c, &kinds);
    int index = 0;
    for (_BklAnnotKind* k : kinds) {
        const char* label = k->label ? k->label : k->name;
        if (k->integer == 2) {
            v->window->addAnnotMenuItem(FTWIN_ANNOT_START, _format(c, MSG_START, {label}).c_str(), k);
            v->window->setAnnotMenuStatus(index++, 0);
        }
        v->window->addAnnotMenuItem(FTWIN_ANNOT_CREATE, _format(c, MSG_CREATE, {label}).c_str(), k);
        v->window->setAnnotMenuStatus(index++, 0);
    }
}

void _BKLhandleViewSelection(Browser*, void* view, char text, char icon, char mark, char any, char copied) {
    _BklViewRec* v = _live(view);
    if (!v) return;
    if (v->window) {
        std::vector<_BklAnnotKind*> kinds;
        _kindsOf(_context(v), &kinds);
        bool selected = text || icon || any;
        int index = 0;
        for (_BklAnnotKind* k : kinds) {
            if (k->integer <= 0) {
                v->window->setAnnotMenuStatus(index, selected);
            } else if (k->integer == 1) {
                v->window->setAnnotMenuStatus(index, copied);
            } else if (k->integer == 2) {
                v->window->setAnnotMenuStatus(index++, selected);
                v->window->setAnnotMenuStatus(index, selected && copied);
            }
            index++;
        }
    }
    _BKLdetermineAnnotStatus(v, mark);
    _BKLdetermineScriptStatus(v, icon);
    if (v->window) v->window->setSelectionStatus(text, icon, any);
}

void _BKLdetermineAnnotStatus(_BklView* view, char markSelected) {
    _BklViewRec* v = _live(view);
    if (!v || !v->window || !v->textPane) return;
    if (!markSelected) {
        v->window->setScriptStatus(FTWIN_ITEM_ANNOT_OPEN, 0, nullptr);
        v->window->setScriptStatus(FTWIN_ITEM_ANNOT_DELETE, 0, nullptr);
        return;
    }
    v->window->setScriptStatus(FTWIN_ITEM_ANNOT_OPEN, 1, nullptr);
    v->window->setScriptStatus(FTWIN_ITEM_ANNOT_DELETE, 0, nullptr);
    unsigned long element = _selectionStart(v);
    Item first;
    if (!v->book->annots || !_item(v->book, element, 1, &first)) return;
    // Each command is offered when any annotation of the element is one it acts on, not only the first.
    if (!_numbersOf(v, element, _own).empty()) v->window->setScriptStatus(FTWIN_ITEM_ANNOT_DELETE, 1, nullptr);
    if (_numbersOf(v, element, _openable).empty()) v->window->setScriptStatus(FTWIN_ITEM_ANNOT_OPEN, 0, nullptr);
}

void _BKLhandleViewAnnot(Browser*, void* view, unsigned long element, int how) {
    _BklViewRec* v = _live(view);
    if (!v) return;
    if (how == 2) {
        _BKLexecuteDefaultAnnot(v);
        return;
    }
    _popupMarkMenu(v, element);
}

// ---- creating and naming

void _BKLhandleAnnotCreation(_BklView* view, _BklAnnotKind* k) {
    _BklViewRec* v = _live(view);
    if (!v || !k || !v->textPane) return;
    unsigned long element = 0;
    if (k->integer > 0) {
        if (!v->textPane->getCopiedRange(&element, nullptr, nullptr, nullptr)) element = 0;
    } else {
        element = _selectionStart(v);
    }
    if (!element) {
        gState.element = 0;
        return;
    }
    if (!v->window) return;
    gState.element = (unsigned long)ETgetContainer(v->book->et, (eid)element);
    gState.kind = k;
    gState.view = v;
    v->window->showAnnotDialog(k->label ? k->label : k->name, k->integer == 2 ? 1 : 0, (char*)"", 0);
}

void _BKLhandleAnnotNaming(_BklView* view, const char* name, int state) {
    _BklViewRec* v = _live(view);
    if (!v) return;
    _BklAnnotKind* k = gState.kind;
    if (!name || !*name) {
        if (k && v->window) v->window->showAnnotDialog(k->label ? k->label : k->name, k->integer == 2, nullptr, 1);
        return;
    }
    if (!k) return;
    BKLstartViewWait(v);
    Item existing;
    if (_itemByTitle(v->book, gState.element, name, &existing)) {
        if (v->window)
            v->window->showAnnotDialog(k->label ? k->label : k->name, k->integer == 2, (char*)name, 1);
        BKLendViewWait(v);
        return;
    }
    BKLendViewWait(v);
    _BklContext* c = _context(v);
    _BklBook* b = v->book;
    std::string title = name;
    _replaceQuotes(&title);
    int magnitude = state < 0 ? -state : state;
    int mode = _BKLannotKindMode(k);
    unsigned long second = 0;
    if (mode == 2 && k->integer == 2 && state < 0) {
        second = _selectionStart(v);
        mode = 3;
    }
    unsigned long element = gState.element;
    long result = _createAndAdd(v, k, element, second, mode, title, magnitude == 1 ? 0 : 1);
    // The create function may have closed the view or its book.
    if (result > 0 && _BKLisObjectSane(c, b, v)) BKLlaunchAnnot(v, element, title.c_str());
}

int BKLaddAnnotationAsUser(_BklView* view, unsigned long element, char* title, int access, char* kindName) {
    _BklViewRec* v = _live(view);
    if (!v) return -1;
    _BklAnnotKind* k = _BKLinqAnnotKind(_context(v), kindName);
    if (!k) return -1;
    _BklContext* c = _context(v);
    _BklBook* b = v->book;
    std::string text = title ? title : "";
    _replaceQuotes(&text);
    long result = _createAndAdd(v, k, element, 0, _BKLannotKindMode(k), text, access);
    if (result > 0 && _BKLisObjectSane(c, b, v)) BKLlaunchAnnot(v, element, text.c_str());
    return 0;
}

// ---- opening

int _BKLopenAnnotItem(_BklView* view, unsigned long element, int n) {
    _BklViewRec* v = _live(view);
    if (!v) return -1;
    _BklBook* b = v->book;
    _BklContext* c = _context(v);
    BklCallback override = nullptr;
    if (_BKLinqApplicationCallback(c, 7, &override, nullptr) == 0 && override) {
        _BKLcallApplicationCallback(c, 7, (intptr_t)v, (intptr_t)gState.element, n, 0);
        return 0;
    }
    Item it;
    if (!_item(b, element, n, &it)) return -1;
    std::string key = _instanceKey(it, element);
    if (_BklExref* open = (_BklExref*)STRPOOLfind(b->annotInstances, key.c_str())) {
        if (open->script && open->script->refresh) open->script->refresh(v, open->data, open, open->element);
        return 0;
    }
    _BklScriptRecord* handler =
        it.targetType.empty() ? nullptr : (_BklScriptRecord*)STRPOOLfind(c->scripts, it.targetType.c_str());
    if (!handler) {
        _BKLerrorBox(c, ERR_NO_HANDLER, it.targetType.c_str());
        return -1;
    }
    if (!handler->construct) return 0;
    BKLstartViewWait(v);
    // Kept in the book's pool for this view; a launch runs only from the login user's own annotation.
    _BklExref* x = _BKLnewExref(handler, v, (eid)element, 1,
                                _isLoginUser(it.owner.c_str()) ? BKL_EXREF_OWN_ANNOT : BKL_EXREF_UNTRUSTED);
    if (!x) {
        BKLendViewWait(v);
        return 0;
    }
    x->data = handler->construct(v, handler->clientData, x, (eid)element, it.targetValue.c_str());
    // A construct that gave the event loop a turn may have seen the view or its book go: nothing is kept
    // for a view that no longer exists.
    if (!_BKLisObjectSane(c, b, v) || v->magic != kViewLive) {
        _BKLfreeExref(x);
        return 0;
    }
    if (x->data)
        STRPOOLadd(b->annotInstances, key.c_str(), x);
    else
        _BKLfreeExref(x);
    BKLendViewWait(v);
    return 0;
}

int _BKLopenSelectedAnnot(_BklView* view, int n) {
    _BklViewRec* v = _live(view);
    if (!v) return -1;
    gState.element = _selectionStart(v);
    gState.view = v;
    return _BKLopenAnnotItem(v, gState.element, n);
}

void _BKLopenMarkedAnnot(_BklView* view) {
    _BklViewRec* v = _live(view);
    if (!v || !v->textPane || !v->book->annots) return;
    unsigned long element = _selectionStart(v);
    if (element) _openFromText(v, element);
}

void _BKLexecuteDefaultAnnot(_BklView* view) {
    _BklViewRec* v = _live(view);
    if (!v || !v->textPane || !v->book->annots) return;
    unsigned long element = _selectionStart(v);
    if (!element || _openFromText(v, element)) return;
    // Nothing to open (bookmarks alone): the place is brought to the top of the view instead of reporting a
    // handler with an empty name.
    Item it;
    if (_item(v->book, element, 1, &it)) BKLscrollView(v, element, 0);
}

int BKLlaunchAnnot(_BklView* view, unsigned long element, const char* title) {
    _BklViewRec* v = _live(view);
    Item it;
    if (!v || !_itemByTitle(v->book, element, title, &it) || it.targetType.empty()) return -1;
    return _BKLopenAnnotItem(v, element, it.n);
}

// ---- deleting

void _BKLdeleteSelectedAnnot(_BklView* view, int n) {
    _BklViewRec* v = _live(view);
    if (!v) return;
    gState.element = _selectionStart(v);
    gState.view = v;
    _BKLaskDeleteAnnot(n);
}

void _BKLdeleteMarkedAnnot(_BklView* view) {
    _BklViewRec* v = _live(view);
    if (!v) return;
    unsigned long element = _selectionStart(v);
    std::vector<int> own = _numbersOf(v, element, _own);
    // Several of one's own: the reader chooses which in the mark's popup menu; none, and the first is asked
    // for, which is refused with the reason.
    if (own.size() > 1 && v->annotMenu) {
        _popupMarkMenu(v, element);
        return;
    }
    _BKLdeleteSelectedAnnot(v, own.empty() ? 1 : own[0]);
}

void _BKLaskDeleteAnnot(int n) {
    _BklViewRec* v = _live(gState.view);
    if (!v) return;
    _BklContext* c = _context(v);
    Item it;
    bool present = _item(v->book, gState.element, n, &it);
    // Another user's annotation is refused whatever asked for it.
    if (present && !_isLoginUser(it.owner.c_str())) {
        _BKLerrorBox(c, ERR_NOT_OWNER);
        return;
    }
    BklCallback override = nullptr;
    if (_BKLinqApplicationCallback(c, 8, &override, nullptr) == 0 && override) {
        _BKLcallApplicationCallback(c, 8, (intptr_t)v, (intptr_t)gState.element, n, 0);
        return;
    }
    gState.pending = n;
    gState.pendingElement = gState.element;
    if (v->window) {
        v->window->confirmAnnotDeletion(v->book->alias, it.linkType.c_str(), it.title.c_str());
        return;
    }
    Dialog* question = (Dialog*)c->dialogs[BKL_DIALOG_QUESTION];
    if (!question || !c->app) return;
    snprintf(c->buffer4, 1024, "%s", _format(c, MSG_DELETE_QUESTION, {it.linkType.c_str(), it.title.c_str()}).c_str());
    question->setMessage(c->buffer4);
    question->setHelpTopic("awin");
    Pg* pg = (Pg*)c->app;
    Screen* screen = DefaultScreenOfDisplay(pg->display);
    question->popup(WidthOfScreen(screen) / 2, HeightOfScreen(screen) / 2, _questionAnswer, nullptr);
}

void _BKLaskAndDeleteAnnot(_BklView* view, unsigned long element, const char* title) {
    _BklViewRec* v = _live(view);
    if (!v) return;
    gState.view = v;
    gState.element = element;
    Item it;
    if (!_itemByTitle(v->book, element, title, &it)) return;
    if (!_isLoginUser(it.owner.c_str())) {
        _BKLerrorBox(_context(v), ERR_NOT_OWNER);
        return;
    }
    _BKLaskDeleteAnnot(it.n);
}

void _BKLdeleteAnnotConfirm(_BklView* view) {
    _BklViewRec* v = _live(view);
    int n = gState.pending;
    gState.pending = -1;
    if (!v || n < 0) return;
    _BKLdeleteAnnotItem(v->book, gState.pendingElement, n);
}

int _BKLdeleteAnnotItem(_BklBook* b, unsigned long element, int n) {
    if (!b || !b->context || !b->annots) return -1;
    _BklContext* c = b->context;
    Item it;
    if (!_item(b, element, n, &it)) {
        _BKLerrorBox(c, ERR_NO_ANNOT, n);
        return -1;
    }
    if (!_isLoginUser(it.owner.c_str())) {
        _BKLerrorBox(c, ERR_NOT_OWNER);
        return -1;
    }
    _closeInstance(b, _instanceKey(it, element));
    _BklAnnotKind* k = _BKLinqAnnotKind(c, it.linkType.c_str());
    if (!k) {
        _BKLerrorBox(c, ERR_NO_ANNOT, n);
        return -1;
    }
    int kind = it.isPublic ? 1 : 0;
    if (k->destroy) k->destroy(b, (void*)(intptr_t)_BKLannotKindMode(k), (eid)element, kind, it.targetValue.c_str());
    _BKLremoveAnnotation(b, (eid)element, n, kind);
    // The deletion holds while the book is open even when its file could not be saved: the box says why.
    if (c->saveReason[0]) _BKLerrorBox(c, ERR_DELETE_UNSAVED, c->saveReason);
    return 0;
}

int BKLdeleteAnnotation(_BklBook* b, unsigned long element, const char* title) {
    Item it;
    if (!_itemByTitle(b, element, title, &it)) return -1;
    return _BKLdeleteAnnotItem(b, element, it.n);
}

// ---- the annotation window

int BKLmapAnnotWindow(_BklView* view) {
    _BklViewRec* v = _live(view);
    if (!v) return -1;
    _BklContext* c = _context(v);
    if (!v->awin) {
        if (!c->app) return 2;
        WinObj* parent = v->window ? (WinObj*)v->window : (WinObj*)v->textPane;
        if (!parent) return 2;
        std::string alias = _BKLshownText(v->book, v->book->alias);
        std::string title = _format(c, MSG_AWIN_TITLE, {alias.c_str()});
        v->flags |= BKL_VIEW_BUILDING_AWIN;
        Awin* w = new (std::nothrow) Awin((Pg*)c->app, parent, (char*)"annotwin", (char*)title.c_str(), v->book->annots,
                                          c->annotKinds, c->privateDir, c->publicDir, _BKLhandleAwin, v, 0);
        v->flags &= ~BKL_VIEW_BUILDING_AWIN;
        if (!w) {
            _attach(v, v->book->annots, false);
            return -1;
        }
        v->awin = w;
        w->closeCallback = _BKLhandleAnnotWindowClose;
        w->closeData = v;
    }
    Awin* w = (Awin*)v->awin;
    w->map();
    w->raise();
    // Annotations made on another compile of the book are not listed: the window says so when it first comes
    // up, so that a list without them is not taken for their loss, and once more when a save has kept that
    // file aside under another name (the box names the file where the annotations are).
    const char* unplaced = v->book->unplacedAnnots;
    if (unplaced && unplaced[0] && v->unplacedNamed != unplaced) {
        v->unplacedNamed = unplaced;
        w->showError(2442, unplaced);
    }
    return 0;
}

int BKLunmapAnnotWindow(_BklView* view) {
    _BklViewRec* v = _live(view);
    if (!v || !v->awin) return -1;
    ((Awin*)v->awin)->unmap();
    return 0;
}

void _BKLhandleAnnotWindowClose(void* view) {
    _BklViewRec* v = _live(view);
    if (!v || !v->awin) return;
    Awin* w = (Awin*)v->awin;
    v->awin = nullptr;
    // The pane lets go of the window's working list before the window (and the list) goes.
    _attach(v, v->book->annots, false);
    w->closeCallback = nullptr;
    delete w;
    if (v->textPane) v->textPane->rebuild();
}

void _BKLhandleAwin(Awin* window, AwinMessage message, char* title, char* owner, unsigned long element,
                    int* result) {
    (void)owner;
    _BklViewRec* v = _live(window ? window->clientData : nullptr);
    if (!v) return;
    _BklContext* c = _context(v);
    switch (message) {
        case AWIN_GOTO:
        case AWIN_SHOW:
            if (!_inRoot(v, element)) {
                _BKLerrorBox(c, ERR_OUTSIDE, title ? title : "");
                return;
            }
            if (message == AWIN_GOTO)
                BKLscrollView(v, element, 0);
            else
                BKLlaunchAnnot(v, element, title);
            return;
        case AWIN_DELETE: _BKLaskAndDeleteAnnot(v, element, title); return;
        case AWIN_CLOSE: _BKLhandleAnnotWindowClose(v); return;
        case AWIN_NAMED_COMMAND: _BKLcallApplicationCallback(c, 4, (intptr_t)title, (intptr_t)v, 0, 0); return;
        case AWIN_HELP: _BKLhelpShow(c, title); return;
        case AWIN_IN_LOCATION: {
            if (!result) return;
            *result = 0;
            eid top = v->root;
            if (v->tocPane) {
                long line = v->tocPane->getActiveRecord();
                top = (eid)v->tocPane->getElement(line < 0 ? 0 : line);
            }
            if (top && ETisDescendant(v->book->et, (eid)element, top) == 1) *result = 1;
            return;
        }
        case AWIN_LIST_CHANGED: _attach(v, window->workList, !(v->flags & BKL_VIEW_BUILDING_AWIN)); return;
        default: return;
    }
}

// ---- a view's own steps

void _BKLinitViewAnnots(_BklView* view) {
    _BklViewRec* v = _live(view);
    if (!v || !v->textPane) return;
    v->textPane->attachAnnots(v->annots, _BKLhandleViewAnnot);
    v->textPane->selectCallback = _BKLhandleViewSelection;
    if (!_context(v)->app) return;
    v->annotMenu = new (std::nothrow) MenuPopup("annotscript", (Pg*)_context(v)->app, v->textPane);
    if (v->annotMenu) v->annotMenu->setSelfDestroy(0);
}

void _BKLendViewAnnots(_BklView* view) {
    _BklViewRec* v = view ? _BKLviewRec(view) : nullptr;
    if (!v) return;
    delete v->annotMenu;
    v->annotMenu = nullptr;
    if (v->awin) {
        Awin* w = (Awin*)v->awin;
        v->awin = nullptr;
        w->closeCallback = nullptr;
        if (v->textPane) v->textPane->attachAnnots(nullptr, nullptr);
        v->annots = nullptr;
        delete w;
    }
    if (gState.view == view) {
        gState.view = nullptr;
        gState.element = 0;
        gState.pending = -1;
    }
}

// ---- note files

int _BKLnoteFileAccess(_BklBook* b, eid element, const char* arguments, char* out) {
    if (!b || !b->context || !out) return -1;
    out[0] = 0;
    _BklContext* c = b->context;
    char name[256], owner[256];
    if (!BKLparseAttribute(c, arguments, "filename", name, sizeof name) || !name[0]) return -1;
    if (!BKLparseAttribute(c, arguments, "owner", owner, sizeof owner)) owner[0] = 0;
    // The annotation file shares the note directory: a note of that name would be the user's annotations.
    char indexName[PATH_BUFSIZE];
    const char* base = *PATHsnprintf(indexName, sizeof indexName, (PathTemplateId)78, "", "", "")
                           ? strrchr(indexName, '/')
                           : nullptr;
    if (base && !strcmp(base + 1, name)) return -1;
    if (!_BKLderiveNoteFilename(b, element, arguments, out)) return -1;
    int access = 0;
    if (_isLoginUser(owner)) access |= BKL_NOTE_WRITABLE;
    if (name[0] != '/' && _isLoginUser(owner)) access |= BKL_NOTE_REMOVABLE;
    return access;
}

int _BKLremoveNoteFile(_BklBook* b, eid element, const char* arguments) {
    char path[PATH_BUFSIZE], genre[64];
    int access = _BKLnoteFileAccess(b, element, arguments, path);
    if (access < 0 || !(access & BKL_NOTE_REMOVABLE)) return -1;
    if (!BKLparseAttribute(b->context, arguments, "genre", genre, sizeof genre) || strcmp(genre, "public"))
        return unlink(path) == 0 ? 0 : -1;
    // In the public folder, only from the login user's own folder, reached without following a link.
    const char* login = OSgetLoginId();
    int folder = _BKLopenPublicFolder(b->context->publicDir, login, BKLinqBookName(b), false, nullptr, nullptr, nullptr);
    if (folder < 0) return -1;
    const char* slash = strrchr(path, '/');
    int removed = unlinkat(folder, slash ? slash + 1 : path, 0);
    close(folder);
    return removed == 0 ? 0 : -1;
}

std::string _BKLerrorText(int number, std::initializer_list<const char*> args) {
    char* format = nullptr;
    ERRlookup(nullptr, number, &format, nullptr);
    return _BKLformatText(format, args);
}

std::string _BKLformatText(const char* looked, std::initializer_list<const char*> args) {
    std::string format = looked ? looked : "";
    std::vector<const char*> values(args);
    size_t used = 0;
    for (size_t i = 0; i + 1 < format.size(); i++) {
        if (format[i] != '%') continue;
        if (format[i + 1] == '%') {
            i++;
            continue;
        }
        if (format[i + 1] != 's' || ++used > values.size()) return format;
    }
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] == '%' && i + 1 < format.size()) {
            char k = format[++i];
            if (k == 's') {
                const char* v = values[next++];
                out += v ? v : "";
            } else {
                out += k;
            }
            continue;
        }
        out += format[i];
    }
    return out;
}
