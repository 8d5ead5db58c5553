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
    // Server arguments beside "-displayfd", "-nolisten tcp" and "-noreset"; by default one 1024x768 screen
    // of depth 24 at 100 dpi.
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

// Starts a server; returns its process id and sets *display to ":N", or -1 (with *error set). The server
// ends when the calling thread's process ends, however it ends.
pid_t StartXServer(const std::vector<std::string>& args, std::string* display, std::string* error);
// Stops a server started by StartXServer and waits for it.
void StopXServer(pid_t pid);

// Registers a private server for the test program; the result lives as long as the program.
PrivateXServer* AddPrivateXServer(std::vector<std::string> args = {});

// The arguments of the default screen, with the font path of TexFontPathArgs.
std::vector<std::string> DefaultScreenArgs();
// "-fp" and the server's default font path with the folder of the TeX fonts (cmr10, cmsy10, ...) after it.
std::vector<std::string> TexFontPathArgs();

#endif
