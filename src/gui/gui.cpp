// The application object: display and shell, resources, caches, help routing, clipboards, event loop,
// splash and about box.
#include "gui/gui.h"

#include <Xm/Xm.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <X11/Shell.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/hash.h"
#include "base/os.h"
#include "base/os_shared.h"
#include "base/path.h"
#include "base/strpool.h"
#include "base/strtab.h"
#include "gui/draw.h"

namespace {

// Millimetres of one printer's point (1/72.27 inch).
const double kMillimetresPerPoint = 0.3514598;
// The help path and its text.
const int kHelpPathMax = 1023;

bool gHaveTraitsOverride = false;
PgScreenTraits gTraitsOverride;

// The splash box of the process and the time it appeared.
Widget gSplash = nullptr;
long gSplashTime = 0;

// Counts every setResource call of the process: every fifth saves.
int gSetResourceCount = 0;

// A bitmap or icon name that cannot leave its folder: no "/" and no "..".
bool _safeName(const char* name) { return *name && !strchr(name, '/') && !strstr(name, ".."); }

// Bitmaps each application object could not find or read, by name: a drawing asks for its icons at every
// redraw, and a missing one is reported once (the caller draws its default instead). An object's entry goes
// with it, so a later object made at the same address reports afresh.
std::map<const Pg*, std::set<std::string>> gBitmapsReported;

// Largest per-user resource file that is read: far beyond any real one.
const long kResourceFileMax = 4L * 1024 * 1024;

// The values set by each application object (setResource) in the order first set, by full key.
std::map<const Pg*, std::vector<std::pair<std::string, std::string>>>& _setResources() {
    static std::map<const Pg*, std::vector<std::pair<std::string, std::string>>> values;
    return values;
}

// A value as a line of a resource file reads it back: a backslash doubled, a line end as "\n", a blank
// that starts the value kept by a backslash.
std::string _resourceValueText(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); i++) {
        char c = value[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (i == 0 && (c == ' ' || c == '\t'))
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out;
}

// The logical lines of a resource file: a line ending in an odd number of backslashes goes on with the
// next. Each with the number of its first line and its text, line ends included.
struct _ResourceLine {
    int number;
    std::string text;
};

std::vector<_ResourceLine> _resourceLines(const std::string& file) {
    std::vector<_ResourceLine> lines;
    size_t at = 0;
    int number = 1;
    while (at < file.size()) {
        _ResourceLine line{number, std::string()};
        for (;;) {
            size_t end = file.find('\n', at);
            size_t next = end == std::string::npos ? file.size() : end + 1;
            line.text.append(file, at, next - at);
            at = next;
            number++;
            size_t last = end == std::string::npos ? file.size() : end;
            size_t slashes = 0;
            while (last > slashes && file[last - 1 - slashes] == '\\') slashes++;
            if (end == std::string::npos || slashes % 2 == 0) break;
        }
        lines.push_back(line);
    }
    return lines;
}

// The name of a setting line ("name: value"), trimmed; empty for a blank line, a comment ('!') or a
// directive ('#'). *broken is set for any other line without a name of resource characters before a colon.
std::string _resourceLineName(const std::string& text, bool* broken) {
    *broken = false;
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || text[start] == '\n' || text[start] == '!' || text[start] == '#')
        return std::string();
    size_t colon = text.find(':', start);
    size_t end = colon == std::string::npos ? std::string::npos : text.find_last_not_of(" \t", colon - 1);
    if (colon == std::string::npos || colon == start || end == std::string::npos || end < start) {
        *broken = true;
        return std::string();
    }
    std::string name = text.substr(start, end - start + 1);
    for (char c : name) {
        if (!isalnum((unsigned char)c) && !strchr(".*_-?", c)) {
            *broken = true;
            return std::string();
        }
    }
    return name;
}

// The user's resource file with the values set in memory: every line as it stands (comments, lines that
// are no setting, continued lines) but those that set one of the values, which take its value, in place;
// values the file does not set yet follow at its end.
std::string _rewriteResourceFile(const std::string& file,
                                 const std::vector<std::pair<std::string, std::string>>& values) {
    std::string out;
    std::set<std::string> written;
    for (const _ResourceLine& line : _resourceLines(file)) {
        bool broken = false;
        std::string name = _resourceLineName(line.text, &broken);
        const std::pair<std::string, std::string>* set = nullptr;
        for (const auto& v : values)
            if (!name.empty() && v.first == name) set = &v;
        if (!set) {
            out += line.text;
            continue;
        }
        out += set->first + ":\t" + _resourceValueText(set->second) + "\n";
        written.insert(set->first);
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    for (const auto& v : values)
        if (!written.count(v.first)) out += v.first + ":\t" + _resourceValueText(v.second) + "\n";
    return out;
}

struct _AboutInfo {
    Display* display;
    Pixmap pixmap;
};

void _aboutDestroyed(Widget, XtPointer data, XtPointer) {
    _AboutInfo* info = (_AboutInfo*)data;
    if (info->pixmap) XFreePixmap(info->display, info->pixmap);
    delete info;
}

void _aboutButton(Widget, XtPointer box, XtPointer) { XtDestroyWidget((Widget)box); }

// ---- the display connections of the process

// Motif keeps state per display connection (its font caches among it), keyed by the connection's address,
// and some of that state outlives the connection: a connection opened after another was closed may get
// the same address, and Motif then hands it fonts the server freed with the first one. So the application
// objects that open their own display share one application context and keep every connection they open
// for the life of the process; a later object takes the kept connection to its server again. The
// connections end with the process.
XtAppContext gAppContext = nullptr;
std::vector<Display*> gDisplays;

// ---- reports made from the event loop

// Xlib calls the X error handler from inside the request that met the error, often one that waits for its
// reply, and the toolkit calls its warning handlers from inside its own work on a widget. A report made
// there would reach the message log window, whose text widget makes requests of its own: a reply waited
// for from inside the error handler never comes (the process would hang for good, deaf to its end
// signals), and the widget may be the one the toolkit is working on. So these handlers only record what
// happened and wake the event loop, which makes the reports (_makeRecordedReports): from the input that
// watches the wake pipe, and from nextEvent, which a running lookup calls.
struct _Recorded {
    Display* display = nullptr;  // an X error's connection; null for a toolkit warning
    int code = 0, request = 0, minor = 0;
    std::string where, what;  // a toolkit warning's source and text, each on one line
};
// Never freed: a record may come while the process ends.
std::vector<_Recorded>* gRecorded = new std::vector<_Recorded>;

// The pipe that wakes the event loop: a signal handler writes an end signal's number to it (see
// _endSignal), a recording handler a 0 byte, once until the loop has made the reports.
int gWakePipe[2] = {-1, -1};
bool gReportsWoken = false;

// The process ends at once (a lost connection, a fatal toolkit error): no X request may be made any more.
bool gEndingAtOnce = false;

// What makes the recorded reports with the application's reporting in force (see Pg::setReportProc).
PgReportProc gReportProc = nullptr;

_Err* _toolkitErr();

void _recordForLoop(const _Recorded& r) {
    gRecorded->push_back(r);
    if (gReportsWoken || gWakePipe[1] < 0) return;
    unsigned char zero = 0;
    gReportsWoken = write(gWakePipe[1], &zero, 1) == 1;
}

// Makes the reports recorded so far, in order (a report that records another, a warning of the log
// window's own, is made on the next turn). Not while the process ends at once: they would take the
// place of the report that says why it ends.
void _makeRecordedReports() {
    static bool making = false;
    if (making || gEndingAtOnce || gRecorded->empty()) return;
    making = true;
    std::vector<_Recorded> now;
    now.swap(*gRecorded);
    auto report = [&now] {
        for (const _Recorded& r : now) {
            if (r.display) {
                char text[81];
                XGetErrorText(r.display, r.code, text, sizeof text);
                ERRerrNum(_toolkitErr(), 2149, text, r.request, r.minor);
            } else {
                ERRerrNum(_toolkitErr(), 2153, r.where.c_str(), r.what.c_str());
            }
        }
    };
    if (gReportProc)
        gReportProc(report);
    else
        report();
    making = false;
}

// X protocol errors are reported once per kind (error code and request) in the process: another client can
// make the toolkit fail requests at will (a flood of drag-and-drop messages makes Motif read windows that
// do not exist), and the first report of a kind says what the repeats would. Only recorded here: the
// request that met the error may wait for its reply (see above).
int _xErrorHandler(Display* display, XErrorEvent* event) {
    static std::set<long>* seen = new std::set<long>;  // never freed: an error may come while the process ends
    long kind = ((long)event->error_code << 16) | ((long)event->request_code << 8) | (long)event->minor_code;
    if (seen->count(kind) || seen->size() >= 256) return 0;
    seen->insert(kind);
    _Recorded r;
    r.display = display;
    r.code = event->error_code;
    r.request = event->request_code;
    r.minor = event->minor_code;
    _recordForLoop(r);
    return 0;
}

// Toolkit warnings (Xt's and Motif's) are reported as message 2153 through the error module, each kind
// once per process: another client can make the toolkit warn at will (a client message of an unknown
// drag-and-drop kind makes Motif warn once for each), and repeats would drown the terminal and the log.
// A kind is the warning's name, type, class and text before its arguments are put in; at most
// kToolkitKindsMax kinds are reported.
const size_t kToolkitKindsMax = 256;
// The longest warning text reported.
const size_t kToolkitTextMax = 400;
_Err* gToolkitErr = nullptr;

// The error module of the toolkit's reports, made at the first report.
_Err* _toolkitErr() {
    if (!gToolkitErr) gToolkitErr = ERRnew("Pg");
    return gToolkitErr;
}

// The text on one line: runs of white space (the toolkit's texts span lines) become one blank, a trailing
// full stop goes (the report adds its own), and the text is cut to kToolkitTextMax.
std::string _oneLine(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; p++) {
        unsigned char ch = (unsigned char)*p;
        if (isspace(ch) || iscntrl(ch)) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += (char)ch;
        }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    if (out.size() > kToolkitTextMax) out.resize(kToolkitTextMax);
    return out;
}

// Records the warning for a report from the event loop (_recordForLoop), when its kind is new.
void _reportToolkitWarning(const std::string& kind, const char* source, const char* text) {
    // Never freed: a warning may come while the process ends.
    static std::set<std::string>* seen = new std::set<std::string>;
    if (seen->count(kind) || seen->size() >= kToolkitKindsMax) return;
    seen->insert(kind);
    _Recorded r;
    r.where = _oneLine(source);
    r.what = _oneLine(text);
    if (r.where.empty()) r.where = "Xt";
    _recordForLoop(r);
}

// The text of a toolkit message in its message form: looked up in the error database as the toolkit's own
// handler does, each "%s" taking the next argument (no other conversion is applied to a text from outside).
std::string _toolkitMessageText(String name, String type, String cls, String defaultText, String* params,
                                Cardinal* count) {
    char format[1024];
    XtAppGetErrorDatabaseText(gAppContext, name, type, cls, defaultText, format, sizeof format, nullptr);
    std::string text;
    Cardinal used = 0, n = count ? *count : 0;
    for (const char* p = format; *p; p++) {
        if (p[0] == '%' && p[1] == 's') {
            if (used < n && params[used]) text += params[used];
            used++;
            p++;
        } else if (p[0] == '%' && p[1] == '%') {
            text += '%';
            p++;
        } else {
            text += *p;
        }
    }
    return text;
}

void _toolkitWarningMsg(String name, String type, String cls, String defaultText, String* params,
                        Cardinal* count) {
    std::string text = _toolkitMessageText(name, type, cls, defaultText, params, count);
    std::string kind = std::string(name ? name : "") + "." + (type ? type : "") + "." + (cls ? cls : "") + "|" +
                       (defaultText ? defaultText : "");
    std::string source = std::string(cls ? cls : "") + " " + (name ? name : "");
    _reportToolkitWarning(kind, source.c_str(), text.c_str());
}

// The toolkit's plain form: the text is its kind.
void _toolkitWarning(String text) { _reportToolkitWarning(std::string("|") + (text ? text : ""), "Xt", text); }

// ---- ending from outside

PgEndProc gEndProc = nullptr;
// The process that catches the end signals (a child forked without exec inherits the handler, but the wake
// pipe's reader is its parent's loop), the first signal caught, and whether the procedure runs.
pid_t gEndCatcher = 0;
volatile sig_atomic_t gEndSignalled = 0;
bool gEndRunning = false;

// The watch over an ending (see _endSignal): how often it looks, from the first end signal on, and the
// processor time the process had used at its last look.
const int kEndWatchSeconds = 10;
timer_t gEndWatch;
bool gEndWatchMade = false;
volatile long long gEndWatchUsed = 0;
volatile sig_atomic_t gEndWatchCut = 0;
// The descriptors of the display connections, which the watch cuts from inside a signal handler.
const int kDisplaysWatched = 16;
int gDisplayFds[kDisplaysWatched];
volatile sig_atomic_t gDisplayFdCount = 0;

void _watchDisplay(Display* display) {
    if (gDisplayFdCount < kDisplaysWatched) {
        gDisplayFds[gDisplayFdCount] = ConnectionNumber(display);
        gDisplayFdCount = gDisplayFdCount + 1;
    }
}

// The processor time the process has used, in nanoseconds (clock_gettime may be called in a handler).
long long _usedNanoseconds() {
    struct timespec t;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

void _armEndWatch() {
    if (!gEndWatchMade) return;
    gEndWatchUsed = _usedNanoseconds();
    struct itimerspec every;
    memset(&every, 0, sizeof every);
    every.it_value.tv_sec = every.it_interval.tv_sec = kEndWatchSeconds;
    timer_settime(gEndWatch, 0, &every, nullptr);
}

// The process ends by the first end signal, at once (also from inside a handler of that signal, which
// blocks it meanwhile).
[[noreturn]] void _endBySignal() {
    int number = gEndSignalled;
    OSsignal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    _exit(128 + number);
}

// Only the signal's number is written: the loop does the work. An end signal that comes while the first
// is pending or its saves run (a session's end sends SIGTERM and SIGHUP back to back, a closing terminal
// SIGHUP twice; a second Ctrl-C too) is let go: the process ends by the first once its notes are saved.
// SIGQUIT and SIGKILL still end a reader at once. In a forked child the signal takes its default action.
// A loop that does not come back to take the signal because the process waits is not waited for without
// end: a display that does not answer holds the process in a request (so would a request made from inside
// Xlib's callbacks). The watch, a timer that raises the same signal every kEndWatchSeconds from the first
// signal on, looks at the processor time used since its last look: a process at work (a large note
// opening, a long layout) is left to it, as the signal always waited for such work. A process that has
// hardly run meanwhile (less than a twentieth of the time) waits: the watch cuts the display connections,
// so that the request waiting on one, or the next one made, meets a lost connection and the process ends
// as at a lost display (the notes saved, no request made; _endAtOnce), by the signal. Found waiting again
// at the next look, it ends by the signal at once.
void _endSignal(int number, siginfo_t* info, void*) {
    int saved = errno;
    if (getpid() != gEndCatcher || gWakePipe[1] < 0) {
        OSsignal(number, SIG_DFL);
        raise(number);
        errno = saved;
        return;
    }
    if (info && info->si_code == SI_TIMER) {
        if (!gEndSignalled) {
            errno = saved;
            return;
        }
        long long used = _usedNanoseconds();
        bool waiting = used - gEndWatchUsed < kEndWatchSeconds * 1000000000LL / 20;
        gEndWatchUsed = used;
        if (waiting) {
            if (gEndWatchCut) _endBySignal();
            gEndWatchCut = 1;
            for (int i = 0; i < gDisplayFdCount; i++) shutdown(gDisplayFds[i], SHUT_RDWR);
        }
        errno = saved;
        return;
    }
    if (gEndSignalled) {
        errno = saved;
        return;
    }
    gEndSignalled = number;
    unsigned char byte = (unsigned char)number;
    ssize_t written = write(gWakePipe[1], &byte, 1);
    (void)written;
    _armEndWatch();
    errno = saved;
}

// Takes what the wake pipe holds: the recorded reports are made, then an end signal ends the process.
void _takeWakePipe() {
    if (gWakePipe[0] < 0) return;
    int number = 0;
    unsigned char bytes[64];
    ssize_t n;
    while ((n = read(gWakePipe[0], bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < n; i++) {
            if (bytes[i])
                number = bytes[i];
            else
                gReportsWoken = false;
        }
    }
    _makeRecordedReports();
    if (!number || gEndRunning) return;
    gEndRunning = true;
    if (gEndProc) gEndProc(number);
    // The process ends by the signal, as it would have without the handler.
    _endBySignal();
}

void _wakeInput(XtPointer, int*, XtInputId*) { _takeWakePipe(); }

const int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
// The application objects that catch them: while there is none, nobody runs the loop that would read the
// pipe, and the signals take their usual action again.
int gEndCatchers = 0;

bool _caughtHere(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == _endSignal;
}

// The wake pipe is made and watched once per process, on the shared application context.
void _watchWakePipe(XtAppContext context) {
    if (gWakePipe[0] >= 0 || pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    XtAppAddInput(context, gWakePipe[0], (XtPointer)XtInputReadMask, _wakeInput, nullptr);
}

// The signals are caught while an application object with its own display lives. A signal the process was
// started with ignored (nohup, a background job) stays ignored. The watch raises the first signal caught.
void _catchEndSignals() {
    if (gWakePipe[0] < 0 || gEndCatchers++ > 0) return;
    gEndCatcher = getpid();
    int watched = 0;
    for (int number : kEndSignals) {
        struct sigaction old;
        if (sigaction(number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = _endSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_SIGINFO;
        sigaction(number, &action, nullptr);
        if (!watched) watched = number;
    }
    if (watched && !gEndWatchMade) {
        struct sigevent event;
        memset(&event, 0, sizeof event);
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = watched;
        gEndWatchMade = timer_create(CLOCK_MONOTONIC, &event, &gEndWatch) == 0;
    }
}

void _releaseEndSignals() {
    if (gEndCatchers <= 0 || --gEndCatchers > 0) return;
    // An ending under way destroys the application objects: the handler stays, so that a further end
    // signal is still let go and the process ends by the first.
    if (gEndSignalled) return;
    for (int number : kEndSignals) {
        struct sigaction old;
        if (sigaction(number, nullptr, &old) == 0 && _caughtHere(old)) OSsignal(number, SIG_DFL);
    }
}

// Ends the process at once after reporting why (the report reaches no window: no X request may be made):
// the procedure runs with 0, unless the loop runs it already for an end signal (whose watch cut the
// connection), and the process ends with status 1, or by the end signal when one came.
[[noreturn]] void _endAtOnce(const std::function<void()>& report) {
    static bool ending = false;
    // A second fatal error while the first is handled (an X request made after all) ends at once.
    if (ending) {
        if (gEndSignalled) _endBySignal();
        _exit(1);
    }
    ending = true;
    gEndingAtOnce = true;
    report();
    if (!gEndRunning) {
        gEndRunning = true;
        if (gEndProc) gEndProc(0);
    }
    if (gEndSignalled) _endBySignal();
    exit(1);
}

// The display connection is gone: Xlib would end the process when this returns, so it never does.
int _xIOError(Display* display) {
    const char* name = DisplayString(display) ? DisplayString(display) : "";
    _endAtOnce([name] { ERRerrNum(_toolkitErr(), 6153, name); });
}

// A fatal toolkit error: Xt's own handler would print it and end the process.
[[noreturn]] void _toolkitFatal(const char* source, const char* text) {
    std::string where = _oneLine(source), what = _oneLine(text);
    _endAtOnce([&] { ERRerrNum(_toolkitErr(), 6154, where.c_str(), what.c_str()); });
}

// Xt takes its error handlers as pointers to noreturn functions (_X_NORETURN, a type attribute): the
// handlers carry the same attribute, since [[noreturn]] does not change a function's type and clang will
// not pass such a function where the header's pointer type is asked for.
_X_NORETURN void _toolkitErrorMsg(String name, String type, String cls, String defaultText, String* params,
                                  Cardinal* count) {
    std::string text = _toolkitMessageText(name, type, cls, defaultText, params, count);
    _toolkitFatal((std::string(cls ? cls : "") + " " + (name ? name : "")).c_str(), text.c_str());
}

_X_NORETURN void _toolkitError(String text) { _toolkitFatal("Xt", text); }

// The display the toolkit is asked for: the one the -display option of argv names (read as the toolkit reads
// its options), else the one DISPLAY names; "" when neither names one. *displaySet tells whether DISPLAY
// exists.
std::string _displayAsked(const char* name, int* argc, char** argv, bool* displaySet) {
    std::string asked;
    if (argc && argv && *argc > 0) {
        XrmOptionDescRec option = {(char*)"-display", (char*)".display", XrmoptionSepArg, nullptr};
        // The parse takes what it knows out of the list: it works on a copy.
        std::vector<char*> copy(argv, argv + *argc);
        int count = *argc;
        XrmDatabase options = nullptr;
        XrmInitialize();
        XrmParseCommand(&options, &option, 1, name, &count, copy.data());
        std::string key = std::string(name) + ".display";
        char* type = nullptr;
        XrmValue value = {0, nullptr};
        if (options && XrmGetResource(options, key.c_str(), key.c_str(), &type, &value) && value.addr)
            asked.assign(value.addr, strnlen(value.addr, value.size));
        if (options) XrmDestroyDatabase(options);
    }
    const char* variable = getenv("DISPLAY");
    *displaySet = variable != nullptr;
    // An empty -display leaves the choice to DISPLAY, as an absent one does.
    if (asked.empty() && variable) asked = variable;
    return asked;
}

// Says on standard error, as the program, that the display cannot be opened and which one it is, or that
// DISPLAY is empty or not set when nothing names one: the process ends next.
void _sayNoDisplay(const char* program, int* argc, char** argv) {
    bool displaySet = false;
    std::string asked = _displayAsked(program, argc, argv, &displaySet);
    char* format = nullptr;
    char text[512];
    if (!asked.empty()) {
        ERRlookup(nullptr, 8120, &format, nullptr);
        snprintf(text, sizeof text, format, asked.c_str());
    } else {
        ERRlookup(nullptr, displaySet ? 8122 : 8121, &format, nullptr);
        snprintf(text, sizeof text, "%s", format);
    }
    if (program && *program)
        fprintf(stderr, "%s: %s\n", program, text);
    else
        fprintf(stderr, "%s\n", text);
    fflush(stderr);
}

// A connection to the server that argv or DISPLAY names, with the process's application context; null when
// none can be opened.
Display* _takeDisplay(const char* name, const char* cls, int* argc, char** argv, XtAppContext* context) {
    if (!gAppContext) {
        XtToolkitInitialize();
        gAppContext = XtCreateApplicationContext();
    }
    *context = gAppContext;
    // Opened anew each time, so that the toolkit reads the options (-display among them) and takes them out
    // of argv as it did for the first object; a connection to a server already kept is closed again at
    // once, before any widget was made on it, so Motif never saw it.
    int noArgs = 0;
    Display* opened = XtOpenDisplay(gAppContext, nullptr, name, cls, nullptr, 0, argc ? argc : &noArgs, argv);
    if (!opened) return nullptr;
    for (Display* kept : gDisplays) {
        if (!strcmp(DisplayString(kept), DisplayString(opened))) {
            XtCloseDisplay(opened);
            return kept;
        }
    }
    gDisplays.push_back(opened);
    _watchDisplay(opened);
    return opened;
}

}  // namespace

void Pg::setEndProc(PgEndProc proc) { gEndProc = proc; }

bool Pg::endingAtOnce() { return gEndingAtOnce; }

void Pg::setReportProc(PgReportProc proc) { gReportProc = proc; }

const char* Pg::unknownOption(int argc, char** argv) {
    // The toolkit's own options, as the X Toolkit Intrinsics define them: the display is opened with no
    // options of the application's, so these are all it takes.
    static XrmOptionDescRec options[] = {
        {(char*)"+rv", (char*)"*reverseVideo", XrmoptionNoArg, (XPointer) "off"},
        {(char*)"+synchronous", (char*)"*synchronous", XrmoptionNoArg, (XPointer) "off"},
        {(char*)"-background", (char*)"*background", XrmoptionSepArg, nullptr},
        {(char*)"-bd", (char*)"*borderColor", XrmoptionSepArg, nullptr},
        {(char*)"-bg", (char*)"*background", XrmoptionSepArg, nullptr},
        {(char*)"-bordercolor", (char*)"*borderColor", XrmoptionSepArg, nullptr},
        {(char*)"-borderwidth", (char*)".borderWidth", XrmoptionSepArg, nullptr},
        {(char*)"-bw", (char*)".borderWidth", XrmoptionSepArg, nullptr},
        {(char*)"-display", (char*)".display", XrmoptionSepArg, nullptr},
        {(char*)"-fg", (char*)"*foreground", XrmoptionSepArg, nullptr},
        {(char*)"-fn", (char*)"*font", XrmoptionSepArg, nullptr},
        {(char*)"-font", (char*)"*font", XrmoptionSepArg, nullptr},
        {(char*)"-foreground", (char*)"*foreground", XrmoptionSepArg, nullptr},
        {(char*)"-geometry", (char*)".geometry", XrmoptionSepArg, nullptr},
        {(char*)"-iconic", (char*)".iconic", XrmoptionNoArg, (XPointer) "on"},
        {(char*)"-name", (char*)".name", XrmoptionSepArg, nullptr},
        {(char*)"-reverse", (char*)"*reverseVideo", XrmoptionNoArg, (XPointer) "on"},
        {(char*)"-rv", (char*)"*reverseVideo", XrmoptionNoArg, (XPointer) "on"},
        {(char*)"-selectionTimeout", (char*)".selectionTimeout", XrmoptionSepArg, nullptr},
        {(char*)"-synchronous", (char*)"*synchronous", XrmoptionNoArg, (XPointer) "on"},
        {(char*)"-title", (char*)".title", XrmoptionSepArg, nullptr},
        {(char*)"-xnllanguage", (char*)".xnlLanguage", XrmoptionSepArg, nullptr},
        {(char*)"-xrm", nullptr, XrmoptionResArg, nullptr},
        {(char*)"-xtsessionID", (char*)".sessionID", XrmoptionSepArg, nullptr},
    };
    if (argc < 2 || !argv) return nullptr;
    // The parse takes what it knows out of the list and leaves the rest in order: it works on a copy.
    std::vector<char*> copy(argv, argv + argc);
    copy.push_back(nullptr);
    int count = argc;
    XrmDatabase parsed = nullptr;
    XrmInitialize();
    XrmParseCommand(&parsed, options, (int)(sizeof options / sizeof options[0]), "program", &count,
                    copy.data());
    if (parsed) XrmDestroyDatabase(parsed);
    return count > 1 ? copy[1] : nullptr;
}

void Pg::setTraitsOverride(const PgScreenTraits* traits) {
    gHaveTraitsOverride = traits != nullptr;
    if (traits) gTraitsOverride = *traits;
}

Pg::Pg(const char* name, const char* cls, const char* dir, int* argc, char** argv, char synchronous) {
    _build(name, cls, dir, nullptr, nullptr, argc, argv, synchronous);
    if (!display) OSexit(1);
}

Pg::Pg(const char* name, const char* cls, Display* d, XtAppContext context) {
    _build(name, cls, nullptr, d, context, nullptr, nullptr, 0);
    if (!display) OSexit(1);
}

void Pg::_build(const char* name, const char* cls, const char* dir, Display* d, XtAppContext context, int* argc,
                char** argv, char synchronous) {
    err = ERRnew("Pg");
    // A display that cannot be opened ends the process with status 1, not with a core dump.
    ERRsetCoreDumpLevel(err, 9000);
    helpCallback = nullptr;
    helpData = nullptr;
    messagePool = nullptr;
    messageHash = nullptr;
    bitmapCache = nullptr;
    cursorCache = nullptr;
    resources = nullptr;
    shell = nullptr;
    dataDir = nullptr;
    appName = appClass = nullptr;
    display = d;
    appContext = context;
    gc = nullptr;
    rootWindow = 0;
    screenWidth = screenHeight = screenNumber = depth = 0;
    pixelsPerPoint = screenPixelsPerPoint = 1.0;
    memset(&traits, 0, sizeof traits);

    appName = strmake(name ? name : "");
    if (!appName) {
        ERRerrNum(err, 8000, "Pg class instance name");
        display = nullptr;
        return;
    }
    appClass = strmake(cls ? cls : "");
    if (!appClass) {
        ERRerrNum(err, 8000, "Pg class name");
        display = nullptr;
        return;
    }
    ownContext = context == nullptr;

    if (ownContext && dir && *dir) {
        // Added once: every application object of the process would otherwise add it again.
        const char* old = getenv("XUSERFILESEARCHPATH");
        std::string entry = std::string(dir) + "/defaults/" + OSgetlocale() + "/%N";
        std::string padded = std::string(":") + (old ? old : "") + ":";
        if (padded.find(":" + entry + ":") == std::string::npos) {
            std::string value = old && *old ? std::string(old) + ":" : std::string();
            setenv("XUSERFILESEARCHPATH", (value + entry).c_str(), 1);
        }
    }

    if (ownContext) {
        display = _takeDisplay(appName, appClass, argc, argv, &appContext);
        if (!display) {
            _sayNoDisplay(appName, argc, argv);
            appContext = nullptr;
            return;
        }
    }
    shell = XtVaAppCreateShell(appName, appClass, applicationShellWidgetClass, display, NULL);
    if (ownContext) {
        // After the first shell: Motif installs its own warning handlers when it first meets the display.
        XtAppSetWarningMsgHandler(appContext, _toolkitWarningMsg);
        XtAppSetWarningHandler(appContext, _toolkitWarning);
        XtAppSetErrorMsgHandler(appContext, _toolkitErrorMsg);
        XtAppSetErrorHandler(appContext, _toolkitError);
        _watchWakePipe(appContext);
        _catchEndSignals();
    }

    XrmInitialize();
    screenNumber = DefaultScreen(display);
    rootWindow = RootWindow(display, screenNumber);
    screenWidth = DisplayWidth(display, screenNumber);
    screenHeight = DisplayHeight(display, screenNumber);
    _readTraits();
    depth = traits.depth;
    XtVaSetValues(shell, XtNwidth, (Dimension)screenWidth, XtNheight, (Dimension)screenHeight,
                  XtNmappedWhenManaged, False, NULL);

    XGCValues values;
    values.graphics_exposures = True;
    gc = XCreateGC(display, rootWindow, GCGraphicsExposures, &values);

    if (ownContext) {
        XSynchronize(display, synchronous ? True : False);
        XSetErrorHandler(_xErrorHandler);
        XSetIOErrorHandler(_xIOError);
    }

    int widthMM = DisplayWidthMM(display, screenNumber);
    double screenFactor = widthMM > 0 ? screenWidth * kMillimetresPerPoint / widthMM : 1.0;
    screenPixelsPerPoint = screenFactor;
    if (traits.vendorRelease < 5000) {
        // Old servers report their screen size badly: measure two 10-point fonts instead.
        const char* families[2] = {"times", "helvetica"};
        int sum = 0, count = 0;
        for (const char* family : families) {
            char pattern[128];
            snprintf(pattern, sizeof pattern, "-*-%s-*-*-*-*-*-100-*-*-*-*-*-*", family);
            XFontStruct* font = XLoadQueryFont(display, pattern);
            if (!font) continue;
            sum += font->ascent + font->descent;
            count++;
            XFreeFont(display, font);
        }
        pixelsPerPoint = count ? sum / (double)count / 10.0 : 1.0;
    } else {
        pixelsPerPoint = screenFactor;
    }

    if (ownContext && dir && *dir) {
        dataDir = strmake(dir);
        _addFontDir();
        OSfree(dataDir);
        dataDir = nullptr;
    }
    XtRealizeWidget(shell);
}

void Pg::_readTraits() {
    if (gHaveTraitsOverride) {
        traits = gTraitsOverride;
        return;
    }
    traits.depth = DefaultDepth(display, screenNumber);
    traits.blackPixel = BlackPixel(display, screenNumber);
    traits.whitePixel = WhitePixel(display, screenNumber);
    traits.vendorRelease = VendorRelease(display);
    snprintf(traits.vendor, sizeof traits.vendor, "%s", ServerVendor(display) ? ServerVendor(display) : "");
}

// Appends "<data>/fonts" to the server's font path unless an entry already begins with it.
void Pg::_addFontDir() {
    char fonts[PATH_BUFSIZE];
    if (snprintf(fonts, sizeof fonts, "%s/fonts", dataDir) >= (int)sizeof fonts) return;
    if (OSfile(fonts) != OS_FILE_DIR) return;
    std::string dir = fonts;
    if (dir[0] != '/') {
        char cwd[256];
        if (!getcwd(cwd, sizeof cwd)) return;
        dir = std::string(cwd) + "/" + dir;
    }
    int count = 0;
    char** path = XGetFontPath(display, &count);
    for (int i = 0; i < count; i++) {
        if (!strncmp(path[i], dir.c_str(), dir.size())) {
            XFreeFontPath(path);
            return;
        }
    }
    char** list = (char**)OSmalloc((int)sizeof(char*) * (count + 1));
    if (!list) {
        ERRerrNum(err, 8000, "x font path list");
        if (path) XFreeFontPath(path);
        return;
    }
    for (int i = 0; i < count; i++) list[i] = path[i];
    list[count] = &dir[0];
    XSetFontPath(display, list, count + 1);
    XFlush(display);
    OSfree(list);
    if (path) XFreeFontPath(path);
}

namespace {

// The text each application object's shell holds as the CLIPBOARD selection, until another client (or
// another copy of the reader's) takes it.
std::map<Widget, std::string>& _clipboardTexts() {
    static std::map<Widget, std::string> texts;
    return texts;
}

Boolean _convertClipboard(Widget w, Atom*, Atom* target, Atom* type, XtPointer* value, unsigned long* length,
                          int* format) {
    auto it = _clipboardTexts().find(w);
    if (it == _clipboardTexts().end()) return False;
    const std::string& text = it->second;
    return PDRAWconvertText(
        XtDisplay(w), *target,
        [&text](const char*, void** data, unsigned long* n) {
            char* copy = (char*)malloc(text.size() + 1);
            if (!copy) return false;
            memcpy(copy, text.data(), text.size());
            copy[text.size()] = 0;
            *data = copy;
            *n = text.size();
            return true;
        },
        type, value, length, format);
}

void _loseClipboard(Widget w, Atom*) { _clipboardTexts().erase(w); }

}  // namespace

Pg::~Pg() {
    OSfree(appName);
    OSfree(appClass);
    if (resources) {
        _saveResources();
        XrmDestroyDatabase(resources);
        resources = nullptr;
    }
    if (bitmapCache) {
        char* name;
        void* data;
        STRPOOLstartSeq(bitmapCache);
        while (STRPOOLnextSeq(bitmapCache, &name, &data)) {
            _PgPixmap* p = (_PgPixmap*)data;
            if (!p) continue;
            if (p->pixmap && p->pixmap != p->bitmap) XFreePixmap(display, p->pixmap);
            if (p->bitmap) XFreePixmap(display, p->bitmap);
            if (p->insensitive) XFreePixmap(display, p->insensitive);
            delete p;
        }
        STRPOOLdestroy(bitmapCache);
    }
    if (cursorCache) {
        char* name;
        void* data;
        STRPOOLstartSeq(cursorCache);
        while (STRPOOLnextSeq(cursorCache, &name, &data)) {
            _PgCursor* c = (_PgCursor*)data;
            if (!c) continue;
            if (display) XFreeCursor(display, c->cursor);
            delete c;
        }
        STRPOOLdestroy(cursorCache);
    }
    gBitmapsReported.erase(this);
    if (gc) XFreeGC(display, gc);
    if (gSplash && shell) {
        XtDestroyWidget(gSplash);
        gSplash = nullptr;
    }
    if (ownContext) _releaseEndSignals();
    if (shell) _clipboardTexts().erase(shell);
    _setResources().erase(this);
    // The display connection and the application context stay for the next application object of the
    // process (see _takeDisplay); only this object's shell goes, with the dialogs it parents.
    if (shell) XtDestroyWidget(shell);
    // Synchronised, not only flushed: what this object asked of the server (a root property another client
    // reads next) is done before it goes, as closing the connection would have made sure.
    if (display) XSync(display, False);
    // What the server refused meanwhile is said while the error module is there to say it.
    if (ownContext) _makeRecordedReports();
    OSfree(dataDir);
    STRPOOLdestroy(messagePool);
    if (messageHash) HASHdestroy(messageHash);
    ERRdestroy(err);
}

void Pg::setDataDir(const char* dir) {
    OSfree(dataDir);
    dataDir = dir ? strmake(dir) : nullptr;
}

const char* Pg::lookupString(int id, char keep) {
    if (keep && !messagePool) {
        messagePool = STRPOOLnew(4);
        messageHash = HASHnew(11);
    }
    if (messageHash) {
        const char* cached = (const char*)HASHfind(messageHash, id);
        if (cached) return cached;
    }
    char* text = nullptr;
    ERRmessage(nullptr, id, &text, nullptr);
    if (!text) text = (char*)"";
    if (!messageHash || !keep || !messagePool) return text;
    char* copy = STRPOOLadd(messagePool, text, nullptr);
    if (!copy) return text;
    HASHadd(messageHash, id, copy);
    return copy;
}

int Pg::inqBitsPerPixel() {
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    int bits = depth;
    for (int i = 0; i < count; i++)
        if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
    if (formats) XFree(formats);
    return bits;
}

Time Pg::eventTime() { return XtLastTimestampProcessed(display); }

// ---- per-user resources

bool Pg::_homePath(const char* name, char* buf, int size) {
    const char* home = getenv("HOME");
    if (!home || !*home) return false;
    int n = snprintf(buf, (size_t)size, "%s/%s", home, name);
    return n > 0 && n < size;
}

namespace {

// Why a resource file that is there cannot be read, in words.
std::string _unreadableReason(int failure) {
    if (failure == EINVAL) return "it is not a regular file";
    if (failure == ENOENT) return "it is a link that leads nowhere";
    if (failure == EFBIG) return "it is too large to be a resource file";
    return strerror(failure);
}

// Where the per-user resource file is: the folder that holds it, held open, and its name there.
struct _ResourcePlace {
    int folder = -1;
    std::string name;
    mode_t mode = 0600;  // the file's permissions, which its save keeps (a new file's)
    _ResourcePlace() = default;
    _ResourcePlace(const _ResourcePlace&) = delete;
    _ResourcePlace& operator=(const _ResourcePlace&) = delete;
    ~_ResourcePlace() {
        if (folder >= 0) close(folder);
    }
};

// The per-user resource file's bytes, read where the user's own links lead (OSopenOwnLinkTarget: a link of
// another user, or a file of another user reached through a link, is refused), only from a regular file
// and at most kResourceFileMax bytes; *place where it is, for its save. Null with *failure 0 when the name
// is not there at all, else null with the errno why a file that is there cannot be read and *reason in
// words.
char* _readResourceText(const char* path, long* size, int* failure, std::string* reason, _ResourcePlace* place) {
    *failure = 0;
    reason->clear();
    struct stat st;
    auto refuse = [&](int e, const std::string& why) -> char* {
        // Only a name that is not there at all is no file.
        if (e == ENOENT && lstat(path, &st) != 0 && errno == ENOENT) return nullptr;
        *failure = e;
        *reason = why.empty() ? _unreadableReason(e) : why;
        return nullptr;
    };
    bool linked = false;
    std::string why;
    place->folder = OSopenOwnLinkTarget(path, &place->name, &linked, &why);
    if (place->folder < 0) return refuse(errno, errno == EPERM ? why : std::string());
    int fd = OSopenRegularFlagsAt(place->folder, place->name.c_str(), O_RDONLY | O_NOFOLLOW, 0);
    if (fd < 0) return refuse(errno, std::string());
    // The file reached through a link is the user's still (it may have been replaced since it was judged).
    std::string text;
    int e = fstat(fd, &st) != 0 ? errno : linked && st.st_uid != geteuid() ? EPERM : 0;
    if (!e && !OSreadAtMost(fd, kResourceFileMax, &text)) e = errno;
    close(fd);
    if (e == EPERM)
        return refuse(e, std::string(path) + " leads to a file of another user (" + OSuserName(st.st_uid) + ")");
    if (e) return refuse(e, std::string());
    place->mode = st.st_mode & 07777;
    char* bytes = (char*)OSmalloc((int)text.size() + 1);
    if (!bytes) return refuse(ENOMEM, std::string());
    memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = 0;
    if (size) *size = (long)text.size();
    return bytes;
}

}  // namespace

// Reports a fault of the resource file through the error package and, since the file is read before any
// window could show the report, on standard error as well.
void Pg::_tellResourceFault(int number, ...) {
    va_list args;
    va_start(args, number);
    va_list copy;
    va_copy(copy, args);
    ERRverrNum(err, number, args);
    va_end(args);
    char* format = nullptr;
    ERRlookup(err, number, &format, nullptr);
    char said[PATH_BUFSIZE + 320];
    vsnprintf(said, sizeof said, format ? format : "Resource file fault %d", copy);
    va_end(copy);
    fprintf(stderr, "%s: %s\n", appName ? appName : "mvt", said);
}

bool Pg::_readResourceFile() {
    char path[PATH_BUFSIZE];
    if (!_homePath(".Xxol", path, sizeof path)) return false;
    long size = 0;
    int failure = 0;
    std::string reason;
    _ResourcePlace place;
    char* text = _readResourceText(path, &size, &failure, &reason, &place);
    // A file that is there but cannot be read is named with its reason, once for each reason while it
    // lasts; it is never written over (_saveResources).
    if (failure && (failure != resourceFileError || reason != resourceFileReason))
        _tellResourceFault(2162, path, reason.c_str());
    resourceFileError = failure;
    resourceFileReason = reason;
    if (!text) return false;
    resources = XrmGetStringDatabase(text);
    // Lines that set nothing (no name and colon) are ignored by the reading, and named once, here: the next
    // save keeps them as they stand.
    resourceFaultLines.clear();
    for (const _ResourceLine& line : _resourceLines(std::string(text, (size_t)size))) {
        bool broken = false;
        _resourceLineName(line.text, &broken);
        if (!broken) continue;
        resourceFaultLines.push_back(line.number);
        _tellResourceFault(2154, line.number, path);
    }
    OSfree(text);
    return resources != nullptr;
}

void Pg::reportResourceFaults() {
    if (!resources && !resourceFileError) {
        _readResourceFile();
        return;
    }
    char path[PATH_BUFSIZE];
    if (!_homePath(".Xxol", path, sizeof path)) return;
    if (resourceFileError) ERRerrNum(err, 2162, path, resourceFileReason.c_str());
    for (int number : resourceFaultLines) ERRerrNum(err, 2154, number, path);
}

char* Pg::getResource(const char* name, char* buf, int len) {
    if (!name || !buf || len < 1) return nullptr;
    if (!resources && !resourceFileError) _readResourceFile();
    if (resources) {
        std::string key = std::string(appName) + "." + name;
        char* type = nullptr;
        XrmValue value;
        if (XrmGetResource(resources, key.c_str(), key.c_str(), &type, &value) && value.addr) {
            snprintf(buf, (size_t)len, "%s", (const char*)value.addr);
            return buf;
        }
    }
    // Not in the user's file: the application's own resources (app-defaults, command line).
    char resName[64], resClass[64];
    snprintf(resName, sizeof resName, "%s", name);
    snprintf(resClass, sizeof resClass, "%s", name);
    resClass[0] = (char)strXtab_upper[(unsigned char)resClass[0]];
    XtResource resource = {resName, resClass, (char*)XtRString, sizeof(String), 0, (char*)XtRString, nullptr};
    String value = nullptr;
    XtGetApplicationResources(shell, &value, &resource, 1, nullptr, 0);
    if (!value) return nullptr;
    snprintf(buf, (size_t)len, "%s", value);
    return buf;
}

int Pg::getResource(const char* name, int* value) {
    char buf[64];
    int v = 0;
    if (getResource(name, buf, sizeof buf)) {
        if (!strcasecmp(buf, "TRUE"))
            v = 1;
        else if (!strcasecmp(buf, "FALSE"))
            v = 0;
        else
            v = atoi(buf);
    }
    if (value) *value = v;
    return v;
}

void Pg::setResource(const char* name, const char* value) {
    gSetResourceCount++;
    if (name && value) {
        // The user's file is read first, so that a value set here never hides the file's other keys.
        if (!resources && !resourceFileError) _readResourceFile();
        if (!resources) resources = XrmGetStringDatabase("");
        std::string key = std::string(appName) + "." + name;
        XrmPutStringResource(&resources, key.c_str(), value);
        auto& set = _setResources()[this];
        bool known = false;
        for (auto& v : set)
            if (v.first == key) {
                v.second = value;
                known = true;
            }
        if (!known) set.emplace_back(key, value);
    }
    if (gSetResourceCount % 5 == 0) _saveResources();
}

void Pg::setResource(const char* name, int value) {
    char text[24];
    snprintf(text, sizeof text, "%d", value);
    setResource(name, text);
}

int Pg::_saveResources() {
    if (!resources) return 1;
    char path[PATH_BUFSIZE], old[PATH_BUFSIZE];
    if (!_homePath(".Xxol", path, sizeof path) || !_homePath(".Xxol.old", old, sizeof old)) return 0;
    // Both files are written whole beside themselves and renamed into place (a crash leaves the old or the
    // new file whole); the leftovers of saves that were killed are removed first. Only a regular file is
    // read back, and only regular files are written: a FIFO or a device in the place of either is refused.
    // A file that is there but cannot be read (refused, a link that leads nowhere, a link of another user)
    // is kept as it is: the values set here alone would take the place of everything it holds.
    long size = 0;
    int unreadable = 0;
    std::string reason;
    _ResourcePlace place;
    char* previous = _readResourceText(path, &size, &unreadable, &reason, &place);
    if (unreadable) {
        resourceFileError = unreadable;
        resourceFileReason = reason;
        std::string why =
            unreadable == EINVAL ? OSsaveProblem(EINVAL) : "it cannot be read (" + reason + ") and is kept as it is";
        ERRerrNum(err, 6180, path, why.c_str());
        return 0;
    }
    if (place.folder < 0) {
        ERRerrNum(err, 6180, path, OSsaveProblem(ENOENT));
        return 0;
    }
    bool had = previous != nullptr;
    std::string text = had ? std::string(previous, (size_t)size) : std::string();
    OSfree(previous);
    if (had) {
        int copied = OSsaveWholeRegular(old, text.data(), (long)text.size(), 0600);
        int failure = errno;
        if (copied != 0) {
            ERRerrNum(err, 6180, old, OSsaveProblem(failure));
            return 0;
        }
    }
    // The file as this save read it (another reader may have saved since this one first read it), with the
    // in-memory values winning; the merge consumes the in-memory database.
    XrmDatabase merged = had ? XrmGetStringDatabase(text.c_str()) : nullptr;
    XrmMergeDatabases(resources, &merged);
    resources = merged;
    // The file is written anew from its own lines, with the values set here in place: a hand-edited file
    // keeps its comments and order. A link is saved through: the file it leads to (where the save read it)
    // gets the new text, keeping its permissions, and the link stays.
    auto set = _setResources().find(this);
    std::string rewritten =
        _rewriteResourceFile(text, set == _setResources().end() ? std::vector<std::pair<std::string, std::string>>()
                                                                : set->second);
    _OsSave* save = OSsaveBeginRegularAt(place.folder, place.name.c_str(), (int)place.mode);
    if (!save) {
        ERRerrNum(err, 6180, path, OSsaveProblem(errno));
        return 0;
    }
    FILE* stream = OSsaveStream(save);
    if (stream) fwrite(rewritten.data(), 1, rewritten.size(), stream);
    if (OSsaveEnd(save, 1) != 0) {
        ERRerrNum(err, 6180, path, OSsaveProblem(errno));
        return 0;
    }
    resourceFileError = 0;
    resourceFileReason.clear();
    return 1;
}

// ---- bitmaps and cursors

int Pg::_loadPixmap(const char* path, Pixmap* pixmap, int* width, int* height, int* bitmapDepth) {
    unsigned int w = 0, h = 0;
    int xh, yh;
    Pixmap bitmap = 0;
    if (XReadBitmapFile(display, rootWindow, path, &w, &h, &bitmap, &xh, &yh) != BitmapSuccess) return 0;
    if (traits.depth == 1 && traits.blackPixel != 1) {
        // Set bits are drawn in pixel 1: on a screen whose black is 0 they must be flipped.
        XGCValues values;
        values.function = GXinvert;
        GC inv = XCreateGC(display, bitmap, GCFunction, &values);
        XFillRectangle(display, bitmap, inv, 0, 0, w, h);
        XFreeGC(display, inv);
    }
    if (pixmap) *pixmap = bitmap;
    if (width) *width = (int)w;
    if (height) *height = (int)h;
    if (bitmapDepth) *bitmapDepth = 1;
    return 1;
}

Pixmap Pg::_convertPixmapDepth(Pixmap bitmap, int width, int height, int bitmapDepth, unsigned long fg,
                               unsigned long bg) {
    if (depth == 1 || depth == bitmapDepth || width < 1 || height < 1) return 0;
    Pixmap pixmap = XCreatePixmap(display, rootWindow, (unsigned)width, (unsigned)height, (unsigned)depth);
    if (!pixmap) return 0;
    XSetForeground(display, gc, fg);
    XSetBackground(display, gc, bg);
    XSetFillStyle(display, gc, FillSolid);
    XCopyPlane(display, bitmap, pixmap, gc, 0, 0, (unsigned)width, (unsigned)height, 0, 0, 1);
    return pixmap;
}

int Pg::cacheBitmap(const char* name, const char* path, _PgPixmap** out, unsigned long fg, unsigned long bg) {
    if (!name) return 0;
    if (!bitmapCache) bitmapCache = STRPOOLnew(3);
    if (!bitmapCache) return 0;
    _PgPixmap* entry = (_PgPixmap*)STRPOOLfind(bitmapCache, name);
    if (!entry) {
        std::set<std::string>& reported = gBitmapsReported[this];
        if (reported.count(name)) return 0;
        char file[PATH_BUFSIZE];
        file[0] = 0;
        if (path && OSfile(path) == OS_FILE_FILE) {
            snprintf(file, sizeof file, "%s", path);
        } else if (_safeName(name)) {
            const char* dir = dataDir ? dataDir : OSgetDataDir();
            PATHsnprintf(file, sizeof file, (PathTemplateId)38, dir, name);
            if (OSfile(file) != OS_FILE_FILE) PATHsnprintf(file, sizeof file, (PathTemplateId)40, dir, name);
            if (OSfile(file) != OS_FILE_FILE) {
                // Icon files are named in lower case: only the name is folded, never the folder.
                std::string lower = name;
                for (char& ch : lower) ch = (char)strXtab_lower[(unsigned char)ch];
                PATHsnprintf(file, sizeof file, (PathTemplateId)40, dir, lower.c_str());
            }
        }
        if (!file[0] || OSfile(file) != OS_FILE_FILE) {
            // A missing file is a warning, once per name.
            reported.insert(name);
            ERRerrNum(err, 2152, name);
            return 0;
        }
        Pixmap bitmap = 0;
        int w = 0, h = 0;
        if (!_loadPixmap(file, &bitmap, &w, &h, nullptr)) {
            reported.insert(name);
            ERRerrNum(err, 6150, file);
            return 0;
        }
        entry = new _PgPixmap;
        entry->bitmap = entry->pixmap = bitmap;
        entry->insensitive = 0;
        entry->width = (short)w;
        entry->height = (short)h;
        STRPOOLadd(bitmapCache, name, entry);
    }
    if ((fg || bg) && depth != 1 && entry->pixmap == entry->bitmap) {
        Pixmap coloured = _convertPixmapDepth(entry->bitmap, entry->width, entry->height, 1, fg, bg);
        if (coloured) entry->pixmap = coloured;
    }
    if (out) *out = entry;
    return 1;
}

int Pg::cacheCursor(const char* name, _PgCursor** out) {
    if (!name) return 0;
    if (!cursorCache) cursorCache = STRPOOLnew(2);
    if (!cursorCache) return 0;
    _PgCursor* entry = (_PgCursor*)STRPOOLfind(cursorCache, name);
    if (entry) {
        if (out) *out = entry;
        return 1;
    }
    char resourceName[128];
    char replacement[64];
    std::string shape = name;
    if (snprintf(resourceName, sizeof resourceName, "%sCursor", name) < (int)sizeof resourceName &&
        getResource(resourceName, replacement, sizeof replacement) && replacement[0])
        shape = replacement;
    static const struct {
        const char* name;
        unsigned int shape;
    } kFontCursors[] = {{"arrow", XC_arrow}, {"cross", XC_cross}, {"watch", XC_watch}, {"hand", XC_hand1},
                        {"diamond_cross", XC_diamond_cross}};
    Cursor cursor = 0;
    for (const auto& f : kFontCursors)
        if (shape == f.name) cursor = XCreateFontCursor(display, f.shape);
    if (!cursor) {
        char file[PATH_BUFSIZE];
        const char* dir = dataDir ? dataDir : OSgetDataDir();
        if (!_safeName(shape.c_str())) {
            ERRerrNum(err, 6150, shape.c_str());
            return 0;
        }
        PATHsnprintf(file, sizeof file, (PathTemplateId)38, dir, shape.c_str());
        _PgPixmap* bitmap = nullptr;
        if (!cacheBitmap(shape.c_str(), file, &bitmap, 0, 0)) return 0;
        XColor black, white;
        black.red = black.green = black.blue = 0;
        white.red = white.green = white.blue = 0xffff;
        black.flags = white.flags = DoRed | DoGreen | DoBlue;
        cursor = XCreatePixmapCursor(display, bitmap->bitmap, bitmap->bitmap, &black, &white,
                                     (unsigned)(bitmap->width / 2), (unsigned)(bitmap->height / 2));
        if (!cursor) return 0;
    }
    entry = new _PgCursor;
    entry->cursor = cursor;
    STRPOOLadd(cursorCache, shape.c_str(), entry);
    if (out) *out = entry;
    return 1;
}

// ---- help

void Pg::registerForHelp(Widget w) {
    if (w && (XmIsGadget(w) || XmIsPrimitive(w))) XtAddCallback(w, XmNhelpCallback, _PGhelp, this);
}

namespace {

struct _HelpTopic {
    Pg* pg;
    std::string topic;
};

void _topicHelp(Widget, XtPointer data, XtPointer) {
    _HelpTopic* t = (_HelpTopic*)data;
    t->pg->_requestHelp(t->topic.c_str());
}

// The widgets registered with a topic: the widgets inside one that ask by their path ask for its topic.
std::map<Widget, _HelpTopic*>& _topics() {
    static std::map<Widget, _HelpTopic*> topics;
    return topics;
}

void _topicGone(Widget w, XtPointer data, XtPointer) {
    auto it = _topics().find(w);
    if (it != _topics().end() && it->second == (_HelpTopic*)data) _topics().erase(it);
    delete (_HelpTopic*)data;
}

}  // namespace

void Pg::registerForHelp(Widget w, const char* topic) {
    if (!w || !topic) return;
    _HelpTopic* t = new _HelpTopic{this, topic};
    XtAddCallback(w, XmNhelpCallback, _topicHelp, t);
    XtAddCallback(w, XmNdestroyCallback, _topicGone, t);
    _topics()[w] = t;
}

void Pg::setHelpCallback(PgHelpProc proc, void* data) {
    helpCallback = proc;
    helpData = data;
}

void Pg::_PGhelp(Widget w, XtPointer data, XtPointer) {
    Pg* pg = (Pg*)data;
    // Inside a widget registered with a topic, the topic (asked by that widget itself when it is the one).
    for (Widget p = w; p; p = XtParent(p)) {
        auto it = _topics().find(p);
        if (it == _topics().end()) continue;
        if (p != w) pg->_requestHelp(it->second->topic.c_str());
        return;
    }
    std::string path;
    for (Widget p = w; p; p = XtParent(p)) {
        const char* name = XtName(p);
        std::string next = path.empty() ? std::string(name) : std::string(name) + "," + path;
        if ((int)next.size() > kHelpPathMax) break;
        path = next;
    }
    pg->_requestHelp(path.c_str());
}

void Pg::_requestHelp(const char* topic) {
    if (helpCallback) {
        helpCallback(helpData, appName, topic);
        return;
    }
    std::string text = std::string("command='view' client='") + appName + "' book='" + appName +
                       "' keyname='ID' keyvalue='" + topic + "'";
    setProperty("HELP_REQUEST", text.c_str(), (int)text.size() + 1);
}

// ---- root-window properties and cut buffer

void Pg::clearProperty(const char* name) {
    if (!name) return;
    Atom atom = XInternAtom(display, name, True);
    if (atom != None) XDeleteProperty(display, rootWindow, atom);
}

void Pg::setProperty(const char* name, const char* data, int length) {
    if (!name || length < 0) return;
    Atom atom = XInternAtom(display, name, False);
    XChangeProperty(display, rootWindow, atom, XA_STRING, 8, PropModeReplace, (const unsigned char*)data, length);
}

void Pg::appendProperty(const char* name, const char* data, int length) {
    if (!name || length < 0) return;
    Atom atom = XInternAtom(display, name, False);
    XChangeProperty(display, rootWindow, atom, XA_STRING, 8, PropModeAppend, (const unsigned char*)data, length);
}

namespace {

// The most a property read takes: 0x4000 32-bit units (64 KB).
const long kPropertyUnits = 0x4000;

// Reads a text property of the root window, bounded: one request for at most kPropertyUnits, whatever
// another client stored. Anything but 8-bit STRING is refused and reported (2151); a longer property is
// cut, and that is reported (2150). False for an absent or empty property.
bool _readRootText(_Err* err, Display* display, Window root, Atom atom, const char* name, char** data,
                   int* length) {
    *data = nullptr;
    *length = 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (atom == None || XGetWindowProperty(display, root, atom, 0, kPropertyUnits, False, AnyPropertyType, &type,
                                           &format, &items, &after, &bytes) != Success)
        return false;
    if (type == None) {
        if (bytes) XFree(bytes);
        return false;
    }
    if (type != XA_STRING || format != 8) {
        if (bytes) XFree(bytes);
        char* typeName = XGetAtomName(display, type);
        std::string shown = typeName ? std::string(typeName).substr(0, 64) : std::string("?");
        if (typeName) XFree(typeName);
        ERRerrNum(err, 2151, name, shown.c_str(), format);
        return false;
    }
    if (!bytes || items == 0 || items > (unsigned long)kPropertyUnits * 4) {
        if (bytes) XFree(bytes);
        return false;
    }
    if (after > 0) ERRerrNum(err, 2150, name, (int)items);
    *data = (char*)bytes;
    *length = (int)items;
    return true;
}

}  // namespace

bool Pg::getProperty(const char* name, char** data, int* length) {
    if (!name || !data || !length) return false;
    *data = nullptr;
    *length = 0;
    Atom atom = XInternAtom(display, name, False);
    return _readRootText(err, display, rootWindow, atom, name, data, length);
}

// A CLIPBOARD the shell still holds answers with no text from then on.
void Pg::clearClipboard() {
    XStoreBytes(display, "", 0);
    auto held = _clipboardTexts().find(shell);
    if (held != _clipboardTexts().end()) held->second.clear();
}

// Cut buffer 0, read by the reader's own lookups and by older clients, and the CLIPBOARD selection, which
// the reader's text fields (Edit, Paste; Shift+Insert) and today's desktop programs paste: the same text
// in both, answered as the text view's copies are (PDRAWconvertText).
void Pg::setClipboard(const char* data, int length) {
    if (length < 0) return;
    XStoreBytes(display, data, length);
    if (!shell || !XtIsRealized(shell)) return;
    _clipboardTexts()[shell].assign(data ? data : "", data ? (size_t)length : 0);
    Time time = XtLastTimestampProcessed(display);
    if (!XtOwnSelection(shell, XInternAtom(display, "CLIPBOARD", False), time ? time : CurrentTime,
                        _convertClipboard, _loseClipboard, nullptr))
        _clipboardTexts().erase(shell);
}

bool Pg::getClipboard(char** data, int* length) {
    if (!data || !length) return false;
    // Cut buffer 0 is a property of the first screen's root window; it is read as the others are.
    return _readRootText(err, display, RootWindow(display, 0), XA_CUT_BUFFER0, "CUT_BUFFER0", data, length);
}

// ---- event loop

void Pg::mainLoop() { XtAppMainLoop(appContext); }

void Pg::oneEvent() {
    XEvent event;
    XtAppNextEvent(appContext, &event);
    XtDispatchEvent(&event);
}

namespace {
// How often nextEvent synchronises with the server and reads the connection, and when it last did (one
// application object per process; 0 before the first call, which therefore does both).
const long long kPgSyncInterval = 50;  // milliseconds
const long long kPgReadInterval = 5;   // milliseconds
long long gLastSync = 0, gLastRead = 0;
}  // namespace

void Pg::nextEvent(bool paced) {
    // Runs what has arrived, without waiting: synchronised with the server first, so that whatever was
    // sent before the call is seen. A running lookup calls this (paced) every few hundred index steps to
    // stay answering, and a round trip to the server each time cost more than the lookup itself. So, paced:
    // events the library has queued already are always dispatched; the connection is read (without waiting)
    // only when the last read lies kPgReadInterval back, and synchronised only when the last sync lies
    // kPgSyncInterval back (which also keeps a loop that draws and calls this from running ahead of the
    // server). A reader's click or close thus waits a few milliseconds at most. The lookup's first call is
    // not paced, so its outcome never depends on how soon after an earlier call it starts. Every kind of
    // event is dispatched, client messages (a window manager's close) and selection events included, so
    // that a close or a Cancel reaches its window while the lookup runs.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
    if (!paced) {
        XSync(display, False);
        gLastRead = gLastSync = ms;
    } else if (QLength(display) == 0) {
        // Between reads nothing is sent either: flushing an empty buffer still costs the library's lock and
        // a look at the connection, and the next read flushes what a caller has drawn meanwhile.
        if (gLastRead != 0 && ms - gLastRead < kPgReadInterval) return;
        gLastRead = ms;
        if (gLastSync == 0 || ms - gLastSync >= kPgSyncInterval) {
            XSync(display, False);
            gLastSync = ms;
        } else {
            XFlush(display);
        }
    }
    XEvent event;
    while (XEventsQueued(display, QueuedAfterReading) > 0) {
        XNextEvent(display, &event);
        XtDispatchEvent(&event);
    }
    // The wake pipe too: the reports recorded meanwhile are made, and an end signal ends the process, while
    // a lookup runs as at any other time.
    _takeWakePipe();
}

void Pg::myNextEvent(Window window, int eventType) {
    bool seen = false;
    do {
        XEvent event;
        XtAppNextEvent(appContext, &event);
        XtDispatchEvent(&event);
        if (event.xany.window == window && event.type == eventType) seen = true;
    } while (!seen || XPending(display));
}

void Pg::flush() { XFlush(display); }

void Pg::map() {
    if (!XtIsRealized(shell)) XtRealizeWidget(shell);
    XMapWindow(display, XtWindow(shell));
}

void Pg::beep(int volume, int count) {
    for (int i = 0; i < count; i++) XBell(display, volume);
}

XtWorkProcId Pg::addBackgroundFunction(PgBackgroundProc proc, void* data) {
    return XtAppAddWorkProc(appContext, proc, data);
}

void Pg::deleteBackgroundFunction(XtWorkProcId id) { XtRemoveWorkProc(id); }

XtIntervalId Pg::addTimeoutFunction(unsigned long milliseconds, PgTimeoutProc proc, void* data) {
    return XtAppAddTimeOut(appContext, milliseconds, proc, data);
}

void Pg::deleteTimeoutFunction(XtIntervalId id) { XtRemoveTimeOut(id); }

// ---- splash and about box

Widget Pg::_createAboutBox(char button, const char* text) {
    char path[PATH_BUFSIZE];
    const char* dir = dataDir ? dataDir : OSgetDataDir();
    PATHsnprintf(path, sizeof path, (PathTemplateId)37, dir, appName);
    if (!path[0] || OSfile(path) != OS_FILE_FILE) return nullptr;
    Pixmap bitmap = 0;
    int w = 0, h = 0;
    if (!_loadPixmap(path, &bitmap, &w, &h, nullptr)) return nullptr;
    Widget box = XtVaCreatePopupShell("aboutbox", transientShellWidgetClass, shell, XmNiconName, appName,
                                      XmNtitle, appName, XmNtransient, True, XmNdeleteResponse, XmDESTROY, NULL);
    Pixmap picture = bitmap;
    if (depth != 1) {
        Pixel background = 0;
        XtVaGetValues(box, XmNbackground, &background, NULL);
        picture = _convertPixmapDepth(bitmap, w, h, 1, BlackPixel(display, screenNumber), background);
        XFreePixmap(display, bitmap);
        if (!picture) {
            XtDestroyWidget(box);
            return nullptr;
        }
    }
    _AboutInfo* info = new _AboutInfo{display, picture};
    XtAddCallback(box, XmNdestroyCallback, _aboutDestroyed, info);
    Widget rc = XtVaCreateManagedWidget("rc", xmRowColumnWidgetClass, box, XmNorientation, XmVERTICAL,
                                        XmNisAligned, False, NULL);
    XtVaCreateManagedWidget("label1", xmLabelWidgetClass, rc, XmNlabelType, XmPIXMAP, XmNlabelPixmap, picture,
                            NULL);
    if (text) {
        Widget frame = XtVaCreateManagedWidget("frame", xmFrameWidgetClass, rc, XmNshadowType, XmSHADOW_IN, NULL);
        XmString label = XmStringCreateLtoR((char*)text, (char*)XmFONTLIST_DEFAULT_TAG);
        XtVaCreateManagedWidget("label2", xmLabelWidgetClass, frame, XmNlabelString, label, XmNalignment,
                                XmALIGNMENT_BEGINNING, XmNchildType, XmFRAME_WORKAREA_CHILD, NULL);
        XmStringFree(label);
    }
    if (button) {
        XmString label = XmStringCreateLocalized((char*)lookupString(1, 0));
        Widget b = XtVaCreateManagedWidget("button", xmPushButtonWidgetClass, rc, XmNlabelString, label,
                                           XmNalignment, XmALIGNMENT_CENTER, NULL);
        XmStringFree(label);
        XtAddCallback(b, XmNactivateCallback, _aboutButton, box);
    }
    XtVaSetValues(box, XmNx, (Position)((screenWidth - w) / 2), XmNy, (Position)((screenHeight - h) / 2), NULL);
    return box;
}

void Pg::showSplash(long) {
    if (gSplash) {
        XtDestroyWidget(gSplash);
        gSplash = nullptr;
    }
    Widget box = _createAboutBox(0, nullptr);
    if (!box) return;
    gSplash = box;
    XtPopup(box, XtGrabNone);
    gSplashTime = OStime();
    while (OStime() - gSplashTime < 2) {
        flush();
        nextEvent();
        OSmsleep(20);
    }
}

void Pg::closeBox() {
    if (!gSplash) return;
    int seconds = 0;
    getResource("splashTime", &seconds);
    while (seconds > 0 && OStime() - gSplashTime < seconds) OSmsleep(50);
    XtDestroyWidget(gSplash);
    gSplash = nullptr;
    gSplashTime = 0;
}

void Pg::showAboutBox(const char* text) {
    Widget box = _createAboutBox(1, text);
    if (box) XtPopup(box, XtGrabNone);
}
