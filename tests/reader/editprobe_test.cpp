// The text window in the probe program, driven from outside by xdotool as a user would: menu items
// clicked, keys typed into a read-only and an editable text; the probe prints what the owner receives.
#include "gui/support/guitest.h"
#include "probeprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kProbe = std::string(TAVORIN_BINARY_DIR) + "/tools/reader_probe/reader_probe";

// The probe; the places it prints ("menu File", "item Close", "textarea") are remembered on the way.
struct Probe : ProbeProcess {
    std::map<std::string, std::pair<int, int>> places;
    explicit Probe(const std::vector<std::string>& args) : ProbeProcess(kProbe, args, "<eof>") {}
    void Send(const std::string& command) { ASSERT_TRUE(Say(command)); }

  protected:
    void Seen(const std::string& line) override {
        std::istringstream words(line);
        std::string kind, name;
        int x, y;
        words >> kind;
        if (kind == "menu" || kind == "item") {
            if (words >> name >> x >> y) places[kind + " " + name] = {x, y};
        } else if (kind == "textarea") {
            if (words >> x >> y) places[kind] = {x, y};
        }
    }
};

int Xdotool(const std::vector<std::string>& args) {
    pid_t child = fork();
    if (child == 0) {
        std::vector<std::string> all = {"xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execvp("xdotool", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ClickAt(const std::pair<int, int>& place) {
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(place.first), std::to_string(place.second), "click", "1"}), 0);
}

// Opens a menu by its label and clicks one of its items.
void Choose(Probe& p, const std::string& menu, const std::string& item) {
    ASSERT_TRUE(p.places.count("menu " + menu)) << menu;
    ClickAt(p.places["menu " + menu]);
    ASSERT_EQ(p.Until("posted " + menu), "posted " + menu);
    // The item lines follow the posted line at once.
    while (!p.places.count("item " + item)) ASSERT_NE(p.Line(), "<eof>");
    ClickAt(p.places["item " + item]);
    p.places.erase("item " + item);
}

// Asks for the text until it is `expected` or the probe has answered `tries` times.
std::string TextAfter(Probe& p, const std::string& expected, int tries) {
    std::string got;
    for (int i = 0; i < tries; i++) {
        p.Send("text");
        got = p.Until("text ");
        if (got == expected) break;
    }
    return got;
}

}  // namespace

TEST(EditProbeTest, MenusAndTypingFromOutside) {
    Probe p({"edit", "readonly"});
    ASSERT_EQ(p.Until("window ").rfind("window ", 0), 0u);

    Choose(p, "File", "Close");
    EXPECT_EQ(p.Until("message"), "message 3");
    EXPECT_EQ(p.Line(), "message 0");
    Choose(p, "Help", "On_Text_Window");
    EXPECT_EQ(p.Until("message"), "message 1 edit");

    // Read-only: typed keys leave the text empty. The editable case after it, typed the same way, shows
    // that the keys do reach the text.
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(p.places["textarea"].first),
                       std::to_string(p.places["textarea"].second), "click", "1", "type", "--delay", "5", "abc"}),
              0);
    p.Send("text");
    EXPECT_EQ(p.Until("text "), "text \"\"");
    p.Send("editable 1");
    p.Until("editable");
    ASSERT_EQ(Xdotool({"type", "--delay", "5", "xy"}), 0);
    EXPECT_EQ(TextAfter(p, "text \"xy\"", 50), "text \"xy\"");
    // A screenshot of the window with its text, to look at (in the test's working folder).
    p.Send("screenshot edit-window.png");
    EXPECT_EQ(p.Until("screenshot "), "screenshot 0");
    p.Send("quit");
}
