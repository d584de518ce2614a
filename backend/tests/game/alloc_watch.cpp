#include "alloc_watch.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool tWatching = false;
thread_local std::size_t tLargest = 0;

}  // namespace

void* operator new(std::size_t n) {
    if (tWatching && n > tLargest) tLargest = n;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tlk::test {

AllocWatch::AllocWatch() {
    tLargest = 0;
    tWatching = true;
}

AllocWatch::~AllocWatch() { tWatching = false; }

std::size_t AllocWatch::largest() const { return tLargest; }

}  // namespace tlk::test
