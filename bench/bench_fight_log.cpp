// The fight log's text form: writing and reading one log of a typical fight
// (eight shots, two spoils), as every post-fight entry a node stores costs.
#include <string>

#include <benchmark/benchmark.h>

#include "game/fight_log.h"

namespace {

using namespace tlk::game;

FightLog typicalFight() {
    FightLog log;
    log.WhoFiredFirst = "F";
    for (int i = 0; i < 8; ++i) {
        log.Rounds.push_back({i % 2 ? "P" : "F", true, i == 3, static_cast<int8_t>(1 + i % 2), 8 + i, i % 3, 0});
    }
    log.PirateAtEnd = {62, 4, false, "boat-3f9a", "Sea Wolf", "pete"};
    log.FishermanAtEnd = {0, 2, true, "boat-77c1", "Minnow", "fran"};
    log.Winner = "P";
    log.Spoils = {{"FE", 40}, {"cannon-lvl-3", 1}};
    log.FightBlock = 812345;
    log.Version = 1;
    return log;
}

void BM_SerializeFightLog(benchmark::State& state) {
    const FightLog log = typicalFight();
    for (auto _ : state) benchmark::DoNotOptimize(SerializeFightLog(log));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerializeFightLog);

void BM_DeserializeFightLog(benchmark::State& state) {
    const std::string text = SerializeFightLog(typicalFight());
    for (auto _ : state) benchmark::DoNotOptimize(DeserializeFightLog(text));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeserializeFightLog);

}  // namespace
