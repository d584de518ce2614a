#include "support/alloc_watch.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool tWatching = false;
thread_local std::size_t tLargest = 0;

[[maybe_unused]] void record(std::size_t n) {
    if (tWatching && n > tLargest) tLargest = n;
}

}  // namespace

#if defined(__SANITIZE_THREAD__)

// ThreadSanitizer owns operator new too; rather than run instrumented code
// inside its allocator, nothing is recorded there.

#elif defined(__SANITIZE_ADDRESS__)

// AddressSanitizer owns operator new and checks its pairing with delete; it
// reports every allocation to a hook instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                          void (*onFree)(const volatile void*));

namespace {

[[maybe_unused]] const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void*, std::size_t n) { record(n); }, [](const volatile void*) {});

}  // namespace

#else

// Every ordinary form, so each allocation pairs with the matching release.
void* operator new(std::size_t n) {
    record(n);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    record(n);
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#endif

namespace tlk::test {

AllocWatch::AllocWatch() {
    tLargest = 0;
    tWatching = true;
}

AllocWatch::~AllocWatch() { tWatching = false; }

std::size_t AllocWatch::largest() const { return tLargest; }

bool AllocWatch::active() {
#if defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

}  // namespace tlk::test
