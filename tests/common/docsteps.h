// The repository's docs read by the tests that follow them: a section, one numbered step of it, and the
// commands of its code blocks.
#ifndef TAVORIN_TESTS_DOCSTEPS_H
#define TAVORIN_TESTS_DOCSTEPS_H

#include <string>
#include <vector>

// The section of a doc of the source tree (doc relative to its top, "docs/gateway.md") under the heading
// "## " + heading, from the heading to the next one of its level or the end; "" when it is not there.
std::string DocSection(const std::string &doc, const std::string &heading);
// The numbered step of a section that begins with `step` ("3. For the reader program", or "6. " for the
// sixth): its text from there up to the next numbered step or the end of the section; "" when it is not
// there.
std::string DocStep(const std::string &section, const std::string &step);
// The code blocks of a text, in order, each as its commands: its lines without their leading blanks, empty
// ones left out, and a line ending in a backslash joined with the next as the shell joins them.
std::vector<std::vector<std::string>> CodeBlocks(const std::string &text);

#endif
