// FakeBackend: a test's handle on the fake backend library (fake_tlk.so) that
// the facade loads. It opens the same file, so it reaches the same state, and
// steers it: scripted answers per export, defaults, delays, the call log and
// the asset folders M91 serves from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tlk::test {

struct FakeCall {
    std::string name;
    std::vector<std::optional<std::string>> args;  // nullopt: a null pointer
    std::string thread;
};

class FakeBackend {
public:
    // The library the facade of this process uses (TLK_BACKEND_LIB).
    FakeBackend();
    explicit FakeBackend(const std::filesystem::path& library);
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    void reset();
    // Queues one answer; nullopt answers a null pointer.
    void push(const std::string& name, const std::optional<std::string>& answer);
    void setDefault(const std::string& name, const std::optional<std::string>& answer);
    void delay(const std::string& name, int milliseconds);
    std::vector<FakeCall> calls() const;
    // The logged calls of one export, oldest first.
    std::vector<FakeCall> callsOf(const std::string& name) const;
    // M91 serves these folders; when none are given, the built tree:
    // backend/assets and the asset generator's folder.
    void serveAssets(const std::vector<std::filesystem::path>& folders = {});
    // The asset paths M91 could not serve since the last reset.
    std::vector<std::string> assetMisses() const;

private:
    template <class Fn>
    Fn fn(const char* name) const;

    void* handle_ = nullptr;
};

}  // namespace tlk::test
