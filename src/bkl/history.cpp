// Toolkit histories and event recording: histories that an application switches on and off, the events
// that views record (locations reached, scripts launched), and the titles of those events.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/hash.h"
#include "base/os.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "bkl/hist.h"

namespace {

// Values of the context's histories table: a _BklHistory key holds kStateOff or kStateOn, and a
// history window key holds a positive value. _BKLdestroyAllHistories tells the two apart by sign
// alone. _BKLrecordSimpleEvent feeds only histories at kStateOn and windows at kWindowRecording.
const intptr_t kStateOff = -1;
const intptr_t kStateOn = -2;
const intptr_t kWindowRecording = 2;

// The event data of element e of a view: the document holding e, its real number, the root, and the
// collection folder of the view's book.
struct EventData {
    std::string book;
    // Name of the virtual document (its element 0). It stays empty for a real document, and
    // _BKLaddHistoryItem then passes null.
    std::string vbook;
    std::string collection;
    int revision = 0;
    // e itself, or its number inside the real document when the view's document is virtual and
    // ETmapToReal succeeds; root is mapped the same way.
    eid element = 0;
    eid root = 0;
};

// The folder of the collection a book was opened from, as an absolute path: a book's folder name says
// which book only within its collection, and a journal is read again from another working folder.
std::string _collectionOf(_BklBook* b) {
    // A missing or empty database path gives an empty string. A relative path is joined to the
    // working folder: "lib/books" read in "/data" gives "/data/lib/books". If getcwd fails, the
    // relative path is kept.
    const char* dbase = BKLinqBookDbase(b);
    if (!dbase || !*dbase) return std::string();
    if (dbase[0] == '/') return dbase;
    char* here = getcwd(nullptr, 0);
    std::string out = here ? std::string(here) + "/" + dbase : std::string(dbase);
    free(here);
    return out;
}

// With mapRootAlways false, root 1 is left unmapped; with true it is mapped too, as for history
// windows. A failed mapping keeps the virtual number rather than failing the event.
EventData _eventData(_BklView* view, eid e, bool mapRootAlways) {
    EventData d;
    d.collection = _collectionOf(view->book);
    _Et* et = view->book->et;
    d.book = ETgetName(et, e) ? ETgetName(et, e) : "";
    d.revision = (int)ETgetRevision(et, e);
    d.root = view->root;
    d.element = e;
    if (ETgetDocType(et) == ET_DOC_VIRTUAL) {
        _Et* sub = nullptr;
        eid local = 0;
        if (ETmapToReal(et, e, &sub, &local)) d.element = local;
        if (mapRootAlways || view->root != 1) {
            if (ETmapToReal(et, view->root, &sub, &local)) d.root = local;
        }
        d.vbook = ETgetName(et, 0) ? ETgetName(et, 0) : "";
    }
    return d;
}

// The entries of the context's table of histories and history windows as (key, state) pairs: a copy, since
// handling an entry may change the table.
std::vector<std::pair<intptr_t, intptr_t>> _historyEntries(_BklContext* c) {
    std::vector<std::pair<intptr_t, intptr_t>> entries;
    intptr_t key;
    void* value;
    HASHstartSeq(c->histories);
    while (HASHnextSeq(c->histories, &key, &value)) entries.push_back({key, (intptr_t)value});
    return entries;
}

// The book alias cut to 56 bytes, then ": ", then the element's text as _BKLgetElementText fits it
// into 54 bytes, then "...": alias "Guide" and text "Intro" give "Guide: Intro...".
std::string _locationTitle(_BklView* view, eid e) {
    std::string alias = view->book->alias ? view->book->alias : "";
    if (alias.size() > 56) alias.resize(56);
    char text[54];
    _BKLgetElementText(view->book->et, e, text, sizeof text, view->textSheet);
    return alias + ": " + text + "...";
}

}  // namespace

// Null when the context is not live or either allocation fails. The history enters the table at
// kStateOff, so it records nothing until BKLtoggleHistory switches it on.
_BklHistory* BKLnewHistory(_BklContext* c, int maxSize) {
    if (!_BKLisLive(c)) return nullptr;
    _BklHistory* h = (_BklHistory*)OScalloc(sizeof(_BklHistory));
    if (!h) return nullptr;
    h->context = c;
    h->list = HISTnew("temp");
    if (!h->list) {
        OSfree(h);
        return nullptr;
    }
    HISTsetMaxSize(h->list, maxSize);
    HASHadd(c->histories, (intptr_t)h, (void*)kStateOff);
    return h;
}

// Any nonzero on stores kStateOn under h's key, and zero stores kStateOff.
int BKLtoggleHistory(_BklHistory* h, int on) {
    if (!h || !h->list || !_BKLisLive(h->context)) return -1;
    HASHadd(h->context->histories, (intptr_t)h, (void*)(on ? kStateOn : kStateOff));
    return 0;
}

// leaveTable removes h's table entry, and only while the context is live; _BKLdestroyAllHistories
// passes false because it handles the table itself. h is freed in every case.
static void _destroyHistory(_BklHistory* h, bool leaveTable) {
    if (!h) return;
    if (h->list) {
        if (leaveTable && _BKLisLive(h->context)) HASHdelete(h->context->histories, (intptr_t)h);
        HISTdestroy(h->list);
    }
    const _BklGuiHooks* hooks = BKLinqGuiHooks();
    if (h->window && hooks && hooks->deleteWindow) hooks->deleteWindow(h->window);
    OSfree(h);
}

void _BKLdestroyHistory(_BklHistory* h) { _destroyHistory(h, true); }
void BKLdestroyHistory(_BklHistory* h) { _destroyHistory(h, true); }

// With final nonzero, the whole table is destroyed after the walk and c->histories is nulled; with
// zero, each entry is deleted and an empty table is kept. The walk runs over a copy, so deleting
// entries does not disturb it.
void _BKLdestroyAllHistories(_BklContext* c, int final) {
    if (!c || !c->histories) return;
    const _BklGuiHooks* hooks = BKLinqGuiHooks();
    for (auto& kv : _historyEntries(c)) {
        if (!final) HASHdelete(c->histories, kv.first);
        // A positive state means the key is a history window, which goes to the GUI hook; any
        // other state means a _BklHistory.
        if (kv.second > 0) {
            if (hooks && hooks->deleteWindow) hooks->deleteWindow((void*)kv.first);
        } else {
            _destroyHistory((_BklHistory*)kv.first, false);
        }
    }
    if (final) {
        HASHdestroy(c->histories);
        c->histories = nullptr;
    }
}

// Records element e of the view at position, timestamped now. The three refusals of HISTinsertItem
// (no record, genre masked out, position beyond the list) all become -1.
int _BKLaddHistoryItem(_Hist* list, int position, _BklView* view, eid e, const char* title, int genre) {
    if (!list || !view || !view->book || !view->book->et) return -1;
    EventData d = _eventData(view, e, false);
    int r = HISTinsertItem(list, position, title, genre, d.vbook.empty() ? nullptr : d.vbook.c_str(),
                           d.book.c_str(), d.revision, view->name, (long)d.root, (long)d.element, OStime(),
                           d.collection.c_str());
    return r == 0 ? 0 : -1;
}

int BKLaddHistoryItem(_BklHistory* h, int position, _BklView* view, eid e, const char* title) {
    if (!h || !h->list) return -1;
    return _BKLaddHistoryItem(h->list, position, view, e, title, HIST_GENRE_LOCATION);
}

// n of 0 stands for the last event (-1); every other value goes through as a HISTdeleteItem
// position.
int _BKLdeleteHistoryItem(_Hist* list, int n) {
    if (!list) return -1;
    return HISTdeleteItem(list, n == 0 ? -1 : n) == 0 ? 0 : -1;
}

int BKLdeleteHistoryItem(_BklHistory* h, int n) { return h ? _BKLdeleteHistoryItem(h->list, n) : -1; }

int BKLsaveHistory(_BklHistory* h, const char* path) {
    return h && h->list && HISTsave(h->list, path) == 0 ? 0 : -1;
}

int BKLloadHistory(_BklHistory* h, const char* path) {
    return h && h->list && HISTload(h->list, path) == 0 ? 0 : -1;
}

int BKLinqHistorySize(_BklHistory* h) { return h && h->list ? HISTinqSize(h->list) : -1; }
// Counts the events that _BKLrecordSimpleEvent added to this history, so a caller can see that it
// changed.
int BKLinqHistorySerialNumber(_BklHistory* h) { return h && h->list ? h->serial : 0; }
const char* BKLinqHistoryBook(_BklHistory* h, int n) { return h && h->list ? HISTinqBook(h->list, n, nullptr) : nullptr; }
const char* BKLinqHistoryView(_BklHistory* h, int n) { return h && h->list ? HISTinqView(h->list, n, nullptr) : nullptr; }
// Root is taken only when HISTinqView returns a view name; a missing event, or an event without a
// view, gives 0.
long BKLinqHistoryRoot(_BklHistory* h, int n) {
    long root = 0;
    if (h && h->list && HISTinqView(h->list, n, &root)) return root;
    return 0;
}
long BKLinqHistoryElement(_BklHistory* h, int n) { return h && h->list ? HISTinqElement(h->list, n) : 0; }
const char* BKLinqHistoryTitle(_BklHistory* h, int n) { return h && h->list ? HISTinqTitle(h->list, n) : nullptr; }

// Adds a copy of event n at position 0 with a fresh timestamp. The strings are copied first, so
// that what is passed no longer points into the list being changed. A null book, vbook or view
// stays null, but a missing collection is passed as an empty string.
int _BKLcopyHistoryItem(_Hist* list, int n) {
    if (!list || !HISTinqTitle(list, n)) return -1;
    int revision = 0;
    long root = 0;
    std::string title = HISTinqTitle(list, n);
    const char* b = HISTinqBook(list, n, &revision);
    const char* vb = HISTinqVbook(list, n);
    const char* v = HISTinqView(list, n, &root);
    const char* coll = HISTinqCollection(list, n);
    std::string book = b ? b : "", vbook = vb ? vb : "", view = v ? v : "", collection = coll ? coll : "";
    int r = HISTinsertItem(list, 0, title.c_str(), HISTinqGenre(list, n), vb ? vbook.c_str() : nullptr,
                           b ? book.c_str() : nullptr, revision, v ? view.c_str() : nullptr, root,
                           HISTinqElement(list, n), OStime(), collection.c_str());
    return r == 0 ? 0 : -1;
}

// Returns 0 once the view and context are valid, whatever the recorders return.
int _BKLrecordSimpleEvent(_BklView* view, eid e, const char* title, int genre) {
    if (!view || !view->book || !_BKLisLive(view->book->context)) return -1;
    // A historyState of 0 leaves the view's history idle. A negative state -k first copies event
    // k. Location events are then added, and the state becomes 1, or grows by one if it was
    // already positive: -3 copies event 3 and leaves 1, and 2 becomes 3. Other genres advance the
    // state but add nothing here.
    if (view->history && view->historyState != 0) {
        if (view->historyState < 0) _BKLcopyHistoryItem(view->history, -view->historyState);
        if (genre == HIST_GENRE_LOCATION) _BKLaddHistoryItem(view->history, 0, view, e, title, genre);
        view->historyState = view->historyState < 1 ? 1 : view->historyState + 1;
    }
    _BklContext* c = view->book->context;
    const _BklGuiHooks* hooks = BKLinqGuiHooks();
    // Recording histories take every genre their mask lets through, and only a successful
    // insertion bumps the serial. Windows get the root mapped always.
    for (auto& kv : _historyEntries(c)) {
        if (kv.second == kStateOn) {
            _BklHistory* h = (_BklHistory*)kv.first;
            if (_BKLaddHistoryItem(h->list, 0, view, e, title, genre) == 0) h->serial++;
        } else if (kv.second == kWindowRecording && hooks && hooks->addHistoryWindowItem) {
            EventData d = _eventData(view, e, true);
            hooks->addHistoryWindowItem((void*)kv.first, title, genre, d.vbook.empty() ? nullptr : d.vbook.c_str(),
                                        d.book.c_str(), d.revision, view->name, (long)d.root, (long)d.element, OStime(),
                                        d.collection.c_str());
        }
    }
    return 0;
}

// Unlike _eventData, root and element are sent unmapped, and the name of element 0 goes as the
// virtual book even for a real document. The result is -1 when the hook returns nonzero.
int _BKLsnapshotItem(_BklView* view, void* window) {
    const _BklGuiHooks* hooks = BKLinqGuiHooks();
    if (!view || !view->book || !view->book->et || !window || !hooks || !hooks->addHistoryWindowItem) return -1;
    std::string title = _locationTitle(view, view->top);
    _Et* et = view->book->et;
    const char* name = ETgetName(et, view->top);
    const char* bookName = ETgetName(et, 0);
    return hooks->addHistoryWindowItem(window, title.c_str(), HIST_GENRE_LOCATION, bookName, name ? name : "",
                                       (int)ETgetRevision(et, view->top), view->name, (long)view->root,
                                       (long)view->top, OStime(), _collectionOf(view->book).c_str()) == 0
               ? 0
               : -1;
}

int _BKLrecordLocationEvent(_BklView* view, eid e) {
    if (!view || !view->book) return -1;
    std::string title = _locationTitle(view, e);
    return _BKLrecordSimpleEvent(view, e, title.c_str(), HIST_GENRE_LOCATION);
}

// Builds "alias: name args" in the context's buffer1, which must hold 256 bytes. The cuts come in
// order: alias to 240, "alias: name" to 252, the whole to 255. A 240-byte alias therefore keeps 10
// bytes of the name and 2 of the arguments.
int _BKLrecordScriptEvent(_BklView* view, eid e, const char* name, const char* args) {
    if (!view || !view->book || !_BKLisLive(view->book->context)) return -1;
    char* t = view->book->context->buffer1;
    std::string alias = view->book->alias ? view->book->alias : "";
    if (alias.size() > 240) alias.resize(240);
    std::string title = alias + ": " + (name ? name : "");
    if (title.size() > 252) title.resize(252);
    title += " ";
    title += args ? args : "";
    if (title.size() > 255) title.resize(255);
    strcpy(t, title.c_str());
    return _BKLrecordSimpleEvent(view, e, t, HIST_GENRE_SCRIPT);
}

// Skips the event when the last event already holds the same root and element, compared after the
// mapping _BKLaddHistoryItem applies, so repeated snapshots at one place add nothing. Only these
// two numbers are compared, not the book. A negative last element skips the comparison.
int _BKLsnapshotView(_BklView* view) {
    if (!view || !view->history || !view->book) return -1;
    int n = HISTinqSize(view->history);
    long root = 0;
    if (n > 0 && HISTinqView(view->history, -1, &root) && HISTinqElement(view->history, -1) >= 0) {
        EventData d = _eventData(view, view->top, false);
        if ((eid)root == d.root && (eid)HISTinqElement(view->history, -1) == d.element) return 0;
    }
    std::string title = _locationTitle(view, view->top);
    return _BKLaddHistoryItem(view->history, 0, view, view->top, title.c_str(), HIST_GENRE_LOCATION);
}

// The reverse of _eventData's mapping: real numbers in the named virtual book become virtual ones.
// Nothing changes for a real document, for root 1, or where the mapping fails.
int _BKLremapHistItem(_BklBook* book, const char* virtualBookName, eid* element, eid* root) {
    if (!book || !book->et || ETgetDocType(book->et) != ET_DOC_VIRTUAL) return 0;
    if (element) {
        eid v = 0;
        if (ETmapToVirtualGivenName(book->et, &v, virtualBookName, *element)) *element = v;
    }
    if (root && *root != 1) {
        eid v = 0;
        if (ETmapToVirtualGivenName(book->et, &v, virtualBookName, *root)) *root = v;
    }
    return 0;
}
