// BackendLibrary: the plain C++ core of the backend facade. It opens the
// backend library by absolute path on first use, binds each export by name the
// first time it is called, calls it with NUL-terminated UTF-8 arguments and
// hands back the answer's bytes after releasing the answer with free().
//
// Any thread may call any method at the same time (setPath excepted, which
// tests and start-up use before calls run). Each export is looked up once;
// a failed open or lookup is not kept, so the next call tries again. Failures
// are results: the loader's own text, or a text naming the export.
//
// The library is never unloaded: its services keep threads of their own,
// whose code must stay mapped until the process ends.
//
// It knows nothing of Qt, so ThreadSanitizer sees all of it.
#pragma once

#include "api/exports.h"
#include "base/result.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>

namespace tlk::api {

class BackendLibrary {
public:
    explicit BackendLibrary(std::string path);
    BackendLibrary(const BackendLibrary&) = delete;
    BackendLibrary& operator=(const BackendLibrary&) = delete;

    // Calls the export with the given arguments (as many as it takes; a null
    // pointer is read by the backend as the empty text). The arguments only
    // need to live until the call returns. Answers the bytes up to the
    // first NUL.
    Result<std::string> call(Export e, std::span<const char* const> args);
    Result<std::string> call(Export e, std::initializer_list<const char*> args) {
        return call(e, std::span(args.begin(), args.size()));
    }

    // The bound function of an export (binding it now if need be), for
    // callers that measure the facade against a direct call.
    Result<void*> bind(Export e);

    // How many times the export's name has been looked up in the library.
    std::uint64_t lookups(Export e) const;

    std::string path() const;
    // Forgets the library and every binding; the next call opens the library
    // at the new path. Not to be called while other calls run.
    void setPath(std::string path);

private:
    Result<void*> open();

    struct Slot {
        std::atomic<void*> fn{nullptr};
        std::atomic<std::uint64_t> lookups{0};
    };

    mutable std::mutex mutex_;  // guards path_ and the opening and binding steps
    std::string path_;
    std::atomic<void*> handle_{nullptr};
    std::array<Slot, kExportCount> slots_;
};

// <folder of the running executable>/<file>, or "" if it cannot be read.
std::string besideExecutable(const std::string& file);

}  // namespace tlk::api
