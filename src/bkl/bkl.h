// The book toolkit: the C-style interface on which the book reader and the web gateway are built.
//
// A context (_BklContext) is one use of the toolkit: it opens books (reference counted), keeps the
// registries of special-element scripts and annotation kinds, the application callback vector, the
// style-sheet cache, histories and plug-ins, and writes the per-process message log. A context made by
// BKLnewContextServer has no display: every display-bound step is skipped, and the toolkit never reaches
// the GUI libraries. A context with a display reaches the GUI half only through the hook table that the
// GUI half installs (BKLsetGuiHooks); without that table no display context can be made (last error 2).
//
// Conventions: functions fail by their result (-1, 0 or null); constructors, book opens and queries also
// leave a code in the process-wide last error (BKLgetError). Numbered messages of a context go to its error
// package "bkl", are appended to the per-process log "PRIVATE/mvt.PID" (PID the full process id, file
// mode 0600, never followed through a symbolic link) and reach the application's error callback; without
// one, messages below 2000 and from 6000 on are printed on standard error (never standard output, which is
// the response of a CGI program).
//
// Forms chosen for the reader windows, the callers of most of these functions (default arguments keep the
// other forms compiling where possible):
// - _BKLaddAnnotScript(context, name, label, create, destroy, print, integer, clientData): the windows' form
//   (no unused fifth function). BKLaddAnnotScript keeps its short form.
// - BKLaddCustomInlineScript(context, create, refresh, destroy, clientData): the windows' three procedures.
// - _BKLnewQuery(book, text, flags): the third argument is accepted (default 0) and not used.
// - Creation flag 0x2 (several journal and collection windows) and 0x200 (a main window is required) are
//   kept in the context's flags as given (bit 0x2 is not cleared); open flag 0x80 marks the help book; the
//   last error may be -1.
// - The context keeps a pooled help collection directory (BKLsetHelpDir / field helpDir).
//
// Process-wide state: the error module has one message callback for every package. The toolkit installs
// its handler there once and tells its contexts apart by the reporting context that every toolkit report
// names (_BKL_REPORT), so a context's messages reach that context's log and callback, and the handler
// never refers to a destroyed context. The script interpreter, the value-name tables and the other
// clean-up procedures of the process run only when the last context is destroyed.
//
// Differences from the older behaviour, for safety:
// - An empty or missing private directory is an error (null, last error 1, message 6261), never "/tmp".
//   The private directory is created mode 0700 and the public one 0755.
// - Book names holding "/", "..", or control bytes are refused at open (message 2268, last error 6).
// - The attribute lookup of BKLgetElement refuses names that are not plain names, and values holding a
//   quote of either kind, a wildcard ("*", "?") or a complete "[...]" or "{...}" group, or longer than the
//   254 characters a quoted query value keeps (message 2269), so that a value can never change the query
//   it is put into ("C*" would find the element whose ID is "COAST").
// - Contexts of one process with one private directory share the log file; it is removed with the last of
//   them, not with the first.
// - History and annotation files escape markup characters, and saves go through a temporary file that is
//   renamed over the old one.
#ifndef TAVORIN_BKL_BKL_H
#define TAVORIN_BKL_BKL_H

#include <stdint.h>

#include "engine/et.h"
#include "engine/index.h"

struct _Falloc;
struct _Err;
struct _Strpool;
struct _Ilist;
struct _Hash;
struct _Index;
struct _IndexQuery;
struct _Annot;
struct _Styles;
struct _Dil;
struct _DilQuery;
struct _Hist;
class PluginPool;
class Plugin;

struct _BklContext;
struct _BklBook;
struct _BklView;
struct _BklTocView;

// Magic words of live and destroyed contexts and books.
#define BKL_MAGIC_LIVE 0xa712a712u
#define BKL_MAGIC_DEAD 0xa711a711u

// Open flags of a book.
#define BKL_OPEN_CONTENTS 0x1      // a contents pane in the initial view
#define BKL_OPEN_VIEW 0x2          // an initial view (display only)
#define BKL_OPEN_HELP 0x80         // the help book
#define BKL_OPEN_QUERY_CANCELLED 0x100
#define BKL_OPEN_QUERY_RUNNING 0x200
#define BKL_OPEN_REUSE 0x10000     // accept a book that is already open
#define BKL_DESTROY_FORCE 0x20000  // destroy whatever the reference count
// State of a book while a query runs on it: its destruction was asked for (and forced) and waits for the
// query to return; a view's query runner carries the waiting destruction out itself (QUERY_HELD).
#define BKL_OPEN_DESTROY_PENDING 0x1000000
#define BKL_OPEN_DESTROY_FORCED 0x2000000
#define BKL_OPEN_QUERY_HELD 0x4000000
// The reader went on without the book's annotation changes that could not be saved: its close does not
// try them again.
#define BKL_OPEN_ANNOTS_GIVEN_UP 0x8000000

// Creation flags of a context.
#define BKL_CONTEXT_SPLASH 0x1
#define BKL_CONTEXT_MULTI 0x2        // several journal and collection windows
#define BKL_CONTEXT_MAIN_WINDOW 0x200

// Application callbacks: (context, client data, four pointer-sized values).
typedef int (*BklCallback)(_BklContext* context, void* clientData, intptr_t a, intptr_t b, intptr_t c,
                           intptr_t d);
// Book callbacks: (book, client data, two values).
typedef int (*BklBookCallback)(_BklBook* book, void* clientData, intptr_t a, intptr_t b);
#define BKL_CALLBACK_KINDS 19
#define BKL_CALLBACK_ERROR 3
#define BKL_CALLBACK_BOOK_OPENED 11

struct _BklCallbackPair {
    BklCallback function;
    void* clientData;
};
struct _BklBookCallbackPair {
    BklBookCallback function;
    void* clientData;
};

// Handlers of special-element scripts and annotation kinds (the reader windows supply them).
typedef void* (*BklScriptConstruct)(_BklView* view, void* clientData, void* exref, eid element, const char* args);
typedef void (*BklScriptDestroy)(_BklView* view, void* data, void* exref, eid element);
typedef void (*BklScriptRefresh)(_BklView* view, void* data, void* exref, eid element);
typedef void (*BklScriptPrint)(void* print, void* clientData, eid element, const char* args);
typedef void* (*BklAnnotCreate)(_BklBook* book, void* clientData, const char* text, int access, eid element,
                                const char* a, const char* b, _BklView* view);
typedef void (*BklAnnotDestroy)(_BklBook* book, void* clientData, eid element, int access, const char* text);
typedef void (*BklAnnotPrint)(void* print, void* clientData, eid element, const char* a, const char* b);
typedef void* (*BklInlineProc)(void* view, void* clientData, intptr_t a, intptr_t b);

struct _BklScriptRecord {
    BklScriptConstruct construct;
    BklScriptDestroy destroy;
    BklScriptRefresh refresh;
    BklScriptPrint print;
    void* clientData;
    char* name;
};
struct _BklAnnotKind {
    BklAnnotCreate create;
    BklAnnotDestroy destroy;
    BklAnnotPrint print;
    int integer;
    void* clientData;
    char* name;
    char* label;
};

// The three message dialogs of a context with a display.
enum BklDialog { BKL_DIALOG_WAIT = 0, BKL_DIALOG_ERROR = 1, BKL_DIALOG_QUESTION = 2, BKL_DIALOG_COUNT = 3 };

// The GUI half's services. Installed once per process by the GUI half; the core calls them only for a
// context that has an application object. Hooks that can fail return a result the core acts on; a hook
// left null is a step the GUI half does not take.
struct _BklGuiHooks {
    // Builds the application object: kind 0 from (argc, argv, resourceArg), 1 from (className, appName,
    // display, appContext); null on failure.
    void* (*newApp)(int kind, int argc, char** argv, const char* a, const char* b, void* display, void* appContext,
                    const char* dataDir);
    void (*destroyApp)(void* app);
    const char* (*lookupString)(void* app, int number, int flag);
    void (*nextEvents)(void* app);
    void (*startWait)(void* app);
    void (*endWait)(void* app);
    void (*beep)(void* app, int a, int b);
    void (*mainLoop)(void* app);
    void (*showError)(_BklContext* context, const char* text);
    void (*setResource)(void* app, const char* name, intptr_t value);
    intptr_t (*getResource)(void* app, const char* name, intptr_t current);
    // Names the faults of the user's settings file (its lines that set nothing) to the reporting context.
    void (*reportSettings)(void* app);
    double (*pixelsPerPoint)(void* app);
    void (*destroyView)(_BklView* view);
    void (*destroyTocView)(_BklTocView* view);
    void (*deleteWindow)(void* window);
    // Registers the reader windows' handlers of the standard special elements and annotation kinds.
    void (*registerStandardHandlers)(_BklContext* context);
    // The message-log window: appends a line; shows the log file (creating the window when needed).
    void (*appendLogWindow)(void* window, const char* text);
    void* (*showLogWindow)(_BklContext* context, const char* path, void* window);
    // The X display and application context of the application object; a window object on a widget.
    void (*inqDisplay)(void* app, void** display, void** appContext);
    void* (*buildWinObj)(void* app, void* widget);
    // Adds an event to a history window (collection: the folder of the collection of its book); 0, or -1
    // when the window refuses it.
    int (*addHistoryWindowItem)(void* window, const char* title, int genre, const char* vbook, const char* book,
                                int revision, const char* view, long root, long element, long time,
                                const char* collection);
    // The display-bound start of a context: the application object learns the data directory and takes the
    // toolkit's help handler, and the colour and font caches are made (context->colors, context->fonts);
    // 0, or -1 when they cannot be made (the context is then not made, last error 2).
    int (*startContext)(_BklContext* context, const char* dataDir);
    // Releases what startContext made.
    void (*endContext)(_BklContext* context);
    // The splash window: shown (1) or taken down (0).
    void (*splash)(void* app, int show);
    // One of the context's message dialogs (BklDialog); null when it cannot be made.
    void* (*newDialog)(void* app, int kind);
    void (*destroyDialog)(void* dialog);
    // The wait dialog shows catalogue message `number`, or goes down for 0; 0, or -1 when it cannot.
    int (*waitMessage)(void* app, void* dialog, int number);
    // The views of a book. newView makes a view (name, title or null for the catalogue's, document name,
    // root element, callback, client data, flags) and gives it, or null when it cannot be made;
    // setActiveView makes it the book's active view; mapView maps and raises its window; both give 0, or
    // -1 on failure. raiseAllViews maps and raises the window of every view of the book.
    _BklView* (*newView)(_BklBook* book, const char* name, const char* title, const char* documentName, long root,
                         void* callback, void* clientData, long flags);
    int (*setActiveView)(_BklBook* book, _BklView* view);
    int (*mapView)(_BklView* view);
    void (*raiseAllViews)(_BklBook* book);
    // After an annotation change: rebuilds every view of the book that shows the element; refills the
    // annotation window of every view of the book that has one.
    void (*redrawAllViewsEID)(_BklBook* book, eid element);
    void (*resetAllAwins)(_BklBook* book);
    // Closes every special-element instance of a view (each instance's destroy function is called).
    void (*closeAllExrefs)(_BklView* view);
    // Runs what has arrived, paced: called again and again by a long running query, it reads the
    // connection only now and then (nextEvents reads and synchronises on every call).
    void (*pacedEvents)(void* app);
};
void BKLsetGuiHooks(const _BklGuiHooks* hooks);
const _BklGuiHooks* BKLinqGuiHooks(void);

struct _BklGui {
    void* display;
    void* appContext;
    void* widget;
};

struct _BklContext {
    _Falloc* arena;
    uint32_t magic;
    _Err* err;
    void* errorLogWindow;
    void* app;  // application object; null without a display
    void* colors;
    void* fonts;
    _Strpool* pool;
    _Ilist* styleCache;
    // What each cached sheet's file was when it was read (device, inode, size, times), by the cache's path:
    // a cached sheet is handed out only while its file is still that file (sheets.cpp).
    void* styleCacheStamps;
    long creationTime;
    char* buffer1;  // 256 bytes: book keys
    char* buffer2;  // 256 bytes: script-event titles, resolved collection directories
    char* buffer3;  // 256 bytes: style-sheet keys
    char* buffer4;  // 1024 bytes: the windows' scratch
    intptr_t options[7];
    long flags;
    char* bookDbases;
    _Strpool* cachedColls;
    _Strpool* scannedColls;
    char* dataDir;
    char* privateDir;
    char* publicDir;
    char* helpDir;
    _BklCallbackPair callbacks[BKL_CALLBACK_KINDS];
    _Strpool* scripts;
    _Ilist* annotKinds;
    BklInlineProc inlineCreate;
    BklInlineProc inlineRefresh;
    BklInlineProc inlineDestroy;
    void* inlineClientData;
    _Strpool* books;
    _Hash* histories;
    void* mainWindow;
    _Ilist* colWindows;
    void* dialogs[BKL_DIALOG_COUNT];
    PluginPool* plugins;
    char logPath[256];
    // The style sheet file that the first view of a book being opened could not load (missing, or there
    // and unreadable), so that the failure names it; empty otherwise.
    char missingSheet[256];
    // The style sheet file being read, while it is read (else null): the first message reported for this
    // context meanwhile is preceded by one that names the file (its own messages give only lines).
    const char* sheetReading;
    bool sheetNamed;
    // The faults of the context's sheets met while their styles were computed outside a reporting call (the
    // text laid out or printed): each sheet file and message once (_BKLfirstSheetFault).
    void* sheetFaults;
    // The first message reported for this context while a book is being opened (a book file that cannot be
    // opened or is not a regular file), so that the failure box gives the reason; empty otherwise.
    bool collectingOpenReason;
    char openReason[512];
    // While the user's annotation files are saved: each message reported for this context is kept in
    // saveReason (the last one), so that a save that fails can be told with its reason. After an
    // annotation is added or deleted, saveReason holds the message of the first file that could not be
    // saved, or is empty when every file was saved.
    bool collectingSaveReason;
    char saveReason[512];
    // Queries of the context's books under evaluation (they let display events through), and a
    // destruction asked for meanwhile: it waits until the last of them has returned (1), and the process
    // then ends with exitStatus (2).
    int queriesRunning;
    int destroyWaiting;
    int exitStatus;
};

struct _BklBook {
    _BklContext* context;
    uint32_t magic;
    _Falloc* arena;
    char* alias;  // 129 bytes
    long flags;
    int32_t refCount;
    _Et* et;
    _BklView* activeView;
    _Index* index;
    _Strpool* views;
    _Strpool* tocViews;
    _Strpool* vars;
    _Annot* annots;
    _Strpool* annotInstances;
    _BklBookCallbackPair callbacks[2];
    char* annotPath1;  // 256 bytes each
    char* annotPath2;
    // The first annotation file found made on another compile of the book (256 bytes), empty when none:
    // its annotations are not shown, and the annotation window says so.
    char* unplacedAnnots;
};

// The part of a view the core reads (the views themselves belong to the GUI half).
struct _BklView {
    _BklBook* book;
    uint32_t magic;
    char* name;
    eid root;
    eid top;
    _Hist* history;
    int historyState;
    char textSheetKey[64];
    char tocSheetKey[64];
    _Styles* textSheet;
    _Styles* tocSheet;
    _Strpool* vars;
};
struct _BklTocView {
    _BklBook* book;
    uint32_t magic;
};

// ---- context (versions, options, rc keys, search path)
_BklContext* BKLnewContextServer(const char* dataDir, const char* privateDir, const char* publicDir, long flags);
_BklContext* BKLnewContext(int argc, char** argv, const char* dataDir, const char* resourceArg,
                           const char* privateDir, const char* publicDir, long flags);
_BklContext* BKLnewContextFromX(const char* className, const char* appName, const char* dataDir,
                                const char* privateDir, const char* publicDir, long flags, void* display,
                                void* appContext);
_BklContext* BKLnewContextFromGUI(const char* className, const char* appName, const char* dataDir,
                                  const char* privateDir, const char* publicDir, long flags, _BklGui* gui);
void BKLdestroyContext(_BklContext* context);
// Carries out a destruction of the context that waited for its queries, once none runs any more; then
// ends the process when the destruction was asked for with an exit. 1 when the context is gone, else 0.
int _BKLfinishWaitingDestroy(_BklContext* context);
// Destroys the context and ends the process with the status; while a query of the context runs, both
// wait until it has returned (this then returns).
void _BKLdestroyContextAndExit(_BklContext* context, int status);
const char* BKLinqVersion(void);
int BKLinqLibraryVersion(int* major, int* minor);
int BKLcheckLibraryVersion(int major, int minor);
int BKLsetMaxFds(void);
int BKLsetOption(_BklContext* context, int slot, int value);
int BKLsetOption(_BklContext* context, int slot, long value);
int BKLsetOption(_BklContext* context, int slot, const char* value);
intptr_t BKLgetOption(_BklContext* context, int slot);
int BKLreadOption(_BklContext* context, const char* rcFile, const char* envName, const char* key, char* buffer,
                  int size);
int BKLsetBookDatabases(_BklContext* context, const char* path);
const char* BKLinqBookDatabases(_BklContext* context);
int BKLsetHelpDir(_BklContext* context, const char* dir);
// Number of live contexts in the process.
int BKLinqContextCount(void);

// ---- errors and the message log
void _BKLsetError(int code);
int BKLgetError(void);
int BKLsetErrCallback(_BklContext* context, BklCallback function, void* clientData);
void _BKLsetDefaultErrorCallback(BklCallback function, void* clientData);
void _BKLerrorHandler(void* data, const char* packageName, const char* text, int number);
void BKLerrorBox(_BklContext* context, int number, ...);
void _BKLerrorBox(_BklContext* context, int number, ...);
void _BKLshowError(_BklContext* context, const char* text);
void _BKLshowErrorBox(_BklContext* context);
// The per-process log file of the context (empty when it has no usable private directory).
const char* _BKLinqLogPath(_BklContext* context);
// Names the context whose package is reporting; returns the previous one (see _BKL_REPORT).
_BklContext* _BKLsetReporting(_BklContext* context);
#define _BKL_REPORT(context, call)                             \
    do {                                                       \
        _BklContext* _bklSaved = _BKLsetReporting(context);    \
        call;                                                  \
        _BKLsetReporting(_bklSaved);                           \
    } while (0)

// ---- books
_BklBook* BKLnewBook(_BklContext* context, const char* dbase, const char* name, BklBookCallback callback,
                     void* clientData, long flags);
_BklBook* _BKLnewBook(_BklContext* context, const char* dbase, const char* name, const char* documentName,
                      long flags, bool showWait);
_BklBook* _BKLnewBookHook(_BklContext* context, const char* dbase, const char* name, const char* documentName,
                          long flags);
_BklBook* BKLopenCachedBook(_BklContext* context, const char* dbase, const char* name);
int BKLcloseCachedBook(_BklBook* book);
int BKLdestroyBook(_BklBook* book);
int _BKLdestroyBook(_BklBook* book, bool showWait);
int _BKLdestroyBookWithFlags(_BklBook* book, bool showWait, long flags);
int _BKLhandleDestroyBook(_BklBook* book, long flags);
// Carries out a destruction that waited for the book's query: 1 when the book was destroyed (it is gone),
// 0 when none waited or the book was taken again meanwhile.
int _BKLhandlePendingBookDestroy(_BklBook* book);
const char* _BKLfindDbase(_BklContext* context, char* buffer, const char* name);
_BklBook* BKLgetBook(_BklContext* context, const char* dbase, const char* name);
_BklBook* _BKLgetBook(_BklContext* context, const char* dbase, const char* name);
_BklView* BKLgetView(_BklContext* context, const char* dbase, const char* name, const char* viewName, long root);
_BklView* _BKLgetView(_BklContext* context, const char* dbase, const char* name, const char* viewName, long root);
_BklTocView* BKLgetTocView(_BklContext* context, const char* dbase, const char* name, const char* viewName,
                           long root);
int _BKLisObjectSane(_BklContext* context, _BklBook* book, _BklView* view);
_BklContext* BKLinqContext(_BklBook* book);
const char* BKLinqBookName(_BklBook* book);
const char* BKLinqBookDbase(_BklBook* book);
const char* BKLinqBookAlias(_BklBook* book);
int BKLsetBookAlias(_BklBook* book, const char* alias);
// The value of a book variable ("book_dir", "fig_dir", "book_name", "coll_dir"), or null.
const char* BKLinqBookVariable(_BklBook* book, const char* name);
// 1 when name may be used as a book name (no "/", no "..", no control bytes, not empty).
int _BKLisSafeBookName(const char* name);

// ---- element access
int BKLgetNodeInfo(_BklBook* book, eid element);
char* BKLgetTag(_BklBook* book, eid element, char* buffer, int len);
char* BKLgetFullTag(_BklBook* book, eid element, char* buffer, int len);
char* BKLgetAttributes(_BklBook* book, eid element, char* buffer, int len);
char* BKLgetAttr(_BklBook* book, eid element, const char* name, char* buffer, int len);
char* BKLgetText(_BklBook* book, eid element, char* buffer, int len);
// The text of the element's subtree, each SDATA entity reference as the character it stands for (ETsdataShown).
char* BKLgetAllText(_BklBook* book, eid element, char* buffer, int len);
eid BKLgetParent(_BklBook* book, eid element);
eid BKLgetFirstChild(_BklBook* book, eid element);
eid BKLgetRightSister(_BklBook* book, eid element);
eid BKLgetLeftSister(_BklBook* book, eid element);
eid BKLgetPrev(_BklBook* book, eid element);
eid BKLgetNext(_BklBook* book, eid element);
eid BKLgetNamedChild(_BklBook* book, eid element, const char* name);
eid BKLgetNamedAncestor(_BklBook* book, eid element, const char* name);
long BKLgetNumElements(_BklBook* book, eid element);
eid BKLgetLastElement(_BklBook* book, eid flag);
double BKLgetPosition(_BklBook* book, eid element, eid n);
char* BKLparseAttribute(_BklContext* context, const char* attributes, const char* name, char* buffer, int len);
eid BKLgetElement(_BklBook* book, const char* name, const char* value);
eid _BKLgetElement(_BklBook* book, const char* query);

// ---- style sheets, element scripts, index options
_Styles* _BKLloadSdb(_BklBook* book, const char* sheetName, int pathTemplate, char* keyOut, char useScale);
_Styles* _BKLloadSdb(_BklView* view, const char* sheetName, int pathTemplate, char* keyOut, char useScale);
void _BKLfreeStyleLru(_BklContext* context);
// Whether the message text is the first of its kind for the sheet file of the context (remembered).
bool _BKLfirstSheetFault(_BklContext* context, const char* sheet, const char* text);
eid _BKLgetTitleElement(_BklBook* book, _Styles* styles, eid element);
// The element's text into buffer (len bytes, terminated), as the sheet shows it: each SDATA entity reference
// is the text the sheet gives it, or the character it stands for (STYLESshownSdata; sheet may be null).
char* _BKLgetElementText(_Et* et, eid element, char* buffer, int len, _Styles* sheet = nullptr);
int _BKLgetScriptProp(_BklView* view, _BklBook* book, _BklBook* destBook, _Styles* styles, eid element,
                      char* nameOut, char* argsOut, int len);
char* BKLgetElementScript(_BklView* view, eid element, char* nameOut, char* argsOut, int len);
char* BKLscriptEvaluate(_BklBook* book, eid element, const char* script, char* out, int len);
char* BKLmultiBookScriptEvaluate(_BklBook* book, _BklBook* destBook, eid element, const char* script, char* out,
                                 int len);
void _BKLupdateIndexOptions(_BklContext* context, _BklBook* book);
int _BKLpointsToPixels(_BklContext* context, double points);
// Splits a script text into its lower-cased name and its arguments (the split of _BKLgetScriptProp).
void _BKLsplitScript(const char* text, char* nameOut, char* argsOut, int len);

// ---- registries and callback vectors
int _BKLaddScript(_BklContext* context, const char* name, BklScriptConstruct construct, BklScriptRefresh refresh,
                  BklScriptDestroy destroy, BklScriptPrint print, void* clientData);
int BKLaddScript(_BklContext* context, const char* name, BklScriptConstruct construct, BklScriptRefresh refresh,
                 BklScriptDestroy destroy, void* clientData);
int BKLgetScriptFunctions(_BklContext* context, const char* name, BklScriptConstruct* construct,
                          BklScriptRefresh* refresh, BklScriptDestroy* destroy, void** clientData);
int _BKLaddAnnotScript(_BklContext* context, const char* name, const char* label, BklAnnotCreate create,
                       BklAnnotDestroy destroy, BklAnnotPrint print, int integer, void* clientData);
int BKLaddAnnotScript(_BklContext* context, const char* name, BklAnnotCreate create, void* ignoredFunction,
                      BklAnnotDestroy destroy, void* clientData);
int BKLgetAnnotScriptFunctions(_BklContext* context, const char* name, BklAnnotCreate* create, void** ignored,
                               BklAnnotDestroy* destroy, void** clientData);
// The registered kind record, or null.
_BklAnnotKind* _BKLinqAnnotKind(_BklContext* context, const char* name);
int _BKLaddApplicationCallback(_BklContext* context, int kind, BklCallback function, void* clientData);
int BKLaddApplicationCallback(_BklContext* context, int kind, BklCallback function, void* clientData);
int _BKLinqApplicationCallback(_BklContext* context, int kind, BklCallback* function, void** clientData);
int BKLinqApplicationCallback(_BklContext* context, int kind, BklCallback* function, void** clientData);
// Calls kind's callback (the dispatcher for listener kinds); 0 when none is set.
int _BKLcallApplicationCallback(_BklContext* context, int kind, intptr_t a, intptr_t b, intptr_t c, intptr_t d);
void _BKLdestroyAllApplicationCallbackVectors(_BklContext* context);
int BKLaddBookCallback(_BklBook* book, int kind, BklBookCallback function, void* clientData);
int BKLinqBookCallback(_BklBook* book, int kind, BklBookCallback* function, void** clientData);
int BKLsetTocCallback(_BklBook* book, BklBookCallback function, void* clientData);
int BKLinqTocCallback(_BklBook* book, BklBookCallback* function, void** clientData);
void _BKLdestroyAllBookCallbackVectors(_BklBook* book);
typedef void (*BklPropertyValueFunction)(char* result, int size, int argc, char** argv);
int BKLaddPropertyValueFunction(_BklContext* context, const char* name, BklPropertyValueFunction function);
int BKLgetCurrentValues(_BklContext* context, _BklBook** book, const char** bookName, eid* element);
int BKLaddCustomInlineScript(_BklContext* context, BklInlineProc create, BklInlineProc refresh,
                             BklInlineProc destroy, void* clientData);
void _BKLinitScripts(_BklContext* context);

// ---- iteration (snapshots; the objects may be destroyed during a walk)
_Ilist* BKLstartBookSequence(_BklContext* context);
_BklBook* BKLnextBookSequence(_Ilist* sequence);
void BKLdestroyBookSequence(_Ilist* sequence);
_Ilist* BKLstartViewSequence(_BklBook* book);
_BklView* BKLnextViewSequence(_Ilist* sequence);
void BKLdestroyViewSequence(_Ilist* sequence);
_Ilist* BKLstartTocViewSequence(_BklBook* book);
_BklTocView* BKLnextTocViewSequence(_Ilist* sequence);
void BKLdestroyTocViewSequence(_Ilist* sequence);
_Ilist* BKLstartColWinSequence(_BklContext* context);
void* BKLnextColWinSequence(_Ilist* sequence);
void BKLdestroyColWinSequence(_Ilist* sequence);

// ---- display services (no-ops without a display)
const char* BKLlookupString(_BklContext* context, int number, int flag);
void BKLnextEvents(_BklContext* context);
void BKLstartWait(_BklContext* context);
void BKLendWait(_BklContext* context);
void BKLbeep(_BklContext* context, int a, int b);
void BKLmainLoop(_BklContext* context);
void* _BKLbuildWinObj(_BklContext* context, _BklGui* gui);
_BklGui* _BKLbuildGUI(_BklContext* context, void* widget);
_BklGui* _BKLbuildGUIFromWindow(_BklContext* context, void* window, void* widgetOfWindow);
_BklGui* BKLinqGUI(_BklContext* context);
int BKLloadToc(_BklContext* context);
int BKLcreateLookupWindow(_BklContext* context);
int BKLmapLookupWindow(_BklContext* context);
int BKLunmapLookupWindow(_BklContext* context);
int BKLcreateAnnotationWindow(_BklContext* context);
int BKLmapAnnotationWindow(_BklContext* context);
int BKLunmapAnnotationWindow(_BklContext* context);

// ---- full-text and library queries
struct _BklQuery {
    _BklBook* book;
    _IndexQuery* query;
    int started;
    _IndexQueryFound cursor;  // the hit walk's position
};
struct _BklLibQuery {
    _Dil* dil;
    _DilQuery* query;
    int status;
    _BklContext* context;  // whose package names a book that cannot be searched
};
// A book released while its query runs (from the events the query processes) is destroyed when the query
// returns: the answer is then null with last error 12, and the book is gone.
_BklQuery* BKLnewQuery(_BklBook* book, const char* text);
// The third argument of the windows' form is accepted and not used.
_BklQuery* _BKLnewQuery(_BklBook* book, const char* text, int flags = 0);
_BklQuery* BKLmergeQueries(_BklQuery* query1, _BklQuery* query2, int op);
_BklQuery* BKLnewFakeQuery(_BklBook* book, int count, const eid* elements);
void BKLcancelQuery(_BklBook* book);
void BKLqueryCancel(_BklBook* book);
void _BKLqueryCancel(_BklBook* book);
void BKLdestroyQuery(_BklQuery* query);
void _BKLdestroyQuery(_BklQuery* query);
int BKLqueryStartSequence(_BklQuery* query);
int BKLqueryNextSequence(_BklQuery* query, eid* startElement, eid* endElement, long* startPosition,
                         long* endPosition);
long BKLqueryGetFreq(_BklQuery* query, eid element);
_BklLibQuery* BKLnewLibQuery(_BklContext* context, const char* collectionDir, const char* queryText, int flags);
// The hits of a book of the collection name. A book the collection index does not hold as it is compiled
// now (compiled again or added since the index was built: DILbookState) counts on its own index; with
// flags bit 2, so does one whose count the index can only estimate. -1 for a book that cannot be searched
// (its files cannot be read, it has no full-text index: message 4337 names it with the file and the reason
// on the context's package) and when nothing answers.
long BKLlibQuery(_BklLibQuery* libQuery, const char* name, const char* bookName, int flags);
void BKLdestroyLibQuery(_BklLibQuery* libQuery);
// Why the last BKLnewQuery or BKLnewLibQuery made no query because the query language refused its text
// (last error 12): the index's reason in the catalogue's words; "" after any other outcome. Each refusal
// is also reported on the context's package (_BKLreportRefusedQuery), so that it reaches the message log.
const char* BKLinqQueryProblem(void);
// Reports a query text refused for a reason on the context's package (message 3052, with the text and the
// reason): the message log and the context's error callback get it, at every refusal.
void _BKLreportRefusedQuery(_BklContext* context, const char* text, const char* reason);

// ---- annotations of a book
// Information record of an annotation.
struct _BklAnnotInfo {
    const char* title;
    const char* linkType;
    const char* owner;
    const char* targetType;
    const char* targetValue;
    long time;
    long isPublic;  // 1 when the annotation is public (access word 0)
};
int _BKLloadAnnots(_BklBook* book);
// Makes the folder path for private annotation files or notes (and every folder above it that is missing),
// the user's alone. 0, or -1 with errno set. Folders of the public folder are opened and made through
// _BKLopenPublicFolder (bklint.h).
int _BKLmakeAnnotDir(_BklContext* context, const char* path);
// Saves the user's annotation files of the kind: 0, or -1 when a file could not be written or its name
// does not fit (message 2271); _BKLaddAnnotation and BKLaddAnnotation then give -1 too, the annotation
// staying in the book's list while the book is open, its change kept for the next save of that file. The
// context's saveReason then holds the message of the file that failed (empty after a save that worked).
int _BKLsaveAnnots(_BklBook* book, eid element, int kind);
// Saves the book's annotation changes that earlier saves could not put into the user's files, each file
// that has some tried once: 0 when none is left, else -1, the context's saveReason holding the message of
// the first file that still could not be saved. The endings that close a book call it first; `show`
// rebuilds the views of elements whose annotations other readers changed (not for a book that closes).
int _BKLsavePendingAnnots(_BklBook* book, bool show = true);
// The same when the book closes with nobody to ask (the application or the process ending it): a change
// still unsaved is reported (6273, also on standard error) and lost with the book. Skipped for a book
// whose changes the reader went on without (BKL_OPEN_ANNOTS_GIVEN_UP).
void _BKLsaveAnnotsAtClose(_BklBook* book);
int _BKLaddAnnotation(_BklBook* book, eid element, eid otherElement, const char* title, int kind,
                      const char* linkType, const char* targetType, const char* targetValue);
int BKLaddAnnotation(_BklBook* book, eid element, const char* title, int kind, const char* linkType,
                     const char* targetType, const char* targetValue);
int _BKLremoveAnnotation(_BklBook* book, eid element, int n, int kind);
// Takes back the n-th annotation of element, just added by _BKLaddAnnotation and not saved: it leaves the
// book's list with its change, so that no later save writes it (no file is written now). 0, or -1 when
// there is none.
int _BKLtakeBackAnnotation(_BklBook* book, eid element, int n);
int BKLclearAnnotations(_BklBook* book);
int BKLsaveAnnotations(_BklBook* book, int which, const char* path);
int BKLloadAnnotations(_BklBook* book, const char* path);
int BKLstartAnnotationSequence(_BklBook* book, eid element);
int BKLnextAnnotationSequence(_BklBook* book, _BklAnnotInfo* info);
int BKLgetAnnotationInfo(_BklBook* book, _BklAnnotInfo* info, eid element, int n);
int BKLstartFullAnnotationSequence(_BklBook* book);
int BKLnextFullAnnotationSequence(_BklBook* book, eid* element, _BklAnnotInfo* info);

// ---- toolkit histories and event recording
struct _BklHistory {
    _BklContext* context;
    void* window;
    _Hist* list;
    int serial;
};
_BklHistory* BKLnewHistory(_BklContext* context, int maxSize);
void BKLdestroyHistory(_BklHistory* history);
void _BKLdestroyHistory(_BklHistory* history);
int BKLtoggleHistory(_BklHistory* history, int on);
int BKLaddHistoryItem(_BklHistory* history, int position, _BklView* view, eid element, const char* title);
int BKLdeleteHistoryItem(_BklHistory* history, int n);
int _BKLdeleteHistoryItem(_Hist* list, int n);
int BKLsaveHistory(_BklHistory* history, const char* path);
int BKLloadHistory(_BklHistory* history, const char* path);
int BKLinqHistorySerialNumber(_BklHistory* history);
int BKLinqHistorySize(_BklHistory* history);
const char* BKLinqHistoryBook(_BklHistory* history, int n);
const char* BKLinqHistoryView(_BklHistory* history, int n);
long BKLinqHistoryRoot(_BklHistory* history, int n);
long BKLinqHistoryElement(_BklHistory* history, int n);
const char* BKLinqHistoryTitle(_BklHistory* history, int n);
int _BKLaddHistoryItem(_Hist* list, int position, _BklView* view, eid element, const char* title, int genre);
int _BKLcopyHistoryItem(_Hist* list, int n);
int _BKLrecordLocationEvent(_BklView* view, eid element);
int _BKLrecordScriptEvent(_BklView* view, eid element, const char* scriptName, const char* arguments);
int _BKLrecordSimpleEvent(_BklView* view, eid element, const char* title, int genre);
int _BKLsnapshotView(_BklView* view);
int _BKLsnapshotItem(_BklView* view, void* historyWindow);
int _BKLremapHistItem(_BklBook* book, const char* virtualBookName, eid* element, eid* root);

// ---- plug-ins
// The record handed to BKLpluginInit and to every plug-in's init entry point; its first word is the
// context. Applications may extend it by embedding it first in a record of their own.
struct _BklPluginInfo {
    _BklContext* context;
};
typedef void (*BklPluginDestroyFunction)(intptr_t value);
int BKLpluginInit(_BklPluginInfo* info, const char* pluginList, const char* searchPath);
int _BKLpluginAddList(_BklPluginInfo* info, const char* pluginList);
int BKLpluginAdd(_BklPluginInfo* info, const char* name, const char* initName, const char* destroyName);
int BKLpluginSetDestroyCallback(Plugin* plugin, BklPluginDestroyFunction function);
BklPluginDestroyFunction BKLpluginInqDestroyCallback(Plugin* plugin);

#endif
