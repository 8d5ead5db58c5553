// Menu script files: the menus and items of a window's menu bar and button bar, written as empty SGML-style
// elements with attributes (MENU, ITEM, OPTION). A script is read whole into records before anything is
// built from it, so that a file with an error builds nothing. Nothing here needs a display.
//
// Decisions kept here:
// - Attribute values are cut to their sizes (MENU_SCRIPT_VALUE_MAX, help MENU_SCRIPT_HELP_MAX bytes, the
//   terminating zero included); an empty value is stored as null. The tokenizer's attribute text holds 1024
//   bytes (not 256), so that a long label cannot push the help text or any later attribute out of it.
// - A script keeps at most MENU_SCRIPT_MAX_RECORDS records: a file beyond it is still read to its end, the
//   further elements are reported once (4171) and dropped, so a huge file cannot exhaust memory.
// - The file itself must be a regular file (a FIFO would block the reader) and names no other file.
// - ITEM genres "exclusive" and "nonexclusive" (4 and 5) build plain push items; for menus only 4 counts.
#ifndef TAVORIN_GUI_MENUSCRIPT_H
#define TAVORIN_GUI_MENUSCRIPT_H

#include <string>

#include <stdint.h>

struct _MenuScript;

// Record kinds; a mask of them selects records in a sequence.
enum {
    MENU_SCRIPT_MENU = 1,
    MENU_SCRIPT_ITEM = 2,
    MENU_SCRIPT_OPTION = 4
};

// The twelve words of a record. Text words are `char*` (null when empty); the mnemonic and genre words hold
// integers (read them with (int)(intptr_t)).
#define MENU_SCRIPT_WORDS 12
enum {
    MENU_WORD_COMMAND = 0,
    MENU_WORD_PARENT = 1,
    MENU_WORD_LABEL = 2,
    MENU_WORD_BITMAP = 3,
    MENU_WORD_ACCEL = 4,
    MENU_WORD_MNEMONIC = 5,   // the first character of the value, as an unsigned char; 0 when none
    MENU_WORD_GENRE = 6,      // MenuScriptGenre
    MENU_WORD_HELP = 7,
    MENU_WORD_NAME = 0,       // OPTION
    MENU_WORD_VALUE = 1       // OPTION
};

// Genre words of scripts, compared without case: "item" or none, "separator", "radio", "default",
// "exclusive", "nonexclusive"; any other word counts as item.
enum MenuScriptGenre {
    MENU_SCRIPT_GENRE_ITEM = 0,
    MENU_SCRIPT_GENRE_SEPARATOR = 1,
    MENU_SCRIPT_GENRE_RADIO = 2,
    MENU_SCRIPT_GENRE_DEFAULT = 3,
    MENU_SCRIPT_GENRE_EXCLUSIVE = 4,
    MENU_SCRIPT_GENRE_NONEXCLUSIVE = 5
};

// What an ITEM of a script genre builds.
enum MenuScriptItemKind {
    MENU_SCRIPT_PUSH = 0,        // push button
    MENU_SCRIPT_SEPARATOR = 1,   // separator, no callback
    MENU_SCRIPT_CHECK = 2,       // toggle visible when off
    MENU_SCRIPT_DEFAULT = 3      // push button shown as the default button
};

// Sizes of attribute values, the terminating zero included.
#define MENU_SCRIPT_VALUE_MAX 64
#define MENU_SCRIPT_HELP_MAX 256
#define MENU_SCRIPT_MAX_RECORDS 10000

// An empty script; null (error 6006) when its arena cannot be made.
_MenuScript* _MENUnewScript();
// Appends the records of one file. 0 when the file was read to its end, -1 when the tokenizer cannot be
// made or the file cannot be opened. Unknown elements and markup errors are reported (4170, path and line)
// and reading goes on.
int _MENUloadScriptFile(_MenuScript* script, const char* path);
void _MENUstartScriptSequence(_MenuScript* script);
// The next record whose kind is in mask: its kind and its twelve words; 0 at the end.
int _MENUnextScriptSequence(_MenuScript* script, int mask, int* kind, void** words);
// Number of records held.
long _MENUinqScriptCount(_MenuScript* script);
void _MENUdestroyScript(_MenuScript* script);

// The genre number of a genre word (null: item).
int _MENUscriptGenre(const char* word);
// What an ITEM of the genre builds.
MenuScriptItemKind _MENUscriptItemKind(int genre);
// The menu genre (`MenuGenre`: 0 plain, 1 exclusive) a MENU of the genre gets.
int _MENUscriptMenuGenre(int genre);
// The file of a script name: an absolute name unchanged, else "%s/config/$LOCALE/%s/%s.rc" with the data
// directory and the application name. False (out empty) when it does not fit in size bytes.
bool _MENUscriptPath(const char* dataDir, const char* appName, const char* name, char* out, int size);
// The key events, as XmNaccelerator takes them (comma-separated), of a script's accelerator: the key
// named, pressed with Ctrl ("Ctrl-plus" on the item). Where the keyboard gives that character only with
// Shift (shifted, the display's answer) Ctrl with Shift and that key works too, as Ctrl with the unshifted
// key always has; the keypad's plus and minus stand for plus and minus.
std::string _MENUacceleratorKeys(const char* key, bool shifted);

#endif
