// One quiet loop snapshot through the dispatcher: nothing to count,
// announce, queue or show, which is what arrives every 3 seconds on the GUI
// thread. The fake backend answers the home city at once. The "calls"
// counter says how many snapshots fit in a second (goal: each under 1 ms).
#include "global_state_container.h"
#include "models/providers/game_data_provider.h"

#include "support.h"

#include <benchmark/benchmark.h>



namespace {

namespace gd = tlk::models::providers::game_data_provider;

void BM_QuietSnapshot(benchmark::State& state) {
    auto decoded = tlk::models::backend::a_loop::aLoopContentFromJson(
        R"({"listingEvents":0,"stockEvents":0,"tokenBuyEvents":0,"newPaymentEvents":0,"newInventoryEvents":0,)"
        R"("newAchievementEvents":[],"tierChangedEvents":0,"newShopEvents":0,"tier":{"TierID":1},)"
        R"("playerUsername":"captain","currentEcoSystem":1,"canGoToSee":false,"restartRequired":false,"snacks":null})");
    if (!decoded) {
        state.SkipWithError("the snapshot does not decode");
        return;
    }
    const auto snapshot = std::make_shared<const tlk::models::backend::a_loop::ALoopContent>(std::move(*decoded));
    tlk::frontend::GlobalStateContainer container;
    gd::GameDataNotifier notifier(container, tlk::bench::fakeFacade());
    for (auto _ : state) notifier.changeGameData(snapshot);
    state.counters["calls"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QuietSnapshot)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tlk::bench::runOffscreen(argc, argv); }
