// Text controls over Motif's multi-line text and single-line text field:
//   CtlText          multi-line text; loads from and saves to open files, clipboard operations, and a
//                    bracket-matching mode that briefly shows the opener of a closing bracket just typed
//   CtlScrolledText  the same inside a scrolled window
//   CtlTextField     one-line entry that reports Return
//   CtlTextForm      a text field with a label on its left, in a form of its own
// Callbacks (kind 0 only) are called as function(control, data, text, 0) on activation, with the whole
// current text, valid only during the call. Texts handed to the caller (`getText`, `getTextICS`) are new
// copies that the caller frees with free().
//
// Decisions kept here:
// - A failed read in `load` or a failed write in `save` is reported (error 2196, 2197 with the system's
//   reason) and answered 0, never success; `save` closes the file in every case, so that a caller can rely
//   on it. A buffer that cannot be allocated counts as a failed read.
// - `load` reads files that cannot seek (pipes, terminals) to their end as well. The text widget cannot
//   hold NUL bytes: they are left out and everything after them is still inserted.
// - The bracket pause sleeps (it does not spin the processor) for its 250 ms; with no matching opener the
//   cursor is shown at the start of the text during the pause.
// - Clipboard operations pass the time of the latest event processed (the current time when there is none
//   yet), the time the selection rules of X expect.
// - Every text and field has a bound on what the reader can put in (XmNmaxLength, in characters): a field
//   CTL_FIELD_MAX and a multi-line text CTL_TEXT_MAX until its window sets the bound of what it holds.
//   Typing beyond it is refused. A field that holds a file name may be bounded in bytes instead
//   (CTLsetByteBound): a name is kept by the system in bytes, and in a multibyte locale a character takes
//   several of them. Typing that would pass the bytes is refused, and pastes are cut to the bytes left on
//   a character boundary; the toolkit's drops keep to the bound in characters (as many as the bytes), and
//   the windows refuse, with the reason, a name longer than they can keep. Text the program puts in (`setText`, `appendText`, `load`) is never cut:
//   a file is shown whole.
// - Text from another client comes in through the control itself, not through the toolkit's transfer:
//   Button 2 (PRIMARY at the pointer), the paste key and `pasteClipboard` (CLIPBOARD at the cursor, over
//   the selection when the cursor is in it), and the toolkit's keys that copy or move PRIMARY to the
//   cursor (the owner keeps its text). The control asks the owner for UTF8_STRING, then STRING, takes the
//   reply incrementally, keeps no more bytes than the room left can hold, and inserts what fits, cut on a
//   character boundary; a one-line field takes line ends and tabs as spaces and no other control
//   character. An owner that refuses, names a property it never set, answers another type or format, or
//   does not answer within the selection timeout leaves the text as it was (the bell rings). The
//   toolkit's transfer asks for TARGETS first and trusts what an owner answers there. Button 2 therefore
//   no longer drags text out of a field; drops are still the toolkit's, held to the bound by it.
// - A paste is asynchronous (`pasteClipboard` answers 1 once the owner is asked) and inserts only after
//   the owner's whole transfer, since owners serve one transfer at a time. One table of this module owns
//   every paste under way; Xt holds only a request number, so that a reply Xt delivers late, twice, or
//   after the paste ended is dropped. A newer paste into the same widget replaces one still waiting; a
//   destroyed widget drops its paste. The requests are made from a hidden shell of the display that
//   outlives every window, because Xt uses the requesting widget when a selection timeout expires.
// - In a multibyte locale the controls draw through a font set made from their font (FONTSETuse), so that
//   the locale's text shows as its characters. Text the program puts in (`setText`, `appendText`, `load`)
//   keeps every byte, also bytes that are no character of the locale (a Latin-1 note in a UTF-8 locale):
//   they go in as stand-in characters (_CTLtoWidget) that `getText`, `getTextICS`, `save` and the
//   activation callback give back as those bytes, so a file loaded and saved unchanged keeps its bytes.
//   Text typed or pasted goes in as the characters it is.
// - A control character typed is refused: a one-line field takes none (Return and Tab keep their
//   meaning), a multi-line text only line ends and tabs.
// - In a multibyte locale a multi-line text's line breaking reads and scans no further than it needs (see
//   "Line breaking over long lines" in ctltext.cpp): showing a text of one long line takes time in
//   proportion to its length. Lines break where the toolkit breaks them, but that a line may end a
//   character sooner or later within a run of more than 512 blanks, and within a word of more than 512
//   characters on a line wider than 512 characters (a line wider than 1,024 ends 1,024 characters into
//   such a word). A single-byte locale keeps the toolkit's own reading and scanning.
#ifndef TAVORIN_GUI_CTLTEXT_H
#define TAVORIN_GUI_CTLTEXT_H

#include <stdio.h>
#include <wchar.h>

#include <functional>
#include <string>

#include "gui/ctl.h"

// Default bounds (characters) of a one-line field and of a multi-line text; see above.
#define CTL_FIELD_MAX 1023
#define CTL_TEXT_MAX 32767

// Bracket matching over the text (`length` characters) with the insertion point at `p`: false when the
// character before p is not one of ")]}" (or p is 0 or beyond the text). Otherwise *opener is the
// position of the matching opener, scanning backwards from p - 2 with nesting of the same kind of bracket
// only, or -1 when the text holds none.
bool _CTLmatchBracket(const wchar_t* text, long length, long p, long* opener);

// A text in the code set `from` converted to the code set `to`: `text` itself when both are equal, else a
// new buffer of 2 * length + 2 bytes holding the conversion, and `text` is freed. Null when the buffer
// cannot be allocated (`text` is freed too) or for a null text.
char* _CTLconvertText(char* text, int from, int to);

// The text (`length` bytes) as a text widget is given it. In a multibyte locale Motif's text widgets hold
// characters of the locale: a byte that begins none (Latin-1 text, or any bytes, in a UTF-8 locale) makes
// them drop it, or everything after it. Each such byte b (from 0x80) goes in as the character U+EF00 + b
// instead (U+EF80 to U+EFFF, of the private use area), and so does each byte of a character of that range
// in the text itself; _CTLfromWidget gives every one of them back as its byte, so that a text put in and
// read back unchanged keeps its bytes. In a single-byte locale the bytes go in as they are, and so does a
// byte the locale has no such character for.
std::string _CTLtoWidget(const char* text, size_t length);
// The text a widget holds (`length` bytes) as bytes again: each character U+EF80 to U+EFFF becomes the
// byte it stands for (see _CTLtoWidget); everything else is kept. Unchanged in a single-byte locale.
std::string _CTLfromWidget(const char* text, size_t length);

// The whole of an open stream read into a new buffer (free()), NUL bytes left out; *length gets the number
// of bytes kept. False on a read error or when memory runs out (errno tells why).
bool _CTLreadStream(FILE* file, char** text, size_t* length);

// The number of bytes of the longest start of `text` (`length` bytes in the locale's code set) that holds
// at most `room` whole characters; an invalid or incomplete character ends it. 0 for a room of 0 or less.
size_t _CTLfitText(const char* text, size_t length, long room);

// The number of bytes of `bytes` up to the end of its last whole UTF-8 character: an incomplete character
// at the end (a transfer cut short) is left out; any other byte sequence is kept as it is.
size_t _CTLwholeUtf8(const char* bytes, size_t length);

// The classes of the characters of `text` (`length` bytes in the locale's code set), one byte for each:
// '\n' for a line end, ' ' for another blank (a one-byte character that isspace), 'x' for any other
// character. A byte that begins no character counts as one character.
std::string _CTLcharClasses(const char* text, size_t length);

// Where a multi-line text's forward scan for blanks from position `from` ends, looking no further than
// line breaking needs (see "Line breaking over long lines" in ctltext.cpp). `classAt` gives the class
// (_CTLcharClasses) of the character at a position of the text, which is `total` characters long.
// Without `include`: the first blank at or after `from`, else the end of the text when it comes within
// `reach` characters, else from + reach. With `include`: where the first run of blanks from there ends
// (the first character after it, or the end of the text), looked for as far as twice the reach past its
// start; when no blank comes within the reach, from + reach. A blank at a multiple of the reach that
// follows `reach` blanks counts as no blank, so that a long run of blanks counts as broken every `reach`
// characters. Texts without runs of blanks and words longer than the reach get the answers of a scan
// without bounds.
long _CTLscanBlanks(const std::function<char(long)>& classAt, long from, long total, bool include, long reach);

// Text pasted into a one-line field (`oneLine`) or a multi-line text, without the control characters it
// cannot hold: a one-line field takes line ends, carriage returns and tabs as spaces, a multi-line text
// keeps line ends and tabs; every other control character is left out.
std::string _CTLkeepText(const std::string& text, bool oneLine);

// Whether typed text (`length` bytes) holds a control character the widget refuses: any in a one-line
// field, any but line end and tab in a multi-line text.
bool _CTLrefusedTyping(const char* text, int length, bool oneLine);

// Makes a Motif text or text field (made elsewhere, as a dialog's) take other clients' text, and refuse
// typed control characters, as the controls of this file do. Safe to call more than once.
void CTLtakePaste(Widget textWidget);

// Bounds what the reader can put into a text or text field to `bytes` bytes of the locale's code set
// (and to as many characters, XmNmaxLength); 0 or less removes the byte bound. Text the program puts in
// is not cut.
void CTLsetByteBound(Widget textWidget, int bytes);
// The byte bound of a text or text field, -1 when it has none.
int CTLbyteBound(Widget textWidget);
// The number of bytes of the longest start of `text` that is at most `bytes` bytes long and ends on a
// character boundary of the locale's code set (an invalid byte counts as one character).
size_t CTLfitBytes(const char* text, size_t bytes);

// Pastes CLIPBOARD into a text or text field taken by CTLtakePaste, at its cursor; the request carries
// `time`. The text arrives later (or not, with the bell).
void CTLpasteClipboard(Widget textWidget, Time time);

// The number of pastes still waiting for their owner's text, and the number of requests pastes have made
// so far (for tests).
size_t _CTLpastesUnderWay();
size_t _CTLpasteRequests();

class CtlText : public Ctl {
  public:
    explicit CtlText(Pg* pg);
    CtlText(const char* name, Pg* pg, WinObj* parent);
    ~CtlText() override;

    void addCallback(int kind, CtlCallback function, void* data);
    void setParenMode(char on);
    void setEditable(char on);
    void clear();
    void setText(const char* text);
    void appendText(const char* text);
    char* getText();
    char* getTextICS();
    int load(FILE* file);
    int save(FILE* file);
    int clearSelection();
    int copySelection();
    int cutSelection();
    // Starts a paste of CLIPBOARD at the cursor; 1 when asked, 0 without text widget or when read-only.
    int pasteClipboard();
    void setColumns(int columns);
    void setRows(int rows);
    // The most characters the reader can put into the text.
    void setMaxStringLength(int length);

    CtlCallback function;
    void* data;
    Widget text;

  protected:
    Time _time();

  private:
    static void _activate(Widget w, XtPointer self, XtPointer call);
    static void _changed(Widget w, XtPointer self, XtPointer call);
    bool activateOn_ = false;
};

class CtlScrolledText : public CtlText {
  public:
    CtlScrolledText(const char* name, Pg* pg, WinObj* parent);
};

class CtlTextField : public Ctl {
  public:
    explicit CtlTextField(Pg* pg);
    CtlTextField(const char* name, Pg* pg, WinObj* parent);
    ~CtlTextField() override;

    void addCallback(int kind, CtlCallback function, void* data);
    void clear();
    void setText(const char* text);
    void selectAll();
    char* getText();
    char* getTextICS();
    void setMaxStringLength(int length);
    // The most bytes the reader can put into the field (CTLsetByteBound).
    void setMaxBytes(int bytes);
    void setColumns(int columns);

    CtlCallback function;
    void* data;
    Widget field;

  private:
    static void _activate(Widget w, XtPointer self, XtPointer call);
    bool activateOn_ = false;
};

class CtlTextForm : public CtlTextField {
  public:
    CtlTextForm(const char* name, Pg* pg, WinObj* parent);

    void setLabel(const char* text);
    void setLabel(int id);
    // The width the label's text needs (0 without a label), and a width given to the label, its text at its
    // start, so that the fields of forms stacked in a column start at one place.
    Dimension labelWidth();
    void setLabelWidth(Dimension width);
    // Gives the keyboard focus of the enclosing shell to the text field.
    void setFocus();

    Widget label;
};

#endif
