// Running the scripted harness from a test.
#include "support/scriptrun.h"

#include <sstream>

#include "common/testfiles.h"
#include "gui/support/guitest.h"

namespace {

const std::string kBin = TAVORIN_BINARY_DIR;

}  // namespace

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs a script; its output lines, and the exit status in *status.
std::vector<std::string> RunScript(const std::string& name, const std::string& script, int* status) {
    std::string dir = MakeScratchDir("bklscript-" + name);
    WriteFile(dir + "/script", script);
    std::string command = "'" + kBin + "/tools/bklscript/bklscript' --data '" + DataDir() + "' --private '" + dir +
                          "/p' --public '" + dir + "/q' '" + dir + "/script' 2>'" + dir + "/stderr'";
    return Lines(RunCommand(command, status));
}

// A collection of links to a compiled one whose book gets a style directory with the default text and
// contents sheets ("Main", "toc") made from the given ones.
std::string Collection(const std::string& from, const std::string& book, const std::string& textSheet,
                       const std::string& tocSheet) {
    std::string to = MakeScratchDir("bklscript-coll-" + book) + "/coll";
    RunCommand("mkdir -p '" + to + "/books/" + book + "/styles' && for e in '" + from + "'/*; do [ \"${e##*/}\" = books ] || ln -s \"$e\" '" + to +
               "/'; done && for e in '" + from + "/books/" + book + "'/*; do [ \"${e##*/}\" = styles ] || ln -s \"$e\" '" +
               to + "/books/" + book + "/'; done");
    WriteFile(to + "/books/" + book + "/styles/Main.v", ReadFile(textSheet));
    WriteFile(to + "/books/" + book + "/styles/toc.tv", ReadFile(tocSheet));
    return to;
}

