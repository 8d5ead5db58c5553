// The sample library and the help book as the reader meets them, through the scripted harness on a private
// X server: every figure of every sample book opens from its element in a figure window that draws it
// (raster and CGM), zooms, turns its pictures and prints; every help topic that the menu scripts and the
// windows name opens the help book at its own element.
#include "gui/support/guitest.h"

#include <dirent.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/views.h"
#include "engine/et.h"
#include "gui/gui.h"
#include "gui/mgrcanvas.h"
#include "support/bklguitest.h"
#include "support/scriptrun.h"
#include "views/browser.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kBin = TAVORIN_BINARY_DIR;
const std::string kSource = TAVORIN_SOURCE_DIR;

// The reader's demo library: the compiled sample books with the sheets the reader opens by default.
const std::string kLibrary = kBin + "/mvt-library/samples";

std::string Artefacts() {
    std::string dir = std::string(TEST_BINARY_DIR) + "/artefacts";
    RunCommand("mkdir -p '" + dir + "'");
    return dir;
}

// "figure: 0 raster 320x360 zoom 100 colours 6" -> the number after "colours".
int Colours(const std::string& line) {
    size_t at = line.rfind(" colours ");
    return at == std::string::npos ? -1 : atoi(line.c_str() + at + 9);
}

// The figures (GRAPHIC elements and their files) of a sample book's source.
std::vector<std::string> FigureFiles(const std::string& book) {
    std::ifstream in(kSource + "/samples/books/" + book + "/" + book + ".sgm");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::regex graphic("<GRAPHIC FILE=\"([^\"]*)\"", std::regex::icase);
    for (std::sregex_iterator i(text.begin(), text.end(), graphic), e; i != e; ++i) out.push_back((*i)[1]);
    return out;
}

// The targets (LINKEND) of a sample book's cross references, in book order.
std::vector<std::string> CrossReferenceTargets(const std::string& book) {
    std::ifstream in(kSource + "/samples/books/" + book + "/" + book + ".sgm");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::regex xref("<XREF LINKEND=\"([^\"]*)\"", std::regex::icase);
    for (std::sregex_iterator i(text.begin(), text.end(), xref), e; i != e; ++i) out.push_back((*i)[1]);
    return out;
}

}  // namespace

// Each cross reference of each sample book, opened as the library opens it: a click on the reference in
// the text pane brings the text to its target (the target's element at the top of the pane), with no box.
TEST(Samples, EveryCrossReferenceBringsTheTextToItsTarget) {
    bklguitest::Context x;
    ASSERT_NE(x.c, nullptr);
    Display* d = x.pg()->display;
    int followed = 0;
    for (const char* book : {"manual", "travel", "cookbook"}) {
        SCOPED_TRACE(book);
        std::vector<std::string> targets = CrossReferenceTargets(book);
        ASSERT_FALSE(targets.empty());
        _BklBook* b = BKLnewBook(x.c, kLibrary.c_str(), book, nullptr, nullptr, BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
        ASSERT_NE(b, nullptr);
        _BklViewRec* v = _BKLviewRec(b->activeView);
        ASSERT_NE(v, nullptr);
        Browser* t = v->textPane;
        ASSERT_NE(t, nullptr);
        BKLmapView(v);
        x.until([&] { return Viewable(t->widget); });
        x.drain();
        std::vector<eid> refs;
        char tag[64];
        for (eid e = 1; e <= ETgetLast(b->et, 1); e++)
            if ((ETgetElementType(b->et, e) & ET_TAGGED) && !strcmp(BKLgetTag(b, e, tag, sizeof tag), "XREF"))
                refs.push_back(e);
        ASSERT_EQ(refs.size(), targets.size());
        for (size_t i = 0; i < refs.size(); i++) {
            SCOPED_TRACE(targets[i]);
            eid target = bklguitest::ElementWithId(b, targets[i].c_str());
            ASSERT_GT(target, 0u);
            // The paragraph holding the reference at the top of the pane, then a click on the reference.
            BKLscrollView(v, ETgetParent(b->et, refs[i]), 0);
            x.drain();
            int rx = 0, ry = 0, rw = 0, rh = 0;
            ASSERT_TRUE(t->getElementGeometry(refs[i], &rx, &ry, &rw, &rh));
            ASSERT_GT(rw, 0);
            Position px = 0, py = 0;
            // Near the start of its last line: a reference that wraps goes on at the line's start.
            XtTranslateCoords(t->canvas->widget, (Position)(rx + std::min(rw / 2, 8)),
                              (Position)(ry + rh - std::min(rh / 2, 5)), &px, &py);
            Click(d, px, py);
            x.until([&] { return t->inqTopElement() == target; });
            EXPECT_EQ(t->inqTopElement(), target);
            EXPECT_FALSE(bklguitest::DialogShown(x.c, BKL_DIALOG_ERROR))
                << bklguitest::DialogText(x.c, BKL_DIALOG_ERROR);
            RunCommand("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '" + Artefacts() + "/samples-xref-" +
                       book + "-" + std::to_string(i + 1) + ".png'");
            followed++;
        }
        BKLdestroyBook(b);
    }
    EXPECT_GE(followed, 8);
}

// Each figure of each sample book: activated in the book's first view, it opens a figure window of its
// kind whose canvas shows the picture (more colours than a blank canvas and its frame); zoom in doubles
// the zoom; a CGM file's second picture is reached with "next"; printing to a file writes PostScript;
// closing the window closes the figure.
TEST(Samples, EveryFigureOpensZoomsAndPrints) {
    std::string shots = Artefacts();
    int cgm = 0, raster = 0;
    for (const char* book : {"manual", "travel", "cookbook"}) {
        SCOPED_TRACE(book);
        std::vector<std::string> files = FigureFiles(book);
        ASSERT_FALSE(files.empty());
        std::string script = "open b " + kLibrary + " " + book + " 0x3\nactive v b\n";
        for (size_t i = 0; i < files.size(); i++) {
            std::string n = std::to_string(i + 1);
            bool vector = files[i].size() > 4 && files[i].compare(files[i].size() - 4, 4, ".cgm") == 0;
            script += "find g" + n + " b GRAPHIC " + n + "\nfigure v $g" + n + "\n";
            if (vector) script += "figure-do next\n";
            script += "figure-do zoom-in\nfigure-print " + shots + "/samples-" + book + "-" + n + ".ps\n";
            script += "shot " + shots + "/samples-figure-" + book + "-" + n + ".png\nfigure-close\n";
        }
        int status = -1;
        std::vector<std::string> out = RunScript(std::string("figures-") + book, script, &status);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(out.size(), 2 + files.size() * 6 + (size_t)std::count_if(files.begin(), files.end(), [](const std::string& f) {
                                  return f.find(".cgm") != std::string::npos;
                              }))
            << ::testing::PrintToString(out);
        EXPECT_EQ(out[0], "open: ok views 1");
        size_t at = 2;
        for (const std::string& file : files) {
            SCOPED_TRACE(file);
            bool vector = file.find(".cgm") != std::string::npos;
            EXPECT_EQ(out[at++].substr(0, 6), "find: ");
            const std::string& opened = out[at++];
            std::string kind = vector ? "figure: 0 vector " : "figure: 0 raster ";
            EXPECT_EQ(opened.substr(0, kind.size()), kind) << opened;
            EXPECT_GT(Colours(opened), 2) << opened;
            if (vector) {
                EXPECT_NE(opened.find(" pictures 2 picture 1 "), std::string::npos) << opened;
                const std::string& next = out[at++];
                EXPECT_NE(next.find(" picture 2 "), std::string::npos) << next;
                EXPECT_GT(Colours(next), 2) << next;
                cgm++;
            } else {
                raster++;
            }
            const std::string& zoomed = out[at++];
            EXPECT_NE(zoomed.find(" zoom 200 "), std::string::npos) << zoomed;
            EXPECT_GT(Colours(zoomed), 1) << zoomed;
            EXPECT_EQ(out[at++].substr(0, 19), "figure-print: %!PS ");
            EXPECT_EQ(out[at++], "shot: 0");
            EXPECT_EQ(out[at++], "figure-close: closed");
        }
    }
    EXPECT_GE(raster, 3);
    EXPECT_GE(cgm, 1);
}

// Every help topic named by the menu scripts ("help-" and the topic) and every window of the reader by its
// widget name (the names F1 help puts in its topic): the help book "mvt" opens at the element whose ID is
// the topic, in a window titled with that element's title as the help book gives it, never with the topic
// (a name of the program's inside). "ReaderGuide" shows the whole book.
TEST(Samples, EveryHelpTopicOpensItsElement) {
    std::set<std::string> topics;
    std::string dir = kSource + "/data/config/C/mvt";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::regex help("command=\"help-([^\"]+)\"");
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 4 || name.compare(name.size() - 3, 3, ".rc") != 0) continue;
        std::string text = ReadFile(dir + "/" + name);
        for (std::sregex_iterator i(text.begin(), text.end(), help), end; i != end; ++i) topics.insert((*i)[1]);
    }
    closedir(d);
    ASSERT_GE(topics.size(), 9u);
    // The help book's own titles of its topics, by ID.
    std::map<std::string, std::string> titles;
    std::string book = ReadFile(kSource + "/data/help/C/books/mvt/mvt.sgm");
    std::regex topic("<TOPIC ID=\"([^\"]+)\">\\s*<TITLE>([^<]+)</TITLE>");
    for (std::sregex_iterator i(book.begin(), book.end(), topic), end; i != end; ++i) titles[(*i)[1]] = (*i)[2];
    ASSERT_GE(titles.size(), 9u);
    // The windows by their names: library, book, contents pane, lookup panel and query list, annotations,
    // text windows (notes, the message log), journals, figures.
    for (const char* w : {"morvetta", "ftwin", "toc", "lookup", "lwin", "annotwin", "note", "log", "history", "raster",
                          "vector"})
        topics.insert(w);

    std::string script = "help-book mvt\n";
    for (const std::string& t : topics) script += "help-topic " + t + "\n";
    // A widget path as F1 help sends it: the first part that is a topic decides.
    script += "help-topic mvt,history,main,list\nhelp-topic ReaderGuide\nshot " + Artefacts() + "/samples-help.png\n";
    script += "help-close\n";
    int status = -1;
    std::vector<std::string> out = RunScript("help", script, &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(out.size(), topics.size() + 5) << ::testing::PrintToString(out);
    EXPECT_EQ(out[0], "help-book: 0");
    size_t at = 1;
    std::regex shown("help-topic: 0 root ([0-9]+) id ([^ ]+) top ([0-9]+) title (.*)");
    for (const std::string& t : topics) {
        SCOPED_TRACE(t);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(out[at], m, shown)) << out[at];
        std::string id = m[2];
        std::transform(id.begin(), id.end(), id.begin(), ::tolower);
        EXPECT_EQ(id, t);
        EXPECT_GT(atol(m[1].str().c_str()), 1);
        EXPECT_EQ(m[1], m[3]) << "the view starts at its element";
        ASSERT_EQ(titles.count(t), 1u);
        EXPECT_EQ(m[4], "Help: " + titles[t]);
        at++;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out[at], m, shown)) << out[at];
    EXPECT_EQ(m[2], "HISTORY");
    EXPECT_EQ(m[4], "Help: " + titles["history"]);
    EXPECT_EQ(out[at + 1].substr(0, 20), "help-topic: 0 root 1");
    EXPECT_EQ(out[at + 2], "shot: 0");
}

// The help book's words for the reader's menus and queries hold: each "<CMD>item</CMD> of the <CMD>menu</CMD>
// menu" whose item a menu script makes names the menu that holds it, and each query the lookup topic gives as an
// example (an EM after "as in" or a colon) is taken by the reader and finds something in the help book.
TEST(Samples, HelpNamesMenusAndQueriesAsTheReaderHasThem) {
    // Item labels by the label of the menu that holds them, over every menu script.
    std::map<std::string, std::set<std::string>> items;
    std::string dir = kSource + "/data/config/C/mvt";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::regex menu("<MENU command=\"([^\"]+)\"[^>]*label=\"([^\"]+)\"");
    std::regex item("<(?:ITEM|MENU)(?: command=\"[^\"]*\")? parent=\"([^\"]+)\"[^>]*label=\"([^\"]+)\"");
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 4 || name.compare(name.size() - 3, 3, ".rc") != 0) continue;
        std::string text = ReadFile(dir + "/" + name);
        std::map<std::string, std::string> labels;  // menu command -> its label, in this script
        for (std::sregex_iterator i(text.begin(), text.end(), menu), end; i != end; ++i) labels[(*i)[1]] = (*i)[2];
        for (std::sregex_iterator i(text.begin(), text.end(), item), end; i != end; ++i)
            if (labels.count((*i)[1])) items[labels[(*i)[1]]].insert((*i)[2]);
    }
    closedir(d);
    ASSERT_TRUE(items.count("Search") && items["Search"].count("Lookup Options"));

    std::string book = ReadFile(kSource + "/data/help/C/books/mvt/mvt.sgm");
    std::regex where("<CMD>([^<]+)</CMD> of the\\s+<CMD>([^<]+)</CMD>\\s+menu");
    int checked = 0;
    for (std::sregex_iterator i(book.begin(), book.end(), where), end; i != end; ++i) {
        std::string label = std::regex_replace((*i)[1].str(), std::regex("\\s+"), " ");
        std::string in = (*i)[2];
        // Items the windows make at run time (the annotation kinds' "Create" items) are in no script.
        bool scripted = false;
        for (const auto& m : items) scripted = scripted || m.second.count(label) || m.second.count(label + "...");
        if (!scripted) continue;
        const std::set<std::string>& held = items[in];
        EXPECT_TRUE(held.count(label) || held.count(label + "...")) << label << " of the " << in << " menu";
        checked++;
    }
    EXPECT_GE(checked, 5);

    std::regex example("(?:as in|:)\\s+<EM>([^<]+)</EM>");
    int examples = 0;
    for (std::sregex_iterator i(book.begin(), book.end(), example), end; i != end; ++i, ++examples) {
        std::string query = std::regex_replace((*i)[1].str(), std::regex("\\s+"), " ");
        query = std::regex_replace(query, std::regex("&#60;"), "<");
        query = std::regex_replace(query, std::regex("&#62;"), ">");
        std::string out = RunCommand("'" + kBin + "/tools/bkl-tool/bkl-tool' -data '" + kSource + "/data' -book '" +
                                     kSource + "/data/help/C' mvt query '" + query + "' 2>&1");
        EXPECT_EQ(out.find("cannot be run"), std::string::npos) << query << ": " << out;
        EXPECT_TRUE(!out.empty() && isdigit((unsigned char)out[0])) << query << ": " << out;
    }
    EXPECT_GE(examples, 1);
}
