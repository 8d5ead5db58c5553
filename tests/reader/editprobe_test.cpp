// The text window in the probe program, driven from outside by xdotool as a user would: menu items
// clicked, keys typed into a read-only and an editable text; the probe prints what the owner receives.
#include "gui/support/guitest.h"
#include "probeprocess.h"
#include "support/readerdrive.h"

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

// Asks for the text until it is `expected` or the probe has answered `tries` times.
std::string TextAfter(PlacesProbe& p, const std::string& expected, int tries) {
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
    PlacesProbe p({"edit", "readonly"});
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
