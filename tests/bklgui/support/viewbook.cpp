// The test support headers come before the X headers (whose "None" gtest's own names would meet).
#include "gui/support/guitest.h"
#include "support/viewbook.h"
#include "support/bklguitest.h"

#include "bkl/gui/bklgui.h"
#include "gui/gui.h"

namespace bklguitest {

std::string Collection() { return SampleCollection(); }

Ctx::Ctx() {
    BKLGUIinstallHooks();
    dir = MakeScratchDir("bklviewsctx");
    char arg0[] = "bklgui_test";
    char* argv[] = {arg0, nullptr};
    c = BKLnewContext(1, argv, DataDir().c_str(), nullptr, (dir + "/p").c_str(), (dir + "/q").c_str(), 0);
}

Ctx::~Ctx() {
    if (c) BKLdestroyContext(c);
}

void Ctx::drain() const { Drain(pg()->display, pg()->appContext); }

_BklBook* Ctx::open(long flags) const {
    return BKLnewBook(c, Collection().c_str(), "manual", nullptr, nullptr, flags);
}

bool Ctx::bookOpen() const { return BKLgetBook(c, Collection().c_str(), "manual") != nullptr; }

}  // namespace bklguitest
