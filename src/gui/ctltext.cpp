// Text controls: multi-line text (plain and scrolled), text field, and text field with a label.
#include "gui/ctltext.h"

#include <Xm/Form.h>
#include <Xm/LabelG.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <X11/IntrinsicP.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "base/err.h"
#include "base/mbcs.h"
#include "base/os.h"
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

namespace {

// ---- Button 2 paste of PRIMARY

// One paste under way: where it goes, which target is asked, and the bytes kept so far (at most `cap`).
struct _PrimaryPaste {
    Widget widget;  // null once the widget is destroyed while the owner answers
    XmTextPosition at;
    Time time;
    int attempt;  // index into the targets asked, in order
    size_t cap;
    bool failed;
    std::string bytes;
    Atom type;
};

bool _isField(Widget w) { return XmIsTextField(w); }

long _maxLength(Widget w) {
    int max = 0;
    XtVaGetValues(w, XmNmaxLength, &max, NULL);
    return max;
}

XmTextPosition _lastPosition(Widget w) { return _isField(w) ? XmTextFieldGetLastPosition(w) : XmTextGetLastPosition(w); }

bool _editable(Widget w) { return _isField(w) ? XmTextFieldGetEditable(w) : XmTextGetEditable(w); }

Atom _target(Widget w, int attempt) {
    return attempt == 0 ? XInternAtom(XtDisplay(w), "UTF8_STRING", False) : XA_STRING;
}

void _requestPrimary(_PrimaryPaste* paste);

void _pasteWidgetGone(Widget, XtPointer closure, XtPointer) { ((_PrimaryPaste*)closure)->widget = nullptr; }

// The bytes received converted to the locale's code set, cut to the room left, inserted where the button
// went up.
void _finishPaste(_PrimaryPaste* paste) {
    Widget w = paste->widget;
    if (w) XtRemoveCallback(w, XmNdestroyCallback, _pasteWidgetGone, paste);
    if (w && !paste->failed && !paste->bytes.empty() && !w->core.being_destroyed) {
        XTextProperty property;
        property.value = (unsigned char*)paste->bytes.data();
        property.encoding = paste->type;
        property.format = 8;
        property.nitems = paste->bytes.size();
        char** list = nullptr;
        int count = 0;
        std::string text;
        if (XmbTextPropertyToTextList(XtDisplay(w), &property, &list, &count) >= Success && list) {
            for (int i = 0; i < count; i++) text += list[i];
            XFreeStringList(list);
        }
        long room = _maxLength(w) - (long)_lastPosition(w);
        text.resize(_CTLfitText(text.c_str(), text.size(), room));
        XmTextPosition at = paste->at;
        if (at > _lastPosition(w)) at = _lastPosition(w);
        if (!text.empty()) {
            if (_isField(w))
                XmTextFieldInsert(w, at, (char*)text.c_str());
            else
                XmTextInsert(w, at, (char*)text.c_str());
        }
    }
    delete paste;
}

// Called for each piece of an incremental reply, once more with a piece of length 0 at its end, or with
// no value when the owner refused the target (the next one is asked then) or the transfer failed.
void _primaryPiece(Widget, XtPointer closure, Atom*, Atom* type, XtPointer value, unsigned long* length,
                   int* format) {
    _PrimaryPaste* paste = (_PrimaryPaste*)closure;
    if (!value || *type == XT_CONVERT_FAIL) {
        if (value) XtFree((char*)value);
        if (paste->bytes.empty() && paste->attempt == 0 && paste->widget && !paste->widget->core.being_destroyed) {
            paste->attempt++;
            _requestPrimary(paste);
            return;
        }
        paste->failed = paste->bytes.empty() || *type == XT_CONVERT_FAIL;
        _finishPaste(paste);
        return;
    }
    if (*length == 0) {
        XtFree((char*)value);
        _finishPaste(paste);
        return;
    }
    paste->type = *type;
    if (*format == 8 && paste->bytes.size() < paste->cap) {
        size_t take = paste->cap - paste->bytes.size();
        if (take > *length) take = *length;
        paste->bytes.append((const char*)value, take);
    }
    XtFree((char*)value);
}

void _requestPrimary(_PrimaryPaste* paste) {
    XtGetSelectionValueIncremental(paste->widget, XA_PRIMARY, _target(paste->widget, paste->attempt),
                                   _primaryPiece, paste, paste->time);
}

void _primaryIgnore(Widget, XEvent*, String*, Cardinal*) {}

void _primaryPaste(Widget w, XEvent* event, String*, Cardinal*) {
    if (!event || event->type != ButtonRelease || !_editable(w)) return;
    long room = _maxLength(w) - (long)_lastPosition(w);
    if (room <= 0) {
        XBell(XtDisplay(w), 0);
        return;
    }
    _PrimaryPaste* paste = new _PrimaryPaste();
    paste->widget = w;
    int x = event->xbutton.x, y = event->xbutton.y;
    paste->at = _isField(w) ? XmTextFieldXYToPos(w, (Position)x, (Position)y) : XmTextXYToPos(w, (Position)x, (Position)y);
    paste->time = event->xbutton.time;
    paste->attempt = 0;
    // Enough bytes for `room` characters of the widest code set, whatever the owner sends beyond.
    paste->cap = (size_t)room * 6 + 8;
    paste->failed = false;
    paste->type = None;
    XtAddCallback(w, XmNdestroyCallback, _pasteWidgetGone, paste);
    _requestPrimary(paste);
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

// Holds the process for the bracket pause without spinning: sleeps until the time has passed.
void _pause(int milliseconds) {
    timespec left;
    left.tv_sec = milliseconds / 1000;
    left.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

void CTLtakePrimaryPaste(Widget w) {
    if (!w) return;
    static XtTranslations table = nullptr;
    static XtAppContext registered = nullptr;
    XtAppContext app = XtWidgetToApplicationContext(w);
    if (registered != app) {
        static XtActionsRec actions[] = {{(char*)"ctl-primary-ignore", _primaryIgnore},
                                         {(char*)"ctl-primary-paste", _primaryPaste}};
        XtAppAddActions(app, actions, XtNumber(actions));
        registered = app;
    }
    if (!table)
        table = XtParseTranslationTable("<Btn2Down>: ctl-primary-ignore()\n"
                                        "<Btn2Motion>: ctl-primary-ignore()\n"
                                        "<Btn2Up>: ctl-primary-paste()");
    XtOverrideTranslations(w, table);
}

// ---- CtlText

CtlText::CtlText(Pg* p) : Ctl(p), function(nullptr), data(nullptr), text(nullptr) {}

CtlText::CtlText(const char* name, Pg* p, WinObj* parent) : CtlText(p) {
    Widget in = _CTLparentWidget(parent);
    if (!in) return;
    text = XtVaCreateManagedWidget(name, xmTextWidgetClass, in, XmNblinkRate, 0, XmNeditMode, XmMULTI_LINE_EDIT,
                                   XmNautoShowCursorPosition, True, XmNwordWrap, True, XmNeditable, True,
                                   XmNmaxLength, CTL_TEXT_MAX, NULL);
    CTLtakePrimaryPaste(text);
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
    char* value = XmTextGetString(w);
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
    if (text) XmTextSetString(text, (char*)(value ? value : ""));
}

void CtlText::appendText(const char* value) {
    if (!text || !value) return;
    XmTextPosition end = XmTextGetLastPosition(text);
    _insertWhole(text, end, value);
    XmTextShowPosition(text, end);
}

char* CtlText::getText() { return text ? XmTextGetString(text) : nullptr; }

char* CtlText::getTextICS() { return text ? _toInternal(XmTextGetString(text)) : nullptr; }

int CtlText::load(FILE* file) {
    if (!text) return 0;
    char* buffer = nullptr;
    size_t length = 0;
    if (!_CTLreadStream(file, &buffer, &length)) {
        ERRerrNum(pg->err, 2196, strerror(errno));
        return 0;
    }
    _insertWhole(text, XmTextGetInsertionPosition(text), buffer);
    free(buffer);
    return 1;
}

int CtlText::save(FILE* file) {
    if (!file) return 0;
    if (!text) {
        fclose(file);
        return 0;
    }
    char* value = XmTextGetString(text);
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

int CtlText::pasteClipboard() { return text && XmTextPaste(text) ? 1 : 0; }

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
    CTLtakePrimaryPaste(text);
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
    CTLtakePrimaryPaste(field);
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
    char* value = XmTextFieldGetString(w);
    control->function(control, control->data, value, nullptr);
    XtFree(value);
}

void CtlTextField::clear() { setText(""); }

void CtlTextField::setText(const char* value) {
    if (field) XmTextFieldSetString(field, (char*)(value ? value : ""));
}

void CtlTextField::selectAll() {
    if (!field) return;
    Time t = pg->eventTime();
    XmTextFieldSetSelection(field, 0, XmTextFieldGetLastPosition(field), t ? t : CurrentTime);
}

char* CtlTextField::getText() { return field ? XmTextFieldGetString(field) : nullptr; }

char* CtlTextField::getTextICS() { return field ? _toInternal(XmTextFieldGetString(field)) : nullptr; }

void CtlTextField::setMaxStringLength(int length) {
    if (field) XtVaSetValues(field, XmNmaxLength, length, NULL);
}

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
    CTLtakePrimaryPaste(field);
    pg->registerForHelp(field);
    parent->registerChild(this);
    setWidget(form);
    XtManageChild(form);
}

void CtlTextForm::setLabel(const char* value) {
    if (!label) return;
    XmString s = XmStringCreateLocalized((char*)(value ? value : ""));
    XtVaSetValues(label, XmNlabelString, s, XmNlabelType, XmSTRING, NULL);
    XmStringFree(s);
    if (!XtIsManaged(label)) XtManageChild(label);
}

void CtlTextForm::setLabel(int id) { setLabel(pg->lookupString(id, 0)); }

void CtlTextForm::setFocus() {
    if (!field) return;
    Widget shell = field;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    if (shell) XtSetKeyboardFocus(shell, field);
}
