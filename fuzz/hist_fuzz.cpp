// libFuzzer target: history files. Each input is loaded as a history file; what loads is saved and loaded
// again, and the second load must give back the same events (titles, comments, names and numbers).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "bkl/hist.h"

namespace {

std::string Temp(const char* suffix) { return std::string("/tmp/hist_fuzz.") + std::to_string(getpid()) + suffix; }

bool Same(const char* a, const char* b) { return (!a && !b) || (a && b && !strcmp(a, b)); }

// SGML drops a line end that begins or ends an element's text, and a reader may take CR LF as one line
// end: texts are compared without carriage returns and without line ends at either end.
std::string Text(const char* s) {
    std::string t;
    for (const char* p = s ? s : ""; *p; p++)
        if (*p != '\r') t += *p;
    while (!t.empty() && t.front() == '\n') t.erase(0, 1);
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = false;
    if (!quiet) {
        // The catalogues of the data directory, and no report printed for every input.
#ifdef TAVORIN_DEFAULT_DATA_DIR
        if (OSfile(TAVORIN_DEFAULT_DATA_DIR) == OS_FILE_DIR) OSinitData(TAVORIN_DEFAULT_DATA_DIR);
#endif
        ERRrouteErrors(nullptr, nullptr);
        quiet = true;
    }
    std::string in = Temp(".in"), out = Temp(".out");
    FILE* f = fopen(in.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    _Hist* first = HISTnew(nullptr);
    HISTload(first, in.c_str());
    if (HISTsave(first, out.c_str()) == 0) {
        _Hist* second = HISTnew(nullptr);
        HISTload(second, out.c_str());
        if (HISTinqSize(first) != HISTinqSize(second)) abort();
        // Attribute texts have a bounded room: long names are not compared.
        if (strlen(HISTinqName(first)) < 1000 && strcmp(HISTinqName(first), HISTinqName(second)) != 0) abort();
        for (int n = 1; n <= HISTinqSize(first); n++) {
            const char* b = HISTinqBook(first, n, nullptr);
            const char* v = HISTinqView(first, n, nullptr);
            const char* vb = HISTinqVbook(first, n);
            bool shortNames = (b ? strlen(b) : 0) + (v ? strlen(v) : 0) + (vb ? strlen(vb) : 0) < 1000;
            int r1 = 0, r2 = 0;
            long root1 = 0, root2 = 0;
            // Titles longer than the reader keeps come back cut.
            std::string t1 = HISTinqTitle(first, n);
            if (t1.size() > HIST_TITLE_MAX) t1.resize(HIST_TITLE_MAX);
            if (Text(t1.c_str()) != Text(HISTinqTitle(second, n))) abort();
            if (Text(HISTinqComment(first, n)) != Text(HISTinqComment(second, n))) abort();
            if (HISTinqGenre(first, n) != HISTinqGenre(second, n) || HISTinqTimestamp(first, n) != HISTinqTimestamp(second, n))
                abort();
            if (!shortNames) continue;
            if (!Same(HISTinqBook(first, n, &r1), HISTinqBook(second, n, &r2)) || r1 != r2) abort();
            if (!Same(HISTinqView(first, n, &root1), HISTinqView(second, n, &root2)) || root1 != root2) abort();
            if (!Same(HISTinqVbook(first, n), HISTinqVbook(second, n))) abort();
            if (HISTinqElement(first, n) != HISTinqElement(second, n)) abort();
        }
        HISTdestroy(second);
    }
    HISTdestroy(first);
    unlink(in.c_str());
    unlink(out.c_str());
    return 0;
}
