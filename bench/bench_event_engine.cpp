// One run of the random event engine for a fishing session and for a boat
// trip, over a catalogue of 120 fishable asset types with scripts shaped like
// the built-in ones. Prints runs per second.
#include "base/random.h"
#include "game/event_engine.h"
#include "support/fake_engine_sources.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

std::shared_ptr<tlk::test::FakeEngineSources> catalogue() {
    auto src = std::make_shared<tlk::test::FakeEngineSources>();
    const char* shapes[] = {
        "NHAS(boat,motor-boat,fishing-boat) MOD(800); HAS(fishing-boat) MOD(300); HAS(motor-boat) MOD(500); "
        "HAS(boat) MOD(600); TIER_GT(0) MOD(10)",
        "TIER_LT(5) RNG(1000,90000);RET(0)",
        "ECO(2) MOD(700); TGT(7200) MOD(1100)",
        "HANY(rod-lvl-2,rod-lvl-3) MOD(450); MOD(2500)",
        "MOD(15000) EXC(1)",
        "TIER_GT(2) NHAS(fishing-boat) MOD(3000)",
    };
    for (int i = 0; i < 120; ++i) {
        src->addAsset("asset-" + std::to_string(i), shapes[i % 6], i % 7, i % 6 == 4 ? "bgmno" : "bgm", 1 + i % 3);
    }
    src->addAsset("toilet", "MOD(40)");
    src->held = {"rod-lvl-2", "boat"};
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
