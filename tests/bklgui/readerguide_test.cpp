// The reader guide's commands for looking at the reader on a private X server (docs/reader.md), run as
// the guide gives them, on a display number of their own: the server still has the TeX font folder on its
// path while the reader runs, and the screenshot is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/testfiles.h"

namespace {

// A display number no server holds now, away from those of the shared test servers.
int FreeDisplay() {
    for (int i = 0; i < 400; i++) {
        int n = 500 + (getpid() + i) % 400;
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(lock.c_str(), F_OK) != 0 && access(socket.c_str(), F_OK) != 0) return n;
    }
    return -1;
}

void ReplaceAll(std::string* s, const std::string& from, const std::string& to) {
    for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
        s->replace(at, from.size(), to);
}

TEST(ReaderGuide, ScreenshotCommandsKeepTheTexFontsOnTheServer) {
    std::string guide = ReadFile(std::string(TAVORIN_SOURCE_DIR) + "/docs/reader.md");
    size_t at = guide.find("To look at it there");
    ASSERT_NE(at, std::string::npos) << "the guide no longer shows how to look at the reader on its own server";
    size_t open = guide.find("```\n", at);
    ASSERT_NE(open, std::string::npos);
    open += 4;
    size_t close = guide.find("```\n", open);
    ASSERT_NE(close, std::string::npos);
    std::string block = guide.substr(open, close - open);
    ASSERT_NE(block.find("Xvfb :5 "), std::string::npos) << block;

    int display = FreeDisplay();
    ASSERT_GT(display, 0);
    ReplaceAll(&block, ":5", ":" + std::to_string(display));
    // The commands name the build as "build" below the folder they run in.
    std::string dir = MakeScratchDir("reader-guide");
    ASSERT_EQ(symlink(TAVORIN_BINARY_DIR, (dir + "/build").c_str()), 0);
    WriteFile(dir + "/home/.keep", "");
    WriteFile(dir + "/run.sh", "export HOME='" + dir + "/home'\n" + block + "DISPLAY=:" + std::to_string(display) +
                                   " xlsfonts -fn cmsy10 >fonts.txt 2>&1\nkill %2 %1\nwait\n");
    int status = -1;
    RunCommand("cd '" + dir + "' && bash run.sh >out.txt 2>&1", &status);
    std::string out = ReadFile(dir + "/out.txt");
    EXPECT_EQ(ReadFile(dir + "/fonts.txt"), "cmsy10\n") << out;
    std::string png = ReadFile(dir + "/mvt.png");
    EXPECT_GT(png.size(), 1000u) << out;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << out;
}

}  // namespace
