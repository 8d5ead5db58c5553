// readerkit: what the reader probe's windows share. Each reader window the probe can open lives in a file
// of its own (probe_<window>.cpp) with one entry in reader_probe.cpp's table; the probe acts as the
// window's owner and prints one line per event, so that tests and people can drive it with xdotool.
#pragma once

#include <X11/Intrinsic.h>

#include <functional>
#include <set>
#include <string>

class Pg;

namespace readerkit {

// Prints one line on standard output at once.
void say(const std::string& line);

// A string with newlines, quotes, backslashes and control bytes written as C escapes.
std::string escaped(const char* s);

// A button's label text, blanks as '_'.
std::string label(Widget w);

// Prints "message N [PAYLOAD]" for a message a window sent its owner (payload as escaped text, or none).
void sayMessage(int message, const char* payload);

// Prints "menu LABEL X Y" for each entry of a menu bar and, whenever one of its panes is posted later,
// "posted LABEL" and then "item LABEL X Y" for each managed item of the pane that watched accepts.
void listMenus(Widget menubar, std::function<bool(Widget)> watched);

// Runs events until the widget's window is realised and viewable, then drains the server.
void waitViewable(Pg* pg, Widget w);

// Reads commands from standard input, one a line, and gives each to handle(command, argument) until the
// input ends or "quit" comes. "screenshot FILE" is answered here ("screenshot STATUS"); a command handle
// does not know (it gives false) is answered "unknown COMMAND". Never returns.
[[noreturn]] void serveCommands(Pg* pg, std::function<bool(const std::string&, const std::string&)> handle);

}  // namespace readerkit
