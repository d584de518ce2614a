// One run of the random event engine for a fishing session and for a boat
// trip over the built-in asset catalogue. Prints runs per second.
#include "base/random.h"
#include "game/event_engine.h"
#include "support/fake_engine_sources.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The built-in asset catalogue, and a player of tier 3 with a fishing boat,
// some melds, achievements and peers.
std::shared_ptr<tlk::test::FakeEngineSources> catalogue() {
    auto src = std::make_shared<tlk::test::FakeEngineSources>();
    auto assets = tlk::tdb::catalogue::DecodeAssetTypes(tlk::tdb::catalogue::kConstructsJson);
    if (!assets) std::abort();
    for (const auto& a : *assets) {
        auto& t = src->addAsset(a.asset.Code, a.asset.RndScript, a.asset.Tier, a.asset.Obtained, a.asset.EcoSystem);
        t.Volume = a.asset.Volume;
    }
    src->held = {"titanium-rod", "boat"};
    src->tier = 3;
    src->melds = 5;
    src->achievementSum = 4;
    src->peers = 6;
    src->vehicles = 1;
    return src;
}

void BM_EngineSessionRun(benchmark::State& state) {
    tlk::random::seedForTesting(1);
    auto src = catalogue();
    src->coolDownSeconds = state.range(0);
    tlk::game::Engine engine(src);
    int64_t rolls = 0;
    for (auto _ : state) {
        auto run = engine.generateEvents(tlk::game::RunKind::Session, 0);
        rolls = run.rolls;
        benchmark::DoNotOptimize(run.events);
    }
    state.counters["rolls"] = static_cast<double>(rolls);
    state.counters["runs_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}
// One hour of rest and the full cool-down of 21 hours.
BENCHMARK(BM_EngineSessionRun)->Arg(3600)->Arg(75600)->Unit(benchmark::kMicrosecond);

void BM_EngineBoatRun(benchmark::State& state) {
    tlk::random::seedForTesting(2);
    auto src = catalogue();
    tlk::game::Engine engine(src);
    int64_t rolls = 0;
    for (auto _ : state) {
        auto run = engine.generateEvents(tlk::game::RunKind::Boat, state.range(0));
        rolls = run.rolls;
        benchmark::DoNotOptimize(run.events);
    }
    state.counters["rolls"] = static_cast<double>(rolls);
    state.counters["runs_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}
// Routes of distance 120 and 600 fish for 24 and 120 minutes.
BENCHMARK(BM_EngineBoatRun)->Arg(24)->Arg(120)->Unit(benchmark::kMicrosecond);

}  // namespace
