// The framework seen from outside: the probe program drives it on a private X server, and the X tools of
// any user (xrdb, xprop, xwininfo, xwd) check what it left on the server and on disk.
#include "support/guitest.h"
#include "ownchild.h"
#include "probeprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kProbe = std::string(TAVORIN_BINARY_DIR) + "/tools/gui_probe/gui_probe";

// The probe with a pipe to its standard input and one from its standard output.
struct Probe : ProbeProcess {
    explicit Probe(const std::vector<std::string>& args) : ProbeProcess(kProbe, args) {}
};

std::string Home() { return getenv("HOME"); }

}  // namespace

TEST(ProbeTest, ResourceFileSavedWholeAndKept) {
    std::vector<std::string> args;
    for (int k = 1; k <= 5; k++) args.insert(args.end(), {"resource", "k" + std::to_string(k), "first"});
    Probe first(args);
    EXPECT_EQ(first.Wait(), 0);
    std::string firstFile = ReadFile(Home() + "/.Xxol");
    // Five "mvt." keys, in a file the X resource tools read.
    int status = -1;
    std::string parsed = RunCommand("xrdb -n '" + Home() + "/.Xxol' | sort", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(parsed, "mvt.k1:\tfirst\nmvt.k2:\tfirst\nmvt.k3:\tfirst\nmvt.k4:\tfirst\nmvt.k5:\tfirst\n");

    // A second run keeps the first file as ".Xxol.old".
    Probe second({"resource", "k1", "second", "resource", "k6", "x", "save-loop", "3"});
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(ReadFile(Home() + "/.Xxol.old").empty(), false);
    EXPECT_NE(ReadFile(Home() + "/.Xxol").find("mvt.k1:\tsecond"), std::string::npos);

    // Killed in the middle of a save loop: the file is one whole save, never a part of one.
    args.insert(args.end(), {"save-loop", "1000000"});
    Probe crash(args);
    EXPECT_EQ(crash.Line(), "resource k1");
    // Let some saves happen; the check below holds wherever the kill lands.
    usleep(300 * 1000);
    ASSERT_TRUE(SignalOwnChild(crash.pid(), SIGKILL));
    crash.Wait();
    std::string after = RunCommand("xrdb -n '" + Home() + "/.Xxol' | sort", &status);
    EXPECT_EQ(status, 0);
    for (int k = 1; k <= 5; k++) EXPECT_NE(after.find("mvt.k" + std::to_string(k) + ":"), std::string::npos) << after;
    EXPECT_NE(after.find("mvt.k6:\tx"), std::string::npos) << after;
    std::string file = ReadFile(Home() + "/.Xxol");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.back(), '\n');
}

TEST(ProbeTest, HelpRequestAndTopLevelWindow) {
    Probe help({"help", "top,f,ok"});
    EXPECT_EQ(help.Wait(), 0);
    // (xprop shows the text without its terminating NUL byte, which the in-process test checks.)
    EXPECT_EQ(RunCommand("xprop -root HELP_REQUEST"),
              "HELP_REQUEST(STRING) = \"command='view' client='mvt' book='mvt' keyname='ID' keyvalue='top,f,ok'\"\n");

    Probe window({"window", "w", "Probe Title", "hints", "300", "200", "200", "100", "0", "0", "map", "close-wait"});
    std::string mapped = window.Until("map ");
    ASSERT_EQ(mapped.rfind("map 0x", 0), 0u) << mapped;
    std::string id = mapped.substr(4);
    std::string line = window.Line();
    ASSERT_EQ(line, "close-wait " + id);
    // Found under its title; its normal hints are what the probe asked for.
    std::string tree = RunCommand("xwininfo -root -tree | grep '\"Probe Title\"'");
    EXPECT_NE(tree.find(id + " \"Probe Title\": (\"w\" "), std::string::npos) << tree;
    EXPECT_NE(tree.find(")  300x200+"), std::string::npos) << tree;
    std::string hints = RunCommand("xprop -id " + id + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 200 by 100"), std::string::npos) << hints;
    EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
    // The window manager's close request from another client reaches the close callback.
    SendDeleteWindow((Window)strtoul(id.c_str(), nullptr, 16));
    EXPECT_EQ(window.Line(), "closed");
    EXPECT_EQ(window.Wait(), 0);
}

TEST(ProbeTest, ScreenshotOfTheAboutBox) {
    Probe about({"about", "A probe of the GUI framework:\nthe about box with its picture,\ntext and button.", "tree",
                 "wait-line"});
    std::string line = about.Until("about ");
    ASSERT_EQ(line.rfind("about 0x", 0), 0u) << line;
    std::string tree = about.Until("waiting");
    // Kept for people to look at, beside the test's build folder.
    std::string dir = std::string(TEST_BINARY_DIR) + "/artefacts";
    RunCommand("mkdir -p '" + dir + "'");
    int status = -1;
    RunCommand("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '" + dir + "/about-box.png'", &status);
    EXPECT_EQ(status, 0);
    // The picture is in the middle of the screen: the window there is the about box.
    std::string info = RunCommand("xwininfo -id " + line.substr(6));
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    about.Go();
    EXPECT_EQ(about.Wait(), 0);
}

namespace {

// A binary PPM of 8-bit samples: width, height and the RGB bytes, or width 0 when it is not one.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;
    explicit Picture(const std::string& ppm) {
        int maxval = 0, used = 0;
        if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &used) != 3 || maxval != 255 ||
            ppm.size() != (size_t)used + 1 + (size_t)width * height * 3) {
            width = 0;
            return;
        }
        rgb = ppm.substr((size_t)used + 1);
    }
    unsigned long At(int x, int y) const {
        const unsigned char* p = (const unsigned char*)rgb.data() + ((size_t)y * width + x) * 3;
        return (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2];
    }
};

}  // namespace

TEST(ProbeTest, ScreenshotOfTheDrawnScene) {
    Probe scene({"scene", "wait-line"});
    std::string line = scene.Until("scene ");
    ASSERT_EQ(line.rfind("scene 0x", 0), 0u) << line;
    std::string id = line.substr(6);
    ASSERT_EQ(scene.Until("waiting"), "waiting");
    std::string dir = std::string(TEST_BINARY_DIR) + "/artefacts";
    RunCommand("mkdir -p '" + dir + "'");
    int status = -1;
    std::string ppm = RunCommand("xwd -silent -nobdrs -id " + id + " | xwdtopnm 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    // Kept for people to look at, beside the test's build folder.
    RunCommand("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '" + dir + "/probe-scene.png'");
    scene.Go();
    EXPECT_EQ(scene.Wait(), 0);

    // The window as another client reads it back: each thing where the probe says it drew it.
    Picture shot(ppm);
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 200);
    const struct {
        int x, y;
        unsigned long rgb;
        const char* what;
    } kPoints[] = {
        {300, 30, 0xffffff, "background"},      {10, 10, 0x000080, "line start"},
        {150, 60, 0x000080, "line end"},         {160, 189, 0x000080, "wide line"},
        {160, 191, 0x000080, "wide line"},      {160, 186, 0xffffff, "above the wide line"},
        {170, 10, 0xc03020, "fill corner"},      {230, 60, 0xc03020, "fill, inclusive corner"},
        {231, 61, 0xffffff, "past the fill"},    {240, 100, 0x000080, "image origin"},
        {250, 120, 0x285080, "image (10, 20)"},  {303, 163, 0xfcfc80, "image (63, 63)"},
        {304, 164, 0xffffff, "past the image"},
    };
    for (const auto& p : kPoints) EXPECT_EQ(shot.At(p.x, p.y), p.rgb) << p.what << " at " << p.x << "," << p.y;
    // The text: black glyph pixels on white in its band, and no other colour.
    int black = 0, other = 0;
    for (int y = 78; y <= 93; y++)
        for (int x = 10; x < 10 + 19 * 6; x++) {
            unsigned long c = shot.At(x, y);
            if (c == 0) black++;
            else if (c != 0xffffff) other++;
        }
    EXPECT_GT(black, 19 * 8);
    EXPECT_LT(black, 19 * 6 * 16 / 2);
    EXPECT_EQ(other, 0);
}
