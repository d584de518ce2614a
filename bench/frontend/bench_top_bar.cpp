// One top-bar refresh from a loop snapshot, which runs on the GUI thread
// every 3 seconds: the bar, its ore stocks, player panel and statistics set
// their texts and pictures in place. Two snapshots alternate so that every
// figure changes. The "refreshes" counter says how many fit in a second
// (goal: each under 2 ms).
#include "global_state_container.h"
#include "models/providers/game_data_provider.h"
#include "widgets/navigation/top_bar.h"

#include "support.h"

#include <benchmark/benchmark.h>



#include <array>

namespace {

namespace gd = tlk::models::providers::game_data_provider;
using tlk::models::backend::a_loop::ALoopContent;

std::shared_ptr<const ALoopContent> snapshot(int n) {
    const std::string json =
        R"({"tier":{"TierID":)" + std::to_string(3 + n) + R"(,"CompletenessPercent":)" + std::to_string(40 + n) +
        R"(},"wallet":{"balanceInSatoshi":)" + std::to_string(1234567 + n) +
        R"(,"walletStatus":"READY","chainStatus":")" + (n ? "READY" : "SYNCING") +
        R"("},"network":{"status":")" + (n ? "READY" : "DOWN") + R"(","noOfConnectedPeers":)" +
        std::to_string(10 + n) + R"(},"remainingCooldownTime":)" + std::to_string(3900 + n) +
        R"(,"playerUsername":"captain)" + std::to_string(n) + R"(","meldInfo":{"meldCount":)" + std::to_string(3 + n) +
        R"(,"maxMeldCount":10},"resources":{"fe":)" + std::to_string(20 + n) +
        R"(,"al":10,"cu":30,"ti":40},"currentEcoSystem":1,"canGoToSee":)" + (n ? "true" : "false") + "}";
    auto decoded = tlk::models::backend::a_loop::aLoopContentFromJson(json);
    return decoded ? std::make_shared<const ALoopContent>(std::move(*decoded)) : nullptr;
}

void BM_TopBarRefresh(benchmark::State& state) {
    const std::array snapshots{snapshot(0), snapshot(1)};
    if (!snapshots[0] || !snapshots[1]) {
        state.SkipWithError("the snapshot does not decode");
        return;
    }
    // The fake serves the built pictures: the lights change with the snapshot.
    if (!tlk::bench::serveGeneratedAssets(state)) return;

    tlk::frontend::GlobalStateContainer container;
    tlk::widgets::navigation::TopBar bar(container);
    bar.resize(1100, tlk::widgets::navigation::TopBar::kHeight);
    auto& data = container.read(gd::gameDataProvider);
    std::size_t i = 0;
    for (auto _ : state) data.set(snapshots[++i % 2]);
    state.counters["refreshes"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TopBarRefresh)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tlk::bench::runOffscreen(argc, argv); }
