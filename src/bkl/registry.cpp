// Registries of a context (special-element scripts, annotation kinds), the application callback vector
// with its listener kinds, the book callback vector, script functions and the custom inline object.
#include <string.h>

#include "base/err.h"
#include "base/falloc.h"
#include "base/ilist.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strpool.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "styles/script.h"

namespace {

// One listener of a list kind: OSmalloc'd, owned by its list and freed with it in _freeListeners.
struct Listener {
    void* function;
    void* clientData;
};

// These kinds keep a list of listeners run by _dispatcher; every other kind holds a single
// function that each registration replaces.
bool _isListenerKind(int kind) {
    return kind == 1 || kind == 9 || kind == 10 || kind == 11 || kind == 16 || kind == 17;
}

// Calls every listener of the list in order.
int _dispatcher(_BklContext* context, void* list, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
    // The count is read on each pass, so a listener added during the walk is called in the same
    // walk. Listener results are dropped, and the dispatcher always returns 0.
    _Ilist* l = (_Ilist*)list;
    if (!l) return 0;
    // Listeners may add listeners while they run: walk by position.
    for (int i = 1; i <= l->count; i++) {
        Listener* r = (Listener*)ILISTinqDataN(l, i);
        if (r && r->function) ((BklCallback)r->function)(context, r->clientData, a, b, c, d);
    }
    return 0;
}

// The same walk for a book's kind-0 listeners.
int _bookDispatcher(_BklBook* book, void* list, intptr_t a, intptr_t b) {
    _Ilist* l = (_Ilist*)list;
    if (!l) return 0;
    for (int i = 1; i <= l->count; i++) {
        Listener* r = (Listener*)ILISTinqDataN(l, i);
        if (r && r->function) ((BklBookCallback)r->function)(book, r->clientData, a, b);
    }
    return 0;
}

void _freeListeners(_Ilist* l) {
    if (!l) return;
    char* name;
    void* data;
    ILISTstartSequence(l, 1);
    while (ILISTnextSequence(l, &name, &data)) OSfree(data);
    ILISTdestroy(l);
}

// Creates the list on first use, even for a null function, which adds no entry; the caller then
// installs the dispatcher over an empty list. Returns -1 when the record or its entry cannot be
// made.
int _addListener(_Ilist** list, void* function, void* clientData) {
    if (!*list) *list = ILISTnew(0, 1, nullptr, nullptr);
    if (!*list) return -1;
    if (!function) return 0;
    Listener* r = (Listener*)OSmalloc(sizeof(Listener));
    if (!r) return -1;
    r->function = function;
    r->clientData = clientData;
    if (!ILISTaddL(*list, "", r)) {
        OSfree(r);
        return -1;
    }
    return 0;
}

// A name already registered keeps its record and has every field overwritten, so pointers to it
// stay valid; a new name gets a zeroed record appended. name points at the list's own copy, and a
// null label falls back to the name.
int _addKind(_BklContext* c, const char* name, const char* label, BklAnnotCreate create, BklAnnotDestroy destroy,
             BklAnnotPrint print, int integer, void* clientData) {
    _BklAnnotKind* k = (_BklAnnotKind*)ILISTinqDataByFName(c->annotKinds, name);
    bool fresh = !k;
    if (fresh) {
        k = (_BklAnnotKind*)OScalloc(sizeof(_BklAnnotKind));
        if (!k) return -1;
        if (!ILISTaddL(c->annotKinds, name, k)) {
            OSfree(k);
            return -1;
        }
    }
    k->create = create;
    k->destroy = destroy;
    k->print = print;
    k->integer = integer;
    k->clientData = clientData;
    k->name = ILISTinqNameByFName(c->annotKinds, name);
    k->label = STRPOOLadd(c->pool, label ? label : name, nullptr);
    return 0;
}

}  // namespace

// A known name keeps its record, and a new name takes one from the context arena. Registering
// again overwrites all five functions and the client data, nulls included.
int _BKLaddScript(_BklContext* c, const char* name, BklScriptConstruct construct, BklScriptRefresh refresh,
                  BklScriptDestroy destroy, BklScriptPrint print, void* clientData) {
    if (!_BKLisLive(c) || !name) return -1;
    _BklScriptRecord* r = (_BklScriptRecord*)STRPOOLfind(c->scripts, name);
    if (!r) {
        r = (_BklScriptRecord*)FALLOCalloc(c->arena, sizeof(_BklScriptRecord), 1);
        if (!r) return -1;
    }
    r->construct = construct;
    r->refresh = refresh;
    r->destroy = destroy;
    r->print = print;
    r->clientData = clientData;
    r->name = STRPOOLadd(c->scripts, name, r);
    return 0;
}

int BKLaddScript(_BklContext* c, const char* name, BklScriptConstruct construct, BklScriptRefresh refresh,
                 BklScriptDestroy destroy, void* clientData) {
    return _BKLaddScript(c, name, construct, refresh, destroy, nullptr, clientData);
}

// -1 for a dead context or an unknown name; the print function is not handed out.
int BKLgetScriptFunctions(_BklContext* c, const char* name, BklScriptConstruct* construct, BklScriptRefresh* refresh,
                          BklScriptDestroy* destroy, void** clientData) {
    if (!_BKLisLive(c) || !name) return -1;
    _BklScriptRecord* r = (_BklScriptRecord*)STRPOOLfind(c->scripts, name);
    if (!r) return -1;
    if (construct) *construct = r->construct;
    if (refresh) *refresh = r->refresh;
    if (destroy) *destroy = r->destroy;
    if (clientData) *clientData = r->clientData;
    return 0;
}

// A null create removes the kind and frees its record instead of registering it; removing an
// unknown name still returns 0.
int _BKLaddAnnotScript(_BklContext* c, const char* name, const char* label, BklAnnotCreate create,
                       BklAnnotDestroy destroy, BklAnnotPrint print, int integer, void* clientData) {
    if (!_BKLisLive(c) || !name) return -1;
    if (!create) {
        _BklAnnotKind* k = (_BklAnnotKind*)ILISTinqDataByFName(c->annotKinds, name);
        if (k) {
            ILISTdelByFName(c->annotKinds, name);
            OSfree(k);
        }
        return 0;
    }
    return _addKind(c, name, label, create, destroy, print, integer, clientData);
}

int BKLaddAnnotScript(_BklContext* c, const char* name, BklAnnotCreate create, void*, BklAnnotDestroy destroy,
                      void* clientData) {
    // The label is the name and the integer is 0; the unnamed argument is ignored.
    return _BKLaddAnnotScript(c, name, name, create, destroy, nullptr, 0, clientData);
}

// -1 when the kind is not registered; ignored always comes back null.
int BKLgetAnnotScriptFunctions(_BklContext* c, const char* name, BklAnnotCreate* create, void** ignored,
                               BklAnnotDestroy* destroy, void** clientData) {
    _BklAnnotKind* k = _BKLinqAnnotKind(c, name);
    if (!k) return -1;
    if (create) *create = k->create;
    if (ignored) *ignored = nullptr;
    if (destroy) *destroy = k->destroy;
    if (clientData) *clientData = k->clientData;
    return 0;
}

_BklAnnotKind* _BKLinqAnnotKind(_BklContext* c, const char* name) {
    if (!_BKLisLive(c) || !name) return nullptr;
    return (_BklAnnotKind*)ILISTinqDataByFName(c->annotKinds, name);
}

// Without a context, only the error kind is accepted, and it sets the default error callback. A
// list kind installs _dispatcher as the function with the list as client data, so
// BKLinqApplicationCallback then returns those rather than the registered function.
int _BKLaddApplicationCallback(_BklContext* c, int kind, BklCallback function, void* clientData) {
    if (!c) {
        if (kind != BKL_CALLBACK_ERROR) return -1;
        _BKLsetDefaultErrorCallback(function, clientData);
        return 0;
    }
    if (!_BKLisLive(c) || kind < 0 || kind >= BKL_CALLBACK_KINDS) return -1;
    if (_isListenerKind(kind)) {
        _Ilist* list = (_Ilist*)c->callbacks[kind].clientData;
        if (_addListener(&list, (void*)function, clientData) != 0 && !list) return -1;
        c->callbacks[kind].function = (BklCallback)_dispatcher;
        c->callbacks[kind].clientData = list;
        return 0;
    }
    c->callbacks[kind].function = function;
    c->callbacks[kind].clientData = clientData;
    return 0;
}

int BKLaddApplicationCallback(_BklContext* c, int kind, BklCallback function, void* clientData) {
    return _BKLaddApplicationCallback(c, kind, function, clientData);
}

int _BKLinqApplicationCallback(_BklContext* c, int kind, BklCallback* function, void** clientData) {
    if (!_BKLisLive(c) || kind < 0 || kind >= BKL_CALLBACK_KINDS) return -1;
    if (function) *function = c->callbacks[kind].function;
    if (clientData) *clientData = c->callbacks[kind].clientData;
    return 0;
}

int BKLinqApplicationCallback(_BklContext* c, int kind, BklCallback* function, void** clientData) {
    return _BKLinqApplicationCallback(c, kind, function, clientData);
}

// 0 when the kind is out of range or has no function; for list kinds, the dispatcher's 0.
int _BKLcallApplicationCallback(_BklContext* c, int kind, intptr_t a, intptr_t b, intptr_t cc, intptr_t d) {
    if (!_BKLisLive(c) || kind < 0 || kind >= BKL_CALLBACK_KINDS || !c->callbacks[kind].function) return 0;
    return c->callbacks[kind].function(c, c->callbacks[kind].clientData, a, b, cc, d);
}

// Only list kinds own their client data; for the others it belongs to the application and is just
// cleared.
void _BKLdestroyAllApplicationCallbackVectors(_BklContext* c) {
    if (!c) return;
    for (int kind = 0; kind < BKL_CALLBACK_KINDS; kind++) {
        if (_isListenerKind(kind)) _freeListeners((_Ilist*)c->callbacks[kind].clientData);
        c->callbacks[kind].function = nullptr;
        c->callbacks[kind].clientData = nullptr;
    }
}

// Kind 0 is a listener list run by _bookDispatcher; kind 1 holds one function, the TOC callback,
// replaced on each call.
int BKLaddBookCallback(_BklBook* book, int kind, BklBookCallback function, void* clientData) {
    if (!book || (kind != 0 && kind != 1)) return -1;
    if (kind == 0) {
        _Ilist* list = (_Ilist*)book->callbacks[0].clientData;
        if (_addListener(&list, (void*)function, clientData) != 0 && !list) return -1;
        book->callbacks[0].function = (BklBookCallback)_bookDispatcher;
        book->callbacks[0].clientData = list;
        return 0;
    }
    book->callbacks[1].function = function;
    book->callbacks[1].clientData = clientData;
    return 0;
}

int BKLinqBookCallback(_BklBook* book, int kind, BklBookCallback* function, void** clientData) {
    if (!book || (kind != 0 && kind != 1)) return -1;
    if (function) *function = book->callbacks[kind].function;
    if (clientData) *clientData = book->callbacks[kind].clientData;
    return 0;
}

int BKLsetTocCallback(_BklBook* book, BklBookCallback function, void* clientData) {
    return BKLaddBookCallback(book, 1, function, clientData);
}

int BKLinqTocCallback(_BklBook* book, BklBookCallback* function, void** clientData) {
    return BKLinqBookCallback(book, 1, function, clientData);
}

// Only kind 0 owns anything; kind 1 is left as set.
void _BKLdestroyAllBookCallbackVectors(_BklBook* book) {
    if (!book) return;
    _freeListeners((_Ilist*)book->callbacks[0].clientData);
    book->callbacks[0].function = nullptr;
    book->callbacks[0].clientData = nullptr;
}

// The context is not used: the function goes to the script that SCRIPTinqInternalId returns.
int BKLaddPropertyValueFunction(_BklContext*, const char* name, BklPropertyValueFunction function) {
    _Script* script = SCRIPTinqInternalId();
    if (!script || !name || !function) return -1;
    return SCRIPTaddFunction(script, name, function) ? 0 : -1;
}

// The book is the first in the context's pool whose element tree is the script's current one, or
// null when none matches or the context is dead. Always returns 0.
int BKLgetCurrentValues(_BklContext* c, _BklBook** book, const char** bookName, eid* element) {
    _Et* et = nullptr;
    eid e = 0;
    SCRIPTgetInfo(&et, nullptr, &e, nullptr);
    if (element) *element = e;
    if (bookName) *bookName = et ? ETgetName(et, 0) : nullptr;
    if (book) {
        *book = nullptr;
        if (_BKLisLive(c) && et) {
            char* key;
            void* data;
            STRPOOLstartSeq(c->books);
            while (STRPOOLnextSeq(c->books, &key, &data)) {
                if (data && ((_BklBook*)data)->et == et) {
                    *book = (_BklBook*)data;
                    break;
                }
            }
        }
    }
    return 0;
}

// One custom inline object per context: each call replaces all three procedures and the client
// data.
int BKLaddCustomInlineScript(_BklContext* c, BklInlineProc create, BklInlineProc refresh, BklInlineProc destroy,
                             void* clientData) {
    if (!_BKLisLive(c)) return -1;
    c->inlineCreate = create;
    c->inlineRefresh = refresh;
    c->inlineDestroy = destroy;
    c->inlineClientData = clientData;
    return 0;
}

void _BKLinitScripts(_BklContext* c) {
    // The special elements: the reader windows install their handlers over these records; a context
    // without a display keeps the names and client data only.
    static const char* const kScripts[] = {"xol-raster", "xol-vector", "xol-launch", "xol-link",
                                           "xol-note",   "xol-table",  "xol-footnote", "xol-reveal"};
    // Every special element is registered with null functions. Raster and vector keep their own
    // pooled name as client data, table and footnote keep a pooled PATHget path, and the rest keep
    // null.
    for (const char* name : kScripts) {
        void* client = nullptr;
        if (!strcmp(name, "xol-raster") || !strcmp(name, "xol-vector"))
            client = STRPOOLadd(c->pool, name, nullptr);
        else if (!strcmp(name, "xol-table"))
            client = STRPOOLadd(c->pool, PATHget(86, nullptr), nullptr);
        else if (!strcmp(name, "xol-footnote"))
            client = STRPOOLadd(c->pool, PATHget(85, nullptr), nullptr);
        _BKLaddScript(c, name, nullptr, nullptr, nullptr, nullptr, client);
    }
    // The annotation kinds with their catalogue labels.
    struct Kind {
        const char* name;
        int label;
        int integer;
        intptr_t client;
    };
    // Each kind goes straight to _addKind with a null create, since _BKLaddAnnotScript would take
    // a null create as removal.
    static const Kind kKinds[] = {{"bookmark", 324, -1, 1}, {"hyperlink", 325, 2, 2}, {"note", 323, 0, 0}};
    for (const Kind& k : kKinds) {
        char* text = nullptr;
        // The label is the catalogue message whose number is in label; if ERRmessage leaves text
        // null, _addKind labels the kind with its name.
        if (k.label == 324) ERRmessage(nullptr, 324, &text, nullptr);
        if (k.label == 325) ERRmessage(nullptr, 325, &text, nullptr);
        if (k.label == 323) ERRmessage(nullptr, 323, &text, nullptr);
        _addKind(c, k.name, text, nullptr, nullptr, nullptr, k.integer, (void*)k.client);
    }
}
