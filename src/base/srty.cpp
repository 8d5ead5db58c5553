// Start-up banner and notice of the command-line programs.
#include "base/srty.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "base/os.h"

void SRTYcopyright(const char* program, const char* version, const char* date) {
    // An empty date counts as missing too, so a caller may pass "" and still get the build date.
    if (!date || !*date) date = OSgetBuildDate();
    fprintf(stderr, "%s %s (%s)\n", program ? program : "", version ? version : "", date);
    fprintf(stderr, "Issue #%ld\n", OSgetIssueNumber(0));
    fprintf(stderr, "Part of the Tavorin book publishing system.\n");
    fprintf(stderr, "This program comes with no warranty.\n");
    fprintf(stderr, "\n");
}

void SRTYnotice(const char* dataDir, const char* program) {
    if (!program || !*program) return;
    if (!dataDir || !*dataDir) dataDir = OSgetDataDir();
    if (!dataDir) return;
    const char* locale = OSgetlocale();
    if (!locale || !*locale) locale = "C";
    // The path joins the data directory, the locale (the C locale when none is set) and the
    // program; e.g. data directory /d, locale de and program tv give /d/config/de/notices/tv.txt.
    std::string path = std::string(dataDir) + "/config/" + locale + "/notices/" + program + ".txt";
    FILE* f = OSfopenRegular(path.c_str());
    if (!f) return;
    char line[257];
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        // fgets keeps the line feed, so it is dropped here and the print adds exactly one; a line
        // longer than 256 bytes arrives in pieces, each printed as a line of its own.
        if (n > 0 && line[n - 1] == '\n') line[--n] = 0;
        fprintf(stderr, "%s\n", line);
    }
    fclose(f);
    fprintf(stderr, "\n");
}
