// Without an X server: a GUI process whose display cannot be opened ends with status 1 and says why, the
// request engine, which never has a display, carries none of the display side, and the dialogs' placement
// arithmetic.
#include "support/guitest.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gui/dialog.h"
#include "gui/gui.h"

namespace {

// A display that no server answers: an absolute socket path under a folder that does not exist.
const char* kNowhere = "unix:/nonexistent-tavorin/X0";

bool HasDisplaySymbols(const std::string& binary, std::string* found) {
    // Xlib, Xt and Motif entry points, and the framework's own classes.
    *found = RunCommand("nm -C '" + binary +
                        "' | grep -E ' (XOpenDisplay|XtOpenDisplay|XtAppCreateShell|XmCreateMessageDialog|"
                        "Pg::Pg|WinObj::WinObj|Dialog::Dialog)\\b' | head -5");
    return !found->empty();
}

}  // namespace

TEST(NoDisplay, ApplicationObjectEndsTheProcessWithStatusOne) {
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        dup2(err[1], 2);
        setenv("DISPLAY", kNowhere, 1);
        InitBase();
        ERRrouteErrors(nullptr, stderr);
        new Pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
        _exit(0);  // not reached
    }
    close(err[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(text.find(std::string("Cannot open the X display \"") + kNowhere + "\""), std::string::npos) << text;

    // The probe program says the same.
    int probeStatus = -1;
    std::string out = RunCommand(std::string("DISPLAY='") + kNowhere + "' '" + TAVORIN_BINARY_DIR +
                                     "/tools/gui_probe/gui_probe' tree 2>&1",
                                 &probeStatus);
    EXPECT_EQ(probeStatus, 1);
    EXPECT_NE(out.find("Cannot open the X display"), std::string::npos) << out;
}

TEST(NoDisplay, RequestEngineCarriesNoDisplaySide) {
    std::string found;
    EXPECT_FALSE(HasDisplaySymbols(std::string(TAVORIN_BINARY_DIR) + "/src/gateway/tavorin-engine", &found)) << found;
    // The same scan finds them where they are.
    EXPECT_TRUE(HasDisplaySymbols(std::string(TAVORIN_BINARY_DIR) + "/tools/gui_probe/gui_probe", &found));
}

TEST(DialogPlaceTest, CentredOnThePointAndKeptOnTheScreen) {
    struct {
        int point, size, screen, expected;
    } kCases[] = {{500, 100, 1024, 450}, {10, 100, 1024, 0}, {1000, 100, 1024, 924}, {500, 2000, 1024, -976}};
    for (const auto& c : kCases) EXPECT_EQ(DialogPlace(c.point, c.size, c.screen), c.expected) << c.point;
}
