#include "probeprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

ProbeProcess::ProbeProcess(const std::string& program, const std::vector<std::string>& args, std::string eof)
    : eof_(std::move(eof)) {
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
    pid_ = fork();
    if (pid_ == 0) {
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
    out_ = fdopen(fromChild[0], "r");
}

ProbeProcess::~ProbeProcess() {
    if (in_ >= 0) close(in_);
    if (out_) fclose(out_);
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string ProbeProcess::Line() {
    char buf[4096];
    if (!out_ || !fgets(buf, sizeof buf, out_)) return eof_;
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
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
        exited = waitpid(pid_, &status, 0) == pid_;
        reaped_ = true;
    }
    if (out_) fclose(out_);
    out_ = nullptr;
    return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
