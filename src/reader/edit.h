// The reader's simple text window: a top-level window with a menu bar (menu script "edit") over a scrolled
// multi-line text. It shows the message log (read-only) and edits the text of note annotations. Close,
// save, help and commands the window does not know go to the owner as `EditMessage` values; cut, copy and
// paste it handles itself.
//
// Decisions kept here:
// - `save` never truncates the file in place: the text is written to a new file in the same directory,
//   flushed to disk, and renamed over the old one, so that a failed write (disk full, I/O error) leaves the
//   old file whole. A failed write answers 0 and is reported (error 2197 with the reason), never success;
//   every failed save leaves errno saying why, for the owner to tell the reader with the file's name.
//   A file that exists keeps its permission bits.
// - `load` answers 0 (text unchanged) when the file cannot be opened or cannot be read.
// - `EditAccess` values are named below; `setInfo` takes them and has no effect.
// - The reader can type or paste at most EDIT_TEXT_MAX characters into the text (a note is a short text;
//   a line of any length cannot be drawn). A longer file is still loaded and saved whole.
// - The window opens at EDIT_COLUMNS by EDIT_ROWS characters of its font: room to write a note or read
//   the message log.
#ifndef TAVORIN_READER_EDIT_H
#define TAVORIN_READER_EDIT_H

#include <stdio.h>

#include "base/os.h"
#include "gui/menubuild.h"
#include "gui/win.h"

#define EDIT_TEXT_MAX 32767
#define EDIT_COLUMNS 72
#define EDIT_ROWS 20

class Pg;
class CtlScrolledText;
class MgrMainwin;

enum EditMessage {
    EDIT_CLOSE = 0,    // close the window; payload null
    EDIT_HELP = 1,     // help for a topic; payload the topic text after "help-"
    EDIT_COMMAND = 2,  // a script command the window does not know; payload its name
    EDIT_SAVE = 3      // sent just before EDIT_CLOSE so that the owner can save the text; payload null
};

enum EditAccess { EDIT_ACCESS_READ = 0, EDIT_ACCESS_WRITE = 1 };

class Edit;
typedef void (*EditCallback)(Edit* edit, EditMessage message, void* payload);

class Edit : public WinBase, public MenuBuilder {
  public:
    // `data` is not stored: owners set `clientData` after construction.
    Edit(Pg* pg, WinObj* parent, char* name, char* title, EditCallback callback, void* data = nullptr);
    ~Edit() override;
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;

    // 1 when the whole file was inserted at the insertion point; 0 when it cannot be opened or read.
    int load(char* path);
    // The same from a stream the caller opened (and closes).
    int loadStream(FILE* file);
    // 1 when the whole text was written to the file; 0 (old file untouched, errno set) otherwise.
    int save(char* path);
    // The same into a save the caller began (OSsaveBegin...), which this ends in every case.
    int saveInto(_OsSave* save);
    void clearText();
    // Inserts at the end and scrolls the insertion place into view; a null text only scrolls.
    void appendText(char* text);
    // A copy of the whole text (the caller frees it with free()), or null.
    char* getText();
    // Editability of the text; cut and paste are enabled exactly when editable, copy always.
    void setEditable(char on);
    void setInfo(const char* a, const char* b, EditAccess access);

    EditCallback callback;
    void* clientData;
    CtlScrolledText* textCtl;
    char editable;
    MgrMainwin* mainWin;

  private:
    static void _item(MenuBuilder* builder, void* data, int code, int state);
    static void _default(MenuBuilder* builder, void* data, char* command, int state);
};

// The window's command table.
extern const _MenuFunctionSpec kEditCommands[];

#endif
