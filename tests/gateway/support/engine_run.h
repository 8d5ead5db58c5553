// Runs the built tavorin-engine as a child process, the way the daemon or a web server would, and
// collects what it writes.
#ifndef TAVORIN_TESTS_ENGINE_RUN_H
#define TAVORIN_TESTS_ENGINE_RUN_H

#include <string>
#include <vector>

#include "common/testfiles.h"

struct EngineRun {
    std::string output;   // everything written to the response channel
    std::string errors;   // standard error
    int exitStatus = -1;  // exit status, or -1 when killed by a signal
    int termSignal = 0;
};

enum class EngineMode { Plain, Descriptor, Cgi };

struct EngineRequest {
    EngineMode mode = EngineMode::Plain;
    std::string input;                     // bytes sent as the request
    bool closeInput = true;                // close the request channel after sending
    std::vector<std::string> args;         // arguments after the descriptor (descriptor mode: port, config dir)
    std::vector<std::string> env;          // extra NAME=VALUE entries; the environment is otherwise minimal
    std::string programName;               // argv[0]; defaults to the engine's path (or "nph-..." in CGI mode)
    int sendSignal = 0;                    // descriptor mode: a signal sent once the engine has read the input
    int timeoutSeconds = 20;
    // Run the engine as a user that file modes bind (as a daemon's user is bound): when the tests run as
    // root, the engine's process drops to TEST_UNPRIVILEGED_UID before it starts (common/testchild.h).
    bool unprivileged = false;
};

std::string EnginePath();
EngineRun RunEngine(const EngineRequest &request);

// A server configuration directory publishing a copy of the build's sample library at /library, with its
// error log in the file "error_log" of the directory (and, when asked, its access log in "access_log");
// `settings` adds lines of its own to tavorin.cfg.
std::string SampleLibraryConfig(const std::string &settings, bool accessLog = false);

// Writes the configuration of the server directory `cfg` (tavorin.cfg and a mime.types): the document root
// cfg/docroot, the collections `collections` (a MERO_COLLECTIONS value), the public and private folders
// cfg/pub and cfg/priv (made here), and the lines of `settings`.
void WriteCollectionConfig(const std::string &cfg, const std::string &collections, const std::string &settings = "");


#endif
