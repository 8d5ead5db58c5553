// A private X server for one test process: a virtual framebuffer started from a GoogleTest environment, so
// that listing the tests starts none, and parallel test processes never share a server (X keeps root
// properties, selections, cut buffers, the font path and the pointer server-wide) nor a user's display.
// Each process also gets its own empty HOME, since the application object reads and writes "$HOME/.Xxol".
//
// Use in a test file:  static auto* gServer = AddPrivateXServer();   (or with other server arguments)
#ifndef TAVORIN_TESTS_COMMON_XSERVER_H
#define TAVORIN_TESTS_COMMON_XSERVER_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

class PrivateXServer : public ::testing::Environment {
  public:
    // Server arguments beside the display number, "-displayfd", "-nolisten tcp" and "-noreset"; by default
    // one 1024x768 screen of depth 24 at 100 dpi.
    explicit PrivateXServer(std::vector<std::string> args = {});
    void SetUp() override;
    void TearDown() override;

    // ":N" while the server runs.
    const std::string& display() const { return display_; }
    const std::string& home() const { return home_; }

  private:
    std::vector<std::string> args_;
    std::string display_;
    std::string home_;
    pid_t pid_ = -1;
};

// How long a server may take to start (to print its display number) and to end once told: generous, since
// these bounds only turn a server that hangs into a failure with a message instead of a hang to CTest's
// timeout, which would show neither the place nor the cause.
const int kXServerStartWaitMs = 60000;
const int kXServerStopWaitMs = 30000;

// Starts a server on a display number from :200 up (never one that desktops use), the next number when the
// server says another has it; returns its process id and sets *display to ":N", or -1 (with *error set),
// also when the server printed no display number within startWaitMs (it is killed then). The server ends
// when the calling thread's process ends, however it ends.
pid_t StartXServer(const std::vector<std::string>& args, std::string* display, std::string* error,
                   int startWaitMs = kXServerStartWaitMs);
// Stops a server started by StartXServer and waits for it; false when it was still running stopWaitMs after
// SIGTERM and had to be killed (and reaped), which is also reported on standard error.
bool StopXServer(pid_t pid, int stopWaitMs = kXServerStopWaitMs);

// Registers a private server for the test program; the result lives as long as the program.
PrivateXServer* AddPrivateXServer(std::vector<std::string> args = {});

// The arguments of the default screen, with the font path of TexFontPathArgs.
std::vector<std::string> DefaultScreenArgs();
// "-fp" and the server's default font path with the folder of the TeX fonts (cmr10, cmsy10, ...) after it.
std::vector<std::string> TexFontPathArgs();

// Milliseconds of the monotonic clock, for the test support's bounded waits.
long MonotonicMs();

#endif
