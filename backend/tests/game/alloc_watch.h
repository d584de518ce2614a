// The largest single heap request this thread makes while a watch lives, for
// tests that check a parser of outside input allocates within its bounds.
// test_game replaces the global operator new to record it (under a sanitizer,
// which owns operator new, the sanitizer's allocation hook records it).
#pragma once

#include <cstddef>

namespace tlk::test {

class AllocWatch {
public:
    AllocWatch();
    ~AllocWatch();
    AllocWatch(const AllocWatch&) = delete;
    AllocWatch& operator=(const AllocWatch&) = delete;

    std::size_t largest() const;
};

}  // namespace tlk::test
