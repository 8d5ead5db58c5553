// docs/gateway.md's "Adding a collection" followed for the reader on a private X server: a compiled sample
// book given the sheets that the reader's step copies opens in a book window with its contents pane, offers
// Print, and printing through that window writes a PostScript job holding the book's text.
#include "gui/support/guitest.h"

#include <string.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/ftwinmsg.h"
#include "bkl/gui/views.h"
#include "common/docsteps.h"
#include "common/testfiles.h"
#include "engine/et.h"
#include "gui/ctl.h"
#include "reader/ftwin.h"
#include "support/bklguitest.h"
#include "support/psreadback.h"
#include "views/browser.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

// The commands of the first code block of the section's step that starts with `step`.
std::vector<std::string> StepCommands(const std::string& step) {
    std::vector<std::vector<std::string>> blocks =
        CodeBlocks(DocStep(DocSection("docs/gateway.md", "Adding a collection"), step));
    return blocks.empty() ? std::vector<std::string>() : blocks[0];
}

// The first element of the book with the tag, or 0.
eid FirstTagged(_BklBook* b, const char* tag) {
    char name[64];
    for (eid e = 1; e <= ETgetLast(b->et, 1); e++)
        if ((ETgetElementType(b->et, e) & ET_TAGGED) && !strcmp(BKLgetTag(b, e, name, sizeof name), tag)) return e;
    return 0;
}

std::string Substitute(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(AddingACollection, ReaderStepMakesABookThatOpensAndPrints) {
    std::vector<std::string> commands = StepCommands("3. For the reader program");
    ASSERT_FALSE(commands.empty()) << "docs/gateway.md no longer shows the reader's step of adding a collection";

    // The travel book as step 1 compiles it (the build's sample library holds it so), in a collection of
    // its own without style sheets; then the step's commands, run from the top of the source tree.
    bklguitest::Context x;
    ASSERT_NE(x.c, nullptr);
    std::string samples = std::string(TAVORIN_BINARY_DIR) + "/samples/books/travel";
    std::string dir = x.dir + "/coll";
    std::string script = "set -e\nmkdir -p '" + dir + "/books/travel/styles'\n";
    for (const char* part : {"xol", "index", "figures"})
        script += "cp -r '" + samples + "/" + part + "' '" + dir + "/books/travel/'\n";
    script += "cd '" TAVORIN_SOURCE_DIR "'\n";
    for (const std::string& command : commands)
        script += Substitute(Substitute(command, "DIR", dir), "NAME", "travel") + "\n";
    WriteFile(x.dir + "/follow.sh", script);
    int status = -1;
    std::string out = RunCommand("sh '" + x.dir + "/follow.sh' 2>&1", &status);
    ASSERT_EQ(status, 0) << script << out;

    _BklBook* b = BKLnewBook(x.c, dir.c_str(), "travel", nullptr, nullptr, BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->activeView, nullptr);
    _BklViewRec* v = _BKLviewRec(b->activeView);
    BKLmapView(v);
    x.until([&] { return Viewable(v->textPane->widget); });
    EXPECT_NE(v->tocPane, nullptr);

    // File, Print... is offered, with the print sheet the step copied.
    Widget print = v->window->_codeWidget(FTWIN_ITEM_PRINT, 0);
    ASSERT_NE(print, nullptr);
    EXPECT_TRUE(XtIsSensitive(print));
    ASSERT_NE(v->window->printCombo, nullptr);
    const char* sheet = v->window->printCombo->getCurrentString();
    ASSERT_NE(sheet, nullptr);

    // Printed to a file through the window, as the print dialog's OK does (the whole book is marked when
    // the dialog opens at its start): a PostScript job holding the book's first paragraph.
    ASSERT_EQ(BKLprintViewSections(v), 0);
    x.drain();
    ASSERT_NE(v->chooser, nullptr);
    std::string ps = x.dir + "/travel.ps";
    _BKLhandleFtwin(v->window, FTWIN_PRINT, (void*)sheet, (void*)ps.c_str(), nullptr);
    _BKLhandleFtwin(v->window, FTWIN_PRINT_CONTENTS, (void*)0, nullptr, nullptr);
    x.drain();
    std::string job = ReadFile(ps);
    EXPECT_EQ(job.compare(0, 11, "%!PS-Adobe-"), 0) << job.substr(0, 200);
    eid paragraph = FirstTagged(b, "P");
    ASSERT_GT(paragraph, 0);
    char* text = ETdupAllText(b->et, paragraph, 0x7fffffff);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(ReadBack(ps).find(Squeeze(text)), std::string::npos) << text;
    OSfree(text);
    BKLdestroyBook(b);
}
