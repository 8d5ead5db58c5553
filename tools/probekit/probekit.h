// probekit: what the probe programs (tocprobe, viewprobe, gui_probe, reader_probe) share: printing a
// line of output at once, running the server's pending events, the head of the command line, opening a
// book and a style sheet, the window a view is shown in, and a PNG of the screen.
#pragma once

#include <X11/Intrinsic.h>
#include <stdio.h>

struct _Et;
struct _Styles;
class Pg;
class Pfonts;
class Pcolors;
class WinBase;

namespace probekit {

// Prints one line (the format and a newline) on standard output and flushes it, so that a caller reading
// the pipe sees each answer as soon as it is given.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sends what is queued to the server, waits for it, then dispatches every event that is pending.
void drain(Pg* pg);

// The data directory: the value of a leading "--data DIR" (and *i moves past it), else fallback.
const char* takeDataOption(int argc, char** argv, int* i, const char* fallback);

// Starts the system's base layer on a data directory and routes its error messages to errors (nullptr:
// not printed).
void startUp(const char* data, FILE* errors);

// Opens a book of a collection; on failure prints "TOOL: cannot open BOOK in COLLECTION" and gives nullptr.
_Et* openBook(const char* tool, const char* collection, const char* book);

// Reads a style sheet (a path inside the collection or the data directory); on failure prints
// "TOOL: cannot read the sheet PATH" and gives nullptr.
_Styles* openSheet(const char* tool, const char* collection, const char* path);

// The display connection, the font and colour tables and one top-level window a view is shown in, with
// the book and the sheet it shows (when opened by openBookScreen).
struct Screen {
    Pg* pg = nullptr;
    Pfonts* fonts = nullptr;
    Pcolors* colors = nullptr;
    WinBase* win = nullptr;
    _Et* et = nullptr;
    _Styles* sheet = nullptr;
};

// Connects to the display and makes the top-level window "top" with the title given (not yet mapped).
Screen openScreen(const char* data, const char* title);
// Deletes the window (and the views inside it); the rest stays.
void closeWindow(Screen* screen);
// Deletes what is left: the window if still there, the sheet, the book, the colours, the fonts and the
// display connection.
void closeScreen(Screen* screen);

// Starts up on the data directory (errors to standard error), opens the book and the sheet and then the
// screen with its window; false (the failure printed) when the book or the sheet cannot be opened.
bool openBookScreen(const char* tool, const char* data, const char* collection, const char* book,
                    const char* sheetPath, const char* title, Screen* screen);

// The root coordinates of the middle of a widget.
void rootMiddle(Widget w, int* x, int* y);

// Runs fn(data) once from the next dispatch of X events (Pg::nextEvent, as the toolkit runs it while a
// query or a book open works, or the main loop): a property change on a small unmapped window of its own
// brings the event whose handler calls it. Arming again before that replaces the call.
void runAtNextEvents(Pg* pg, void (*fn)(void*), void* data);

// Hears the bells a display's server rings, through a second client of that server (XKB bell events).
class BellListener {
  public:
    explicit BellListener(const char* displayName);
    ~BellListener();
    BellListener(const BellListener&) = delete;
    BellListener& operator=(const BellListener&) = delete;
    bool listening() const { return other != nullptr; }
    // The bells rung since the last call, once the ringing client's requests have reached the server.
    int heard(Display* ringer);

  private:
    Display* other = nullptr;
    int xkbEvent = 0;
};

// Writes a PNG of the whole screen to a file (xwd | xwdtopnm | pnmtopng); gives the shell's status.
int shot(const char* file);

}  // namespace probekit
