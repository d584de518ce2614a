/*
 * Ends the process on fatal errors, hands out the shared system clock and supplies randomness.
 * secureBytes draws from OpenSSL and also seeds the one shared engine on its first use; later
 * draws and reseeding take that engine's mutex.
 */
#include "base/clock.h"
#include "base/random.h"
#include "base/result.h"
#include "log/log.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

namespace tlk {

void fatal(const std::string& message) {
    log::Error(message);
    // Where the log line already went (a terminal that shows standard output
    // and standard error alike), a second copy would only repeat it.
    if (!log::l().reaches(STDERR_FILENO, log::kError)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
    }
    std::exit(1);
}

std::shared_ptr<const Clock> systemClock() {
    // Allocated once and never deleted, so threads still running during exit can go on using it.
    static const auto& clock = *new auto(std::make_shared<SystemClock>());
    return clock;
}

namespace random {
namespace {

struct Generator {
    std::mutex mu;
    std::mt19937_64 engine;
    Generator() {
        auto seed = secureBytes(8);
        uint64_t s = 0;
        // The first byte ends up highest: 0x01 then 0x02 gives 0x0102 after two steps.
        for (auto b : seed) s = (s << 8) | b;
        engine.seed(s);
    }
};

Generator& generator() {
    static Generator& g = *new Generator();
    return g;
}

}  // namespace

std::vector<uint8_t> secureBytes(std::size_t n) {
    std::vector<uint8_t> out(n);
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) fatal("secure random source failed");
    return out;
}

int64_t intn(int64_t n) {
    if (n <= 0) fatal("random::intn called with a bound of zero or less");
    auto& g = generator();
    std::lock_guard lock(g.mu);
    // The distribution includes both ends, hence n - 1: intn(6) draws 0 to 5.
    return std::uniform_int_distribution<int64_t>(0, n - 1)(g.engine);
}

uint64_t next() {
    auto& g = generator();
    std::lock_guard lock(g.mu);
    return g.engine();
}

void seedForTesting(uint64_t seed) {
    auto& g = generator();
    std::lock_guard lock(g.mu);
    g.engine.seed(seed);
}

}  // namespace random
}  // namespace tlk
