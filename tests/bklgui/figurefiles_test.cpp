// A figure whose file cannot be read (missing, a folder in its place, or not a picture) on a private X
// server: each road that reads a figure file (the text view's inline figure, the figure window a figure
// opens, paper output of the book or of the figure alone) names the file and says why in the message log,
// with one message; the text view says it once however often it draws the figure.
#include "gui/support/guitest.h"

#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "bkl/bkl.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/special.h"
#include "bkl/gui/views.h"
#include "bklgui/support/bklguitest.h"
#include "common/testfiles.h"
#include "engine/et.h"
#include "gui/dialog.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

namespace fs = std::filesystem;

const std::string kSource = TAVORIN_SOURCE_DIR;
const char* const kFiles[] = {"map.gif", "profile.cgm", "eq.dvi"};

// A collection holding the book "figs": a raster figure, a CGM figure and an equation, each from a file of
// the book's figures folder, with the sample library's text, contents and print sheets. The folder itself
// is left empty.
std::string Collection(const std::string& name) {
    std::string dir = MakeScratchDir("figurefiles-" + name);
    std::string src = dir + "/figs.sgm";
    WriteFile(src,
              "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>Figures</TITLE>\n"
              "<CHAPTER><TITLE>One</TITLE><P>Before the figures.\n"
              "<FIGURE ID=\"f1\"><TITLE>Map</TITLE><GRAPHIC FILE=\"map.gif\"></FIGURE>\n"
              "<FIGURE ID=\"f2\"><TITLE>Profile</TITLE><GRAPHIC FILE=\"profile.cgm\"></FIGURE>\n"
              "<EQUATION FILE=\"eq.dvi\">x = 1</EQUATION><P>After the figures.</CHAPTER>\n</BOOK>\n");
    int status = -1;
    std::string command = std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook -toc toc:90:BOOK,CHAPTER:TITLE" +
                          " -entities " + kSource + "/samples -data " + TAVORIN_DATA_DIR + " " + src + " " + dir +
                          "/coll figs 2>&1";
    std::string out = RunCommand(command, &status);
    EXPECT_EQ(status, 0) << out;
    std::string book = dir + "/coll/books/figs/";
    fs::create_directories(book + "styles");
    fs::create_directories(book + "figures");
    fs::copy_file(kSource + "/samples/styles/tavbook.v", book + "styles/Main.v");
    fs::copy_file(kSource + "/samples/styles/reader/samples.tv", book + "styles/toc.tv");
    fs::copy_file(kSource + "/samples/styles/reader/samples.pv", book + "styles/print.pv");
    return dir + "/coll";
}

// How often the log text names a file with its reason.
int Told(const std::string& log, const std::string& path, const std::string& reason) {
    std::string line = "Cannot read the figure file " + path + ": " + reason + ".";
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) n++;
    return n;
}

// The lines of the log text that name none of the figure files: a report of a decoder that cannot say which
// file it read.
std::string Nameless(const std::string& log, const std::string& folder) {
    std::string out;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        bool named = false;
        for (const char* f : kFiles) named = named || line.find(folder + f) != std::string::npos;
        if (!named && !line.empty()) out += line + "\n";
        start = end + 1;
    }
    return out;
}

eid Graphic(_BklBook* book, int nth) {
    for (eid e = 1; e <= ETgetLast(book->et, 1); e++) {
        const char* t = ETgetShortType(book->et, e);
        if (t && !strcmp(t, "GRAPHIC") && --nth == 0) return e;
    }
    return 0;
}

}  // namespace

TEST(BklFigureFiles, UnreadableFileIsNamedOnEachRoad) {
    bklguitest::Context x;
    ASSERT_NE(x.c, nullptr);
    std::string log = _BKLinqLogPath(x.c);
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        const char* reason;
    } cases[] = {
        {"missing", [](const std::string&) {}, "No such file or directory"},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, "it is not a regular file"},
        {"not a picture", [](const std::string& p) { WriteFile(p, "not a picture\n"); },
         "it cannot be read as a figure of its kind"},
        // The start of a figure of the file's kind, cut short: the decoders take it up and fail in it.
        {"damaged",
         [](const std::string& p) {
             std::string ending = p.substr(p.rfind('.'));
             std::string whole = ReadFile(ending == ".gif"   ? kSource + "/samples/books/travel/figures/coast-map.gif"
                                          : ending == ".cgm" ? kSource + "/tests/graphicsgui/fixtures/cgm/scene.cgm"
                                                             : kSource + "/tests/graphicsgui/fixtures/eqn/formula.dvi");
             WriteFile(p, whole.substr(0, 40));
         },
         "it cannot be read as a figure of its kind"},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string coll = Collection(std::to_string(n++));
        std::string folder = coll + "/books/figs/figures/";
        for (const char* f : kFiles) k.make(folder + f);

        // The text view: the figures lie in the first window; laid out and drawn again, they are not told again.
        size_t before = ReadFile(log).size();
        _BklBook* book = BKLnewBook(x.c, coll.c_str(), "figs", nullptr, nullptr, BKL_OPEN_VIEW);
        ASSERT_NE(book, nullptr);
        _BklView* view = book->activeView;
        ASSERT_NE(view, nullptr);
        x.drain();
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(BKLrebuildView(view), 0);
            x.drain();
        }
        std::string said = ReadFile(log).substr(before);
        for (const char* f : kFiles) EXPECT_EQ(Told(said, folder + f, k.reason), 1) << f << "\n" << said;
        EXPECT_EQ(Nameless(said, folder), "") << "the text view";

        // The figure window the element opens: no window, a box and the log say why.
        for (int nth : {1, 2}) {
            std::string path = folder + kFiles[nth - 1];
            before = ReadFile(log).size();
            EXPECT_EQ(BKLlaunchScript(view, Graphic(book, nth)), 0);
            x.drain();
            said = ReadFile(log).substr(before);
            EXPECT_EQ(Told(said, path, k.reason), 1) << said;
            EXPECT_EQ(Nameless(said, folder), "") << "the figure window of " << path;
            Dialog* box = (Dialog*)x.c->dialogs[BKL_DIALOG_ERROR];
            ASSERT_NE(box, nullptr);
            std::string shown = MessageBoxText(box->box);
            EXPECT_NE(shown.find(path + ": " + k.reason), std::string::npos) << shown;
            if (box->isShown()) box->popdown();
        }

        // Paper output of the whole book, figures on.
        before = ReadFile(log).size();
        FILE* out = fopen((coll + "/book.ps").c_str(), "w");
        ASSERT_NE(out, nullptr);
        _BklPrint* p = BKLnewPrintContext(book, "print", out);
        ASSERT_NE(p, nullptr);
        BKLprintControl(p, BKL_PRINT_CONTROL_FIGURES);
        EXPECT_EQ(BKLprintElement(p, 1), 0);
        BKLdestroyPrintContext(p);
        fclose(out);
        said = ReadFile(log).substr(before);
        for (const char* f : kFiles) EXPECT_EQ(Told(said, folder + f, k.reason), 1) << f << "\n" << said;
        EXPECT_EQ(Nameless(said, folder), "") << "paper output";

        // The raster figure's file printed alone, as its figure window prints it: that one message is all,
        // and it names the file (what the decoder said, naming no file, is not shown).
        std::string raster = folder + kFiles[0];
        before = ReadFile(log).size();
        out = fopen((coll + "/figure.ps").c_str(), "w");
        ASSERT_NE(out, nullptr);
        p = BKLnewPrintContext(book, nullptr, out);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(BKLprintGraphic(p, raster.c_str()), -1);
        BKLdestroyPrintContext(p);
        fclose(out);
        EXPECT_EQ(ReadFile(log).substr(before),
                  "Warning: Cannot read the figure file " + raster + ": " + k.reason + ".\n");
        BKLdestroyBook(book);
    }
}
