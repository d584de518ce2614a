/*
 * Starts child programs, collects their two output streams through pipes and reports how they
 * ended. RunningProgram's constructor spawns the child; waitForOutput and readFor pump the pipes
 * through readSome, which appends to run_ and sets a descriptor to -1 once its stream closes;
 * finish drains the rest and reaps the child. For an isolated network the test program starts
 * itself with a private flag, and runIfLauncher in that fresh process enters the namespaces and
 * then becomes the wanted program.
 */
#include "support/spawned_program.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tlk::test {

SpawnedRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, std::chrono::milliseconds limit) {
    return RunningProgram(program, args, {.dir = {}, .env = env, .isolatedNetwork = false}).finish(limit);
}

namespace {

constexpr const char* kLauncherFlag = "--tlk-isolated-network";

// The text goes out in a single write, because the kernel takes an ID map in one write only; a
// short write counts as failure.
bool writeWhole(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// A user namespace of its own, mapped to the same user, and in it a network
// of its own with the loopback interface up. The namespace's capabilities
// last until exec, which runs the program as the same user again. Only a
// process of one thread may enter a user namespace: a child forked from a
// test under the race detector has more, so the test program runs this in
// a fresh process of its own, before anything starts a thread.
bool enterIsolatedNetwork() {
    // The IDs are read before unshare, since afterwards they show as the overflow ID until a map
    // is written. User 1000 gives "1000 1000 1": the same ID inside and outside, for a range of
    // one.
    const std::string uidMap = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1\n";
    const std::string gidMap = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1\n";
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // The order matters: an unprivileged process may write gid_map only after setgroups is denied.
    if (!writeWhole("/proc/self/setgroups", "deny") || !writeWhole("/proc/self/uid_map", uidMap) ||
        !writeWhole("/proc/self/gid_map", gidMap))
        return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq request{};
    // Three bytes take in the closing null of "lo".
    std::memcpy(request.ifr_name, "lo", 3);
    // The current flags are read first, so that setting IFF_UP keeps the others.
    bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    ::close(s);
    return up;
}

std::string thisProgram() {
    std::string path(4096, '\0');
    // readlink adds no closing null, so the returned length sets the string's size; a failure
    // gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path;
}

}  // namespace

void runIfLauncher(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], kLauncherFlag) != 0) return;
    // The exit code tells the failures apart: 125 when the network could not be set up, 127 when
    // the program could not be executed.
    if (!enterIsolatedNetwork()) ::_exit(125);
    // The flag alone is the probe that isolatedNetworkAvailable sends: success means the
    // namespaces could be entered.
    if (argc < 3) ::_exit(0);
    ::execv(argv[2], argv + 2);
    ::_exit(127);
}

bool isolatedNetworkAvailable() {
    // Probed once per process, as the static keeps the answer.
    static const bool available = runProgram(thisProgram(), {kLauncherFlag}, {}, std::chrono::seconds(30)).exitCode == 0;
    return available;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const Options& options) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // An inherited entry gives way when options.env has the same name, so the child never sees
        // that name twice from the two sources.
        if (!options.env.contains(entry.substr(0, entry.find('=')))) envText.push_back(entry);
    }
    for (const auto& [name, value] : options.env) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once envText is complete, since a later push_back could move the
    // strings. argText below follows the same rule.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText;
    // The child then sees program as argv[2], where runIfLauncher picks it up with the arguments
    // behind it.
    if (options.isolatedNetwork) argText = {thisProgram(), kLauncherFlag};
    argText.push_back(program);
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // Close-on-exec keeps these descriptors out of the child; the dup2 copies made for its
    // standard output and error do stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends are closed next; while it held them, reading would never reach end
    // of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        // pid_ stays -1, so started() is false and finish returns this text at once with exitCode
        // -1.
        run_.err = std::string("cannot start ") + program + ": " + std::strerror(spawned);
        return;
    }
    pid_ = pid;
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Reaping the killed child leaves no zombie; the wait is repeated when a signal interrupts
        // it.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (int fd : {outFd_, errFd_})
        if (fd >= 0) ::close(fd);
}

bool RunningProgram::readSome(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<int*, 2> fds{&outFd_, &errFd_};
    std::array<std::string*, 2> into{&run_.out, &run_.err};
    for (;;) {
        // poll skips negative descriptors, so a stream that has closed needs no special case.
        std::array<pollfd, 2> polled{pollfd{outFd_, POLLIN, 0}, pollfd{errFd_, POLLIN, 0}};
        if (outFd_ < 0 && errFd_ < 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // True here means only that the limit passed with a stream still open, not that something
        // was read.
        if (left.count() <= 0) return true;
        const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            // A hang-up without data also sets revents; the read then returns 0 and the stream is
            // closed below.
            if (polled[i].fd < 0 || polled[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(polled[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(*fds[i]);
                *fds[i] = -1;
            }
        }
        // What came may be what the caller waits for.
        return outFd_ >= 0 || errFd_ >= 0;
    }
}

bool RunningProgram::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The search covers all output so far, so text printed earlier matches at once and text split
    // over two reads is still found.
    while (run_.out.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readSome(left)) return run_.out.find(text) != std::string::npos;
    }
    return true;
}

bool RunningProgram::readFor(std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return outFd_ >= 0 || errFd_ >= 0;
        if (!readSome(left)) return false;
    }
}

void RunningProgram::signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
}

SpawnedRun RunningProgram::finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    // Both pipes are drained before the wait, as a child blocked on a full pipe would never end.
    while (outFd_ >= 0 || errFd_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid_, SIGKILL);
            killed = true;
            break;
        }
        readSome(left);
    }
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Cleared once reaped, so that neither signal nor the destructor can hit a process that
        // has since been given the same number.
        pid_ = -1;
        // An exit with 7 gives exitCode 7, and an abort gives endSignal 6; a kill at the limit
        // leaves -1 and 0.
        if (!killed && WIFEXITED(status)) run_.exitCode = WEXITSTATUS(status);
        if (!killed && WIFSIGNALED(status)) run_.endSignal = WTERMSIG(status);
    }
    return run_;
}

}  // namespace tlk::test
