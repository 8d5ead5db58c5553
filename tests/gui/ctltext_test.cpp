// Text controls on a private X server: loading and saving through open streams (NUL bytes, pipes, failing
// reads and writes), appending, the bracket flash seen through the cursor moves, the text field's length
// limit against typed keys from another client, activation, and the labelled field's layout; Button 2
// pastes of PRIMARY from another client (1 MB from xclip, an endless INCR transfer) cut to each bound;
// in a UTF-8 locale, every byte kept and lines broken where the toolkit breaks them.
#include "support/guitest.h"
#include "support/primaryowner.h"

#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/TextP.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/fontset.h"
#include "gui/gui.h"
#include "gui/win.h"

extern char** environ;

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

// A top-level window holding a vertical row-column that controls are placed in.
struct Window1 {
    WinBase* window;
    WinObj* box;
    explicit Window1(Pg* pg) {
        window = new WinBase(pg, "win", nullptr, "Text controls", WIN_TOPLEVEL, nullptr);
        Widget rc = XtVaCreateManagedWidget("box", xmRowColumnWidgetClass, window->shellWidget, XmNorientation,
                                            XmVERTICAL, NULL);
        box = new WinObj(pg, rc);
    }
    void Show(Pg* pg) {
        window->map();
        DispatchUntil(pg->display, pg->appContext, [&] {
            if (!XtWindow(window->shellWidget)) return false;
            XWindowAttributes a;
            XGetWindowAttributes(pg->display, XtWindow(window->shellWidget), &a);
            return a.map_state == IsViewable;
        });
        Drain(pg->display, pg->appContext);
    }
    ~Window1() { delete window; }
};

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Processor time this process has used.
double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

std::string Take(char* text) {
    std::string s = text ? text : "<null>";
    free(text);
    return s;
}

void Key(Display* d, KeySym sym, bool shift = false) {
    KeyCode shiftCode = XKeysymToKeycode(d, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(d, shiftCode, True, 0);
    KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    if (shift) XTestFakeKeyEvent(d, shiftCode, False, 0);
    XFlush(d);
}

// Insertion-cursor moves of a text widget, with their times.
struct Moves {
    std::vector<long> positions;
    std::vector<double> times;
    static void Record(Widget, XtPointer data, XtPointer call) {
        Moves* self = (Moves*)data;
        XmTextVerifyCallbackStruct* cbs = (XmTextVerifyCallbackStruct*)call;
        self->positions.push_back((long)cbs->newInsert);
        self->times.push_back(Now());
    }
};

}  // namespace

TEST(CtlTextTest, LoadSaveAndAppend) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    MessageLog log;
    Window1 win(&pg);
    CtlScrolledText* text = new CtlScrolledText("text", &pg, win.box);
    ASSERT_NE(text->text, nullptr);
    EXPECT_EQ(XtParent(text->text), text->widget);
    text->setRows(5);
    text->setColumns(30);
    win.Show(&pg);

    // A file with NUL bytes: every other byte arrives, inserted at the insertion point; the stream stays
    // open at its end.
    text->setText("[]");
    XmTextSetInsertionPosition(text->text, 1);
    std::string bytes("ab\0c\nd", 6);
    FILE* f = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    EXPECT_EQ(text->load(f), 1);
    EXPECT_EQ(Take(text->getText()), "[abc\nd]");
    EXPECT_EQ(ftell(f), 6);
    EXPECT_EQ(fgetc(f), EOF);
    fclose(f);

    // A pipe.
    text->clear();
    FILE* p = popen("printf 'from\\na pipe'", "r");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(text->load(p), 1);
    pclose(p);
    EXPECT_EQ(Take(text->getText()), "from\na pipe");
    EXPECT_EQ(Take(text->getTextICS()), "from\na pipe");  // single-byte locale: the same text

    // A read that fails is reported and answered 0; the text is left as it was.
    FILE* dir = fopen(".", "r");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(text->load(dir), 0);
    fclose(dir);
    EXPECT_EQ(log.Count(2196), 1);
    EXPECT_EQ(Take(text->getText()), "from\na pipe");

    // Saving writes the bytes without terminator; a full device is a reported failure.
    std::string path = MakeScratchDir("CtlText") + "/saved.txt";
    EXPECT_EQ(text->save(fopen(path.c_str(), "w")), 1);
    EXPECT_EQ(ReadFile(path), "from\na pipe");
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(text->save(full), 0);
    EXPECT_EQ(log.Count(2197), 1);
    EXPECT_NE(log.Text(2197).find("No space left on device"), std::string::npos) << log.Text(2197);

    // Appending to a long text scrolled to its top shows where the new text begins.
    std::string lines;
    for (int i = 0; i < 200; i++) lines += "line " + std::to_string(i) + "\n";
    text->setText(lines.c_str());
    XmTextShowPosition(text->text, 0);
    XmTextSetTopCharacter(text->text, 0);
    Drain(pg.display, pg.appContext);
    XmTextPosition end = XmTextGetLastPosition(text->text);
    Position x, y;
    EXPECT_FALSE(XmTextPosToXY(text->text, end, &x, &y));
    text->appendText("appended");
    text->appendText(nullptr);
    Drain(pg.display, pg.appContext);
    EXPECT_TRUE(XmTextPosToXY(text->text, end, &x, &y));
    EXPECT_EQ(Take(text->getText()), lines + "appended");

    // The copy belongs to the caller: later changes leave it alone; null clears.
    char* copy = text->getText();
    text->setText(nullptr);
    EXPECT_EQ(Take(text->getText()), "");
    EXPECT_EQ(std::string(copy).size(), lines.size() + 8);
    free(copy);

    // The clipboard: a copied selection pastes at the insertion point; a cut removes it.
    text->setText("hello world");
    XmTextSetSelection(text->text, 0, 5, CurrentTime);
    EXPECT_EQ(text->copySelection(), 1);
    EXPECT_EQ(text->clearSelection(), 1);
    XmTextSetInsertionPosition(text->text, 11);
    // The paste asks the clipboard's owner (here the toolkit's clipboard of this process) and inserts
    // when it answers.
    EXPECT_EQ(text->pasteClipboard(), 1);
    DispatchUntil(pg.display, pg.appContext, [&] { return _CTLpastesUnderWay() == 0; });
    EXPECT_EQ(Take(text->getText()), "hello worldhello");
    XmTextSetSelection(text->text, 5, 11, CurrentTime);
    EXPECT_EQ(text->cutSelection(), 1);
    EXPECT_EQ(Take(text->getText()), "hellohello");
    text->setEditable(0);
    Boolean editable = True;
    XtVaGetValues(text->text, XmNeditable, &editable, NULL);
    EXPECT_FALSE(editable);

    // Without widgets: nothing, and 0.
    CtlText bare(&pg);
    EXPECT_EQ(bare.getText(), nullptr);
    EXPECT_EQ(bare.load(stdin), 0);
    EXPECT_EQ(bare.copySelection(), 0);
    EXPECT_EQ(bare.pasteClipboard(), 0);
}

TEST(CtlTextTest, BracketFlashWhileTyping) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Display* d = pg.display;
    Window1 win(&pg);
    CtlText* text = new CtlText("text", &pg, win.box);
    text->setColumns(30);
    text->setRows(3);
    text->setParenMode(1);
    text->setParenMode(1);  // installed once
    Moves moves;
    XtAddCallback(text->text, XmNmotionVerifyCallback, Moves::Record, &moves);
    win.Show(&pg);
    int x, y;
    Middle(text->text, &x, &y);
    Click(d, x, y);
    Drain(d, pg.appContext);

    text->setText("(a(b)c");
    XmTextSetInsertionPosition(text->text, 6);
    Drain(d, pg.appContext);
    moves.positions.clear();
    moves.times.clear();
    double cpu = CpuSeconds();
    Key(d, XK_parenright, true);
    DispatchUntil(d, pg.appContext, [&] { return XmTextGetLastPosition(text->text) == 7; });
    Drain(d, pg.appContext);
    // The pause sleeps: it does not spend the processor time it lasts.
    EXPECT_LT(CpuSeconds() - cpu, 0.125);
    // The cursor goes to the outer opener, stays there 250 ms, and comes back to the end.
    ASSERT_GE(moves.positions.size(), 2u);
    size_t n = moves.positions.size();
    EXPECT_EQ(moves.positions[n - 2], 0);
    EXPECT_EQ(moves.positions[n - 1], 7);
    EXPECT_GE(moves.times[n - 1] - moves.times[n - 2], 0.245);
    EXPECT_EQ(XmTextGetInsertionPosition(text->text), 7);

    // A letter moves the cursor once, by one.
    moves.positions.clear();
    Key(d, XK_x);
    DispatchUntil(d, pg.appContext, [&] { return XmTextGetLastPosition(text->text) == 8; });
    Drain(d, pg.appContext);
    for (long p : moves.positions) EXPECT_EQ(p, 8);

    // Deleting back to just after a closing brace flashes its opener.
    text->setText("{b}c");
    XmTextSetInsertionPosition(text->text, 4);
    Drain(d, pg.appContext);
    moves.positions.clear();
    Key(d, XK_BackSpace);
    DispatchUntil(d, pg.appContext, [&] { return XmTextGetLastPosition(text->text) == 3; });
    Drain(d, pg.appContext);
    ASSERT_GE(moves.positions.size(), 2u);
    EXPECT_EQ(moves.positions[moves.positions.size() - 2], 0);
    EXPECT_EQ(moves.positions.back(), 3);

    // Paren mode off: a closer typed moves the cursor by one only.
    text->setParenMode(0);
    text->setText("()");
    XmTextSetInsertionPosition(text->text, 2);
    Drain(d, pg.appContext);
    moves.positions.clear();
    Key(d, XK_parenright, true);
    DispatchUntil(d, pg.appContext, [&] { return XmTextGetLastPosition(text->text) == 3; });
    Drain(d, pg.appContext);
    for (long p : moves.positions) EXPECT_EQ(p, 3);
}

TEST(CtlTextTest, FieldLimitActivationAndLabelledForm) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Display* d = pg.display;
    Window1 win(&pg);
    CtlTextField* field = new CtlTextField("field", &pg, win.box);
    field->setMaxStringLength(10);
    field->setColumns(20);
    static std::vector<std::string> activations;
    static void* seenData;
    field->addCallback(0, [](Ctl*, void* data, void* text, void* second) {
        activations.push_back((const char*)text);
        seenData = data;
        EXPECT_EQ(second, nullptr);
    }, (void*)&activations);
    CtlTextForm* form = new CtlTextForm("named", &pg, win.box);
    Widget label = form->label;
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(XtIsManaged(label));
    EXPECT_TRUE(XtIsManaged(form->widget));
    EXPECT_EQ(std::string(XtName(form->field)), "textedit");
    win.Show(&pg);

    // Keys typed by another client: the eleventh character is refused.
    static int releases = 0;
    XtAddEventHandler(field->field, KeyReleaseMask, False,
                      [](Widget, XtPointer, XEvent*, Boolean*) { releases++; }, nullptr);
    int x, y;
    Middle(field->field, &x, &y);
    Click(d, x, y);
    Drain(d, pg.appContext);
    char* argv[] = {(char*)"xdotool", (char*)"type", (char*)"--delay", (char*)"5", (char*)"abcdefghijk", nullptr};
    pid_t child;
    ASSERT_EQ(posix_spawnp(&child, "xdotool", nullptr, nullptr, argv, environ), 0);
    DispatchUntil(d, pg.appContext, [&] { return releases >= 11; });
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    Drain(d, pg.appContext);
    EXPECT_EQ(Take(field->getText()), "abcdefghij");

    // Return reports the whole text with the callback's data.
    Key(d, XK_Return);
    DispatchUntil(d, pg.appContext, [&] { return activations.size() == 1; });
    EXPECT_EQ(activations[0], "abcdefghij");
    EXPECT_EQ(seenData, (void*)&activations);
    field->setText(nullptr);
    EXPECT_EQ(Take(field->getText()), "");
    field->setText("select me");
    field->selectAll();
    char* selected = XmTextFieldGetSelection(field->field);
    EXPECT_EQ(std::string(selected ? selected : ""), "select me");
    XtFree(selected);

    // The label shows from its first text on; the field stays 4 pixels right of it.
    form->setText("value");
    form->setLabel("Name:");
    Drain(d, pg.appContext);
    EXPECT_TRUE(XtIsManaged(label));
    Position lx = 0, fx = 0;
    Dimension lw = 0;
    XtVaGetValues(label, XmNx, &lx, XmNwidth, &lw, NULL);
    XtVaGetValues(form->field, XmNx, &fx, NULL);
    EXPECT_EQ(fx, lx + lw + 4);
    form->setLabel("A much longer name:");
    Drain(d, pg.appContext);
    XtVaGetValues(label, XmNx, &lx, XmNwidth, &lw, NULL);
    XtVaGetValues(form->field, XmNx, &fx, NULL);
    EXPECT_EQ(fx, lx + lw + 4);
    EXPECT_EQ(Take(form->getText()), "value");
    form->setFocus();
    Widget shell = form->field;
    while (!XtIsShell(shell)) shell = XtParent(shell);
    EXPECT_EQ(XtGetKeyboardFocusWidget(shell), form->field);
}

namespace {

// 1 MB of text without blanks or line ends: each position tells where it came from.
std::string MegabyteText() {
    std::string text(1 << 20, ' ');
    for (size_t i = 0; i < text.size(); i++) text[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[i % 36];
    return text;
}

// Button 2 in the middle of the widget, then events until its text changed or another client's paste
// could have ended (a read-only text never changes: a round trip to the owner is waited for instead).
void PasteInto(Pg& pg, Widget w, bool changes) {
    std::string before = WidgetText(w);
    int x, y;
    Middle(w, &x, &y);
    MiddleClick(pg.display, x, y);
    if (changes) {
        DispatchUntil(pg.display, pg.appContext, [&] { return WidgetText(w) != before; });
    } else {
        // The owner answers requests in turn: once a request of our own is answered, the paste's was too.
        Drain(pg.display, pg.appContext);
        bool seen = false;
        XtGetSelectionValue(w, XA_PRIMARY, XA_STRING, [](Widget, XtPointer seen, Atom*, Atom*, XtPointer v,
                                                          unsigned long*, int*) { XtFree((char*)v); *(bool*)seen = true; },
                            &seen, XtLastTimestampProcessed(pg.display));
        DispatchUntil(pg.display, pg.appContext, [&] { return seen; });
    }
    Drain(pg.display, pg.appContext);
}

}  // namespace

// An ordinary client holds 1 MB in PRIMARY: Button 2 into each kind of text control inserts what its
// bound leaves room for, at the pointer, and nothing into a read-only text.
TEST(CtlTextTest, Button2PasteOfAMegabyteIsCutToEachBound) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string text = MegabyteText();
    std::string dir = MakeScratchDir("primary");
    WriteFile(dir + "/megabyte", text);

    Window1 win(&pg);
    CtlTextField* field = new CtlTextField("field", &pg, win.box);
    field->setColumns(30);
    CtlTextForm* form = new CtlTextForm("form", &pg, win.box);
    form->setMaxStringLength(40);
    form->setText("ab");
    form->setColumns(30);
    CtlScrolledText* area = new CtlScrolledText("area", &pg, win.box);
    area->setMaxStringLength(500);
    area->setRows(4);
    CtlScrolledText* readOnly = new CtlScrolledText("readonly", &pg, win.box);
    readOnly->setEditable(0);
    readOnly->setRows(2);
    win.Show(&pg);

    XclipOwner owner(dir + "/megabyte");
    ASSERT_TRUE(WaitForPrimaryOwner(pg.display, pg.appContext));
    struct Case {
        const char* name;
        Widget widget;
        bool changes;
        std::string expected;
    };
    const Case cases[] = {
        {"field with the default bound", field->field, true, text.substr(0, CTL_FIELD_MAX)},
        {"labelled field holding two characters", form->field, true, "ab" + text.substr(0, 38)},
        {"scrolled text", area->text, true, text.substr(0, 500)},
        {"read-only text", readOnly->text, false, ""},
    };
    for (const Case& c : cases) {
        PasteInto(pg, c.widget, c.changes);
        EXPECT_EQ(WidgetText(c.widget), c.expected) << c.name;
    }
    // A full field takes nothing more.
    PasteInto(pg, form->field, false);
    EXPECT_EQ(WidgetText(form->field), "ab" + text.substr(0, 38));

    // The prompt dialog (modal: the window above takes no clicks while it shows).
    DialogPrompt prompt(&pg, "prompt", "Prompt", DIALOG_PROMPT, DIALOG_OK_CANCEL);
    prompt.popup(700, 500, nullptr, nullptr);
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(prompt.text); });
    Drain(pg.display, pg.appContext);
    PasteInto(pg, prompt.text, true);
    EXPECT_EQ(WidgetText(prompt.text), text.substr(0, DIALOG_TEXT_MAX));
    prompt.popdown();
}

// An owner that answers every target with an INCR transfer of 64 MB: the paste takes the whole transfer
// without keeping it, and the field gets its bound's worth.
TEST(CtlTextTest, Button2PasteFromAFloodingOwnerKeepsOnlyTheBound) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Window1 win(&pg);
    CtlTextForm* form = new CtlTextForm("form", &pg, win.box);
    form->setMaxStringLength(255);
    form->setColumns(30);
    CtlScrolledText* area = new CtlScrolledText("area", &pg, win.box);
    area->setRows(4);
    win.Show(&pg);
    IncrFloodOwner owner(64ul << 20);
    ASSERT_TRUE(WaitForPrimaryOwner(pg.display, pg.appContext));
    PasteInto(pg, form->field, true);
    EXPECT_EQ(WidgetText(form->field), std::string(255, 'x'));
    PasteInto(pg, area->text, true);
    EXPECT_EQ(WidgetText(area->text), std::string(CTL_TEXT_MAX, 'x'));
}

// Control characters typed (Ctrl+V, Ctrl+G) are refused: a one-line field takes none of them, and Return
// and Tab keep their meaning there (activation, traversal); a multi-line text takes line ends and tabs.
TEST(CtlTextTest, TypedControlCharactersAreRefused) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Display* d = pg.display;
    Window1 win(&pg);
    CtlTextField* field = new CtlTextField("field", &pg, win.box);
    field->setColumns(20);
    static int activations = 0;
    field->addCallback(0, [](Ctl*, void*, void*, void*) { activations++; }, nullptr);
    CtlScrolledText* area = new CtlScrolledText("area", &pg, win.box);
    area->setRows(4);
    win.Show(&pg);
    KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    auto ctrl = [&](KeySym sym) {
        XTestFakeKeyEvent(d, control, True, 0);
        Key(d, sym);
        XTestFakeKeyEvent(d, control, False, 0);
        XFlush(d);
    };
    static int releases = 0;
    for (Widget w : {field->field, area->text})
        XtAddEventHandler(w, KeyReleaseMask, False, [](Widget, XtPointer, XEvent*, Boolean*) { releases++; }, nullptr);

    int x, y;
    Middle(field->field, &x, &y);
    Click(d, x, y);
    Drain(d, pg.appContext);
    Key(d, XK_a);
    ctrl(XK_v);
    ctrl(XK_g);
    Key(d, XK_b);
    Key(d, XK_Return);
    DispatchUntil(d, pg.appContext, [&] { return releases >= 5; });
    Drain(d, pg.appContext);
    EXPECT_EQ(Take(field->getText()), "ab");
    EXPECT_EQ(activations, 1);

    Middle(area->text, &x, &y);
    Click(d, x, y);
    Drain(d, pg.appContext);
    releases = 0;
    Key(d, XK_a);
    ctrl(XK_v);
    Key(d, XK_Return);
    Key(d, XK_Tab);
    ctrl(XK_g);
    Key(d, XK_b);
    DispatchUntil(d, pg.appContext, [&] { return releases >= 6; });
    Drain(d, pg.appContext);
    EXPECT_EQ(Take(area->getText()), "a\n\tb");
}

// In a UTF-8 locale the text controls keep every byte of the text the program gives them: a file loaded
// and saved unchanged, or after typing, keeps bytes that are no UTF-8 (Latin-1 text, stray bytes, the
// bytes of the characters that stand for such bytes); what Motif is given holds only characters of the
// locale, so none is dropped; setText, appendText, getText and the activation callback agree.
TEST(CtlTextTest, Utf8LocaleKeepsEveryByteOfTheProgramsText) {
    setenv("LC_ALL", "C.UTF-8", 1);
    InitBase();
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Window1 win(&pg);
    CtlScrolledText* text = new CtlScrolledText("text", &pg, win.box);
    text->setRows(6);
    text->setColumns(40);
    CtlTextField* field = new CtlTextField("field", &pg, win.box);
    field->setColumns(40);
    static std::vector<std::string> activations;
    field->addCallback(0, [](Ctl*, void*, void* value, void*) { activations.push_back((const char*)value); },
                       nullptr);
    win.Show(&pg);
    std::string dir = MakeScratchDir("CtlTextUtf8");
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"UTF-8", "caf\xc3\xa9 \xce\xa9mega\n"},
        {"Latin-1", "caf\xe9 na\xefve\n"},
        {"stray and cut bytes", "\x80\xbf\xc3(\xed\xa0\x80\xc0\xaf\xf8\x88\x80\x80\x80\xfe\xff end \xe2\x82"},
        {"characters that stand for bytes", "\xee\xbe\x80\xee\xbf\xbf and \xee\xbd\xbf"},
        {"everything from 1 to 255", ""},
    };
    std::string all;
    for (int b = 1; b < 256; b++) all += (char)b;
    for (const auto& c : cases) {
        const std::string bytes = c.bytes.empty() ? all : c.bytes;
        SCOPED_TRACE(c.what);
        // Loaded from a file, saved unchanged: the same bytes.
        std::string path = dir + "/note";
        WriteFile(path, bytes);
        text->clear();
        FILE* in = fopen(path.c_str(), "r");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(text->load(in), 1);
        fclose(in);
        EXPECT_EQ(Take(text->getText()), bytes);
        char* shown = XmTextGetString(text->text);
        EXPECT_NE(mbstowcs(nullptr, shown, 0), (size_t)-1) << "Motif holds characters of the locale only";
        XtFree(shown);
        EXPECT_EQ(text->save(fopen(path.c_str(), "w")), 1);
        EXPECT_EQ(ReadFile(path), bytes);
        // Typed at the end (as the reader would) and appended: the bytes before stay.
        XmTextInsert(text->text, XmTextGetLastPosition(text->text), (char*)"\xc3\xa9t\xc3\xa9");
        text->appendText("\xe9!");
        EXPECT_EQ(text->save(fopen(path.c_str(), "w")), 1);
        EXPECT_EQ(ReadFile(path), bytes + "\xc3\xa9t\xc3\xa9\xe9!");
        text->setText(bytes.c_str());
        EXPECT_EQ(Take(text->getText()), bytes);
        // One line in a field; Return gives it back whole.
        std::string line = bytes.substr(0, bytes.find('\n'));
        field->setText(line.c_str());
        EXPECT_EQ(Take(field->getText()), line);
        activations.clear();
        XtCallActionProc(field->field, (char*)"activate", nullptr, nullptr, 0);
        ASSERT_EQ(activations.size(), 1u);
        EXPECT_EQ(activations[0], line);
    }
    setlocale(LC_CTYPE, "C");
    setenv("LC_ALL", "C", 1);
}

namespace {

// Where each line the text widget shows begins, as its line table holds them.
std::vector<unsigned> LineStarts(Widget w) {
    XmTextWidget tw = (XmTextWidget)w;
    std::vector<unsigned> starts;
    for (int i = 0; i < tw->text.total_lines; i++) starts.push_back(tw->text.line_table[i].start_pos);
    return starts;
}

// The pixels of a widget's window.
std::vector<unsigned long> Pixels(Widget w) {
    XWindowAttributes a;
    XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a);
    XImage* image = XGetImage(XtDisplay(w), XtWindow(w), 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    for (int y = 0; image && y < a.height; y++)
        for (int x = 0; x < a.width; x++) pixels.push_back(XGetPixel(image, x, y));
    if (image) XDestroyImage(image);
    return pixels;
}

}  // namespace

// In a UTF-8 locale a multi-line text breaks its lines with bounds on how far it reads and scans (so that
// a long line costs no more than its length): the lines it shows begin where those of a text widget
// without the bounds begin, for ordinary text, words and lines far longer than the bounds, runs of blanks
// up to them (512), bytes that are no UTF-8, and after changes anywhere; and they look the same.
TEST(CtlTextTest, Utf8LinesBreakWhereTheToolkitBreaksThem) {
    setenv("LC_ALL", "C.UTF-8", 1);
    InitBase();
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Window1 win(&pg);
    CtlScrolledText* ours = new CtlScrolledText("ours", &pg, win.box);
    ours->setRows(12);
    ours->setColumns(30);
    ours->setMaxStringLength(INT_MAX);
    // The same widget as the control's, with its font set, and without the bounds.
    Arg args[12];
    int n = 0;
    XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT), n++;
    XtSetArg(args[n], XmNautoShowCursorPosition, True), n++;
    XtSetArg(args[n], XmNblinkRate, 0), n++;
    XtSetArg(args[n], XmNwordWrap, True), n++;
    XtSetArg(args[n], XmNscrollVertical, True), n++;
    XtSetArg(args[n], XmNscrollHorizontal, False), n++;
    XtSetArg(args[n], XmNborderWidth, 0), n++;
    XtSetArg(args[n], XmNshadowThickness, 1), n++;
    XtSetArg(args[n], XmNmaxLength, INT_MAX), n++;
    XtSetArg(args[n], XmNrows, 12), n++;
    XtSetArg(args[n], XmNcolumns, 30), n++;
    Widget plain = XmCreateScrolledText(XtParent(XtParent(ours->text)), (char*)"plain", args, n);
    FONTSETuse(plain);
    XtManageChild(plain);
    // The insertion cursor is left out of the pictures: only one of the two has the focus.
    XtVaSetValues(ours->text, XmNcursorPositionVisible, False, NULL);
    XtVaSetValues(plain, XmNcursorPositionVisible, False, NULL);
    win.Show(&pg);
    ASSERT_TRUE(FONTSETinUse(ours->text) && FONTSETinUse(plain));

    std::string prose;
    for (int i = 0; i < 60; i++)
        prose += i % 7 == 6 ? "caf\xc3\xa9\tna\xc3\xafve \xe2\x82\xac" "5.\n" : "words of a note, ";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"prose", prose},
        {"a long word", "a " + std::string(3000, 'w') + " z\n" + prose},
        {"one long line of words", [] {
             std::string line;
             for (int i = 0; i < 400; i++) line += i % 5 ? "word " : "longerword\t";
             return line;
         }()},
        {"runs of blanks",
         "a" + std::string(500, ' ') + "b" + std::string(300, '\t') + "c" + std::string(90, ' ') + "\n" +
             std::string(480, ' ') + "d"},
        {"Latin-1 in a long line", [] {
             std::string line;
             for (int i = 0; i < 300; i++) line += i % 3 ? "caf\xe9 " : "\xe0\xe9\xe8\xfc\xf6\xe4\xe7";
             return line + std::string(1200, '\xe9');
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string shown = _CTLtoWidget(c.text.data(), c.text.size());
        ours->setText(c.text.c_str());
        XmTextSetString(plain, (char*)shown.c_str());
        Drain(pg.display, pg.appContext);
        EXPECT_EQ(LineStarts(ours->text), LineStarts(plain));
        EXPECT_EQ(Take(ours->getText()), c.text);
        // Changes: at the start, in the middle (a line end, a word and a run of blanks put in, a character
        // replaced by another and then by a line end, as the reader types over a selection), and at the end.
        XmTextPosition middle = XmTextGetLastPosition(plain) / 2;
        const struct {
            XmTextPosition from, to;
            const char* with;
        } changes[] = {
            {0, 0, "x"},
            {middle, middle, "\nput in "},
            {middle + 3, middle + 4, "Q"},
            {middle + 3, middle + 4, "\n"},
            {middle - 40, middle + 40, "      "},
            {middle, middle + 1, ""},
            {XmTextGetLastPosition(plain) - 8, XmTextGetLastPosition(plain) - 8, "end"},
        };
        for (const auto& change : changes) {
            XmTextReplace(ours->text, change.from, change.to, (char*)change.with);
            XmTextReplace(plain, change.from, change.to, (char*)change.with);
            Drain(pg.display, pg.appContext);
            ASSERT_EQ(LineStarts(ours->text), LineStarts(plain))
                << "after \"" << change.with << "\" at " << change.from;
        }
        XmTextShowPosition(ours->text, middle);
        XmTextShowPosition(plain, middle);
        Drain(pg.display, pg.appContext);
        EXPECT_EQ(XmTextGetTopCharacter(ours->text), XmTextGetTopCharacter(plain));
        EXPECT_TRUE(Pixels(ours->text) == Pixels(plain)) << "the texts look different";
    }
    setlocale(LC_CTYPE, "C");
    setenv("LC_ALL", "C", 1);
}
