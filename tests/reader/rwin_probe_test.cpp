// The raster window with a figure in its frame, driven from outside by xdotool: its zoom, frame, option and
// help menus reach the owner as the window's messages, the owner's answers change what is sensitive, and
// the print dialog sends nothing for the printer or the typed file name; the owner's job is rendered by
// ghostscript.
#include "../gui/support/guitest.h"
#include "reader/rwin.h"
#include "support/readerdrive.h"

#include <string>
#include <vector>

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

// A 120 x 80 picture of few colours: a checkerboard of four with a white disc and a black border.
std::string WriteFigure(const std::string& dir) {
    const unsigned char colours[6][3] = {{200, 30, 30}, {30, 160, 40}, {40, 60, 200},
                                         {240, 220, 40}, {255, 255, 255}, {0, 0, 0}};
    std::string ppm = "P6\n120 80\n255\n";
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 120; x++) {
            int c = (x / 20 + y / 20) % 4;
            if ((x - 60) * (x - 60) + (y - 40) * (y - 40) < 400) c = 4;
            if (x == 0 || y == 0 || x == 119 || y == 79) c = 5;
            ppm.append((const char*)colours[c], 3);
        }
    WriteFile(dir + "/figure.ppm", ppm);
    return dir + "/figure.ppm";
}

std::string State(PlacesProbe& p, const std::string& command) {
    p.Send("state " + command);
    return p.Until("state " + command + " ");
}

std::string Artefacts() {
    std::string dir = std::string(TEST_BINARY_DIR) + "/artefacts";
    RunCommand("mkdir -p " + dir);
    return dir;
}

}  // namespace

TEST(RwinTest, FrameGadgetsFollowTheCurrentFrame) {
    struct Case {
        int current, count;
        bool first, previous, next;
    } cases[] = {
        {1, 1, false, false, false}, {2, 3, true, true, true}, {1, 3, false, false, true},
        {3, 3, true, true, false},   {0, 0, false, false, false},
    };
    for (const Case& c : cases) {
        RwinFrameGadgets g = RWINframeGadgets(c.current, c.count);
        EXPECT_EQ(g.first, c.first) << c.current << "/" << c.count;
        EXPECT_EQ(g.previous, c.previous) << c.current << "/" << c.count;
        EXPECT_EQ(g.next, c.next) << c.current << "/" << c.count;
    }
}

TEST(RwinProbeTest, FlagsHideWhatTheWindowDoesNotOffer) {
    std::string dir = MakeScratchDir("rwinflags");
    std::string figure = WriteFigure(dir);
    // flags: print, reset, zoom menu, frame menu, options menu (managed 1 or 0)
    struct Case {
        const char* flags;
        int print, reset, zoom, frame, options;
    } cases[] = {{"1", 1, 0, 0, 0, 0}, {"3", 1, 1, 1, 0, 0}, {"7", 1, 1, 1, 0, 1}, {"15", 1, 1, 1, 1, 1},
                 {"8", 0, 0, 0, 1, 0}};
    for (const Case& c : cases) {
        PlacesProbe p({"rwin", c.flags, figure, dir + "/job.ps"});
        ASSERT_EQ(p.Until("window ").rfind("window ", 0), 0u);
        auto managed = [&](const std::string& command) {
            std::string line = State(p, command);
            return line.size() > command.size() + 7 ? line[command.size() + 7] - '0' : -1;
        };
        EXPECT_EQ(managed("print"), c.print) << c.flags;
        EXPECT_EQ(managed("reset"), c.reset) << c.flags;
        EXPECT_EQ(managed("menu:zoom"), c.zoom) << c.flags;
        EXPECT_EQ(managed("menu:frame"), c.frame) << c.flags;
        EXPECT_EQ(managed("menu:options"), c.options) << c.flags;
        EXPECT_EQ(managed("close"), 1) << c.flags;
        p.Send("quit");
    }
}

TEST(RwinProbeTest, MenusReachTheOwnerAndItsAnswersShowInTheMenus) {
    std::string dir = MakeScratchDir("rwinmenus");
    PlacesProbe p({"rwin", "15", WriteFigure(dir), dir + "/job.ps"});
    ASSERT_EQ(p.Until("image "), "image 0 120x80");
    ASSERT_EQ(p.Until("window ").rfind("window ", 0), 0u);

    // Zoom in twice and once more: above 400 per cent the owner disables "zoom-in".
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(ChooseItem(p, "Zoom", "Zoom_In"));
        EXPECT_EQ(p.Until("message"), "message 9 200");
    }
    EXPECT_EQ(State(p, "zoom-in"), "state zoom-in 1 0");
    p.Send("screenshot " + Artefacts() + "/rwin-zoomed.png");
    EXPECT_EQ(p.Until("screenshot "), "screenshot 0");
    ASSERT_TRUE(ChooseItem(p, "Zoom", "Zoom_Out"));
    EXPECT_EQ(p.Until("message"), "message 9 50");
    EXPECT_EQ(State(p, "zoom-in"), "state zoom-in 1 1");
    ASSERT_TRUE(ChooseItem(p, "File", "Reset"));
    EXPECT_EQ(p.Until("message"), "message 5 0");

    // The owner started at frame 1 of 3: only "next" can be chosen, then all three.
    EXPECT_EQ(State(p, "first"), "state first 1 0");
    EXPECT_EQ(State(p, "previous"), "state previous 1 0");
    ASSERT_TRUE(ChooseItem(p, "Frame", "Next"));
    EXPECT_EQ(p.Until("message"), "message 8 0");
    EXPECT_EQ(State(p, "first"), "state first 1 1");
    EXPECT_EQ(State(p, "next"), "state next 1 1");
    ASSERT_TRUE(ChooseItem(p, "Frame", "Next"));
    EXPECT_EQ(p.Until("message"), "message 8 0");
    EXPECT_EQ(State(p, "next"), "state next 1 0");
    ASSERT_TRUE(ChooseItem(p, "Frame", "First"));
    EXPECT_EQ(p.Until("message"), "message 6 0");

    // The radio item switched on reports once; the one switched off says nothing (the help message is the
    // very next one).
    ASSERT_TRUE(ChooseItem(p, "Options", "Links_in_New_View"));
    EXPECT_EQ(p.Until("message"), "message 3 1");
    ASSERT_TRUE(ChooseItem(p, "Help", "On_Figure_Window"));
    EXPECT_EQ(p.Until("message"), "message 2 figure");
    ASSERT_TRUE(ChooseItem(p, "Options", "Links_in_Same_View"));
    EXPECT_EQ(p.Until("message"), "message 3 0");
    ASSERT_TRUE(ChooseItem(p, "File", "Close"));
    EXPECT_EQ(p.Until("message"), "message 0 0");
    p.Send("screenshot " + Artefacts() + "/rwin-window.png");
    EXPECT_EQ(p.Until("screenshot "), "screenshot 0");
    p.Send("quit");
}

TEST(RwinProbeTest, PrintDialogSendsThePrinterOrTheTypedFileAndTheJobRenders) {
    std::string dir = MakeScratchDir("rwinprint");
    std::string job = dir + "/job.ps";
    PlacesProbe p({"rwin", "7", WriteFigure(dir), job});
    ASSERT_EQ(p.Until("window ").rfind("window ", 0), 0u);

    ASSERT_TRUE(ChooseItem(p, "File", "Print..."));
    ASSERT_EQ(p.Until("dialog ").rfind("dialog ", 0), 0u);
    p.Until("control cancel");
    ASSERT_TRUE(ClickPlace(p, "control print"));
    EXPECT_EQ(p.Until("message"), "message 1");
    EXPECT_EQ(p.Line(), "printed 0");

    // Ghostscript reads the whole job and draws the figure: dark pixels on the page.
    std::string page = dir + "/page.pgm";
    int status = -1;
    RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r50 -sOutputFile=" + page + " " + job +
                   " 2>&1",
               &status);
    ASSERT_EQ(status, 0) << ReadFile(job).substr(0, 400);
    std::string pixels = ReadFile(page);
    ASSERT_GT(pixels.size(), 1000u);
    size_t dark = 0;
    for (size_t i = pixels.size() / 4; i < pixels.size(); i++) dark += (unsigned char)pixels[i] < 128;
    EXPECT_GT(dark, 100u);
    RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r50 -sOutputFile=" + Artefacts() +
               "/rwin-job.png " + job);

    // Again, now with the file toggle: the text field takes the file name, which the owner receives and
    // prints to. Cancel first: it sends nothing.
    std::string typed = dir + "/typed.ps";
    ASSERT_TRUE(ChooseItem(p, "File", "Print..."));
    ASSERT_TRUE(ClickPlace(p, "control part"));
    ASSERT_TRUE(ClickPlace(p, "control text"));
    ASSERT_EQ(Xdotool({"type", "--delay", "5", typed}), 0);
    p.Send("screenshot " + Artefacts() + "/rwin-print-dialog.png");
    EXPECT_EQ(p.Until("screenshot "), "screenshot 0");
    ASSERT_TRUE(ClickPlace(p, "control cancel"));
    ASSERT_TRUE(ChooseItem(p, "File", "Print..."));
    ASSERT_TRUE(ClickPlace(p, "control print"));
    EXPECT_EQ(p.Until("message"), "message 1 " + typed);
    EXPECT_EQ(p.Line(), "printed 0");
    EXPECT_NE(ReadFile(typed).find("Figure to a file"), std::string::npos);
    EXPECT_NE(ReadFile(job).find("Figure to the printer"), std::string::npos);
    p.Send("quit");
}
