/*
 * Sets the time limit and seed of a random-input run from the environment and makes damaged
 * variants of valid inputs. Every choice in mutateSeed() is drawn from the caller's generator, so
 * one that is seeded from FuzzRun::seed and passed through the same calls yields the same inputs
 * again. mutateSeed() does not watch the time itself.
 */
#include "support/fuzz_support.h"

#include <cstdlib>
#include <iostream>

namespace tlk::test {

FuzzRun fuzzRunFromEnv() {
    const char* secs = std::getenv("TLK_FUZZ_SECONDS");
    const double seconds = secs ? std::atof(secs) : 2.0;
    const char* seedText = std::getenv("TLK_FUZZ_SEED");
    FuzzRun run;
    run.seed = seedText ? std::strtoull(seedText, nullptr, 10) : std::random_device{}();
    run.end = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    // std::endl flushes, so the seed is out even when the run then crashes.
    std::cout << "fuzz seed " << run.seed << ", " << seconds << " s" << std::endl;
    return run;
}

MutatorBytes mutateSeed(const std::vector<MutatorBytes>& seeds, std::span<const uint8_t> special,
                        std::mt19937_64& rng, std::size_t maxSize) {
    // n must not be 0, hence the empty checks and the + 1 in the cases below.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto at = [](MutatorBytes& b, std::size_t i) { return b.begin() + static_cast<std::ptrdiff_t>(i); };
    MutatorBytes b = seeds[pick(seeds.size())];
    const int rounds = 1 + static_cast<int>(pick(8));
    for (int r = 0; r < rounds; ++r) {
        switch (pick(8)) {
            case 0:
                if (!b.empty()) b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8));
                break;
            case 1:
                if (!b.empty()) b[pick(b.size())] = static_cast<uint8_t>(rng());
                break;
            case 2:
                b.insert(at(b, pick(b.size() + 1)), static_cast<uint8_t>(rng()));
                break;
            case 3:
                if (!b.empty()) b.erase(at(b, pick(b.size())));
                break;
            case 4:
                b.resize(pick(b.size() + 1));
                break;
            case 5:
                if (!b.empty() && !special.empty()) b[pick(b.size())] = special[pick(special.size())];
                break;
            case 6: {  // repeat a run of the input in place
                if (b.empty()) break;
                // len reaches at most to the end: with 10 bytes and from = 7 it is 0 to 3.
                const std::size_t from = pick(b.size()), len = pick(b.size() - from + 1);
                // Copied out first, since a vector cannot insert a range of itself.
                const MutatorBytes run(at(b, from), at(b, from + len));
                b.insert(at(b, from), run.begin(), run.end());
                break;
            }
            default: {  // splice in a run of another seed
                const MutatorBytes& o = seeds[pick(seeds.size())];
                if (o.empty()) break;
                const std::size_t from = pick(o.size()), len = pick(o.size() - from + 1);
                b.insert(at(b, pick(b.size() + 1)), o.begin() + static_cast<std::ptrdiff_t>(from),
                         o.begin() + static_cast<std::ptrdiff_t>(from + len));
                break;
            }
        }
    }
    // The rounds may grow the input past the limit; only the result is cut.
    if (b.size() > maxSize) b.resize(maxSize);
    return b;
}

}  // namespace tlk::test
