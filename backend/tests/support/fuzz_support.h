// What the seeded random-input runs of the parsers of outside data share: the
// run's time budget and seed, and random mutations of valid inputs (bit
// flips, byte changes, insertions, deletions, cuts, bytes that parsers treat
// specially, repeated runs and splices from other seeds), deterministic for a
// given generator state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace tlk::test {

using MutatorBytes = std::vector<uint8_t>;

// TLK_FUZZ_SECONDS (default 2) from now, and TLK_FUZZ_SEED (random when
// unset); the seed is printed so a failing run can be repeated.
struct FuzzRun {
    uint64_t seed = 0;
    std::chrono::steady_clock::time_point end;
    bool more() const { return std::chrono::steady_clock::now() < end; }
};
FuzzRun fuzzRunFromEnv();

// One to eight mutations of a seed picked from `seeds` (not empty), cut to
// maxSize. `special` lists bytes worth planting (length and marker bytes).
MutatorBytes mutateSeed(const std::vector<MutatorBytes>& seeds, std::span<const uint8_t> special,
                        std::mt19937_64& rng, std::size_t maxSize);

}  // namespace tlk::test
