#include "file_calls.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

namespace tlk::chainmote::neutrino::file_calls {
namespace {

struct FileCallsWatch {
    std::mutex mu;
    // Checked again under mu, since a call may have passed fileCallsOn just before the destructor
    // cleared it.
    bool on = false;
    std::map<std::string, uint64_t> truncates, syncs;
    std::string stepFile;
    std::function<void()> step;
    bool stepRan = false;
};

// Never freed: the stand-ins may run while the program exits.
FileCallsWatch& fileCallsWatch() {
    static auto* w = new FileCallsWatch;
    return *w;
}
std::atomic<bool> fileCallsOn{false};

// The path the system gives for fd's file.
std::string fileCallsPathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link, buf, sizeof buf);
    // readlink writes no terminating zero, so the length comes from n; a failure gives an empty
    // path.
    return n <= 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// A path as fileCallsPathOf gives it.
std::string fileCallsPath(const std::string& path) {
    std::error_code ec;
    // The weak form also accepts a path whose last parts don't exist yet.
    auto full = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : full.string();
}

void fileCallsCount(std::map<std::string, uint64_t> FileCallsWatch::*counts, int fd) {
    if (!fileCallsOn.load()) return;
    auto path = fileCallsPathOf(fd);
    auto& w = fileCallsWatch();
    std::lock_guard lock(w.mu);
    // Counted before the real call is made, so a call that fails counts too.
    if (w.on) ++(w.*counts)[path];
}

void fileCallsBeforeStat(int fd) {
    if (!fileCallsOn.load()) return;
    auto path = fileCallsPathOf(fd);
    auto& w = fileCallsWatch();
    std::function<void()> step;
    {
        std::lock_guard lock(w.mu);
        if (!w.on || !w.step || w.stepFile != path) return;
        // Taken out under the lock, so two threads can't both run it, and run after the lock is
        // released: a step that calls fstat or a FileCalls method would otherwise deadlock on mu.
        step = std::move(w.step);
        w.step = nullptr;
    }
    step();
    std::lock_guard lock(w.mu);
    w.stepRan = true;
}

template <class Fn>
Fn fileCallsReal(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

FileCalls::FileCalls() {
    auto& w = fileCallsWatch();
    std::lock_guard lock(w.mu);
    w.truncates.clear();
    w.syncs.clear();
    w.step = nullptr;
    w.stepFile.clear();
    w.stepRan = false;
    w.on = true;
    fileCallsOn.store(true);
}

FileCalls::~FileCalls() {
    fileCallsOn.store(false);
    auto& w = fileCallsWatch();
    std::lock_guard lock(w.mu);
    w.on = false;
    w.step = nullptr;
}

uint64_t FileCalls::truncates(const std::string& path) const {
    auto& w = fileCallsWatch();
    std::lock_guard lock(w.mu);
    auto it = w.truncates.find(fileCallsPath(path));
    return it == w.truncates.end() ? 0 : it->second;
}

uint64_t FileCalls::syncs(const std::string& path) const {
    auto& w = fileCallsWatch();
    std::lock_guard lock(w.mu);
    auto it = w.syncs.find(fileCallsPath(path));
    return it == w.syncs.end() ? 0 : it->second;
}

void FileCalls::beforeNextStat(const std::string& path, std::function<void()> step) {
    auto file = fileCallsPath(path);
    auto& w = fileCallsWatch();
    std::lock_guard lock(w.mu);
    // Replaces a step that is still waiting.
    w.stepFile = std::move(file);
    w.step = std::move(step);
    w.stepRan = false;
}

bool FileCalls::stepRan() const {
    auto& w = fileCallsWatch();
    std::lock_guard lock(w.mu);
    return w.stepRan;
}

}  // namespace tlk::chainmote::neutrino::file_calls

// The stand-ins. Calls from this program bind to them at link time, and the
// database library's resolve to them as the program's exported symbols.
using namespace tlk::chainmote::neutrino::file_calls;

extern "C" __attribute__((visibility("default"))) int ftruncate(int fd, off_t length) noexcept {
    using Fn = int (*)(int, off_t);
    static const Fn real = fileCallsReal<Fn>("ftruncate");
    fileCallsCount(&FileCallsWatch::truncates, fd);
    return real(fd, length);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
    using Fn = int (*)(int);
    static const Fn real = fileCallsReal<Fn>("fdatasync");
    fileCallsCount(&FileCallsWatch::syncs, fd);
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int fstat(int fd, struct stat* buf) noexcept {
    using Fn = int (*)(int, struct stat*);
    static const Fn real = fileCallsReal<Fn>("fstat");
    // The step runs first, so buf shows what it did to the file, such as a new size.
    fileCallsBeforeStat(fd);
    return real(fd, buf);
}
