// rc-file reader: a program describes its settings as a table of entries (key, type, variable, default);
// SRTYloadConfigs sets every variable to its default, finds the program's rc file by a fixed search order
// and reads its lines of a key and a value into the table. The key SYSCONFIG pulls in further files, of
// which only the section [UNIX] counts.
#ifndef TAVORIN_BASE_RC_H
#define TAVORIN_BASE_RC_H

#include <stdint.h>

// Entry types.
enum {
    SRTY_LONG = 0,  // value points at a long; the default is the number
    SRTY_CHAR = 1,  // value points at a long that receives one character; the default is the character
    SRTY_TEXT = 2,  // value points at a char*; the default is a text pointer; a setting is an allocated copy
    SRTY_LIST = 3   // like SRTY_TEXT, and every further line of the key appends ";" and its value
};

// One entry of a settings table; a null key ends the table. Consecutive entries with the same value address
// are aliases: several keys fill one setting, the first line of a key (not a list) wins and later ones go
// to the next alias still at its default.
struct _SrtyConfigEntry {
    const char* key;
    int type;
    void* value;
    intptr_t def;  // a number, a character or a text pointer, by type
};

// Sets the defaults, then reads the first rc file found: the file named by the environment variable envVar
// (when set), else fileName in the working directory, else fileName under HOME; then
// "/etc/opt/morvetta/", "/usr/xol/data/" and "/usr/local/lib/" followed by fileName. The first file name
// ever given is remembered for calls with a null one. When no file is found, "Can't find config file '%s'"
// is reported (severity 6000) and the defaults stay. Returns 1 when a file was read, else 0. The program
// name is accepted for callers that pass one and is not used.
int SRTYloadConfigs(_SrtyConfigEntry* table, const char* fileName, const char* envVar,
                    const char* program = nullptr);

// Reads one rc file into the table at a nesting depth (files are read at depths 0 and 1 only); with a
// section filter only the lines of that section count. 1 when the file was read, else 0.
int _SRTYloadConfigs(_SrtyConfigEntry* table, const char* path, const char* section, int depth);

#endif
