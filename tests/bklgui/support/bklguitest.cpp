// Support of the toolkit's display-side tests.
#include "support/bklguitest.h"

// GoogleTest (through guitest.h) before the X headers.
#include "gui/support/guitest.h"

#include <stdlib.h>

#include <filesystem>

#include "base/hash.h"
#include "bkl/gui/bklgui.h"
#include "common/testfiles.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/win.h"

namespace bklguitest {

namespace fs = std::filesystem;

// The GUI hooks go in before BKLnewContext so that the context is made with its display. The
// private and public directories are "p" and "q" under a fresh scratch folder. c stays null when
// the context cannot be made, which is what the destructor and open() test for.
Context::Context(long flags, const std::string& dataDir) {
    BKLGUIinstallHooks();
    dir = MakeScratchDir("bklguictx");
    char arg0[] = "bklgui_test";
    char* argv[] = {arg0, nullptr};
    c = BKLnewContext(1, argv, dataDir.c_str(), nullptr, (dir + "/p").c_str(), (dir + "/q").c_str(), flags);
}

Context::~Context() {
    if (c) BKLdestroyContext(c);
}

// c must already hold a context: this reads c->app without checking, unlike open().
Pg* Context::pg() const { return (Pg*)c->app; }

void Context::drain() const { Drain(pg()->display, pg()->appContext); }

// file and line are passed through to DispatchUntil; the header's defaults fill them from the
// caller's site.
void Context::until(const std::function<bool()>& done, const char* file, int line) const {
    DispatchUntil(pg()->display, pg()->appContext, done, file, line);
}

_BklBook* Context::open(long openFlags) const {
    return c ? BKLnewBook(c, SampleCollection().c_str(), "manual", nullptr, nullptr, openFlags) : nullptr;
}

// Looks the book up by the same collection path and book name that open() uses.
bool Context::bookOpen() const { return BKLgetBook(c, SampleCollection().c_str(), "manual") != nullptr; }

// Built once per process and cached in the static, so every later call returns the same folder,
// along with whatever changes callers have made in it.
std::string SampleCollection() {
    static std::string dir;
    if (!dir.empty()) return dir;
    dir = MakeScratchDir("samplecoll") + "/coll";
    fs::copy(std::string(TAVORIN_BINARY_DIR) + "/samples", dir, fs::copy_options::recursive);
    std::string styles = dir + "/books/manual/styles/";
    // Main.v comes from the source tree's tavbook.v, while toc.tv is copied from the tochtml.tv
    // that the recursive copy brought in.
    fs::copy_file(std::string(TAVORIN_SOURCE_DIR) + "/samples/styles/tavbook.v", styles + "Main.v");
    fs::copy_file(styles + "tochtml.tv", styles + "toc.tv");
    return dir;
}

std::string SampleCollectionWithPrintSheet() {
    std::string dir = SampleCollection();
    std::string sheet = dir + "/books/manual/styles/print.pv";
    // The sheet is written only while the file reads empty. Because the collection is the shared
    // cached copy, it stays there for every later SampleCollection caller too.
    if (ReadFile(sheet).empty())
        WriteFile(sheet, "<sheet><style name='TITLE'><break-before>line</break-before></style>"
                         "<style name='P'><break-before>line</break-before></style></sheet>");
    return dir;
}

std::string DataDirWithoutHelp() {
    static std::string dir;
    if (!dir.empty()) return dir;
    dir = MakeScratchDir("data-without-help");
    // Each entry of the real data directory except "help" is linked by name into the scratch
    // folder, so nothing is copied.
    for (const fs::directory_entry& e : fs::directory_iterator(TAVORIN_DATA_DIR))
        if (e.path().filename() != "help") fs::create_symlink(e.path(), dir + "/" + e.path().filename().string());
    return dir;
}

// Cached like SampleCollection: the SGML source is written into the folder, and mkbook compiles it
// there as book "mvt".
std::string HelpCollection() {
    static std::string dir;
    if (!dir.empty()) return dir;
    dir = MakeScratchDir("helpcoll");
    std::string src = dir + "/mvt.sgm";
    WriteFile(src,
              "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>Reader help</TITLE>\n"
              "<CHAPTER ID=\"ID1\"><TITLE>Starting</TITLE><P>How the reader starts.</CHAPTER>\n"
              "<CHAPTER ID=\"ID2\"><TITLE>The library window</TITLE><P>Collections and books.</CHAPTER>\n"
              "<CHAPTER ID=\"ID3\"><TITLE>Journals</TITLE><P>Reading events.</CHAPTER>\n</BOOK>\n");
    std::string source = TAVORIN_SOURCE_DIR;
    std::string cmd = std::string(TAVORIN_BINARY_DIR) +
                      "/tools/mkbook/mkbook -toc toc:90:BOOK,CHAPTER,SECTION:TITLE -toc tochtml:8:BOOK,CHAPTER,SECTION"
                      " -entities " + source + "/samples -data " + TAVORIN_DATA_DIR + " " + src + " " + dir +
                      " mvt >/dev/null 2>&1";
    // If mkbook fails, the folder is returned without the sheets, and because dir is already set,
    // later calls return that same folder.
    if (system(cmd.c_str()) != 0) return dir;
    std::string styles = dir + "/books/mvt/styles/";
    // The styles folder is made in case mkbook did not create it.
    fs::create_directories(styles);
    fs::copy_file(source + "/samples/styles/tavbook.v", styles + "help.rev");
    fs::copy_file(source + "/samples/styles/tavbook.v", styles + "Main.v");
    fs::copy_file(source + "/samples/styles/web/tochtml.tv", styles + "toc.tv");
    return dir;
}

int ViewCount(_BklBook* book) {
    int n = 0;
    // Counts the views by walking the book's view sequence to its end.
    _Ilist* s = BKLstartViewSequence(book);
    while (BKLnextViewSequence(s)) n++;
    BKLdestroyViewSequence(s);
    return n;
}

std::string ShellTitle(WinBase* window) {
    char* title = nullptr;
    XtVaGetValues(window->shellWidget, XtNtitle, &title, NULL);
    // A null title from the shell becomes "".
    return title ? title : "";
}

std::vector<Hwin*> JournalWindows(_BklContext* c) {
    std::vector<Hwin*> out;
    intptr_t key;
    void* value;
    HASHstartSeq(c->histories);
    // Keys are the windows and values are counts; only entries with a positive value are kept, in
    // the order of the hash's sequence.
    while (HASHnextSeq(c->histories, &key, &value))
        if ((intptr_t)value > 0) out.push_back((Hwin*)key);
    return out;
}

std::string Screenshot(const std::string& name) {
    std::string file = MakeScratchDir("bklguishot") + "/" + name;
    // The pipeline's result is not checked, so the path is returned even when no picture was made.
    RunCommand("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > " + file);
    return file;
}

eid ElementWithId(_BklBook* book, const char* id) { return BKLgetElement(book, "ID", id); }

std::string DialogText(_BklContext* c, int slot) {
    // Gives "" while the slot holds no dialog; slot must be a valid index into c->dialogs.
    Dialog* d = (Dialog*)c->dialogs[slot];
    return d ? MessageBoxText(d->box) : "";
}

bool DialogShown(_BklContext* c, int slot) {
    Dialog* d = (Dialog*)c->dialogs[slot];
    return d && d->isShown();
}

}  // namespace bklguitest
