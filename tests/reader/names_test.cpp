// File names in a UTF-8 locale, through the fields that take them: the journal, query list, filter group and
// annotation export dialogs and the book window's export field. Each field is bounded in bytes (a name is
// kept by the system in bytes, and "é" takes two), cut on a character boundary; every name a field takes
// is saved and opens again whole; a name one byte over is refused with the system's reason; an open that
// fails says why, and a journal window made only to open a journal goes when that open fails.
#include "gui/support/guitest.h"

#include <Xm/SelectioB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <langinfo.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/ilist.h"
#include "base/os.h"
#include "engine/annot.h"
#include "gui/ctllist.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/mgrselbox.h"
#include "reader/awin.h"
#include "reader/awindefs.h"
#include "reader/ftwin.h"
#include "reader/hwin.h"
#include "reader/lwin.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kE = "\xc3\xa9";  // "é" in UTF-8

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += piece;
    return out;
}

// The locale of the test: UTF-8, set before the toolkit starts.
void InitUtf8() {
    setenv("LC_ALL", "C.UTF-8", 1);
    InitBase();
}

// Types the text (ASCII letters and "é") into a text field from the keyboard, after emptying it: the click
// gives the field the focus. "é" comes from a spare key code given its key symbol.
void Type(Pg& pg, Widget field, const std::string& text) {
    Display* d = pg.display;
    static KeyCode eacute = 0;
    if (!eacute) {
        int minCode, maxCode;
        XDisplayKeycodes(d, &minCode, &maxCode);
        for (int code = maxCode; code >= minCode && !eacute; code--) {
            int per = 0;
            KeySym* syms = XGetKeyboardMapping(d, (KeyCode)code, 1, &per);
            bool spare = syms && per > 0 && syms[0] == NoSymbol;
            if (syms) XFree(syms);
            if (spare) eacute = (KeyCode)code;
        }
        ASSERT_NE(eacute, 0);
        KeySym sym = XK_eacute;
        XChangeKeyboardMapping(d, eacute, 1, &sym, 1);
        Drain(d, pg.appContext);
    }
    XmTextFieldSetString(field, (char*)"");
    int x, y;
    Middle(field, &x, &y);
    Click(d, x, y);
    Drain(d, pg.appContext);
    for (size_t i = 0; i < text.size(); i++) {
        KeyCode code;
        if (text.compare(i, kE.size(), kE) == 0) {
            code = eacute;
            i += kE.size() - 1;
        } else {
            code = XKeysymToKeycode(d, (KeySym)(unsigned char)text[i]);
        }
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
        if (i % 32 == 0) Drain(d, pg.appContext);
    }
    Drain(d, pg.appContext);
}

// The text of the error box the widget popped up since the last call for it (its line breaks left out);
// "" when none came. The boxes stay up.
std::string TakeErrorBox(Pg& pg, Widget parent) {
    static std::map<Widget, Cardinal> seen;
    Drain(pg.display, pg.appContext);
    std::string text = ErrorBoxText(parent, seen[parent]);
    seen[parent] = parent->core.num_popups;
    std::string joined;
    for (char c : text)
        if (c != '\n') joined += c;
    return joined;
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// The selection box's entry after its dialog is shown.
Widget Entry(Pg& pg, MgrSelection* selection) {
    Widget entry = XmSelectionBoxGetChild(selection->widget, XmDIALOG_TEXT);
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(entry); });
    Drain(pg.display, pg.appContext);
    return entry;
}

// One kind of name: how its field is shown, how a name is saved and opened again, where its files go and
// where its error boxes show.
struct Kind {
    const char* what;
    std::string dir;
    std::function<Widget()> field;
    std::function<void(const std::string&)> save;
    // Opens the name again and answers what it then holds.
    std::function<std::string(const std::string&)> reopen;
    std::string saved;  // what opening a saved name must give
    Widget boxes;
    const char* failedSave;  // the start of its error box when a save fails
    const char* failedOpen;  // and when an open fails; null when the kind has no open of its own
};

struct Sent {
    int message;
    std::string file;
};
std::vector<Sent> gSent;

void FtwinOwner(Ftwin*, FtwinMessage m, void* a, void* b, void*) {
    if (m == FTWIN_EXPORT) gSent.push_back({(int)m, b ? (const char*)b : ""});
    (void)a;
}

std::vector<int> gHwinMessages;
void HwinOwner(Hwin*, HwinMessage m, void*, int) { gHwinMessages.push_back((int)m); }

char LwinOwner(Lwin*, LwinMessage, void*, void*) { return 0; }

void AwinOwner(Awin*, AwinMessage, char*, char*, unsigned long, int* result) {
    if (result) *result = 1;
}

std::string HistTitles(_Hist* h) {
    std::string all;
    for (int i = 1; i <= HISTinqSize(h); i++) all += std::string(all.empty() ? "" : ",") + HISTinqTitle(h, i);
    return all;
}

std::string Join(const std::vector<std::string>& items) {
    std::string all;
    for (const std::string& s : items) all += (all.empty() ? "" : ",") + s;
    return all;
}

std::string AnnotTitles(const std::string& path) {
    _Annot* a = ANNOTnew("read", "names", -1);
    std::string all = ANNOTload(a, path.c_str()) == 0 ? "" : "(not loaded)";
    ANNOTstartFullSeq(a);
    eid element;
    const char *title, *owner, *link, *targetType, *target;
    int access;
    long time;
    while (ANNOTnextFullSeq(a, &element, &title, &owner, &access, &time, &link, &targetType, &target))
        all += std::string(all.empty() ? "" : ",") + (title ? title : "");
    ANNOTdestroy(a);
    return all;
}

}  // namespace

TEST(ReaderNamesTest, EveryNameASaveTakesOpensAgain) {
    InitUtf8();
    ASSERT_STREQ(nl_langinfo(CODESET), "UTF-8");
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    MessageLog log;
    std::string base = MakeScratchDir("names");
    for (const char* sub : {"/h", "/l", "/a"}) mkdir((base + sub).c_str(), 0755);

    Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)(base + "/h").c_str(), nullptr, HwinOwner, nullptr, 0);
    h->WinBase::map();
    h->addItem((char*)("Caf" + kE).c_str(), HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2);
    h->addItem((char*)"Second", HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 3, 4);

    WinBase lwinShell(&pg, "lwintest", nullptr, "Lookup", WIN_TOPLEVEL, nullptr);
    _Ilist* functions = ILISTnew(0, 1, nullptr, nullptr);
    Lwin* l = new Lwin(&pg, &lwinShell, functions, (char*)"lwin", LwinOwner, nullptr, (char*)(base + "/l").c_str(),
                       nullptr);
    l->map();
    lwinShell.map();
    l->addListItem((char*)("query(caf" + kE + ")").c_str());
    l->addListItem((char*)"query(two)");

    _Annot* book = ANNOTnew("book", "names", 0);
    ANNOTaddItem(book, 5, ("Note " + kE).c_str(), "me", 0, 1000, "note", "file", "n1");
    ANNOTaddItem(book, 9, "Other", "me", 0, 2000, "note", "file", "n2");
    _Ilist* types = ILISTnew(0, 1, nullptr, nullptr);
    Awin* a = new Awin(&pg, nullptr, (char*)"awin", (char*)"Annotations", book, types, (char*)(base + "/a").c_str(),
                       (char*)(base + "/a").c_str(), AwinOwner, nullptr, 0);
    a->WinBase::map();
    AwinFilter mine;
    mine.title = "*";
    mine.owner = "m" + kE;
    a->groups["mine"] = AWINbuildFilterText(mine);
    a->groupList->addItem("mine", 0);

    Ftwin* f = new Ftwin(&pg, nullptr, (char*)"ftwin", (char*)"Book", FtwinOwner, FTWIN_FULL);
    ASSERT_EQ(f->init(FTWIN_FULL, nullptr, nullptr, nullptr), 1);
    f->WinBase::map();
    std::string exports = base + "/e";
    ASSERT_EQ(mkdir(exports.c_str(), 0755), 0);
    ASSERT_EQ(chdir(exports.c_str()), 0);
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(f->shellWidget) && Viewable(a->shellWidget); });

    std::vector<Kind> kinds = {
        {"journal", base + "/h/paths",
         [&] {
             h->save();
             return Entry(pg, h->selection);
         },
         [&](const std::string& n) {
             h->dialog->unmap();
             h->runFileOperation(HWIN_FILE_SAVE_AS, n.c_str());
         },
         [&](const std::string& n) {
             h->performMenuAction("new");
             h->runFileOperation(HWIN_FILE_OPEN, n.c_str());
             return HistTitles(h->history) + "|" + h->journalName;
         },
         "",  // set below
         h->widget, "Cannot save the journal ", "Cannot open the journal "},
        {"query list", base + "/l/words",
         [&] {
             l->saveAs();
             return Entry(pg, l->selection);
         },
         [&](const std::string& n) {
             l->fileDialog->unmap();
             l->runFileOperation(2, n.c_str());
         },
         [&](const std::string& n) {
             l->newList();
             l->runFileOperation(1, n.c_str());
             return Join(l->listItems()) + "|" + l->fileName;
         },
         "", l->widget, "Cannot write the query list ", "Cannot read the query list "},
        {"filter group", base + "/a/filters",
         [&] {
             a->command("save-as");
             return Entry(pg, a->selection);
         },
         [&](const std::string& n) {
             a->fileDialog->unmap();
             a->runFileOperation(2, n.c_str());
         },
         [&](const std::string& n) {
             a->command("new");
             a->runFileOperation(1, n.c_str());
             const char* filter = a->groupFilterText("mine");
             return Join(a->groupNames()) + "|" + (filter ? filter : "(none)") + "|" + a->fileName;
         },
         "", a->widget, "Cannot write the filter group file ", "Cannot read the filter group file "},
        {"annotation export", base + "/a/exports",
         [&] {
             a->command("export");
             return Entry(pg, a->selection);
         },
         [&](const std::string& n) {
             a->fileDialog->unmap();
             a->runFileOperation(4, n.c_str());
         },
         [&](const std::string& n) { return AnnotTitles(base + "/a/exports/" + n); }, "", a->widget,
         "Cannot export the annotations to ", nullptr},
        {"export", exports,
         [&] {
             f->showPrintDialog(1);
             DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(f->fileField->field); });
             XmToggleButtonSetState(f->targetToggles[1]->widget, True, True);
             return f->fileField->field;
         },
         [&](const std::string& n) {
             // The export dialog's OK: the owner is given the name and writes the file under it, as the
             // reader's export does.
             XmTextFieldSetString(f->fileField->field, (char*)n.c_str());
             gSent.clear();
             XtCallCallbacks(f->okButton->widget, XmNactivateCallback, nullptr);
             ASSERT_EQ(gSent.size(), 1u);
             std::string text = "exported " + kE;
             ASSERT_EQ(OSsaveWhole(gSent[0].file.c_str(), text.data(), (long)text.size(), 0666), 0) << strerror(errno);
         },
         [&](const std::string& n) {
             FILE* in = fopen(n.c_str(), "r");
             std::string s = in ? "" : std::string("(") + strerror(errno) + ")";
             for (int c; in && (c = fgetc(in)) != EOF;) s += (char)c;
             if (in) fclose(in);
             return s;
         },
         "exported " + kE, f->widget, nullptr, nullptr},
    };
    kinds[0].saved = "Caf" + kE + ",Second|";
    kinds[1].saved = "query(caf" + kE + "),query(two)|";
    kinds[2].saved = "";  // per name, below
    kinds[3].saved = "Note " + kE + ",Other";

    for (Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        Widget field = k.field();
        int bound = CTLbyteBound(field);
        // A save adds its temporary suffix to the name: 243 bytes where a name may have 255.
        EXPECT_EQ(bound, OSsaveNameMax(k.dir.c_str()));
        struct Case {
            std::string typed, taken;
        } cases[] = {
            {Repeat("n", bound + 1), Repeat("n", bound)},                  // the longest ASCII name
            {Repeat(kE, bound / 2 + 1), Repeat(kE, bound / 2)},            // the longest "é" name
            {Repeat("n", bound - 1) + kE, Repeat("n", bound - 1)},          // "é" does not fit in one byte
        };
        for (const Case& c : cases) {
            if (&c != &cases[0]) k.field();
            Type(pg, field, c.typed);
            std::string taken = WidgetText(field);
            EXPECT_EQ(taken, c.taken) << taken.size() << " bytes";
            k.save(taken);
            EXPECT_EQ(TakeErrorBox(pg, k.boxes), "") << taken.size() << " bytes";
            std::string expect = k.saved;
            if (std::string(k.what) == "journal" || std::string(k.what) == "query list") expect += taken;
            if (std::string(k.what) == "filter group")
                expect = std::string(pg.lookupString(547, 1)) + "," + pg.lookupString(578, 1) + ",mine|" +
                         a->groups["mine"] + "|" + taken;
            EXPECT_EQ(k.reopen(taken), expect) << taken.size() << " bytes";
            EXPECT_EQ(TakeErrorBox(pg, k.boxes), "") << taken.size() << " bytes";
        }
        // One byte over: refused with its reason, nothing written under it or a cut name.
        if (k.failedSave) {
            std::string over = Repeat("o", bound + 1);
            k.save(over);
            EXPECT_EQ(TakeErrorBox(pg, k.boxes), k.failedSave + k.dir + "/" + over + ": File name too long.");
            for (const std::string& name : Names(k.dir)) EXPECT_EQ(name.find("ooo"), std::string::npos) << name;
        }
        if (k.failedOpen) {
            std::string missing = Repeat(kE, bound / 2);
            unlink((k.dir + "/" + missing).c_str());
            k.reopen(missing);
            EXPECT_EQ(TakeErrorBox(pg, k.boxes), k.failedOpen + k.dir + "/" + missing + ": No such file or directory.");
        }
    }

    // Print and Export both save through a temporary file beside the name: the field starts within the
    // save's bound in either mode, a longer name put there being cut to it on a character boundary (each
    // mode keeps its own name).
    for (int mode : {0, 1}) {
        f->showPrintDialog(mode);
        XmTextFieldSetString(f->fileField->field, (char*)(Repeat("p", 254) + kE).c_str());
        f->printDialog->unmap();
        f->showPrintDialog(mode);
        EXPECT_EQ(WidgetText(f->fileField->field), Repeat("p", OSsaveNameMax(nullptr))) << "mode " << mode;
        f->printDialog->unmap();
        f->showPrintDialog(mode);
        XmTextFieldSetString(f->fileField->field, (char*)Repeat(kE, 127).c_str());
        f->printDialog->unmap();
        f->showPrintDialog(mode);
        EXPECT_EQ(WidgetText(f->fileField->field), Repeat(kE, OSsaveNameMax(nullptr) / 2)) << "mode " << mode;
        f->printDialog->unmap();
    }

    delete f;
    delete a;
    ILISTdestroy(types);
    ANNOTdestroy(book);
    delete l;
    ILISTdestroy(functions);
    delete h;
    Drain(pg.display, pg.appContext);
}

// A journal window made only to open a journal: the open that fails says why in a box of its own, and the
// window asks its owner to close it; one that opens stays. The box shows the UTF-8 name as such.
TEST(ReaderNamesTest, AFailedLoneOpenSaysWhyAndLeavesNoWindow) {
    InitUtf8();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    MessageLog log;
    std::string base = MakeScratchDir("lone");
    std::string journals = base + "/paths";
    std::string empty = "vide " + kE;
    mkdir(journals.c_str(), 0755);
    WriteFile(journals + "/" + empty, "");
    WriteFile(journals + "/notes", "plain text, no journal");
    ASSERT_EQ(mkfifo((journals + "/fifo").c_str(), 0644), 0);
    const struct {
        std::string name, reason;
    } cases[] = {
        {"absent " + kE, "No such file or directory"},
        {empty, pg.lookupString(1580, 1)},
        {"notes", pg.lookupString(1580, 1)},
        {"fifo", pg.lookupString(1581, 1)},
        {Repeat(kE, 128), "File name too long"},
    };
    int shot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gHwinMessages.clear();
        Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)base.c_str(), nullptr, HwinOwner, nullptr, 0);
        h->WinBase::map();
        h->openAlone();
        Entry(pg, h->selection);
        h->dialog->unmap();
        h->runFileOperation(HWIN_FILE_OPEN, c.name.c_str());
        // The box is the application's, so that it stays when the window goes.
        Widget top = pg.shell;
        std::string text;
        DispatchUntil(pg.display, pg.appContext, [&] {
            return !gHwinMessages.empty() && gHwinMessages.back() == HWIN_CLOSE;
        });
        text = TakeErrorBox(pg, top);
        // A picture of the first box, its UTF-8 name shown as such, for people to look at.
        if (shot++ == 0) {
            Widget box = top->core.num_popups ? top->core.popup_list[top->core.num_popups - 1] : nullptr;
            ASSERT_TRUE(box);
            DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(box); });
            for (int i = 0; i < 5; i++) {
                Drain(pg.display, pg.appContext);
                usleep(20000);
            }
            // The box draws "é" as one character (a plain font would draw its two bytes as two).
            WidgetList kids = nullptr;
            Cardinal count = 0;
            XtVaGetValues(box, XmNchildren, &kids, XmNnumChildren, &count, NULL);
            ASSERT_EQ(count, 1u);
            Widget label = XmMessageBoxGetChild(kids[0], XmDIALOG_MESSAGE_LABEL);
            XmRenderTable table = nullptr;
            XtVaGetValues(label, XmNrenderTable, &table, NULL);
            XmString one = XmStringCreateLocalized((char*)"e"), accented = XmStringCreateLocalized((char*)kE.c_str());
            EXPECT_EQ(XmStringWidth(table, accented), XmStringWidth(table, one));
            XmStringFree(one);
            XmStringFree(accented);
            std::string png = std::string(TEST_BINARY_DIR) + "/artefacts/names-error-box.png";
            RunCommand("mkdir -p " + std::string(TEST_BINARY_DIR) + "/artefacts && xwd -root -silent -display " +
                       gServer->display() + " | xwdtopnm 2>/dev/null | pnmtopng > '" + png + "'");
        }
        EXPECT_EQ(text, "Cannot open the journal " + journals + "/" + c.name + ": " + c.reason + ".");
        EXPECT_EQ(gHwinMessages, std::vector<int>{HWIN_CLOSE});
        delete h;
    }
    // A lone open that works keeps its window; the ordinary open's failure keeps it too.
    Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)base.c_str(), nullptr, HwinOwner, nullptr, 0);
    h->addItem((char*)"Kept", HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2);
    h->runFileOperation(HWIN_FILE_SAVE_AS, "good");
    h->performMenuAction("new");
    gHwinMessages.clear();
    h->openAlone();
    h->runFileOperation(HWIN_FILE_OPEN, "good");
    h->open();
    h->runFileOperation(HWIN_FILE_OPEN, "absent");
    EXPECT_EQ(TakeErrorBox(pg, h->widget), "Cannot open the journal " + journals + "/absent: No such file or directory.");
    Drain(pg.display, pg.appContext);
    EXPECT_TRUE(gHwinMessages.empty());
    EXPECT_EQ(HistTitles(h->history), "Kept");
    EXPECT_STREQ(h->journalName, "good");
    delete h;
}
