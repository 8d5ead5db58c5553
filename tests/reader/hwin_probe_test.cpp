// The history window in the reader probe, driven from outside by xdotool: events added by the owner,
// selected by clicks, copied into the root property "XOL_HISTORY_BUFFER" and pasted into a second window
// (another process) exactly; journals saved, reopened and removed through the file dialog; browsing with
// its messages, its error box and its bell.
#include "../gui/support/guitest.h"
#include "support/readerdrive.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const char* kProperty = "XOL_HISTORY_BUFFER";

// The probe's "events" answer: the event lines without their positions.
std::vector<std::string> Events(PlacesProbe& p) {
    p.Send("events");
    std::string head = p.Until("events ");
    std::vector<std::string> lines;
    int count = 0, listed = -1;
    if (sscanf(head.c_str(), "events %d %d", &count, &listed) != 2 || count != listed) {
        ADD_FAILURE() << "list and history differ: " << head;
        return lines;
    }
    for (int i = 0; i < count; i++) {
        std::string line = p.Line();
        size_t blank = line.find(' ', 6);
        lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return lines;
}

bool ClickRow(PlacesProbe& p, int row) {
    p.Send("rows");
    p.Until("rows ");
    return ClickPlace(p, "control row" + std::to_string(row));
}

// Opens the file dialog through a File menu item, types the journal name and presses OK.
// With `shot`, a screenshot of the dialog with the typed name is kept among the artefacts.
void FileCommand(PlacesProbe& p, const std::string& item, const std::string& name, const std::string& shot = "") {
    ASSERT_TRUE(ChooseItem(p, "File", item));
    ASSERT_EQ(p.Until("dialog ").rfind("dialog ", 0), 0u);
    p.Until("control public");
    // The entry may hold the name chosen last: emptied from its end first.
    ASSERT_TRUE(ClickPlace(p, "control entry"));
    std::vector<std::string> keys = {"key", "--delay", "2", "End"};
    keys.insert(keys.end(), 40, "BackSpace");
    ASSERT_EQ(Xdotool(keys), 0);
    ASSERT_EQ(Xdotool({"type", "--delay", "5", name}), 0);
    if (!shot.empty()) {
        p.Send("screenshot " + std::string(TEST_BINARY_DIR) + "/artefacts/" + shot);
        p.Until("screenshot");
    }
    ASSERT_TRUE(ClickPlace(p, "control ok"));
}

// The text of the error box shown (blanks as '_'), closed with a click on its OK button; "none" without.
std::string ErrorBox(PlacesProbe& p) {
    p.Send("errorbox");
    std::string line = p.Until("errorbox ");
    if (line != "errorbox none") {
        p.Until("control errorok");
        EXPECT_TRUE(ClickPlace(p, "control errorok"));
    }
    return line.substr(9);
}

std::string Title(PlacesProbe& p) {
    p.Send("title");
    return p.Until("title ");
}

struct Root {
    Display* display = XOpenDisplay(gServer->display().c_str());
    ~Root() { XCloseDisplay(display); }
    std::string Get() {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* bytes = nullptr;
        std::string out;
        if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, kProperty, False), 0,
                               1 << 20, False, AnyPropertyType, &type, &format, &items, &after,
                               &bytes) == Success && bytes)
            out.assign((const char*)bytes, items);
        if (bytes) XFree(bytes);
        return out;
    }
    void Set(Atom type, int format, const void* data, int count) {
        XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, kProperty, False), type, format,
                        PropModeReplace, (const unsigned char*)data, count);
        XSync(display, False);
    }
};

std::string Home(const std::string& dir) {
    mkdir((dir + "/private").c_str(), 0755);
    mkdir((dir + "/public").c_str(), 0755);
    return dir;
}

}  // namespace

TEST(HwinProbeTest, CopiedEventsPasteIntoAnotherWindowExactly) {
    std::string dir = Home(MakeScratchDir("hwinclip"));
    PlacesProbe a({"hwin", dir + "/private", dir + "/public"});
    ASSERT_EQ(a.Until("window ").rfind("window ", 0), 0u);
    a.Send("add Chapter \"One\" \\ back|6|virtual|book1|3|main|1|42|1000");
    a.Send("add Second|6|virtual|book1|3|main|1|43|1001");
    a.Until("added");
    a.Until("added");
    ASSERT_TRUE(ClickRow(a, 1));
    ASSERT_TRUE(ChooseItem(a, "Edit", "Copy"));
    std::vector<std::string> copied = Events(a);
    ASSERT_EQ(copied.size(), 2u);

    Root root;
    std::string record = "title=\"Chapter \\\"One\\\" \\\\ back\" comment=\"\" vbook=\"virtual\" book=\"book1\" "
                         "view=\"main\" genre=\"6\" rev=\"3\" vroot=\"1\" eid=\"42\" stamp=\"1000\"";
    EXPECT_EQ(root.Get(), record + std::string(1, '\0'));
    std::string shown = RunCommand("DISPLAY=" + gServer->display() + " xprop -root " + kProperty);
    EXPECT_NE(shown.find("Chapter"), std::string::npos) << shown;

    // The second window reads the record back as it was.
    PlacesProbe b({"hwin", dir + "/private", dir + "/public"});
    ASSERT_EQ(b.Until("window ").rfind("window ", 0), 0u);
    ASSERT_TRUE(ChooseItem(b, "Edit", "Paste"));
    std::vector<std::string> pasted = Events(b);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0], copied[0]);

    // Two records from another client go, in order and with their comments, before the selected event.
    b.Send("add X|6|v|b|1|w|0|7|5");
    b.Send("add Y|6|v|b|1|w|0|8|6");
    b.Until("added");
    b.Until("added");
    std::string two = "title=\"P1\" comment=\"c1\" genre=\"5\" eid=\"9\"" + std::string(1, '\0') +
                      "title=\"P2\" comment=\"c\\\"2\" stamp=\"77\"" + std::string(1, '\0');
    root.Set(XA_STRING, 8, two.data(), (int)two.size());
    ASSERT_TRUE(ClickRow(b, 3));
    ASSERT_TRUE(ChooseItem(b, "Edit", "Paste"));
    std::vector<std::string> five = Events(b);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five[2], "\"P1\" \"c1\" 5 \"\" \"\" 0 \"\" 0 9 0");
    EXPECT_EQ(five[3], "\"P2\" \"c\\\"2\" 0 \"\" \"\" 0 \"\" 0 0 77");
    EXPECT_EQ(five[4].rfind("\"Y\"", 0), 0u);

    // What any client may have left there: a property of another format, bytes that hold no record.
    long numbers[2] = {1, 2};
    root.Set(XA_INTEGER, 32, numbers, 2);
    ASSERT_TRUE(ChooseItem(b, "Edit", "Paste"));
    EXPECT_EQ(Events(b).size(), 5u);
    std::string junk = "title\"=broken \"unterminated";
    root.Set(XA_STRING, 8, junk.data(), (int)junk.size());
    ASSERT_TRUE(ChooseItem(b, "Edit", "Paste"));
    EXPECT_EQ(Events(b).size(), 5u);

    // Cut takes the selected event out of the history and puts it in the property.
    ASSERT_TRUE(ClickRow(b, 1));
    ASSERT_TRUE(ChooseItem(b, "Edit", "Cut"));
    std::vector<std::string> four = Events(b);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[0], five[1]);
    EXPECT_EQ(root.Get(), record + std::string(1, '\0'));
    b.Send("screenshot " + std::string(TEST_BINARY_DIR) + "/artefacts/hwin-pasted.png");
    b.Until("screenshot");
    a.Send("quit");
    b.Send("quit");
}

TEST(HwinProbeTest, JournalSavedReopenedAndRemovedThroughTheFileDialog) {
    std::string dir = Home(MakeScratchDir("hwinjournal"));
    PlacesProbe p({"hwin", dir + "/private", dir + "/public"});
    ASSERT_EQ(p.Until("window ").rfind("window ", 0), 0u);
    EXPECT_EQ(Title(p), "title History: (Untitled)");
    p.Send("add Chapter \"One\" & <two> \\ back|6|virtual|book1|3|main|1|42|1000");
    p.Send("add Line <end>|5|v|b|2|w|3|4|5");
    p.Send("add Third|6|virtual|book2|1|toc|2|44|1002");
    for (int i = 0; i < 3; i++) p.Until("added");
    std::vector<std::string> saved = Events(p);
    ASSERT_EQ(saved.size(), 3u);

    // An old journal of that name, with a second link to it: the save replaces the name with a new file
    // (written aside and renamed) and the old file stays whole under its other link.
    std::string journal = dir + "/private/paths/trip";
    WriteFile(journal, "old journal\n");
    ASSERT_EQ(link(journal.c_str(), (dir + "/old-link").c_str()), 0);
    FileCommand(p, "Save_As...", "trip", "hwin-file-dialog.png");
    EXPECT_EQ(Title(p), "title History: trip");
    EXPECT_EQ(ReadFile(dir + "/old-link"), "old journal\n");
    EXPECT_NE(ReadFile(journal).find("<EVENTLIST"), std::string::npos);

    ASSERT_TRUE(ChooseItem(p, "File", "New"));
    EXPECT_TRUE(Events(p).empty());
    EXPECT_EQ(Title(p), "title History: (Untitled)");
    FileCommand(p, "Open...", "trip");
    EXPECT_EQ(Events(p), saved);
    EXPECT_EQ(Title(p), "title History: trip");
    // Opening again appends the journal's events to those listed.
    FileCommand(p, "Open...", "trip");
    std::vector<std::string> twice = Events(p);
    ASSERT_EQ(twice.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(twice.begin() + 3, twice.end()), saved);
    p.Send("screenshot " + std::string(TEST_BINARY_DIR) + "/artefacts/hwin-journal.png");
    p.Until("screenshot");

    // A journal that cannot be read, and a save whose rename cannot happen: error boxes, nothing lost.
    FileCommand(p, "Open...", "missing");
    EXPECT_EQ(ErrorBox(p), "Cannot_open_the_journal_" + dir + "/private/paths/missing:_No_such_file_or_directory.");
    EXPECT_EQ(Events(p).size(), 6u);
    ASSERT_EQ(mkdir((dir + "/private/paths/busy").c_str(), 0755), 0);
    WriteFile(dir + "/private/paths/busy/inside", "x");
    FileCommand(p, "Save_As...", "busy");
    EXPECT_EQ(ErrorBox(p), "Cannot_save_the_journal_" + dir + "/private/paths/busy:_Is_a_directory.");
    EXPECT_EQ(ReadFile(dir + "/private/paths/busy/inside"), "x");

    FileCommand(p, "Delete...", "trip");
    EXPECT_EQ(ErrorBox(p), "none");
    EXPECT_NE(access(journal.c_str(), F_OK), 0);
    p.Send("quit");
}

TEST(HwinProbeTest, BrowsingRecordingAndAFullHistory) {
    std::string dir = Home(MakeScratchDir("hwinbrowse"));
    PlacesProbe p({"hwin", dir + "/private", dir + "/public", "max", "3"});
    ASSERT_EQ(p.Until("window ").rfind("window ", 0), 0u);
    for (const char* t : {"First", "Second", "Third", "Fourth"}) p.Send(std::string("add ") + t + "|6|v|b|1|w|0|1|1");
    for (int i = 0; i < 4; i++) EXPECT_EQ(p.Until("added"), "added 1");
    // Full at three events: the oldest went from the history and from the list.
    std::vector<std::string> kept = Events(p);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].rfind("\"Second\"", 0), 0u);

    ASSERT_TRUE(ChooseItem(p, "History", "Start_Recording"));
    EXPECT_EQ(p.Until("message"), "message 0");
    ASSERT_TRUE(ChooseItem(p, "History", "Stop_Recording"));
    EXPECT_EQ(p.Until("message"), "message 1");

    ASSERT_TRUE(ChooseItem(p, "History", "Show"));
    EXPECT_EQ(ErrorBox(p), "Select_exactly_one_event_first.");

    ASSERT_TRUE(ClickRow(p, 2));
    ASSERT_TRUE(ChooseItem(p, "History", "Show"));
    EXPECT_EQ(p.Until("message"), "message 2 2 \"Third\"");
    ASSERT_TRUE(ChooseItem(p, "History", "Next"));
    EXPECT_EQ(p.Until("message"), "message 2 3 \"Fourth\"");

    // "next" on the last event only rings the bell, which another client of the server hears.
    Display* other = XOpenDisplay(gServer->display().c_str());
    ASSERT_NE(other, nullptr);
    int xkbEvent = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion, opcode = 0;
    ASSERT_TRUE(XkbQueryExtension(other, &opcode, &xkbEvent, &error, &major, &minor));
    XkbSelectEvents(other, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    XSync(other, False);
    ASSERT_TRUE(ChooseItem(p, "History", "Next"));
    ASSERT_TRUE(ChooseItem(p, "Help", "On_History_Window"));
    EXPECT_EQ(p.Until("message"), "message 6 history");
    XSync(other, False);
    int bells = 0;
    while (XPending(other)) {
        XEvent e;
        XNextEvent(other, &e);
        bells += e.type == xkbEvent && ((XkbAnyEvent*)&e)->xkb_type == XkbBellNotify;
    }
    EXPECT_EQ(bells, 1);
    XCloseDisplay(other);

    ASSERT_TRUE(ChooseItem(p, "History", "Previous"));
    EXPECT_EQ(p.Until("message"), "message 2 2 \"Third\"");
    ASSERT_TRUE(ChooseItem(p, "File", "Close"));
    EXPECT_EQ(p.Until("message"), "message 4");
    p.Send("quit");
}
