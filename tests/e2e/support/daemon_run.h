// Starts the built daemon on free loopback ports for a test, talks HTTP to it, and stops it.
#ifndef TAVORIN_TESTS_DAEMON_RUN_H
#define TAVORIN_TESTS_DAEMON_RUN_H

#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

#include "common/testfiles.h"

std::string BinaryPath(const std::string &relative);
int FreePort();

struct Daemon {
    pid_t pid = -1;
    std::vector<int> ports;
    std::string configDir;
    std::string errors;  // file that receives the daemon's standard error
};

// A configuration directory for the daemon and engine: tavorin.cfg (plus `extra` lines), mime.types and
// a document root "docroot" with the shipped templates. Returns the directory.
std::string MakeServerConfig(const std::string &name, const std::string &extra = "");
// Starts `tavorin -d -c dir -p ports` and waits until a connection to every port has been served, or the
// daemon has ended (pid then -1). The program is the build's daemon unless another path is given. With a
// fileSizeLimit the daemon may write no file longer than that, and starts with SIGXFSZ at its default, as a
// shell under "ulimit -f" starts it.
Daemon StartDaemon(const std::string &configDir, int portCount = 1, const std::string &program = "",
                   rlim_t fileSizeLimit = RLIM_INFINITY);
void StopDaemon(Daemon &daemon);

// A connection to 127.0.0.1:port, or -1.
int ConnectTo(int port);
// Sends raw bytes to 127.0.0.1:port and returns everything that comes back until the server closes.
std::string RawRequest(int port, const std::string &request, int timeoutSeconds = 20);

// A response split into its status, head and body.
struct Reply {
    int status = 0;
    std::string head, body;
};
// GET target from 127.0.0.1:port, with a generous timeout: a sanitizer build on a loaded machine takes many
// seconds over the largest pages.
Reply Get(int port, const std::string &target);
// The value of a header field of the reply (its name matched without case), or "".
std::string Header(const Reply &r, const std::string &name);

// Runs headless Chromium with its own profile folder on url, with mode (--dump-dom, --screenshot=...), and
// returns what it prints; a failing run is a test failure.
std::string Chromium(const std::string &profile, const std::string &mode, const std::string &url);


#endif
