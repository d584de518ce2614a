// A test program (build/test-bin) run by a test as a process of its own: in a folder
// of the test, its standard input a pipe the test writes lines to, and
// everything it prints (standard output and error) in a log file in that
// folder, which stays there for the test's reader. It is killed when the
// object goes, whatever happened, and dies with the process that started it,
// so no test leaves one running.
//
// One thread owns an object; output() may be read from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tlk::test {

class ProgramProcess {
public:
    // Runs build/test-bin/NAME with args in dir (made when missing), printing into
    // dir/logName.
    ProgramProcess(const std::filesystem::path& dir, const std::string& name, std::vector<std::string> args,
                   const std::string& logName);
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Writes one line to its standard input; false once the input is closed
    // or the program no longer reads it.
    bool say(const std::string& line);
    void closeInput();

    std::string output() const;
    const std::filesystem::path& logFile() const { return log_; }
    // Waits until the output holds text.
    bool waitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) const;
    // The first match of pattern's group 1 in the output, waiting up to limit.
    std::optional<std::string> waitForMatch(const std::string& pattern,
                                            std::chrono::seconds limit = std::chrono::seconds(30)) const;

    // The exit code once the process ended within limit (-1: ended by a
    // signal); none while it runs.
    std::optional<int> waitForExit(std::chrono::seconds limit = std::chrono::seconds(30));
    // SIGTERM, then waitForExit().
    std::optional<int> terminate();
    // SIGKILL, and waits for it to end.
    void kill();

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    int in_ = -1;
    std::optional<int> code_;
};

}  // namespace tlk::test
