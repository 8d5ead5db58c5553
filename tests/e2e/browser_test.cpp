// A real browser loads a page from the daemon: headless Chromium speaks HTTP/1.1 and must get the page.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "support/daemon_run.h"

TEST(Browser, ChromiumLoadsAPageAndSeesItsTitle)
{
    // The shell's command -v prints a path only when the program is found, so empty output means
    // no browser to run.
    std::string chromium = RunCommand("command -v chromium");
    ASSERT_FALSE(chromium.empty()) << "chromium is installed by scripts/install-deps";
    std::string config = MakeServerConfig("browser");
    WriteFile(config + "/docroot/hello.html",
                  "<!DOCTYPE html>\n<html><head><title>Tavorin greets the browser</title></head>"
                  "<body><p>Served by the engine.</p></body></html>\n");
    Daemon daemon = StartDaemon(config);
    // A fresh profile directory gives the browser no saved state from earlier runs.
    std::string profile = MakeScratchDir("chromium-profile");
    std::string url = "http://127.0.0.1:" + std::to_string(daemon.ports[0]) + "/hello.html";
    // The timeout bounds a hung browser, --dump-dom prints the loaded page's DOM to standard
    // output, and standard error is dropped so only that DOM is captured.
    std::string command = "timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                          "--disable-background-networking --disable-component-update --disable-sync "
                          "--disable-dev-shm-usage --user-data-dir='" + profile + "' --dump-dom '" + url + "' 2>/dev/null";
    int status = 0;
    std::string dom = RunCommand(command, &status);
    StopDaemon(daemon);
    EXPECT_EQ(status, 0);
    // The title appears only if the browser fetched and parsed the page the daemon sent.
    EXPECT_NE(dom.find("<title>Tavorin greets the browser</title>"), std::string::npos) << dom;
}
