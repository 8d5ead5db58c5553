// The reader's text fields against a large paste: another client (xclip) holds 1 MB in PRIMARY and in
// CLIPBOARD, and Button 2, the paste key and the key that copies PRIMARY go into each field of the
// library window, the book window, their dialogs and the note editor, the journal's file dialog. The
// reader lives on, and each field holds the start of the text up to the bound of what it holds (a query,
// a file name, an annotation's name, a note).
#include "gui/support/guitest.h"
#include "gui/support/primaryowner.h"

#include <Xm/SelectioB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/os.h"
#include "base/path.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/mgrselbox.h"
#include "reader/bwin.h"
#include "reader/bwinbooks.h"
#include "reader/dirnames.h"
#include "reader/edit.h"
#include "reader/ftwin.h"
#include "reader/hwin.h"
#include "reader/lwin.h"
#include "reader/rwin.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

Widget ShellOf(Widget w) {
    while (w && !XtIsShell(w)) w = XtParent(w);
    return w;
}

void BwinOwner(Bwin*, BwinMessage, void*, void*, void*) {}
void FtwinOwner(Ftwin*, FtwinMessage, void*, void*, void*) {}
void EditOwner(Edit*, EditMessage, void*) {}

}  // namespace

TEST(FieldPasteTest, MegabytePasteIntoEachFieldKeepsItsBound) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string text(1 << 20, ' ');
    for (size_t i = 0; i < text.size(); i++) text[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
    std::string dir = MakeScratchDir("fieldpaste");
    WriteFile(dir + "/megabyte", text);

    Bwin* library = new Bwin(&pg, nullptr, (char*)"bwin", (char*)"Library", BwinOwner, nullptr);
    Ftwin* book = new Ftwin(&pg, nullptr, (char*)"ftwin", (char*)"Book", FtwinOwner, FTWIN_FULL | FTWIN_WITH_LOOKUP);
    ASSERT_EQ(book->init(FTWIN_FULL | FTWIN_WITH_LOOKUP, nullptr, nullptr, nullptr), 1);
    ASSERT_NE(book->lookup, nullptr);
    ASSERT_GT(book->lookup->form->numFields(), 0);
    Rwin* figure = new Rwin(&pg, nullptr, (char*)"rwin", (char*)"Figure", nullptr, 15);
    Edit* note = new Edit(&pg, nullptr, (char*)"note", (char*)"Note", EditOwner);
    Hwin* journal = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), nullptr, nullptr, nullptr, 0);

    XclipOwner owner(dir + "/megabyte");
    ASSERT_TRUE(WaitForPrimaryOwner(pg.display, pg.appContext));
    XclipOwner clipboard(dir + "/megabyte", "clipboard");
    ASSERT_TRUE(WaitForPrimaryOwner(pg.display, pg.appContext, XInternAtom(pg.display, "CLIPBOARD", False)));

    struct Case {
        std::string name;
        std::function<Widget()> show;  // shows the field's window, answers the field
        std::function<void()> hide;
        long bound;
    };
    std::vector<Case> cases = {
        {"library window's search field",
         [&] {
             library->WinBase::map();
             return library->queryField->field;
         },
         [&] { library->WinBase::unmap(); }, BWIN_QUERY_MAX},
        {"book window's print dialog file name",
         [&] {
             book->showPrintDialog(0);
             book->fileField->setSensitivity(1);
             return book->fileField->field;
         },
         [&] { book->printDialog->unmap(); }, std::min((long)PATH_BUFSIZE - 1, (long)OSsaveNameMax(nullptr))},
        {"book window's annotation name",
         [&] {
             book->showAnnotDialog((char*)"Note", 0, (char*)"", 1);
             return book->annotField->field;
         },
         [&] { book->annotDialog->unmap(); }, FTWIN_ANNOT_NAME_MAX},
        {"lookup query list's file name",
         [&] {
             book->lookup->open();
             return XmSelectionBoxGetChild(book->lookup->selection->widget, XmDIALOG_TEXT);
         },
         // A name no longer than a save can give a file in the folder.
         [&] { book->lookup->fileDialog->unmap(); },
         (long)_READERnameMax(book->lookup->currentDir, (int)sizeof book->lookup->fileName, 1024)},
        {"figure window's print file name",
         [&] {
             figure->performMenuAction((char*)"print");
             figure->printText->setSensitivity(1);
             return figure->printText->field;
         },
         [&] { figure->printDialog->unmap(); }, std::min((long)PATH_BUFSIZE - 1, (long)OSsaveNameMax(nullptr))},
        {"journal's file name",
         [&] {
             journal->open();
             return XmSelectionBoxGetChild(journal->selection->widget, XmDIALOG_TEXT);
         },
         [&] { journal->dialog->unmap(); },
         (long)_READERnameMax(journal->journalDir, (int)sizeof journal->journalName, 1024)},
        {"note editor", [&] {
             note->WinBase::map();
             return note->textCtl->text;
         },
         [&] { note->WinBase::unmap(); }, EDIT_TEXT_MAX},
    };
    for (int i = 0; i < book->lookup->form->numFields(); i++)
        cases.push_back({"book window's lookup field " + std::to_string(i),
                         [&, i] {
                             book->WinBase::map();
                             return book->lookup->form->field(i)->field;
                         },
                         [&] { book->WinBase::unmap(); }, LWIN_TEXT_MAX});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Widget w = c.show();
        ASSERT_NE(w, nullptr);
        if (!DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(w); })) return;
        XRaiseWindow(pg.display, XtWindow(ShellOf(w)));
        Drain(pg.display, pg.appContext);
        int x, y;
        Middle(w, &x, &y);
        MiddleClick(pg.display, x, y);
        if (!DispatchUntil(pg.display, pg.appContext, [&] { return !WidgetText(w).empty(); })) return;
        Drain(pg.display, pg.appContext);
        EXPECT_EQ(WidgetText(w), text.substr(0, (size_t)c.bound));
        // The paste key (the same megabyte in CLIPBOARD), and the key that copies PRIMARY to the cursor.
        for (bool primary : {false, true}) {
            SCOPED_TRACE(primary ? "Ctrl+Alt+Insert" : "Shift+Insert");
            if (XmIsTextField(w))
                XmTextFieldSetString(w, (char*)"");
            else
                XmTextSetString(w, (char*)"");
            PasteKey(pg.display, w, primary);
            if (!DispatchUntil(pg.display, pg.appContext, [&] { return !WidgetText(w).empty(); })) return;
            Drain(pg.display, pg.appContext);
            EXPECT_EQ(WidgetText(w), text.substr(0, (size_t)c.bound));
        }
        c.hide();
        Drain(pg.display, pg.appContext);
    }
    delete journal;
    delete note;
    delete figure;
    delete book;
    delete library;
}
