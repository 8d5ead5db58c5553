// Running the scripted harness (tools/bklscript) from a test, on books given the default sheets.
#ifndef TAVORIN_TESTS_BKLGUI_SCRIPTRUN_H
#define TAVORIN_TESTS_BKLGUI_SCRIPTRUN_H

#include <string>
#include <vector>

std::vector<std::string> Lines(const std::string& text);
// Runs a script; its output lines, and the exit status in *status.
std::vector<std::string> RunScript(const std::string& name, const std::string& script, int* status);
// A collection of links to a compiled one whose book gets a style directory with the default text and
// contents sheets ("Main", "toc") made from the given ones.
std::string Collection(const std::string& from, const std::string& book, const std::string& textSheet,
                       const std::string& tocSheet);

#endif
