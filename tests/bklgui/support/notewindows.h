// Note windows for the toolkit's display-side tests: a reader with the sample manual open in a book
// window, its open notes found by title, and two notes with text typed into them.
#ifndef TAVORIN_TESTS_BKLGUI_NOTEWINDOWS_H
#define TAVORIN_TESTS_BKLGUI_NOTEWINDOWS_H

// GoogleTest (through guitest.h) before the X headers.
#include "gui/support/guitest.h"

#include <Xm/Text.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "base/os.h"
#include "base/strpool.h"
#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/special.h"
#include "bkl/gui/viewannots.h"
#include "bkl/gui/views.h"
#include "common/testfiles.h"
#include "engine/et.h"
#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "probekit.h"
#include "reader/edit.h"
#include "support/bklguitest.h"

namespace notewindows {

inline const char* kTyped = "See Ezekiel 40";

// A context on its own private folder with the sample manual open in a book window, and the reader's own
// annotation kinds.
struct Reader {
    _BklContext* c = nullptr;
    _BklBook* book = nullptr;
    _BklView* view = nullptr;
    eid para = 0;
    explicit Reader(const std::string& home) {
        BKLGUIinstallHooks();
        char arg0[] = "bklgui_test";
        char* argv[] = {arg0, nullptr};
        c = BKLnewContext(1, argv, TAVORIN_DATA_DIR, nullptr, (home + "/p").c_str(), (home + "/q").c_str(), 0);
        if (!c) return;
        book = BKLnewBook(c, bklguitest::SampleCollection().c_str(), "manual", nullptr, nullptr, 0);
        if (!book) return;
        view = BKLnewView(book, "notes", nullptr, "Main", 1, nullptr, nullptr, BKL_VIEW_HISTORY);
        for (eid e = 1; view && !para && e <= ETgetLast(book->et, 1); e++) {
            char name[64];
            if ((ETgetElementType(book->et, e) & ET_TAGGED) && !strcmp(BKLgetTag(book, e, name, sizeof name), "P"))
                para = e;
        }
    }
    Pg* pg() const { return (Pg*)c->app; }
    void drain() const { Drain(pg()->display, pg()->appContext); }
    bool until(const std::function<bool()>& done) const { return DispatchUntil(pg()->display, pg()->appContext, done); }
    // The window of the open note of that title (the note record starts with it), or null; the first note
    // of any title without one.
    Edit* note(const char* title = nullptr) const {
        _BklBook* b = book && c ? BKLgetBook(c, bklguitest::SampleCollection().c_str(), "manual") : nullptr;
        if (!b || b != book || !b->annotInstances) return nullptr;
        char* key;
        void* data;
        Edit* found = nullptr;
        std::string part = title ? std::string(".") + title + "." : "";
        STRPOOLstartSeq(b->annotInstances);
        while (STRPOOLnextSeq(b->annotInstances, &key, &data))
            if (data && ((_BklExref*)data)->data && (!title || std::string(key).find(part) != std::string::npos))
                found = *(Edit**)((_BklExref*)data)->data;
        return found;
    }
    // The text of the error box, taken down; "" when none is shown.
    std::string box() const {
        Dialog* d = (Dialog*)c->dialogs[BKL_DIALOG_ERROR];
        if (!d || !d->isShown()) return "";
        std::string text = MessageBoxText(d->box);
        d->popdown();
        return text;
    }
    // The window's own File > Close.
    static void closeNote(Edit* edit) { edit->performMenuAction("close"); }
    // A click in the middle of a button, as the reader makes it.
    void click(Widget button) const {
        int x, y;
        Middle(button, &x, &y);
        Click(pg()->display, x, y);
    }
    // A picture of the screen once the events are handled, for people: in the test's artefacts folder.
    void shot(const std::string& name) const {
        std::string shots = std::string(TEST_BINARY_DIR) + "/artefacts";
        mkdir(shots.c_str(), 0755);
        drain();
        probekit::shot((shots + "/" + name).c_str());
    }
};

inline std::string NoteDir(const std::string& home) {
    return home + "/p/annots/" + OSgetLoginId() + "/manual";
}

inline void Type(Edit* edit) {
    XmTextInsert(edit->textCtl->text, XmTextGetLastPosition(edit->textCtl->text), (char*)kTyped);
}

// Two notes open with text typed into them: "gold", new (Annotations > Create Note... makes its file
// empty and opens it), and "silver", whose file held a text when it was opened. 0, or what failed.
inline int OpenTwoNotes(Reader& r, const std::string& home) {
    if (!r.view || !r.para) return 10;
    BKLmapView(r.view);
    if (BKLaddAnnotationAsUser(r.view, r.para, (char*)"gold", 0, (char*)"note") != 0 || !r.note("gold")) return 11;
    if (BKLaddAnnotationAsUser(r.view, r.para, (char*)"silver", 0, (char*)"note") != 0 || !r.note("silver"))
        return 12;
    Reader::closeNote(r.note("silver"));
    WriteFile(NoteDir(home) + "/silver.1", "Old words\n");
    if (BKLlaunchAnnot(r.view, r.para, "silver") != 0 || !r.note("silver")) return 13;
    for (const char* title : {"gold", "silver"}) {
        Edit* edit = r.note(title);
        if (!r.until([&] { return Viewable(edit->shellWidget); })) return 14;
        Type(edit);
    }
    return 0;
}

inline void ExpectTyped(const std::string& home) {
    EXPECT_EQ(ReadFile(NoteDir(home) + "/gold.1"), kTyped);
    EXPECT_EQ(ReadFile(NoteDir(home) + "/silver.1"), std::string("Old words\n") + kTyped);
}

}  // namespace notewindows

#endif
