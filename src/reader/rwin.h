// The raster window: a top-level window in which a figure (raster image or vector picture) is shown outside
// the text. A menu bar from the menu script "rwin" sits over a frame ("form") in which the owner places the
// figure viewer. The window offers printing (through a small print dialog), closing, where followed links
// open, resetting, moving between the frames of a multi-frame figure and zooming; each choice goes to the
// owner as an `RwinMessage`, and the owner updates the window through the enable and disable calls.
//
// Decisions kept here:
// - Integer payloads (link place, zoom per cent) are passed in the pointer argument, as (void*)(intptr_t).
// - The print payload is a copy of the typed text, freed after the callback returns; null in "print all"
//   mode.
// - Flags: RWIN_PRINT offers printing, RWIN_ZOOM resetting and zooming, RWIN_OPTIONS the "options" menu,
//   RWIN_FRAMES the "frame" menu; parts a flag does not offer are unmanaged after the script is built.
// - `enableFrameGadgets(current, count)` decides through `RWINframeGadgets`, which tests call without a
//   server.
#ifndef TAVORIN_READER_RWIN_H
#define TAVORIN_READER_RWIN_H

#include "gui/menubuild.h"
#include "gui/win.h"

class Pg;
class MgrMainwin;
class MgrFrame;
class MgrDialog;
class CtlTextForm;

enum RwinMessage {
    RWIN_CLOSE = 0,      // payload 0
    RWIN_PRINT = 1,      // null: to the printer; else the file name typed in the print dialog
    RWIN_HELP = 2,       // the topic after "help-"
    RWIN_LINK_VIEW = 3,  // 0 links open in the same view, 1 in a new view
    RWIN_COMMAND = 4,    // a script command the window does not know; payload its name
    RWIN_RESET = 5,      // payload 0
    RWIN_FIRST = 6,      // first frame; payload 0
    RWIN_PREVIOUS = 7,   // previous frame; payload 0
    RWIN_NEXT = 8,       // next frame; payload 0
    RWIN_ZOOM = 9        // 200 zoom in, 50 zoom out (per cent)
};

// Window flags of the constructor.
enum { RWIN_PRINT_FLAG = 1, RWIN_ZOOM_FLAG = 2, RWIN_OPTIONS_FLAG = 4, RWIN_FRAMES_FLAG = 8 };

// Sensitivities of the frame commands for frame `current` (1-based) of `count`.
struct RwinFrameGadgets {
    bool first, previous, next;
};
RwinFrameGadgets RWINframeGadgets(int current, int count);

class Rwin;
typedef void (*RwinCallback)(Rwin* window, RwinMessage message, void* payload);

class Rwin : public WinBase, public MenuBuilder {
  public:
    Rwin(Pg* pg, WinObj* parent, char* name, char* title, RwinCallback callback, long flags);
    ~Rwin() override;
    Rwin(const Rwin&) = delete;
    Rwin& operator=(const Rwin&) = delete;

    void enableZoomIn();
    void disableZoomIn();
    void enableZoomOut();
    void disableZoomOut();
    void enableFrameGadgets(int current, int count);

    RwinCallback callback;
    void* clientData;    // the owner's context, null after construction
    MgrFrame* frame;     // "form": the owner creates the figure viewer in it
    MgrDialog* printDialog;
    CtlTextForm* printText;
    int printMode;       // 1 to the printer, 0 to the file typed; 1 once the dialog is made
    MgrMainwin* mainWin;

  private:
    void _send(RwinMessage message, void* payload);
    void _openPrintDialog();
    static void _item(MenuBuilder* builder, void* data, int code, int state);
    static void _default(MenuBuilder* builder, void* data, char* command, int state);
    static void _toggle(class Ctl* control, void* data, void* first, void* second);
    static void _push(class Ctl* control, void* data, void* first, void* second);
};

// The window's command table.
extern const _MenuFunctionSpec kRwinCommands[];

#endif
