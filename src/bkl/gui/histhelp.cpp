// History and help glue: journal windows and their messages, going to a recorded event, the help book and
// help topics.
#include "bkl/gui/histhelp.h"

#include "bkl/gui/bklgui.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/hash.h"
#include "base/os.h"
#include "base/path.h"
#include "bkl/bklint.h"
#include "bkl/gui/special.h"
#include "bkl/gui/viewannots.h"
#include "bkl/gui/views.h"
#include "engine/et.h"
#include "gui/gui.h"
#include "gui/win.h"
#include "reader/bwinbooks.h"
#include "reader/dirnames.h"
#include "reader/ftwin.h"

namespace {

const intptr_t kJournalIdle = 1;
const intptr_t kJournalRecording = 2;
// The genre of an annotation event.
const int kGenreAnnotation = 7;

bool _live(_BklContext* c) { return c && c->magic == BKL_MAGIC_LIVE; }

Pg* _pg(_BklContext* c) { return (Pg*)c->app; }

// A journal window on the application object, under the main window; null when it cannot be made.
Hwin* _newJournalWindow(_BklContext* c) {
    Hwin* w = new (std::nothrow) Hwin(_pg(c), (WinObj*)c->mainWindow, (char*)"history", c->privateDir,
                                      c->publicDir, _BKLhandleHwin, c, 0);
    if (w && !w->history) {
        delete w;
        return nullptr;
    }
    return w;
}

// The history record whose journal window this is, or null.
_BklHistory* _recordOfWindow(_BklContext* c, void* window) {
    if (!_live(c) || !c->histories) return nullptr;
    std::vector<intptr_t> keys;
    intptr_t key;
    void* value;
    HASHstartSeq(c->histories);
    while (HASHnextSeq(c->histories, &key, &value))
        if ((intptr_t)value < 0) keys.push_back(key);
    for (intptr_t k : keys)
        if (((_BklHistory*)k)->window == window) return (_BklHistory*)k;
    return nullptr;
}

// A history record's own window only goes out of sight when closed.
void _unmapRecordWindow(void* window) { ((Hwin*)window)->unmap(); }

std::string _copy(const char* s) { return s ? s : ""; }

// The help book's name: option slot 6, else the application object's name.
std::string _helpBookName(_BklContext* c) {
    const char* option = (const char*)BKLgetOption(c, 6);
    if (option && *option) return option;
    Pg* pg = _pg(c);
    return pg && pg->appName ? pg->appName : "";
}

bool _isBookDir(const char* collection, const char* name) {
    char path[PATH_BUFSIZE];
    return *PATHsnprintf(path, sizeof path, PATH_BOOK_DIR, collection, name) && OSfile(path) == OS_FILE_DIR;
}

// A catalogue text with its first "%s" replaced by the topic. The topic is never read as a format, and a
// text with other conversions is not given arguments it does not expect.
std::string _formatTopic(const char* format, const char* topic) {
    std::string text = format ? format : "%s";
    size_t at = text.find("%s");
    if (at == std::string::npos) return text;
    return text.substr(0, at) + topic + text.substr(at + 2);
}

// What a help view shows, in the help book's own words: the title of its element as the book's contents list
// it, else of the nearest element holding it that has one, else of the book (the first element under the
// root that has one); "" when the contents sheet gives none. White space runs become one blank.
std::string _helpPlace(_BklBook* b, _Styles* tocSheet, eid element) {
    if (!b || !tocSheet) return "";
    eid title = 0;
    for (eid at = element; at && !title; at = ETgetParent(b->et, at)) title = _BKLgetTitleElement(b, tocSheet, at);
    for (eid top = ETgetFChild(b->et, 1); top && !title; top = ETgetRSister(b->et, top))
        title = _BKLgetTitleElement(b, tocSheet, top);
    if (!title) return "";
    char text[256];
    _BKLgetElementText(b->et, title, text, sizeof text, tocSheet);
    std::string out;
    for (const char* p = text; *p; p++) {
        bool blank = *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r';
        if (!blank)
            out += *p;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

// ---- journal windows

int BKLshowHistWindow(_BklContext* c, char open) {
    if (!_live(c) || !c->app) return 2;
    BKLstartWait(c);
    Hwin* w = _newJournalWindow(c);
    if (!w) {
        BKLendWait(c);
        return -1;
    }
    HASHadd(c->histories, (intptr_t)w, (void*)kJournalIdle);
    w->setCloseInfo(_BKLcloseHistWindow, w);
    BKLendWait(c);
    w->map();
    // A window made to open a journal goes again when that open fails: no empty journal stays behind.
    if (open) w->openAlone();
    return 0;
}

int _BKLmdiNewHwin(_BklContext* c, char open) {
    if (!_live(c)) return 2;
    Hwin* last = nullptr;
    intptr_t key;
    void* value;
    HASHstartSeq(c->histories);
    while (HASHnextSeq(c->histories, &key, &value))
        if ((intptr_t)value > 0) last = (Hwin*)key;
    if (!last) return BKLshowHistWindow(c, open);
    last->clear();
    last->raise();
    if (open) last->open();
    return 0;
}

int BKLmapHistory(_BklHistory* h) {
    if (!h || !_live(h->context) || !h->context->app) return -1;
    if (!h->window) {
        Hwin* w = _newJournalWindow(h->context);
        if (!w) return -1;
        w->setCloseInfo(_unmapRecordWindow, w);
        h->window = w;
    }
    ((Hwin*)h->window)->map();
    return 0;
}

int BKLunmapHistory(_BklHistory* h) {
    if (!h || !h->window) return -1;
    ((Hwin*)h->window)->unmap();
    return 0;
}

int BKLraiseHistory(_BklHistory* h) {
    if (!h || !h->window) return -1;
    ((Hwin*)h->window)->raise();
    return 0;
}

void _BKLcloseHistWindow(void* window) {
    Hwin* w = (Hwin*)window;
    if (!w) return;
    _BklContext* c = (_BklContext*)w->data;
    if (_live(c) && _recordOfWindow(c, w)) {
        w->unmap();
        return;
    }
    // A journal with places not saved goes only once asked (Cancel keeps it).
    if (!w->askToSave()) return;
    if (_live(c) && c->histories) HASHdelete(c->histories, (intptr_t)w);
    delete w;
}

std::vector<Hwin*> _BKLjournalWindows(_BklContext* c) {
    std::vector<Hwin*> windows;
    if (!_live(c) || !c->histories) return windows;
    intptr_t key;
    void* value;
    HASHstartSeq(c->histories);
    while (HASHnextSeq(c->histories, &key, &value))
        if ((intptr_t)value > 0) windows.push_back((Hwin*)key);
    return windows;
}

bool _BKLaskSaveJournals(_BklContext* c) {
    for (Hwin* w : _BKLjournalWindows(c)) {
        // Each is looked for again: a question lets events through, which may have closed it.
        std::vector<Hwin*> now = _BKLjournalWindows(c);
        if (std::find(now.begin(), now.end(), w) == now.end()) continue;
        if (!w->askToSave()) return false;
    }
    return true;
}

namespace {

// The file of the private directory that names, a path a line, the journals an ending kept outside their
// journal folders (where Open Journal lists nothing), for the next start to say where they are.
std::string _keptJournalsFile(_BklContext* c) {
    return c->privateDir && *c->privateDir ? std::string(c->privateDir) + "/journals.kept" : std::string();
}

// Far beyond what endings keep: a longer file is not read.
const long kKeptJournalsMax = 64 * 1024;

void _recordKeptJournal(_BklContext* c, const std::string& path) {
    std::string file = _keptJournalsFile(c);
    if (file.empty()) return;
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string line = path + "\n";
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

}  // namespace

void _BKLtellKeptJournals(_BklContext* c) {
    if (!_live(c)) return;
    std::string file = _keptJournalsFile(c);
    char* text = file.empty() ? nullptr : OSreadRegularFile(file.c_str(), kKeptJournalsMax, nullptr);
    if (!text) return;
    // Said once.
    unlink(file.c_str());
    std::string list;
    for (const char* at = text; *at;) {
        const char* end = strchr(at, '\n');
        std::string path = end ? std::string(at, (size_t)(end - at)) : std::string(at);
        at = end ? end + 1 : at + path.size();
        struct stat st;
        // A journal removed since is not named.
        if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        list += (list.empty() ? "" : ", ") + path;
    }
    OSfree(text);
    if (list.empty()) return;
    _BKL_REPORT(c, ERRerrNum(c->err, 2307, list.c_str()));
    _BKLerrorBox(c, 2307, list.c_str());
}

void _BKLsaveJournalsForEnding(_BklContext* c) {
    for (Hwin* w : _BKLjournalWindows(c)) {
        Hwin::EndingSave done = w->saveForEnding();
        if (done.elsewhere) _recordKeptJournal(c, done.saved);
        // Every place tried is named with its reason.
        std::string tried = _READERtriedPlaces(done.failed);
        std::string line;
        if (!done.saved.empty() && done.failed.empty())
            line = _BKLformatText(BKLlookupString(c, 528, 0), {done.saved.c_str()});
        else if (!done.saved.empty())
            line = _BKLformatText(BKLlookupString(c, 529, 0), {tried.c_str(), done.saved.c_str()});
        else if (!done.failed.empty())
            line = _BKLformatText(BKLlookupString(c, 530, 0), {tried.c_str()});
        if (!line.empty()) fprintf(stderr, "%s\n", line.c_str());
    }
}

int _BKLaddHistoryWindowItem(void* window, const char* title, int genre, const char* vbook, const char* book,
                             int revision, const char* view, long root, long element, long time,
                             const char* collection) {
    if (!window) return -1;
    return ((Hwin*)window)->addItem((char*)title, (HistEventGenre)genre, (char*)vbook, (char*)book, revision,
                                    (char*)view, (unsigned long)root, (unsigned long)element, time, collection)
               ? 0
               : -1;
}

void _BKLhandleHwin(Hwin* w, HwinMessage message, void* payload, int value) {
    _BklContext* c = w ? (_BklContext*)w->data : nullptr;
    if (!_live(c)) return;
    // Only the context's own journal windows have a recording state; a history record's window has none.
    bool inTable = c->histories && (intptr_t)HASHfind(c->histories, (intptr_t)w) > 0;
    switch (message) {
        case HWIN_RECORD_STARTED:
            if (inTable) HASHadd(c->histories, (intptr_t)w, (void*)kJournalRecording);
            break;
        case HWIN_RECORD_STOPPED:
            if (inTable) HASHadd(c->histories, (intptr_t)w, (void*)kJournalIdle);
            break;
        case HWIN_GOTO:
            _BKLgoToHistoryItem(c, w, (_Hist*)payload, value);
            break;
        case HWIN_SNAPSHOT: {
            Ftwin* bookWindow = (Ftwin*)payload;
            _BklView* view = bookWindow ? (_BklView*)bookWindow->userData : nullptr;
            if (view) _BKLsnapshotItem(view, w);
            break;
        }
        case HWIN_CLOSE:
            _BKLcloseHistWindow(w);
            break;
        case HWIN_COMMAND:
            _BKLcallApplicationCallback(c, 4, (intptr_t)payload, 0, 0, 0);
            break;
        case HWIN_HELP:
            _BKLhelpShow(c, (const char*)payload);
            break;
    }
}

std::string _BKLcatalogueTitle(_BklContext* c, const char* dbase, const std::string& name) {
    char found[256];
    if (!dbase || !*dbase) dbase = _BKLfindDbase(c, found, name.c_str());
    BwinCatalogue catalogue;
    if (dbase && BWINreadCatalogue(dbase, &catalogue) == 1)
        for (const BwinCatalogueBook& b : catalogue.books)
            if (b.name == name) return b.shown();
    return name;
}

int _BKLgoToHistoryItem(_BklContext* c, Hwin* w, _Hist* history, int n) {
    if (!_live(c) || !history || n < 1 || n > HISTinqSize(history)) return -1;
    // Copies: opening a book or a view may reach the history again.
    int genre = HISTinqGenre(history, n);
    std::string vbook = _copy(HISTinqVbook(history, n));
    int itemRevision = 0;
    std::string bookName = _copy(HISTinqBook(history, n, &itemRevision));
    long rootNumber = 0;
    std::string viewName = _copy(HISTinqView(history, n, &rootNumber));
    eid element = (eid)HISTinqElement(history, n);
    eid root = (eid)rootNumber;
    // The book is the one of the collection the event was recorded in: a book of that folder name in
    // another collection is another book. An event that names no collection (older journals) is looked up
    // by the name alone.
    std::string collection = _copy(HISTinqCollection(history, n));
    const char* dbase = collection.empty() ? nullptr : collection.c_str();

    bool opened = false;
    const std::string& name = vbook.empty() ? bookName : vbook;
    _BklBook* b = dbase ? _BKLgetBookIn(c, dbase, name.c_str()) : _BKLgetBook(c, nullptr, name.c_str());
    if (!b) {
        std::string title = _BKLcatalogueTitle(c, dbase, name);
        // A book that cannot be opened is said, with the reason, by the open itself.
        b = _BKLnewBook(c, dbase, name.c_str(), title.c_str(), 0, true);
        if (!b) return -1;
        opened = true;
    }
    if (!vbook.empty()) _BKLremapHistItem(b, bookName.c_str(), &element, &root);

    int bookRevision = (int)ETgetRevision(b->et, element);
    if (bookRevision != itemRevision) {
        if (w) w->showError(4259, bookName.c_str(), bookRevision, itemRevision);
        if (opened) _BKLdestroyBook(b, true);
        return -1;
    }
    if (bookRevision < 0) _BKLerrorBox(c, 2265, bookName.c_str());

    _BklView* view = _BKLgetView(c, ETgetDbase(b->et, 0), name.c_str(), viewName.c_str(), (long)root);
    if (!view) {
        view = BKLnewView(b, viewName.c_str(), nullptr, viewName.c_str(), root, nullptr, nullptr,
                          opened ? 0x69 : 0x41);
        if (!view) {
            if (w) w->showError(2262, viewName.c_str());
            if (opened) _BKLdestroyBook(b, true);
            return -1;
        }
        BKLsetActiveView(b, view);
    }
    if (genre == HIST_GENRE_LOCATION) {
        BKLscrollView(view, element, 0);
        BKLmapView(view);
    } else if (genre == HIST_GENRE_SCRIPT) {
        BKLlaunchScript(view, element);
    } else if (genre == kGenreAnnotation) {
        std::string title = _copy(HISTinqTitle(history, n));
        BKLlaunchAnnot(view, element, title.c_str());
    }
    return 0;
}

// ---- help

_BklBook* _BKLcheckHelpBook(_BklContext* c) {
    if (!_live(c) || !c->app) return nullptr;
    std::string name = _helpBookName(c);
    if (name.empty()) return nullptr;
    if (c->helpDir) {
        _BklBook* open = _BKLgetBook(c, c->helpDir, name.c_str());
        if (open) return open;
    }
    BKLstartWait(c);
    char local[PATH_BUFSIZE], common[PATH_BUFSIZE], found[PATH_BUFSIZE];
    PATHsnprintf(local, sizeof local, 45, c->dataDir);
    PATHsnprintf(common, sizeof common, 46, c->dataDir);
    std::string dir;
    if (*local && _isBookDir(local, name.c_str())) {
        dir = local;
    } else if (*common && _isBookDir(common, name.c_str())) {
        dir = common;
    } else {
        const char* searched = _BKLfindDbase(c, found, name.c_str());
        if (searched && *searched) {
            dir = searched;
        } else if ((searched = _BKLfindDbase(c, found, "reader")) && *searched) {
            dir = searched;
            name = "reader";
        } else {
            dir = common;
        }
    }
    _BklBook* b = dir.empty() ? nullptr : _BKLnewBookHook(c, dir.c_str(), name.c_str(), name.c_str(), BKL_OPEN_HELP);
    if (b) BKLsetHelpDir(c, dir.c_str());
    BKLendWait(c);
    return b;
}

eid _BKLhelpTopicElement(_BklBook* b, const char* topic) {
    if (!b || !topic) return 1;
    std::string text = topic;
    int lookups = 0;
    auto tryValue = [&](const std::string& value) -> eid {
        if (value.empty() || lookups >= BKL_HELP_LOOKUPS) return 0;
        lookups++;
        return BKLgetElement(b, "ID", value.c_str());
    };
    for (;;) {
        eid e = tryValue(text);
        for (size_t comma = text.find(','); !e && comma != std::string::npos; comma = text.find(',', comma + 1))
            e = tryValue(text.substr(comma + 1));
        if (e) return e;
        size_t last = text.rfind(',');
        if (last == std::string::npos || lookups >= BKL_HELP_LOOKUPS) return 1;
        text.resize(last);
    }
}

int _BKLhelpShow(_BklContext* c, const char* topic) {
    if (!_live(c) || !topic) return -1;
    if (!strcmp(topic, "ReaderGuide")) {
        _BKLhelpShowAll(c);
        return 0;
    }
    if (strlen(topic) > BKL_HELP_TOPIC_MAX) return -1;
    _BklBook* b = _BKLcheckHelpBook(c);
    if (!b || !b->index) {
        _BKLerrorBox(c, 2258);
        return -1;
    }
    BKLstartWait(c);
    eid e = _BKLhelpTopicElement(b, topic);
    // The title names what the reader asked about as the help book calls it: the topic is a name of the
    // program's inside (a window's or a widget path's), which the reader never sees.
    std::string plain = _copy(BKLlookupString(c, 318, 0));
    _BklView* view = BKLnewView(b, "help", plain.c_str(), "help.rev", e, nullptr, nullptr, 0x29);
    BKLendWait(c);
    if (!view) {
        _BKLerrorBox(c, 2262, "help");
        return -1;
    }
    std::string place = _helpPlace(b, view->tocSheet, e);
    Ftwin* window = _BKLviewRec(view)->window;
    if (!place.empty() && window) {
        std::string title = _formatTopic(BKLlookupString(c, 316, 0), _BKLshownText(b, place.c_str()).c_str());
        window->setWindowTitle(title.c_str());
    }
    BKLmapView(view);
    return 0;
}

int BKLshowHelp(_BklContext* c, const char* topic) { return _BKLhelpShow(c, topic); }

int _BKLhelpShowAll(_BklContext* c) {
    _BklBook* b = _BKLcheckHelpBook(c);
    if (!b) {
        _BKLerrorBox(c, 2258);
        return -1;
    }
    std::string sheet = _copy(BKLlookupString(c, 27, 0));
    _BklView* view = BKLnewView(b, sheet.c_str(), nullptr, sheet.c_str(), 1, nullptr, nullptr, 0x69);
    if (!view) {
        _BKLerrorBox(c, 2262, sheet.c_str());
        return -1;
    }
    BKLsetActiveView(b, view);
    BKLmapView(view);
    return 0;
}

void _BKLhelpContextCallback(void* context, const char*, const char* topic) {
    _BKLhelpShow((_BklContext*)context, topic);
}
