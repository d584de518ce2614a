// A program run to its end from a test, through posix_spawn rather than
// QProcess. Under the race detector, QProcess's start in a process that
// already has threads leaves the parent marked as a forked child: it then
// ignores the parent's own locking and refuses to start threads, which the
// real backend library's stop at exit does.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tlk::test {

struct SpawnedRun {
    int exitCode = -1;  // -1: not started, ended by a signal, or killed at the limit
    std::string out;
    std::string err;
};

// Runs program (looked up on PATH when it has no slash) with args and the
// test's environment plus env, killing it once limit has passed.
SpawnedRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace tlk::test
