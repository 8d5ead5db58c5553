// Files of a book, of its index, of the collection index and the collection's book list that are not
// regular files (a FIFO, a link to /dev/zero, a folder), through the engine over the sample library: every
// request is answered at once with its status, the access log holds that status and the error log names
// the file; nothing waits for a FIFO's writer or reads a device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "support/engine_run.h"

namespace {

std::string StatusLine(const std::string &output) { return output.substr(0, output.find("\r\n")); }


} // namespace

TEST(EngineFiles, FilesThatAreNotRegularAreAnsweredAtOnce)
{
    std::string cfg = SampleLibraryConfig("", true);
    std::string library = cfg + "/docroot/library/";
    const std::string failedSearch = "<I> could not be run: </I>the collection index cannot be read.";
    struct Case {
        const char *file;    // below the collection
        const char *target;  // the request that needs it
        int status;
        const char *page;    // what the page says, when it is answered
    } cases[] = {
        // A book that cannot be opened is a server error, as is a search of a book whose index is unusable.
        {"books/manual/xol/manual.edr", "/library/manual/5", 500, nullptr},
        {"books/manual/xol/manual.dat", "/library/manual/5", 500, nullptr},
        {"books/manual/xol/manual.tag", "/library/manual/1.toc", 500, nullptr},
        {"books/manual/index/vocab.dat", "/library/manual/1.toc?MERO_SEARCH=light", 500, nullptr},
        {"books/manual/index/index.dat", "/library/manual/1.toc?MERO_SEARCH=light", 500, nullptr},
        // Without its contents files the book is shown without them.
        {"books/manual/xol/tochtml.tdr", "/library/manual/1.toc", 200, "Running a Tavorin Library"},
        {"books/manual/xol/toc.tdr", "/library/manual/1.toc", 200, "Running a Tavorin Library"},
        // A collection search says that it could not be run.
        {"libidx/freqs/vocab.dat", "/library?MERO_SEARCH=light", 200, failedSearch.c_str()},
        {"libidx/freqs/index.dat", "/library?MERO_SEARCH=light", 200, failedSearch.c_str()},
        {"libidx/elems/vocab.dat", "/collections?MERO_SEARCH=light", 200, failedSearch.c_str()},
        {"libidx/books.lst", "/library?MERO_SEARCH=light", 200, failedSearch.c_str()},
        // The collection list is read from the collection's folder, as without a list.
        {"booklist.txt", "/library/", 200, "/library/cookbook/"},
    };
    // The hang guard: a request that waits is given up once the test has run 90 seconds, well before the
    // test harness's limit, and reported as waiting.
    time_t giveUp = time(nullptr) + 90;
    for (const char *kind : kNotRegularKinds) {
        for (const Case &c : cases) {
            std::string file = library + c.file;
            SCOPED_TRACE(std::string(c.file) + " as a " + kind + ", GET " + c.target);
            ReplaceWithNotRegular(file, kind);
            RunCommand("rm -f '" + cfg + "/access_log' '" + cfg + "/error_log'");
            EngineRequest req;
            req.mode = EngineMode::Plain;
            req.env = {"MERO_CONFIGDIR=" + cfg};
            req.input = std::string("GET ") + c.target + " HTTP/1.0\r\n\r\n";
            req.timeoutSeconds = (int)(giveUp - time(nullptr));
            EngineRun run = req.timeoutSeconds > 0 ? RunEngine(req) : EngineRun();
            RestoreFile(file);
            if (run.termSignal == SIGKILL || req.timeoutSeconds <= 0) {
                FAIL() << "the engine did not answer: it waits on " << c.file << " as a " << kind;
                return;
            }
            std::string expected = c.status == 500 ? "HTTP/1.0 500 Server Error " : "HTTP/1.0 200 OK ";
            EXPECT_EQ(StatusLine(run.output), expected) << run.output.substr(0, 2000);
            if (c.page) {
                EXPECT_NE(run.output.find(c.page), std::string::npos) << run.output;
            }
            std::string access = ReadFile(cfg + "/access_log");
            EXPECT_NE(access.find(std::string("\"GET ") + c.target + " HTTP/1.0\" " + std::to_string(c.status) + " "),
                      std::string::npos)
                << access;
            std::string errors = ReadFile(cfg + "/error_log");
            EXPECT_NE(errors.find("Cannot open " + file + ": it is not a regular file"), std::string::npos)
                << errors;
        }
    }
}
