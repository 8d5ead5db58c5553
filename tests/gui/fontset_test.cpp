// Font sets for the locale's text on a private X server: in a UTF-8 locale every widget of the framework that
// shows text the reader may have typed (text controls, lists, selection boxes, labels, buttons, menu items,
// message boxes) draws through a font set made from its own font, so that "café" takes the room of four
// characters, not of five bytes; in the "C" locale they keep their plain fonts. Widgets share a set, once
// each, and the last one to go frees it. Window titles reach the window manager in the locale's encoding.
#include "support/guitest.h"

#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/SelectioB.h>
#include <Xm/Xm.h>
#include <X11/Xatom.h>
#include <locale.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/ilist.h"
#include "gui/ctl.h"
#include "gui/ctllist.h"
#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/fontset.h"
#include "gui/gui.h"
#include "gui/menu.h"
#include "gui/mgr.h"
#include "gui/mgrselbox.h"
#include "gui/win.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const char* kTyped = "caf\xc3\xa9 \xce\xa9mega";

// The process's locale for the test, set before the toolkit starts.
void InitLocale(const char* name) {
    setenv("LC_ALL", name, 1);
    InitBase();
    ASSERT_NE(setlocale(LC_CTYPE, name), nullptr);
}

// One of the widgets that show the reader's text.
struct Shown {
    const char* what;
    Widget widget;
};

// Every kind of widget of the framework that shows text the reader may have typed, each showing kTyped:
// in a window, a selection dialog, a message box and a popup menu.
struct Widgets {
    WinBase* window;
    WinBase* boxWindow;
    Dialog* selection;
    Dialog* message;
    MenuPopup* menu;
    Widget rc;
    std::vector<Shown> all;

    explicit Widgets(Pg& pg) {
        window = new WinBase(&pg, "win", nullptr, "Font sets", WIN_TOPLEVEL, nullptr);
        rc = XtVaCreateManagedWidget("box", xmRowColumnWidgetClass, window->shellWidget, XmNorientation,
                                            XmVERTICAL, NULL);
        WinObj* box = new WinObj(&pg, rc);
        CtlText* text = new CtlText("text", &pg, box);
        CtlScrolledText* scrolled = new CtlScrolledText("scrolled", &pg, box);
        CtlTextField* field = new CtlTextField("field", &pg, box);
        CtlTextForm* form = new CtlTextForm("form", &pg, box);
        CtlList* list = new CtlList("list", &pg, box);
        CtlLabel* label = new CtlLabel("label", &pg, box, 0);
        CtlPushButton* button = new CtlPushButton("button", &pg, box, 1);
        text->setRows(2);
        scrolled->setRows(2);
        for (CtlText* t : {text, (CtlText*)scrolled}) {
            t->setColumns(20);
            t->setText(kTyped);
        }
        field->setText(kTyped);
        form->setLabel(kTyped);
        form->setText(kTyped);
        list->addItem(kTyped, 0);
        label->setLabel(kTyped);
        button->setLabel(kTyped);
        all = {{"multi-line text", text->text},   {"scrolled text", scrolled->text}, {"text field", field->field},
               {"labelled field", form->field},   {"labelled field's label", form->label},
               {"list", list->list},             {"label", label->widget},         {"push button", button->widget}};

        boxWindow = new WinBase(&pg, "boxwin", nullptr, "Selection box", WIN_TOPLEVEL, nullptr);
        boxWindow->setHints(300, 300, -1, -1, -1, -1);
        MgrSelection* mgrBox = new MgrSelection("selection", &pg, boxWindow);
        _Ilist* names = ILISTnew(0, 1, nullptr, nullptr);
        ILISTaddL(names, kTyped, nullptr);
        mgrBox->setList(names);
        mgrBox->manageText();
        mgrBox->setEntryText(kTyped);
        mgrBox->map();
        all.push_back({"selection box entry", XmSelectionBoxGetChild(mgrBox->widget, XmDIALOG_TEXT)});
        all.push_back({"selection box list", XmSelectionBoxGetChild(mgrBox->widget, XmDIALOG_LIST)});

        selection = new Dialog(&pg, "select", "Select", DIALOG_MODELESS, DIALOG_SELECTION, DIALOG_OK | DIALOG_CANCEL,
                               window);
        selection->setList(names);
        selection->setReply(kTyped, 40);
        ILISTdestroy(names);
        all.push_back({"selection dialog reply", selection->text});
        all.push_back({"selection dialog list", XmSelectionBoxGetChild(selection->box, XmDIALOG_LIST)});

        message = new Dialog(&pg, "message", "Message", DIALOG_MODELESS, DIALOG_INFORMATION, DIALOG_OK, window);
        message->setMessage(kTyped);
        all.push_back({"message box", XmMessageBoxGetChild(message->box, XmDIALOG_MESSAGE_LABEL)});

        menu = new MenuPopup("popup", &pg, box);
        menu->addItem(kTyped, nullptr, nullptr);
        all.push_back({"menu item", menu->inqItem(0)});
    }
    // Side by side, for the screenshot (there is no window manager to place them).
    void Show(Pg& pg) {
        window->map();
        boxWindow->move(620, 0);
        boxWindow->map();
        selection->popup(800, 560, nullptr, nullptr);
        message->popup(300, 600, nullptr, nullptr);
        DispatchUntil(pg.display, pg.appContext, [&] {
            for (Widget w : {window->shellWidget, boxWindow->shellWidget, selection->shell, message->shell}) {
                XWindowAttributes a;
                if (!XtWindow(w) || !XGetWindowAttributes(pg.display, XtWindow(w), &a) || a.map_state != IsViewable)
                    return false;
            }
            return true;
        });
        Drain(pg.display, pg.appContext);
    }
    ~Widgets() {
        delete menu;
        delete message;
        delete selection;
        delete boxWindow;
        delete window;
    }
};

// The width of a text in the fonts a widget draws its default text with.
int Width(Widget w, const char* text) {
    XmRenderTable table = nullptr;
    XtVaGetValues(w, XmNrenderTable, &table, NULL);
    XmString s = XmStringCreateLocalized((char*)text);
    int width = table ? XmStringWidth(table, s) : -1;
    XmStringFree(s);
    return width;
}

// The XLFD name of the font a new widget of the class draws with in the parent, made without the
// framework.
std::string PlainFont(WidgetClass widgetClass, Widget parent) {
    Widget plain = XtCreateWidget("plain", widgetClass, parent, nullptr, 0);
    XmRenderTable table = nullptr;
    XtVaGetValues(plain, XmNrenderTable, &table, NULL);
    XmRendition r = table ? XmRenderTableGetRendition(table, (char*)XmFONTLIST_DEFAULT_TAG) : nullptr;
    std::string name;
    if (r) {
        XtPointer font = nullptr;
        Arg args[1];
        XtSetArg(args[0], XmNfont, &font);
        XmRenditionRetrieve(r, args, 1);
        unsigned long atom = 0;
        if (font && XGetFontProperty((XFontStruct*)font, XA_FONT, &atom) && atom) {
            char* n = XGetAtomName(XtDisplay(parent), (Atom)atom);
            name = n ? n : "";
            if (n) XFree(n);
        }
        XmRenditionFree(r);
    }
    XtDestroyWidget(plain);
    return name;
}

// The font set a widget draws its default text through; null when none.
XFontSet SetOf(Widget w) {
    XmRenderTable table = nullptr;
    XtVaGetValues(w, XmNrenderTable, &table, NULL);
    XmRendition r = table ? XmRenderTableGetRendition(table, (char*)XmFONTLIST_DEFAULT_TAG) : nullptr;
    if (!r) return nullptr;
    XmFontType type = XmFONT_IS_FONT;
    XtPointer font = nullptr;
    Arg args[2];
    XtSetArg(args[0], XmNfontType, &type);
    XtSetArg(args[1], XmNfont, &font);
    XmRenditionRetrieve(r, args, 2);
    XmRenditionFree(r);
    return type == XmFONT_IS_FONTSET ? (XFontSet)font : nullptr;
}

void Shot(const std::string& name) {
    std::string dir = std::string(TEST_BINARY_DIR) + "/artefacts";
    RunCommand("mkdir -p '" + dir + "'");
    int status = -1;
    RunCommand("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '" + dir + "/" + name + "'", &status);
    EXPECT_EQ(status, 0);
}

// Windows of every kind the framework makes, titled kTyped (a dialog made without a title and a window
// titled after it is shown take it later), mapped.
struct TitledWindows {
    WinBase* window;
    WinBase* retitled;
    Dialog* dialog;
    MgrDialog* form;
    std::vector<std::pair<const char*, Widget>> shells;
    explicit TitledWindows(Pg& pg) {
        window = new WinBase(&pg, "titled", nullptr, kTyped, WIN_TOPLEVEL, nullptr);
        retitled = new WinBase(&pg, "retitled", nullptr, "plain", WIN_TOPLEVEL, nullptr);
        dialog = new Dialog(&pg, "dialog", kTyped, DIALOG_MODELESS, DIALOG_INFORMATION, DIALOG_OK, window);
        form = new MgrDialog("form", &pg, window, 0);
        for (WinBase* w : {window, retitled}) {
            w->setHints(200, 100, -1, -1, -1, -1);
            w->map();
        }
        retitled->setWindowTitle(kTyped);
        dialog->popup(300, 300, nullptr, nullptr);
        form->setTitle(kTyped);
        form->map();
        shells = {{"window", window->shellWidget},
                  {"window titled later", retitled->shellWidget},
                  {"dialog", dialog->shell},
                  {"form dialog", XtParent(form->widget)}};
        DispatchUntil(pg.display, pg.appContext, [&] {
            for (auto& s : shells)
                if (!XtWindow(s.second)) return false;
            return true;
        });
        Drain(pg.display, pg.appContext);
    }
    ~TitledWindows() {
        delete form;
        delete dialog;
        delete retitled;
        delete window;
    }
};

// A window's title or icon name as the window manager reads it: its type, and its text converted to the
// locale's.
std::pair<Atom, std::string> WindowManagerText(Widget shell, bool icon) {
    XTextProperty p;
    Display* d = XtDisplay(shell);
    if (!(icon ? XGetWMIconName(d, XtWindow(shell), &p) : XGetWMName(d, XtWindow(shell), &p))) return {None, ""};
    char** list = nullptr;
    int count = 0;
    std::string text;
    if (XmbTextPropertyToTextList(d, &p, &list, &count) >= Success && count > 0) text = list[0];
    if (list) XFreeStringList(list);
    Atom type = p.encoding;
    XFree(p.value);
    return {type, text};
}

}  // namespace

// The set's first font is one of the widget's own size and the set is the pattern made from it.
TEST(FontSet, PatternKeepsThePixelSize) {
    const struct {
        const char* name;
        const char* pattern;
    } cases[] = {
        {"-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1",
         "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1,-*-*-medium-r-normal--13-*"},
        {"-adobe-helvetica-bold-r-normal--17-120-100-100-p-92-iso8859-1",
         "-adobe-helvetica-bold-r-normal--17-120-100-100-p-92-iso8859-1,-*-*-medium-r-normal--17-*"},
        {"-misc-fixed-medium-r-normal--*-120-75-75-c-70-iso8859-1",
         "-misc-fixed-medium-r-normal--*-120-75-75-c-70-iso8859-1"},
        {"-misc-fixed-medium-r-normal--0-0-75-75-c-0-iso8859-1", "-misc-fixed-medium-r-normal--0-0-75-75-c-0-iso8859-1"},
        {"fixed", "fixed"},
        {"-misc-fixed-medium-r", "-misc-fixed-medium-r"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FONTSETpattern(c.name), c.pattern) << c.name;
}

// In a UTF-8 locale each widget draws through a font set made from its own font: "café" is as wide as
// "cafe". Widgets of one font share one set; asking again changes nothing; the last widget frees it.
TEST(FontSet, Utf8WidgetsDrawTheReadersTextThroughAFontSet) {
    InitLocale("C.UTF-8");
    ASSERT_GT(MB_CUR_MAX, 1u);
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(_FONTSETcount(), 0u);
    {
        Widgets widgets(pg);
        widgets.Show(pg);
        Shot("fontset-utf8.png");
        for (const Shown& s : widgets.all) {
            SCOPED_TRACE(s.what);
            ASSERT_NE(s.widget, nullptr);
            EXPECT_TRUE(FONTSETinUse(s.widget));
            EXPECT_EQ(Width(s.widget, "caf\xc3\xa9"), Width(s.widget, "cafe"));
            XFontSet set = SetOf(s.widget);
            EXPECT_NE(set, nullptr);
            if (!set) continue;
            // The set's base fonts: the widget's font, then fonts of its size.
            std::string base = XBaseFontNameListOfFontSet(set);
            std::string first = base.substr(0, base.find(','));
            EXPECT_EQ(base, FONTSETpattern(first));
            // For the widgets of the window: the font a plain widget of the same class there draws with.
            if (XtParent(s.widget) == widgets.rc || XtParent(XtParent(s.widget)) == widgets.rc) {
                EXPECT_EQ(first, PlainFont(XtClass(s.widget), widgets.rc));
            }
            // Asked again: the same set, no other one made.
            size_t sets = _FONTSETcount();
            FONTSETuse(s.widget);
            EXPECT_EQ(SetOf(s.widget), set);
            EXPECT_EQ(_FONTSETcount(), sets);
        }
        // The text controls hold the text given, and place "é" as one character.
        for (size_t i = 0; i < 4; i++) {
            Widget w = widgets.all[i].widget;
            SCOPED_TRACE(widgets.all[i].what);
            char* held = XmIsTextField(w) ? XmTextFieldGetString(w) : XmTextGetString(w);
            EXPECT_STREQ(held, kTyped);
            XtFree(held);
            Position x0, x4, xe, y;
            bool field = XmIsTextField(w);
            ASSERT_TRUE(field ? XmTextFieldPosToXY(w, 0, &x0, &y) : XmTextPosToXY(w, 0, &x0, &y));
            ASSERT_TRUE(field ? XmTextFieldPosToXY(w, 4, &x4, &y) : XmTextPosToXY(w, 4, &x4, &y));
            ASSERT_TRUE(field ? XmTextFieldPosToXY(w, 3, &xe, &y) : XmTextPosToXY(w, 3, &xe, &y));
            EXPECT_EQ(x4 - xe, Width(w, "e")) << "the character after \"caf\" is one letter wide";
            EXPECT_EQ(x4 - x0, Width(w, "cafe"));
        }
        // Widgets of the same font share a set: fewer sets than widgets.
        EXPECT_GE(_FONTSETcount(), 1u);
        EXPECT_LT(_FONTSETcount(), widgets.all.size());
    }
    EXPECT_EQ(_FONTSETcount(), 0u) << "every set freed with the last widget drawing through it";
}

// In a UTF-8 locale a window's title and icon name go to the window manager in the locale's encoding (compound
// text where they need it), not as Latin-1 bytes that would show "café" as "cafÃ©"; in the "C" locale they
// stay the bytes given, as a STRING.
TEST(FontSet, WindowTitlesReachTheWindowManagerInTheLocalesEncoding) {
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        InitLocale(locale);
        bool multibyte = MB_CUR_MAX > 1;
        Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
        Atom compound = XInternAtom(pg.display, "COMPOUND_TEXT", False);
        TitledWindows windows(pg);
        for (auto& shell : windows.shells) {
            // Dialogs have no icon of their own: top-level windows give an icon name too.
            for (bool icon : {false, true}) {
                if (icon && !XtIsTopLevelShell(shell.second)) continue;
                SCOPED_TRACE(std::string(shell.first) + (icon ? ", icon name" : ", title"));
                std::pair<Atom, std::string> got = WindowManagerText(shell.second, icon);
                EXPECT_EQ(got.first, multibyte ? compound : XA_STRING);
                if (multibyte) {
                    EXPECT_EQ(got.second, kTyped);
                }
            }
        }
    }
}

// In the "C" locale (one byte a character) the widgets keep their plain fonts and no set is made.
TEST(FontSet, SingleByteLocaleKeepsPlainFonts) {
    InitLocale("C");
    ASSERT_EQ(MB_CUR_MAX, 1u);
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Widgets widgets(pg);
    widgets.Show(pg);
    for (const Shown& s : widgets.all) {
        SCOPED_TRACE(s.what);
        ASSERT_NE(s.widget, nullptr);
        EXPECT_FALSE(FONTSETinUse(s.widget));
        FONTSETuse(s.widget);
        EXPECT_FALSE(FONTSETinUse(s.widget));
    }
    EXPECT_EQ(_FONTSETcount(), 0u);
}
