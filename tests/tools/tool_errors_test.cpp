// The tools' answers to values they cannot use: every one ends with one message on standard error and an
// error status, and writes nothing; an error a tool reports makes its status an error too.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "common/testfiles.h"

namespace {

struct ToolRun {
    int status = -1;
    std::string errors;
};

ToolRun RunTool(const std::string &command, const std::string &dir)
{
    ToolRun run;
    int s = system(("cd '" + dir + "' && " + command + " >/dev/null 2>'" + dir + "/stderr'").c_str());
    run.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    run.errors = ReadFile(dir + "/stderr");
    return run;
}

size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

size_t Lines(const std::string &text) { return Count(text, "\n"); }

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

TEST(ToolErrors, ValuesAToolCannotUseEndWithOneMessageAndAnErrorStatus)
{
    std::string dir = MakeScratchDir("tool-errors");
    WriteFile(dir + "/doc.sgm", "<!DOCTYPE d [<!ELEMENT d - - (#PCDATA)>]>\n<d>a b</d>\n");
    std::string deep = "<!DOCTYPE d [<!ELEMENT d - - (d|#PCDATA)*>]>\n";
    for (int i = 0; i < 1100; i++) deep += "<d>";
    WriteFile(dir + "/deep.sgm", deep + "x\n");
    const std::string tools = TAVORIN_BINARY_DIR "/tools/";
    const std::string mkbook = tools + "mkbook/mkbook -data " TAVORIN_DATA_DIR " ";
    const std::string sgmltok = tools + "sgmltok/sgmltok -d " TAVORIN_DATA_DIR " ";
    const std::string samples = TAVORIN_BINARY_DIR "/samples";
    const std::string book = " -book " + samples + " manual ";
    const std::string sheet = TAVORIN_SOURCE_DIR "/samples/styles/tavbook.v";
    struct Case {
        std::string command;
        int status;
        const char *message;  // the one message, which stands on its own line
        int lines;            // lines of standard error: 0 for a report with its context lines
    } cases[] = {
        // Code sets, index algorithms and header words that no book can carry.
        {mkbook + "-codeset 77 doc.sgm out b", 1, "mkbook: unknown code set 77 (", 1},
        {mkbook + "-codeset 2 doc.sgm out b", 1, "mkbook: unknown code set 2 (", 1},
        {mkbook + "-codeset -1 doc.sgm out b", 1, "mkbook: unknown code set -1 (", 1},
        {mkbook + "-codeset 4294967304 doc.sgm out b", 1, "mkbook: unknown code set 2147483647 (", 1},
        {mkbook + "-codeset 8 -algorithm 9 doc.sgm out b", 1, "mkbook: unknown index algorithm 9 (0 to 4)", 1},
        {mkbook + "-algorithm -1 doc.sgm out b", 1, "mkbook: unknown index algorithm -1 (0 to 4)", 1},
        {mkbook + "-revision 4294967296 doc.sgm out b", 1, "mkbook: -revision 4294967296 does not fit", 1},
        {mkbook + "-date -1 doc.sgm out b", 1, "mkbook: -date -1 does not fit", 1},
        {mkbook + "-toc t:4294967302:D doc.sgm out b", 2, "mkbook: bad contents option t:4294967302:D", 4},
        // An error the tokenizer reports is an error of sgmltok too.
        {sgmltok + "deep.sgm", 1, "elements nest deeper than 1024", 0},
        {sgmltok + "-O 99=1 doc.sgm", 1, "Option 99 cannot be set", 1},
        {sgmltok + "-O x=1 doc.sgm", 2, "usage: sgmltok", 1},
        // Element numbers, record kinds and bucket counts that name nothing.
        {tools + "bkl-tool/bkl-tool" + book + "element 99999", 1, "bkl-tool: 99999 is not an element of the book manual (elements 1 to ", 1},
        {tools + "bkl-tool/bkl-tool" + book + "element abc", 1, "bkl-tool: abc is not an element of the book manual", 1},
        {tools + "bkl-tool/bkl-tool" + book + "attr 0 id", 1, "bkl-tool: 0 is not an element of the book manual", 1},
        {tools + "bkl-tool/bkl-tool" + book + "annot-del 5 x", 1, "bkl-tool: x is not the number of an annotation", 1},
        {tools + "styles-dump/styles-dump " + sheet + book + "99999", 1, "styles-dump: 99999 is not an element of the book manual", 1},
        {tools + "styles-dump/styles-dump " + sheet + " -book " + samples + " nosuch 5", 1, "styles-dump: cannot open the book nosuch", 1},
        {tools + "script-eval/script-eval" + book + "-element 99999 'tag()'", 1, "script-eval: 99999 is not an element of the book manual", 1},
        {tools + "script-eval/script-eval" + book + "-element x 'tag()'", 2, "usage: script-eval", 1},
        {tools + "script-eval/script-eval -trace x '1'", 2, "usage: script-eval", 1},
        {tools + "idxq/idxq" + book + "hits -kind 99 book", 1, "idxq: 99 is not a record kind", 1},
        {tools + "idxq/idxq" + book + "vocab abc", 1, "idxq: abc is not a record kind", 1},
        {tools + "ibasetool/ibasetool hash -buckets 0 abc", 2, "usage: ibasetool", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ToolRun run = RunTool(c.command, dir);
        EXPECT_EQ(run.status, c.status) << run.errors;
        EXPECT_EQ(Count(run.errors, c.message), 1u) << run.errors;
        if (c.lines > 0) {
            EXPECT_EQ(Lines(run.errors), (size_t)c.lines) << run.errors;
        }
        EXPECT_EQ(run.errors.find("Error Number"), std::string::npos) << run.errors;
        EXPECT_FALSE(Exists(dir + "/out")) << "a book was written";
    }
    // The code sets the writer knows still make a book, without a word about the word parser.
    for (const char *codeset : {"0", "1", "8", "9", "10"}) {
        SCOPED_TRACE(codeset);
        ToolRun run = RunTool(mkbook + "-codeset " + codeset + " doc.sgm good" + codeset + " b", dir);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(Exists(dir + "/good" + codeset + "/books/b/xol"));
    }
    ToolRun clean = RunTool(sgmltok + "doc.sgm", dir);
    EXPECT_EQ(clean.status, 0) << clean.errors;
}
