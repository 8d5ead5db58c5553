// Support of the tests of pending prints and exports (see pendingjobs.h).
#include "gui/support/guitest.h"

#include "support/pendingjobs.h"

#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gui/gui.h"
#include "ownchild.h"

namespace {

// Reads one byte, through interruptions; false at the end or on an error.
bool _readByte(int fd) {
    // A zero return (end of file, such as when every write end is closed) and an error both give
    // false.
    char c;
    ssize_t n;
    do {
        n = read(fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

// The child's body, which never returns: each path ends in _exit or in a pause loop. Codes 120 to
// 125 tell which step failed, and 3 marks the reads-some mode.
void _holder(pid_t parent, const std::string& fifo, FifoHolder::Mode mode, const std::string& copy, int ready,
             int gate, int done) {
    // Ends with the test, even when its hang guard ends it without running destructors.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent was already gone before prctl took effect, the death signal would never come,
    // so the child leaves at once.
    if (getppid() != parent) _exit(0);
    // Opened without waiting for a writer; the pipe is one page, the least it can be.
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0 || fcntl(fd, F_SETPIPE_SZ, 4096) < 0) _exit(120);
    // The byte on ready tells the parent that the FIFO now has a reader, so a writer's open will
    // find one.
    if (write(ready, "r", 1) != 1) _exit(121);
    // When the gate reads end of file (the holder is destroyed without letRead), the child also
    // just sits holding the FIFO open.
    if (mode == FifoHolder::kNeverReads || !_readByte(gate))
        for (;;) pause();
    // Reads are switched to blocking so that they wait for the writer's data instead of failing
    // with EAGAIN.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) _exit(122);
    char buffer[4096];
    // One read of at most 512 bytes, then exit. This closes the only read end, so the writer's
    // later writes find no reader.
    if (mode == FifoHolder::kReadsSomeThenExits) {
        ssize_t n;
        do {
            n = read(fd, buffer, 512);
        } while (n < 0 && errno == EINTR);
        _exit(3);
    }
    int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(123);
    ssize_t n;
    // Copies until end of file, which comes once every writer has closed the FIFO.
    while ((n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || write(out, buffer, (size_t)n) != n) _exit(124);
    }
    close(out);
    if (write(done, "d", 1) != 1) _exit(125);
    for (;;) pause();
}


}  // namespace

FifoHolder::FifoHolder(const std::string& fifo, Mode mode, const std::string& copy) {
    int ready[2], gate[2], done[2];
    // Close-on-exec keeps these pipe ends out of any program the test later runs. stdio is flushed
    // before fork so that buffered output is not written twice.
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(gate, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0) return;
    fflush(nullptr);
    pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(gate[1]);
        close(done[0]);
        _holder(parent, fifo, mode, copy, ready[1], gate[0], done[1]);
    }
    // The parent closes the child's ends. Then, if the child dies before writing, the read of
    // ready sees end of file instead of blocking forever.
    close(ready[1]);
    close(gate[0]);
    close(done[1]);
    gate_ = gate[1];
    done_ = done[0];
    // Blocks until the child has the FIFO open; a failed fork or an early exit of the child marks
    // the test failed.
    if (pid < 0 || !_readByte(ready[0])) ADD_FAILURE() << "the FIFO holder did not open " << fifo;
    close(ready[0]);
}

FifoHolder::~FifoHolder() {
    // Closing the gate gives a waiting child end of file. The kill and the reap, retried through
    // EINTR, happen only when SignalOwnChild reports the signal sent.
    if (gate_ >= 0) close(gate_);
    if (done_ >= 0) close(done_);
    if (SignalOwnChild(pid, SIGKILL)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void FifoHolder::letRead() {
    if (gate_ >= 0 && write(gate_, "g", 1) != 1) ADD_FAILURE() << "the FIFO holder cannot be let read";
}

// False when the child exits or closes done without writing its byte.
bool FifoHolder::waitAllRead() { return done_ >= 0 && _readByte(done_); }

bool LoopAnswers(Pg* pg) {
    // A lambda without captures converts to an XtEventHandler, so the counter lives in a static.
    // It is passed as client data and read by the DispatchUntil predicate.
    static int handled;
    handled = 0;
    XtEventHandler count = [](Widget, XtPointer n, XEvent* e, Boolean*) {
        if (e->type == ClientMessage) ++*(int*)n;
    };
    // ClientMessage is nonmaskable, so NoEventMask with True for nonmaskable events is enough to
    // receive it.
    XtAddEventHandler(pg->shell, NoEventMask, True, count, &handled);
    // A second connection makes the probe arrive from another client, so only the application's
    // event loop can pick it up.
    Display* other = XOpenDisplay(DisplayString(pg->display));
    if (!other) {
        XtRemoveEventHandler(pg->shell, NoEventMask, True, count, &handled);
        ADD_FAILURE() << "no second connection to the display";
        return false;
    }
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = XtWindow(pg->shell);
    e.xclient.message_type = XInternAtom(other, "TAVORIN_TEST_PROBE", False);
    e.xclient.format = 32;
    XSendEvent(other, XtWindow(pg->shell), False, NoEventMask, &e);
    // XSync pushes the event to the server before the connection is closed.
    XSync(other, False);
    XCloseDisplay(other);
    bool answered = DispatchUntil(pg->display, pg->appContext, [] { return handled > 0; });
    XtRemoveEventHandler(pg->shell, NoEventMask, True, count, &handled);
    return answered;
}

Widget PendingBoxCancel(Pg* pg, const std::string& prefix) {
    Widget parent = pg->shell;
    for (Cardinal i = 0; i < parent->core.num_popups; i++) {
        WidgetList kids = nullptr;
        Cardinal count = 0;
        XtVaGetValues(parent->core.popup_list[i], XmNchildren, &kids, XmNnumChildren, &count, NULL);
        for (Cardinal k = 0; k < count; k++)
            if (XmIsMessageBox(kids[k]) && XtIsManaged(kids[k]) && MessageBoxText(kids[k]).rfind(prefix, 0) == 0)
                return XmMessageBoxGetChild(kids[k], XmDIALOG_CANCEL_BUTTON);
    }
    return nullptr;
}

int OpenDescriptorsOn(const std::string& path) {
    char wanted[PATH_MAX];
    // Both sides are compared as resolved paths; a path that cannot be resolved counts 0.
    if (!realpath(path.c_str(), wanted)) return 0;
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = d ? readdir(d) : nullptr) {
        char link[PATH_MAX];
        // One byte is kept free because readlink does not end the link with a zero.
        ssize_t len = readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), link, sizeof link - 1);
        if (len <= 0) continue;
        link[len] = 0;
        n += strcmp(link, wanted) == 0;
    }
    if (d) closedir(d);
    return n;
}

