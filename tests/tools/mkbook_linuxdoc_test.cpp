// The README's recipe for a LinuxDoc document, followed as written on the LinuxDoc example: the book holds
// every cell of its table (the short references "|" and "@" stand for COLSEP and ROWSEP) and every
// paragraph (a blank line starts one) that onsgmls reads, and the recipe's own check passes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "common/docsteps.h"
#include "common/testfiles.h"
#include "engine/et.h"

namespace {

const char kExample[] = "/usr/share/doc/linuxdoc-tools/example/example.sgml.gz";

TEST(MkbookLinuxdoc, TheRecipeKeepsTheCellsAndParagraphsOfTheExample) {
    struct stat st;
    ASSERT_EQ(stat(kExample, &st), 0) << "linuxdoc-tools (scripts/install-deps) is missing";
    std::string section = DocSection("tools/mkbook/README.md", "Documents written for other SGML tools");
    // The recipe: the block that ends in the mkbook command.
    std::vector<std::string> recipe;
    for (const std::vector<std::string>& block : CodeBlocks(section))
        if (!block.empty() && block.back().compare(0, 7, "mkbook ") == 0) recipe = block;
    ASSERT_FALSE(recipe.empty()) << section;
    std::string dir = MakeScratchDir("linuxdoc");
    std::string coll = dir + "/DIR";
    std::string script = "set -e\ncd '" + dir + "'\n";
    for (std::string line : recipe) {
        // Written for the guide: the same steps for the example, with this build's mkbook and data.
        line = std::regex_replace(line, std::regex("/guide\\.sgml\\.gz"), "/example/example.sgml.gz");
        line = std::regex_replace(line, std::regex("guide"), "example");
        line = std::regex_replace(line, std::regex("\\bdata/ents/map\\.txt"), TAVORIN_DATA_DIR "/ents/map.txt");
        line = std::regex_replace(line, std::regex("^mkbook "), TAVORIN_BINARY_DIR "/tools/mkbook/mkbook -data " TAVORIN_DATA_DIR " ");
        script += line + "\n";
    }
    WriteFile(dir + "/recipe.sh", script);
    int status = -1;
    std::string out = RunCommand("sh '" + dir + "/recipe.sh' 2>&1", &status);
    ASSERT_EQ(status, 0) << script << out;

    _Et* et = ETnew(coll.c_str(), "example");
    ASSERT_NE(et, nullptr);
    int colsep = 0, rowsep = 0, paragraphs = 0;
    bool cell = false;
    for (eid e = 1; e <= ETgetLast(et, 1); e++) {
        const char* type = ETgetShortType(et, e);
        std::string name = type ? type : "";
        colsep += name == "COLSEP";
        rowsep += name == "ROWSEP";
        paragraphs += name == "P";
        const char* text = ETgetElementType(et, e) == ET_KIND_TEXT ? ETgetText(et, e) : nullptr;
        cell |= text && std::string(text) == "What this document aimed at";
    }
    ETdestroy(et);
    EXPECT_EQ(colsep, 8);
    EXPECT_EQ(rowsep, 3);
    EXPECT_TRUE(cell);
    std::string esis = RunCommand("zcat " + std::string(kExample) + " | onsgmls 2>/dev/null");
    int read = 0;
    for (size_t at = esis.find("\n(P\n"); at != std::string::npos; at = esis.find("\n(P\n", at + 1)) read++;
    EXPECT_GT(read, 40);
    EXPECT_EQ(paragraphs, read);
}

}  // namespace
