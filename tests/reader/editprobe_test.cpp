// The text window in the probe program, driven from outside by xdotool as a user would: menu items
// clicked, keys typed into a read-only and an editable text; the probe prints what the owner receives.
#include "gui/support/guitest.h"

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

struct Probe {
    pid_t pid = -1;
    int in = -1;
    FILE* out = nullptr;
    std::map<std::string, std::pair<int, int>> places;  // "menu File", "item Close", "textarea"
    explicit Probe(std::vector<std::string> args) {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            args.insert(args.begin(), kProbe);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(kProbe.c_str(), argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fdopen(fromChild[0], "r");
    }
    ~Probe() {
        if (in >= 0) close(in);
        if (out) fclose(out);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // The next line; places are remembered on the way.
    std::string Line() {
        char buf[4096];
        if (!out || !fgets(buf, sizeof buf, out)) return "<eof>";
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        std::istringstream words(s);
        std::string kind, name;
        int x, y;
        words >> kind;
        if (kind == "menu" || kind == "item") {
            if (words >> name >> x >> y) places[kind + " " + name] = {x, y};
        } else if (kind == "textarea") {
            if (words >> x >> y) places[kind] = {x, y};
        }
        return s;
    }
    // Lines up to the first that begins with `prefix`, which is returned.
    std::string Until(const std::string& prefix) {
        for (;;) {
            std::string s = Line();
            if (s == "<eof>" || s.rfind(prefix, 0) == 0) return s;
        }
    }
    void Send(const std::string& command) {
        std::string line = command + "\n";
        ASSERT_EQ(write(in, line.data(), line.size()), (ssize_t)line.size());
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
