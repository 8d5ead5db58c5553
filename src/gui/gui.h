// The application object of a GUI process: one per process. It owns (or adopts) the X display connection and
// the Xt application context, a hidden application shell that parents every top-level window, a shared
// graphics context for pixmap work, the pixels-per-point factors, the per-user resource file ".Xxol", the
// caches of message texts, bitmaps and cursors, the routing of help requests, the root-window properties
// and cut buffer that serve as clipboards between clients, and small event-loop operations.
//
// Decisions kept here:
// - Motif 2.x stands in for Motif 1.2; nothing here depends on the difference.
// - The server traits the code branches on (depth, black and white pixel, vendor, vendor release) are read
//   once per application object into `traits`; a test may replace them before construction through
//   `Pg::setTraitsOverride` (a virtual framebuffer cannot start a 1-bit screen, nor claim another vendor).
// - In-memory record sizes are whatever the compiler makes them; nothing of them is written to files.
// - `getResource` falls through to the application resources when the key is absent from ".Xxol" (not only
//   when there is no ".Xxol" at all), so that an app-defaults value is not hidden by an unrelated user file.
// - ".Xxol" is saved through a temporary file and a rename, so that a crash in the middle of a save leaves
//   the old or the new file whole; without HOME nothing is read or saved. A ".Xxol" that is a link is
//   read and saved where it leads (the link stays), when every link on the way is the user's (or root's)
//   and the file it leads to the user's: a link another user made or can replace, where others may write,
//   decides nothing (OSopenOwnLinkTarget). Only a name that is not there at all reads as no
//   resources: a file there that cannot be read (refused, a link that leads nowhere, not a regular file)
//   is named with its reason (2162) and never written over.
// - Bitmap and icon names holding "/" or ".." are refused; only the name is lower-cased when the icon
//   folder is searched a second time, never the data directory.
// - Root properties are read with their real length; a property that grows between the two reads is
//   reported as cut rather than truncated silently.
// - The application objects that open their own display share one application context and keep the
//   connection for the life of the process: a later object (after a toolkit context was destroyed and
//   another made) takes the kept connection to the same server again instead of opening a new one, and
//   ~Pg destroys only its own shell. Motif keeps per-display state, keyed by the connection's address,
//   that outlives a closed connection; a new connection at the old address would meet it. The toolkit
//   options of a later object's argv are still read and taken out; the resource database of the
//   connection is the one made when it was first opened.
// - Toolkit warnings (Xt's and Motif's) are reported through the error module (2153), each kind once per
//   process, instead of being printed each time on standard error; X protocol errors likewise (2149). Both
//   are only recorded where Xlib and Xt call their handlers (a request may be waiting for its reply there,
//   and a report reaches the message log window, whose widget makes requests of its own): the reports are
//   made from the event loop, which a pipe wakes, and from `nextEvent`.
// - Ending from outside (application objects that open their own display; an embedding program keeps its
//   own handlers). While such an object lives, SIGTERM, SIGHUP and SIGINT are caught (unless the process
//   was started with them ignored); the handler only writes the signal's number to a pipe (close-on-exec)
//   that the shared application context watches, so the procedure set with `setEndProc` runs from the
//   event loop (or from `nextEvent`, which a running lookup calls) with the number, never inside the
//   handler. When it returns (or none is set) the signal's default action is restored and the signal
//   raised again: the process ends by it. Another end signal meanwhile (SIGTERM and SIGHUP back to back as
//   a session ends, a second Ctrl-C) is let go: nothing ends the process before the procedure has run
//   (SIGQUIT and SIGKILL still do). A signal in a child forked without exec takes the default action at
//   once. A loop that does not come back to take the signal because the process waits (a display that does
//   not answer) is not waited for without end: a watch looks every 10 seconds from the signal on, and a
//   process that has hardly run meanwhile has its display connections cut, which ends it as a lost display
//   does, but by the signal; found waiting again, it ends by the signal at once. A process at work is left
//   to its work, as before. A lost
//   display connection (Xlib's I/O error) and a fatal toolkit error (Xt's error handlers) cannot wait for
//   the loop: they are reported (6153, 6154; in no window, `endingAtOnce` being true from then on), the
//   procedure runs at once with 0 (unless it runs already for a signal), and the process ends with status
//   1, as Xlib's and Xt's own handlers end it, or by the end signal that came. Called with 0, the
//   procedure must make no X request (the connection is gone or the toolkit's state broken); another fatal
//   error while it runs ends the process at once.
#ifndef TAVORIN_GUI_GUI_H
#define TAVORIN_GUI_GUI_H

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <functional>
#include <string>
#include <vector>

struct _Err;
struct _Strpool;
struct _Hash;

// One cached bitmap; the cache owns it.
struct _PgPixmap {
    Pixmap bitmap;       // 1-bit pixmap read from the file
    Pixmap pixmap;       // screen-depth copy in the colours of the first coloured request, else the bitmap
    Pixmap insensitive;  // stippled copy made by the label control; null until then
    short width;
    short height;
};

// One cached cursor.
struct _PgCursor {
    Cursor cursor;
};

// What the code branches on about the server and its default screen.
struct PgScreenTraits {
    int depth;
    unsigned long blackPixel;
    unsigned long whitePixel;
    int vendorRelease;
    char vendor[64];
};

typedef void (*PgHelpProc)(void* data, const char* appName, const char* widgetPath);
// What the process does before it is ended from outside: signal is the caught signal's number, or 0 when the
// display connection was lost or the toolkit met a fatal error (no X request may be made then).
typedef void (*PgEndProc)(int signal);
// Makes the reports of X protocol errors and toolkit warnings, which come from the event loop with nobody's
// reporting in force, with the application's (the toolkit's context, whose message log takes them): it
// calls `report` once, inside it.
typedef void (*PgReportProc)(const std::function<void()>& report);
// Idle-time procedures (called until they return true) and timeouts are Xt's own.
typedef XtWorkProc PgBackgroundProc;
typedef XtTimerCallbackProc PgTimeoutProc;

class Pg {
  public:
    // Opens its own display; `argc` and `argv` may be null. Ends the process with status 1 when no display
    // can be opened, after saying so on standard error as the program (the application name) does.
    Pg(const char* appName, const char* appClass, const char* dataDir, int* argc, char** argv, char synchronous);
    // Builds on a display and application context that the caller keeps owning.
    Pg(const char* appName, const char* appClass, Display* display, XtAppContext appContext);
    ~Pg();

    void setDataDir(const char* dir);
    Display* inqDisplay() const { return display; }
    int inqScreen() const { return screenNumber; }
    int inqDepth() const { return depth; }
    Window inqRoot() const { return rootWindow; }
    const char* inqDataDir() const { return dataDir; }
    GC inqGC() const { return gc; }
    Widget inqShell() const { return shell; }
    const PgScreenTraits& inqTraits() const { return traits; }
    const char* lookupString(int id, char keep);
    int inqBitsPerPixel();
    Time eventTime();

    // Per-user resources of "$HOME/.Xxol", keys "<appName>.<name>".
    char* getResource(const char* name, char* buf, int len);
    int getResource(const char* name, int* value);
    void setResource(const char* name, const char* value);
    void setResource(const char* name, int value);
    // Names each line of ".Xxol" that sets nothing again, through the message callback (the file is read
    // first when it has not been): a report made while no message log was there to take it reaches the
    // log of the context that calls this.
    void reportResourceFaults();

    int cacheBitmap(const char* name, const char* path, _PgPixmap** out, unsigned long fg, unsigned long bg);
    int cacheCursor(const char* name, _PgCursor** out);

    void registerForHelp(Widget w);
    // A widget of any class asks for the named topic instead of its widget path, by the same route. A pane
    // registered so answers F1 over everything in it that has no help of its own (its drawing area and
    // scroll bars pass the key up to it), and the widgets in it that would ask by their widget path ask for
    // its topic (the nearest such widget's), so that a dialog registered with a topic answers F1 with it
    // wherever the keyboard is in it.
    void registerForHelp(Widget w, const char* topic);
    void setHelpCallback(PgHelpProc proc, void* data);

    // Root-window properties of the default screen, type STRING, format 8.
    void clearProperty(const char* name);
    void setProperty(const char* name, const char* data, int length);
    void appendProperty(const char* name, const char* data, int length);
    // Data allocated by the X library (free with XFree).
    bool getProperty(const char* name, char** data, int* length);

    // The reader's clipboard: X cut buffer 0 and the CLIPBOARD selection, held by the shell with the same
    // bytes (STRING, ISO 8859-1) until another client takes it. getClipboard reads the cut buffer.
    void clearClipboard();
    void setClipboard(const char* data, int length);
    bool getClipboard(char** data, int* length);

    void mainLoop();
    void oneEvent();
    // paced: a caller in a long loop (a running lookup); see the definition.
    void nextEvent(bool paced = false);
    void myNextEvent(Window window, int eventType);
    void flush();
    void map();
    void beep(int volume, int count);
    XtWorkProcId addBackgroundFunction(PgBackgroundProc proc, void* data);
    void deleteBackgroundFunction(XtWorkProcId id);
    XtIntervalId addTimeoutFunction(unsigned long milliseconds, PgTimeoutProc proc, void* data);
    void deleteTimeoutFunction(XtIntervalId id);
    // Windows show their own wait cursor (WinObj::startWait): these do nothing.
    void startWait() {}
    void endWait() {}

    void showSplash(long);
    void closeBox();
    void showAboutBox(const char* text);

    // The procedure run before the process is ended from outside (see the decisions above); null for none.
    static void setEndProc(PgEndProc proc);
    // True once the process ends at once (its display connection lost, a fatal toolkit error): no X request
    // may be made any more, and reports reach no window.
    static bool endingAtOnce();
    // The procedure the reports made from the event loop go through; null for none (they are made as they
    // are, reaching whoever listens to every report).
    static void setReportProc(PgReportProc proc);

    // The first of argv[1..argc-1] that the X toolkit would not take as one of its command-line options
    // (-display, -geometry, -xrm and the others, each with its value, or a unique abbreviation of one), read
    // as the toolkit reads them when it opens the display, but without one; null when it takes them all. A
    // program checks its arguments with it before it asks for a display.
    static const char* unknownOption(int argc, char** argv);

    // Test seam: traits used instead of the server's by application objects built after the call (null
    // restores the server's).
    static void setTraitsOverride(const PgScreenTraits* traits);

    // Help routing of a widget: the callback, or the root property "HELP_REQUEST".
    static void _PGhelp(Widget w, XtPointer pg, XtPointer call);
    // A help request for a topic (a widget path or a topic name) through the help callback, or else the
    // root-window property "HELP_REQUEST".
    void _requestHelp(const char* topic);

    _Err* err;
    char* appName;
    char* appClass;
    char* dataDir;
    Display* display;
    XtAppContext appContext;
    Window rootWindow;
    Widget shell;
    int screenWidth;
    int screenHeight;
    int screenNumber;
    int depth;
    double pixelsPerPoint;
    double screenPixelsPerPoint;
    PgHelpProc helpCallback;
    void* helpData;
    GC gc;
    _Strpool* messagePool;
    _Hash* messageHash;
    _Strpool* bitmapCache;
    _Strpool* cursorCache;
    XrmDatabase resources;
    // The lines of ".Xxol" that set nothing, by number, as its last read found them.
    std::vector<int> resourceFaultLines;
    // Why ".Xxol", which is there, could not be read at the last try (an errno, and in words); 0 when it was
    // read or is not there at all. Such a file is kept as it is: no save writes over it.
    int resourceFileError = 0;
    std::string resourceFileReason;
    bool ownContext;
    PgScreenTraits traits;

    // Private helpers, public for the framework's other classes and for tests.
    int _loadPixmap(const char* path, Pixmap* pixmap, int* width, int* height, int* depth);
    Pixmap _convertPixmapDepth(Pixmap bitmap, int width, int height, int bitmapDepth, unsigned long fg,
                               unsigned long bg);
    int _saveResources();
    // The path of a per-user file "$HOME/<name>"; false without HOME or when it does not fit.
    static bool _homePath(const char* name, char* buf, int size);
    Widget _createAboutBox(char button, const char* text);

  private:
    void _build(const char* appName, const char* appClass, const char* dataDir, Display* display,
                XtAppContext appContext, int* argc, char** argv, char synchronous);
    void _readTraits();
    void _addFontDir();
    bool _readResourceFile();
    void _tellResourceFault(int number, ...);
};

#endif
