// Message and question boxes fit the screen: the line breaking of their text (without a server), and every
// kind of box the framework makes, shown with long names and paths on a private X server: the box lies
// within the screen and its whole text, the reason at its end included, is in it.
#include "support/guitest.h"

#include <X11/IntrinsicP.h>
#include <X11/ShellP.h>
#include <Xm/MessageB.h>
#include <Xm/SelectioB.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

#include "base/ilist.h"
#include "gui/boxtext.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/mgrselbox.h"
#include "gui/win.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

// Seven pixels a character, a UTF-8 sequence counting as one.
int Width(const std::string& s) {
    int n = 0;
    for (char c : s) n += ((unsigned char)c & 0xC0) != 0x80;
    return 7 * n;
}

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t nl = s.find('\n', start);
        out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) return out;
        start = nl + 1;
    }
}

std::string Without(const std::string& s, const char* drop) {
    std::string out;
    for (char c : s)
        if (!strchr(drop, c)) out += c;
    return out;
}

// The newest managed message box among the popups of a widget (or any of its ancestors' popups).
Widget NewestBox(Widget w) {
    for (; w; w = XtParent(w))
        for (Cardinal i = w->core.num_popups; i > 0; i--) {
            Widget shell = w->core.popup_list[i - 1];
            WidgetList kids = nullptr;
            Cardinal count = 0;
            XtVaGetValues(shell, XmNchildren, &kids, XmNnumChildren, &count, NULL);
            for (Cardinal k = 0; k < count; k++)
                if ((XmIsMessageBox(kids[k]) || XmIsSelectionBox(kids[k])) && XtIsManaged(kids[k])) return kids[k];
        }
    return nullptr;
}

// The shell's place on the screen, from the server.
void ShellRect(Widget shell, int* x, int* y, int* width, int* height) {
    Window child;
    XTranslateCoordinates(XtDisplay(shell), XtWindow(shell), DefaultRootWindow(XtDisplay(shell)), 0, 0, x, y,
                          &child);
    XWindowAttributes a;
    XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a);
    // The outer edge, the border included.
    *x -= a.border_width;
    *y -= a.border_width;
    *width = a.width + 2 * a.border_width;
    *height = a.height + 2 * a.border_width;
}

}  // namespace

// Lines break at blanks where they can and inside a word (a path) that is wider than the room; only line
// breaks are added (the blanks at a break stay at the end of its line), existing ones stay, and no UTF-8
// sequence is split.
TEST(BoxText, LinesFitTheRoom) {
    const std::string path = "/home/reader/" + std::string(255, 'j');
    struct Case {
        std::string text;
        int room;
    } cases[] = {
        {"Cannot open " + path + ": it is not a regular file.", 700},
        {"short", 700},
        {"one two three four five six seven eight nine ten eleven twelve", 70},
        {"first line\nsecond " + std::string(300, 'x') + "\n\nlast", 350},
        {std::string(40, 'a'), 7},  // room for one character a line
        {std::string(40, 'a'), 3},  // less room than one character: still one a line
        {std::string("Gr\xc3\xbc\xc3\x9f") + "e " + std::string(60, '\xc3'), 70},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 35},
        {"  indented words stay indented", 700},
        {"", 100},
    };
    for (const Case& c : cases) {
        std::string out = BOXwrapText(c.text.c_str(), c.room, Width);
        SCOPED_TRACE(out);
        int fit = std::max(c.room, 7);
        for (const std::string& line : Lines(out)) {
            // What shows: the line without the blanks a break left at its end.
            std::string shown = line.substr(0, line.find_last_not_of(' ') + 1);
            EXPECT_LE(Width(shown), fit) << line;
            // No UTF-8 sequence is split.
            if (!line.empty()) {
                EXPECT_NE((unsigned char)line[0] & 0xC0, 0x80) << line;
            }
        }
        // Only line breaks are added.
        EXPECT_EQ(Without(out, "\n"), Without(c.text, "\n"));
        // Every original line break is still there.
        EXPECT_GE(Lines(out).size(), Lines(c.text).size());
    }
    // Blanks stay where they were, at the end of a line broken there.
    EXPECT_EQ(BOXwrapText("  indented words stay indented", 700, Width), "  indented words stay indented");
    EXPECT_EQ(BOXwrapText("aaa bbb ccc", 49, Width), "aaa \nbbb ccc");
    EXPECT_EQ(BOXwrapText("aaa bbb ccc", 56, Width), "aaa bbb \nccc");
    EXPECT_EQ(BOXwrapText("aaaaaaaaaa", 28, Width), "aaaa\naaaa\naa");
}

// Every kind of box the framework makes, with a long name, a long path and a long sentence: within the
// screen less the margin, and showing the whole text.
TEST(BoxText, BoxesFitTheScreen) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Display* d = pg.display;
    XtAppContext app = pg.appContext;
    WinBase window(&pg, "win", "Win", "Window", WIN_TOPLEVEL, nullptr);
    XtVaSetValues(window.widget, XmNwidth, 300, XmNheight, 200, XmNx, pg.screenWidth - 310, NULL);
    XtRealizeWidget(window.widget);
    XtMapWidget(window.widget);
    Drain(d, app);

    const std::string name(255, 'n');
    const std::string deep = "/home/reader/" + std::string(40, 'd') + "/" + std::string(200, 'e') + "/" + name;
    std::string words;
    for (int i = 0; i < 120; i++) words += "word" + std::to_string(i) + " ";
    const std::string reason = ": it is not a regular file";
    const std::string texts[] = {"Cannot open /home/reader/paths/" + name + reason, "cannot open " + deep + reason,
                                 words + "and the end"};
    // The kinds: WinObj's error and message boxes (plain and numbered), and the Dialog forms (message box
    // and the label of a prompt).
    enum Kind { ERROR_TEXT, MESSAGE_TEXT, NUMBERED_ERROR, DIALOG_MESSAGE, DIALOG_PROMPT_LABEL };
    for (Kind kind : {ERROR_TEXT, MESSAGE_TEXT, NUMBERED_ERROR, DIALOG_MESSAGE, DIALOG_PROMPT_LABEL}) {
        for (const std::string& text : texts) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ": " + text.substr(0, 40));
            Dialog* dialog = nullptr;
            std::string expected = text;
            switch (kind) {
                case ERROR_TEXT:
                    window.showError(text.c_str());
                    expected[0] = (char)toupper(expected[0]);
                    expected += ".";
                    break;
                case MESSAGE_TEXT: window.showText(text.c_str()); break;
                case NUMBERED_ERROR: {
                    // Error 2000 is "Cannot open %s".
                    std::string path = text.find('/') == std::string::npos ? text : text.substr(text.find('/'));
                    path = path.substr(0, path.find(':'));
                    window.showError(2000, path.c_str());
                    expected = "Cannot open " + path + ".";
                    break;
                }
                case DIALOG_MESSAGE:
                    dialog = new DialogMessage(&pg, "dialog", nullptr, DIALOG_QUESTION, DIALOG_OK_CANCEL_HELP, &window);
                    break;
                case DIALOG_PROMPT_LABEL:
                    dialog = new DialogPrompt(&pg, "prompt", nullptr, DIALOG_PROMPT, DIALOG_OK_CANCEL);
                    break;
            }
            Widget box = nullptr;
            if (dialog) {
                dialog->setMessage(text.c_str());
                dialog->popup(pg.screenWidth - 5, 10, nullptr, nullptr);
                box = dialog->box;
            } else {
                box = NewestBox(window.widget);
            }
            ASSERT_NE(box, nullptr);
            Widget shell = XtParent(box);
            DispatchUntil(d, app, [&] { return Viewable(shell); });
            Drain(d, app);
            int x, y, width, height;
            ShellRect(shell, &x, &y, &width, &height);
            EXPECT_LE(width, pg.screenWidth - BOX_SCREEN_MARGIN) << "box " << width << " wide";
            EXPECT_GE(x, 0);
            EXPECT_LE(x + width, pg.screenWidth);
            EXPECT_LE(y + height, pg.screenHeight);
            std::string shown = XmStringText(box, kind == DIALOG_PROMPT_LABEL ? XmNselectionLabelString
                                                                             : XmNmessageString);
            // The text read back (without the line breaks) is the whole text.
            EXPECT_EQ(shown, expected);
            XmString message = nullptr;
            const char* resource = kind == DIALOG_PROMPT_LABEL ? XmNselectionLabelString : XmNmessageString;
            XtVaGetValues(box, resource, &message, NULL);
            EXPECT_GT(XmStringLineCount(message), 1);
            XmStringFree(message);
            // WinObj's boxes stay up (each is a shell of its own, destroyed when the reader closes it).
            delete dialog;
            Drain(d, app);
        }
    }
}

// A selection box of the framework (the Dialog form and the selection box of a dialog window) with a name
// as long as a save allows in its list stays within the screen, its OK and Cancel on it: the list scrolls
// sideways instead of widening the box.
TEST(BoxText, ListsOfLongNamesFitTheScreen) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Display* d = pg.display;
    XtAppContext app = pg.appContext;
    WinBase window(&pg, "win", "Win", "Window", WIN_TOPLEVEL, nullptr);
    XtVaSetValues(window.widget, XmNwidth, 300, XmNheight, 200, NULL);
    XtRealizeWidget(window.widget);
    XtMapWidget(window.widget);
    Drain(d, app);
    _Ilist* names = ILISTnew(0, 1, nullptr, nullptr);
    ILISTaddL(names, "journal", nullptr);
    ILISTaddL(names, std::string(243, 'j').c_str(), nullptr);
    for (bool framework : {true, false}) {
        SCOPED_TRACE(framework ? "Dialog" : "MgrSelection");
        Dialog* dialog = nullptr;
        MgrDialog* form = nullptr;
        Widget box = nullptr;
        if (framework) {
            dialog = new Dialog(&pg, "select", "Select", DIALOG_MODELESS, DIALOG_SELECTION,
                                DIALOG_OK | DIALOG_CANCEL, &window);
            dialog->setList(names);
            dialog->popup(10, 10, nullptr, nullptr);
            box = dialog->box;
        } else {
            form = new MgrDialog("dialog", &pg, &window, 0);
            MgrSelection* selection = new MgrSelection("selection", &pg, form);
            selection->setList(names);
            selection->map();
            form->map();
            box = selection->widget;
        }
        Widget shell = XtParent(box);
        while (!XtIsShell(shell)) shell = XtParent(shell);
        DispatchUntil(d, app, [&] { return Viewable(shell); });
        Drain(d, app);
        int x, y, width, height;
        ShellRect(shell, &x, &y, &width, &height);
        EXPECT_GE(x, 0);
        EXPECT_LE(x + width, pg.screenWidth) << "box " << width << " wide";
        for (unsigned char which : {XmDIALOG_OK_BUTTON, XmDIALOG_CANCEL_BUTTON}) {
            Widget button = XmSelectionBoxGetChild(box, which);
            Position bx = 0;
            Dimension bw = 0;
            XtVaGetValues(button, XmNx, &bx, XmNwidth, &bw, NULL);
            EXPECT_LE(x + bx + bw, pg.screenWidth) << "button " << (int)which;
        }
        delete dialog;
        delete form;
        Drain(d, app);
    }
    ILISTdestroy(names);
}
