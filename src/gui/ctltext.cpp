// Text controls: multi-line text (plain and scrolled), text field, and text field with a label.
#include "gui/ctltext.h"

#include <Xm/Form.h>
#include <Xm/LabelG.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/TextStrSoP.h>
#include <X11/IntrinsicP.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "base/err.h"
#include "base/mbcs.h"
#include "base/os.h"
#include "base/str.h"
#include "gui/fontset.h"
#include "gui/gui.h"

// ---- pure helpers

bool _CTLmatchBracket(const wchar_t* text, long length, long p, long* opener) {
    if (!text || p <= 0 || p > length) return false;
    wchar_t closer = text[p - 1];
    wchar_t open;
    if (closer == L')')
        open = L'(';
    else if (closer == L']')
        open = L'[';
    else if (closer == L'}')
        open = L'{';
    else
        return false;
    long depth = 1;
    long at = p - 2;
    for (; at >= 0; at--) {
        if (text[at] == closer)
            depth++;
        else if (text[at] == open && --depth == 0)
            break;
    }
    if (opener) *opener = at;  // -1 when the scan ran off the start
    return true;
}

char* _CTLconvertText(char* text, int from, int to) {
    if (!text || from == to) return text;
    size_t n = strlen(text);
    char* out = (char*)malloc(2 * n + 2);
    if (out) {
        out[0] = 0;
        STRmbs2mbs(text, from, out, to);
    }
    free(text);
    return out;
}

bool _CTLreadStream(FILE* file, char** text, size_t* length) {
    *text = nullptr;
    *length = 0;
    if (!file) {
        errno = EBADF;
        return false;
    }
    // A regular file is read in one piece of its size; anything else (pipes, terminals, folders, whose
    // sizes mean nothing) grows as it comes.
    size_t capacity = 1 << 16;
    struct stat st;
    long start = ftell(file);
    if (start >= 0 && fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > start)
        capacity = (size_t)(st.st_size - start) + 1;
    clearerr(file);
    char* buffer = (char*)malloc(capacity + 1);
    if (!buffer) {
        errno = ENOMEM;
        return false;
    }
    size_t used = 0;
    for (;;) {
        if (used == capacity) {
            size_t grown = capacity * 2;
            char* bigger = grown > capacity ? (char*)realloc(buffer, grown + 1) : nullptr;
            if (!bigger) {
                free(buffer);
                errno = ENOMEM;
                return false;
            }
            buffer = bigger;
            capacity = grown;
        }
        size_t got = fread(buffer + used, 1, capacity - used, file);
        // NUL bytes end a text for the widget: keep the rest of the bytes.
        size_t kept = used;
        for (size_t i = used; i < used + got; i++)
            if (buffer[i]) buffer[kept++] = buffer[i];
        used = kept;
        if (got == 0) break;
    }
    if (ferror(file)) {
        int saved = errno ? errno : EIO;
        free(buffer);
        errno = saved;
        return false;
    }
    buffer[used] = 0;
    *text = buffer;
    *length = used;
    return true;
}

size_t _CTLfitText(const char* text, size_t length, long room) {
    if (!text || room <= 0) return 0;
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t at = 0;
    for (long kept = 0; kept < room && at < length; kept++) {
        size_t n = mbrlen(text + at, length - at, &state);
        if (n == 0 || n == (size_t)-1 || n == (size_t)-2) break;
        at += n;
    }
    return at;
}

size_t _CTLwholeUtf8(const char* bytes, size_t length) {
    if (!bytes) return 0;
    // Back over at most one character's continuation bytes to its lead byte; keep the character when
    // all of its bytes are there.
    size_t at = length;
    size_t back = 0;
    while (at > 0 && back < 4 && ((unsigned char)bytes[at - 1] & 0xC0) == 0x80) at--, back++;
    if (at == 0) return back == 0 ? 0 : length;  // no lead byte: nothing to complete
    unsigned char lead = (unsigned char)bytes[at - 1];
    size_t need = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    if (lead < 0x80 || need == 1) return length;
    return back + 1 >= need ? length : at - 1;
}

namespace {

// The first and last of the characters that stand for bytes in a text widget (see _CTLtoWidget).
const wchar_t kByteFirst = 0xEF80, kByteLast = 0xEFFF;

}  // namespace

std::string _CTLtoWidget(const char* text, size_t length) {
    if (!text) return "";
    if (MB_CUR_MAX <= 1) return std::string(text, length);
    std::string out;
    out.reserve(length);
    STReachLocaleChar(text, length, [&out](const char* bytes, size_t count, long code) {
        if (code >= 0 && (code < kByteFirst || code > kByteLast)) {
            out.append(bytes, count);
            return;
        }
        // A byte that begins no character, or the bytes of a character that stands for a byte: each byte
        // goes in as the character that stands for it.
        for (size_t i = 0; i < count; i++) {
            unsigned char b = (unsigned char)bytes[i];
            char made[MB_LEN_MAX];
            mbstate_t put;
            memset(&put, 0, sizeof put);
            size_t n = b >= 0x80 ? wcrtomb(made, (wchar_t)(kByteFirst - 0x80 + b), &put) : (size_t)-1;
            if (n == (size_t)-1)
                out += (char)b;
            else
                out.append(made, n);
        }
    });
    return out;
}

std::string _CTLfromWidget(const char* text, size_t length) {
    if (!text) return "";
    if (MB_CUR_MAX <= 1) return std::string(text, length);
    std::string out;
    out.reserve(length);
    STReachLocaleChar(text, length, [&out](const char* bytes, size_t count, long code) {
        if (code >= kByteFirst && code <= kByteLast)
            out += (char)(unsigned char)(code - kByteFirst + 0x80);
        else
            out.append(bytes, count);
    });
    return out;
}

std::string _CTLcharClasses(const char* text, size_t length) {
    std::string classes;
    if (!text) return classes;
    classes.reserve(length);
    mbstate_t state;
    memset(&state, 0, sizeof state);
    for (size_t at = 0; at < length;) {
        size_t n = MB_CUR_MAX > 1 ? mbrlen(text + at, length - at, &state) : 1;
        if (n == 0 || n == (size_t)-1 || n == (size_t)-2) {
            n = 1;
            memset(&state, 0, sizeof state);
        }
        unsigned char c = (unsigned char)text[at];
        classes += n > 1 ? 'x' : c == '\n' ? '\n' : isspace(c) ? ' ' : 'x';
        at += n;
    }
    return classes;
}

long _CTLscanBlanks(const std::function<char(long)>& classAt, long from, long total, bool include, long reach) {
    if (reach < 1) reach = 1;
    from = std::max(0L, std::min(from, total));
    // A blank, but for one at a multiple of the reach that follows as many blanks: that one counts as no
    // blank, so that a run of blanks counts as broken there.
    auto blank = [&](long p) {
        char c = classAt(p);
        if (c != ' ') return c == '\n';
        if (p % reach != 0 || p < reach) return true;
        for (long q = p - 1; q >= p - reach; q--)
            if (classAt(q) != ' ' && classAt(q) != '\n') return true;
        return false;
    };
    // The first blank, looked for as far as the reach.
    long p = from;
    for (long end = std::min(total, from + reach); p < end && !blank(p); p++) {
    }
    if (!include || p == total || !blank(p)) return p;
    // The end of the blanks that follow, looked for as far as twice the reach.
    for (long end = std::min(total, p + 2 * reach); p < end && blank(p); p++) {
    }
    return p;
}

std::string _CTLkeepText(const std::string& text, bool oneLine) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        unsigned char u = (unsigned char)c;
        bool control = u < 0x20 || u == 0x7F;
        if (!control || (!oneLine && (c == '\n' || c == '\t')))
            kept += c;
        else if (oneLine && (c == '\n' || c == '\t' || c == '\r'))
            kept += ' ';
    }
    return kept;
}

bool _CTLrefusedTyping(const char* text, int length, bool oneLine) {
    if (!text) return false;
    for (int i = 0; i < length; i++) {
        unsigned char u = (unsigned char)text[i];
        if ((u < 0x20 || u == 0x7F) && (oneLine || (u != '\n' && u != '\t'))) return true;
    }
    return false;
}

namespace {

// A text for a widget, as _CTLtoWidget gives it in.
std::string _toWidget(const char* value) { return _CTLtoWidget(value ? value : "", value ? strlen(value) : 0); }

// The text a widget gave (its own copy) as the bytes it stands for (_CTLfromWidget), in the same buffer:
// those are never more bytes.
char* _fromWidget(char* value) {
    if (!value || MB_CUR_MAX <= 1) return value;
    std::string bytes = _CTLfromWidget(value, strlen(value));
    memcpy(value, bytes.c_str(), bytes.size() + 1);
    return value;
}

// ---- Pastes of PRIMARY and CLIPBOARD through the control's own transfer

// One paste under way: where it goes (an insert at `from`, or a replacement of from..to), which
// selection and which target are asked, and the bytes kept so far (at most `cap`).
struct _Paste {
    Widget widget;
    Atom selection;
    XmTextPosition from, to;
    Time time;
    int attempt;  // index into the targets asked, in order
    size_t cap;
    bool usable;  // every piece of this attempt so far is text in bytes
    bool whole;   // the value comes in one call (an owner in this process), not in pieces
    std::string bytes;
    Atom type;
};

// Every paste under way, by the number of its current request; this table alone owns them. Xt is given
// only that number: a reply to a number no longer here (the paste ended, went on to its next target, was
// replaced by a newer paste into the same widget, or its widget was destroyed) is freed and dropped,
// whenever and however often Xt delivers it.
std::map<unsigned long, std::unique_ptr<_Paste>>& _pastes() {
    static std::map<unsigned long, std::unique_ptr<_Paste>> table;
    return table;
}

unsigned long _lastRequest = 0;

const int _TARGETS = 2;

Atom _target(Widget w, int attempt) {
    return attempt == 0 ? XInternAtom(XtDisplay(w), "UTF8_STRING", False) : XA_STRING;
}

bool _textType(Display* d, Atom type) {
    return type == XA_STRING || type == XInternAtom(d, "UTF8_STRING", False) ||
           type == XInternAtom(d, "COMPOUND_TEXT", False);
}

bool _isField(Widget w) { return XmIsTextField(w); }

long _maxLength(Widget w) {
    int max = 0;
    XtVaGetValues(w, XmNmaxLength, &max, NULL);
    return max;
}

// The byte bounds of the widgets bounded in bytes (CTLsetByteBound).
std::map<Widget, int>& _byteBounds() {
    static std::map<Widget, int> bounds;
    return bounds;
}

void _byteBoundGone(Widget w, XtPointer, XtPointer) { _byteBounds().erase(w); }

// The byte offset of the character position `chars` in `s` (an invalid byte counts as one character).
size_t _byteOffset(const std::string& s, long chars) {
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t at = 0;
    for (long n = 0; n < chars && at < s.size(); n++) {
        size_t step = mbrlen(s.data() + at, s.size() - at, &state);
        if (step == 0 || step == (size_t)-1 || step == (size_t)-2) {
            step = 1;
            memset(&state, 0, sizeof state);
        }
        at += step;
    }
    return at;
}

// The bytes the reader may still put into w once the characters from..to are replaced; LONG_MAX for a
// widget without a byte bound.
long _byteRoom(Widget w, XmTextPosition from, XmTextPosition to) {
    auto it = _byteBounds().find(w);
    if (it == _byteBounds().end()) return LONG_MAX;
    char* value = _fromWidget(XmIsTextField(w) ? XmTextFieldGetString(w) : XmTextGetString(w));
    std::string s = value ? value : "";
    XtFree(value);
    size_t a = _byteOffset(s, (long)from), b = _byteOffset(s, (long)to);
    if (b < a) b = a;
    return (long)it->second - (long)(s.size() - (b - a));
}

XmTextPosition _lastPosition(Widget w) { return _isField(w) ? XmTextFieldGetLastPosition(w) : XmTextGetLastPosition(w); }

bool _editable(Widget w) { return _isField(w) ? XmTextFieldGetEditable(w) : XmTextGetEditable(w); }

std::unique_ptr<_Paste> _take(unsigned long request) {
    auto& table = _pastes();
    auto it = table.find(request);
    if (it == table.end()) return nullptr;
    std::unique_ptr<_Paste> paste = std::move(it->second);
    table.erase(it);
    return paste;
}

void _dropPastesInto(Widget w) {
    auto& table = _pastes();
    for (auto it = table.begin(); it != table.end();)
        it = it->second->widget == w ? table.erase(it) : std::next(it);
}

void _dropPastesOn(Display* d) {
    auto& table = _pastes();
    for (auto it = table.begin(); it != table.end();)
        it = XtDisplay(it->second->widget) == d ? table.erase(it) : std::next(it);
}

void _pasteWidgetGone(Widget w, XtPointer, XtPointer) { _dropPastesInto(w); }

void _piece(Widget, XtPointer closure, Atom*, Atom* type, XtPointer value, unsigned long* length, int* format);

// The widget that asks the owners, one per display: a hidden shell of its own, which outlives every
// window. Xt keeps a request's handlers and its timeout on the requesting widget and uses that widget when
// the timeout expires, destroyed or not, and a text widget can go with its window while an owner is still
// silent. The shell goes only with the display's widgets; its requests go with it.
std::map<Display*, Widget>& _requestors() {
    static std::map<Display*, Widget> table;
    return table;
}

void _requestorGone(Widget w, XtPointer, XtPointer) {
    _requestors().erase(XtDisplay(w));
    _dropPastesOn(XtDisplay(w));
}

Widget _requestor(Widget w) {
    Display* d = XtDisplay(w);
    auto it = _requestors().find(d);
    if (it != _requestors().end()) return it->second;
    String name = nullptr, appClass = nullptr;
    XtGetApplicationNameAndClass(d, &name, &appClass);
    Widget shell = XtVaAppCreateShell("pasteRequestor", appClass, applicationShellWidgetClass, d, XtNwidth, 1,
                                      XtNheight, 1, XtNmappedWhenManaged, False, NULL);
    XtRealizeWidget(shell);
    XtAddCallback(shell, XtNdestroyCallback, _requestorGone, nullptr);
    _requestors()[d] = shell;
    return shell;
}

// Enters the paste in the table under a new request number and asks the owner for the attempt's target.
// Xt may answer at once (an owner in this process), so nothing of the paste is touched after the call.
void _ask(std::unique_ptr<_Paste> paste) {
    unsigned long request = ++_lastRequest;
    Widget w = paste->widget;
    Atom selection = paste->selection;
    Atom target = _target(w, paste->attempt);
    Time time = paste->time;
    // An owner in this process (the toolkit's own clipboard, a field's selection) answers through Xt at
    // once and whole, with no end piece for an incremental request: it is asked for the whole value.
    // Any other owner is asked incrementally, so that no size it announces is ever allocated.
    Window owner = XGetSelectionOwner(XtDisplay(w), selection);
    paste->whole = owner != None && XtWindowToWidget(XtDisplay(w), owner) != nullptr;
    bool whole = paste->whole;
    _pastes()[request] = std::move(paste);
    if (whole)
        XtGetSelectionValue(_requestor(w), selection, target, _piece, (XtPointer)(uintptr_t)request, time);
    else
        XtGetSelectionValueIncremental(_requestor(w), selection, target, _piece, (XtPointer)(uintptr_t)request,
                                       time);
}

// The bytes received converted to the locale's code set, kept to what the widget may hold, cut to the
// room left on a character boundary, put where the paste goes. A paste that brings no text rings the bell.
void _finish(std::unique_ptr<_Paste> paste) {
    Widget w = paste->widget;
    if (w->core.being_destroyed || !_editable(w)) return;
    std::string text;
    if (paste->usable && !paste->bytes.empty()) {
        size_t length = paste->bytes.size();
        if (paste->type == XInternAtom(XtDisplay(w), "UTF8_STRING", False))
            length = _CTLwholeUtf8(paste->bytes.data(), length);
        XTextProperty property;
        property.value = (unsigned char*)paste->bytes.data();
        property.encoding = paste->type;
        property.format = 8;
        property.nitems = length;
        char** list = nullptr;
        int count = 0;
        if (length > 0 && XmbTextPropertyToTextList(XtDisplay(w), &property, &list, &count) >= Success && list) {
            for (int i = 0; i < count; i++) text += list[i];
            XFreeStringList(list);
        }
        text = _CTLkeepText(text, _isField(w));
    }
    XmTextPosition last = _lastPosition(w);
    XmTextPosition from = paste->from < last ? paste->from : last;
    XmTextPosition to = paste->to < last ? paste->to : last;
    if (to < from) to = from;
    long room = _maxLength(w) - (long)(last - (to - from));
    text.resize(_CTLfitText(text.c_str(), text.size(), room));
    long bytes = _byteRoom(w, from, to);
    if (bytes < (long)text.size()) text.resize(bytes > 0 ? CTLfitBytes(text.c_str(), (size_t)bytes) : 0);
    if (text.empty()) {
        XBell(XtDisplay(w), 0);
        return;
    }
    if (_isField(w))
        XmTextFieldReplace(w, from, to, (char*)text.c_str());
    else
        XmTextReplace(w, from, to, (char*)text.c_str());
}

// The next target of a paste whose owner refused the last one or sent no text for it; the end when none
// is left.
void _next(std::unique_ptr<_Paste> paste) {
    if (paste->widget->core.being_destroyed) return;
    if (++paste->attempt >= _TARGETS) {
        paste->bytes.clear();
        _finish(std::move(paste));
        return;
    }
    paste->bytes.clear();
    paste->usable = true;
    paste->type = None;
    _ask(std::move(paste));
}

// The end of a transfer: its text inserted when it brought usable text, else the next target asked for.
void _end(std::unique_ptr<_Paste> paste) {
    if (paste->usable && !paste->bytes.empty())
        _finish(std::move(paste));
    else
        _next(std::move(paste));
}

// Called for each piece of an incremental reply and once more with a piece of length 0 at its end; with
// no value when the owner refused the target or named a property it never set (then often followed by
// an end piece as well), and with the type XT_CONVERT_FAIL when the owner did not answer in the
// selection timeout (it is gone or holds the transfer).
void _piece(Widget, XtPointer closure, Atom*, Atom* type, XtPointer value, unsigned long* length, int* format) {
    unsigned long request = (unsigned long)(uintptr_t)closure;
    auto& table = _pastes();
    auto it = table.find(request);
    if (it == table.end()) {
        XtFree((char*)value);
        return;
    }
    _Paste* paste = it->second.get();
    if (!value || *type == XT_CONVERT_FAIL) {
        XtFree((char*)value);
        std::unique_ptr<_Paste> taken = _take(request);
        if (*type == XT_CONVERT_FAIL) {
            taken->bytes.clear();
            _finish(std::move(taken));
        } else {
            _next(std::move(taken));
        }
        return;
    }
    if (*length == 0 && !paste->whole) {
        XtFree((char*)value);
        _end(_take(request));
        return;
    }
    if (*format != 8 || !_textType(XtDisplay(paste->widget), *type) || (paste->type != None && *type != paste->type)) {
        paste->usable = false;
        paste->bytes.clear();
    } else if (paste->usable) {
        paste->type = *type;
        size_t take = paste->cap - paste->bytes.size();
        if (take > *length) take = *length;
        paste->bytes.append((const char*)value, take);
    }
    XtFree((char*)value);
    if (paste->whole) {
        _end(_take(request));
        return;
    }
    // Even with enough bytes kept, the paste takes the rest of the transfer before it inserts: an owner
    // serves one transfer at a time, and one left running would still be sending when the next paste asks.
}

// Starts a paste of `selection` into w, replacing from..to (an insert where both are equal), unless
// w is read-only or full. A paste still under way into w is dropped: the latest one counts.
void _startPaste(Widget w, Atom selection, XmTextPosition from, XmTextPosition to, Time time) {
    if (!_editable(w)) {
        XBell(XtDisplay(w), 0);
        return;
    }
    long room = _maxLength(w) - (long)(_lastPosition(w) - (to - from));
    if (room <= 0 || _byteRoom(w, from, to) <= 0) {
        XBell(XtDisplay(w), 0);
        return;
    }
    _dropPastesInto(w);
    std::unique_ptr<_Paste> paste(new _Paste());
    paste->widget = w;
    paste->selection = selection;
    paste->from = from;
    paste->to = to;
    paste->time = time;
    paste->attempt = 0;
    // Enough bytes for `room` characters of the widest code set, whatever the owner sends beyond.
    paste->cap = (size_t)room * 6 + 8;
    paste->usable = true;
    paste->type = None;
    _ask(std::move(paste));
}

// A paste at the insertion cursor, as the toolkit's keys and Paste commands place it: over the
// selection when the cursor is in it and typing replaces a selection.
void _pasteAtCursor(Widget w, Atom selection, Time time) {
    XmTextPosition left = 0, right = 0;
    XmTextPosition cursor = _isField(w) ? XmTextFieldGetInsertionPosition(w) : XmTextGetInsertionPosition(w);
    Boolean pendingDelete = False;
    XtVaGetValues(w, XmNpendingDelete, &pendingDelete, NULL);
    Boolean selected = _isField(w) ? XmTextFieldGetSelectionPosition(w, &left, &right)
                                   : XmTextGetSelectionPosition(w, &left, &right);
    if (selected && pendingDelete && left < right && left <= cursor && cursor <= right)
        _startPaste(w, selection, left, right, time);
    else
        _startPaste(w, selection, cursor, cursor, time);
}

Time _eventTime(Widget w, XEvent* event) {
    if (event && (event->type == KeyPress || event->type == KeyRelease)) return event->xkey.time;
    if (event && (event->type == ButtonPress || event->type == ButtonRelease)) return event->xbutton.time;
    return XtLastTimestampProcessed(XtDisplay(w));
}

void _primaryIgnore(Widget, XEvent*, String*, Cardinal*) {}

// Button 2 released: PRIMARY at the pointer.
void _primaryPaste(Widget w, XEvent* event, String*, Cardinal*) {
    if (!event || event->type != ButtonRelease) return;
    int x = event->xbutton.x, y = event->xbutton.y;
    XmTextPosition at =
        _isField(w) ? XmTextFieldXYToPos(w, (Position)x, (Position)y) : XmTextXYToPos(w, (Position)x, (Position)y);
    _startPaste(w, XA_PRIMARY, at, at, event->xbutton.time);
}

// The paste key: CLIPBOARD at the cursor.
void _clipboardKey(Widget w, XEvent* event, String*, Cardinal*) {
    _pasteAtCursor(w, XInternAtom(XtDisplay(w), "CLIPBOARD", False), _eventTime(w, event));
}

// The toolkit's keys that copy or move PRIMARY to the cursor: PRIMARY at the cursor (the owner keeps its
// text).
void _primaryKey(Widget w, XEvent* event, String*, Cardinal*) { _pasteAtCursor(w, XA_PRIMARY, _eventTime(w, event)); }

// A control character typed is refused (the toolkit rings the bell): a one-line field takes none, a
// multi-line text only line ends and tabs. Return and Tab keep their meaning in a one-line field, where
// they insert nothing.
// In a widget bounded in bytes, what the reader types or drops is refused when its bytes do not fit.
void _typed(Widget w, XtPointer, XtPointer call) {
    XmTextVerifyCallbackStruct* verify = (XmTextVerifyCallbackStruct*)call;
    if (!verify || !verify->event || !verify->text) return;
    if (verify->event->type == KeyPress && _CTLrefusedTyping(verify->text->ptr, verify->text->length, _isField(w))) {
        verify->doit = False;
        return;
    }
    if (verify->text->ptr && verify->text->length > 0) {
        size_t bytes = strnlen(verify->text->ptr, (size_t)verify->text->length);
        if ((long)bytes > _byteRoom(w, verify->startPos, verify->endPos)) verify->doit = False;
    }
}

// Inserts text the program gives whole, whatever the bound on what the reader can put in.
void _insertWhole(Widget w, XmTextPosition at, const char* value) {
    int max = (int)_maxLength(w);
    XtVaSetValues(w, XmNmaxLength, INT_MAX, NULL);
    XmTextInsert(w, at, (char*)value);
    XtVaSetValues(w, XmNmaxLength, max, NULL);
}

// The text in the internal code set of the locale's character size.
char* _toInternal(char* text) {
    CodesetId locale = OSgetLocaleCodeset();
    return _CTLconvertText(text, locale, OSgetInternalCodeset(OSgetCharsize(locale)));
}

// ---- Line breaking over long lines

// A text widget that wraps its lines finds where each line it shows ends by scanning from the line's start
// for the end of the text's line, then reading, scanning for blanks and measuring from the line's start on
// until the line is full. Its string source reads and scans as far as it is asked: the rest of the text's
// line, the rest of the word or of the run of blanks the line is in. Each line shown of a long line thus
// costs the rest of that line or run again, and the work grows with the square of their length; in a
// multibyte locale each character read is converted, and measured through the font set one by one, and a
// one-line text of 200 KB took minutes to show. The string source of a multi-line text is therefore given
// a reader and a scanner that do what line breaking needs and no more:
// - a read gives at most kReadBound characters (readers read on for the rest, as they do where the
//   source's gap splits the text);
// - a forward scan for blanks looks at most kBlankReach characters ahead (_CTLscanBlanks), reading the
//   characters through the source's own reader (whose buffer the next read takes again: line breaking
//   reads after its scans);
// - a forward scan for the end of the text's line remembers what it found: the scans from later places of
//   the same line take that end without scanning again, until the text changes.
// A line shown then costs the characters it holds and those bounds, whatever the length of the text's line
// and of the run it is part of.
const long kReadBound = 128;
const long kBlankReach = 512;

#if NeedWidePrototypes
typedef int SourceFlag;
#else
typedef Boolean SourceFlag;
#endif

// The string source's own reader, scanner and replacer, the same for every string source.
ReadProc gSourceRead = nullptr;
ScanProc gSourceScan = nullptr;
ReplaceProc gSourceReplace = nullptr;

// Changes to the texts so far, all made through the source's replacer: a change counts once when it begins
// and once when it has ended.
unsigned long gChanges = 0;

// The end of a text's line found last: the first line end at or after `from` is at `end` (the end of the
// text when the line has none), in the text as it was after `changes` changes, with the source's buffer
// as it was then (a change moves the buffer's gap or changes its length: a scan made during a change,
// before the text changed, is not taken for one made after).
struct _LineEnd {
    XmTextSource source = nullptr;
    XmTextPosition from = 0, end = 0;
    unsigned long changes = 0;
    char *ptr = nullptr, *gapStart = nullptr, *gapEnd = nullptr;
    int length = 0;
} gLineEnd;

bool _lineEndHolds(XmTextSource source, XmTextPosition from) {
    XmSourceData d = source->data;
    return gLineEnd.source == source && gLineEnd.changes == gChanges && gLineEnd.ptr == d->ptr &&
           gLineEnd.gapStart == d->gap_start && gLineEnd.gapEnd == d->gap_end && gLineEnd.length == d->length &&
           gLineEnd.from <= from && from <= gLineEnd.end;
}

XmTextPosition _boundedRead(XmTextSource source, XmTextPosition from, XmTextPosition last, XmTextBlock block) {
    return gSourceRead(source, from, std::min(last, from + kReadBound), block);
}

// The classes (_CTLcharClasses) of a source's characters, read through the source's own reader as they
// are asked for, in growing pieces around the first one asked (the blank looked for is mostly a few
// characters away). `failed` is set when the characters read cannot be told apart as many as they are;
// they then count as no blanks.
struct _SourceClasses {
    XmTextSource source;
    long first, known;
    long piece = 16;
    std::string classes;
    bool failed = false;
    _SourceClasses(XmTextSource s, long at) : source(s), first(at), known(at) {}
    bool read(long from, long to, std::string* out) {
        while (from < to) {
            XmTextBlockRec block;
            long next = gSourceRead(source, from, to, &block);
            std::string got = next > from ? _CTLcharClasses(block.ptr, (size_t)block.length) : "";
            if (got.empty() || (long)got.size() != next - from) return false;
            *out += got;
            from = next;
        }
        return true;
    }
    char operator()(long p) {
        if (p < first) {
            long from = std::max(0L, std::min(p, first - piece));
            std::string before;
            failed = failed || !read(from, first, &before);
            classes.insert(0, before);
            first = from;
            piece *= 2;
        } else if (p >= known) {
            std::string after;
            long to = std::min((long)source->data->length, std::max(p + 1, known + piece));
            failed = failed || !read(known, to, &after);
            classes += after;
            known = to;
            piece *= 2;
        }
        return !failed && p >= first && p < first + (long)classes.size() ? classes[(size_t)(p - first)] : 'x';
    }
};

XmTextPosition _boundedScan(XmTextSource source, XmTextPosition from, XmTextScanType type, XmTextScanDirection dir,
                            int count, SourceFlag include) {
    if (dir != XmsdRight || count != 1 || !source->data || from < 0 || from > source->data->length)
        return gSourceScan(source, from, type, dir, count, include);
    if (type == XmSELECT_WHITESPACE) {
        _SourceClasses classes(source, from);
        long found = _CTLscanBlanks(std::ref(classes), from, source->data->length, include, kBlankReach);
        if (!classes.failed) return found;
    } else if (type == XmSELECT_LINE) {
        if (_lineEndHolds(source, from))
            return include && gLineEnd.end < source->data->length ? gLineEnd.end + 1 : gLineEnd.end;
        XmTextPosition found = gSourceScan(source, from, type, dir, count, include);
        if (!include) {
            XmSourceData d = source->data;
            gLineEnd.source = source;
            gLineEnd.from = from;
            gLineEnd.end = found;
            gLineEnd.changes = gChanges;
            gLineEnd.ptr = d->ptr;
            gLineEnd.gapStart = d->gap_start;
            gLineEnd.gapEnd = d->gap_end;
            gLineEnd.length = d->length;
        }
        return found;
    }
    return gSourceScan(source, from, type, dir, count, include);
}

XmTextStatus _countedReplace(XmTextWidget w, XEvent* event, XmTextPosition* start, XmTextPosition* end,
                             XmTextBlock block, SourceFlag callbacks) {
    gChanges++;
    XmTextStatus status = gSourceReplace(w, event, start, end, block, callbacks);
    gChanges++;
    return status;
}

// A text widget whose source has the bounded reader goes: a source made later may take its place.
void _boundedGone(Widget, XtPointer, XtPointer) { gLineEnd.source = nullptr; }

// Gives the string source of a multi-line text widget the bounded reader and scanner, in a multibyte
// locale; a source of another kind is left as it is.
void _boundLineBreaking(Widget w) {
    if (MB_CUR_MAX <= 1 || !w) return;
    XmTextSource source = XmTextGetSource(w);
    if (!source || source->ReadSource == _boundedRead) return;
    if (!gSourceRead) {
        gSourceRead = source->ReadSource;
        gSourceScan = source->Scan;
        gSourceReplace = source->Replace;
    }
    if (source->ReadSource != gSourceRead || source->Scan != gSourceScan || source->Replace != gSourceReplace) return;
    source->ReadSource = _boundedRead;
    source->Scan = _boundedScan;
    source->Replace = _countedReplace;
    XtAddCallback(w, XmNdestroyCallback, _boundedGone, nullptr);
}

// Holds the process for the bracket pause without spinning: sleeps until the time has passed.
void _pause(int milliseconds) {
    timespec left;
    left.tv_sec = milliseconds / 1000;
    left.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

void CTLtakePaste(Widget w) {
    if (!w) return;
    static XtTranslations table = nullptr;
    static XtAppContext registered = nullptr;
    XtAppContext app = XtWidgetToApplicationContext(w);
    if (registered != app) {
        static XtActionsRec actions[] = {{(char*)"ctl-primary-ignore", _primaryIgnore},
                                         {(char*)"ctl-primary-paste", _primaryPaste},
                                         {(char*)"ctl-clipboard-key", _clipboardKey},
                                         {(char*)"ctl-primary-key", _primaryKey}};
        XtAppAddActions(app, actions, XtNumber(actions));
        registered = app;
    }
    // Every binding of the toolkit's text widgets that brings another client's text in: Button 2, the
    // paste key, and the keys that copy or move PRIMARY to the cursor.
    if (!table)
        table = XtParseTranslationTable("<Btn2Down>: ctl-primary-ignore()\n"
                                        "<Btn2Motion>: ctl-primary-ignore()\n"
                                        "<Btn2Up>: ctl-primary-paste()\n"
                                        ":s m <Key>osfDelete: ctl-primary-key()\n"
                                        ":s a <Key>osfDelete: ctl-primary-key()\n"
                                        ":c m <Key>osfInsert: ctl-primary-key()\n"
                                        ":c a <Key>osfInsert: ctl-primary-key()\n"
                                        ":s <Key>osfInsert: ctl-clipboard-key()\n"
                                        ":m <Key>osfPrimaryPaste: ctl-primary-key()\n"
                                        ":a <Key>osfPrimaryPaste: ctl-primary-key()\n"
                                        ":<Key>osfPrimaryPaste: ctl-primary-key()\n"
                                        ":m <Key>osfCut: ctl-primary-key()\n"
                                        ":a <Key>osfCut: ctl-primary-key()\n"
                                        ":<Key>osfPaste: ctl-clipboard-key()\n"
                                        ":m <Key>osfCopy: ctl-primary-key()\n"
                                        ":a <Key>osfCopy: ctl-primary-key()");
    XtOverrideTranslations(w, table);
    XtRemoveCallback(w, XmNdestroyCallback, _pasteWidgetGone, nullptr);
    XtAddCallback(w, XmNdestroyCallback, _pasteWidgetGone, nullptr);
    XtRemoveCallback(w, XmNmodifyVerifyCallback, _typed, nullptr);
    XtAddCallback(w, XmNmodifyVerifyCallback, _typed, nullptr);
}

void CTLsetByteBound(Widget w, int bytes) {
    if (!w) return;
    XtRemoveCallback(w, XmNdestroyCallback, _byteBoundGone, nullptr);
    if (bytes <= 0) {
        _byteBounds().erase(w);
        return;
    }
    _byteBounds()[w] = bytes;
    XtAddCallback(w, XmNdestroyCallback, _byteBoundGone, nullptr);
    // Never more characters than bytes: the toolkit holds its own transfers to this.
    XtVaSetValues(w, XmNmaxLength, bytes, NULL);
}

int CTLbyteBound(Widget w) {
    auto it = _byteBounds().find(w);
    return it == _byteBounds().end() ? -1 : it->second;
}

size_t CTLfitBytes(const char* text, size_t bytes) {
    if (!text) return 0;
    size_t length = strlen(text);
    if (length <= bytes) return length;
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t at = 0;
    while (at < length) {
        size_t step = mbrlen(text + at, length - at, &state);
        if (step == 0 || step == (size_t)-1 || step == (size_t)-2) {
            step = 1;
            memset(&state, 0, sizeof state);
        }
        if (at + step > bytes) break;
        at += step;
    }
    return at;
}

void CTLpasteClipboard(Widget w, Time time) {
    if (w) _pasteAtCursor(w, XInternAtom(XtDisplay(w), "CLIPBOARD", False), time);
}

size_t _CTLpastesUnderWay() { return _pastes().size(); }

size_t _CTLpasteRequests() { return _lastRequest; }

// ---- CtlText

CtlText::CtlText(Pg* p) : Ctl(p), function(nullptr), data(nullptr), text(nullptr) {}

CtlText::CtlText(const char* name, Pg* p, WinObj* parent) : CtlText(p) {
    Widget in = _CTLparentWidget(parent);
    if (!in) return;
    text = XtVaCreateManagedWidget(name, xmTextWidgetClass, in, XmNblinkRate, 0, XmNeditMode, XmMULTI_LINE_EDIT,
                                   XmNautoShowCursorPosition, True, XmNwordWrap, True, XmNeditable, True,
                                   XmNmaxLength, CTL_TEXT_MAX, NULL);
    _boundLineBreaking(text);
    FONTSETuse(text);
    CTLtakePaste(text);
    pg->registerForHelp(text);
    setWidget(text);
    parent->registerChild(this);
}

CtlText::~CtlText() {
    if (text) {
        XtRemoveAllCallbacks(text, XmNactivateCallback);
        XtRemoveCallback(text, XmNvalueChangedCallback, _changed, this);
    }
    function = nullptr;
    data = nullptr;
    text = nullptr;
}

Time CtlText::_time() {
    Time t = pg->eventTime();
    return t ? t : CurrentTime;
}

void CtlText::addCallback(int kind, CtlCallback f, void* d) {
    if (kind != 0) return;
    function = f;
    data = d;
    if (text && !activateOn_) {
        XtAddCallback(text, XmNactivateCallback, _activate, this);
        activateOn_ = true;
    }
}

void CtlText::_activate(Widget w, XtPointer self, XtPointer) {
    CtlText* control = (CtlText*)self;
    if (!control->function) return;
    char* value = _fromWidget(XmTextGetString(w));
    control->function(control, control->data, value, nullptr);
    XtFree(value);
}

void CtlText::_changed(Widget w, XtPointer self, XtPointer) {
    CtlText* control = (CtlText*)self;
    XmTextPosition p = XmTextGetInsertionPosition(w);
    wchar_t* wide = XmTextGetStringWcs(w);
    long opener = 0;
    bool flash = wide && _CTLmatchBracket(wide, (long)wcslen(wide), (long)p, &opener);
    XtFree((char*)wide);
    if (!flash) return;
    XmTextSetInsertionPosition(w, opener < 0 ? 0 : opener);
    XFlush(control->pg->display);
    _pause(250);
    XmTextSetInsertionPosition(w, p);
}

void CtlText::setParenMode(char on) {
    if (!text) return;
    XtRemoveCallback(text, XmNvalueChangedCallback, _changed, this);
    if (on) XtAddCallback(text, XmNvalueChangedCallback, _changed, this);
}

void CtlText::setEditable(char on) {
    if (text) XmTextSetEditable(text, on ? True : False);
}

void CtlText::clear() { setText(""); }

void CtlText::setText(const char* value) {
    if (text) XmTextSetString(text, (char*)_toWidget(value).c_str());
}

void CtlText::appendText(const char* value) {
    if (!text || !value) return;
    XmTextPosition end = XmTextGetLastPosition(text);
    _insertWhole(text, end, _toWidget(value).c_str());
    XmTextShowPosition(text, end);
}

char* CtlText::getText() { return text ? _fromWidget(XmTextGetString(text)) : nullptr; }

char* CtlText::getTextICS() { return text ? _toInternal(_fromWidget(XmTextGetString(text))) : nullptr; }

int CtlText::load(FILE* file) {
    if (!text) return 0;
    char* buffer = nullptr;
    size_t length = 0;
    if (!_CTLreadStream(file, &buffer, &length)) {
        ERRerrNum(pg->err, 2196, strerror(errno));
        return 0;
    }
    std::string shown = _CTLtoWidget(buffer, length);
    free(buffer);
    _insertWhole(text, XmTextGetInsertionPosition(text), shown.c_str());
    return 1;
}

int CtlText::save(FILE* file) {
    if (!file) return 0;
    if (!text) {
        fclose(file);
        return 0;
    }
    char* value = _fromWidget(XmTextGetString(text));
    size_t length = value ? strlen(value) : 0;
    bool ok = fwrite(value ? value : "", 1, length, file) == length;
    int saved = errno;
    if (fflush(file) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (fclose(file) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    XtFree(value);
    if (!ok) {
        ERRerrNum(pg->err, 2197, strerror(saved ? saved : EIO));
        // The caller may give the reason again, with the file's name.
        errno = saved ? saved : EIO;
        return 0;
    }
    return 1;
}

int CtlText::clearSelection() {
    if (!text) return 0;
    XmTextClearSelection(text, _time());
    return 1;
}

int CtlText::copySelection() {
    if (!text) return 0;
    XmTextCopy(text, _time());
    return 1;
}

int CtlText::cutSelection() {
    if (!text) return 0;
    XmTextCut(text, _time());
    return 1;
}

int CtlText::pasteClipboard() {
    if (!text || !XmTextGetEditable(text)) return 0;
    CTLpasteClipboard(text, _time());
    return 1;
}

void CtlText::setColumns(int columns) {
    if (text) XtVaSetValues(text, XmNcolumns, (short)columns, NULL);
}

void CtlText::setRows(int rows) {
    if (text) XtVaSetValues(text, XmNrows, (short)rows, NULL);
}

void CtlText::setMaxStringLength(int length) {
    if (text) XtVaSetValues(text, XmNmaxLength, length, NULL);
}

// ---- CtlScrolledText

CtlScrolledText::CtlScrolledText(const char* name, Pg* p, WinObj* parent) : CtlText(p) {
    Widget in = _CTLparentWidget(parent);
    if (!in) return;
    Arg args[10];
    int n = 0;
    XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT), n++;
    XtSetArg(args[n], XmNautoShowCursorPosition, True), n++;
    XtSetArg(args[n], XmNblinkRate, 0), n++;
    XtSetArg(args[n], XmNwordWrap, True), n++;
    XtSetArg(args[n], XmNscrollVertical, True), n++;
    XtSetArg(args[n], XmNscrollHorizontal, False), n++;
    XtSetArg(args[n], XmNeditable, True), n++;
    XtSetArg(args[n], XmNborderWidth, 0), n++;
    XtSetArg(args[n], XmNshadowThickness, 1), n++;
    XtSetArg(args[n], XmNmaxLength, CTL_TEXT_MAX), n++;
    text = XmCreateScrolledText(in, (char*)name, args, n);
    _boundLineBreaking(text);
    FONTSETuse(text);
    CTLtakePaste(text);
    XtManageChild(text);
    parent->registerChild(this);
    setWidget(XtParent(text));
}

// ---- CtlTextField

CtlTextField::CtlTextField(Pg* p) : Ctl(p), function(nullptr), data(nullptr), field(nullptr) {}

CtlTextField::CtlTextField(const char* name, Pg* p, WinObj* parent) : CtlTextField(p) {
    Widget in = _CTLparentWidget(parent);
    if (!in) return;
    field = XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, in, XmNblinkRate, 0, XmNmaxLength, CTL_FIELD_MAX,
                                    NULL);
    FONTSETuse(field);
    CTLtakePaste(field);
    pg->registerForHelp(field);
    setWidget(field);
    parent->registerChild(this);
}

CtlTextField::~CtlTextField() {
    if (field) XtRemoveAllCallbacks(field, XmNactivateCallback);
    function = nullptr;
    data = nullptr;
    field = nullptr;
}

void CtlTextField::addCallback(int kind, CtlCallback f, void* d) {
    if (kind != 0) return;
    function = f;
    data = d;
    if (field && !activateOn_) {
        XtAddCallback(field, XmNactivateCallback, _activate, this);
        activateOn_ = true;
    }
}

void CtlTextField::_activate(Widget w, XtPointer self, XtPointer) {
    CtlTextField* control = (CtlTextField*)self;
    if (!control->function) return;
    char* value = _fromWidget(XmTextFieldGetString(w));
    control->function(control, control->data, value, nullptr);
    XtFree(value);
}

void CtlTextField::clear() { setText(""); }

void CtlTextField::setText(const char* value) {
    if (field) XmTextFieldSetString(field, (char*)_toWidget(value).c_str());
}

void CtlTextField::selectAll() {
    if (!field) return;
    Time t = pg->eventTime();
    XmTextFieldSetSelection(field, 0, XmTextFieldGetLastPosition(field), t ? t : CurrentTime);
}

char* CtlTextField::getText() { return field ? _fromWidget(XmTextFieldGetString(field)) : nullptr; }

char* CtlTextField::getTextICS() { return field ? _toInternal(_fromWidget(XmTextFieldGetString(field))) : nullptr; }

void CtlTextField::setMaxStringLength(int length) {
    if (field) XtVaSetValues(field, XmNmaxLength, length, NULL);
}

void CtlTextField::setMaxBytes(int bytes) { CTLsetByteBound(field, bytes); }

void CtlTextField::setColumns(int columns) {
    if (field) XtVaSetValues(field, XmNcolumns, (short)columns, NULL);
}

// ---- CtlTextForm

CtlTextForm::CtlTextForm(const char* name, Pg* p, WinObj* parent) : CtlTextField(p), label(nullptr) {
    Widget in = _CTLparentWidget(parent);
    if (!in) return;
    Widget form = XmCreateForm(in, (char*)name, nullptr, 0);
    label = XtVaCreateWidget("label", xmLabelGadgetClass, form, XmNleftAttachment, XmATTACH_FORM,
                             XmNbottomAttachment, XmATTACH_FORM, NULL);
    field = XtVaCreateManagedWidget("textedit", xmTextFieldWidgetClass, form, XmNblinkRate, 0, XmNleftAttachment,
                                    XmATTACH_WIDGET, XmNleftWidget, label, XmNleftOffset, 4, XmNrightAttachment,
                                    XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, XmNmaxLength, CTL_FIELD_MAX,
                                    NULL);
    FONTSETuse(field);
    CTLtakePaste(field);
    pg->registerForHelp(field);
    parent->registerChild(this);
    setWidget(form);
    XtManageChild(form);
}

void CtlTextForm::setLabel(const char* value) {
    if (!label) return;
    FONTSETuse(label);
    // Managed first: a label given its text while unmanaged keeps the size of its first text and shows the
    // middle of a longer one.
    if (!XtIsManaged(label)) XtManageChild(label);
    XmString s = XmStringCreateLocalized((char*)(value ? value : ""));
    XtVaSetValues(label, XmNlabelString, s, XmNlabelType, XmSTRING, XmNrecomputeSize, True, NULL);
    XmStringFree(s);
}

Dimension CtlTextForm::labelWidth() {
    if (!label || !XtIsManaged(label)) return 0;
    XtWidgetGeometry preferred;
    XtQueryGeometry(label, nullptr, &preferred);
    return (preferred.request_mode & CWWidth) ? preferred.width : 0;
}

void CtlTextForm::setLabelWidth(Dimension width) {
    if (!label || !XtIsManaged(label) || !width) return;
    XtVaSetValues(label, XmNrecomputeSize, False, XmNwidth, width, XmNalignment, XmALIGNMENT_BEGINNING, NULL);
}

void CtlTextForm::setLabel(int id) { setLabel(pg->lookupString(id, 0)); }

void CtlTextForm::setFocus() {
    if (!field) return;
    Widget shell = field;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    if (shell) XtSetKeyboardFocus(shell, field);
}
