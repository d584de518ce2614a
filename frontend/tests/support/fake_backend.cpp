/*
 * Steers the fake library through its fake_* functions, each looked up by name on the dlopen
 * handle when it is called. An unknown export name fails the running test but lets it continue,
 * while a library or function that cannot be found throws. Scripts and logs live in the library,
 * not in this object, so they outlast it until reset.
 */
#include "support/fake_backend.h"

#include "support/paths.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <stdexcept>

namespace tlk::test {

namespace {

std::filesystem::path processLibrary() {
    const char* v = std::getenv("TLK_BACKEND_LIB");
    // A variable that is set but empty counts as unset.
    return v && *v ? std::filesystem::path(v) : fakeLibraryPath();
}

// Takes over a malloc'd text.
std::string adopt(char* text) {
    // A null answer becomes an empty text, and free accepts null.
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

}  // namespace

FakeBackend::FakeBackend() : FakeBackend(processLibrary()) {}

FakeBackend::FakeBackend(const std::filesystem::path& library) {
    handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("fake backend: ") + dlerror());
}

FakeBackend::~FakeBackend() { dlclose(handle_); }

template <class Fn>
Fn FakeBackend::fn(const char* name) const {
    auto f = reinterpret_cast<Fn>(dlsym(handle_, name));
    if (!f) throw std::runtime_error(std::string("fake backend lacks ") + name);
    return f;
}

void FakeBackend::reset() { fn<void (*)()>("fake_reset")(); }

void FakeBackend::push(const std::string& name, const std::optional<std::string>& answer) {
    int rc = fn<int (*)(const char*, const char*)>("fake_push")(name.c_str(), answer ? answer->c_str() : nullptr);
    if (rc != 0) ADD_FAILURE() << "fake backend has no export " << name;
}

void FakeBackend::setDefault(const std::string& name, const std::optional<std::string>& answer) {
    int rc =
        fn<int (*)(const char*, const char*)>("fake_set_default")(name.c_str(), answer ? answer->c_str() : nullptr);
    if (rc != 0) ADD_FAILURE() << "fake backend has no export " << name;
}

void FakeBackend::delay(const std::string& name, int milliseconds) {
    if (fn<int (*)(const char*, int)>("fake_delay")(name.c_str(), milliseconds) != 0)
        ADD_FAILURE() << "fake backend has no export " << name;
}

std::vector<FakeCall> FakeBackend::calls() const {
    // The log arrives as one JSON text, a snapshot; calls made later need a new request.
    auto list = nlohmann::json::parse(adopt(fn<char* (*)()>("fake_calls")()));
    std::vector<FakeCall> out;
    for (const auto& c : list) {
        FakeCall call{c.at("export").get<std::string>(), {}, c.at("thread").get<std::string>()};
        for (const auto& a : c.at("args"))
            call.args.push_back(a.is_null() ? std::nullopt : std::optional(a.get<std::string>()));
        out.push_back(std::move(call));
    }
    return out;
}

std::vector<FakeCall> FakeBackend::callsOf(const std::string& name) const {
    std::vector<FakeCall> out;
    // The loop keeps the temporary list alive and owns it, so matching entries can be moved out.
    for (FakeCall& c : calls())
        if (c.name == name) out.push_back(std::move(c));
    return out;
}

void FakeBackend::serveAssets(const std::vector<std::filesystem::path>& folders) {
    std::string list;
    // The library expects one path per line and tries them in order, so for a file present in both
    // default folders backend/assets wins.
    for (const auto& f : folders.empty() ? std::vector{sourceDir() / "backend" / "assets", generatedAssetsDir()} : folders)
        list += f.string() + "\n";
    fn<void (*)(const char*)>("fake_asset_folders")(list.c_str());
}

std::vector<std::string> FakeBackend::assetMisses() const {
    return nlohmann::json::parse(adopt(fn<char* (*)()>("fake_asset_misses")())).get<std::vector<std::string>>();
}

}  // namespace tlk::test
