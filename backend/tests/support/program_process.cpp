/*
 * Forks and execs a test program with its standard input on a pipe and its output in a log file,
 * then watches it from the parent. The waits for output reread the whole log at each check, so no
 * pipe has to be drained. An exit status can be collected only once: code_ keeps it, and from then
 * on the pid is neither waited for nor signalled.
 */
#include "support/program_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/temp_dir.h"

namespace tlk::test {

namespace fs = std::filesystem;

ProgramProcess::ProgramProcess(const fs::path& dir, const std::string& name, std::vector<std::string> args,
                               const std::string& logName)
    : log_(dir / logName) {
    fs::create_directories(dir);
    const std::string program = testProgramPath(name).string();
    args.insert(args.begin(), program);
    // The pointers lead into the strings of args, which must not change before the fork.
    // Allocating in the child instead could block on a lock another thread held.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string where = dir.string();
    const std::string output = log_.string();
    // A program that stopped reading must not end the test with SIGPIPE:
    // say() answers false instead.
    ::signal(SIGPIPE, SIG_IGN);
    // The program does not inherit the write end, so closeInput() gives it end of file; dup2
    // clears the close-on-exec flag on its copies 0, 1 and 2.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    // Only async-signal-safe calls between fork and exec: the test runs
    // threads.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Appending keeps an earlier run's output under the same log name, and a wait can match
        // that older text. A relative path must be opened before chdir.
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0 || ::chdir(where.c_str()) != 0 || ::dup2(in[0], 0) < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0)
            ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    if (pid_ < 0) {
        ::close(in[1]);
        return;
    }
    in_ = in[1];
}

ProgramProcess::~ProgramProcess() {
    closeInput();
    kill();
}

bool ProgramProcess::say(const std::string& line) {
    const std::string text = line + "\n";
    return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ProgramProcess::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::string ProgramProcess::output() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ProgramProcess::waitForOutput(const std::string& text, std::chrono::seconds limit) const {
    return waitFor([&] { return output().find(text) != std::string::npos; }, limit);
}

std::optional<std::string> ProgramProcess::waitForMatch(const std::string& pattern, std::chrono::seconds limit) const {
    const std::regex re(pattern);
    std::optional<std::string> found;
    waitFor(
        [&] {
            std::smatch m;
            const std::string text = output();
            if (std::regex_search(text, m, re)) found = m[1].str();
            return found.has_value();
        },
        limit);
    return found;
}

std::optional<int> ProgramProcess::waitForExit(std::chrono::seconds limit) {
    waitFor(
        [&] {
            if (code_ || pid_ <= 0) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        },
        limit);
    return code_;
}

// If the limit passes first, the result is none and the program runs on until kill() or the
// destructor.
std::optional<int> ProgramProcess::terminate() {
    if (pid_ > 0 && !code_) ::kill(pid_, SIGTERM);
    return waitForExit();
}

void ProgramProcess::kill() {
    if (pid_ <= 0 || code_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    code_ = -1;
}

}  // namespace tlk::test
