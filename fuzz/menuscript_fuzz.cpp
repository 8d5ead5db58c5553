// libFuzzer target: menu script files. Each input is read as a script (after a well-formed first file, so
// that records of two files meet in one script); every record is then walked and each of its words checked
// against the size its value may have, and the genre against the genre numbers.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "gui/menuscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = false;
    static std::string first;
    if (!quiet) {
        OSinit(0);
        ERRrouteErrors(nullptr, nullptr);
        first = std::string("/tmp/menuscript_fuzz.first.") + std::to_string(getpid());
        FILE* f = fopen(first.c_str(), "wb");
        if (f) {
            fputs("<MENU command=\"file\" label=\"File\">\n<ITEM command=\"close\" parent=\"file\" label=\"Close\">\n", f);
            fclose(f);
        }
        quiet = true;
    }
    std::string path = std::string("/tmp/menuscript_fuzz.") + std::to_string(getpid());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    _MenuScript* script = _MENUnewScript();
    if (_MENUloadScriptFile(script, first.c_str()) != 0) abort();
    _MENUloadScriptFile(script, path.c_str());
    if (_MENUinqScriptCount(script) > MENU_SCRIPT_MAX_RECORDS) abort();
    int kind = 0;
    void* words[MENU_SCRIPT_WORDS];
    _MENUstartScriptSequence(script);
    while (_MENUnextScriptSequence(script, ~0, &kind, words)) {
        if (kind != MENU_SCRIPT_MENU && kind != MENU_SCRIPT_ITEM && kind != MENU_SCRIPT_OPTION) abort();
        for (int i = 0; i < MENU_SCRIPT_WORDS; i++) {
            if (kind != MENU_SCRIPT_OPTION && (i == MENU_WORD_MNEMONIC || i == MENU_WORD_GENRE)) continue;
            const char* text = (const char*)words[i];
            if (!text) continue;
            size_t room = (kind == MENU_SCRIPT_ITEM && i == MENU_WORD_HELP) ? MENU_SCRIPT_HELP_MAX : MENU_SCRIPT_VALUE_MAX;
            if (!*text || strlen(text) >= room) abort();
        }
        if (kind != MENU_SCRIPT_OPTION) {
            intptr_t genre = (intptr_t)words[MENU_WORD_GENRE];
            intptr_t mnemonic = (intptr_t)words[MENU_WORD_MNEMONIC];
            if (genre < 0 || genre > MENU_SCRIPT_GENRE_NONEXCLUSIVE || mnemonic < 0 || mnemonic > 255) abort();
        }
    }
    _MENUdestroyScript(script);
    unlink(path.c_str());
    return 0;
}
