#include "probeprocess.h"

#include "ownchild.h"
#include "xserver.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <utility>

namespace {

// How long a probe may print nothing, or take to end once told: generous, since it only turns a probe
// that hangs into a failure with a message instead of a hang to CTest's timeout.
const int kProbeWaitMs = 60000;

}  // namespace

ProbeProcess::ProbeProcess(const std::string& program, const std::vector<std::string>& args, std::string eof)
    : program_(program), eof_(std::move(eof)) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    // The argument vector is built before the fork: the child only duplicates descriptors and executes.
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The probe ends with the test process however that ends; a parent already gone shows as another.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    if (pid_ < 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return;
    }
    in_ = toChild[1];
    out_ = fromChild[0];
}

ProbeProcess::~ProbeProcess() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    // A probe the test reaped itself (through pid()) is not this object's to signal any longer.
    if (pid_ > 0 && !reaped_ && SignalOwnChild(pid_, SIGTERM)) waitpid(pid_, nullptr, 0);
}

std::string ProbeProcess::Line() {
    long deadline = MonotonicMs() + kProbeWaitMs;
    for (;;) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string s = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            Seen(s);
            return s;
        }
        if (out_ < 0) break;
        pollfd p = {out_, POLLIN, 0};
        long left = deadline - MonotonicMs();
        int ready = left > 0 ? poll(&p, 1, (int)left) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            ADD_FAILURE() << program_ << " printed no whole line for " << kProbeWaitMs / 1000
                          << " s (it hangs?); read so far: \"" << pending_ << "\"";
            close(out_);
            out_ = -1;
            pending_.clear();
            return eof_;
        }
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(out_);
            out_ = -1;
            break;
        }
        pending_.append(buf, (size_t)n);
    }
    // The end of the output: a last line without its line feed is still a line.
    if (pending_.empty()) return eof_;
    std::string s;
    s.swap(pending_);
    Seen(s);
    return s;
}

std::string ProbeProcess::Until(const std::string& prefix) {
    for (;;) {
        std::string line = Line();
        if (line == eof_ || line.rfind(prefix, 0) == 0) return line;
    }
}

bool ProbeProcess::Say(const std::string& line) {
    if (in_ < 0) return false;
    std::string l = line + "\n";
    return write(in_, l.data(), l.size()) == (ssize_t)l.size();
}

int ProbeProcess::Wait() {
    if (in_ >= 0) close(in_);
    in_ = -1;
    int status = 0;
    bool exited = false;
    if (pid_ > 0 && !reaped_) {
        // Looked at every 10 ms; a probe that does not end is a failure (and is killed), not a hang.
        long deadline = MonotonicMs() + kProbeWaitMs;
        pid_t r;
        while ((r = waitpid(pid_, &status, WNOHANG)) == 0 && MonotonicMs() < deadline) usleep(10000);
        if (r == 0) {
            ADD_FAILURE() << program_ << " did not end within " << kProbeWaitMs / 1000 << " s: killed";
            if (SignalOwnChild(pid_, SIGKILL)) waitpid(pid_, &status, 0);
        } else {
            exited = r == pid_;
        }
        reaped_ = true;
        exitStatus_ = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
    return exitStatus_;
}

bool ProbeProcess::Ended(int* status) {
    if (pid_ > 0 && !reaped_) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) return false;
        reaped_ = true;
        exitStatus_ = r == pid_ && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    if (status) *status = exitStatus_;
    return true;
}
