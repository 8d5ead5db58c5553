// A toolkit context with a display for the tests of the toolkit's display-bound half: the GUI hooks
// installed, the source data directory, private and public directories in a scratch folder of its own, and
// the event helpers on its application object.
#ifndef TAVORIN_TESTS_BKLGUI_DISPLAYCTX_H
#define TAVORIN_TESTS_BKLGUI_DISPLAYCTX_H

#include <functional>
#include <string>

#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "common/testfiles.h"
#include "gui/gui.h"
#include "gui/support/guitest.h"

struct DisplayCtx {
    _BklContext* c = nullptr;
    std::string dir;
    explicit DisplayCtx(const char* name) {
        BKLGUIinstallHooks();
        dir = MakeScratchDir(name);
        char* argv[] = {(char*)name, nullptr};
        c = BKLnewContext(1, argv, DataDir().c_str(), nullptr, (dir + "/p").c_str(), (dir + "/q").c_str(), 0);
    }
    ~DisplayCtx() {
        if (c) BKLdestroyContext(c);
    }
    DisplayCtx(const DisplayCtx&) = delete;
    DisplayCtx& operator=(const DisplayCtx&) = delete;
    Pg* pg() const { return (Pg*)c->app; }
    void drain() const { Drain(pg()->display, pg()->appContext); }
    void until(const std::function<bool()>& done) const { DispatchUntil(pg()->display, pg()->appContext, done); }
};

#endif
