// The peer boat database under a full sea: one pirate's target-choice scan
// (the time it holds the database's lock) and one news-feed build, each over
// 10,000 chains with a few cargo lines each.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "config/config.h"
#include "game/combat.h"
#include "game/news_feed.h"
#include "game/pdb_node.h"
#include "support/fake_game_env.h"

namespace {

using namespace tlk;

constexpr int kChains = 10'000;

struct Sea {
    game::PdbNode node{"12D3KooWNodeA"};
    test::FakeGameEnv env;

    Sea() {
        (void)config::LoadConfigFromText(config::ReleaseConfigText(), true);
        const char* points[] = {"AL", "CU", "FE", "TI", "X", "Y"};
        for (int i = 0; i < kChains; ++i) {
            auto e = game::boatEntry(game::hashOf(i, 'a'), "boat-" + std::to_string(i));
            e.RouteStartPoint = points[i % 6];
            e.RouteDestinationPoint = points[(i / 6) % 6];
            e.PlayerProfession = i % 3 ? "FISHERMAN" : "PIRATE";
            e.Inventory = {{"rudd", 3, 1}, {"pike", 2, 2}, {"armor-piercing-ammo", 5, 0}, {"mermaid", 1, 4}};
            e.RouteEndBlock = 1000 + i % 50;
            // Stored as the node's own: a single peer may not announce this many.
            node.db->processBoatOnRoute(e, true);
        }
    }
};

Sea& sea() {
    static Sea s;
    return s;
}

// A pirate whose route no boat shares: the scan walks every chain.
void BM_TargetChoiceScan(benchmark::State& state) {
    auto& s = sea();
    game::CombatService combat(s.env, *s.node.db, s.node.clock, s.node.sleeper);
    auto pirate = game::boatEntry(game::hashOf(1, 'p'), "pirate");
    pirate.RouteStartPoint = "Z";
    pirate.Inventory = {{"cannon-lvl-1", 1, 0}, {"armor-piercing-ammo", 5, 0}};
    for (auto _ : state) benchmark::DoNotOptimize(combat.getAtackableFishBoats(pirate));
    state.SetItemsProcessed(state.iterations() * kChains);
}
BENCHMARK(BM_TargetChoiceScan)->Unit(benchmark::kMicrosecond);

void BM_NewsFeedBuild(benchmark::State& state) {
    auto& s = sea();
    game::NewsFeedService feed(*s.node.db, s.node.clock);
    for (auto _ : state) benchmark::DoNotOptimize(feed.build(1000, 2));
    state.SetItemsProcessed(state.iterations() * kChains);
}
BENCHMARK(BM_NewsFeedBuild)->Unit(benchmark::kMicrosecond);

}  // namespace
