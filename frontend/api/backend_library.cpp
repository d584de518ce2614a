/*
 * Turns an export number and text arguments into a copied answer string. A call checks the
 * argument count against the export table, gets the function pointer from bind, and has invoke
 * cast it to the matching signature. The library handle and the function pointers are atomics
 * published while the mutex is held, so an export that is already bound is reached without
 * locking.
 */
#include "api/backend_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tlk::api {

namespace {

using Fn0 = char* (*)();
using Fn1 = char* (*)(const char*);
using Fn2 = char* (*)(const char*, const char*);
using Fn3 = char* (*)(const char*, const char*, const char*);
using Fn4 = char* (*)(const char*, const char*, const char*, const char*);
using Fn5 = char* (*)(const char*, const char*, const char*, const char*, const char*);
using Fn6 = char* (*)(const char*, const char*, const char*, const char*, const char*, const char*);

// Calls fn with exactly the export's number of arguments.
char* invoke(void* fn, const char* const* a, std::size_t n) {
    switch (n) {
        case 0:
            return reinterpret_cast<Fn0>(fn)();
        case 1:
            return reinterpret_cast<Fn1>(fn)(a[0]);
        case 2:
            return reinterpret_cast<Fn2>(fn)(a[0], a[1]);
        case 3:
            return reinterpret_cast<Fn3>(fn)(a[0], a[1], a[2]);
        case 4:
            return reinterpret_cast<Fn4>(fn)(a[0], a[1], a[2], a[3]);
        case 5:
            return reinterpret_cast<Fn5>(fn)(a[0], a[1], a[2], a[3], a[4]);
        // Six arguments: the table goes no higher, and call has already refused a count that
        // differs from the table's.
        default:
            return reinterpret_cast<Fn6>(fn)(a[0], a[1], a[2], a[3], a[4], a[5]);
    }
}

std::string loaderError(const std::string& fallback) {
    // dlerror hands out the pending text once and clears it, so it is read a single time and
    // copied at once.
    const char* e = dlerror();
    return e ? std::string(e) : fallback;
}

}  // namespace

BackendLibrary::BackendLibrary(std::string path) : path_(std::move(path)) {}

std::string BackendLibrary::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void BackendLibrary::setPath(std::string path) {
    std::lock_guard lock(mutex_);
    // The cached pointers lead into the old library and must go along with its handle. The lookup
    // counts stay, so they run on across a change of path.
    for (auto& s : slots_) s.fn.store(nullptr);
    handle_.store(nullptr);
    path_ = std::move(path);
}

Result<void*> BackendLibrary::open() {
    if (void* h = handle_.load(std::memory_order_acquire)) return h;
    // Caller holds mutex_. Only an absolute path: a bare name would go
    // through the loader's search path and could pick up another file.
    if (path_.empty() || path_.front() != '/') return fail("backend library path is not absolute: \"" + path_ + "\"");
    // RTLD_NOW makes unresolved functions fail here instead of in the middle of a later call;
    // RTLD_LOCAL keeps the library's symbols from satisfying those of libraries loaded afterwards.
    void* h = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return fail(loaderError("cannot open " + path_));
    handle_.store(h, std::memory_order_release);
    return h;
}

Result<void*> BackendLibrary::bind(Export e) {
    Slot& slot = slots_[static_cast<std::size_t>(e)];
    if (void* fn = slot.fn.load(std::memory_order_acquire)) return fn;
    std::lock_guard lock(mutex_);
    if (void* fn = slot.fn.load(std::memory_order_acquire)) return fn;  // bound meanwhile
    auto handle = open();
    if (!handle) return fail(handle.error());
    std::string name(exportInfo(e).name);
    // Counted before dlsym, so a lookup that finds nothing counts too, while a failed open does
    // not.
    slot.lookups.fetch_add(1, std::memory_order_relaxed);
    // Drops any older error text, so that loaderError reports the failure of this dlsym.
    dlerror();
    void* fn = dlsym(*handle, name.c_str());
    if (!fn) return fail(loaderError("undefined symbol: " + name));
    slot.fn.store(fn, std::memory_order_release);
    return fn;
}

std::uint64_t BackendLibrary::lookups(Export e) const {
    return slots_[static_cast<std::size_t>(e)].lookups.load(std::memory_order_relaxed);
}

Result<std::string> BackendLibrary::call(Export e, std::span<const char* const> args) {
    const ExportInfo& info = exportInfo(e);
    // Calling through a signature with another argument count would be undefined behaviour. M7
    // takes three, for example, so two arguments are refused here before anything is bound.
    if (args.size() != static_cast<std::size_t>(info.argc))
        return fail(std::string(info.name) + ": called with the wrong number of arguments");
    auto fn = bind(e);
    if (!fn) return fail(fn.error());
    char* answer = invoke(*fn, args.data(), args.size());
    if (!answer) return fail(std::string(info.name) + ": the backend answered a null pointer");
    std::string text(answer);
    // The text is copied above first, because the answer's memory is gone after this.
    std::free(answer);
    return text;
}

std::string besideExecutable(const std::string& file) {
    // With the error_code overload an unreadable link gives the empty result instead of an
    // exception. An executable /opt/game/app and the file x.so give /opt/game/x.so.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / file).string();
}

}  // namespace tlk::api
