// Running one test of the current test program in a child process of its
// own, for the tests that need a second process-wide wallet: the child gets a
// gtest filter and one environment variable, its output goes to /dev/null,
// and the caller reads its exit status (0 when the child's test passed).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tlk::test {

// The file with the fill and the bid it closes, for the bidder's child test.
inline constexpr const char* kBidFillFileVar = "TLK_BID_FILL_FILE";

// The child's exit code, or -1 when it did not exit normally.
inline int runChildTest(const std::string& filter, const std::string& var, const std::string& value) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filterArg = "--gtest_filter=" + filter;
    std::vector<std::string> env = {var + "=" + value};
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("GTEST_")) env.emplace_back(*e);
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), filterArg.data(), nullptr};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(devnull, STDOUT_FILENO);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(devnull);
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tlk::test
