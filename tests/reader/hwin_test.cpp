// The history and raster windows inside the test process: made and deleted with their dialogs, a paste into
// a full history with an event selected, and a journal name too long to keep.
#include "gui/support/guitest.h"

#include <X11/Xatom.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gui/ctllist.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "reader/hwin.h"
#include "reader/rwin.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

std::string Titles(Hwin* w) {
    std::string all;
    for (int i = 1; i <= HISTinqSize(w->history); i++) {
        const char* line = w->list->getItem(i);
        all += std::string(all.empty() ? "" : ",") + HISTinqTitle(w->history, i);
        if (!line || std::string(line) != HISTinqTitle(w->history, i)) all += "(list differs)";
    }
    return all;
}

}  // namespace

TEST(HwinTest, WindowsGoWithTheirDialogs) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Rwin* r = new Rwin(&pg, nullptr, (char*)"rwin", (char*)"Figure", nullptr, 15);
    r->WinBase::map();
    EXPECT_EQ(r->printDialog, nullptr);
    EXPECT_EQ(r->performMenuAction("print"), 0);
    ASSERT_NE(r->printDialog, nullptr);
    EXPECT_EQ(r->printMode, 1);
    Drain(pg.display, pg.appContext);
    delete r;

    // No public directory: choosing it lists nothing and names no directory.
    std::string dir = MakeScratchDir("hwinlife");
    Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), nullptr, nullptr, nullptr, 0);
    ASSERT_NE(h->history, nullptr);
    EXPECT_EQ(std::string(h->journalDir), dir + "/paths");
    EXPECT_EQ(access((dir + "/paths").c_str(), F_OK), 0);
    h->setState(HWIN_PUBLIC_PATH, 1);
    h->performMenuAction("public-path");
    EXPECT_EQ(std::string(h->journalDir), "");
    h->open();
    Drain(pg.display, pg.appContext);
    delete h;
    Drain(pg.display, pg.appContext);
}

TEST(HwinTest, PasteIntoAFullHistoryKeepsListAndHistoryInStep) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string dir = MakeScratchDir("hwinfull");
    Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), (char*)dir.c_str(), nullptr, nullptr, 0);
    HISTsetMaxSize(h->history, 3);
    for (const char* t : {"A", "B", "C"})
        EXPECT_EQ(h->addItem((char*)t, HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2), 1);
    std::string two = std::string("title=\"P1\" comment=\"c1\"") + '\0' + "title=\"P2\" comment=\"c2\"" + '\0';
    pg.setProperty(HWIN_PROPERTY, two.data(), (int)two.size());
    h->list->selectItem(2);
    EXPECT_EQ(h->performMenuAction("paste"), 0);
    // P1 went before B and pushed A out; P2 went after P1 and pushed P1 out.
    EXPECT_EQ(Titles(h), "P2,B,C");
    EXPECT_STREQ(HISTinqComment(h->history, 1), "c2");

    // Pasting with nothing selected appends, the oldest events going.
    h->list->unselectAll();
    EXPECT_EQ(h->performMenuAction("paste"), 0);
    EXPECT_EQ(Titles(h), "C,P1,P2");
    EXPECT_STREQ(HISTinqComment(h->history, 2), "c1");
    delete h;
}

TEST(HwinTest, AJournalNameTooLongIsRefusedNotCut) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    MessageLog log;
    std::string dir = MakeScratchDir("hwinlong");
    Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), (char*)dir.c_str(), nullptr, nullptr, 0);
    h->addItem((char*)"A", HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2);
    std::string name(300, 'n');
    h->runFileOperation(HWIN_FILE_SAVE_AS, name.c_str());
    EXPECT_STREQ(h->journalName, "");
    EXPECT_NE(access((dir + "/paths/" + name.substr(0, 255)).c_str(), F_OK), 0);
    h->runFileOperation(HWIN_FILE_SAVE_AS, "kept");
    EXPECT_STREQ(h->journalName, "kept");
    EXPECT_EQ(access((dir + "/paths/kept").c_str(), F_OK), 0);
    delete h;
}

// A journal that cannot be saved says why, not that something is not a regular file.
TEST(HwinTest, AFailedSaveGivesItsReason) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    MessageLog log;
    std::string dir = MakeScratchDir("hwinsave");
    Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), (char*)dir.c_str(), nullptr, nullptr, 0);
    h->addItem((char*)"A", HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2);
    std::string journals = dir + "/paths";
    ASSERT_EQ(mkdir((journals + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((journals + "/fifo").c_str(), 0644), 0);
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"folder", "Is a directory"},
        {"fifo", "it is not a regular file"},
        {"missing/j", "No such file or directory"},
    };
    for (const auto& c : cases) {
        h->runFileOperation(HWIN_FILE_SAVE_AS, c.name);
        EXPECT_EQ(ErrorBoxText(h->widget), "Cannot save the journal " + journals + "/" + c.name + ": " + c.reason + ".") << c.name;
    }
    delete h;
}
