// The application object's event step (Pg::nextEvent) on a private X server: it dispatches every kind of
// event that has arrived, client messages included, so that a window manager's close reaches its window
// while a long piece of work (a lookup) calls it between steps.
// GoogleTest before the X headers: X defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <Xm/Xm.h>

#include "gui/gui.h"
#include "gui/win.h"
#include "support/guitest.h"

static PrivateXServer* gServer = AddPrivateXServer();

TEST(PgEvents, NextEventDeliversAWindowManagersClose) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    WinBase window(&pg, "closeme", nullptr, "Close me", WIN_TOPLEVEL, nullptr);
    window.setHints(200, 100, -1, -1, -1, -1);
    int closes = 0;
    window.setCloseInfo([](void* n) { ++*(int*)n; }, &closes);
    window.map();
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(window.shellWidget); });
    Drain(pg.display, pg.appContext);
    // The close comes from another client, as a window manager sends it; once the server has it, the
    // next steps of the work take it in without any other event loop.
    SendDeleteWindow(XtWindow(window.shellWidget));
    for (int step = 0; step < 100000 && closes == 0; step++) pg.nextEvent();
    EXPECT_EQ(closes, 1);
}
