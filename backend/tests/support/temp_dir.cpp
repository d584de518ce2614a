/*
 * Keeps each test's files and working directory to itself by undoing both in destructors, and
 * finds the source and build trees through environment variables with compiled-in fallbacks.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tlk::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tlk-test-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so it needs a writable string, and
    // path_ can only be taken afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        // One last look, so a condition that came true during the final sleep still counts.
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

static std::filesystem::path envPath(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable set to nothing counts as unset.
    return v && *v ? std::filesystem::path(v) : std::filesystem::path(fallback);
}

std::filesystem::path sourceDir() { return envPath("TLK_SOURCE_DIR", TLK_TEST_SOURCE_DIR); }
std::filesystem::path binaryDir() { return envPath("TLK_BINARY_DIR", TLK_TEST_BINARY_DIR); }

std::filesystem::path backendLibraryPath() { return binaryDir() / "bin" / "tlk_1_0.so"; }
std::filesystem::path testProgramPath(const std::string& name) { return binaryDir() / "test-bin" / name; }

}  // namespace tlk::test
