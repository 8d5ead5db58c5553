// The text window: menus from the script "edit", a scrolled text, owner messages. See edit.h.
#include "reader/edit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Xm/Text.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/mgr.h"

namespace {

enum { EDIT_CMD_CLOSE = 0, EDIT_CMD_COPY = 1, EDIT_CMD_CUT = 2, EDIT_CMD_PASTE = 3, EDIT_CODES = 4 };

}  // namespace

const _MenuFunctionSpec kEditCommands[] = {
    {"close", EDIT_CMD_CLOSE}, {"copy", EDIT_CMD_COPY}, {"cut", EDIT_CMD_CUT}, {"paste", EDIT_CMD_PASTE},
    {nullptr, 0},
};

Edit::Edit(Pg* p, WinObj* parent, char* name, char* title, EditCallback cb, void*)
    : WinBase(p, name, nullptr, title, WIN_TOPLEVEL, parent),
      MenuBuilder(p, EDIT_CODES),
      callback(cb),
      clientData(nullptr),
      textCtl(nullptr),
      editable(1),
      mainWin(nullptr) {
    mainWin = new MgrMainwin("main", p, this, 1);
    startGen(kEditCommands, this, &Edit::_item, &Edit::_default, mainWin->getMenubar(), nullptr);
    loadFile("edit");
    endGen();
    textCtl = new CtlScrolledText("textedit", p, mainWin);
    // The scrolled text registers itself before its scrolled window is known: made the work area again
    // here, now that it is, so that the main window lays it out under the menu bar.
    mainWin->registerChild(textCtl);
    mainWin->map();
    textCtl->setMaxStringLength(EDIT_TEXT_MAX);
    // The text widget asks for the size of its rows and columns; the scrolled window around it and the
    // main window take that size.
    textCtl->setRows(EDIT_ROWS);
    textCtl->setColumns(EDIT_COLUMNS);
    MenuBuilder::setSensitivity(EDIT_CMD_COPY, 1);
    MenuBuilder::setSensitivity(EDIT_CMD_CUT, 1);
    MenuBuilder::setSensitivity(EDIT_CMD_PASTE, 1);
}

Edit::~Edit() = default;

int Edit::load(char* path) {
    if (!path || !textCtl->text) return 0;
    // Only a regular file is read: a FIFO or a device would hold the window.
    FILE* file = OSfopenRegular(path);
    if (!file) return 0;
    int ok = textCtl->load(file);
    fclose(file);
    return ok;
}

int Edit::loadStream(FILE* file) {
    if (!file || !textCtl->text) return 0;
    return textCtl->load(file);
}

int Edit::save(char* path) {
    if (!path || !*path || !textCtl->text) {
        errno = EINVAL;
        return 0;
    }
    // A new file beside the old one, renamed over it once the whole text is on disk; the leftovers of
    // saves that were killed are removed first.
    _OsSave* save = OSsaveBegin(path, 0666);
    if (!save) return 0;
    return saveInto(save);
}

int Edit::saveInto(_OsSave* save) {
    if (!save) return 0;
    if (!textCtl->text) {
        OSsaveEnd(save, 0);
        errno = EINVAL;
        return 0;
    }
    // The control writes the text to a stream of its own and closes it; the save keeps its descriptor.
    int fdCopy = dup(fileno(OSsaveStream(save)));
    FILE* file = fdCopy >= 0 ? fdopen(fdCopy, "w") : nullptr;
    if (!file) {
        int failure = errno;
        if (fdCopy >= 0) close(fdCopy);
        OSsaveEnd(save, 0);
        errno = failure;
        return 0;
    }
    // A failed write is reported by the control.
    bool ok = textCtl->save(file) == 1;
    int failure = ok ? 0 : errno;
    if (OSsaveEnd(save, ok) != 0 && ok) {
        failure = errno;
        ERRerrNum(nullptr, 2197, strerror(failure));
        ok = false;
    }
    if (ok) return 1;
    errno = failure ? failure : EIO;
    return 0;
}

void Edit::clearText() { textCtl->clear(); }

void Edit::appendText(char* text) {
    if (!textCtl->text) return;
    if (text) {
        textCtl->appendText(text);
    } else {
        XmTextShowPosition(textCtl->text, XmTextGetLastPosition(textCtl->text));
    }
}

char* Edit::getText() { return textCtl->getText(); }

void Edit::setEditable(char on) {
    editable = on ? 1 : 0;
    textCtl->setEditable(editable);
    MenuBuilder::setSensitivity(EDIT_CMD_CUT, editable);
    MenuBuilder::setSensitivity(EDIT_CMD_PASTE, editable);
    MenuBuilder::setSensitivity(EDIT_CMD_COPY, 1);
}

void Edit::setInfo(const char*, const char*, EditAccess) {}

void Edit::_item(MenuBuilder*, void* data, int code, int) {
    Edit* self = (Edit*)data;
    switch (code) {
    case EDIT_CMD_COPY:
        self->textCtl->copySelection();
        break;
    case EDIT_CMD_CUT:
        self->textCtl->cutSelection();
        break;
    case EDIT_CMD_PASTE:
        self->textCtl->pasteClipboard();
        break;
    case EDIT_CMD_CLOSE:
        if (self->callback) self->callback(self, EDIT_SAVE, nullptr);
        if (self->callback) self->callback(self, EDIT_CLOSE, nullptr);
        break;
    default:
        break;
    }
}

void Edit::_default(MenuBuilder*, void* data, char* command, int) {
    Edit* self = (Edit*)data;
    if (!command || !*command || !self->callback) return;
    if (strncmp(command, "help-", 5) == 0)
        self->callback(self, EDIT_HELP, command + 5);
    else
        self->callback(self, EDIT_COMMAND, command);
}
