// The wallet screen taking a refetched view of 10,000 outputs, as the poll
// hands it over after wallet events: the table's rows are built again from
// the new view and the screen repaints. Goal: under 50 ms on the GUI thread
// ("apply_ms").
#include "global_state_container.h"
#include "models/providers/view_providers.h"
#include "widgets/moduls/wallet/wallet_list.h"

#include "support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>

namespace {

namespace vp = tlk::models::providers::view_providers;
namespace wd = tlk::models::backend::wallet_data;

// Newest first, a mix of coin and token outputs; `shift` makes each view a
// new record.
std::shared_ptr<wd::WalletData> view(int shift) {
    auto data = std::make_shared<wd::WalletData>();
    data->transactions.emplace();
    constexpr int kOutputs = 10'000;
    for (int i = kOutputs; i > 0; --i) {
        wd::Transaction t;
        t.id = i + shift;
        t.txHash = std::string(60, 'a') + std::to_string(1000 + i % 9000);
        t.txType = i % 3 ? "RECEIVE" : "SEND";
        t.value = 546 + std::int64_t{i} * 1'234;
        if (i % 4 == 0) t.tokenTicker = "REEF";
        t.tokenID = i % 4 == 0 ? 3 : 0;
        t.tokenQuantity = i % 4 == 0 ? i * 100 : 0;
        t.txDate = 1'700'000'000 + std::int64_t{i} * 600;
        t.status = 1;
        data->transactions->push_back(std::move(t));
    }
    return data;
}

void BM_WalletScreenRefetchedView(benchmark::State& state) {
    if (!tlk::bench::serveGeneratedAssets(state)) return;
    auto& store = tlk::frontend::globalStateContainer();
    const std::shared_ptr<wd::WalletData> views[] = {view(0), view(1)};
    store.read(vp::walletDataProvider).fillWalletData(views[0]);
    tlk::widgets::moduls::wallet::WalletList screen;
    screen.resize(780, 640);
    screen.show();
    QCoreApplication::processEvents();

    double total = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        store.read(vp::walletDataProvider).fillWalletData(views[++i % 2]);
        screen.repaint();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["apply_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WalletScreenRefetchedView)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tlk::bench::runOffscreen(argc, argv); }
