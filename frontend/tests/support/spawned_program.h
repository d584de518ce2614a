// A program run to its end from a test, through posix_spawn rather than
// QProcess. Under the race detector, QProcess's start in a process that
// already has threads leaves the parent marked as a forked child: it then
// ignores the parent's own locking and refuses to start threads, which the
// real backend library's stop at exit does.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tlk::test {

struct SpawnedRun {
    int exitCode = -1;  // -1: not started, ended by a signal, or killed at the limit
    int endSignal = 0;  // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// Runs program (looked up on PATH when it has no slash) with args and the
// test's environment plus env, killing it once limit has passed.
SpawnedRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

// Whether a child may run in a network of its own that holds only the
// loopback interface (an unprivileged user namespace; some systems refuse
// them).
bool isolatedNetworkAvailable();

// The test programs' main calls this first. Started as a launcher by
// RunningProgram, the test program enters a network of its own and
// becomes the program it was asked to run; otherwise this returns at once.
void runIfLauncher(int argc, char** argv);

// A program started from a test and left running: the test reads what it
// prints as it goes, signals it and then waits for its end. Started through
// posix_spawn too (looked up on PATH when it has no slash), in `dir`, with
// the test's environment plus `env`; with isolatedNetwork, in a network of
// its own with only the loopback interface up, so that nothing it dials
// leaves the machine (the test program itself launches it, see
// runIfLauncher). A program still running when the object goes is killed.
class RunningProgram {
public:
    struct Options {
        std::filesystem::path dir;
        std::map<std::string, std::string> env;
        bool isolatedNetwork = false;
    };

    RunningProgram(const std::string& program, const std::vector<std::string>& args, const Options& options);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return pid_ > 0; }
    // Reads what it prints until its standard output holds `text`; false at
    // the limit or once it has closed its output.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
    // Reads what it prints for `span` (so that it never waits on a full
    // pipe meanwhile); false once it has closed its outputs.
    bool readFor(std::chrono::milliseconds span);
    void signal(int number);
    // Reads the rest and waits for its end, killing it at the limit.
    SpawnedRun finish(std::chrono::milliseconds limit);
    // What it has printed so far.
    const std::string& out() const { return run_.out; }
    const std::string& err() const { return run_.err; }

private:
    // Reads what comes within `limit`, returning after the first read;
    // false once both outputs closed.
    bool readSome(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    SpawnedRun run_;
};

}  // namespace tlk::test
