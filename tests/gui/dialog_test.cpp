// Dialogs on a private X server, driven by clicks and keys through XTest: placement at the pointer, the
// reply text's bound, which buttons keep a box up, callbacks while down, and the window manager's close.
#include "support/guitest.h"

#include <X11/keysym.h>
#include <Xm/MessageB.h>
#include <Xm/SelectioB.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>

#include <string>

#include "base/ilist.h"
#include "gui/dialog.h"
#include "gui/gui.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

struct Replies {
    int count = 0;
    _DialogReturnStruct last;
    static void Record(_DialogReturnStruct* r, void* data) {
        Replies* self = (Replies*)data;
        self->count++;
        self->last = *r;
    }
};

void ClickWidget(Pg& pg, Widget w) {
    int x, y;
    Middle(w, &x, &y);
    Click(pg.display, x, y);
}

void TypeText(Display* d, const std::string& text) {
    for (char c : text) {
        KeyCode code = XKeysymToKeycode(d, (KeySym)(unsigned char)c);
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
    }
    XFlush(d);
}

}  // namespace

TEST(DialogTest, PromptsAndMessageBoxes) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Display* d = pg.display;
    XtAppContext app = pg.appContext;
    Replies replies;

    // popup(-1, 300) centres on the pointer, not at y = 300.
    DialogPrompt prompt(&pg, "prompt", "Prompt", DIALOG_PROMPT, DIALOG_OK_CANCEL_HELP);
    prompt.setMessage("Name:");
    XWarpPointer(d, None, pg.rootWindow, 0, 0, 0, 0, 500, 400);
    prompt.popup(-1, 300, Replies::Record, &replies);
    DispatchUntil(d, app, [&] { return Viewable(prompt.shell); });
    // The shell's size on the screen takes in its border.
    Position x = 0, y = 0;
    Dimension w = 0, h = 0, border = 0;
    XtVaGetValues(prompt.shell, XmNx, &x, XmNy, &y, XmNwidth, &w, XmNheight, &h, XmNborderWidth, &border, NULL);
    EXPECT_EQ(x, 500 - (w + 2 * border) / 2);
    EXPECT_EQ(y, 400 - (h + 2 * border) / 2);
    // Relabelled buttons of the ready-made form; Apply stays unmanaged.
    auto label = [](Widget w) { return XmStringText(w, XmNlabelString); };
    EXPECT_EQ(label(prompt.okButton), pg.lookupString(5, 0));
    EXPECT_EQ(label(prompt.cancelButton), pg.lookupString(2, 0));
    EXPECT_EQ(label(prompt.applyButton), pg.lookupString(4, 0));
    EXPECT_TRUE(XtIsManaged(prompt.helpButton));
    EXPECT_FALSE(XtIsManaged(prompt.applyButton));

    // 150 typed characters reach the reply as 99; Help keeps a selection box up.
    ClickWidget(pg, prompt.text);
    TypeText(d, std::string(150, 'q'));
    Drain(d, app);
    ClickWidget(pg, prompt.helpButton);
    DispatchUntil(d, app, [&] { return replies.count == 1; });
    EXPECT_EQ(replies.last.button, DIALOG_HELP);
    EXPECT_EQ(std::string(replies.last.text), std::string(99, 'q'));
    EXPECT_TRUE(prompt.isShown());
    EXPECT_TRUE(Viewable(prompt.shell));
    ClickWidget(pg, prompt.okButton);
    DispatchUntil(d, app, [&] { return replies.count == 2; });
    EXPECT_EQ(replies.last.button, DIALOG_OK);
    EXPECT_EQ(replies.last.dialog, &prompt);
    EXPECT_FALSE(prompt.isShown());

    // Callbacks of a dialog that is down are ignored.
    XmSelectionBoxCallbackStruct cbs;
    memset(&cbs, 0, sizeof cbs);
    cbs.reason = XmCR_OK;
    XtCallCallbacks(prompt.box, XmNokCallback, &cbs);
    EXPECT_EQ(replies.count, 2);

    // Near a corner the dialog stays on the screen, border and all.
    prompt.popup(1020, 760, Replies::Record, &replies);
    DispatchUntil(d, app, [&] { return Viewable(prompt.shell); });
    XtVaGetValues(prompt.shell, XmNx, &x, XmNy, &y, XmNwidth, &w, XmNheight, &h, NULL);
    EXPECT_EQ(x + w + 2 * border, 1024);
    EXPECT_EQ(y + h + 2 * border, 768);
    // A window manager's close counts as Cancel and takes the box down.
    SendDeleteWindow(XtWindow(prompt.shell));
    DispatchUntil(d, app, [&] { return replies.count == 3; });
    EXPECT_EQ(replies.last.button, DIALOG_CANCEL);
    EXPECT_FALSE(prompt.isShown());
    Drain(d, app);
    EXPECT_FALSE(Viewable(prompt.shell));

    // Help in a message box takes it down; a list is no business of a message box.
    DialogMessage message(&pg, "dialog", nullptr, DIALOG_QUESTION, DIALOG_OK_HELP, nullptr);
    message.setMessage(309);
    _Ilist* list = ILISTnew(0, 0, nullptr, nullptr);
    ILISTaddL(list, "one", nullptr);
    message.setList(list);
    message.popup(200, 200, Replies::Record, &replies);
    DispatchUntil(d, app, [&] { return Viewable(message.shell); });
    char* title = nullptr;
    XFetchName(d, XtWindow(message.shell), &title);
    EXPECT_STREQ(title, "Message");
    XFree(title);
    ClickWidget(pg, message.helpButton);
    DispatchUntil(d, app, [&] { return replies.count == 4; });
    EXPECT_EQ(replies.last.button, DIALOG_HELP);
    EXPECT_STREQ(replies.last.text, "");
    EXPECT_FALSE(message.isShown());

    // A list selection: a typed text that matches no item is reported with match 0.
    Dialog select(&pg, "select", "Select", DIALOG_MODAL, DIALOG_SELECTION, DIALOG_OK | DIALOG_CANCEL, nullptr);
    select.setList(list);
    ILISTdestroy(list);
    select.setReply("zzz", 20);
    select.popup(300, 300, Replies::Record, &replies);
    DispatchUntil(d, app, [&] { return Viewable(select.shell); });
    ClickWidget(pg, select.okButton);
    DispatchUntil(d, app, [&] { return replies.count == 5; });
    EXPECT_EQ(replies.last.button, DIALOG_OK);
    EXPECT_EQ(replies.last.match, 0);
    EXPECT_STREQ(replies.last.text, "zzz");
    select.setReply("one", 20);
    select.popup(300, 300, Replies::Record, &replies);
    DispatchUntil(d, app, [&] { return Viewable(select.shell); });
    ClickWidget(pg, select.okButton);
    DispatchUntil(d, app, [&] { return replies.count == 6; });
    EXPECT_EQ(replies.last.match, 1);
    EXPECT_STREQ(replies.last.text, "one");

    // A message box asked for with Apply has one, after OK and before Cancel; it takes the box down.
    Dialog three(&pg, "three", nullptr, DIALOG_MODAL, DIALOG_QUESTION, DIALOG_OK | DIALOG_APPLY | DIALOG_CANCEL,
                 nullptr);
    ASSERT_NE(three.applyButton, nullptr);
    EXPECT_EQ(label(three.applyButton), pg.lookupString(4, 0));
    three.popup(300, 300, Replies::Record, &replies);
    DispatchUntil(d, app, [&] { return Viewable(three.shell) && Viewable(three.applyButton); });
    Position okX = 0, applyX = 0, cancelX = 0;
    XtVaGetValues(three.okButton, XmNx, &okX, NULL);
    XtVaGetValues(three.applyButton, XmNx, &applyX, NULL);
    XtVaGetValues(three.cancelButton, XmNx, &cancelX, NULL);
    EXPECT_LT(okX, applyX);
    EXPECT_LT(applyX, cancelX);
    ClickWidget(pg, three.applyButton);
    DispatchUntil(d, app, [&] { return replies.count == 7; });
    EXPECT_EQ(replies.last.button, DIALOG_APPLY);
    EXPECT_EQ(replies.last.dialog, &three);
    EXPECT_FALSE(three.isShown());
}

// A question is made transient for the window that asks it; when that window goes while the question stays
// (one box asked by one window after another), the box goes back to the shell it was made on instead of
// naming a destroyed window, and the next window that asks it takes it. A working box never asks.
TEST(DialogTest, AQuestionOutlivesTheWindowThatAskedIt) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Display* d = pg.display;
    XtAppContext app = pg.appContext;
    auto window = [&](const char* name) {
        Widget shell = XtVaAppCreateShell(name, "Mvt", topLevelShellWidgetClass, d, XmNwidth, 200, XmNheight, 100,
                                          NULL);
        XtRealizeWidget(shell);
        XtMapWidget(shell);
        DispatchUntil(d, app, [&] { return Viewable(shell); });
        return shell;
    };
    // What the window asks is handled as the event of a click on it would be.
    auto askFrom = [&](Widget shell, Dialog& question) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.serial = NextRequest(d);  // an event without a serial is not kept as the last processed
        event.xclient.display = d;
        event.xclient.window = XtWindow(shell);
        event.xclient.message_type = XInternAtom(d, "TAVORIN_TEST_ASK", False);
        event.xclient.format = 32;
        XtDispatchEvent(&event);
        question.popup(-1, -1, nullptr, nullptr);
        DispatchUntil(d, app, [&] { return Viewable(question.shell); });
    };
    auto leader = [&](Widget shell) {
        Widget now = nullptr;
        XtVaGetValues(shell, XmNtransientFor, &now, NULL);
        return now;
    };
    auto leaderWindow = [&](Widget shell) {
        Window w = None;
        return XGetTransientForHint(d, XtWindow(shell), &w) ? w : None;
    };
    DialogMessage question(&pg, "question", nullptr, DIALOG_QUESTION, DIALOG_OK_CANCEL_HELP, nullptr);
    question.setMessage("Go on?");
    Widget madeOn = leader(question.shell);

    Widget first = window("first");
    askFrom(first, question);
    EXPECT_EQ(leader(question.shell), first);
    EXPECT_EQ(leaderWindow(question.shell), XtWindow(first));
    question.popdown();
    XtDestroyWidget(first);
    Drain(d, app);
    EXPECT_EQ(leader(question.shell), madeOn);

    Widget second = window("second");
    askFrom(second, question);
    EXPECT_EQ(leader(question.shell), second);
    EXPECT_EQ(leaderWindow(question.shell), XtWindow(second));
    // Gone while its question is up: the same.
    XtDestroyWidget(second);
    Drain(d, app);
    EXPECT_EQ(leader(question.shell), madeOn);
    question.popdown();
    Drain(d, app);

    // Asked while a working box is up (the last event was one of that box's): never made transient for the
    // working box, which goes when its work ends and would take the question off the screen with it.
    DialogMessage working(&pg, "working", nullptr, DIALOG_WORKING, DIALOG_CANCEL_ONLY, nullptr);
    working.setMessage("Printing");
    working.popup(-1, -1, nullptr, nullptr);
    DispatchUntil(d, app, [&] { return Viewable(working.shell); });
    askFrom(working.shell, question);
    EXPECT_NE(leader(question.shell), working.shell);
    EXPECT_NE(leaderWindow(question.shell), XtWindow(working.shell));
    EXPECT_EQ(leader(question.shell), madeOn);
    question.popdown();
    working.popdown();
    Drain(d, app);
}
