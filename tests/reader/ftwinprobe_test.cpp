// The book window in the probe program with a sample book's text and contents side by side, driven from
// outside by xdotool as a user would: menu commands, the print and export dialogs (with the overwrite
// question), the annotation naming and deletion dialogs, and the sash between the panes.
#include "gui/support/guitest.h"
#include "probeprocess.h"
#include "support/readerdrive.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kSamples = std::string(TAVORIN_BINARY_DIR) + "/samples";

typedef std::pair<int, int> Point;

// The probe; besides the places readerdrive remembers, the panes, the sash and the dialog's label.
struct Probe : PlacesProbe {
    std::vector<std::vector<int>> panes;
    Point sash{-1, -1};
    std::string label;  // the dialog's label from the last "places"
    explicit Probe(const std::vector<std::string>& args) : PlacesProbe(args) {}

  protected:
    void Seen(const std::string& line) override {
        // Each line in the log, so that a test stopped by its timeout shows how far it came.
        fprintf(stderr, "probe: %s\n", line.c_str());
        PlacesProbe::Seen(line);
        std::istringstream words(line);
        std::string kind, name;
        int x, y, w, h;
        words >> kind;
        if (kind == "pane") {
            if (words >> name >> x >> y >> w >> h) panes.push_back({x, y, w, h});
        } else if (kind == "label") {
            label = line.substr(6);
        } else if (kind == "sash") {
            if (words >> x >> y) sash = {x, y};
        }
    }
};

// Waits for the dialog on the screen and learns where its widgets are.
void Places(Probe& p) {
    for (auto it = p.places.begin(); it != p.places.end();)
        it = it->first.rfind("place ", 0) == 0 ? p.places.erase(it) : std::next(it);
    p.Send("places");
    ASSERT_EQ(p.Until("places"), "places");
}

void Click(Probe& p, const std::string& place) {
    ASSERT_TRUE(p.places.count("place " + place)) << place;
    ClickAt(p.places["place " + place]);
}

// Types into the field at a place: click, erase what is there, type.
void TypeInto(Probe& p, const std::string& place, const std::string& text) {
    Click(p, place);
    std::vector<std::string> keys = {"key", "--delay", "2", "End"};
    keys.insert(keys.end(), 100, "BackSpace");
    ASSERT_EQ(Xdotool(keys), 0);
    ASSERT_EQ(Xdotool({"type", "--delay", "5", text}), 0);
}

// The sample library's manual, seen through a scratch collection that also holds the reader's text sheet
// (sheets are read from inside the collection), with the manual's query functions in the lookup panel.
std::vector<std::string> SampleBook() {
    std::string coll = MakeScratchDir("ftwin-sample");
    RunCommand("ln -sfn '" + kSamples + "/books' '" + coll + "/books'");
    WriteFile(coll + "/tavbook.v", ReadFile(std::string(TAVORIN_SOURCE_DIR) + "/samples/styles/tavbook.v"));
    WriteFile(coll + "/tochtml.tv", ReadFile(kSamples + "/books/manual/styles/tochtml.tv"));
    return {"ftwin", "defs", kSamples + "/books/manual/manual.qrs", "book", coll, "manual", coll + "/tavbook.v",
            "tochtml", coll + "/tochtml.tv"};
}

}  // namespace

// Menu commands reach the owner; the print dialog sends its contents request, the chosen file and the
// option, then its dismissal; the export dialog asks before replacing a file, and declining sends only the
// dismissal; the annotation dialog sends the typed name with the chosen link and access, Cancel nothing;
// the deletion question sends its confirmation.
TEST(FtwinProbeTest, MenusAndDialogsFromOutside) {
    Probe p(SampleBook());
    ASSERT_EQ(p.Until("window ").rfind("window ", 0), 0u);

    Choose(p, "View", "Hide_Contents");
    EXPECT_EQ(p.Until("message"), "message 0 24 1");
    Choose(p, "View", "Show_Contents");
    EXPECT_EQ(p.Until("message"), "message 0 23 1");
    Choose(p, "Help", "On_Book_Window");
    EXPECT_EQ(p.Until("message"), "message 15 \"ftwin\"");
    Choose(p, "Edit", "Copy_Text");
    EXPECT_EQ(p.Until("message"), "message 0 8 1");

    // Print to a file, with the annotations option.
    p.Send("dialoglist paper.v,draft.v");
    p.Until("dialoglist");
    Choose(p, "File", "Print...");
    EXPECT_EQ(p.Until("message"), "message 5 1");
    Places(p);
    EXPECT_EQ(p.label, "No_sections_to_choose_from:_the_whole_book_is_printed");
    Click(p, "target2");
    Click(p, "option");
    TypeInto(p, "file", "/tmp/out.ps");
    Click(p, "ok");
    EXPECT_EQ(p.Until("message"), "message 3 \"paper.v\" \"/tmp/out.ps\" 1");
    EXPECT_EQ(p.Line(), "message 5 0");
    // To the printer: no file. Cancel sends only the dismissal.
    Choose(p, "File", "Print...");
    EXPECT_EQ(p.Until("message"), "message 5 1");
    Places(p);
    Click(p, "target1");
    Click(p, "ok");
    EXPECT_EQ(p.Until("message"), "message 3 \"paper.v\" - 1");
    EXPECT_EQ(p.Line(), "message 5 0");
    Choose(p, "File", "Print...");
    p.Until("message 5 1");
    Places(p);
    Click(p, "cancel");
    EXPECT_EQ(p.Until("message"), "message 5 0");

    // Export to an existing file: asked first; "no" sends only the dismissal, "yes" the export.
    std::string existing = MakeScratchDir("export") + "/old.txt";
    WriteFile(existing, "keep me");
    for (const char* answer : {"no", "yes"}) {
        Choose(p, "File", "Export...");
        EXPECT_EQ(p.Until("message"), "message 5 1");
        Places(p);
        Click(p, "target2");
        TypeInto(p, "file", existing);
        Click(p, "ok");
        Places(p);
        if (std::string(answer) == "no") {
            p.Send("screenshot ftwin-question.png");
            EXPECT_EQ(p.Until("screenshot "), "screenshot 0");
        }
        Click(p, answer);
        if (std::string(answer) == "yes") {
            EXPECT_EQ(p.Until("message"), "message 4 19 \"" + existing + "\"");
        }
        EXPECT_EQ(p.Until("message"), "message 5 0");
    }
    // Export to the clipboard: no question, no file.
    Choose(p, "File", "Export...");
    p.Until("message 5 1");
    Places(p);
    Click(p, "target1");
    Click(p, "ok");
    EXPECT_EQ(p.Until("message"), "message 4 19 -");
    EXPECT_EQ(p.Line(), "message 5 0");

    // Naming an annotation: second link kind, public access, a typed name.
    p.Send("annotdialog bookmark 1 0 old name");
    Places(p);
    EXPECT_EQ(p.label, "Name_of_the_bookmark:");
    Click(p, "link2");
    Click(p, "access2");
    TypeInto(p, "name", "Harbour");
    p.Send("screenshot ftwin-annot.png");
    EXPECT_EQ(p.Until("screenshot "), "screenshot 0");
    Click(p, "ok");
    EXPECT_EQ(p.Until("message"), "message 6 \"Harbour\" -2");
    // Cancel sends nothing; the state keeps the last toggles. Return in the field answers like OK.
    p.Send("annotdialog note 0 1");
    Places(p);
    EXPECT_EQ(p.places.count("place link1"), 0u);  // no link choice asked for
    Click(p, "access1");
    Click(p, "cancel");
    p.Send("annotdialog note 0 1");
    Places(p);
    EXPECT_EQ(p.label, "Name:");
    TypeInto(p, "name", "Tide");
    ASSERT_EQ(Xdotool({"key", "Return"}), 0);
    EXPECT_EQ(p.Until("message"), "message 6 \"Tide\" -1");

    // Deleting an annotation: the question's "yes" confirms.
    p.Send("confirm note Tide");
    Places(p);
    Click(p, "yes");
    EXPECT_EQ(p.Until("message"), "message 9");

    // Annotation kinds added at run time are chosen from the menu.
    p.Send("annotitem 11 New_Note");
    p.Until("annotitem");
    Choose(p, "Annotations", "New_Note");
    EXPECT_EQ(p.Until("message"), "message 11 1");

    p.Send("screenshot ftwin-window.png");
    EXPECT_EQ(p.Until("screenshot "), "screenshot 0");
    p.Send("quit");
}

// Both panes side by side; a drag of the sash moves it, one pane growing as the other shrinks; the
// contents position puts the panes one above the other.
TEST(FtwinProbeTest, PanesAndSash) {
    Probe p(SampleBook());
    ASSERT_EQ(p.Until("window ").rfind("window ", 0), 0u);
    p.Send("panes");
    ASSERT_EQ(p.Until("panes"), "panes");
    ASSERT_EQ(p.panes.size(), 2u);
    std::vector<int> left = p.panes[0], right = p.panes[1];
    EXPECT_LT(left[0] + left[2], right[0]);  // side by side
    EXPECT_EQ(left[1], right[1]);
    ASSERT_GE(p.sash.first, 0);
    p.Send("screenshot ftwin-panes.png");
    EXPECT_EQ(p.Until("screenshot "), "screenshot 0");

    int x = p.sash.first, y = p.sash.second;
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "mousemove",
                       std::to_string(x + 30), std::to_string(y), "mousemove", std::to_string(x + 80),
                       std::to_string(y), "sleep", "0.3", "mouseup", "1"}),
              0);
    p.panes.clear();
    p.Send("panes");
    ASSERT_EQ(p.Until("panes"), "panes");
    ASSERT_EQ(p.panes.size(), 2u);
    EXPECT_GT(p.panes[0][2], left[2] + 40) << "the contents pane grows";
    EXPECT_LT(p.panes[1][2], right[2] - 40) << "the text pane shrinks";
    p.Send("screenshot ftwin-sash.png");
    EXPECT_EQ(p.Until("screenshot "), "screenshot 0");

    p.Send("tocpos 0");
    EXPECT_EQ(p.Until("tocpos"), "tocpos 0");
    p.panes.clear();
    p.Send("panes");
    p.Until("panes");
    ASSERT_EQ(p.panes.size(), 2u);
    EXPECT_LT(p.panes[0][1], p.panes[1][1]);  // one above the other
    EXPECT_EQ(p.panes[0][0], p.panes[1][0]);
    p.Send("quit");
}

// The embedded window in a host form: its menus work, the lookup panel hides and shows, and destroying
// the host calls the window's close callback.
TEST(FtwinProbeTest, EmbeddedWindow) {
    std::vector<std::string> args = SampleBook();
    args.insert(args.begin() + 1, "embedded");
    Probe p(args);
    ASSERT_EQ(p.Until("window ").rfind("window ", 0), 0u);
    Choose(p, "Search", "Hide_Lookup_Panel");
    p.Send("lookup");
    EXPECT_EQ(p.Until("lookup"), "lookup 0 0");
    Choose(p, "Search", "Show_Lookup_Panel");
    p.Send("lookup");
    EXPECT_EQ(p.Until("lookup"), "lookup 1 1");
    Choose(p, "File", "Close");
    EXPECT_EQ(p.Until("message"), "message 0 2 1");
    p.Send("screenshot ftwin-embedded.png");
    EXPECT_EQ(p.Until("screenshot "), "screenshot 0");
    p.Send("destroyhost");
    EXPECT_EQ(p.Line(), "closed");
    EXPECT_EQ(p.Line(), "destroyed");
    p.Send("quit");
}
