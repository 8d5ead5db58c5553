// Text controls: multi-line text (plain and scrolled), text field, and text field with a label.
#include "gui/ctltext.h"

#include <Xm/Form.h>
#include <Xm/LabelG.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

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

namespace {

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

// ---- CtlText

CtlText::CtlText(Pg* p) : Ctl(p), function(nullptr), data(nullptr), text(nullptr) {}

CtlText::CtlText(const char* name, Pg* p, WinObj* parent) : CtlText(p) {
    Widget in = _CTLparentWidget(parent);
    if (!in) return;
    text = XtVaCreateManagedWidget(name, xmTextWidgetClass, in, XmNblinkRate, 0, XmNeditMode, XmMULTI_LINE_EDIT,
                                   XmNautoShowCursorPosition, True, XmNwordWrap, True, XmNeditable, True, NULL);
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
    XmTextInsert(text, end, (char*)value);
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
    XmTextInsert(text, XmTextGetInsertionPosition(text), buffer);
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

// ---- CtlScrolledText

CtlScrolledText::CtlScrolledText(const char* name, Pg* p, WinObj* parent) : CtlText(p) {
    Widget in = _CTLparentWidget(parent);
    if (!in) return;
    Arg args[9];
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
    text = XmCreateScrolledText(in, (char*)name, args, n);
    XtManageChild(text);
    parent->registerChild(this);
    setWidget(XtParent(text));
}

// ---- CtlTextField

CtlTextField::CtlTextField(Pg* p) : Ctl(p), function(nullptr), data(nullptr), field(nullptr) {}

CtlTextField::CtlTextField(const char* name, Pg* p, WinObj* parent) : CtlTextField(p) {
    Widget in = _CTLparentWidget(parent);
    if (!in) return;
    field = XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, in, XmNblinkRate, 0, NULL);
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
                                    XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, NULL);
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
