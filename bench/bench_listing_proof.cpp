// Proving a listing from the chain: the median-time search for the window's
// anchor and the 288 filters of the window matched against the covenant's
// locking script, every filter already held (the served chain stands for the
// client's cache). The listing is not in the window, so nothing is kept and
// each check does the whole walk. Goal: under 50 ms per check. The counters
// show the filter matches per second and the time per check.
#include "log/log.h"
#include "market/listing_proof.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "support/fake_chain.h"
#include "support/listing_chain.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tlk;

constexpr int32_t kAnchor = 1'000;
constexpr int32_t kTip = 1'200;

void BM_ListingProofOverTheWindow(benchmark::State& state) {
    log::SetLogLevel(log::kError);
    ManualClock clock;
    const auto lock = bch::payToScriptHash(crypto::hash160(bch::Bytes{0x51}));
    const auto listed = test::listingTransaction(lock, std::string(64, 'a'), {3});
    auto chain = std::make_shared<test::RegtestChain>(kTip, clock);
    test::FakeChainService service;
    service.serveChain(chain);
    const market::ListingClaim claim{listed.txid(), 1, lock, std::string(64, 'a'), 3,
                                     test::listingDateAnchoredAt(*chain, kAnchor)};
    for (auto _ : state) {
        auto proof = market::proveListing(service, claim);
        benchmark::DoNotOptimize(proof);
    }
    const double checks = static_cast<double>(state.iterations());
    state.counters["filter_matches_per_s"] =
        benchmark::Counter(checks * 2 * market::kListingWindowHalf, benchmark::Counter::kIsRate);
    state.counters["time_per_check"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListingProofOverTheWindow)->Unit(benchmark::kMillisecond);

}  // namespace
