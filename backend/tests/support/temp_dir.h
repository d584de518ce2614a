// Test fixtures: a temporary folder removed at the end of the test, a scoped
// change of the working directory (the backend resolves its data paths against
// it), and a bounded wait on a condition instead of sleeping for a result.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tlk::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Changes the process's working directory for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir);
    ~ScopedCwd();

private:
    std::filesystem::path previous_;
};

// Polls cond until it holds or the time-out passes; returns its last value.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Folder of the source tree (for committed vectors) and of the build tree.
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();
// The built deliverable tlk_1_0.so, as the frontend loads it.
std::filesystem::path backendLibraryPath();
// A program built for tests and benchmarks only (tlk_test_node,
// tlk_regtest_peer, tlk_prepare_player), kept apart from what ships.
std::filesystem::path testProgramPath(const std::string& name);

}  // namespace tlk::test
