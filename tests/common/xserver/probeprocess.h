// A probe program run as a child of a test: a pipe to its standard input and one from its standard
// output, so that the test reads what the probe prints line by line and tells it when to go on.
//
// Use in a test file:  ProbeProcess probe(program, {"command", "arg", ...});  then Line(), Until(), Say(),
// Go() and Wait().  A test that reads more out of each line (places, coordinates) derives from it and
// overrides Seen().
#ifndef TAVORIN_TESTS_COMMON_PROBEPROCESS_H
#define TAVORIN_TESTS_COMMON_PROBEPROCESS_H

#include <stdio.h>
#include <sys/types.h>

#include <string>
#include <vector>

class ProbeProcess {
  public:
    // Starts `program` with `args` after its own name. `eof` is what Line() returns once the output has
    // ended (an empty line of output reads as "" too, so a test that must tell them apart passes another).
    ProbeProcess(const std::string& program, const std::vector<std::string>& args, std::string eof = "");
    // A probe not waited for is stopped (SIGTERM) and reaped, so a failed test leaves no process behind.
    virtual ~ProbeProcess();
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    // The next line the probe printed, without its line feed; `eof` at the end of its output, and (with a
    // failure of the test) when the probe prints no whole line for a minute.
    std::string Line();
    // Lines up to and including the first that begins with the prefix, which is returned (or `eof`).
    std::string Until(const std::string& prefix);
    // Writes the line and a line feed to the probe's input; false where the probe no longer reads.
    bool Say(const std::string& line);
    // An empty line: what a probe waiting on its input takes as "go on".
    bool Go() { return Say(""); }
    // Closes the probe's input, waits for it to end and returns its exit status (-1 where it did not
    // exit by itself, or never started). A probe still running after a minute fails the test and is
    // killed. A probe ends with the test process, however that ends.
    int Wait();
    // Without waiting: true once the probe has ended (it is reaped then), with its exit status in *status
    // as Wait() gives it. A test that waits for a probe on its own does it here, never by waitpid on
    // pid(): a probe reaped behind this object's back would leave it a process id that may name another
    // process by now.
    bool Ended(int* status = nullptr);

    // The probe's process id (-1 where it could not be started).
    pid_t pid() const { return pid_; }
    const std::string& eof() const { return eof_; }

  protected:
    // Called with each line Line() reads, before it is returned.
    virtual void Seen(const std::string& line) { (void)line; }

  private:
    std::string program_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;  // read from the probe, not yet returned as lines
    bool reaped_ = false;
    int exitStatus_ = -1;  // once reaped
    std::string eof_;
};

#endif
