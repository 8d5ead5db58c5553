// The raster window: menus from the script "rwin", a frame for the figure viewer, the print dialog and the
// owner messages. See rwin.h.
#include "reader/rwin.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "base/os.h"
#include "base/path.h"
#include "gui/ctl.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/mgr.h"

namespace {

// Command codes of the menu script; RWIN_CODES is their count and sizes the MenuBuilder's table,
// so a new command goes before it.
enum {
    RWIN_CMD_PRINT = 0,
    RWIN_CMD_CLOSE = 1,
    RWIN_CMD_SAME_VIEW = 2,
    RWIN_CMD_NEW_VIEW = 3,
    RWIN_CMD_RESET = 4,
    RWIN_CMD_FIRST = 5,
    RWIN_CMD_PREVIOUS = 6,
    RWIN_CMD_NEXT = 7,
    RWIN_CMD_ZOOM_IN = 8,
    RWIN_CMD_ZOOM_OUT = 9,
    RWIN_CODES = 10
};

// Carries a small integer in the callback's pointer argument; the owner reads it back as
// (intptr_t)payload.
void* intPayload(intptr_t v) { return (void*)v; }

}  // namespace

// Maps the command names the script "rwin" uses to the codes _item switches on; the null entry
// ends the table.
const _MenuFunctionSpec kRwinCommands[] = {
    {"print", RWIN_CMD_PRINT},       {"close", RWIN_CMD_CLOSE}, {"same-view", RWIN_CMD_SAME_VIEW},
    {"new-view", RWIN_CMD_NEW_VIEW}, {"reset", RWIN_CMD_RESET}, {"first", RWIN_CMD_FIRST},
    {"previous", RWIN_CMD_PREVIOUS}, {"next", RWIN_CMD_NEXT},   {"zoom-in", RWIN_CMD_ZOOM_IN},
    {"zoom-out", RWIN_CMD_ZOOM_OUT}, {nullptr, 0},
};

// Frames are 1-based. Example: frame 1 of 3 gives first and previous off, next on; frame 3 of 3
// gives first and previous on, next off; a single frame (count 1) turns all three off.
RwinFrameGadgets RWINframeGadgets(int current, int count) {
    RwinFrameGadgets g;
    g.first = current >= 2;
    g.previous = current >= 2;
    g.next = count > 1 && current < count;
    return g;
}

Rwin::Rwin(Pg* p, WinObj* parent, char* name, char* title, RwinCallback cb, long windowFlags)
    : WinBase(p, name, nullptr, title, WIN_TOPLEVEL, parent),
      MenuBuilder(p, RWIN_CODES),
      callback(cb),
      clientData(nullptr),
      frame(nullptr),
      printDialog(nullptr),
      printText(nullptr),
      printMode(0),
      mainWin(nullptr) {
    // The main window comes first because the menu bar and the frame are made inside it; the frame
    // is registered as its work area.
    mainWin = new MgrMainwin("main", p, this, 1);
    MgrMenubar* bar = mainWin->getMenubar();
    frame = new MgrFrame("form", p, mainWin);
    frame->setBorderWidth(1);
    mainWin->registerChild(frame);
    // F1 over the picture opens the help topic of the window's kind ("raster", "vector"), which its
    // drawing area passes up to the frame.
    if (frame->widget && name) p->registerForHelp(frame->widget, name);
    // The menus exist only once the script is loaded and generation ends, so the flags can
    // unmanage items and menus only after endGen.
    startGen(kRwinCommands, this, &Rwin::_item, &Rwin::_default, bar, nullptr);
    loadFile("rwin");
    endGen();
    if (!(windowFlags & RWIN_ZOOM_FLAG)) {
        unmanageItem("reset");
        unmanageMenu("zoom");
    }
    if (!(windowFlags & RWIN_FRAMES_FLAG)) unmanageMenu("frame");
    if (!(windowFlags & RWIN_PRINT_FLAG)) unmanageItem("print");
    if (!(windowFlags & RWIN_OPTIONS_FLAG)) unmanageMenu("options");
    // Marks the "same view" choice as set at start, matching what the owner assumes until an
    // RWIN_LINK_VIEW message arrives.
    setState(RWIN_CMD_SAME_VIEW, 1);
    frame->map();
    mainWin->map();
}

// Only the print dialog is deleted here; the other widgets are children of the window.
Rwin::~Rwin() { delete printDialog; }

void Rwin::enableZoomIn() { setSensitivity(RWIN_CMD_ZOOM_IN, 1); }
void Rwin::disableZoomIn() { setSensitivity(RWIN_CMD_ZOOM_IN, 0); }
void Rwin::enableZoomOut() { setSensitivity(RWIN_CMD_ZOOM_OUT, 1); }
void Rwin::disableZoomOut() { setSensitivity(RWIN_CMD_ZOOM_OUT, 0); }

// The sensitivities come from RWINframeGadgets so tests can check them without a display.
void Rwin::enableFrameGadgets(int current, int count) {
    RwinFrameGadgets g = RWINframeGadgets(current, count);
    setSensitivity(RWIN_CMD_FIRST, g.first ? 1 : 0);
    setSensitivity(RWIN_CMD_PREVIOUS, g.previous ? 1 : 0);
    setSensitivity(RWIN_CMD_NEXT, g.next ? 1 : 0);
}

void Rwin::_send(RwinMessage message, void* payload) {
    if (callback) callback(this, message, payload);
}

// The dialog is built on first use and kept, so later calls only map it again and keep the last
// mode and typed name.
void Rwin::_openPrintDialog() {
    if (!printDialog) {
        Pg* p = WinBase::pg;
        printDialog = new MgrDialog("dialog", p, this, 0);
        MgrRowcol* rowcol = new MgrRowcol("rowcol", p, printDialog, MGR_VERTICAL);
        printDialog->attachTopToForm(rowcol, 0);
        printDialog->attachLeftToForm(rowcol, 0);
        printDialog->attachRightToForm(rowcol, 0);
        printDialog->attachBottomToForm(rowcol, 0);
        MgrRadiobox* box = new MgrRadiobox("printbox", p, rowcol, MGR_VERTICAL);
        CtlToggleButton* all = new CtlToggleButton("toggle", p, box);
        all->setLabel(20);
        // User data 1 means printing to the printer, 0 means saving to the typed file; _toggle
        // copies it into printMode.
        all->setUserData((void*)1);
        all->setState(1);
        all->addCallback(0, &Rwin::_toggle, this);
        CtlToggleButton* part = new CtlToggleButton("toggle", p, box);
        part->setLabel(19);
        part->setUserData((void*)0);
        part->addCallback(0, &Rwin::_toggle, this);
        // Matches the "all" toggle set on above; the file name field stays insensitive until the
        // other toggle is chosen.
        printMode = 1;
        box->map();
        printText = new CtlTextForm("textform", p, rowcol);
        printText->setLabel(21);
        // The print is saved through a temporary file beside the name: no name a save could not make.
        printText->setMaxBytes(std::min(PATH_BUFSIZE - 1, OSsaveNameMax(nullptr)));
        printText->setSensitivity(0);
        MgrButtonbar* bar = new MgrButtonbar("dialogbar", p, rowcol);
        CtlPushButton* ok = new CtlPushButton("pushbutton", p, bar, 1);
        ok->setLabel(7);
        ok->setUserData((void*)1);
        ok->addCallback(0, &Rwin::_push, this);
        CtlPushButton* cancel = new CtlPushButton("pushbutton", p, bar, 1);
        cancel->setLabel(2);
        cancel->setUserData((void*)0);
        cancel->addCallback(0, &Rwin::_push, this);
        // Return in the dialog presses Print.
        printDialog->setDefaultButton(ok);
        bar->map();
        rowcol->map();
    }
    printDialog->map();
}

// Radio toggles report both the one switched off and the one switched on; only the latter changes
// the mode, and the text field is editable only in file mode.
void Rwin::_toggle(Ctl* control, void* data, void* first, void*) {
    Rwin* self = (Rwin*)data;
    if (!(intptr_t)first) return;  // only a toggle switched on chooses the mode
    self->printMode = (int)(intptr_t)control->inqUserData();
    if (self->printText) self->printText->setSensitivity(self->printMode != 1 ? 1 : 0);
}

// Both buttons close the dialog; only the button with user data 1 (Print) sends a message.
void Rwin::_push(Ctl* control, void* data, void*, void*) {
    Rwin* self = (Rwin*)data;
    self->printDialog->unmap();
    if ((intptr_t)control->inqUserData() != 1) return;
    if (self->printMode == 1) {
        self->_send(RWIN_PRINT, nullptr);
        return;
    }
    // A null text becomes an empty string, so in file mode the payload is never null and stays
    // distinguishable from printing to the printer.
    char* text = self->printText->getText();
    if (!text) text = strdup("");
    // The copy is freed once the callback returns, so an owner that keeps the name must copy it.
    self->_send(RWIN_PRINT, text);
    free(text);
}

void Rwin::_item(MenuBuilder*, void* data, int code, int state) {
    Rwin* self = (Rwin*)data;
    // Menu toggles call back when switched off too; only the switch on acts.
    if (!state) return;  // a toggle switched off does nothing
    switch (code) {
    case RWIN_CMD_PRINT:
        self->_openPrintDialog();
        break;
    case RWIN_CMD_CLOSE:
        self->_send(RWIN_CLOSE, intPayload(0));
        break;
    case RWIN_CMD_SAME_VIEW:
        self->_send(RWIN_LINK_VIEW, intPayload(0));
        break;
    case RWIN_CMD_NEW_VIEW:
        self->_send(RWIN_LINK_VIEW, intPayload(1));
        break;
    case RWIN_CMD_RESET:
        self->_send(RWIN_RESET, intPayload(0));
        break;
    case RWIN_CMD_FIRST:
        self->_send(RWIN_FIRST, intPayload(0));
        break;
    case RWIN_CMD_PREVIOUS:
        self->_send(RWIN_PREVIOUS, intPayload(0));
        break;
    case RWIN_CMD_NEXT:
        self->_send(RWIN_NEXT, intPayload(0));
        break;
    // Zoom payloads are per cent factors: 200 doubles, 50 halves.
    case RWIN_CMD_ZOOM_IN:
        self->_send(RWIN_ZOOM, intPayload(200));
        break;
    case RWIN_CMD_ZOOM_OUT:
        self->_send(RWIN_ZOOM, intPayload(50));
        break;
    default:
        break;
    }
}

// A command such as "help-print" goes out as RWIN_HELP with the payload "print"; any other
// non-empty command goes out as RWIN_COMMAND with its whole name.
void Rwin::_default(MenuBuilder*, void* data, char* command, int) {
    Rwin* self = (Rwin*)data;
    if (!command || !*command) return;
    if (strncmp(command, "help-", 5) == 0)
        self->_send(RWIN_HELP, command + 5);
    else
        self->_send(RWIN_COMMAND, command);
}
