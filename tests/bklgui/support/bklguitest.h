// Support of the toolkit's display-side tests: a display context on the test's private X server, the
// sample collection with the sheets the toolkit asks for by default, a small compiled help book, and the
// text of the context's message dialogs.
#ifndef TAVORIN_TESTS_BKLGUI_BKLGUITEST_H
#define TAVORIN_TESTS_BKLGUI_BKLGUITEST_H

#include <functional>
#include <string>
#include <vector>

#include "bkl/bkl.h"

class Hwin;
class Pg;
class WinBase;

namespace bklguitest {

// A context with a display (the GUI hooks installed first) over scratch private and public directories.
struct Context {
    _BklContext* c = nullptr;
    std::string dir;
    // A context on the given data directory (default the source tree's).
    explicit Context(long flags = 0, const std::string& dataDir = TAVORIN_DATA_DIR);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    Pg* pg() const;
    // Runs the events the server has for the application; runs events until done() holds.
    void drain() const;
    void until(const std::function<bool()>& done, const char* file = __builtin_FILE(),
               int line = __builtin_LINE()) const;
    // Opens SampleCollection's "manual" with the open flags; null when it cannot, or when the context
    // itself could not be made (so that one check of the book covers both).
    _BklBook* open(long openFlags = 0) const;
    // Whether that book is open in the context.
    bool bookOpen() const;
};

// A copy of the compiled sample collection whose "manual" also has the sheets named by messages 27 and 26
// ("Main.v", "toc.tv").
std::string SampleCollection();
// SampleCollection with a print sheet for the manual ("print.pv", breaking a line before titles and
// paragraphs), so that its book window offers printing.
std::string SampleCollectionWithPrintSheet();

// A collection holding the help book "mvt", compiled from a small book with the IDs "ID1", "ID2" and "ID3"
// on its chapters, with the sheets "help.rev", "Main.v" and "toc.tv".
std::string HelpCollection();
// A data directory like the source tree's but without its help area, so that the help book is looked for
// through the book-database search (links to the entries of the real one, in a scratch folder).
std::string DataDirWithoutHelp();

// The element of the book whose attribute ID has the value, or 0.
eid ElementWithId(_BklBook* book, const char* id);

// The number of views of a book; the title of a top-level window's shell.
int ViewCount(_BklBook* book);
std::string ShellTitle(WinBase* window);

// The context's journal windows (the positive values of its table of history windows).
std::vector<Hwin*> JournalWindows(_BklContext* c);

// A PNG of the whole screen in a fresh scratch folder; its path.
std::string Screenshot(const std::string& name);

// The message of one of the context's dialogs (BklDialog) and whether it is up.
std::string DialogText(_BklContext* c, int slot);
bool DialogShown(_BklContext* c, int slot);

}  // namespace bklguitest

#endif
