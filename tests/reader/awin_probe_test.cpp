// The annotation window in the probe program, driven from outside as a user drives it: menus and buttons
// clicked with xdotool, names typed into the file dialog, questions answered; the probe prints what the
// owner receives, the list's lines, the groups and the message boxes shown.
#include "gui/support/guitest.h"
#include "probeprocess.h"
#include "reader/awindefs.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kProbe = std::string(TAVORIN_BINARY_DIR) + "/tools/reader_probe/reader_probe";
const std::string kFixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/awin/";
const std::string kBooks = kFixtures + "book.ann," + kFixtures + "bob.ann";

struct Probe : ProbeProcess {
    std::map<std::string, std::pair<int, int>> places;
    int closes = 0;  // the close messages the owner has received
    explicit Probe(const std::vector<std::string>& args) : ProbeProcess(kProbe, Args(args), "<eof>") {
        EXPECT_EQ(Until("window ").rfind("window ", 0), 0u);
    }
    static std::vector<std::string> Args(std::vector<std::string> args) {
        args.insert(args.begin(), "awin");
        return args;
    }
    // Sends a command and returns the first line of its answer (which begins with the command's word).
    std::string Ask(const std::string& command) {
        EXPECT_TRUE(Say(command));
        return Until(command.substr(0, command.find(' ')));
    }
    // The lines that follow a counted answer ("lines N", "groups N", "boxes N").
    std::vector<std::string> Counted(const std::string& command) {
        std::string head = Ask(command);
        std::vector<std::string> out;
        int n = atoi(head.c_str() + head.find(' ') + 1);
        for (int i = 0; i < n; i++) out.push_back(Line());
        return out;
    }
    // Clicks the middle of a viewable widget named by the probe ("OK", "item.gnext-button").
    void Click(const std::string& name, int clicks = 1) {
        std::string where = Ask("where " + name);
        std::istringstream words(where);
        std::string word, got;
        int x = -1, y = -1;
        words >> word >> got >> x >> y;
        ASSERT_GE(x, 0) << where;
        ClickAt(x, y, clicks);
    }
    void ClickAt(int x, int y, int clicks = 1) {
        ASSERT_EQ(Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
                          std::to_string(clicks) + " --delay 80 1"),
                  0);
    }
    // Opens a menu by its label and clicks one of its items.
    void Choose(const std::string& menu, const std::string& item) {
        ASSERT_TRUE(places.count("menu " + menu)) << menu;
        ClickAt(places["menu " + menu].first, places["menu " + menu].second);
        ASSERT_EQ(Until("posted " + menu), "posted " + menu);
        while (!places.count("item " + item)) ASSERT_NE(Line(), "<eof>");
        ClickAt(places["item " + item].first, places["item " + item].second);
        places.erase("item " + item);
    }
    // Types a name into the file dialog's entry and presses its OK button.
    void TypeFileName(const std::string& name) {
        Ask("set Text ");  // the entry keeps the last name given
        Click("Text");
        ASSERT_EQ(Xdotool("type --delay 5 '" + name + "'"), 0);
        Click("OK");
    }
    static int Xdotool(const std::string& args) {
        int status = 0;
        RunCommand("DISPLAY=" + gServer->display() + " xdotool " + args, &status);
        return status;
    }

  protected:
    void Seen(const std::string& line) override {
        if (getenv("AWIN_TRACE")) fprintf(stderr, "<< %s\n", line.c_str());
        std::istringstream words(line);
        std::string kind, name;
        int x, y;
        if (line.rfind("message 3 ", 0) == 0) closes++;
        words >> kind;
        if ((kind == "menu" || kind == "item") && words >> name >> x >> y) places[kind + " " + name] = {x, y};
    }
};

// The first column (the title) of each line.
std::vector<std::string> Titles(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        std::string t = l.substr(6, 20);  // after `line "`
        out.push_back(t.substr(0, t.find_last_not_of(' ') + 1));
    }
    return out;
}

void UtcClock() { setenv("TZ", "UTC", 1); }

}  // namespace

TEST(AwinProbeTest, LinesSortingAndGotoFromOutside) {
    UtcClock();
    Probe p({kBooks, MakeScratchDir("private"), MakeScratchDir("public")});
    // The lines in title order and the header, as checked by hand once.
    std::vector<std::string> shown = {p.Ask("header")};
    for (const std::string& l : p.Counted("lines")) shown.push_back(l);
    std::string golden = ReadFile(kFixtures + "lines.golden"), got;
    for (const std::string& l : shown) got += l + "\n";
    EXPECT_EQ(got, golden);

    // Each sort item puts its key first; the key it displaces takes that key's old column.
    struct Case {
        const char* item;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"By_Location", {"banana", "A very long annot..", "Apple", "cherry", "apple pie recipe", "avocado", "Zebra"}},
        {"By_Date", {"Zebra", "apple pie recipe", "Apple", "cherry", "A very long annot..", "avocado", "banana"}},
        {"By_Owner", {"Zebra", "apple pie recipe", "A very long annot..", "avocado", "banana", "Apple", "cherry"}},
        {"By_Access", {"Zebra", "apple pie recipe", "cherry", "banana", "Apple", "A very long annot..", "avocado"}},
        {"By_Type", {"A very long annot..", "avocado", "Zebra", "apple pie recipe", "Apple", "cherry", "banana"}},
        {"By_Title", {"A very long annot..", "Apple", "apple pie recipe", "avocado", "banana", "cherry", "Zebra"}},
    };
    for (const Case& c : cases) {
        p.Choose("Sort", c.item);
        std::vector<std::string> lines = p.Counted("lines");
        std::string key = c.item + 3;
        std::string header = p.Ask("header");
        EXPECT_EQ(header.substr(8, key.size()), key) << header;
        // Every column moves with its key: the title is found again by its place in the header.
        size_t at = header.find("Title") - 8;
        std::vector<std::string> titles;
        for (const std::string& l : lines) {
            std::string t = l.substr(6 + at, 20);
            titles.push_back(t.substr(0, t.find_last_not_of(' ') + 1));
        }
        EXPECT_EQ(titles, c.titles) << c.item;
    }

    // Going to annotations: the full title is passed even where the line shortens it; the ends repeat.
    p.Ask("select 1");
    p.Click("item.gprev-button");
    EXPECT_EQ(p.Until("message"), "message 0 A very long annotation title that goes on|ann|7");
    p.Ask("select 7");
    p.Click("item.gnext-button");
    EXPECT_EQ(p.Until("message"), "message 0 Zebra|ann|3000000000");
    p.Click("item.gprev-button");
    EXPECT_EQ(p.Until("message"), "message 0 cherry|bob|9");
    p.Click("tablist", 2);  // a double click on the middle line, the fourth of seven
    EXPECT_EQ(p.Until("message"), "message 0 avocado|ann|40");
    p.Choose("Annotation", "Show");
    EXPECT_EQ(p.Until("message"), "message 1 avocado|ann|40");
    p.Choose("Annotation", "Delete");
    EXPECT_EQ(p.Until("message"), "message 2 avocado|ann|40");
    p.Choose("Help", "On_Annotation_Window");
    EXPECT_EQ(p.Until("message"), "message 5 awin||0");
    p.Choose("File", "Close");
    EXPECT_EQ(p.Until("message"), "message 3 ||0");
    EXPECT_EQ(p.Ask("screenshot awin-window.png"), "screenshot 0");
    p.Ask("quit");

    // Without annotations the goto commands show error 2437.
    Probe empty({"-", MakeScratchDir("private2"), MakeScratchDir("public2")});
    EXPECT_TRUE(empty.Counted("lines").empty());
    empty.Click("item.gnext-button");
    EXPECT_EQ(empty.Counted("boxes"), std::vector<std::string>{"box \"No annotation is selected.\""});
    empty.Ask("quit");
}

TEST(AwinProbeTest, FilterGroupSavedAndReopenedGivesTheSameList) {
    UtcClock();
    std::string priv = MakeScratchDir("private"), pub = MakeScratchDir("public");
    Probe p({kBooks, priv, pub, "types", "note,Bookmark", "inlocation", "12,40"});
    // A filter on title "a*", recorded as a group.
    p.Click("item.new-button");
    p.Ask("set title a*");
    p.Ask("set filter_name_field agroup");
    p.Ask("toggle 3");
    p.Ask("toggle 3");
    EXPECT_EQ(p.Ask("screenshot awin-filter.png"), "screenshot 0");
    p.Ask("dialog ok-button");
    std::vector<std::string> filtered = p.Counted("lines");
    EXPECT_EQ(Titles(filtered), (std::vector<std::string>{"apple pie recipe", "avocado"}));
    // A second group with long texts: its file line is longer than 254 characters.
    std::string longName(63, 'N'), longTitle(63, 'a');
    p.Click("item.new-button");
    p.Ask("set title " + longTitle);
    p.Ask("set owner " + std::string(63, 'o'));
    p.Ask("set filter_name_field " + longName);
    p.Ask("choose locoption 1");
    p.Ask("dialog ok-button");
    std::vector<std::string> groups = p.Counted("groups");
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[2].substr(0, 15), "group \"agroup\" ");

    p.Choose("Filter_Groups", "Save_As...");
    p.TypeFileName("mine");
    EXPECT_EQ(p.Ask("label").substr(0, 13), "label \"\\\"mine");
    std::string file = ReadFile(priv + "/filters/mine");
    EXPECT_GT(file.find('\n', file.find('\n') + 1) - file.find('\n'), 255u) << file;

    // A new list has the built-in groups only; opening the file brings both back, whole.
    p.Choose("Filter_Groups", "New");
    EXPECT_EQ(p.Counted("groups").size(), 2u);
    p.Choose("Filter_Groups", "Open...");
    p.TypeFileName("mine");
    EXPECT_EQ(p.Counted("groups"), groups);
    p.Ask("group 3");
    EXPECT_EQ(p.Counted("lines"), filtered);
    // The location filter asks the owner about each annotation that passed the title test.
    p.Ask("group 4");
    EXPECT_TRUE(p.Counted("lines").empty());

    // The Public radio button of the file dialog: the groups go to the public directory. Removing a file
    // needs write access to it (the error gives the reason) and gives the label back its untitled text.
    // A file there already is replaced only after the question: Cancel keeps it, OK writes.
    WriteFile(pub + "/filters/shared", "old");
    const char* answers[] = {"Cancel", "OK"};
    for (const char* answer : answers) {
        p.Choose("Filter_Groups", "Save_As...");
        p.Click("item.public-filter");
        p.TypeFileName("shared");
        EXPECT_EQ(p.Counted("boxes"),
                  std::vector<std::string>{"box \"" + pub + "/filters/shared exists already. Replace it?\""});
        p.Click(answer);
        // The click reaches the probe as events, run by the probe before it answers "boxes"; but that command
        // is itself run inside the question's nested wait, and the file is written only once that wait has
        // returned: the next command ("label") is answered after it.
        EXPECT_TRUE(p.Counted("boxes").empty());
        p.Ask("label");
        EXPECT_EQ(ReadFile(pub + "/filters/shared"), std::string(answer) == "OK" ? file : "old");
    }
    p.Ask("file 3 nothing");
    EXPECT_EQ(p.Counted("boxes"),
              std::vector<std::string>{"box \"Cannot remove the filter group file " + pub +
                                       "/filters/nothing: No such file or directory.\""});
    p.Click("OK");
    p.Ask("file 3 shared");
    EXPECT_EQ(p.Ask("label").substr(0, 19), "label \"\\\"(Untitled)");
    struct stat gone;
    EXPECT_NE(stat((pub + "/filters/shared").c_str(), &gone), 0);

    // Built-in groups cannot be edited or deleted; an end date before the start shows nothing; a bad date
    // is refused with error 439 and the dialog stays.
    p.Ask("group 1");
    p.Click("item.edit-button");
    EXPECT_EQ(p.Counted("boxes"), std::vector<std::string>{"box \"A built-in filter group cannot be edited.\""});
    p.Click("OK");
    p.Click("item.new-button");
    p.Ask("set startyear 05");
    p.Ask("set endyear 04");
    p.Ask("dialog apply-button");
    EXPECT_TRUE(p.Counted("lines").empty());
    p.Ask("set endyear ");
    p.Ask("set startmonth 13");
    p.Ask("dialog apply-button");
    EXPECT_EQ(p.Counted("boxes"), std::vector<std::string>{"box \"The date is not valid.\""});
    // The refused filter leaves the whole list, and the lines show it.
    EXPECT_EQ(p.Counted("lines").size(), 7u);
    p.Ask("quit");
}

TEST(AwinProbeTest, ExportsLeavePrivateAnnotationsOutAndAskBeforeOverwriting) {
    UtcClock();
    std::string pub = MakeScratchDir("public");
    Probe p({kBooks, MakeScratchDir("private"), pub});
    p.Choose("File", "Export...");
    p.TypeFileName("out.ann");
    EXPECT_EQ(p.Counted("boxes"),
              std::vector<std::string>{"box \"3 private annotations were left out of the export " + pub +
                                       "/exports/out.ann.\""});
    p.Click("OK");
    std::string exported = ReadFile(pub + "/exports/out.ann");
    size_t links = 0;
    for (size_t at = exported.find("<LINK"); at != std::string::npos; at = exported.find("<LINK", at + 1)) links++;
    EXPECT_EQ(links, 4u);
    EXPECT_EQ(exported.find("access=\"1\""), std::string::npos);

    // Over an existing file: Cancel keeps it, OK replaces it.
    WriteFile(pub + "/exports/out.ann", "keep");
    const char* answers[] = {"Cancel", "OK"};
    for (const char* answer : answers) {
        p.Choose("File", "Export...");
        p.TypeFileName("out.ann");
        EXPECT_EQ(p.Counted("boxes"),
                  std::vector<std::string>{"box \"" + pub + "/exports/out.ann exists already. Replace it?\""});
        p.Click(answer);
        if (std::string(answer) == "OK") p.Click("OK");  // the box about the private annotations left out
        EXPECT_TRUE(p.Counted("boxes").empty());
        EXPECT_EQ(ReadFile(pub + "/exports/out.ann"), std::string(answer) == "OK" ? exported : "keep");
    }
    p.Ask("quit");

    // An export directory that cannot be made shows error 2006 and writes nothing.
    std::string blocked = MakeScratchDir("blocked");
    WriteFile(blocked + "/exports", "a file in the way");
    Probe q({kBooks, MakeScratchDir("private2"), blocked});
    q.Ask("file 4 out.ann");
    EXPECT_EQ(q.Counted("boxes"), std::vector<std::string>{"box \"Cannot use the export directory " + blocked +
                                                          "/exports.\""});
    q.Ask("quit");

    // In a public folder others may write, an export folder that is a link is refused: nothing is written
    // where it leads.
    std::string linked = MakeScratchDir("linked"), elsewhere = MakeScratchDir("elsewhere");
    ASSERT_EQ(symlink(elsewhere.c_str(), (linked + "/exports").c_str()), 0);
    Probe l({kBooks, MakeScratchDir("private3"), linked});
    l.Ask("file 4 out.ann");
    EXPECT_EQ(l.Counted("boxes"), std::vector<std::string>{"box \"Cannot export the annotations to " + linked +
                                                          "/exports/out.ann: " + linked +
                                                          "/exports is a symbolic link.\""});
    l.Ask("quit");
    EXPECT_EQ(RunCommand("ls -A '" + elsewhere + "'"), "");
}

TEST(AwinProbeTest, GroupsReplacedEditedAndAskedAboutOnClose) {
    Probe p({kBooks, MakeScratchDir("private"), MakeScratchDir("public")});
    p.Click("item.new-button");
    p.Ask("set title b*");
    p.Ask("set filter_name_field bgroup");
    p.Ask("dialog ok-button");
    ASSERT_EQ(p.Counted("groups").size(), 3u);
    // Delete asks with the group's name; Cancel keeps the group.
    p.Click("item.delete-button");
    EXPECT_EQ(p.Counted("boxes"), std::vector<std::string>{"box \"Delete the filter group \\\"bgroup\\\" ?\""});
    p.Click("Cancel");
    EXPECT_TRUE(p.Counted("boxes").empty());
    EXPECT_EQ(p.Counted("groups").size(), 3u);
    // The same name again with another filter asks before replacing it; editing a group replaces it silently.
    p.Click("item.new-button");
    p.Ask("set title c*");
    p.Ask("set filter_name_field bgroup");
    p.Click("item.ok-button");
    EXPECT_EQ(p.Counted("boxes"),
              std::vector<std::string>{"box \"A filter group of this name exists already. Replace it?\""});
    p.Click("OK");
    EXPECT_TRUE(p.Counted("boxes").empty());
    std::vector<std::string> groups = p.Counted("groups");
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[2].substr(0, 27), "group \"bgroup\" \"title='c*' ");
    EXPECT_EQ(Titles(p.Counted("lines")), std::vector<std::string>{"cherry"});
    p.Click("item.edit-button");
    EXPECT_EQ(p.Ask("where filter_dialog_label").find("none"), std::string::npos);  // the dialog is up
    p.Ask("set title z*");
    p.Click("item.ok-button");
    EXPECT_TRUE(p.Counted("boxes").empty());
    groups = p.Counted("groups");
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[2].substr(0, 27), "group \"bgroup\" \"title='z*' ");
    EXPECT_TRUE(p.Counted("lines").empty());  // "Zebra" has a capital Z

    // Deleting the group in use highlights "All annotations" and shows all of them again, not what the
    // deleted group let through.
    p.Click("item.delete-button");
    EXPECT_EQ(p.Counted("boxes"), std::vector<std::string>{"box \"Delete the filter group \\\"bgroup\\\" ?\""});
    p.Click("OK");
    EXPECT_TRUE(p.Counted("boxes").empty());
    EXPECT_EQ(p.Counted("groups").size(), 2u);
    EXPECT_EQ(p.Counted("lines").size(), 7u);

    // Cancelling the filter dialog changes nothing either.
    p.Click("item.new-button");
    p.Ask("dialog cancel-button");
    // The group is still unsaved: closing asks, and not saving goes on to close.
    p.Choose("File", "Close");
    EXPECT_EQ(p.Counted("boxes"),
              std::vector<std::string>{"box \"The filter groups of \\\"(Untitled)\\\" have changed. Save them?\""});
    p.Click("Help");
    EXPECT_EQ(p.Until("message 3"), "message 3 ||0");
    p.Ask("quit");
}

// Two readers' annotation windows with the same group file open: a save keeps the groups the other saved
// since, and the window then lists them too.
TEST(AwinProbeTest, GroupFileSavedByTwoWindowsKeepsBoth) {
    std::string priv = MakeScratchDir("private"), pub = MakeScratchDir("public");
    Probe a({kBooks, priv, pub});
    a.Click("item.new-button");
    a.Ask("set title zero*");
    a.Ask("set filter_name_field g0");
    a.Ask("dialog ok-button");
    a.Ask("file 2 shared");
    a.Click("item.new-button");
    a.Ask("set title a*");
    a.Ask("set filter_name_field agroup");
    a.Ask("dialog ok-button");
    ASSERT_EQ(a.Counted("groups").size(), 4u);

    // The second window opens the file, adds a group and saves (it is clicked while it lies on top).
    Probe b({kBooks, priv, pub});
    b.Ask("file 1 shared");
    ASSERT_EQ(b.Counted("groups").size(), 3u);
    b.Click("item.new-button");
    b.Ask("set title b*");
    b.Ask("set filter_name_field bgroup");
    b.Ask("dialog ok-button");
    b.Ask("command save");
    std::vector<std::string> bGroups = b.Counted("groups");
    ASSERT_EQ(bGroups.size(), 4u);
    EXPECT_EQ(bGroups[3].substr(0, 15), "group \"bgroup\" ");

    // The first window saves its own addition: the file keeps B's group, and the window lists it.
    a.Ask("command save");
    std::vector<std::pair<std::string, AwinFilter>> saved;
    ASSERT_EQ(AWINreadGroups((priv + "/filters/shared").c_str(), &saved), 0);
    std::string names;
    for (const auto& g : saved) names += g.first + " ";
    EXPECT_EQ(names, "g0 bgroup agroup ");
    std::vector<std::string> aGroups = a.Counted("groups");
    ASSERT_EQ(aGroups.size(), 5u);
    EXPECT_EQ(aGroups[3].substr(0, 15), "group \"bgroup\" ");
    EXPECT_EQ(aGroups[4].substr(0, 15), "group \"agroup\" ");
    EXPECT_TRUE(a.Counted("boxes").empty());
    a.Ask("quit");
    b.Ask("quit");
}

// A save that fails leaves the groups unsaved: the question before closing still comes, and its Save that
// fails keeps the window open with its groups. Once the file can be written, the same close saves and goes.
TEST(AwinProbeTest, AFailedSaveKeepsTheGroupsUnsavedAndTheWindowOpen) {
    std::string priv = MakeScratchDir("private"), pub = MakeScratchDir("public");
    Probe p({kBooks, priv, pub});
    auto addGroup = [&](const std::string& name, const std::string& title) {
        p.Click("item.new-button");
        p.Ask("set title " + title);
        p.Ask("set filter_name_field " + name);
        p.Ask("dialog ok-button");
    };
    addGroup("bgroup", "b*");
    p.Ask("file 2 mine");
    const std::string file = priv + "/filters/mine";
    ASSERT_NE(ReadFile(file).find("bgroup"), std::string::npos);
    addGroup("cgroup", "c*");
    // A folder where the file was: File > Save cannot write the groups.
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    const std::string failed = "box \"Cannot write the filter group file " + file + ": Is a directory.\"";
    p.Ask("command save");
    EXPECT_EQ(p.Counted("boxes"), std::vector<std::string>{failed});
    p.Click("OK");
    const std::string question = "box \"The filter groups of \\\"mine\\\" have changed. Save them?\"";
    // Closing asks; its Save fails too, and the window stays with both groups.
    p.Choose("File", "Close");
    ASSERT_EQ(p.Counted("boxes"), std::vector<std::string>{question});
    p.Click("OK");
    EXPECT_EQ(p.Counted("boxes"), std::vector<std::string>{failed});
    p.Click("OK");
    EXPECT_TRUE(p.Counted("boxes").empty());
    EXPECT_EQ(p.Counted("groups").size(), 4u);
    EXPECT_EQ(p.closes, 0);
    // Room made: the same close saves them and goes on.
    ASSERT_EQ(rmdir(file.c_str()), 0);
    p.Choose("File", "Close");
    ASSERT_EQ(p.Counted("boxes"), std::vector<std::string>{question});
    p.Click("OK");
    EXPECT_EQ(p.Until("message 3"), "message 3 ||0");
    std::vector<std::pair<std::string, AwinFilter>> saved;
    ASSERT_EQ(AWINreadGroups(file.c_str(), &saved), 0);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].first, "cgroup");
    p.Ask("quit");
}
