// The README's recipe for a page of HTML 4.01, followed as written on a page that uses HTML's characters
// above 255 (&mdash;, &hellip;, &rsquo;, &bull;, &ndash;, &euro;): the book is made, each such reference
// stays a reference, which the reader and paper show as the ISO entity sets' character of that name and
// the SGML of the book writes as the reference; the page's Latin-1 characters and its listing's blanks
// are kept. Without the recipe's entity sets the same page makes no book.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/os.h"
#include "common/docsteps.h"
#include "common/testfiles.h"
#include "engine/et.h"

namespace {

// The recipe's steps for page.html in dir, with this build's mkbook and data.
std::string RecipeScript(const std::string& dir) {
    std::string section = DocSection("tools/mkbook/README.md", "A page of HTML 4.01");
    std::vector<std::string> recipe;
    for (const std::vector<std::string>& block : CodeBlocks(section))
        if (!block.empty() && block.back().compare(0, 7, "mkbook ") == 0) recipe = block;
    EXPECT_FALSE(recipe.empty()) << section;
    std::string script = "set -e\ncd '" + dir + "'\n";
    for (std::string line : recipe) {
        line = std::regex_replace(line, std::regex("\\bdata/ents/map\\.txt"), TAVORIN_DATA_DIR "/ents/map.txt");
        line = std::regex_replace(line, std::regex("^mkbook "),
                                  TAVORIN_BINARY_DIR "/tools/mkbook/mkbook -data " TAVORIN_DATA_DIR " ");
        script += line + "\n";
    }
    return script;
}

TEST(MkbookHtml401, TheRecipeKeepsHtmlsCharactersAsReferences) {
    std::string dir = MakeScratchDir("html401");
    RunCommand("cp '" TAVORIN_SOURCE_DIR "/tests/tools/fixtures/harbour.html' '" + dir + "/page.html'");
    std::string script = RecipeScript(dir);
    WriteFile(dir + "/recipe.sh", script);
    int status = -1;
    std::string out = RunCommand("sh '" + dir + "/recipe.sh' 2>&1", &status);
    ASSERT_EQ(status, 0) << script << out;

    std::string coll = dir + "/DIR";
    _Et* et = ETnew(coll.c_str(), "page");
    ASSERT_NE(et, nullptr);
    char* shown = ETdupAllTextShown(et, 2, 1 << 16, ETsdataShown, nullptr);
    char* sgml = ETdupAllSgml(et, 2, 1 << 16);
    ASSERT_TRUE(shown && sgml);
    std::string text = shown, source = sgml;
    OSfree(shown);
    OSfree(sgml);
    ETdestroy(et);
    for (const char* part : {"quay--bring water... It's 9\xA0km.", "\xB7 Caf\xE9 at the pier", "Tide - check it",
                             "drwx------  2 walker walker 4096 notes", "   indented   line",
                             "Prices in &euro; and \xA3; \xA9 2026."})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    for (const char* part : {"quay&mdash;bring water&hellip; It&rsquo;s", "&bull; Caf\xE9", "Tide &ndash; check",
                             "Prices in &euro; and", "4096 notes\n   indented   line"})
        EXPECT_NE(source.find(part), std::string::npos) << part << "\n" << source;

    // The same page normalised against the system's entity sets holds the characters' numbers, which a
    // book cannot hold.
    out = RunCommand("cd '" + dir + "' && { echo '<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">'; "
                     "osgmlnorm page.html; } > plain.sgm && " TAVORIN_BINARY_DIR "/tools/mkbook/mkbook -data "
                     TAVORIN_DATA_DIR " -entities DIR plain.sgm DIR plain 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("Character number 8212 is out of range"), std::string::npos) << out;
}

}  // namespace
