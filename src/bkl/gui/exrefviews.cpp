// The standard special elements that open windows: links (a view of the same or another book), revealed
// elements (a small view of the element alone), notes (a text window on the note's file), and the note
// annotation kind that makes the notes', bookmarks' and hyperlinks' script arguments.
//
// Each window tells its instance when it is closed on its own, and each instance's destroy function closes
// its window; a closed flag (links) or a cleared instance (revealed views) or the record's magic (notes)
// makes the two directions meet once. A window whose book is being destroyed is left to the book, which
// destroys every view of its own; the record then goes with that view. A note's window saves what the reader
// typed however it ends: its own Close, the window manager, its view or book closing, the reader quitting.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <new>
#include <string>

#include "base/attr.h"
#include "base/chartab.h"
#include "base/err.h"
#include "base/os.h"
#include "base/path.h"
#include "base/str.h"
#include "base/strpool.h"
#include "base/strtab.h"
#include "bkl/bklint.h"
#include "bkl/gui/histhelp.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/special.h"
#include "bkl/gui/viewannots.h"
#include "bkl/gui/views.h"
#include "engine/et.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "reader/edit.h"
#include "reader/ftwin.h"
#include "views/browser.h"

namespace {

const uint32_t kNoteLive = 0xa712a712u, kNoteDead = 0xa711a711u;
const int kAttr = 64;

bool _bookLive(_BklBook* b) { return b && b->magic == BKL_MAGIC_LIVE; }

// Case-insensitive attribute into a 64-byte buffer; false (buffer empty) when absent.
bool _attr(const char* args, const char* name, char* out, int size = kAttr) {
    return UTILgetAttr(args, name, out, size, strXtab_lower) != nullptr && out[0];
}

char _first(const char* text) { return (char)strXtab_lower[(unsigned char)text[0]]; }

bool _yes(const char* text) {
    char f = _first(text);
    return f == 'y' || f == 't';
}

// A whole positive element number of the book; 0 otherwise.
eid _number(_BklBook* b, const char* text) {
    if (!text || !*text) return 0;
    errno = 0;
    char* end = nullptr;
    long n = strtol(text, &end, 10);
    if (errno || !end || *end || n <= 0) return 0;
    eid last = ETgetLast(b->et, ETgetRoot(b->et));
    return (eid)n <= last ? (eid)n : 0;
}

// A number attribute of a link into *out (0 when absent); false, reported, when it is present and names no
// element of the book.
bool _numberAttr(_BklContext* c, _BklBook* b, const char* args, const char* name, eid* out) {
    char text[kAttr];
    *out = 0;
    if (!_attr(args, name, text)) return true;
    *out = _number(b, text);
    if (*out) return true;
    _BKLerrorBox(c, 4269, name, text);
    return false;
}

bool _inSubtree(_BklView* v, eid e) { return e >= v->root && e <= ETgetLast(v->book->et, v->root); }

// ---- links

struct Link {
    _BklView* view;    // the linking view
    _BklView* linked;  // the view the link opened
    _BklBook* book;    // the linked view's book (holds one reference for the link)
    _BklExref* exref;
    eid element;
    int closed;
    int orphan;  // the linked view is left to its book's destruction, which frees the record
};

void _releaseBook(_BklBook* b) {
    if (_bookLive(b)) BKLcloseCachedBook(b);
}

void _handleLinkedViewGone(_BklView*, void* data, intptr_t, intptr_t, intptr_t) {
    Link* l = (Link*)data;
    if (!l) return;
    if (l->closed) {
        if (l->orphan) delete l;
        return;
    }
    l->closed = 1;
    if (l->view && l->view->magic == BKL_MAGIC_LIVE) _BKLremoveExref(l->view, l->exref);
    // The linked view is being destroyed already: only its book's reference goes.
    _releaseBook(l->book);
    delete l;
}

void _releaseViewBook(_BklView* view, void*, intptr_t, intptr_t, intptr_t) {
    // Called while the view is destroyed: the core still counts the view's own hold.
    if (view && _bookLive(view->book)) BKLcloseCachedBook(view->book);
}

// Which collection directory a link names: the view's own book's when none.
void _linkDbase(_BklContext* c, _BklBook* b, const char* args, char* out, int size) {
    char name[kAttr];
    if (!_attr(args, "database", name) && !_attr(args, "collection", name)) {
        const char* own = BKLinqBookDbase(b);
        snprintf(out, size, "%s", own ? own : "");
        return;
    }
    snprintf(out, size, "%s", name);
    _BKLresolveDbase(c, out, size);
}

}  // namespace

int _BKLresolveDbase(_BklContext* c, char* buffer, int size) {
    if (!c || !buffer || !*buffer) return 0;
    if (OSfile(buffer) == OS_FILE_DIR) return 1;
    std::string path = c->bookDbases ? c->bookDbases : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of(";=", start);
        if (end == std::string::npos) end = path.size();
        std::string entry = path.substr(start, end - start);
        if (!entry.empty() && strxrcmp(strXtab_lower, entry.c_str(), buffer) == 0 && (int)entry.size() < size) {
            snprintf(buffer, size, "%s", entry.c_str());
            return 1;
        }
        start = end + 1;
    }
    return 0;
}

void* _BKLlinkConstruct(_BklView* view, void*, void* exref, eid element, const char* arguments) {
    if (!view || !view->book) return nullptr;
    _BklBook* b = view->book;
    _BklContext* c = b->context;
    std::string args = arguments ? arguments : "";
    char bookName[kAttr] = "", window[kAttr] = "", showtoc[kAttr] = "no", hscroll[kAttr] = "";
    _attr(args.c_str(), "book", bookName);
    _BklBook* target = b;
    bool other = false;
    bool forceNew = false;
    if (bookName[0]) {
        _BklBook* open = _BKLgetBook(c, nullptr, bookName);
        if (open && open != b) {
            open->refCount++;
            target = open;
            other = true;
        } else if (!open) {
            char dbase[PATH_BUFSIZE];
            _linkDbase(c, b, args.c_str(), dbase, sizeof dbase);
            target = _BKLisSafeBookName(bookName) ? BKLopenCachedBook(c, dbase, bookName) : nullptr;
            if (!target) {
                _BKLerrorBox(c, 2260, bookName);
                return nullptr;
            }
            other = true;
            if (!_attr(args.c_str(), "window", window)) forceNew = true;
        }
        if (other) {
            // The arguments again, computed with the linked book as destination.
            char name[256], again[256];
            if (_BKLgetScriptProp(view, b, target, _BKLviewRec(view)->textSheet, element, name, again, 256) >= 0 &&
                name[0])
                args = again;
        }
    }
    auto release = [&]() {
        if (other) BKLcloseCachedBook(target);
    };
    char text[kAttr], value[kAttr];
    eid root = 0, targetElement = 0;
    if (!_numberAttr(c, target, args.c_str(), "root", &root) ||
        !_numberAttr(c, target, args.c_str(), "target", &targetElement)) {
        release();
        return nullptr;
    }
    if (!root && _attr(args.c_str(), "rname", text) && _attr(args.c_str(), "rvalue", value)) {
        root = BKLgetElement(target, text, value);
        if (!root) {
            release();
            _BKLerrorBox(c, 4266);
            return nullptr;
        }
    }
    if (!root) root = 1;
    char sheet[kAttr] = "";
    if (!_attr(args.c_str(), "view", sheet)) _attr(args.c_str(), "stylesheet", sheet);
    if (!sheet[0]) snprintf(sheet, sizeof sheet, "%.63s", view->name ? view->name : "");
    char mode = 'a';
    if (_attr(args.c_str(), "window", window)) mode = _first(window);
    if (forceNew) mode = 'n';
    if (!strchr("cnags", mode)) mode = 'a';
    _attr(args.c_str(), "showtoc", showtoc);
    bool horizontal = _attr(args.c_str(), "hscroll", hscroll) && _yes(hscroll);
    _BKLsnapshotView(view);

    _BklView* chosen = nullptr;
    Link* link = nullptr;
    if (mode == 's') {
        char key[PATH_BUFSIZE];
        snprintf(key, sizeof key, "%s|%ld", sheet, (long)root);
        chosen = (_BklView*)STRPOOLfind(target->views, key);
        // An existing view holds the book already.
        if (chosen) release();
    }
    if (mode == 'c' || mode == 'a') {
        if (other) {
            _BKLerrorBox(c, 2261);
            release();
            return nullptr;
        }
        chosen = view;
    } else if (!chosen) {
        long flags = mode == 'g' ? 0x50 : 0x41;
        if (_yes(showtoc)) flags |= BKL_VIEW_CONTENTS;
        if (horizontal) flags |= BKL_VIEW_HSCROLL;
        if (mode != 's') {
            link = new (std::nothrow) Link();
            if (!link) {
                release();
                return nullptr;
            }
        }
        _BklView* made = BKLnewView(target, sheet, nullptr, sheet, root,
                                    link ? _handleLinkedViewGone : _releaseViewBook, link, flags);
        if (!made) {
            release();
            delete link;
            _BKLerrorBox(c, 2262, sheet);
            return nullptr;
        }
        if (!other) target->refCount++;
        BKLsetActiveView(target, made);
        chosen = made;
    }
    if (chosen->root != root) BKLresetView(chosen, root, nullptr);
    if (chosen != view) BKLmapView(chosen);
    if (!targetElement && _attr(args.c_str(), "tname", text) && _attr(args.c_str(), "tvalue", value)) {
        targetElement = BKLgetElement(target, text, value);
        if (!targetElement) _BKLerrorBox(c, 4265, value);
    }
    if (targetElement) {
        if (!_inSubtree(chosen, targetElement))
            BKLbeep(c, 75, 2);
        else
            BKLscrollView(chosen, targetElement, 0);
    }
    if (!link) return nullptr;
    link->view = view;
    link->linked = chosen;
    link->book = target;
    link->exref = (_BklExref*)exref;
    link->element = element;
    return link;
}

void _BKLlinkRefresh(_BklView*, void* data, void*, eid) {
    Link* l = (Link*)data;
    if (!l || !l->linked) return;
    BKLmapView(l->linked);
    BKLraiseView(l->linked);
}

void _BKLlinkDestroy(_BklView*, void* data, void*, eid) {
    Link* l = (Link*)data;
    if (!l || l->closed) return;
    l->closed = 1;
    if (!_bookLive(l->book)) {
        // The book is destroying its views: the linked view goes with it and frees the record.
        l->orphan = 1;
        return;
    }
    _BKLdestroyView(l->linked, 1);
    _releaseBook(l->book);
    delete l;
}

// ---- revealed elements

namespace {

struct Reveal {
    eid element;
    _BklView* view;
    _BklView* revealed;
    _BklExref* exref;
};

void _revealShowHide(_BklContext*, void* data, char show) {
    Reveal* r = (Reveal*)data;
    if (!r || !r->revealed) return;
    if (show)
        BKLmapView(r->revealed);
    else
        BKLunmapView(r->revealed);
}

void _handleRevealedViewGone(_BklView*, void* data, intptr_t, intptr_t, intptr_t) {
    Reveal* r = (Reveal*)data;
    if (!r) return;
    if (!r->exref) {
        delete r;  // left to the book's destruction, or already destroyed from the instance
        return;
    }
    _BklExref* x = r->exref;
    r->exref = nullptr;
    if (r->view && r->view->magic == BKL_MAGIC_LIVE) _BKLremoveExref(r->view, x);
    delete r;
}

}  // namespace

void* _BKLrevealConstruct(_BklView* view, void* client, void* exref, eid element, const char* arguments) {
    if (!view || !view->book) return nullptr;
    _BklBook* b = view->book;
    _BklContext* c = b->context;
    Reveal* r = new (std::nothrow) Reveal();
    if (!r) {
        _BKL_REPORT(c, ERRerrNum(c->err, 8000, "reveal script"));
        return nullptr;
    }
    const char* args = arguments ? arguments : "";
    long flags = 0;
    char hscroll[kAttr];
    const char* tableSheet = PATHget(86, nullptr);
    if ((client && tableSheet && !strcmp((const char*)client, tableSheet)) ||
        (_attr(args, "hscroll", hscroll) && _yes(hscroll)))
        flags |= BKL_VIEW_HSCROLL;
    char title[kAttr] = "", sheet[kAttr] = "", viewName[kAttr] = "";
    _attr(args, "title", title);
    _attr(args, "stylesheet", sheet);
    _attr(args, "viewname", viewName);
    char base[kAttr] = "";
    if (client) {
        snprintf(base, sizeof base, "%s", (const char*)client);
    } else {
        const char* type = ETgetShortType(b->et, element);
        snprintf(base, sizeof base, "%s", type ? type : "");
    }
    if (!sheet[0]) {
        for (int i = 0; base[i] && i < kAttr - 1; i++) sheet[i] = (char)strXtab_lower[(unsigned char)base[i]];
        sheet[strlen(base) < (size_t)kAttr ? strlen(base) : kAttr - 1] = 0;
    }
    if (!title[0]) snprintf(title, sizeof title, "%s", base);
    if (!viewName[0]) snprintf(viewName, sizeof viewName, "%s", base);
    _BKLrecordScriptEvent(view, element, title, nullptr);
    flags |= 0xc1;
    r->element = element;
    r->view = view;
    r->exref = (_BklExref*)exref;
    _BklView* made = BKLnewView(b, viewName, title, sheet, element, _handleRevealedViewGone, r, flags);
    if (!made) {
        delete r;
        return nullptr;
    }
    r->revealed = made;
    _BklViewRec* v = _BKLviewRec(view);
    _BklViewRec* m = _BKLviewRec(made);
    if (v->query && v->window && m->window) m->window->initiateQuery(v->window);
    if (exref) ((_BklExref*)exref)->showHide = _revealShowHide;
    BKLsetActiveView(b, made);
    BKLmapView(made);
    return r;
}

void _BKLrevealRefresh(_BklView*, void* data, void*, eid) {
    Reveal* r = (Reveal*)data;
    if (!r || !r->revealed || !r->revealed->book) return;
    BKLsetActiveView(r->revealed->book, r->revealed);
    BKLmapView(r->revealed);
}

void _BKLrevealDestroy(_BklView*, void* data, void*, eid) {
    Reveal* r = (Reveal*)data;
    if (!r || !r->exref) return;
    r->exref = nullptr;
    if (!r->revealed || !_bookLive(r->revealed->book)) return;  // the book destroys it and frees the record
    _BklView* revealed = r->revealed;
    r->revealed = nullptr;
    _BKLdestroyView(revealed, 1);  // its gone callback frees the record
}

// ---- notes

namespace {

struct Note {
    Edit* window;
    eid element;
    _BklView* view;
    _BklExref* exref;
    char path[PATH_BUFSIZE];  // empty for a note that is never saved
    uint32_t magic;
    _BklContext* context;  // for reports: the view's book loses its context before a quit destroys it
    bool existed;          // the file was there when the note opened
    std::string kept;      // the text the file holds (loaded or saved), or whose save last failed
};

// One path component that names no directory above: a note owner or file name.
bool _plainComponent(const char* text) {
    return text && *text && !strchr(text, '/') && strcmp(text, ".") && strcmp(text, "..");
}

void _makeDirs(const std::string& path, mode_t mode) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/') continue;
        std::string prefix = path.substr(0, i);
        if (OSfile(prefix.c_str()) != OS_FILE_DIR) mkdir(prefix.c_str(), mode);
    }
}

void _noteShowHide(_BklContext*, void* data, char show) {
    Note* n = (Note*)data;
    if (!n || n->magic != kNoteLive || !n->window) return;
    if (show) {
        n->window->map();
    } else {
        n->window->unmap();
    }
}

// A note whose text cannot reach its file says why, in a box and in the message log.
void _noteProblem(Note* n, int number, const char* reason) {
    _BklContext* c = _BKLisLive(n->context) ? n->context : nullptr;
    if (c) {
        _BKLerrorBox(c, number, n->path, reason);
        _BKL_REPORT(c, ERRerrNum(c->err, number, n->path, reason));
    } else {
        ERRerrNum(nullptr, number, n->path, reason);
    }
}

// Writes the note's text to its file: at the window's own Close (always), and whenever the window ends
// some other way (its view, book or the reader closing, the window manager) when the text is not what the
// file holds. A file that went away while the note was open (its annotation was deleted) is not made
// again, and only a regular file is ever written; neither is, nor a failed write, without a word.
void _saveNote(Note* n, bool always) {
    if (!n->path[0] || !n->window) return;
    char* text = n->window->getText();
    std::string now = text ? text : "";
    free(text);
    if (!always && now == n->kept) return;
    // Tried once: a failed save is told once, not again when the window goes.
    n->kept = now;
    struct stat st;
    bool exists = stat(n->path, &st) == 0;
    if (!exists && n->existed) {
        _noteProblem(n, 4273, nullptr);
        return;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        _noteProblem(n, 4272, nullptr);
        return;
    }
    if (!n->window->save(n->path)) {
        _noteProblem(n, 4271, OSsaveProblem(errno));
        return;
    }
    n->existed = true;
}

void _closeNote(void* data) {
    Note* n = (Note*)data;
    if (!n || n->magic != kNoteLive) return;
    if (n->view && n->view->magic == BKL_MAGIC_LIVE && n->exref) _BKLremoveExref(n->view, n->exref);
    n->exref = nullptr;
    _BKLnoteDestroy(n->view, n, nullptr, n->element);
}

void _handleNoteEdit(Edit* edit, EditMessage message, void* payload) {
    Note* n = edit ? (Note*)edit->clientData : nullptr;
    if (!n || n->magic != kNoteLive) return;
    _BklContext* c = n->view && n->view->book ? n->view->book->context : nullptr;
    switch (message) {
        case EDIT_CLOSE:
            _closeNote(n);
            break;
        case EDIT_HELP:
            if (c && payload) _BKLhelpShow(c, (const char*)payload);
            break;
        case EDIT_COMMAND:
            if (c && payload)
                _BKLcallApplicationCallback(c, 4, (intptr_t)payload, (intptr_t)n->view,
                                            (intptr_t)_BKLbuildGUI(c, edit->textCtl ? edit->textCtl->widget : nullptr),
                                            0);
            break;
        case EDIT_SAVE:
            _saveNote(n, true);
            break;
        default:
            break;
    }
}

}  // namespace

void* _BKLnoteConstruct(_BklView* view, void*, void* exref, eid element, const char* arguments) {
    if (!view || !view->book) return nullptr;
    _BklBook* b = view->book;
    _BklContext* c = b->context;
    Pg* pg = (Pg*)c->app;
    if (!pg) return nullptr;
    if ((c->flags & BKL_CONTEXT_MAIN_WINDOW) && !c->mainWindow) {
        _BKL_REPORT(c, ERRerrNum(c->err, 2253));
        return nullptr;
    }
    const char* args = arguments ? arguments : "";
    char title[kAttr] = "", file[kAttr] = "", owner[kAttr] = "", genre[kAttr] = "";
    _attr(args, "title", title);
    _attr(args, "filename", file);
    _attr(args, "owner", owner);
    _attr(args, "genre", genre);
    if (!file[0]) {
        _BKLerrorBox(c, 4253, "filename");
        return nullptr;
    }
    Note* n = new (std::nothrow) Note();
    if (!n) {
        _BKL_REPORT(c, ERRerrNum(c->err, 8000, "note script"));
        return nullptr;
    }
    // Which file the note names and whether the reader may change it (only the login user's own notes).
    int rights = _BKLnoteFileAccess(b, element, args, n->path);
    if (rights < 0) n->path[0] = 0;
    bool editable = rights >= 0 && (rights & BKL_NOTE_WRITABLE) && n->path[0];
    bool isPublic = !strcasecmp(genre, "public");
    int access = file[0] != '/' && isPublic ? 1 : 0;
    if (editable && file[0] != '/') {
        std::string dir = n->path;
        dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
        if (!dir.empty() && OSfile(dir.c_str()) != OS_FILE_DIR) _makeDirs(dir, isPublic ? 0755 : 0700);
    }
    char windowTitle[2 * kAttr + 8];
    if (owner[0])
        snprintf(windowTitle, sizeof windowTitle, "%s (%s)", title, owner);
    else
        snprintf(windowTitle, sizeof windowTitle, "%s", title);
    n->magic = kNoteLive;
    n->element = element;
    n->view = view;
    n->exref = (_BklExref*)exref;
    n->context = c;
    n->window = new (std::nothrow) Edit(pg, (WinObj*)c->mainWindow, (char*)"note", windowTitle, _handleNoteEdit);
    if (!n->window) {
        delete n;
        return nullptr;
    }
    n->window->setEditable(editable ? 1 : 0);
    n->window->clientData = n;
    n->window->setInfo(owner, b->alias, access == 1 ? EDIT_ACCESS_WRITE : EDIT_ACCESS_READ);
    // A file that is there but cannot be read (not a regular file, or refused) is shown as nothing and
    // never written over: the note opens read-only and says why.
    struct stat st;
    n->existed = n->path[0] && stat(n->path, &st) == 0;
    if (n->existed) {
        errno = 0;
        int failure = 0;
        if (!S_ISREG(st.st_mode))
            failure = -1;
        else if (!n->window->load(n->path))
            failure = errno ? errno : EIO;
        if (failure < 0) {
            _BKLerrorBox(c, 4274, n->path);
            _BKL_REPORT(c, ERRerrNum(c->err, 4274, n->path));
        } else if (failure > 0) {
            _BKLerrorBox(c, 4275, n->path, strerror(failure));
            _BKL_REPORT(c, ERRerrNum(c->err, 4275, n->path, strerror(failure)));
        }
        if (failure) {
            editable = false;
            n->window->setEditable(0);
        }
    }
    char* loaded = n->window->getText();
    n->kept = loaded ? loaded : "";
    free(loaded);
    // A note the reader may not change is never saved.
    if (!editable) n->path[0] = 0;
    n->window->setCloseInfo(_closeNote, n);
    n->window->map();
    if (exref) ((_BklExref*)exref)->showHide = _noteShowHide;
    return n;
}

void _BKLnoteRefresh(_BklView*, void* data, void*, eid) {
    Note* n = (Note*)data;
    if (!n || n->magic != kNoteLive || !n->window) return;
    n->window->map();
    n->window->raise();
}

void _BKLnoteDestroy(_BklView* view, void* data, void*, eid) {
    Note* n = (Note*)data;
    if (!n || n->magic == kNoteDead) return;
    // However the window ends, what the reader typed reaches the file first.
    if (n->magic == kNoteLive) _saveNote(n, false);
    n->magic = kNoteDead;
    Edit* window = n->window;
    n->window = nullptr;
    if (window) {
        window->clientData = nullptr;
        window->setCloseInfo(nullptr, nullptr);
        delete window;
    }
    _BklBook* b = view ? view->book : nullptr;
    if (b && b->context) _BKLcallApplicationCallback(b->context, 6, (intptr_t)b, (intptr_t)view, 0, 0);
    n->magic = 0;
    delete n;
}

// ---- the note annotation kind

void* _BKLcreateNoteAnnotation(_BklBook* b, void* client, const char* title, int access, eid element,
                               const char* scriptName, const char* arguments, _BklView* view) {
    char* name = (char*)scriptName;
    char* args = (char*)arguments;
    if (!b || !name || !args) return (void*)-1;
    name[0] = args[0] = 0;
    _BklContext* c = b->context;
    int mode = (int)(intptr_t)client;
    if (mode == 1) return nullptr;
    if (mode == 2 || mode == 3) {
        _BklViewRec* v = view ? _BKLviewRec(view) : nullptr;
        if (!v || !v->textPane) return (void*)-1;
        v->textPane->clearCopiedRange();
        unsigned long start = 0, end = 0;
        long startOffset = 0, endOffset = 0;
        v->textPane->getSelectedRange(&start, &startOffset, &end, &endOffset);
        if (!start) return (void*)-1;
        eid source = ETgetContainer(b->et, start);
        if (!source) source = start;
        snprintf(name, 256, "xol-link");
        snprintf(args, 256, "target=%ld", (long)source);
        if (mode == 3) {
            char back[64];
            snprintf(back, sizeof back, "target=%ld", (long)element);
            _BKLaddAnnotation(b, source, 0, title ? title : "", access, "hyperlink", "xol-link", back);
        }
        return nullptr;
    }
    // A note: a new empty file in the login user's notes directory of the book.
    const char* login = OSgetLoginId();
    if (!_plainComponent(login)) return (void*)-1;
    char base[9];
    int i = 0;
    for (; title && title[i] && i < 8; i++) {
        unsigned char ch = (unsigned char)strXtab_lower[(unsigned char)title[i]];
        base[i] = (strItab_global[ch] & (STR_PUNCT | STR_SPACE)) || ch < 0x20 || ch == 0x7f ? '_' : (char)ch;
    }
    base[i] = 0;
    if (!base[0]) snprintf(base, sizeof base, "note");
    bool isPublic = access != 0;
    const char* area = isPublic ? c->publicDir : c->privateDir;
    const char* bookName = BKLinqBookName(b);
    char dir[PATH_BUFSIZE];
    PATHsprintf(dir, isPublic ? 75 : 76, area ? area : "", login, bookName ? bookName : "");
    if (!dir[0]) return (void*)-1;
    char file[PATH_BUFSIZE], path[PATH_BUFSIZE];
    for (int n = 1; n < 10000; n++) {
        PATHsprintf(file, 73, base, n);
        PATHsprintf(path, 84, dir, file);
        if (!path[0]) return (void*)-1;
        if (OSfile(path) != OS_FILE_NONE) continue;
        _makeDirs(dir, isPublic ? 0755 : 0700);
        if (OStouchFile(path) != 0) return (void*)-1;
        std::string safeTitle = title ? title : "";
        for (char& ch : safeTitle)
            if (ch == '"') ch = '_';
        int length = snprintf(args, 256, " title=\"%s\" filename=\"%s\" owner=\"%s\" genre=\"%s\"",
                              safeTitle.c_str(), file, login, isPublic ? "public" : "private");
        if (length >= 256) {
            OSrm(path);
            args[0] = 0;
            return (void*)-1;
        }
        snprintf(name, 256, "xol-note");
        return (void*)1;
    }
    return (void*)-1;
}

void _BKLdestroyNoteAnnotation(_BklBook* b, void*, eid element, int, const char* arguments) {
    // Only a note file of the login user's own note directory is removed.
    if (b) _BKLremoveNoteFile(b, element, arguments);
}
