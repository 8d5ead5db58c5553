// The standard special elements that open windows: links (a view of the same or another book), revealed
// elements (a small view of the element alone), notes (a text window on the note's file), and the note
// annotation kind that makes the notes', bookmarks' and hyperlinks' script arguments.
//
// Each window tells its instance when it is closed on its own, and each instance's destroy function closes
// its window; a closed flag (links) or a cleared instance (revealed views) or the record's magic (notes)
// makes the two directions meet once. A window whose book is being destroyed is left to the book, which
// destroys every view of its own; the record then goes with that view. A note's window saves what the reader
// typed however it ends, and never writes over a file another reader changed unasked: special.h says how
// for each kind of ending.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/attr.h"
#include "base/chartab.h"
#include "base/collref.h"
#include "base/err.h"
#include "base/mbcs.h"
#include "base/os.h"
#include "base/os_shared.h"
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
#include "gui/dialog.h"
#include "gui/gui.h"
#include "reader/dirnames.h"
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

// Which collection directory a link names: the view's own book's when none. A folder's name is taken
// whole (not cut to the other attributes' 63 characters, which could name another folder).
void _linkDbase(_BklContext* c, _BklBook* b, const char* args, char* out, int size) {
    char name[PATH_BUFSIZE];
    if (!_attr(args, "database", name, sizeof name) && !_attr(args, "collection", name, sizeof name)) {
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
    // A folder's own path stays; any other name is a collection's, by the rule the web follows
    // (base/collref.h): "lib" names the collection /srv/lib or the one named "lib", never /srv/mylib.
    if (buffer[0] == '/' && OSfile(buffer) == OS_FILE_DIR) return 1;
    std::string path = c->bookDbases ? c->bookDbases : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(';', start);
        if (end == std::string::npos) end = path.size();
        std::string entry = path.substr(start, end - start);
        start = end + 1;
        size_t eq = entry.find('=');
        std::string folder = entry.substr(0, eq), name = eq == std::string::npos ? "" : entry.substr(eq + 1);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const char* rest = nullptr;
        if (folder.empty() || !COLLREFnames(folder.c_str(), name.c_str(), buffer, &rest)) continue;
        // A collection, not a path inside one.
        if (rest[strspn(rest, "/")] || (int)folder.size() >= size) continue;
        snprintf(buffer, size, "%s", folder.c_str());
        return 1;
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
        // The book is looked for in the link's collection (the linking book's own when the link names none).
        char dbase[PATH_BUFSIZE];
        _linkDbase(c, b, args.c_str(), dbase, sizeof dbase);
        _BklBook* open = _BKLgetBookIn(c, dbase, bookName);
        if (open && open != b) {
            open->refCount++;
            target = open;
            other = true;
            // Open already (from the library window, say): the link still opens a view of it, as it does
            // when the book is closed, rather than failing by what else happens to be open.
            if (!_attr(args.c_str(), "window", window)) forceNew = true;
        } else if (!open) {
            if (!_BKLisSafeBookName(bookName)) {
                _BKLerrorBox(c, 2260, bookName);
                return nullptr;
            }
            // A book that cannot be opened is said, with the reason, by the open itself.
            target = BKLopenCachedBook(c, dbase, bookName);
            if (!target) return nullptr;
            // Its windows are titled by the book's title, as when the library window opens it.
            if (target->alias && !strcmp(target->alias, bookName))
                BKLsetBookAlias(target, _BKLcatalogueTitle(c, dbase[0] ? dbase : nullptr, bookName).c_str());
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
    _BklView* made = BKLnewView(b, viewName, _BKLshownText(b, title).c_str(), sheet, element, _handleRevealedViewGone,
                                r, flags);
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

// What came of a save the reader asked for.
enum Outcome { NOTE_SAVED, NOTE_NOTHING, NOTE_FAILED, NOTE_ASKED };
// The note's file now, against what this window last read or wrote there.
enum FileState { FILE_AS_KNOWN, FILE_CHANGED, FILE_REMOVED, FILE_NOT_REGULAR };

struct Note {
    Edit* window;
    eid element;
    _BklView* view;
    _BklExref* exref;
    char path[PATH_BUFSIZE];  // empty for a note that is never saved
    uint32_t magic;
    _BklContext* context;  // for reports: the view's book loses its context before a quit destroys it
    std::string title;     // the note's title attribute
    bool isPublic;         // a note of the public area
    std::string kept;      // the text as this window last loaded or saved it, or as it was last told about
    bool onDisk;           // the file was there when this window last read or wrote it
    std::string disk;      // what the file held then
    Dialog* question;      // the question about a file that another reader changed or removed
    bool ownClose;         // the window's own Close saved before its close message
    Outcome ownSave;       // what came of that save
    bool discard;          // the reader went on without this note's text: its end writes nothing
    // A note of the public folder named relatively: its file is reached only through the folder of its owner
    // held open (_BKLopenPublicFolder), by its name there, never by its path.
    bool held;
    std::string publicDir, owner, book, name;
    std::string refusal;  // why that folder was refused last, with refusalErr the errno the refusal left
    int refusalErr;
};

// Every open note of the process, for the endings that close many at once.
std::vector<Note*>& _openNotes() {
    static std::vector<Note*>* notes = new std::vector<Note*>;  // never freed: a note may end as the process does
    return *notes;
}

// Whether the record is an open note still (a pointer kept across a question may name a closed one).
bool _noteOpen(Note* n) {
    std::vector<Note*>& notes = _openNotes();
    return n && std::find(notes.begin(), notes.end(), n) != notes.end() && n->magic == kNoteLive;
}

_BklContext* _noteContext(Note* n) { return _BKLisLive(n->context) ? n->context : nullptr; }

// One path component that names no directory above: a note owner or file name.
bool _plainComponent(const char* text) {
    return text && *text && !strchr(text, '/') && strcmp(text, ".") && strcmp(text, "..");
}

// The folder of a held note, held open (a descriptor the caller closes); -1 with errno set, the reason kept
// for the note's messages (_problem).
int _noteFolder(Note* n, uid_t* owner = nullptr, int* mode = nullptr) {
    std::string why;
    int folder =
        _BKLopenPublicFolder(n->publicDir.c_str(), n->owner.c_str(), n->book.c_str(), false, owner, mode, &why);
    if (folder < 0) {
        n->refusalErr = errno;
        n->refusal = why;
    }
    return folder;
}

// Why an operation on the note's file failed, from its errno: the refusal of its folder, when that is what
// left the errno, else the system's reason.
const char* _problem(Note* n, int err) {
    if (n && err && err == n->refusalErr && !n->refusal.empty()) return n->refusal.c_str();
    return OSsaveProblem(err);
}

// What stands at a held note's name now, without following a link: 0 with *st, or -1 with errno.
int _noteStat(Note* n, struct stat* st) {
    int folder = _noteFolder(n);
    if (folder < 0) return -1;
    int known = fstatat(folder, n->name.c_str(), st, AT_SYMLINK_NOFOLLOW);
    int e = errno;
    close(folder);
    errno = e;
    return known;
}

// The bytes of a held note's file, read as its owner's file (never through a link), at most max bytes;
// false with errno set.
bool _noteRead(Note* n, long max, std::string* bytes) {
    uid_t owner = 0;
    int folder = _noteFolder(n, &owner);
    if (folder < 0) return false;
    std::string why;
    int fd = _BKLopenPublicFile(folder, n->name.c_str(), owner, &why);
    int e = errno;
    close(folder);
    if (fd < 0) {
        n->refusalErr = e;
        n->refusal = why;
        errno = e;
        return false;
    }
    bool ok = OSreadAtMost(fd, max, bytes);
    e = errno;
    close(fd);
    errno = e;
    return ok;
}

// Writes what a note window holds into the file name of the held folder of owner (the login user's), as a
// new file of the public folder's mode; false with errno set.
bool _noteWriteHeld(Note* n, Edit* window, const std::string& owner, const std::string& name) {
    std::string was = n->owner;
    n->owner = owner;
    int mode = 0600;
    int folder = _noteFolder(n, nullptr, &mode);
    n->owner = was;
    if (folder < 0) return false;
    _OsSave* save = OSsaveBeginRegularAt(folder, name.c_str(), mode);
    int e = errno;
    close(folder);
    if (!save) {
        errno = e;
        return false;
    }
    return window->saveInto(save) == 1;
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

// A numbered report about a note: in the message log and the error callback of its context (numbers of
// the severe block are also said on standard error, where nobody may be looking at the log), and with
// `box` in an error box as well.
void _noteTell(Note* n, bool box, int number, ...) {
    _BklContext* c = _noteContext(n);
    va_list args;
    if (box && c) {
        char* format = nullptr;
        ERRlookup(nullptr, number, &format, nullptr);
        char text[1024];
        va_start(args, number);
        vsnprintf(text, sizeof text, format ? format : "", args);
        va_end(args);
        _BKLshowError(c, text);
    }
    va_start(args, number);
    if (c)
        _BKL_REPORT(c, ERRverrNum(c->err, number, args));
    else
        ERRverrNum(nullptr, number, args);
    va_end(args);
}

std::string _text(Note* n) {
    char* text = n->window->getText();
    std::string now = text ? text : "";
    free(text);
    return now;
}

// Whether another reader changed or removed the note's file since this window last read or wrote it:
// the file's content is compared with what it held then (a note is short).
FileState _fileState(Note* n) {
    struct stat st;
    if ((n->held ? _noteStat(n, &st) : stat(n->path, &st)) != 0)
        return errno == ENOENT && n->onDisk ? FILE_REMOVED : FILE_AS_KNOWN;
    if (!S_ISREG(st.st_mode)) return FILE_NOT_REGULAR;
    if (!n->onDisk || (size_t)st.st_size != n->disk.size()) return FILE_CHANGED;
    if (n->disk.empty()) return FILE_AS_KNOWN;
    if (n->held) {
        std::string now;
        // A file that cannot be read now is left to the write, which says why it fails.
        if (!_noteRead(n, (long)n->disk.size(), &now)) return errno == EFBIG ? FILE_CHANGED : FILE_AS_KNOWN;
        return now == n->disk ? FILE_AS_KNOWN : FILE_CHANGED;
    }
    long size = 0;
    char* bytes = OSreadRegularFile(n->path, (long)n->disk.size(), &size);
    // A file that cannot be read now is left to the write, which says why it fails.
    if (!bytes) return errno == EFBIG ? FILE_CHANGED : FILE_AS_KNOWN;
    bool same = (size_t)size == n->disk.size() && !memcmp(bytes, n->disk.data(), n->disk.size());
    OSfree(bytes);
    return same ? FILE_AS_KNOWN : FILE_CHANGED;
}

// What the file holds now, as this window read it.
void _remember(Note* n, const std::string& loaded) {
    struct stat st;
    n->onDisk = n->path[0] && (n->held ? _noteStat(n, &st) : stat(n->path, &st)) == 0;
    n->disk = loaded;
    if (!n->onDisk) return;
    if (n->held) {
        std::string now;
        if (_noteRead(n, 1L << 30, &now)) n->disk = now;
        return;
    }
    long size = 0;
    char* bytes = OSreadRegularFile(n->path, 1L << 30, &size);
    if (!bytes) return;
    n->disk.assign(bytes, (size_t)size);
    OSfree(bytes);
}

// Writes the text (what the window holds) to the note's file; false with errno set when it could not.
bool _write(Note* n, const std::string& text) {
    if (!(n->held ? _noteWriteHeld(n, n->window, n->owner, n->name) : n->window->save(n->path))) return false;
    n->kept = n->disk = text;
    n->onDisk = true;
    return true;
}

// The index (from 1) of the element's annotation of that title, or 0.
int _annotTitled(_BklBook* b, eid element, const std::string& title) {
    _BklAnnotInfo info;
    for (int i = 1; BKLgetAnnotationInfo(b, &info, element, i) == 0; i++)
        if (info.title && title == info.title) return i;
    return 0;
}

// The note's title followed by " (2)", " (3)"...: the first that no annotation of the element has. A
// title fits the 63 bytes a note's arguments give it, cut on a character's boundary.
std::string _newTitle(_BklBook* b, eid element, const std::string& title) {
    for (int i = 2; i < 10000; i++) {
        std::string suffix = " (" + std::to_string(i) + ")";
        size_t room = kAttr - 1 - suffix.size();
        std::string base = title.substr(0, room);
        while (!base.empty() && base.size() < title.size() && ((unsigned char)title[base.size()] & 0xc0) == 0x80)
            base.pop_back();
        std::string candidate = base + suffix;
        if (!_annotTitled(b, element, candidate)) return candidate;
    }
    return title;
}

// "Save as a new note": the text goes into a new note annotation on the note's element, titled like this
// note, private or public like it, made as Create Note makes one (the kind's create function, then the
// annotation added and saved); the note's own file stays as another reader left it. Its path, or false
// with the reason when the book's annotations cannot take it: then neither the new file nor the annotation
// is kept (the catalogue never names a note without its file).
bool _saveAsNewNote(Note* n, std::string* made, std::string* why) {
    _BklBook* b = n->view ? n->view->book : nullptr;
    if (!_bookLive(b) || !_BKLisLive(b->context) || !b->annots || !_BKLinqAnnotKind(b->context, "note")) {
        *why = strerror(ENOENT);
        return false;
    }
    std::string now = _text(n);
    std::string title = _newTitle(b, n->element, n->title);
    int access = n->isPublic ? 1 : 0;
    char script[256] = "", args[256] = "", path[PATH_BUFSIZE];
    errno = 0;
    if (_BKLcreateNoteAnnotation(b, (void*)0, title.c_str(), access, n->element, script, args, n->view) == (void*)-1 ||
        !_BKLderiveNoteFilename(b, n->element, args, path)) {
        *why = OSsaveProblem(errno ? errno : EINVAL);
        return false;
    }
    // A public note's file lies in the login user's own folder of the public folder, reached through it.
    const char* slash = strrchr(path, '/');
    bool held = access == 1;
    if (!(held ? _noteWriteHeld(n, n->window, OSgetLoginId(), slash ? slash + 1 : path) : n->window->save(path))) {
        *why = _problem(n, errno);
        _BKLremoveNoteFile(b, n->element, args);
        return false;
    }
    if (_BKLaddAnnotation(b, n->element, 0, title.c_str(), access, "note", script, args) != 0) {
        // The catalogue's save failed (or the annotation was refused): the annotation kept in the book's
        // list would be written by its next save, naming a file that is gone. The reason is the save's.
        const char* reason = b->context->saveReason;
        *why = reason[0] ? reason : OSsaveProblem(EIO);
        int added = _annotTitled(b, n->element, title);
        if (added) _BKLtakeBackAnnotation(b, n->element, added);
        _BKLremoveNoteFile(b, n->element, args);
        return false;
    }
    n->kept = now;
    *made = path;
    return true;
}

// The rule when the note's file cannot take the text and no new note can: the text is kept as
// "<note file>.unsaved.<n>" beside the note file; when that folder cannot take it either (read-only, full,
// gone), as "<name>.unsaved.<n>" in the home folder, then in the temporary folders (TMPDIR, /tmp). Its
// path, or false with *tried naming each place tried and its reason.
// A held note's copy beside its file is made in its folder held open; *inFolder then tells so (for its
// removal).
bool _keepElsewhere(Note* n, std::string* where, std::string* tried, bool* inFolder = nullptr) {
    std::string text = _text(n);
    std::string path = n->path;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<std::pair<std::string, int>> failed;
    std::vector<std::string> places = _READERkeepPlaces(dir.c_str());
    if (inFolder) *inFolder = false;
    for (size_t i = 0; i < places.size(); i++) {
        int folder = AT_FDCWD;
        if (i == 0 && n->held) {
            folder = _noteFolder(n);
            if (folder < 0) {
                failed.emplace_back(places[i], errno ? errno : EIO);
                continue;
            }
        }
        errno = 0;
        bool kept = _READERwriteUnsaved(places[i], name, text, where, folder, 0600);
        int e = errno ? errno : EIO;
        if (folder != AT_FDCWD) close(folder);
        if (kept) {
            n->kept = text;
            if (inFolder) *inFolder = folder != AT_FDCWD;
            return true;
        }
        failed.emplace_back(places[i], e);
    }
    *tried = _READERtriedPlaces(failed);
    return false;
}

// A text with nobody to ask whose file another reader changed or removed (or replaced by something else):
// it is to become a new note, which waits for the catalogue's save lock. Meanwhile it is kept elsewhere, in
// `kept` (empty when no place took it, `failure` then saying why).
struct Waiting {
    Note* note = nullptr;
    std::string kept;
    std::string tried;          // the places tried and why each could not keep it
    bool keptInFolder = false;  // beside a held note's file, in its folder
};

// With nobody to ask (the window ends through the application, a signal, a lost display), a save in two
// steps, so that nothing typed waits behind another reader's lock. This first one waits for nothing: a
// text whose file is as this window knew it is written there (kept elsewhere when it cannot be,
// _keepElsewhere); a text that is to become a new note is kept elsewhere first, and true is returned with
// *w filled for the second step (_makeWaitingNote). What became of a text, and a failure, is reported
// (with `box` in a box as well); a failure is told once.
bool _saveWithoutWaiting(Note* n, bool box, Waiting* w) {
    if (n->discard || !n->path[0] || !n->window) return false;
    std::string now = _text(n);
    if (now == n->kept) return false;
    std::string where;
    if (_fileState(n) == FILE_AS_KNOWN) {
        if (_write(n, now)) return false;
        int failure = errno;
        std::string tried;
        if (_keepElsewhere(n, &where, &tried)) {
            _noteTell(n, box, 6274, n->path, _problem(n, failure), where.c_str());
            return false;
        }
        n->kept = now;
        std::string reason = std::string(_problem(n, failure)) + "; nor could it be kept in " + tried;
        _noteTell(n, box, 6272, n->path, reason.c_str());
        return false;
    }
    *w = Waiting();
    w->note = n;
    _keepElsewhere(n, &w->kept, &w->tried, &w->keptInFolder);
    return true;
}

// The second step: the new note is made, which may wait for the catalogue's save lock. Once it is made,
// the kept copy goes; when it cannot be made, the kept copy is where the text is.
void _makeWaitingNote(const Waiting& w, bool box) {
    Note* n = w.note;
    std::string made, why;
    if (_saveAsNewNote(n, &made, &why)) {
        if (w.keptInFolder) {
            int folder = _noteFolder(n);
            size_t slash = w.kept.rfind('/');
            if (folder >= 0) unlinkat(folder, w.kept.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), 0);
            if (folder >= 0) close(folder);
        } else if (!w.kept.empty()) {
            unlink(w.kept.c_str());
        }
        _noteTell(n, box, 6270, n->path, made.c_str());
    } else if (!w.kept.empty()) {
        _noteTell(n, box, 6271, n->path, w.kept.c_str());
    } else {
        n->kept = _text(n);
        std::string reason = why + "; nor could it be kept in " + w.tried;
        _noteTell(n, box, 6272, n->path, reason.c_str());
    }
}

void _saveUnattended(Note* n, bool box) {
    Waiting w;
    if (_saveWithoutWaiting(n, box, &w)) _makeWaitingNote(w, box);
}

void _closeNote(Note* n) {
    if (!n || n->magic != kNoteLive) return;
    if (n->view && n->view->magic == BKL_MAGIC_LIVE && n->exref) _BKLremoveExref(n->view, n->exref);
    n->exref = nullptr;
    _BKLnoteDestroy(n->view, n, nullptr, n->element);
}

void _askAboutFile(Note* n, FileState state);

// The reader's answer about a file another reader changed or removed: a new note (OK), the file written
// over (Apply), or nothing written and the note left open (Cancel, or the box closed).
void _fileAnswer(_DialogReturnStruct* reply, void* data) {
    Note* n = (Note*)data;
    if (!reply || !_noteOpen(n)) return;
    if (reply->button == DIALOG_OK) {
        std::string made, why;
        if (_saveAsNewNote(n, &made, &why))
            _closeNote(n);
        else
            _noteTell(n, true, 4277, n->path, why.c_str());
    } else if (reply->button == DIALOG_APPLY) {
        // The file as it is now: one that went meanwhile is not made again (its annotation is gone).
        FileState state = _fileState(n);
        if (state == FILE_REMOVED) {
            _askAboutFile(n, state);
        } else if (state == FILE_NOT_REGULAR) {
            _noteTell(n, true, 4272, n->path);
        } else if (_write(n, _text(n))) {
            _closeNote(n);
        } else {
            _noteTell(n, true, 4271, n->path, _problem(n, errno));
        }
    }
}

// Asks the reader what becomes of the text when the file changed ("Save as a new note", "Replace",
// "Cancel") or went ("Save as a new note", "Cancel").
void _askAboutFile(Note* n, FileState state) {
    _BklContext* c = _noteContext(n);
    Pg* pg = c ? (Pg*)c->app : nullptr;
    if (!pg) return;
    if (!n->question) {
        n->question = new (std::nothrow)
            Dialog(pg, "notefile", nullptr, DIALOG_MODAL, DIALOG_QUESTION, DIALOG_OK | DIALOG_APPLY | DIALOG_CANCEL,
                   n->window);
        if (!n->question) return;
        n->question->setButtonLabel(DIALOG_OK, 328);
        n->question->setButtonLabel(DIALOG_APPLY, 329);
        n->question->setButtonLabel(DIALOG_CANCEL, 2);
    }
    bool removed = state == FILE_REMOVED;
    if (removed)
        XtUnmanageChild(n->question->applyButton);
    else
        XtManageChild(n->question->applyButton);
    n->question->setMessage(_BKLformatText(BKLlookupString(c, removed ? 327 : 326, 0), {n->path}).c_str());
    n->question->popup(pg->screenWidth / 2, pg->screenHeight / 2, _fileAnswer, n);
}

// A save the reader asked for (the window's Close, with `always`; the window manager's close or the script
// popup's Close when the text changed). A file another reader changed or removed is asked about; a failed
// save is told in a box, and the note stays open with its text.
Outcome _saveAsked(Note* n, bool always) {
    if (!n->path[0] || !n->window) return NOTE_NOTHING;
    std::string now = _text(n);
    bool typed = now != n->kept;
    if (!always && !typed) return NOTE_NOTHING;
    FileState state = _fileState(n);
    // Nothing of this window's own to keep: the other reader's file stays as it is.
    if (state != FILE_AS_KNOWN && !typed) return NOTE_NOTHING;
    if (state == FILE_NOT_REGULAR) {
        _noteTell(n, true, 4272, n->path);
        return NOTE_FAILED;
    }
    if (state != FILE_AS_KNOWN) {
        _askAboutFile(n, state);
        return NOTE_ASKED;
    }
    if (_write(n, now)) return NOTE_SAVED;
    _noteTell(n, true, 4271, n->path, _problem(n, errno));
    // The file holds what the window does: nothing is lost when it closes.
    return typed ? NOTE_FAILED : NOTE_NOTHING;
}

// A close the reader asked for: the window goes once its text is saved (or there was nothing to save).
void _askClose(Note* n, bool always) {
    Outcome o = _saveAsked(n, always);
    if (o == NOTE_SAVED || o == NOTE_NOTHING) _closeNote(n);
}

void _wmCloseNote(void* data) {
    Note* n = (Note*)data;
    if (n && n->magic == kNoteLive) _askClose(n, false);
}

void _handleNoteEdit(Edit* edit, EditMessage message, void* payload) {
    Note* n = edit ? (Note*)edit->clientData : nullptr;
    if (!n || n->magic != kNoteLive) return;
    _BklContext* c = n->view && n->view->book ? n->view->book->context : nullptr;
    switch (message) {
        case EDIT_CLOSE: {
            // After the window's own Close saved (always): closed only when that save went through.
            Outcome o = n->ownClose ? n->ownSave : _saveAsked(n, false);
            n->ownClose = false;
            if (o == NOTE_SAVED || o == NOTE_NOTHING) _closeNote(n);
            break;
        }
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
            n->ownClose = true;
            n->ownSave = _saveAsked(n, true);
            break;
        default:
            break;
    }
}

// A save before an ending the reader asked for (Close Book, a book window's close, quitting): true when the
// text is on disk (or there was nothing to save); otherwise false with the reason, a line of the question.
bool _saveForEnding(Note* n, std::string* why) {
    if (n->discard || !n->path[0] || !n->window) return true;
    std::string now = _text(n);
    if (now == n->kept) return true;
    FileState state = _fileState(n);
    std::string reason;
    int number = state == FILE_CHANGED ? 4276 : state == FILE_REMOVED ? 4273 : 4272;
    if (state == FILE_AS_KNOWN) {
        if (_write(n, now)) return true;
        number = 4271;
        reason = _problem(n, errno);
    }
    *why = n->title + ": " + _BKLerrorText(number, {n->path, reason.c_str()});
    _BklContext* c = _noteContext(n);
    if (c) _BKL_REPORT(c, ERRerrNum(c->err, number, n->path, reason.c_str()));
    return false;
}

// An ending waiting on the reader's answer about the notes that could not be saved (the question is
// modal: one at a time).
struct Ending {
    _BklContext* context;
    std::function<void()> then;
    std::vector<Note*> unsaved;
    Dialog* question;
    std::vector<_BklBook*> books;  // the books whose annotation changes could not be saved
};
Ending* gEnding = nullptr;

void _forgetEnding() {
    Ending* e = gEnding;
    gEnding = nullptr;
    if (!e) return;
    delete e->question;
    delete e;
}

// "Go back" (OK, or the box closed): the notes that could not be saved are shown, nothing closes. "Go on
// without them" (Apply): their texts are given up and the ending goes on.
void _endingAnswer(_DialogReturnStruct* reply, void*) {
    if (!gEnding) return;
    bool goOn = reply && reply->button == DIALOG_APPLY;
    std::vector<Note*> unsaved = gEnding->unsaved;
    std::vector<_BklBook*> books = gEnding->books;
    _BklContext* c = gEnding->context;
    std::function<void()> then = gEnding->then;
    // The box goes before the ending runs, which may take its parent with it.
    _forgetEnding();
    for (Note* n : unsaved) {
        if (!_noteOpen(n)) continue;
        if (goOn) {
            n->discard = true;
        } else {
            n->window->map();
            n->window->raise();
        }
    }
    // Going on gives up the books' unsaved annotation changes: their close does not try them again.
    if (goOn && _BKLisLive(c))
        for (_BklBook* b : books)
            if (_BKLisObjectSane(c, b, nullptr)) b->flags |= BKL_OPEN_ANNOTS_GIVEN_UP;
    if (goOn) then();
}

bool _inScope(Note* n, _BklContext* c, _BklBook* b, _BklView* v) {
    if (n->magic != kNoteLive || n->context != c) return false;
    if (!b && !v) return true;
    return (v && n->view == v) || (b && n->view && n->view->book == b);
}

}  // namespace

void _BKLsaveNotesThen(_BklContext* c, _BklBook* book, _BklView* view, std::function<void()> then) {
    if (!_BKLisLive(c) || gEnding) return;
    std::vector<Note*> unsaved;
    std::string list;
    for (Note* n : std::vector<Note*>(_openNotes())) {
        std::string why;
        if (!_inScope(n, c, book, view) || _saveForEnding(n, &why)) continue;
        unsaved.push_back(n);
        list += "\n" + why;
    }
    // Then the annotation changes that earlier saves could not write, of the books that the ending closes
    // (one book, or with neither a book nor a view every book of the context).
    std::vector<_BklBook*> books, failed;
    if (book)
        books.push_back(book);
    else if (!view)
        books = _BKLopenBooks(c);
    for (_BklBook* b : books) {
        if (_BKLsavePendingAnnots(b) == 0) continue;
        failed.push_back(b);
        // The question names the book as its windows do, in the locale's encoding.
        std::string shown = _BKLshownText(b, _BKLshownName(b));
        list += "\n" + _BKLformatText(BKLlookupString(c, 334, 0), {shown.c_str(), c->saveReason});
    }
    if (unsaved.empty() && failed.empty()) {
        then();
        return;
    }
    Pg* pg = (Pg*)c->app;
    Dialog* question = pg ? new (std::nothrow) Dialog(pg, "notesunsaved", nullptr, DIALOG_MODAL, DIALOG_QUESTION,
                                                      DIALOG_OK | DIALOG_APPLY, nullptr)
                          : nullptr;
    // Without a way to ask, nothing is given up: the ending does not happen.
    if (!question) return;
    gEnding = new (std::nothrow) Ending{c, std::move(then), unsaved, question, failed};
    if (!gEnding) {
        delete question;
        return;
    }
    question->setButtonLabel(DIALOG_OK, 331);
    question->setButtonLabel(DIALOG_APPLY, 332);
    // The question names what it lists: notes, annotation changes, or both.
    int asked = failed.empty() ? 330 : unsaved.empty() ? 335 : 333;
    question->setMessage(_BKLformatText(BKLlookupString(c, asked, 0), {list.c_str()}).c_str());
    question->popup(pg->screenWidth / 2, pg->screenHeight / 2, _endingAnswer, nullptr);
}

void _BKLforgetNoteQuestions(_BklContext* c) {
    if (gEnding && gEnding->context == c) _forgetEnding();
}

void _BKLsaveAllNotes(void) {
    // First every text that needs no lock is written, and every text that is to become a new note (which
    // needs the catalogue's save lock, perhaps held by another reader) is kept elsewhere, before any wait:
    // an ending cut short from then on (SIGKILL after SIGTERM) loses nothing typed. Then the new notes are
    // made one after another, each removing its kept copy once made.
    std::vector<Waiting> waiting;
    for (Note* n : std::vector<Note*>(_openNotes())) {
        Waiting w;
        if (_noteOpen(n) && _saveWithoutWaiting(n, false, &w)) waiting.push_back(w);
    }
    for (const Waiting& w : waiting)
        if (_noteOpen(w.note)) _makeWaitingNote(w, false);
}

void _BKLcloseNoteAsked(void* data) {
    Note* n = (Note*)data;
    if (_noteOpen(n)) _askClose(n, false);
}

void _BKLforgetNoteText(void* data) {
    Note* n = (Note*)data;
    if (_noteOpen(n)) n->discard = true;
}

Dialog* _BKLinqNoteQuestion(void* data) {
    Note* n = (Note*)data;
    return _noteOpen(n) ? n->question : nullptr;
}

Dialog* _BKLinqNotesQuestion(void) { return gEnding ? gEnding->question : nullptr; }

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
    // Which file the note names and whether the reader may change it: only the login user's own notes, and
    // never from another user's annotation (which may name the reader's own note: it opens read-only).
    _BklExref* x = (_BklExref*)exref;
    int rights = _BKLnoteFileAccess(b, element, args, n->path);
    if (rights < 0) n->path[0] = 0;
    bool editable =
        rights >= 0 && (rights & BKL_NOTE_WRITABLE) && n->path[0] && !(x && x->origin == BKL_EXREF_UNTRUSTED);
    bool isPublic = !strcasecmp(genre, "public");
    int access = file[0] != '/' && isPublic ? 1 : 0;
    // A note of the public folder by a relative name is reached through its owner's folder only.
    const char* bookName = BKLinqBookName(b);
    n->held = n->path[0] && file[0] != '/' && !strcmp(genre, "public");
    n->publicDir = c->publicDir ? c->publicDir : "";
    n->owner = owner;
    n->book = bookName ? bookName : "";
    n->name = file;
    if (editable && file[0] != '/' && !n->held) {
        std::string dir = n->path;
        dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
        if (!dir.empty() && OSfile(dir.c_str()) != OS_FILE_DIR) _BKLmakeAnnotDir(c, dir.c_str());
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
    n->title = title;
    n->isPublic = isPublic;
    n->window = new (std::nothrow) Edit(pg, (WinObj*)c->mainWindow, (char*)"note", windowTitle, _handleNoteEdit);
    if (!n->window) {
        delete n;
        return nullptr;
    }
    n->window->setEditable(editable ? 1 : 0);
    n->window->clientData = n;
    n->window->setInfo(owner, b->alias, access == 1 ? EDIT_ACCESS_WRITE : EDIT_ACCESS_READ);
    // A file that is there but cannot be read (not a regular file, or refused) is shown as nothing and
    // never written over: the note opens read-only and says why. A note of the public folder is read only
    // as its owner's file, in its owner's folder; a folder or file that is not theirs is refused the same
    // way.
    struct stat st;
    errno = 0;
    int failure = 0;
    std::string reason;
    if (n->held) {
        uid_t who = 0;
        std::string why;
        // The user's own folder is made again when it went, so that the note can be saved.
        int folder = _BKLopenPublicFolder(n->publicDir.c_str(), owner, n->book.c_str(), editable, &who, nullptr, &why);
        if (folder < 0 && errno != ENOENT) {
            failure = errno ? errno : EIO;
            reason = why;
        } else if (folder >= 0 && fstatat(folder, file, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            int fd = S_ISREG(st.st_mode) ? _BKLopenPublicFile(folder, file, who, &why) : -1;
            FILE* in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
            if (S_ISLNK(st.st_mode)) {
                failure = ELOOP;
                reason = "it is a symbolic link";
            } else if (!S_ISREG(st.st_mode)) {
                failure = -1;
            } else if (!in) {
                failure = errno ? errno : EIO;
                reason = fd < 0 ? why : strerror(failure);
                if (fd >= 0) close(fd);
            } else {
                if (!n->window->loadStream(in)) {
                    failure = errno ? errno : EIO;
                    reason = strerror(failure);
                }
                fclose(in);
            }
        }
        if (folder >= 0) close(folder);
    } else if (n->path[0] && stat(n->path, &st) == 0) {
        if (!S_ISREG(st.st_mode))
            failure = -1;
        else if (!n->window->load(n->path))
            failure = errno ? errno : EIO;
        if (failure > 0) reason = strerror(failure);
    }
    if (failure < 0) {
        _BKLerrorBox(c, 4274, n->path);
        _BKL_REPORT(c, ERRerrNum(c->err, 4274, n->path));
    } else if (failure > 0) {
        _BKLerrorBox(c, 4275, n->path, reason.c_str());
        _BKL_REPORT(c, ERRerrNum(c->err, 4275, n->path, reason.c_str()));
    }
    if (failure) {
        editable = false;
        n->window->setEditable(0);
    }
    n->kept = _text(n);
    // A note the reader may not change is never saved.
    if (!editable) n->path[0] = 0;
    _remember(n, n->kept);
    n->window->setCloseInfo(_wmCloseNote, n);
    n->window->map();
    if (exref) ((_BklExref*)exref)->showHide = _noteShowHide;
    _openNotes().push_back(n);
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
    // However the window ends, what the reader typed reaches a file first.
    if (n->magic == kNoteLive) _saveUnattended(n, true);
    n->magic = kNoteDead;
    std::vector<Note*>& notes = _openNotes();
    notes.erase(std::remove(notes.begin(), notes.end(), n), notes.end());
    delete n->question;
    n->question = nullptr;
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

namespace {

// The base of a new note's file name: the title's first eight characters, lower-cased, with blanks,
// punctuation and control characters as '_'. A title in UTF-8 (what the naming field gives in a UTF-8
// locale) is taken by whole characters, written in UTF-8 again; a character beyond Latin-1 stays as it is.
// Any other title is taken as Latin-1, byte by byte.
std::string _noteBaseName(const char* title) {
    std::string base;
    if (!title) return base;
    bool utf8 = STRisUtf8(title);
    const unsigned char* p = (const unsigned char*)title;
    for (int n = 0; *p && n < 8; n++) {
        unsigned code = *p;
        size_t length = 1;
        if (utf8 && code >= 0x80) {
            length = code >= 0xF0 ? 4 : code >= 0xE0 ? 3 : 2;
            code &= 0xFF >> (length + 1);
            for (size_t k = 1; k < length; k++) code = code << 6 | (p[k] & 0x3F);
        }
        if (code > 0xFF) {
            base.append((const char*)p, length);
        } else {
            unsigned char ch = (unsigned char)strXtab_lower[code];
            if ((strItab_global[ch] & (STR_PUNCT | STR_SPACE)) || ch < 0x20 || ch == 0x7f) ch = '_';
            if (utf8 && ch >= 0x80) {
                base += (char)(0xC0 | ch >> 6);
                base += (char)(0x80 | (ch & 0x3F));
            } else {
                base += (char)ch;
            }
        }
        p += length;
    }
    return base;
}

}  // namespace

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
    std::string base = _noteBaseName(title);
    if (base.empty()) base = "note";
    bool isPublic = access != 0;
    const char* area = isPublic ? c->publicDir : c->privateDir;
    const char* bookName = BKLinqBookName(b);
    char dir[PATH_BUFSIZE];
    PATHsprintf(dir, isPublic ? 75 : 76, area ? area : "", login, bookName ? bookName : "");
    if (!dir[0]) return (void*)-1;
    char file[PATH_BUFSIZE], path[PATH_BUFSIZE];
    // A folder or file that cannot be made (a public folder another user made without room for others, or
    // a folder of the public folder that is a link or another user's) is said with its reason: the note is
    // not made. In the public folder the file is made in the user's own folder held open, never through a
    // link, and readable as far as the public folder is.
    auto refuse = [&](const char* at, const std::string& reason) {
        _BKL_REPORT(c, ERRerrNum(c->err, 4278, at, reason.c_str()));
        _BKLerrorBox(c, 4278, at, reason.c_str());
        return (void*)-1;
    };
    int folder = AT_FDCWD, fileMode = 0600;
    if (isPublic) {
        std::string why;
        folder = _BKLopenPublicFolder(c->publicDir, login, bookName ? bookName : "", true, nullptr, &fileMode, &why);
        if (folder < 0) {
            PATHsprintf(file, 73, base.c_str(), 1);
            PATHsprintf(path, 84, dir, file);
            return refuse(path[0] ? path : dir, why);
        }
    } else if (_BKLmakeAnnotDir(c, dir) != 0) {
        PATHsprintf(file, 73, base.c_str(), 1);
        PATHsprintf(path, 84, dir, file);
        return refuse(path[0] ? path : dir, OSsaveProblem(errno));
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) close(fd);
        }
    } closer{folder};
    for (int n = 1; n < 10000; n++) {
        PATHsprintf(file, 73, base.c_str(), n);
        PATHsprintf(path, 84, dir, file);
        if (!path[0]) return (void*)-1;
        const char* made = folder == AT_FDCWD ? path : file;
        int fd = openat(folder, made, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return refuse(path, OSsaveProblem(errno));
        if (folder != AT_FDCWD && fchmod(fd, (mode_t)fileMode) != 0) {
            // The file stays as the umask made it: still readable by its owner.
        }
        close(fd);
        std::string safeTitle = title ? title : "";
        for (char& ch : safeTitle)
            if (ch == '"') ch = '_';
        int length = snprintf(args, 256, " title=\"%s\" filename=\"%s\" owner=\"%s\" genre=\"%s\"",
                              safeTitle.c_str(), file, login, isPublic ? "public" : "private");
        if (length >= 256) {
            unlinkat(folder, made, 0);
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
