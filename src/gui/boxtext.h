// The text of message and question boxes, broken into lines that fit the screen.
//
// A box sizes itself to its longest line, so a long file name in one line makes a box wider than the
// screen whose end (usually the reason of the message) nobody can read. Every box of the framework sets its
// message through BOXsetMessage, which breaks each line of the text at blanks where it can and anywhere in
// a word (a path) longer than the room, so that the box is no wider than the screen less a margin.
#ifndef TAVORIN_GUI_BOXTEXT_H
#define TAVORIN_GUI_BOXTEXT_H

#include <X11/Intrinsic.h>

#include <functional>
#include <string>

// Room kept free between a box and each side of the screen.
const int BOX_SCREEN_MARGIN = 20;

// The text with line breaks added so that no line is wider than `room` by `width` (the width of a piece of
// text in pixels). Existing line breaks stay; a break made at blanks leaves them at the end of the line
// before it; a word wider than the room is cut where its next character would not fit (never inside a
// UTF-8 sequence), at least one character a line. Only line breaks are added: without them the text is the
// one given, so what is read back from a box (a compound string's text without its separators) is too.
std::string BOXwrapText(const char* text, int room, const std::function<int(const std::string&)>& width);

// Sets the message of a message box (XmNmessageString) or the label of a selection box
// (XmNselectionLabelString, with `selection` set), wrapped to the room the screen leaves for it.
void BOXsetMessage(Widget box, const char* text, bool selection = false);

// Keeps a list (an XmList in a scrolled window) to a width that leaves its dialog within the screen. A list
// takes the width of its widest item until its window exists, so one long name in a folder would widen its
// dialog past the screen and push its buttons off it; bounded, the list scrolls sideways instead. Called
// after each change of the items.
void BOXboundList(Widget list);

#endif
