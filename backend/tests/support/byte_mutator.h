// Random mutations of valid inputs for the seeded runs of parsers of outside
// data: bit flips, byte changes, insertions, deletions, cuts, bytes that
// parsers treat specially, and splices from other seeds. Deterministic for a
// given generator state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace tlk::test {

using MutatorBytes = std::vector<uint8_t>;

// One to eight mutations of a seed picked from `seeds` (not empty), cut to
// maxSize. `special` lists bytes worth planting (length and marker bytes).
MutatorBytes mutateSeed(const std::vector<MutatorBytes>& seeds, std::span<const uint8_t> special,
                        std::mt19937_64& rng, std::size_t maxSize);

}  // namespace tlk::test
