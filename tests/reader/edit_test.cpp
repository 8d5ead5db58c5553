// The text window on a private X server: its menus chosen by XTest clicks and the owner messages they send,
// clipboard commands and read-only mode against typed keys, loading, appending, and saving through a
// temporary file renamed over the old one (a failed write keeps the old file and answers 0).
#include "gui/support/guitest.h"

#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui/ctltext.h"
#include "gui/gui.h"
#include "reader/edit.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

struct Owner {
    std::vector<std::string> log;
    static void Callback(Edit* e, EditMessage m, void* payload) {
        Owner* o = (Owner*)e->clientData;
        std::string s = std::to_string((int)m);
        if (payload) s += " " + std::string((const char*)payload);
        o->log.push_back(s);
    }
    std::string Take() {
        std::string all;
        for (auto& s : log) all += (all.empty() ? "" : "|") + s;
        log.clear();
        return all;
    }
};

void Show(Pg& pg, Edit* e) {
    e->WinBase::map();
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(e->textCtl->text); });
    Drain(pg.display, pg.appContext);
}

// Clicks a menu bar cascade, waits for its pane, then clicks the item.
void Choose(Pg& pg, Edit* e, const char* menu, const char* command) {
    Widget cascade = e->_lookup("header", menu);
    Widget item = e->_lookup("item", command);
    ASSERT_NE(cascade, nullptr) << menu;
    ASSERT_NE(item, nullptr) << command;
    ChooseMenuItem(pg.display, pg.appContext, cascade, item);
}

std::string Take(char* text) {
    std::string s = text ? text : "<null>";
    free(text);
    return s;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Names in a directory, less "." and "..".
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

// Key presses the text widget has been given.
struct KeyCounter {
    int presses = 0;
    static void Handler(Widget, XtPointer data, XEvent*, Boolean*) { ((KeyCounter*)data)->presses++; }
};

// A key typed through XTest; with a counter, returns once the text widget has had it.
void Type(Pg& pg, KeySym sym, KeyCounter* counter = nullptr) {
    int before = counter ? counter->presses : 0;
    KeyCode code = XKeysymToKeycode(pg.display, sym);
    XTestFakeKeyEvent(pg.display, code, True, 0);
    XTestFakeKeyEvent(pg.display, code, False, 0);
    Drain(pg.display, pg.appContext);
    if (counter) DispatchUntil(pg.display, pg.appContext, [&] { return counter->presses > before; });
}

// The pointer over the text (keys go to the window under it) and the window's keyboard focus in the text.
void Focus(Pg& pg, Edit* e) {
    int x, y;
    Middle(e->textCtl->text, &x, &y);
    XTestFakeMotionEvent(pg.display, -1, x, y, 0);
    XmProcessTraversal(e->textCtl->text, XmTRAVERSE_CURRENT);
    Drain(pg.display, pg.appContext);
}

}  // namespace

TEST(EditTest, MenuCommandsReachTheOwner) {
    InitBase();
    // A copy of the data folder whose "edit" script also carries a command the window does not know and a
    // help topic, as an installation may add.
    std::string data = std::filesystem::current_path().string() + "/edit-data";
    std::filesystem::remove_all(data);
    std::filesystem::copy(DataDir(), data, std::filesystem::copy_options::recursive);
    std::ofstream(data + "/config/C/mvt/edit.rc", std::ios::app)
        << "<ITEM command=\"print-note\" parent=\"file\" label=\"Print\">\n"
           "<ITEM command=\"help-\" parent=\"help\" label=\"Empty topic\">\n";
    Pg pg("mvt", "Mvt", data.c_str(), nullptr, nullptr, 0);
    pg.setDataDir(data.c_str());
    Owner owner;
    Edit* e = new Edit(&pg, nullptr, (char*)"edit", (char*)"Note", &Owner::Callback, &owner);
    EXPECT_EQ(e->clientData, nullptr);  // the last argument is not stored
    e->clientData = &owner;
    Show(pg, e);

    Choose(pg, e, "file", "close");
    EXPECT_EQ(owner.Take(), "3|0");  // save before close
    Choose(pg, e, "help", "help-edit");
    EXPECT_EQ(owner.Take(), "1 edit");
    Choose(pg, e, "help", "help-");
    EXPECT_EQ(owner.Take(), "1 ");
    Choose(pg, e, "file", "print-note");
    EXPECT_EQ(owner.Take(), "2 print-note");

    // Without owner callback nothing is sent and nothing breaks.
    e->callback = nullptr;
    Choose(pg, e, "file", "close");
    Choose(pg, e, "file", "print-note");
    EXPECT_EQ(owner.Take(), "");
    delete e;
}

TEST(EditTest, ClipboardAndReadOnlyMode) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Owner owner;
    Edit* e = new Edit(&pg, nullptr, (char*)"edit", (char*)"Log", &Owner::Callback);
    e->clientData = &owner;
    Show(pg, e);
    int x, y;
    Middle(e->textCtl->text, &x, &y);
    Click(pg.display, x, y);
    Drain(pg.display, pg.appContext);
    // Keyboard focus inside the window goes to its text (the menu bar holds it at first).
    XmProcessTraversal(e->textCtl->text, XmTRAVERSE_CURRENT);
    Drain(pg.display, pg.appContext);

    // Typing, then cut of a selection and paste at the end.
    Type(pg, XK_a);
    Type(pg, XK_b);
    DispatchUntil(pg.display, pg.appContext, [&] { return Take(e->getText()) == "ab"; });
    e->appendText((char*)"cd");
    XmTextSetSelection(e->textCtl->text, 0, 1, CurrentTime);
    Choose(pg, e, "edit", "cut");
    EXPECT_EQ(Take(e->getText()), "bcd");
    XmTextSetInsertionPosition(e->textCtl->text, 3);
    Choose(pg, e, "edit", "paste");
    DispatchUntil(pg.display, pg.appContext, [&] { return Take(e->getText()) == "bcda"; });

    // Read-only: cut and paste off, copy on; typed keys change nothing; copy still copies.
    e->setEditable(0);
    EXPECT_FALSE(XtIsSensitive(e->_lookup("item", "cut")));
    EXPECT_FALSE(XtIsSensitive(e->_lookup("item", "paste")));
    EXPECT_TRUE(XtIsSensitive(e->_lookup("item", "copy")));
    Focus(pg, e);  // as for the typing at the end, which shows that keys reach the text this way
    KeyCounter keys;
    XtAddEventHandler(e->textCtl->text, KeyPressMask, False, KeyCounter::Handler, &keys);
    Type(pg, XK_z, &keys);
    Type(pg, XK_y, &keys);
    EXPECT_EQ(Take(e->getText()), "bcda");
    XmTextSetSelection(e->textCtl->text, 1, 3, CurrentTime);
    Choose(pg, e, "edit", "copy");
    e->setEditable(1);
    EXPECT_TRUE(XtIsSensitive(e->_lookup("item", "cut")));
    EXPECT_TRUE(XtIsSensitive(e->_lookup("item", "paste")));
    XmTextClearSelection(e->textCtl->text, CurrentTime);
    XmTextSetInsertionPosition(e->textCtl->text, 0);
    Choose(pg, e, "edit", "paste");
    DispatchUntil(pg.display, pg.appContext, [&] { return Take(e->getText()) == "cdbcda"; });
    Focus(pg, e);
    Type(pg, XK_q);
    DispatchUntil(pg.display, pg.appContext, [&] { return Take(e->getText()) == "cdqbcda"; });
    EXPECT_EQ(owner.Take(), "");
    delete e;
}

TEST(EditTest, LoadAppendAndClear) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Edit* e = new Edit(&pg, nullptr, (char*)"edit", (char*)"Log", nullptr);
    std::string file = std::filesystem::current_path().string() + "/edit-load.txt";
    Spit(file, "one\ntwo\n");

    EXPECT_EQ(e->load((char*)file.c_str()), 1);
    EXPECT_EQ(Take(e->getText()), "one\ntwo\n");
    // A second load inserts at the insertion point: the file shows twice.
    XmTextSetInsertionPosition(e->textCtl->text, XmTextGetLastPosition(e->textCtl->text));
    EXPECT_EQ(e->load((char*)file.c_str()), 1);
    EXPECT_EQ(Take(e->getText()), "one\ntwo\none\ntwo\n");
    // Cleared first, it shows once.
    e->clearText();
    EXPECT_EQ(e->load((char*)file.c_str()), 1);
    EXPECT_EQ(Take(e->getText()), "one\ntwo\n");
    // A file that cannot be opened, or a folder that cannot be read: 0 and the text unchanged.
    EXPECT_EQ(e->load((char*)"/nonexistent/file"), 0);
    EXPECT_EQ(e->load((char*)std::filesystem::current_path().c_str()), 0);
    EXPECT_EQ(Take(e->getText()), "one\ntwo\n");

    e->appendText((char*)"three");
    e->appendText(nullptr);
    EXPECT_EQ(Take(e->getText()), "one\ntwo\nthree");
    e->clearText();
    EXPECT_EQ(Take(e->getText()), "");
    delete e;
}

TEST(EditTest, SaveReplacesTheFileWholeOrNotAtAll) {
    // The file size limit's signal at its default action before the program's start-up: only that start-up
    // keeps the write past the limit below from ending the process.
    signal(SIGXFSZ, SIG_DFL);
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Edit* e = new Edit(&pg, nullptr, (char*)"edit", (char*)"Note", nullptr);
    std::string dir = std::filesystem::current_path().string() + "/edit-save";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    std::string file = dir + "/note.txt";

    // A new file, then a shorter text over it: no old bytes left, permission bits kept, a new inode.
    e->appendText((char*)"a longer first text\n");
    EXPECT_EQ(e->save((char*)file.c_str()), 1);
    EXPECT_EQ(Slurp(file), "a longer first text\n");
    chmod(file.c_str(), 0640);
    struct stat before;
    stat(file.c_str(), &before);
    e->clearText();
    e->appendText((char*)"short\n");
    EXPECT_EQ(e->save((char*)file.c_str()), 1);
    EXPECT_EQ(Slurp(file), "short\n");
    struct stat after;
    stat(file.c_str(), &after);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"note.txt"});

    // A write that fails part way (file size limit): 0, reported, old file whole, no temporary left.
    std::string big(200000, 'x');
    e->clearText();
    e->appendText((char*)big.c_str());
    MessageLog messages;
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    int saved = e->save((char*)file.c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(messages.Count(2197), 1);
    EXPECT_EQ(Slurp(file), "short\n");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"note.txt"});

    // A folder that does not exist: 0 and nothing made.
    EXPECT_EQ(e->save((char*)(dir + "/none/note.txt").c_str()), 0);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"note.txt"});
    delete e;
}

// The note editor and the message log (the same window) open large enough to write and read in: the
// text shows EDIT_COLUMNS by EDIT_ROWS characters, the shell is at least as large as they need.
TEST(EditTest, OpensAtAUsableSize) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    for (const char* name : {"note", "log"}) {
        SCOPED_TRACE(name);
        Owner owner;
        Edit* e = new Edit(&pg, nullptr, (char*)name, (char*)"Text", Owner::Callback);
        e->clientData = &owner;
        if (std::string(name) == "log") e->setEditable(0);
        Show(pg, e);
        short columns = 0, rows = 0;
        XtVaGetValues(e->textCtl->text, XmNcolumns, &columns, XmNrows, &rows, NULL);
        EXPECT_EQ(columns, EDIT_COLUMNS);
        EXPECT_EQ(rows, EDIT_ROWS);
        // The width and height of a character of the text's font, from the widget's own line measure.
        XmTextPosition start = 0;
        Position x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        XmTextSetString(e->textCtl->text, (char*)"mm\nm");
        ASSERT_TRUE(XmTextPosToXY(e->textCtl->text, start, &x0, &y0));
        ASSERT_TRUE(XmTextPosToXY(e->textCtl->text, 1, &x1, &y0));
        ASSERT_TRUE(XmTextPosToXY(e->textCtl->text, 3, &x0, &y1));
        int charWidth = x1 - x0, lineHeight = y1 - y0;
        ASSERT_GT(charWidth, 0);
        ASSERT_GT(lineHeight, 0);
        Dimension width = 0, height = 0, textWidth = 0, textHeight = 0;
        XtVaGetValues(e->shellWidget, XtNwidth, &width, XtNheight, &height, NULL);
        XtVaGetValues(e->textCtl->text, XtNwidth, &textWidth, XtNheight, &textHeight, NULL);
        EXPECT_GE(textWidth, EDIT_COLUMNS * charWidth) << textWidth;
        EXPECT_GE(textHeight, EDIT_ROWS * lineHeight) << textHeight;
        EXPECT_GE(width, 400) << width << "x" << height;
        EXPECT_GE(height, 300) << width << "x" << height;
        XmTextSetString(e->textCtl->text, (char*)"");
        delete e;
        Drain(pg.display, pg.appContext);
    }
}
