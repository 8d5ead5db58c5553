// Support of the tests of prints and exports whose output is taken after the call has returned: a process
// that holds a FIFO open and reads it only when let, a probe of the event loop and the pending job's box.
#ifndef TAVORIN_TESTS_BKLGUI_PENDINGJOBS_H
#define TAVORIN_TESTS_BKLGUI_PENDINGJOBS_H

#include <X11/Intrinsic.h>
#include <sys/types.h>

#include <string>

class Pg;

// A child process holding a FIFO open for reading, its pipe made one page small so that a job of a few
// pages fills it. It reads nothing until let; then, by its mode, it reads to the end into a copy and stays,
// or reads at most 512 bytes and exits with status 3 (so that the writer finds no reader left).
class FifoHolder {
  public:
    enum Mode { kNeverReads, kReadsAllThenSleeps, kReadsSomeThenExits };
    // Returns once the FIFO is open in the child.
    FifoHolder(const std::string& fifo, Mode mode, const std::string& copy);
    ~FifoHolder();  // kills the child and reaps it
    FifoHolder(const FifoHolder&) = delete;
    FifoHolder& operator=(const FifoHolder&) = delete;
    void letRead();
    // Waits until the child has read to the end of the FIFO (kReadsAllThenSleeps); false when it did not.
    bool waitAllRead();
    pid_t pid = -1;

  private:
    int gate_ = -1, done_ = -1;
};

// Whether the application's event loop answers an X event: a client message sent from a connection of its
// own is handled by an event handler of the application's shell (bounded by the tests' generous wait).
bool LoopAnswers(Pg* pg);

// The Cancel button of the managed message box under the application's shell whose text begins with the
// prefix (a pending job's box), or null.
Widget PendingBoxCancel(Pg* pg, const std::string& prefix);

// The number of descriptors of this process open on the path.
int OpenDescriptorsOn(const std::string& path);


#endif
