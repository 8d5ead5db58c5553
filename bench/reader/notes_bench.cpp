// Opening a note of one long line in the note window, in the locale the environment names: the window
// (Edit) made as a note opens it, the note's file loaded into it, mapped and shown; then saved back, and
// the saved bytes compared with the file's. Prints the seconds the opening took, or says what failed.
//
//   notes_bench word|words BYTES FOLDER DATADIR     (DISPLAY names the server; run-notes starts one)
//
// "word" is one unbroken run of letters and digits (pasted data), "words" a text of words, blanks and
// accented letters without a line end; the note is FOLDER/note, saved back as FOLDER/note.saved.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "benchclock.h"
#include "gui/gui.h"
#include "reader/edit.h"

namespace {

std::string Line(const std::string& kind, size_t bytes) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string line;
    for (size_t i = 0; line.size() < bytes; i++)
        line += kind == "word" ? std::string(1, digits[(i * 7 + i / 64) % 64])
                               : std::string("Words of a pasted text, caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac 5 ");
    line.resize(bytes);
    // A multibyte character cut at the end is left out: the note ends with whole characters.
    while (!line.empty() && ((unsigned char)line.back() & 0xC0) == 0x80) line.pop_back();
    if (!line.empty() && (unsigned char)line.back() >= 0xC0) line.pop_back();
    return line;
}

bool WriteAll(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

std::string ReadAll(const std::string& path) {
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

bool Shown(Pg* pg, Widget shell) {
    XWindowAttributes a;
    return XtWindow(shell) && XGetWindowAttributes(pg->display, XtWindow(shell), &a) && a.map_state == IsViewable;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || (strcmp(argv[1], "word") && strcmp(argv[1], "words"))) {
        fprintf(stderr, "usage: notes_bench word|words BYTES FOLDER DATADIR\n");
        return 2;
    }
    std::string folder = argv[3];
    std::string note = folder + "/note", saved = note + ".saved";
    std::string line = Line(argv[1], strtoul(argv[2], nullptr, 10));
    if (!WriteAll(note, line)) {
        fprintf(stderr, "notes_bench: cannot write %s\n", note.c_str());
        return 1;
    }
    OSinit(0);
    OSinitData(argv[4]);
    ERRrouteErrors(nullptr, stderr);
    Pg pg("mvt", "Mvt", argv[4], nullptr, nullptr, 0);
    double start = BenchNow();
    Edit* edit = new Edit(&pg, nullptr, (char*)"note", (char*)"note", nullptr);
    if (!edit->load((char*)note.c_str())) {
        fprintf(stderr, "notes_bench: cannot load %s\n", note.c_str());
        return 1;
    }
    edit->map();
    while (!Shown(&pg, edit->shellWidget)) XtAppProcessEvent(pg.appContext, XtIMAll);
    XSync(pg.display, False);
    while (XtAppPending(pg.appContext)) XtAppProcessEvent(pg.appContext, XtIMAll);
    double opened = BenchNow() - start;
    if (!edit->save((char*)saved.c_str()) || ReadAll(saved) != line) {
        fprintf(stderr, "notes_bench: the note saved back is not the same bytes\n");
        return 1;
    }
    printf("%.2f\n", opened);
    return 0;
}
