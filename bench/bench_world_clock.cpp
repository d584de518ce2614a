// Cost of one world-clock tick over a player with every facility at work in
// all four cities, beside a few hundred other settings that the tick's key
// scan walks past.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "game/facilities.h"
#include "game/work.h"
#include "game/world_clock_tick.h"
#include "support/fake_game_boats.h"
#include "support/fake_game_env.h"

namespace {

using namespace tlk;

struct World {
    std::shared_ptr<test::FakeGameEnv> env = std::make_shared<test::FakeGameEnv>();
    std::shared_ptr<test::FakeBoatWorld> boats = std::make_shared<test::FakeBoatWorld>();
    game::WorldTicker ticker{env, boats, [] { return int64_t{1000}; }};

    // Every facility runs a 100-block job from `start`.
    void assignWork(int64_t start) {
        for (const char* city : game::kCities)
            for (const char* type : game::kFacilityTypes) {
                env->putFacility(city, type, 7);
                game::Work w;
                w.Product = {std::string(type) == "mine" ? city : "sail-lvl-3", 1, "Product", ""};
                w.StartChainBlock = start;
                w.EndChainBlock = start + 100;
                w.Cost = {120, 20, 5, 0};
                env->SetConfiguration(game::currentWorkKey(city, type), w.ToJson());
            }
    }

    World() {
        for (int i = 0; i < 300; ++i) env->SetConfiguration("research_item-" + std::to_string(i), "1");
        assignWork(0);
    }
};

// Work in progress: each tick refreshes the twelve jobs' completeness.
void BM_TickWorkInProgress(benchmark::State& state) {
    World world;
    int64_t h = 1;
    for (auto _ : state) {
        world.ticker.Tick(h, false);
        h = h % 99 + 1;  // stays inside the jobs, so every tick changes their progress
    }
    state.SetItemsProcessed(state.iterations() * 12);
}
BENCHMARK(BM_TickWorkInProgress);

// Every job is due: the tick delivers twelve outputs and restarts the mines.
void BM_TickEveryJobDue(benchmark::State& state) {
    World world;
    int64_t h = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        world.assignWork(h - 100);
        for (const char* city : game::kCities) world.env->setHeld(city, "sail-lvl-3", 0);
        state.ResumeTiming();
        world.ticker.Tick(h, false);
        ++h;
    }
    state.SetItemsProcessed(state.iterations() * 12);
}
BENCHMARK(BM_TickEveryJobDue);

}  // namespace
