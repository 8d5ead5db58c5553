// The lookup panel driven from another process, as a user drives it: xdotool types a query and presses
// Return, clicks the query list's Help button and its first item, and the probe prints every message the
// panel sends its owner. A screenshot of the panel and its query list is kept among the artefacts.
#include "../gui/support/guitest.h"
#include "probeprocess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kProbe = std::string(TAVORIN_BINARY_DIR) + "/tools/gui_probe/gui_probe";
const std::string kFixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/lwin/";

struct Probe : ProbeProcess {
    explicit Probe(const std::vector<std::string>& args) : ProbeProcess(kProbe, args) {}
    void Go() {
        if (!ProbeProcess::Go()) ADD_FAILURE() << "probe gone";
    }
};

int Shell(const std::string& command) {
    int status = 0;
    RunCommand("DISPLAY=" + gServer->display() + " " + command, &status);
    return status;
}

void Coordinates(const std::string& line, int* x, int* y) {
    std::istringstream words(line);
    std::string word, id;
    words >> word >> id >> *x >> *y;
}

}  // namespace

TEST(LwinProbeTest, TypedQueryHelpAndItemReachTheOwner) {
    InitBase();
    std::string dir = MakeScratchDir("probe");
    Probe probe({"lwin", kFixtures + "functions.def", dir, "wait-line", "lwin-wait", "1", "lwin-list", "wait-line",
                 "lwin-wait", "2", "wait-line", "lwin-wait", "3", "lwin-fields", "lwin-items"});
    std::string first = probe.Line();
    ASSERT_EQ(first.rfind("lwin 0x", 0), 0u) << first;
    int x = 0, y = 0;
    Coordinates(first, &x, &y);
    ASSERT_EQ(probe.Line(), "waiting");
    ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1 type 'whale'"), 0);
    ASSERT_EQ(Shell("xdotool key Return"), 0);
    probe.Go();
    EXPECT_EQ(probe.Line(), "message query whale");
    std::string list = probe.Line();
    ASSERT_EQ(list.rfind("list 0x", 0), 0u) << list;
    int lx = 0, ly = 0;
    Coordinates(list, &lx, &ly);
    ASSERT_EQ(probe.Line(), "waiting");

    std::string art = std::string(TEST_BINARY_DIR) + "/artefacts";
    mkdir(art.c_str(), 0755);
    EXPECT_EQ(Shell("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > " + art + "/lwin-probe.png"), 0);

    // The Help button of the query list: its position comes from the tree of the list dialog's bar.
    std::string tree = RunCommand("DISPLAY=" + gServer->display() + " xdotool search --name 'Query list'");
    ASSERT_FALSE(tree.empty());
    std::string window = tree.substr(0, tree.find('\n'));
    // Help is the rightmost button of the bar at the dialog's bottom right.
    std::string geometry = RunCommand("DISPLAY=" + gServer->display() + " xdotool getwindowgeometry --shell " + window);
    int wx = 0, wy = 0, ww = 0, wh = 0;
    std::istringstream g(geometry);
    for (std::string line; std::getline(g, line);) {
        if (!line.compare(0, 2, "X=")) wx = atoi(line.c_str() + 2);
        if (!line.compare(0, 2, "Y=")) wy = atoi(line.c_str() + 2);
        if (!line.compare(0, 6, "WIDTH=")) ww = atoi(line.c_str() + 6);
        if (!line.compare(0, 7, "HEIGHT=")) wh = atoi(line.c_str() + 7);
    }
    ASSERT_GT(ww, 0);
    ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(wx + ww - 22) + " " + std::to_string(wy + wh - 17) +
                    " click 1"),
              0);
    probe.Go();
    EXPECT_EQ(probe.Line(), "message help lwin");
    ASSERT_EQ(probe.Line(), "waiting");

    // Selecting the recorded item loads it: the standard function (index 0) with its text.
    ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(lx) + " " + std::to_string(ly) + " click 1"), 0);
    probe.Go();
    EXPECT_EQ(probe.Line(), "message function 0");
    EXPECT_EQ(probe.Line(), "function query");
    EXPECT_EQ(probe.Line(), "field whale");
    EXPECT_EQ(probe.Line(), "item query(whale)");
    EXPECT_EQ(probe.Line(), "items 1");
    EXPECT_EQ(probe.Wait(), 0);
}

TEST(LwinProbeTest, ListOpenedThroughTheFileDialog) {
    InitBase();
    std::string dir = MakeScratchDir("open");
    WriteFile(dir + "/words/saved", "Title(fish)\nquery(" + std::string(400, 'z') + ")\n");
    Probe probe({"lwin", kFixtures + "functions.def", dir, "lwin-file", "open", "wait-line", "lwin-file-wait",
                 "lwin-items"});
    ASSERT_EQ(probe.Line().rfind("lwin 0x", 0), 0u);
    std::string file = probe.Line();
    ASSERT_EQ(file.rfind("file 0x", 0), 0u) << file;
    std::istringstream words(file);
    std::string word, id;
    int ex = 0, ey = 0, ox = 0, oy = 0;
    words >> word >> id >> ex >> ey >> ox >> oy;
    ASSERT_EQ(probe.Line(), "waiting");
    ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(ex) + " " + std::to_string(ey) + " click 1 type saved"), 0);
    ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(ox) + " " + std::to_string(oy) + " click 1"), 0);
    probe.Go();
    EXPECT_EQ(probe.Line(), "closed saved");
    EXPECT_EQ(probe.Line(), "item Title(fish)");
    EXPECT_EQ(probe.Line(), "item query(" + std::string(400, 'z') + ")");
    EXPECT_EQ(probe.Line(), "items 2");
    EXPECT_EQ(probe.Wait(), 0);
}
