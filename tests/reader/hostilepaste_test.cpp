// The reader's fields against selection owners that misbehave (the hostile_owner test program, another
// client): for each behaviour, each way of pasting (Button 2 for PRIMARY; the paste key and the Edit menu's
// Paste for CLIPBOARD) and each field (the book window's lookup field, one line; the note editor, many
// lines), the reader lives, the paste ends (an owner that never answers within the selection timeout
// included), and the field holds what the owner's answer allows and at most its bound.
#include "gui/support/guitest.h"
#include "gui/support/primaryowner.h"

#include <X11/keysym.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

#include "gui/ctltext.h"
#include "gui/gui.h"
#include "reader/edit.h"
#include "reader/ftwin.h"
#include "reader/lwin.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

void SetText(Widget w, const char* text) {
    if (XmIsTextField(w))
        XmTextFieldSetString(w, (char*)text);
    else
        XmTextSetString(w, (char*)text);
}

Widget ShellOf(Widget w) {
    while (w && !XtIsShell(w)) w = XtParent(w);
    return w;
}

void FtwinOwner(Ftwin*, FtwinMessage, void*, void*, void*) {}
void EditOwner(Edit*, EditMessage, void*) {}

enum Path { BUTTON2, PASTE_KEY, EDIT_PASTE };
enum Outcome { UNCHANGED, BOUND, AT_MOST_BOUND };
enum Which { LOOKUP_FIELD, NOTE };

// Every owner behaviour by every way of pasting into one of the fields (a test each, so that one process
// does not hold both fields' megabyte transfers and timeouts).
void EveryOwnerBehaviourByEveryPathInto(Which which) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    // A shorter wait than the toolkit's 5 s for the owners that never answer; well above what an owner
    // that does answer takes.
    XtAppSetSelectionTimeout(pg.appContext, 2000);

    Ftwin* book = new Ftwin(&pg, nullptr, (char*)"ftwin", (char*)"Book", FtwinOwner, FTWIN_FULL | FTWIN_WITH_LOOKUP);
    ASSERT_EQ(book->init(FTWIN_FULL | FTWIN_WITH_LOOKUP, nullptr, nullptr, nullptr), 1);
    ASSERT_NE(book->lookup, nullptr);
    ASSERT_GT(book->lookup->form->numFields(), 0);
    Edit* note = new Edit(&pg, nullptr, (char*)"note", (char*)"Note", EditOwner);

    struct Field {
        const char* name;
        Widget widget;
        WinBase* window;
        long bound;
    };
    std::vector<Field> fields = {{"lookup field", book->lookup->form->field(0)->field, book, LWIN_TEXT_MAX},
                                 {"note", note->textCtl->text, note, EDIT_TEXT_MAX}};
    struct Behaviour {
        const char* name;
        Outcome outcome;
    };
    std::vector<Behaviour> behaviours = {
        {"unset-property", UNCHANGED}, {"unknown-type", UNCHANGED},  {"refuse-then-answer", BOUND},
        {"incr-64mb", BOUND},          {"die-in-incr", UNCHANGED},   {"silent", UNCHANGED},
        {"garbage-8", AT_MOST_BOUND},  {"garbage-16", UNCHANGED},    {"garbage-32", UNCHANGED}};
    struct Way {
        const char* name;
        Path path;
    };
    std::vector<Way> ways = {{"Button 2", BUTTON2}, {"paste key", PASTE_KEY}, {"Edit > Paste", EDIT_PASTE}};

    fields.erase(fields.begin() + (which == LOOKUP_FIELD ? 1 : 0));
    for (const Field& f : fields) {
        f.window->map();
        if (!DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(f.widget); })) return;
        for (const Way& way : ways) {
            if (way.path == EDIT_PASTE && f.window != note) continue;  // the note editor's menu alone has Paste
            for (const Behaviour& b : behaviours) {
                SCOPED_TRACE(std::string(f.name) + " by " + way.name + ", owner " + b.name);
                XRaiseWindow(pg.display, XtWindow(ShellOf(f.widget)));
                SetText(f.widget, "");
                Drain(pg.display, pg.appContext);
                HostileOwner owner(way.path == BUTTON2 ? "PRIMARY" : "CLIPBOARD", b.name);
                ASSERT_NE(owner.window, None);
                size_t asked = _CTLpasteRequests();
                if (way.path == BUTTON2) {
                    int x, y;
                    Middle(f.widget, &x, &y);
                    MiddleClick(pg.display, x, y);
                } else if (way.path == PASTE_KEY) {
                    PasteKey(pg.display, f.widget);
                } else {
                    XmTextSetInsertionPosition(f.widget, 0);
                    ChooseMenuItem(pg.display, pg.appContext, note->_lookup("header", "edit"),
                                   note->_lookup("item", "paste"));
                }
                // The paste was asked for and has ended.
                if (!DispatchUntil(pg.display, pg.appContext,
                                   [&] { return _CTLpasteRequests() > asked && _CTLpastesUnderWay() == 0; }))
                    return;
                Drain(pg.display, pg.appContext);
                std::string text = WidgetText(f.widget);
                if (b.outcome == UNCHANGED) {
                    EXPECT_EQ(text, "");
                } else if (b.outcome == BOUND) {
                    EXPECT_EQ(text, HostileText((unsigned long)f.bound));
                } else {
                    EXPECT_LE((long)text.size(), f.bound);
                    if (f.window == book) {
                        for (char c : text) EXPECT_FALSE((unsigned char)c < 0x20 || c == 0x7F) << (int)c;
                    }
                }
            }
        }
        f.window->unmap();
        Drain(pg.display, pg.appContext);
    }
    delete note;
    delete book;
}

}  // namespace

TEST(HostilePasteTest, EveryOwnerBehaviourByEveryPathIntoTheLookupField) {
    EveryOwnerBehaviourByEveryPathInto(LOOKUP_FIELD);
}

TEST(HostilePasteTest, EveryOwnerBehaviourByEveryPathIntoTheNoteEditor) { EveryOwnerBehaviourByEveryPathInto(NOTE); }

// A second paste into a field while the first still waits for an owner that never answers: the latest
// counts, and the first one's end (the selection timeout) changes nothing. A paste into a window that is
// destroyed before its owner answers ends with the window.
TEST(HostilePasteTest, APasteReplacedOrLeftByItsWindowEndsQuietly) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    XtAppSetSelectionTimeout(pg.appContext, 2000);
    Edit* note = new Edit(&pg, nullptr, (char*)"note", (char*)"Note", EditOwner);
    note->WinBase::map();
    Widget w = note->textCtl->text;
    ASSERT_TRUE(DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(w); }));
    Drain(pg.display, pg.appContext);

    // The owner of PRIMARY never answers; its request is still open when CLIPBOARD is pasted.
    HostileOwner silent("PRIMARY", "silent");
    ASSERT_NE(silent.window, None);
    int x, y;
    Middle(w, &x, &y);
    size_t asked = _CTLpasteRequests();
    MiddleClick(pg.display, x, y);
    ASSERT_TRUE(DispatchUntil(pg.display, pg.appContext, [&] { return _CTLpasteRequests() > asked; }));
    bool probed = false;  // asked after the paste: its timeout comes after the paste's
    XtGetSelectionValue(w, XA_PRIMARY, XA_STRING,
                        [](Widget, XtPointer done, Atom*, Atom*, XtPointer v, unsigned long*, int*) {
                            XtFree((char*)v);
                            *(bool*)done = true;
                        },
                        &probed, XtLastTimestampProcessed(pg.display));
    {
        HostileOwner good("CLIPBOARD", "refuse-then-answer");
        ASSERT_NE(good.window, None);
        ASSERT_EQ(note->textCtl->pasteClipboard(), 1);
        ASSERT_TRUE(DispatchUntil(pg.display, pg.appContext, [&] { return _CTLpastesUnderWay() == 0; }));
    }
    EXPECT_EQ(WidgetText(w), HostileText(EDIT_TEXT_MAX));
    ASSERT_TRUE(DispatchUntil(pg.display, pg.appContext, [&] { return probed; }));
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(WidgetText(w), HostileText(EDIT_TEXT_MAX));

    // The window goes while its paste waits.
    SetText(w, "");
    asked = _CTLpasteRequests();
    MiddleClick(pg.display, x, y);
    ASSERT_TRUE(DispatchUntil(pg.display, pg.appContext, [&] { return _CTLpastesUnderWay() == 1; }));
    delete note;
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(_CTLpastesUnderWay(), 0u);
    probed = false;
    Widget other = XtVaAppCreateShell("probe", "Probe", applicationShellWidgetClass, pg.display, XtNwidth, 10,
                                      XtNheight, 10, NULL);
    XtRealizeWidget(other);
    XtGetSelectionValue(other, XA_PRIMARY, XA_STRING,
                        [](Widget, XtPointer done, Atom*, Atom*, XtPointer v, unsigned long*, int*) {
                            XtFree((char*)v);
                            *(bool*)done = true;
                        },
                        &probed, XtLastTimestampProcessed(pg.display));
    ASSERT_TRUE(DispatchUntil(pg.display, pg.appContext, [&] { return probed; }));
    Drain(pg.display, pg.appContext);
    XtDestroyWidget(other);
}
