// Special elements on a private X server: links, revealed elements, notes and command launches run from a
// view of the sample manual; the construction mark; the note annotation kind; the script popup's
// activation; and the launch's guards (the reader's question, annotation ownership, reaping, process
// groups).
#include "gui/support/guitest.h"

#include <X11/IntrinsicP.h>
#include <Xm/MessageB.h>
#include <dirent.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/path.h"
#include "base/strpool.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/graphics.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/special.h"
#include "bkl/gui/viewannots.h"
#include "bkl/gui/views.h"
#include "engine/annot.h"
#include "engine/et.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/menu.h"
#include "common/collrefcases.h"
#include "probekit.h"
#include "reader/edit.h"
#include "reader/ftwin.h"
#include "styles/styles.h"
#include "support/bklguitest.h"
#include "views/browser.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

namespace fs = std::filesystem;

// Scripts of the test sheet: CODE launches the command that writes the file "ran" beside itself.
std::string gScratch;
std::string Launcher() { return gScratch + "/write.sh"; }
std::string Ran() { return gScratch + "/ran"; }

// A copy of the sample collection whose manual has the text sheet "Main" (the sample text sheet with a
// launch script for CODE), the contents sheet "toc" and the revealing sheet "table".
std::string Collection() {
    static std::string dir;
    if (!dir.empty()) return dir;
    gScratch = MakeScratchDir("bklspecial");
    WriteFile(Launcher(), "#!/bin/sh\necho ran >> \"$(dirname \"$0\")/ran\"\n");
    chmod(Launcher().c_str(), 0755);
    dir = gScratch + "/coll";
    fs::copy(std::string(TAVORIN_BINARY_DIR) + "/samples", dir, fs::copy_options::recursive);
    std::string styles = dir + "/books/manual/styles/";
    std::string sheet = ReadFile(std::string(TAVORIN_SOURCE_DIR) + "/samples/styles/tavbook.v");
    sheet += "\n<style name=\"CODE\"><script>xol-launch cmd=" + Launcher() + "</script></style>\n";
    WriteFile(styles + "Main.v", sheet);
    WriteFile(styles + "table.v", sheet);
    fs::copy_file(styles + "tochtml.tv", styles + "toc.tv");
    // The travel book, the target of links from the manual, with the sample text sheet.
    WriteFile(dir + "/books/travel/styles/Main.v",
              ReadFile(std::string(TAVORIN_SOURCE_DIR) + "/samples/styles/tavbook.v"));
    return dir;
}

std::vector<intptr_t> gAppCalls;  // application callbacks: kind * 1000 + first value's low digits

// A context with the collection's "manual" open in a first view.
struct Ctx : bklguitest::Context {
    _BklBook* book = nullptr;
    _BklView* view = nullptr;
    Ctx() {
        if (!c) return;
        book = BKLnewBook(c, Collection().c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW);
        view = book ? book->activeView : nullptr;
        gAppCalls.clear();
    }
    int views() const {
        int n = 0;
        char* key;
        void* data;
        STRPOOLstartSeq(book->views);
        while (STRPOOLnextSeq(book->views, &key, &data)) n += data != nullptr;
        return n;
    }
    // The element of the first occurrence of a tag.
    eid first(const char* tag) const {
        for (eid e = 1; e <= ETgetLast(book->et, 1); e++) {
            const char* t = ETgetShortType(book->et, e);
            if (t && !strcmp(t, tag)) return e;
        }
        return 0;
    }
    // The text of the error dialog, emptied for the next check.
    std::string error() const {
        Dialog* d = (Dialog*)c->dialogs[BKL_DIALOG_ERROR];
        std::string text = MessageBoxText(d->box);
        d->setMessage("");
        if (d->isShown()) d->popdown();
        return text;
    }
};

_BklView* OtherView(const Ctx& x) {
    char* key;
    void* data;
    STRPOOLstartSeq(x.book->views);
    while (STRPOOLnextSeq(x.book->views, &key, &data))
        if (data && data != x.view) return (_BklView*)data;
    return nullptr;
}

// ---- links

TEST(BklSpecial, LinkOpensOneViewThatLaterActivationsRaise) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    eid xref = x.first("XREF");
    eid table = x.first("TABLE");
    ASSERT_TRUE(xref && table);
    int refs = x.book->refCount;
    std::string args = "target=" + std::to_string(table) + " window=new view=Main";
    ASSERT_EQ(_BKLlaunchScript(x.view, xref, "xol-link", args.c_str()), 0);
    EXPECT_EQ(x.views(), 2);
    _BklView* linked = OtherView(x);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(x.book->activeView, linked);
    EXPECT_EQ(x.book->refCount, refs + 1);
    ASSERT_NE(_BKLinqExref(x.view, xref), nullptr);
    // Activating again raises the linked view: still two views.
    ASSERT_EQ(_BKLlaunchScript(x.view, xref, "xol-link", args.c_str()), 0);
    EXPECT_EQ(x.views(), 2);
    x.until([&] { return Viewable(_BKLviewRec(linked)->window->shellWidget); });
    x.drain();
    // The linked view shows the target at its top.
    EXPECT_EQ(_BKLviewRec(linked)->textPane->inqTopElement(), table);

    // Closing the linked view on its own forgets the instance; the next activation opens a new view.
    BKLdestroyView(linked);
    EXPECT_EQ(x.views(), 1);
    EXPECT_EQ(_BKLinqExref(x.view, xref), nullptr);
    EXPECT_EQ(x.book->refCount, refs);
    ASSERT_EQ(_BKLlaunchScript(x.view, xref, "xol-link", args.c_str()), 0);
    EXPECT_EQ(x.views(), 2);
    // Closing the linking view's instances closes the linked view and gives its reference back.
    BKLcloseAllExrefs(x.view);
    EXPECT_EQ(x.views(), 1);
    EXPECT_EQ(x.book->refCount, refs);

    // Window "s" reuses the view of the same sheet and root, holding nothing more.
    std::string shared = "root=" + std::to_string(table) + " window=s view=Main";
    ASSERT_EQ(_BKLlaunchScript(x.view, xref, "xol-link", shared.c_str()), 0);
    ASSERT_EQ(_BKLlaunchScript(x.view, xref + 1, "xol-link", shared.c_str()), 0);
    EXPECT_EQ(x.views(), 2);
    EXPECT_EQ(x.book->refCount, refs + 1);
    BKLdestroyView(OtherView(x));
    EXPECT_EQ(x.book->refCount, refs);

    // The book goes with a link open: both views close once, without the record being used after.
    ASSERT_EQ(_BKLlaunchScript(x.view, xref, "xol-link", args.c_str()), 0);
    EXPECT_EQ(x.views(), 2);
    EXPECT_EQ(_BKLdestroyBookWithFlags(x.book, false, BKL_DESTROY_FORCE), 0);
    EXPECT_EQ(BKLgetBook(x.c, Collection().c_str(), "manual"), nullptr);
}

// A link into a book that is not open yet opens it titled as the library window would: by the title the
// collection's catalogue gives it, not by its folder's name.
TEST(BklSpecial, ALinkToAnotherBookTitlesItsWindowByTheBooksTitle) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    // A paragraph: an element without a script of its own, so that the arguments are the link's.
    eid source = x.first("P");
    ASSERT_EQ(_BKLgetBook(x.c, nullptr, "travel"), nullptr);
    ASSERT_EQ(_BKLlaunchScript(x.view, source, "xol-link", "book=travel target=1 window=new view=Main"), 0);
    _BklBook* travel = _BKLgetBook(x.c, nullptr, "travel");
    ASSERT_NE(travel, nullptr) << x.error();
    ASSERT_NE(travel->activeView, nullptr);
    _BklViewRec* linked = _BKLviewRec(travel->activeView);
    ASSERT_NE(linked->window, nullptr);
    EXPECT_EQ(bklguitest::ShellTitle(linked->window), "Walking the Orrin Coast: Main");
}

// A link into another book without a window mode opens a view of that book whether the book is closed or
// open already (both books opened from the library window, the ordinary case), and keeps it as its
// instance; the reader's message box stays empty.
TEST(BklSpecial, ALinkToAnotherBookOpensItsViewWhetherTheBookIsOpenOrNot) {
    auto bookViews = [](_BklBook* b) {
        int n = 0;
        char* key;
        void* data;
        STRPOOLstartSeq(b->views);
        while (STRPOOLnextSeq(b->views, &key, &data)) n += data != nullptr;
        return n;
    };
    for (bool openFirst : {false, true}) {
        SCOPED_TRACE(openFirst ? "travel open" : "travel closed");
        Ctx x;
        ASSERT_NE(x.view, nullptr);
        eid source = x.first("P");
        _BklBook* opened = nullptr;
        if (openFirst) {
            opened = BKLnewBook(x.c, Collection().c_str(), "travel", nullptr, nullptr, BKL_OPEN_VIEW);
            ASSERT_NE(opened, nullptr);
        }
        int before = opened ? bookViews(opened) : 0;
        x.error();
        ASSERT_EQ(_BKLlaunchScript(x.view, source, "xol-link", "book=travel target=1 view=Main"), 0);
        EXPECT_EQ(x.error(), "");
        _BklBook* travel = _BKLgetBook(x.c, nullptr, "travel");
        ASSERT_NE(travel, nullptr);
        if (opened) {
            EXPECT_EQ(travel, opened);
        }
        EXPECT_EQ(bookViews(travel), before + 1);
        EXPECT_NE(_BKLinqExref(x.view, source), nullptr);
        // An explicit "this view" mode still cannot lead to another book.
        BKLcloseAllExrefs(x.view);
        ASSERT_EQ(_BKLlaunchScript(x.view, source, "xol-link", "book=travel target=1 view=Main window=current"), 0);
        EXPECT_NE(x.error().find("cannot lead to another book"), std::string::npos);
    }
}

// A second copy of the test collection: two collections holding books of the same folder names.
std::string OtherCollection() {
    static std::string dir;
    if (!dir.empty()) return dir;
    dir = Collection() + "-other";
    fs::copy(Collection(), dir, fs::copy_options::recursive);
    return dir;
}

// The open book of that folder name in that collection folder (folders compared as the file system names
// them), or null.
_BklBook* OpenIn(_BklContext* c, const std::string& coll, const char* name) {
    auto real = [](const std::string& dir) {
        std::error_code e;
        fs::path p = fs::canonical(dir, e);
        return e ? dir : p.string();
    };
    for (_BklBook* b : _BKLopenBooks(c))
        if (b->et && !strcmp(ETgetName(b->et, 0), name) && real(ETgetDbase(b->et, 0)) == real(coll)) return b;
    return nullptr;
}

// Two collections with books of one folder name: a link names a book of its own collection (or of the one
// it names), never the book of that name open from the other collection, whether the book it names is open
// or closed; a link names its own book only when it names its own collection, however the folder is
// spelt.
TEST(BklSpecial, ALinkFindsItsBookInTheCollectionItNames) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    const std::string a = Collection(), b = OtherCollection();
    eid source = x.first("P");
    // The other collection's travel book is open (from the library window, say).
    _BklBook* otherTravel = BKLnewBook(x.c, b.c_str(), "travel", nullptr, nullptr, BKL_OPEN_VIEW);
    ASSERT_NE(otherTravel, nullptr);
    int otherViews = bklguitest::ViewCount(otherTravel);
    x.error();
    ASSERT_EQ(_BKLlaunchScript(x.view, source, "xol-link", "book=travel target=1 view=Main"), 0);
    EXPECT_EQ(x.error(), "");
    _BklBook* ownTravel = OpenIn(x.c, a, "travel");
    ASSERT_NE(ownTravel, nullptr) << "the link's own collection's travel book was not opened";
    EXPECT_NE(ownTravel, otherTravel);
    EXPECT_EQ(bklguitest::ViewCount(ownTravel), 1);
    EXPECT_EQ(bklguitest::ViewCount(otherTravel), otherViews);
    // Followed again while both are open: its own collection's book is raised, nothing more is opened.
    ASSERT_EQ(_BKLlaunchScript(x.view, source, "xol-link", "book=travel target=1 view=Main"), 0);
    EXPECT_EQ(bklguitest::ViewCount(ownTravel), 1);
    EXPECT_EQ(bklguitest::ViewCount(otherTravel), otherViews);
    BKLcloseAllExrefs(x.view);
    EXPECT_EQ(OpenIn(x.c, a, "travel"), nullptr);

    // A link that names the other collection leads there, open or not.
    std::string toOther = "book=travel target=1 view=Main database=" + b;
    eid second = source + 1;
    ASSERT_EQ(_BKLlaunchScript(x.view, second, "xol-link", toOther.c_str()), 0);
    EXPECT_EQ(x.error(), "");
    EXPECT_EQ(bklguitest::ViewCount(otherTravel), otherViews + 1);
    EXPECT_EQ(OpenIn(x.c, a, "travel"), nullptr);
    BKLcloseAllExrefs(x.view);

    // From a view of one travel book: a link naming the other collection's travel book leads to another
    // book (which "this view" cannot show), one naming its own folder, spelt otherwise, to its own.
    _BklBook* travel = BKLnewBook(x.c, a.c_str(), "travel", nullptr, nullptr, BKL_OPEN_VIEW);
    ASSERT_NE(travel, nullptr);
    _BklView* from = travel->activeView;
    ASSERT_NE(from, nullptr);
    eid paragraph = 0;
    for (eid e = 1; e <= ETgetLast(travel->et, 1) && !paragraph; e++)
        if (const char* t = ETgetShortType(travel->et, e); t && !strcmp(t, "P")) paragraph = e;
    ASSERT_NE(paragraph, 0u);
    const std::string spelt = a + "/./books/..//";
    const struct {
        std::string args;
        bool other;
    } links[] = {
        {"book=travel target=1 view=Main window=current database=" + b, true},
        {"book=travel target=1 view=Main window=current database=" + spelt, false},
        {"book=travel target=1 view=Main window=current", false},
    };
    for (const auto& l : links) {
        SCOPED_TRACE(l.args);
        x.error();
        ASSERT_EQ(_BKLlaunchScript(from, paragraph, "xol-link", l.args.c_str()), 0);
        std::string said = x.error();
        EXPECT_EQ(said.find("cannot lead to another book") != std::string::npos, l.other) << said;
    }
}

// A link's "database" names a collection as the web's references name theirs (one rule: base/collref.h):
// by its name, or by its folder's last whole folder names, never by the end of another folder's name. Two
// collections whose folder names end alike (mylib, lib) and hold books of one folder name: a link of each
// leads to the other's book, with the book of that name of its own collection open and not.
TEST(BklSpecial, ALinksDatabaseNamesItsCollectionByWholeFolderNames) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    std::string root = MakeScratchDir("collref");
    const std::string mylib = root + "/shelf/mylib", lib = root + "/shelf/lib";
    fs::create_directories(root + "/shelf");
    for (const std::string& c : {mylib, lib}) fs::copy(Collection(), c, fs::copy_options::recursive);
    BKLsetBookDatabases(x.c, CollRefList(root).c_str());
    for (const CollRefCase& c : CollRefCases()) {
        SCOPED_TRACE(c.reference);
        char buffer[PATH_BUFSIZE];
        snprintf(buffer, sizeof buffer, "%s", c.reference);
        int resolved = _BKLresolveDbase(x.c, buffer, sizeof buffer);
        EXPECT_EQ(resolved ? std::string(buffer) : "(none)", c.folder ? root + c.folder : "(none)");
    }
    // A folder's own path is that folder.
    char own[PATH_BUFSIZE];
    snprintf(own, sizeof own, "%s", lib.c_str());
    EXPECT_EQ(_BKLresolveDbase(x.c, own, sizeof own), 1);
    EXPECT_EQ(std::string(own), lib);

    const struct {
        std::string from, database, to;
    } links[] = {{mylib, "lib", lib}, {lib, "mylib", mylib}, {mylib, "Lib", lib}, {lib, "My", mylib}};
    for (const auto& l : links) {
        for (bool ownOpen : {false, true}) {
            SCOPED_TRACE(l.from + " database=" + l.database + (ownOpen ? ", its own travel open" : ""));
            _BklBook* from = BKLnewBook(x.c, l.from.c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW);
            ASSERT_NE(from, nullptr);
            _BklBook* ownTravel =
                ownOpen ? BKLnewBook(x.c, l.from.c_str(), "travel", nullptr, nullptr, BKL_OPEN_VIEW) : nullptr;
            int ownViews = ownOpen ? bklguitest::ViewCount(ownTravel) : 0;
            std::string args = "book=travel target=1 view=Main database=" + l.database;
            eid source = 0;
            for (eid e = 1; e <= ETgetLast(from->et, 1) && !source; e++)
                if (const char* t = ETgetShortType(from->et, e); t && !strcmp(t, "P")) source = e;
            ASSERT_EQ(_BKLlaunchScript(from->activeView, source, "xol-link", args.c_str()), 0);
            EXPECT_EQ(x.error(), "");
            _BklBook* linked = OpenIn(x.c, l.to, "travel");
            ASSERT_NE(linked, nullptr) << "the named collection's travel book was not opened";
            EXPECT_EQ(bklguitest::ViewCount(linked), 1);
            if (ownOpen)
                EXPECT_EQ(bklguitest::ViewCount(ownTravel), ownViews);
            else
                EXPECT_EQ(OpenIn(x.c, l.from, "travel"), nullptr);
            BKLcloseAllExrefs(from->activeView);
            if (ownTravel) BKLdestroyBook(ownTravel);
            BKLdestroyBook(from);
            EXPECT_EQ(OpenIn(x.c, l.to, "travel"), nullptr);
        }
    }
}

TEST(BklSpecial, BadLinkArgumentsAreRefusedWithTheirMessage) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    eid xref = x.first("XREF");
    struct Case {
        const char* args;
        const char* message;  // a part of the error dialog's text
    };
    const Case cases[] = {
        {"root=12abc window=new", "root is not an element number"},
        {"root=-4 window=new", "root is not an element number"},
        {"root=99999999999999999999 window=new", "root is not an element number"},
        {"target=0 window=new", "target is not an element number"},
        {"rname=ID rvalue=nothing-like-it window=new", "no element that is the link's root"},
        {"book=../etc window=new", "../etc"},
        {"book=nosuchbook", "nosuchbook"},
        {"window=new view=nosuchsheet", "nosuchsheet"},
    };
    for (const Case& k : cases) {
        x.error();
        EXPECT_EQ(_BKLlaunchScript(x.view, xref, "xol-link", k.args), 0) << k.args;
        EXPECT_NE(x.error().find(k.message), std::string::npos) << k.args;
        EXPECT_EQ(x.views(), 1) << k.args;
        EXPECT_EQ(_BKLinqExref(x.view, xref), nullptr) << k.args;
    }
    // Unknown and over-long handler names are refused; the script menu names them.
    EXPECT_EQ(_BKLlaunchScript(x.view, xref, "xol-nothing", ""), -1);
    EXPECT_EQ(_BKLlaunchScript(x.view, xref, std::string(300, 'x').c_str(), ""), -1);
    EXPECT_EQ(_BKLlaunchScript(x.view, xref, nullptr, ""), -1);
    // Over-long arguments open nothing.
    std::string huge = "window=new view=Main " + std::string(5000, 'a') + "=1";
    EXPECT_EQ(_BKLlaunchScript(x.view, xref, "xol-link", huge.c_str()), 0);
    EXPECT_NE(x.error().find("too long"), std::string::npos);
    EXPECT_EQ(x.views(), 1);
}

// ---- revealed elements

TEST(BklSpecial, RevealedTableOpensARevelatoryViewThatClosesWithItsView) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    eid table = x.first("TABLE");
    ASSERT_EQ(_BKLlaunchScript(x.view, table, "xol-table", "title=Keys"), 0);
    ASSERT_EQ(x.views(), 2);
    _BklView* revealed = OtherView(x);
    _BklViewRec* r = _BKLviewRec(revealed);
    EXPECT_EQ(revealed->root, table);
    EXPECT_STREQ(revealed->name, "table");
    EXPECT_EQ(r->flags & 0xc1, 0xc1);
    EXPECT_TRUE(r->flags & BKL_VIEW_HSCROLL);  // the table sheet scrolls sideways
    x.until([&] { return Viewable(r->window->shellWidget); });
    x.drain();
    std::string shots = std::string(TEST_BINARY_DIR) + "/artefacts";
    mkdir(shots.c_str(), 0755);
    probekit::shot((shots + "/bklgui-special-reveal.png").c_str());

    // Hidden and shown with the book window.
    EXPECT_EQ(_BKLshowHideAllChildren(x.view, 0), 0);
    x.until([&] { return !Viewable(r->window->shellWidget); });
    EXPECT_EQ(_BKLshowHideAllChildren(x.view, 1), 0);
    x.until([&] { return Viewable(r->window->shellWidget); });

    // The script menu's close destroys the revealed view; closing the revealed view alone forgets the
    // instance.
    _BklViewRec* v = _BKLviewRec(x.view);
    v->textPane->setSelectedRange(table, -2, table, -2);
    _BKLexecuteSelectedScript(x.view, 2);
    EXPECT_EQ(x.views(), 1);
    EXPECT_EQ(_BKLinqExref(x.view, table), nullptr);
    ASSERT_EQ(_BKLlaunchScript(x.view, table, "xol-reveal", ""), 0);
    ASSERT_EQ(x.views(), 2);
    // Without a sheet of its own the element's type names the sheet (lower-cased) and the window.
    EXPECT_STREQ(OtherView(x)->name, "table");
    EXPECT_STREQ(XtName(_BKLviewRec(OtherView(x))->window->shellWidget), "TABLE");
    BKLdestroyView(OtherView(x));
    EXPECT_EQ(_BKLinqExref(x.view, table), nullptr);
    // The revealing view goes: its revealed view goes with it.
    ASSERT_EQ(_BKLlaunchScript(x.view, table, "xol-table", ""), 0);
    ASSERT_EQ(x.views(), 2);
    x.book->refCount++;
    BKLdestroyView(x.view);
    EXPECT_EQ(x.views(), 0);
    BKLcloseCachedBook(x.book);
}

// A contents entry naming a special element opens it; one naming an unknown handler scrolls to the
// element as any entry does.
TEST(BklSpecial, ContentsEntryOpensItsSpecialElement) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    std::string styles = Collection() + "/books/manual/styles/";
    WriteFile(styles + "tocscript.tv",
              "<sheet><style name=\"TABLE\"><script>xol-reveal title=Keys</script></style>"
              "<style name=\"SECTION\"><script>xol-nothing</script></style></sheet>");
    char key[64];
    _Styles* sheet = _BKLloadSdb(x.view, "tocscript", PATH_STYLE_TV, key, 1);
    ASSERT_NE(sheet, nullptr);
    eid table = x.first("TABLE"), section = x.first("SECTION");
    _BKLhandleTocInputSdb(nullptr, sheet, x.book, table, x.view);
    EXPECT_EQ(x.views(), 2);
    EXPECT_NE(_BKLinqExref(x.view, table), nullptr);
    _BKLhandleTocInputSdb(nullptr, sheet, x.book, section, x.view);
    EXPECT_EQ(x.views(), 2);
    EXPECT_EQ(_BKLviewRec(x.view)->textPane->inqTopElement(), section);
    STYLESdestroy(sheet);
}

// ---- notes

struct AppCallbacks {
    static int Call(_BklContext*, void* kind, intptr_t a, intptr_t, intptr_t, intptr_t) {
        gAppCalls.push_back((intptr_t)kind * 1000 + (a & 0xff));
        return 0;
    }
};

Edit* NoteWindow(_BklView* view, eid element) {
    _BklExref* x = _BKLinqExref(view, element);
    // The note record starts with its window.
    return x && x->data ? *(Edit**)x->data : nullptr;
}

TEST(BklSpecial, NoteOpensItsTextWindowEditableOnlyForItsOwner) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    BKLaddApplicationCallback(x.c, 6, AppCallbacks::Call, (void*)6);
    const char* login = OSgetLoginId();
    eid para = x.first("P");
    // The login user's private note of the book.
    std::string dir = std::string(x.c->privateDir) + "/annots/" + login + "/manual";
    fs::create_directories(dir);
    WriteFile(dir + "/mine.1", "first words\n");
    std::string args = std::string("title=Mine filename=mine.1 genre=private owner=") + login;
    ASSERT_EQ(_BKLlaunchScript(x.view, para, "xol-note", args.c_str()), 0);
    Edit* edit = NoteWindow(x.view, para);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->editable, 1);
    char* text = edit->getText();
    EXPECT_STREQ(text, "first words\n");
    free(text);
    x.until([&] { return Viewable(edit->shellWidget); });
    x.drain();
    std::string shots = std::string(TEST_BINARY_DIR) + "/artefacts";
    mkdir(shots.c_str(), 0755);
    probekit::shot((shots + "/bklgui-special-note.png").c_str());
    // Closing the window saves the note and forgets the instance; the application hears of it.
    edit->appendText((char*)"more");
    edit->callback(edit, EDIT_SAVE, nullptr);
    edit->callback(edit, EDIT_CLOSE, nullptr);
    EXPECT_EQ(_BKLinqExref(x.view, para), nullptr);
    EXPECT_EQ(ReadFile(dir + "/mine.1"), "first words\nmore");
    EXPECT_EQ(gAppCalls.size(), 1u);

    // Another user's note, by a relative name and by an absolute one: read-only and never saved.
    std::string other = std::string(x.c->publicDir) + "/annots/someoneelse/manual";
    fs::create_directories(other);
    WriteFile(other + "/theirs.1", "theirs\n");
    const char* cases[] = {"title=Theirs filename=theirs.1 genre=public owner=someoneelse",
                           "title=Theirs genre=public owner=someoneelse filename="};
    for (const char* k : cases) {
        std::string a = k;
        if (a.back() == '=') a += other + "/theirs.1";
        ASSERT_EQ(_BKLlaunchScript(x.view, para, "xol-note", a.c_str()), 0) << k;
        Edit* e = NoteWindow(x.view, para);
        ASSERT_NE(e, nullptr) << k;
        EXPECT_EQ(e->editable, 0) << k;
        e->appendText((char*)"changed");
        e->callback(e, EDIT_SAVE, nullptr);
        e->callback(e, EDIT_CLOSE, nullptr);
        EXPECT_EQ(ReadFile(other + "/theirs.1"), "theirs\n") << k;
    }
    // Owners and names that climb out of the notes' directories name no file.
    ASSERT_EQ(_BKLlaunchScript(x.view, para, "xol-note", "title=x filename=../../p owner=.."), 0);
    Edit* e = NoteWindow(x.view, para);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->editable, 0);
    BKLcloseAllExrefs(x.view);
    EXPECT_EQ(_BKLinqExref(x.view, para), nullptr);
    // No file name: nothing opens.
    x.error();
    ASSERT_EQ(_BKLlaunchScript(x.view, para, "xol-note", "title=x"), 0);
    EXPECT_EQ(_BKLinqExref(x.view, para), nullptr);
    EXPECT_NE(x.error().find("no filename attribute"), std::string::npos);
}

TEST(BklSpecial, NoteAnnotationKindMakesNumberedFilesAndRemovesThem) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    _BklAnnotKind* note = _BKLinqAnnotKind(x.c, "note");
    _BklAnnotKind* bookmark = _BKLinqAnnotKind(x.c, "bookmark");
    ASSERT_TRUE(note && bookmark);
    EXPECT_EQ(note->create, _BKLcreateNoteAnnotation);
    EXPECT_EQ(note->print, _BKLprintNoteAnnotation);
    EXPECT_EQ(bookmark->integer, -1);
    const char* login = OSgetLoginId();
    eid para = x.first("P");
    char name[256], args[256];
    // Two titles alike in their first eight characters; punctuation and blanks become '_'.
    EXPECT_EQ(note->create(x.book, note->clientData, "My.Notes one", 0, para, name, args, x.view), (void*)1);
    EXPECT_STREQ(name, "xol-note");
    std::string first = args;
    EXPECT_EQ(note->create(x.book, note->clientData, "My.Notes \"two\"", 1, para, name, args, x.view), (void*)1);
    std::string second = args;
    std::string privateDir = std::string(x.c->privateDir) + "/annots/" + login + "/manual";
    std::string publicDir = std::string(x.c->publicDir) + "/annots/" + login + "/manual";
    EXPECT_EQ(first, std::string(" title=\"My.Notes one\" filename=\"my_notes.1\" owner=\"") + login +
                         "\" genre=\"private\"");
    EXPECT_EQ(second, std::string(" title=\"My.Notes _two_\" filename=\"my_notes.1\" owner=\"") + login +
                          "\" genre=\"public\"");
    EXPECT_TRUE(fs::exists(privateDir + "/my_notes.1"));
    EXPECT_TRUE(fs::exists(publicDir + "/my_notes.1"));
    EXPECT_EQ(note->create(x.book, note->clientData, "my notes again", 0, para, name, args, x.view), (void*)1);
    EXPECT_NE(std::string(args).find("filename=\"my_notes.2\""), std::string::npos);
    EXPECT_TRUE(fs::exists(privateDir + "/my_notes.2"));
    // A UTF-8 title is cut after whole characters (its accented capitals lower-cased); a Latin-1 one keeps
    // its bytes, eight of them.
    const struct {
        const char* title;
        const char* file;
    } accented[] = {
        {"\xc3\xa9tape \xc3\xa0 Brannock", "\xc3\xa9tape_\xc3\xa0_.1"},
        {"\xc3\x89T\xc3\x89 \xe2\x82\xac\xe2\x82\xac", "\xc3\xa9t\xc3\xa9_\xe2\x82\xac\xe2\x82\xac.1"},
        {"\xe9tape \xe0 Brannock", "\xe9tape_\xe0_.1"},
    };
    for (const auto& a : accented) {
        EXPECT_EQ(note->create(x.book, note->clientData, a.title, 0, para, name, args, x.view), (void*)1);
        EXPECT_NE(std::string(args).find(std::string("filename=\"") + a.file + "\""), std::string::npos) << args;
        EXPECT_TRUE(fs::exists(privateDir + "/" + a.file)) << a.file;
    }
    // A title of slashes makes no path.
    EXPECT_EQ(note->create(x.book, note->clientData, "../../..", 0, para, name, args, x.view), (void*)1);
    EXPECT_NE(std::string(args).find("filename=\"________.1\""), std::string::npos);
    EXPECT_TRUE(fs::exists(privateDir + "/________.1"));

    // A bookmark has no script.
    EXPECT_EQ(bookmark->create(x.book, bookmark->clientData, "b", 0, para, name, args, x.view), nullptr);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(args, "");

    // Deleting removes the login user's note file, never another user's.
    note->destroy(x.book, note->clientData, para, 1, first.c_str());
    EXPECT_FALSE(fs::exists(privateDir + "/my_notes.1"));
    std::string other = std::string(x.c->publicDir) + "/annots/someoneelse/manual";
    fs::create_directories(other);
    WriteFile(other + "/kept.1", "kept");
    note->destroy(x.book, note->clientData, para, 0,
                  " title=\"k\" filename=\"kept.1\" owner=\"someoneelse\" genre=\"public\"");
    EXPECT_TRUE(fs::exists(other + "/kept.1"));
}

// A public folder shared by several users (mode 1777): the "annots" folder the first public note makes
// keeps that mode, so that other users can make their folders beside; the user's own folders can be read
// and files by those who read the public folder. A public note whose folder cannot be made says so with the reason
// in a box and the message log, and makes nothing.
TEST(BklSpecial, APublicNoteFitsASharedFolderOrSaysWhyItCannotBeMade) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    _BklAnnotKind* note = _BKLinqAnnotKind(x.c, "note");
    ASSERT_NE(note, nullptr);
    std::string pub = x.c->publicDir;
    fs::remove_all(pub + "/annots");
    ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
    mode_t before = umask(077);  // the first user's umask does not decide for the others
    char name[256], args[256];
    eid para = x.first("P");
    EXPECT_EQ(note->create(x.book, note->clientData, "shared", 1, para, name, args, x.view), (void*)1);
    umask(before);
    const char* login = OSgetLoginId();
    struct stat st;
    ASSERT_EQ(stat((pub + "/annots").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    ASSERT_EQ(stat((pub + "/annots/" + login).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The note file too can be read by the others, though it was made under umask 077.
    ASSERT_EQ(stat((pub + "/annots/" + login + "/manual/shared.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The user's folder is taken by a file: nothing is made, and the box says why.
    fs::remove_all(pub + "/annots/" + login);
    WriteFile(pub + "/annots/" + login, "not a folder");
    x.error();
    EXPECT_EQ(note->create(x.book, note->clientData, "blocked", 1, para, name, args, x.view), (void*)-1);
    std::string box = x.error();
    EXPECT_NE(box.find("Cannot make the note file " + pub + "/annots/" + login + "/manual/blocked.1"),
              std::string::npos) << box;
    EXPECT_NE(box.find(pub + "/annots/" + login + " is not a folder"), std::string::npos) << box;
    fs::remove(pub + "/annots/" + login);
}

// A public folder others may write (mode 1777). A link, or another user's folder, put where the reader's own
// notes go refuses a new public note with the folder named, and nothing changes where the link leads.
// Another user's note is read only from their own folder and as their own file, never through a link; a note
// that another user's annotation names opens read-only, even one of the reader's own.
TEST(BklSpecial, NotesOfASharedFolderAreOnlyEverTheirOwnersFiles) {
    struct passwd* them = getpwnam("daemon");
    if (geteuid() != 0 || !them) GTEST_SKIP() << "needs root and the user daemon: a folder of another user";
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    _BklAnnotKind* note = _BKLinqAnnotKind(x.c, "note");
    ASSERT_NE(note, nullptr);
    const std::string pub = x.c->publicDir, annots = pub + "/annots", login = OSgetLoginId(), other = "daemon";
    ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
    // The reader's own private folder and file, where a planted link leads.
    const std::string mine = gScratch + "/mine", secret = mine + "/secret";
    fs::remove_all(mine);
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    WriteFile(secret, "my secret\n");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    auto giveAway = [&](const std::string& path) {
        int status = -1;
        RunCommand("chown -hR " + other + " '" + path + "'", &status);
        ASSERT_EQ(status, 0);
    };
    auto fresh = [&]() {
        fs::remove_all(annots);
        ASSERT_EQ(mkdir(annots.c_str(), 0755), 0);
        ASSERT_EQ(chmod(annots.c_str(), 01777), 0);
    };
    eid para = x.first("P");
    char name[256], args[256];

    struct Made {
        const char* name;
        std::function<void()> setUp;
        std::string reason;
    } made[] = {
        {"annots/LOGIN a link to the reader's private folder",
         [&] {
             fresh();
             ASSERT_EQ(symlink(mine.c_str(), (annots + "/" + login).c_str()), 0);
         },
         annots + "/" + login + " is a symbolic link"},
        {"annots/LOGIN made first by another user",
         [&] {
             fresh();
             fs::create_directories(annots + "/" + login + "/manual");
             giveAway(annots + "/" + login);
         },
         annots + "/" + login + " belongs to another user (" + other + "), not to " + login},
        {"annots itself a link to the reader's private folder",
         [&] {
             fs::remove_all(annots);
             ASSERT_EQ(symlink(mine.c_str(), annots.c_str()), 0);
         },
         annots + " is a symbolic link"},
    };
    for (const Made& k : made) {
        SCOPED_TRACE(k.name);
        k.setUp();
        x.error();
        EXPECT_EQ(note->create(x.book, note->clientData, "shared", 1, para, name, args, x.view), (void*)-1);
        std::string box = x.error();
        EXPECT_NE(box.find("Cannot make the note file " + annots + "/" + login + "/manual/shared.1: " + k.reason),
                  std::string::npos)
            << box;
        struct stat st;
        ASSERT_EQ(stat(secret.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(stat(mine.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(RunCommand("ls -A '" + mine + "'"), "secret\n");
    }

    // The reader's own public note is saved into its own folder, readable as the public folder is; once its
    // folder is moved away and a link put in its place, the note's text is not written where the link
    // leads, and the box says why.
    fresh();
    mode_t was = umask(077);  // the user's umask does not decide what the others may read
    ASSERT_EQ(note->create(x.book, note->clientData, "shared", 1, para, name, args, x.view), (void*)1);
    umask(was);
    const std::string own = annots + "/" + login + "/manual";
    ASSERT_EQ(_BKLlaunchScript(x.view, para, "xol-note", args), 0);
    Edit* edit = NoteWindow(x.view, para);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->editable, 1);
    edit->appendText((char*)"saved");
    edit->callback(edit, EDIT_SAVE, nullptr);
    EXPECT_EQ(ReadFile(own + "/shared.1"), "saved");
    struct stat st;
    ASSERT_EQ(stat((own + "/shared.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(rename((annots + "/" + login).c_str(), (annots + "/moved").c_str()), 0);
    fs::create_directories(mine + "/manual");
    ASSERT_EQ(symlink(mine.c_str(), (annots + "/" + login).c_str()), 0);
    x.error();
    edit->appendText((char*)" and more");
    edit->callback(edit, EDIT_SAVE, nullptr);
    EXPECT_NE(x.error().find(annots + "/" + login + " is a symbolic link"), std::string::npos);
    EXPECT_EQ(RunCommand("ls -A '" + mine + "/manual'"), "");
    EXPECT_EQ(ReadFile(annots + "/moved/manual/shared.1"), "saved");
    // With its folder back, the text is saved as the note closes.
    ASSERT_EQ(unlink((annots + "/" + login).c_str()), 0);
    ASSERT_EQ(rename((annots + "/moved").c_str(), (annots + "/" + login).c_str()), 0);
    BKLcloseAllExrefs(x.view);
    EXPECT_EQ(ReadFile(own + "/shared.1"), "saved and more");
    fs::remove_all(mine + "/manual");

    // Notes opened from another user's annotations (owned by them, as their folder says).
    fresh();
    const std::string theirs = annots + "/" + other + "/manual";
    fs::create_directories(theirs);
    fs::create_directories(annots + "/" + login + "/manual");
    ASSERT_EQ(symlink(secret.c_str(), (theirs + "/linked.1").c_str()), 0);
    WriteFile(theirs + "/same.1", "their words\n");
    WriteFile(annots + "/" + login + "/manual/same.1", "my words\n");
    giveAway(annots + "/" + other);
    struct Read {
        const char* title;
        const char* file;
        const char* owner;  // the owner the arguments name
        std::string text, box;
    } reads[] = {
        {"Linked", "linked.1", "daemon", "",
         "Cannot load the note file " + theirs + "/linked.1: it is a symbolic link; the note opens read-only"},
        {"Same", "same.1", login.c_str(), "my words\n", ""},
    };
    for (const Read& k : reads) {
        SCOPED_TRACE(k.title);
        std::string target = std::string(" title=\"") + k.title + "\" filename=\"" + k.file + "\" owner=\"" + k.owner +
                             "\" genre=\"public\"";
        ASSERT_EQ(ANNOTaddItem(x.book->annots, para, k.title, other.c_str(), 0, 5, "note", "xol-note", target.c_str()),
                  0);
        int n = 0;
        _BklAnnotInfo info;
        while (BKLgetAnnotationInfo(x.book, &info, para, n + 1) == 0 && strcmp(info.title, k.title)) n++;
        x.error();
        ASSERT_EQ(_BKLopenAnnotItem(x.view, para, n + 1), 0);
        std::string key = other + "." + k.title + "." + std::to_string(para);
        _BklExref* opened = (_BklExref*)STRPOOLfind(x.book->annotInstances, key.c_str());
        ASSERT_TRUE(opened && opened->data);
        Edit* e = *(Edit**)opened->data;
        EXPECT_EQ(e->editable, 0);
        char* text = e->getText();
        EXPECT_EQ(std::string(text ? text : ""), k.text);
        free(text);
        char* title = nullptr;
        XtVaGetValues(e->shellWidget, XtNtitle, &title, nullptr);
        EXPECT_EQ(std::string(title ? title : ""), std::string(k.title) + " (" + k.owner + ")");
        std::string box = x.error();
        if (k.box.empty()) {
            EXPECT_EQ(box, "");
        } else {
            EXPECT_NE(box.find(k.box), std::string::npos) << box;
        }
    }
    EXPECT_EQ(ReadFile(annots + "/" + login + "/manual/same.1"), "my words\n");
    BKLcloseAllExrefs(x.view);
    fs::remove_all(annots);
}

// ---- figures

TEST(BklSpecial, FigureOpensARasterWindowWithDetailWindows) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    eid graphic = x.first("GRAPHIC");
    ASSERT_EQ(_BKLlaunchScript(x.view, graphic, "xol-raster", "filename=flow.gif title=Flow"), 0);
    _BklExref* e = _BKLinqExref(x.view, graphic);
    ASSERT_NE(e, nullptr);
    _BklGraphic* g = _BKLinqFigureGraphic(e->data);
    ASSERT_TRUE(g && g->window && g->raster);
    x.until([&] { return Viewable(g->window->shellWidget); });
    x.drain();
    std::string shots = std::string(TEST_BINARY_DIR) + "/artefacts";
    mkdir(shots.c_str(), 0755);
    probekit::shot((shots + "/bklgui-special-figure.png").c_str());
    // Sub-window mode: a region picked opens a detail window sharing the picture.
    g->window->callback(g->window, RWIN_LINK_VIEW, (void*)(intptr_t)1);
    g->raster->messageProc(g->raster, RASTER_REGION, 5, 5, 40, 30);
    EXPECT_EQ(_BKLinqFigureDetails(e->data), 1);
    // Without it the figure zooms instead.
    g->window->callback(g->window, RWIN_LINK_VIEW, (void*)(intptr_t)0);
    g->raster->messageProc(g->raster, RASTER_REGION, 5, 5, 40, 30);
    EXPECT_EQ(_BKLinqFigureDetails(e->data), 1);
    // Closing the figure's window closes its detail window and forgets the instance.
    g->window->callback(g->window, RWIN_CLOSE, nullptr);
    EXPECT_EQ(_BKLinqExref(x.view, graphic), nullptr);
    x.drain();

    // Files that are missing, climb out of the book, or are not named open nothing.
    const char* cases[][2] = {{"filename=missing.gif", "missing.gif: No such file or directory"},
                              {"filename=../../manual/manual.sgm", "Cannot show the figure"},
                              {"title=x", "no filename attribute"}};
    for (auto& k : cases) {
        x.error();
        ASSERT_EQ(_BKLlaunchScript(x.view, graphic, "xol-raster", k[0]), 0) << k[0];
        EXPECT_EQ(_BKLinqExref(x.view, graphic), nullptr) << k[0];
        EXPECT_NE(x.error().find(k[1]), std::string::npos) << k[0];
    }
}

// ---- the construction mark

int gConstructs = 0, gDestroys = 0;

void* Reentrant(_BklView* view, void*, void*, eid element, const char*) {
    gConstructs++;
    // The element is marked: a second activation while constructing does nothing, and walks skip it.
    EXPECT_EQ(_BKLlaunchScript(view, element, "test-mark", ""), 0);
    EXPECT_EQ(_BKLinqExref(view, element), nullptr);
    EXPECT_EQ(_BKLshowHideAllChildren(view, 1), 0);
    return (void*)&gConstructs;
}
void Destroyed(_BklView*, void*, void*, eid) { gDestroys++; }

TEST(BklSpecial, ConstructionMarkIsNeverAnInstance) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    _BklViewRec* v = _BKLviewRec(x.view);
    eid para = x.first("P");
    // A handler without construct function leaves nothing behind: the element stays launchable.
    ASSERT_EQ(_BKLaddScript(x.c, "test-none", nullptr, nullptr, Destroyed, nullptr, nullptr), 0);
    EXPECT_EQ(_BKLlaunchScript(x.view, para, "test-none", ""), 0);
    EXPECT_EQ(HASHfind(v->exrefs, (intptr_t)para), nullptr);
    ASSERT_EQ(_BKLaddScript(x.c, "test-mark", Reentrant, nullptr, Destroyed, nullptr, nullptr), 0);
    gConstructs = gDestroys = 0;
    EXPECT_EQ(_BKLlaunchScript(x.view, para, "test-mark", ""), 0);
    EXPECT_EQ(gConstructs, 1);
    ASSERT_NE(_BKLinqExref(x.view, para), nullptr);
    // A mark left in the table (a construct that never returned) is skipped by every walk.
    HASHadd(v->exrefs, (intptr_t)(para + 1), BKL_EXREF_MARK);
    EXPECT_EQ(_BKLshowHideAllChildren(x.view, 0), 0);
    BKLcloseAllExrefs(x.view);
    EXPECT_EQ(gDestroys, 1);
    EXPECT_EQ(HASHfind(v->exrefs, (intptr_t)para), nullptr);
}

// ---- activation and the script popup

TEST(BklSpecial, ActivationWithoutScriptGoesToTheApplication) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    _BklViewRec* v = _BKLviewRec(x.view);
    eid para = x.first("P"), code = x.first("CODE");
    BKLaddApplicationCallback(x.c, 0, AppCallbacks::Call, (void*)0);
    _BKLhandleViewScript(v->textPane, x.view, para, 1);
    ASSERT_EQ(gAppCalls.size(), 1u);
    EXPECT_EQ(gAppCalls[0], (intptr_t)(para & 0xff));
    EXPECT_EQ(BKLlaunchScript(x.view, para), 9);
    // An element with a script pops up the script menu: open only, as it has no instance.
    BKLaddApplicationCallback(x.c, 0, nullptr, nullptr);
    _BKLhandleViewScript(v->textPane, x.view, code, 0);
    ASSERT_NE(v->scriptMenu, nullptr);
    EXPECT_TRUE(XtIsSensitive(v->scriptMenu->inqItem(0)));
    EXPECT_FALSE(XtIsSensitive(v->scriptMenu->inqItem(1)));
    EXPECT_FALSE(XtIsSensitive(v->scriptMenu->inqItem(2)));
    x.until([&] { return Viewable(v->scriptMenu->pane); });
    x.drain();
    v->scriptMenu->popdown(nullptr);
    x.drain();
    // The window's script commands follow the selected element's instance.
    eid table = x.first("TABLE");
    ASSERT_EQ(_BKLlaunchScript(x.view, table, "xol-table", ""), 0);
    v->textPane->setSelectedRange(table, -2, table, -2);
    _BKLdetermineScriptStatus(x.view, 1);
    auto sensitive = [&](int code) {
        Widget w = v->window->_codeWidget(code, 0);
        return w && XtIsSensitive(w);
    };
    ASSERT_NE(v->window->_codeWidget(FTWIN_ITEM_SCRIPT_OPEN, 0), nullptr);
    EXPECT_FALSE(sensitive(FTWIN_ITEM_SCRIPT_OPEN));
    EXPECT_TRUE(sensitive(FTWIN_ITEM_SCRIPT_CLOSE));
    _BKLdetermineScriptStatus(x.view, 0);
    EXPECT_FALSE(sensitive(FTWIN_ITEM_SCRIPT_CLOSE));
}

// ---- launches

// Answers the launch question with a real click on its Yes or Cancel button once it shows.
struct Answerer {
    Pg* pg;
    bool yes;
    bool asked = false;
    static void Tick(XtPointer data, XtIntervalId*) {
        Answerer* a = (Answerer*)data;
        // The question's shell among the popups (an earlier question's shell may still be going).
        Widget button = nullptr;
        Widget top = a->pg->shell;
        for (Cardinal i = 0; !button && i < top->core.num_popups; i++) {
            Widget shell = top->core.popup_list[i];
            if (shell->core.being_destroyed || strcmp(XtName(shell), "launchQuestion")) continue;
            button = XtNameToWidget(shell, a->yes ? "*OK" : "*Cancel");
            if (button && (button->core.being_destroyed || !XtIsRealized(button))) button = nullptr;
        }
        // The buttons may be gadgets: the box's window tells whether they show.
        if (!button || !Viewable(XtParent(button))) {
            XtAppAddTimeOut(a->pg->appContext, 50, Tick, a);
            return;
        }
        a->asked = true;
        int x, y;
        Middle(button, &x, &y);
        Click(a->pg->display, x, y);
    }
    void arm() { XtAppAddTimeOut(pg->appContext, 50, Tick, this); }
};

// Child processes of this test that have ended and were not reaped.
int Zombies() {
    int n = 0;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        sscanf(line.c_str() + close + 1, " %c %d", &state, &parent);
        n += parent == getpid() && state == 'Z';
    }
    if (d) closedir(d);
    return n;
}

TEST(BklSpecial, SheetLaunchRunsOnlyAfterTheReaderSaysYes) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    eid code = x.first("CODE");
    fs::remove(Ran());
    Answerer no{x.pg(), false};
    no.arm();
    EXPECT_EQ(BKLlaunchScript(x.view, code), 0);
    EXPECT_TRUE(no.asked);
    x.drain();
    EXPECT_FALSE(fs::exists(Ran()));

    Answerer yes{x.pg(), true};
    yes.arm();
    EXPECT_EQ(BKLlaunchScript(x.view, code), 0);
    EXPECT_TRUE(yes.asked);
    // No instance is kept: the element can be launched again.
    EXPECT_EQ(_BKLinqExref(x.view, code), nullptr);
    x.until([&] { return fs::exists(Ran()) && _BKLreapLaunched() == 0; });
    EXPECT_EQ(ReadFile(Ran()), "ran\n");
    EXPECT_EQ(Zombies(), 0);
    // A script event names the command.
    ASSERT_NE(x.view->history, nullptr);

    // A command without "cmd" is reported.
    x.error();
    EXPECT_EQ(_BKLlaunchScript(x.view, code, "xol-launch", "command=x"), 0);
    EXPECT_NE(x.error().find("no cmd attribute"), std::string::npos);
}

TEST(BklSpecial, AnnotationLaunchRunsOnlyForTheLoginUsersOwn) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    _BklScriptRecord* launch = _BKLfindScript(x.c, "xol-launch");
    ASSERT_NE(launch, nullptr);
    ASSERT_NE(launch->construct, nullptr);
    eid para = x.first("P");
    std::string args = "cmd=" + Launcher();
    fs::remove(Ran());
    for (int origin : {BKL_EXREF_UNTRUSTED, BKL_EXREF_OWN_ANNOT}) {
        _BklExref* e = _BKLnewExref(launch, x.view, para, 1, origin);
        x.error();
        EXPECT_EQ(launch->construct(x.view, launch->clientData, e, para, args.c_str()), nullptr);
        _BKLfreeExref(e);
        if (origin == BKL_EXREF_UNTRUSTED) {
            EXPECT_NE(x.error().find("only your own annotations"), std::string::npos);
            x.drain();
            EXPECT_FALSE(fs::exists(Ran()));
        }
    }
    x.until([&] { return fs::exists(Ran()) && _BKLreapLaunched() == 0; });
    EXPECT_EQ(Zombies(), 0);

    // Opened as an annotation of the login user's own, the command runs without a question.
    fs::remove(Ran());
    ASSERT_EQ(BKLaddAnnotation(x.book, para, "Run it", 0, "note", "xol-launch", args.c_str()), 0);
    EXPECT_EQ(BKLlaunchAnnot(x.view, para, "Run it"), 0);
    x.until([&] { return fs::exists(Ran()) && _BKLreapLaunched() == 0; });
    EXPECT_EQ(ReadFile(Ran()), "ran\n");
}

// A launched program that cannot be started is reported at once; one that ends with an error status or is
// killed is reported when it is reaped, with its status and its own message, and the reader does not wait
// for it meanwhile; one that ends well reports nothing. Each report is a box and a line of the message log.
TEST(BklSpecial, LaunchFailuresAreReportedWithTheirReason) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    _BklScriptRecord* launch = _BKLfindScript(x.c, "xol-launch");
    ASSERT_NE(launch, nullptr);
    eid para = x.first("P");
    std::string gate = gScratch + "/gate";
    std::string failing = gScratch + "/failing.sh", killed = gScratch + "/killed.sh";
    // Ends with status 3 and a message, once the test lets it (so that it is still running when the launch
    // returns).
    WriteFile(failing, "#!/bin/sh\nwhile [ ! -e '" + gate + "' ]; do sleep 0.05; done\necho out of paper >&2\nexit 3\n");
    WriteFile(killed, "#!/bin/sh\nkill -9 $$\n");
    chmod(failing.c_str(), 0755);
    chmod(killed.c_str(), 0755);
    struct Case {
        std::string command;
        bool atOnce;         // reported before it is reaped
        std::string reason;  // empty: nothing reported
    } cases[] = {
        {gScratch + "/no-such-program arg", true, "it could not be started: No such file or directory"},
        {failing, false, "exit status 3: out of paper"},
        {killed, false, "ended by signal 9"},
        {Launcher(), false, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        fs::remove(gate);
        fs::remove(Ran());
        x.error();
        std::string log = ReadFile(_BKLinqLogPath(x.c));
        _BklExref* e = _BKLnewExref(launch, x.view, para, 1, BKL_EXREF_OWN_ANNOT);
        std::string args = "cmd=\"" + k.command + "\"";
        EXPECT_EQ(launch->construct(x.view, launch->clientData, e, para, args.c_str()), nullptr);
        _BKLfreeExref(e);
        std::string expected = k.reason.empty() ? "" : "The command " + k.command + " failed: " + k.reason;
        if (k.atOnce) {
            EXPECT_EQ(x.error().find(expected), 0u) << expected;
        } else {
            // Not waited for: still running, and nothing said yet.
            if (k.command == failing) {
                EXPECT_EQ(_BKLreapLaunched(), 1);
                EXPECT_EQ(x.error(), "");
                WriteFile(gate, "");
            }
            x.until([&] { return _BKLreapLaunched() == 0; });
            x.drain();
            std::string said = x.error();
            if (expected.empty())
                EXPECT_EQ(said, "");
            else
                EXPECT_EQ(said.find(expected), 0u) << said;
        }
        std::string logged = ReadFile(_BKLinqLogPath(x.c)).substr(log.size());
        if (expected.empty())
            EXPECT_EQ(logged.find("failed"), std::string::npos) << logged;
        else
            EXPECT_NE(logged.find(expected), std::string::npos) << logged;
    }
    EXPECT_EQ(Zombies(), 0);
}

// A launched program that outlives the context it was started from is still reaped, and its failure is
// reported nowhere: the context is gone (the sanitizer build sees any look into its freed record).
TEST(BklSpecial, ALaunchedProgramOutlivingItsContextIsReapedQuietly) {
    auto x = std::make_unique<Ctx>();
    ASSERT_NE(x->view, nullptr);
    // The scratch folder is made with the context's collection.
    std::string gate = gScratch + "/gate-outlive";
    std::string failing = gScratch + "/outlive.sh";
    WriteFile(failing, "#!/bin/sh\nwhile [ ! -e '" + gate + "' ]; do sleep 0.05; done\necho late >&2\nexit 3\n");
    chmod(failing.c_str(), 0755);
    _BklScriptRecord* launch = _BKLfindScript(x->c, "xol-launch");
    ASSERT_NE(launch, nullptr);
    eid para = x->first("P");
    _BklExref* e = _BKLnewExref(launch, x->view, para, 1, BKL_EXREF_OWN_ANNOT);
    std::string args = "cmd=\"" + failing + "\"";
    EXPECT_EQ(launch->construct(x->view, launch->clientData, e, para, args.c_str()), nullptr);
    _BKLfreeExref(e);
    EXPECT_EQ(x->error(), "");
    EXPECT_EQ(_BKLreapLaunched(), 1);
    x.reset();
    WriteFile(gate, "");
    while (_BKLreapLaunched() != 0) sched_yield();
    EXPECT_EQ(Zombies(), 0);
}

int gInterrupts = 0;
void OnInterrupt(int) { gInterrupts++; }

TEST(BklSpecial, LaunchDestroySignalsOnlyAChildsOwnGroup) {
    Ctx x;
    ASSERT_NE(x.view, nullptr);
    struct sigaction action = {}, old = {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, &old);
    gInterrupts = 0;
    // Client data 0 (no instance), 1, negative, and the reader's own group and process signal nobody.
    for (intptr_t data : {(intptr_t)0, (intptr_t)1, (intptr_t)-5, (intptr_t)getpgrp(), (intptr_t)getpid()})
        _BKLlaunchDestroy(x.view, (void*)data, nullptr, 0);
    EXPECT_EQ(gInterrupts, 0);
    // A child's own group is interrupted.
    int child = OSlaunchProcess("sleep 30");
    ASSERT_GT(child, 0);
    // Once the child runs "sleep" in its own group (before its exec it still has this test's handler).
    auto started = [child] {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        std::getline(comm, name);
        return name == "sleep" && getpgid(child) == child;
    };
    while (!started()) sched_yield();
    _BKLlaunchDestroy(x.view, (void*)(intptr_t)child, nullptr, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(gInterrupts, 0);
    sigaction(SIGINT, &old, nullptr);
}

}  // namespace
