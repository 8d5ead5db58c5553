// A toolkit context with a display on a private X server: what the display-bound half gives it (help
// handler, the three dialogs), the wait dialog's messages around opening and releasing a book, the error
// dialog and the busy cursor.
#include "gui/support/guitest.h"

#include <X11/extensions/Xfixes.h>
#include <Xm/Form.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>

#include <string>

#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "gui/color.h"
#include "gui/dialog.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/win.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

std::string SamplesDir() { return std::string(TAVORIN_BINARY_DIR) + "/samples"; }

std::string MessageOf(Dialog* d) { return MessageBoxText(d->box); }

unsigned long CursorAt(Display* d, XtAppContext app, int x, int y) {
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    Drain(d, app);
    XFixesCursorImage* image = XFixesGetCursorImage(d);
    unsigned long serial = image ? image->cursor_serial : 0;
    if (image) XFree(image);
    return serial;
}

struct Seen {
    bool shown = false;
    std::string text;
};

}  // namespace

TEST(BklGuiContext, ContextWithADisplay) {
    BKLGUIinstallHooks();
    std::string dir = MakeScratchDir("bklgui");
    char arg0[] = "context_test";
    char* argv[] = {arg0, nullptr};
    _BklContext* c = BKLnewContext(1, argv, DataDir().c_str(), nullptr, (dir + "/p").c_str(), (dir + "/q").c_str(), 0);
    ASSERT_NE(c, nullptr);
    Pg* pg = (Pg*)c->app;
    ASSERT_NE(pg, nullptr);
    Display* d = pg->display;
    XtAppContext app = pg->appContext;
    EXPECT_STREQ(pg->appName, "mvt");
    EXPECT_STREQ(pg->dataDir, DataDir().c_str());
    EXPECT_EQ(pg->helpData, c);
    // The colour and font caches of the application object.
    ASSERT_NE(c->colors, nullptr);
    ASSERT_NE(c->fonts, nullptr);
    Pcolor* white = ((Pcolors*)c->colors)->query("white");
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->pixel, WhitePixel(d, pg->screenNumber));
    Pfont* fixed = ((Pfonts*)c->fonts)->query("fixed");
    ASSERT_NE(fixed, nullptr);
    EXPECT_NE(fixed->font, nullptr);
    EXPECT_STREQ(BKLlookupString(c, 309, 1), "Opening book...");

    // The three dialogs: wait (working, no buttons), error (OK), question (OK, Cancel and Help).
    Dialog* wait = (Dialog*)c->dialogs[BKL_DIALOG_WAIT];
    Dialog* error = (Dialog*)c->dialogs[BKL_DIALOG_ERROR];
    Dialog* question = (Dialog*)c->dialogs[BKL_DIALOG_QUESTION];
    ASSERT_TRUE(wait && error && question);
    EXPECT_EQ(wait->flags & 0xfff, DIALOG_WORKING);
    EXPECT_FALSE(XtIsManaged(wait->okButton));
    EXPECT_EQ(error->flags & 0xfff, DIALOG_ERROR);
    EXPECT_TRUE(XtIsManaged(error->okButton));
    EXPECT_TRUE(XtIsManaged(question->helpButton));
    EXPECT_TRUE(XtIsManaged(question->cancelButton));

    // While a book opens, the wait dialog is up with message 309; afterwards it is down.
    static Seen seen;
    static Dialog* waitDialog = wait;
    BKLaddApplicationCallback(c, BKL_CALLBACK_BOOK_OPENED,
                              [](_BklContext*, void*, intptr_t, intptr_t, intptr_t, intptr_t) -> int {
                                  seen.shown = waitDialog->isShown();
                                  seen.text = MessageOf(waitDialog);
                                  return 0;
                              },
                              nullptr);
    _BklBook* b = _BKLnewBook(c, SamplesDir().c_str(), "manual", "manual", 0, true);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.text, "Opening book...");
    EXPECT_FALSE(wait->isShown());
    EXPECT_EQ(_BKLdestroyBook(b, true), 0);
    EXPECT_EQ(MessageOf(wait), "Closing book...");
    EXPECT_FALSE(wait->isShown());

    // A failed open shows the error dialog.
    EXPECT_EQ(_BKLnewBook(c, SamplesDir().c_str(), "nosuchbook", "nosuchbook", 0, true), nullptr);
    EXPECT_TRUE(error->isShown());
    EXPECT_EQ(MessageOf(error), "Cannot open the book nosuchbook. Cannot open " + SamplesDir() +
                                    "/books/nosuchbook/xol/nosuchbook.dat: No such file or directory.");
    error->popdown();

    // The busy cursor of the toolkit reaches every mapped top-level window.
    {
        WinBase window(pg, "main", nullptr, "Main", WIN_TOPLEVEL, nullptr);
        window.setHints(200, 200, -1, -1, -1, -1);
        XtVaCreateManagedWidget("form", xmFormWidgetClass, window.shellWidget, NULL);
        window.map();
        Drain(d, app);
        unsigned long plain = CursorAt(d, app, 100, 100);
        BKLstartWait(c);
        unsigned long busy = CursorAt(d, app, 100, 100);
        EXPECT_NE(busy, plain);
        EXPECT_EQ(CursorAt(d, app, 600, 600), plain);  // the root keeps its own
        BKLendWait(c);
        EXPECT_EQ(CursorAt(d, app, 100, 100), plain);
    }

    BKLdestroyContext(c);
}

// The user's settings file is read with the application object, before the context has a message log: a
// line of it that sets nothing is still named in the message log of the context made on that object.
TEST(BklGuiContext, SettingsFileFaultsReachTheMessageLog) {
    BKLGUIinstallHooks();
    const char* home = getenv("HOME");
    ASSERT_TRUE(home && *home);
    std::string xxol = std::string(home) + "/.Xxol";
    WriteFile(xxol, "! hand-edited\nmvt.multiMouse: 0\nthis line is broken\nmvt.opt_noconfirm: 1\n");
    std::string dir = MakeScratchDir("bklgui");
    char arg0[] = "context_test";
    char* argv[] = {arg0, nullptr};
    _BklContext* c = BKLnewContext(1, argv, DataDir().c_str(), nullptr, (dir + "/p").c_str(), (dir + "/q").c_str(), 0);
    ASSERT_NE(c, nullptr);
    std::string log = ReadFile(c->logPath);
    EXPECT_NE(log.find("Line 3 of " + xxol + " sets nothing"), std::string::npos) << log;
    // Named once, not once per read of a setting.
    EXPECT_EQ(log.find("Line 3 of", log.find("Line 3 of") + 1), std::string::npos) << log;
    BKLdestroyContext(c);
    unlink(xxol.c_str());
}
