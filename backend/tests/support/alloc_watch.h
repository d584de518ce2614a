// The largest single heap request this thread makes while a watch lives, for
// tests that check a parser of outside input allocates within its bounds.
// Linking it replaces the global operator new to record it; under
// AddressSanitizer, which owns operator new, its allocation hook records it,
// and under ThreadSanitizer nothing is recorded (see active()).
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
    // Whether this build records allocations at all.
    static bool active();
};

}  // namespace tlk::test
