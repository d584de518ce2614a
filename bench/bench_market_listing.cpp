// Preparing a sale listing (the covenant, the listing transaction and its
// announcement, both signed) from a wallet of 1,000 spendable coin outputs
// and one token output: the work the frontend's interface thread waits on.
// Goal: under 100 ms per preparation. The counters show the inputs each
// transaction took and that every coin output was a candidate.
#include "log/log.h"
#include "market/market_service.h"
#include "market/token_sell.h"
#include "support/wallet_fixture.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tlk;

constexpr int kCoinOutputs = 1'000;
constexpr const char* kAsset = "perch";
constexpr const char* kLake = "SAT-LAKE";

struct Env {
    test::WalletFixture wallet;
    market::service svc;

    Env() {
        log::SetLogLevel(log::kInfo);
        (void)tdb::catalogue::LoadAssetTypesFromJson(tdb::catalogue::kConstructsJson);
        (void)tdb::catalogue::LoadInvLocationsFromJson(tdb::catalogue::kInvJson);
        const std::string tokenId(64, 'a');
        const int32_t token = wallet.addToken(tokenId, "PRC");
        auto db = tdb::Open().value();
        auto asset = db->AssetType.Where("Code", "=", kAsset).First().value();
        asset.SlpTokenHex = tokenId;
        (void)db->AssetType.Merge(asset);
        test::WalletFixture::waitForListeners();

        tdb::models::DbInventory line;
        line.InventoryLocationID = tdb::maps::InvLocationMap().GetLocationByCode(kLake)->ID;
        line.PlayerID = wallet.playerId();
        line.AssetTypeID = asset.ID;
        line.SlpTokenID = token;
        line.Quantity = 100;
        (void)db->Inventory.Insert(line);
        wallet.addTokenUxto(token, 100);
        for (int i = 0; i < kCoinOutputs; ++i) wallet.addUxto(1'000 + i);
        test::WalletFixture::waitForListeners();
    }
};

Env& env() {
    static Env* e = new Env;  // the store is process-wide; keep it for the run
    return *e;
}

void BM_MakeTokenSellFromAssetCode(benchmark::State& state) {
    auto& e = env();
    std::shared_ptr<market::TokenSellTx> last;
    for (auto _ : state) {
        auto order = e.svc.MakeTokenSellFromAssetCode(kLake, kAsset, 3, 100'000);
        if (!order) {
            state.SkipWithError(order.error().message().c_str());
            break;
        }
        last = std::dynamic_pointer_cast<market::TokenSellTx>(*order);
    }
    if (!last) return;
    const auto& listing = *last->SellTx.Base.TxBuilder;
    state.counters["listing_inputs"] = static_cast<double>(listing.FinancingUxtos.size());
    state.counters["announcement_inputs"] = static_cast<double>(last->SearchTx.Base.TxBuilder->FinancingUxtos.size());
    state.counters["free_coin_total"] = static_cast<double>(listing.FreeCoinTotal());
}
BENCHMARK(BM_MakeTokenSellFromAssetCode)->Unit(benchmark::kMillisecond);

}  // namespace
