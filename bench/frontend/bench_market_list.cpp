// A new market view applied to the shown market screen, as the poll does on
// listing events: 300 assets in 9 tiers, every count changed, the screen
// scrolled into the middle. "update_ms" is the time per update on the GUI
// thread, layout and painting of the visible blocks included; the goal is
// under 16 ms.
#include "global_state_container.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/sticky_section_list.h"
#include "widgets/moduls/market/market_list.h"

#include "support.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QScrollBar>

#include <chrono>
#include <memory>
#include <string>

namespace {

namespace market = tlk::widgets::moduls::market;
namespace vp = tlk::models::providers::view_providers;
using tlk::models::backend::market_view_data::MarketView;

std::shared_ptr<MarketView> view(int round) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 300; ++i)
        items.push_back({{"assetCode", "asset-" + std::to_string(i)},
                         {"assetImgUrl", "assets/fishes/05-zander.png"},
                         {"assetLabel", "Asset number " + std::to_string(i)},
                         {"assetTier", i / 34},
                         {"faucetCount", (i + round) % 7 == 0 ? 1 : 0},
                         {"tokenSellCount", (i + round) % 5},
                         {"tokenBuyCount", (i * 3 + round) % 4},
                         {"lotteryCount", 0},
                         {"isNew", (i + round) % 11 == 0}});
    const nlohmann::json json{{"locationCode", "AL"}, {"locationLabel", "Alderon"}, {"items", items}};
    auto decoded = tlk::models::backend::market_view_data::marketViewFromJson(json.dump());
    return decoded ? std::make_shared<MarketView>(std::move(*decoded)) : nullptr;
}

void BM_MarketViewUpdate(benchmark::State& state) {
    if (!tlk::bench::serveGeneratedAssets(state)) return;
    const std::shared_ptr<MarketView> views[] = {view(0), view(1)};
    if (!views[0] || !views[1]) {
        state.SkipWithError("the market views do not decode");
        return;
    }
    auto& store = tlk::frontend::globalStateContainer();
    auto& provider = store.read(vp::marketDataProvider);
    provider.fillMarketData(std::make_shared<MarketView>(*views[0]));
    market::MarketList screen(nullptr, store);
    screen.resize(786, 615);
    screen.show();
    QCoreApplication::processEvents();
    screen.sectionList()->verticalScrollBar()->setValue(screen.sectionList()->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();

    double total = 0;
    int round = 0;
    for (auto _ : state) {
        // A fresh object each time, so the store publishes it.
        auto next = std::make_shared<MarketView>(*views[++round % 2]);
        const auto start = std::chrono::steady_clock::now();
        provider.fillMarketData(std::move(next));
        screen.repaint();
        QCoreApplication::processEvents();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["update_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MarketViewUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) { return tlk::bench::runOffscreen(argc, argv); }
