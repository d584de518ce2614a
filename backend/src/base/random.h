// Randomness: the system's secure source (OpenSSL) and one process-wide
// pseudo-random generator seeded from it. The generator is safe to use from
// any thread; draws are serialised by a mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tlk::random {

// Bytes from the secure source; a failing source ends the process.
std::vector<uint8_t> secureBytes(std::size_t n);

// Uniform integer in [0, n) from the process-wide generator; n must be > 0.
int64_t intn(int64_t n);

// Uniform 64-bit value from the process-wide generator.
uint64_t next();

// Reseeds the process-wide generator (tests only, for repeatable draws).
void seedForTesting(uint64_t seed);

}  // namespace tlk::random
