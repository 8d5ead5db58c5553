/*
 * Reads Markdown docs from the source tree for the tests that follow them. DocSection cuts out one
 * "## " section, DocStep cuts one numbered step out of such a section, and CodeBlocks splits any
 * text into the commands of its fenced blocks. The calls chain section to step to blocks, each
 * taking and returning plain strings.
 */
#include "common/docsteps.h"

#include <ctype.h>

#include "common/testfiles.h"

std::string DocSection(const std::string &doc, const std::string &heading)
{
    // The leading newline lets a heading on the doc's very first line match "\n## " like any
    // other.
    std::string text = "\n" + ReadFile(std::string(TAVORIN_SOURCE_DIR) + "/" + doc);
    size_t from = text.find("\n## " + heading + "\n");
    if (from == std::string::npos) return "";
    // Searching from from + 1 skips the section's own heading; a "### " subheading never matches,
    // since its third character is '#' and not a space.
    size_t end = text.find("\n## ", from + 1);
    // from + 1 drops the newline before the heading, so the section begins with "## "; the newline
    // before the next heading is left out.
    return text.substr(from + 1, end == std::string::npos ? std::string::npos : end - from - 1);
}

std::string DocStep(const std::string &section, const std::string &step)
{
    // The step must begin a line, so the same text in the middle of a line is not taken.
    size_t from = section.find("\n" + step);
    if (from == std::string::npos) return "";
    // The next line that begins with a number and ". ".
    for (size_t at = section.find('\n', from + 1); at != std::string::npos; at = section.find('\n', at + 1)) {
        // A line ends the step only when it starts with one or more digits and then ". ": "12.
        // Run" does, while "2.5 GB" and an indented "  3. x" do not.
        size_t digits = at + 1;
        while (digits < section.size() && isdigit((unsigned char)section[digits])) digits++;
        if (digits > at + 1 && section.compare(digits, 2, ". ") == 0) return section.substr(from + 1, at - from - 1);
    }
    // With no later numbered step, the rest of the section is the step.
    return section.substr(from + 1);
}

std::vector<std::vector<std::string>> CodeBlocks(const std::string &text)
{
    std::vector<std::vector<std::string>> blocks;
    bool inside = false;
    std::string pending;  // a command continued on the next line
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(at, eol - at);
        at = eol + 1;
        size_t first = line.find_first_not_of(' ');
        line.erase(0, first == std::string::npos ? line.size() : first);
        // Any line that starts with ``` opens or closes a block, so a language tag after the fence
        // is allowed.
        if (line.compare(0, 3, "```") == 0) {
            if (!inside) blocks.emplace_back();
            inside = !inside;
            // A continuation still open at a fence is dropped, not carried into the next block.
            pending.clear();
            continue;
        }
        if (!inside || line.empty()) continue;
        // The backslash is cut and the next line, already stripped of leading spaces, is appended:
        // "make \" then "  -j4" gives "make -j4".
        if (line.back() == '\\') {
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        blocks.back().push_back(pending + line);
        pending.clear();
    }
    return blocks;
}
