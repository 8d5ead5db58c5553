// The clipboards the reader shares with other clients of the display (the root-window properties
// "SGML_LOC", "XOL_LOOKUP_BUFFER", "XOL_HISTORY_BUFFER", "HELP_REQUEST" and cut buffer 0), filled by
// another client with 16 MB of text and with data that is not text while the reader's windows run: every
// read is bounded, a wrong type is refused with a message, and the windows go on working.
#include "../gui/support/guitest.h"

#include <X11/Xatom.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>

#include <string>
#include <vector>

#include "base/ilist.h"
#include "gui/gui.h"
#include "gui/win.h"
#include "reader/hwin.h"
#include "reader/lwin.h"
#include "reader/lwindefs.h"
#include "gui/ctllist.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const long kSixteenMegabytes = 16L << 20;

// Another client of the display: stores a root property as any program may.
struct OtherClient {
    Display* d = XOpenDisplay(nullptr);
    ~OtherClient() {
        if (d) XCloseDisplay(d);
    }
    // `total` bytes of `fill` as 8-bit STRING, appended a megabyte at a time (one request has a bound).
    void setText(Atom atom, long total, char fill) {
        std::string chunk(1 << 20, fill);
        XChangeProperty(d, DefaultRootWindow(d), atom, XA_STRING, 8, PropModeReplace, nullptr, 0);
        for (long done = 0; done < total; done += (long)chunk.size())
            XChangeProperty(d, DefaultRootWindow(d), atom, XA_STRING, 8, PropModeAppend,
                            (const unsigned char*)chunk.data(), (int)std::min<long>((long)chunk.size(), total - done));
        XSync(d, False);
    }
    // Numbers of 32 bits with a type of their own: not text.
    void setGarbage(Atom atom) {
        long numbers[64];
        for (int i = 0; i < 64; i++) numbers[i] = 0x7f000000L + i;
        XChangeProperty(d, DefaultRootWindow(d), atom, XInternAtom(d, "JUNK_TYPE", False), 32, PropModeReplace,
                        (const unsigned char*)numbers, 64);
        XSync(d, False);
    }
    Atom atom(const char* name) { return XInternAtom(d, name, False); }
};

}  // namespace

// Each clipboard, read through the application object: 16 MB yield the first 64 KB and a report that the
// rest was cut (2150); data that is not 8-bit text yields nothing and a report (2151).
TEST(ReaderClipboards, RootPropertiesAreReadBoundedAndTyped) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    OtherClient other;
    ASSERT_NE(other.d, nullptr);
    const char* names[] = {"SGML_LOC", "XOL_LOOKUP_BUFFER", "XOL_HISTORY_BUFFER", "HELP_REQUEST", "CUT_BUFFER0"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        bool cut = std::string(name) == "CUT_BUFFER0";
        auto read = [&](char** data, int* length) {
            return cut ? pg.getClipboard(data, length) : pg.getProperty(name, data, length);
        };
        MessageLog log;
        other.setText(other.atom(name), kSixteenMegabytes, 'x');
        char* data = nullptr;
        int length = 0;
        ASSERT_TRUE(read(&data, &length));
        EXPECT_EQ(length, 0x4000 * 4);
        EXPECT_EQ(std::string(data, 3), "xxx");
        XFree(data);
        EXPECT_EQ(log.Count(2150), 1);
        EXPECT_NE(log.Text(2150).find(name), std::string::npos) << log.Text(2150);

        other.setGarbage(other.atom(name));
        data = (char*)1;
        EXPECT_FALSE(read(&data, &length));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(log.Count(2151), 1);
        EXPECT_NE(log.Text(2151).find("JUNK_TYPE"), std::string::npos) << log.Text(2151);

        // A short text reads whole and quietly.
        other.setText(other.atom(name), 5, 'y');
        ASSERT_TRUE(read(&data, &length));
        EXPECT_EQ(std::string(data, (size_t)length), "yyyyy");
        XFree(data);
        EXPECT_EQ(log.Count(2150), 1);
        XDeleteProperty(other.d, DefaultRootWindow(other.d), other.atom(name));
        XSync(other.d, False);
    }
}

// The windows that paste from the clipboards, running, while another client fills them: the lookup panel
// takes one item of at most LWIN_TEXT_MAX characters from 16 MB and nothing from garbage; the history
// window adds no event from either; a help request replaces whatever the property held. Each then pastes
// a proper value as before.
TEST(ReaderClipboards, WindowsGoOnAfterHugeAndForeignClipboards) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    OtherClient other;
    ASSERT_NE(other.d, nullptr);
    std::string dir = MakeScratchDir("clipboards");
    MessageLog log;

    WinBase win(&pg, "cliptest", nullptr, "Clipboards", WIN_TOPLEVEL, nullptr);
    win.setHints(400, 200, -1, -1, -1, -1);
    _Ilist* names = ILISTnew(0, 1, nullptr, nullptr);
    std::string definitions = dir + "/none.def", pub = dir + "/pub";
    Lwin* lwin = new Lwin(&pg, &win, names, (char*)"lwin", nullptr, (char*)definitions.c_str(), (char*)dir.c_str(),
                          (char*)pub.c_str());
    lwin->map();
    win.map();
    Hwin* hwin = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), (char*)dir.c_str(), nullptr, nullptr, 0);
    hwin->map();
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(win.shellWidget) && Viewable(hwin->shellWidget); });

    // The lookup panel.
    Atom lookup = other.atom("XOL_LOOKUP_BUFFER");
    other.setText(lookup, kSixteenMegabytes, 'q');
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(lwin->performMenuAction("paste"), 0);
    ASSERT_EQ(lwin->listItems().size(), 1u);
    EXPECT_EQ(lwin->listItems()[0], std::string(LWIN_TEXT_MAX, 'q'));
    EXPECT_EQ(log.Count(2150), 1);
    other.setGarbage(lookup);
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(lwin->performMenuAction("paste"), 0);
    EXPECT_EQ(lwin->listItems().size(), 1u);
    EXPECT_EQ(log.Count(2151), 1);
    XChangeProperty(other.d, DefaultRootWindow(other.d), lookup, XA_STRING, 8, PropModeReplace,
                    (const unsigned char*)"query(whale)", 12);
    XSync(other.d, False);
    EXPECT_EQ(lwin->performMenuAction("paste"), 0);
    EXPECT_EQ(lwin->listItems(), (std::vector<std::string>{std::string(LWIN_TEXT_MAX, 'q'), "query(whale)"}));

    // The history window: neither 16 MB of one letter nor garbage is a record.
    Atom history = other.atom(HWIN_PROPERTY);
    other.setText(history, kSixteenMegabytes, 'h');
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(hwin->performMenuAction("paste"), 0);
    EXPECT_EQ(hwin->list->getNumItems(), 0);
    other.setGarbage(history);
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(hwin->performMenuAction("paste"), 0);
    EXPECT_EQ(hwin->list->getNumItems(), 0);
    std::string record = std::string("title=\"Psalm 23\" book=\"kjv\"") + '\0';
    XChangeProperty(other.d, DefaultRootWindow(other.d), history, XA_STRING, 8, PropModeReplace,
                    (const unsigned char*)record.data(), (int)record.size());
    XSync(other.d, False);
    EXPECT_EQ(hwin->performMenuAction("paste"), 0);
    ASSERT_EQ(hwin->list->getNumItems(), 1);
    EXPECT_STREQ(hwin->list->getItem(1), "Psalm 23");

    // A help request replaces 16 MB, and garbage, with the request.
    Widget button = XtVaCreateManagedWidget("helpme", xmPushButtonWidgetClass, lwin->widget, NULL);
    Atom help = other.atom("HELP_REQUEST");
    for (int round = 0; round < 2; round++) {
        if (round == 0)
            other.setText(help, kSixteenMegabytes, 'r');
        else
            other.setGarbage(help);
        Pg::_PGhelp(button, &pg, nullptr);
        char* data = nullptr;
        int length = 0;
        ASSERT_TRUE(pg.getProperty("HELP_REQUEST", &data, &length));
        std::string text(data, (size_t)length);
        XFree(data);
        EXPECT_EQ(text.rfind("command='view' client='mvt'", 0), 0u) << text.substr(0, 80);
        EXPECT_LT(length, 4096);
    }
    Drain(pg.display, pg.appContext);
    EXPECT_TRUE(Viewable(win.shellWidget));
    EXPECT_TRUE(Viewable(hwin->shellWidget));
    delete hwin;
    delete lwin;
    ILISTdestroy(names);
}
