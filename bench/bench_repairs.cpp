// The three inventory repairs that every start runs (duplicate rows, chain
// token quantities, used volumes) over 10,000 inventory rows and 50 chain
// tokens on the encrypted store: the warm start's budget is under a second.
#include "inv/inventory_service.h"
#include "support/tdb_fixture.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace tlk;
using namespace tlk::tdb::models;

constexpr int kRows = 10'000;
constexpr int kTokens = 50;

// Fills the store once, outside the timed loop. The fixture is a member so that it exists before
// the constructor body opens the store, and it lives as long as the data.
struct Env {
    test::TdbFixture fx{"bench pass phrase"};

    Env() {
        DbPlayer p;
        p.Username = "bench";
        auto db = tdb::Open().value();
        (void)db->Player.Insert(p);
        tdb::SetCurrentPlayer(p);
        using namespace tdb::catalogue;
        (void)LoadAssetTypesFromJson(kConstructsJson);
        (void)LoadShopCatalogFromJson(kShopJson);
        (void)LoadInvLocationsFromJson(kInvJson);

        auto assets = db->AssetType.ToList().value();
        auto locations = db->InventoryLocation.ToList().value();
        // Adds boats until locations times asset types reaches kRows. With 300 asset types that
        // takes 34 locations, or 10,200 pairs. The catalogue must supply at least one asset type,
        // or the product would stay 0.
        for (int boat = 0; static_cast<int>(locations.size() * assets.size()) < kRows; ++boat) {
            DbInventoryLocation l;
            l.Code = "boat-" + std::to_string(boat);
            l.Type = "VEHICLE";
            l.MaxCapacity = 1e9;
            l.PlayerID = p.ID;
            (void)db->InventoryLocation.Insert(l);
            locations.push_back(l);
        }

        DbWallet w;
        w.PlayerID = p.ID;
        (void)db->Wallet.Insert(w);
        // A single transaction covers the tokens and the inventory rows, which spares a commit per
        // insert.
        db->BeginTran();
        for (int t = 0; t < kTokens; ++t) {
            char hex[65];
            // Pads to 64 hex digits, the 65th char being the terminator; t = 49 ends in abc031.
            // Distinct values keep the tokens apart.
            std::snprintf(hex, sizeof hex, "%064x", 0xabc000 + t);
            // Needs at least kTokens asset types, since each token is tied to an asset of its own.
            auto& asset = assets[static_cast<size_t>(t)];
            asset.SlpTokenHex = hex;
            (void)db->AssetType.Merge(asset);
            DbSlpToken token;
            token.TokenID = hex;
            (void)db->SlpToken.Insert(token);
            DbTx tx;
            tx.WalletID = w.ID;
            tx.TxHash = hex;
            (void)db->Tx.Insert(tx);
            DbUxto out;
            out.WalletID = w.ID;
            out.TxInID = tx.ID;
            out.SlpTokenID = token.ID;
            // Differs from the 3 stored in the inventory rows below, so the chain and the
            // inventory start out disagreeing.
            out.SlpQuantity = 7;
            (void)db->Uxto.Insert(out);
        }
        int rows = 0;
        // Each location and asset pair occurs once, so no duplicate rows are seeded.
        for (const auto& loc : locations)
            for (const auto& asset : assets) {
                // Leaves only the inner loop. Once boats were added, the limit falls within the
                // last location: with 300 asset types, its final 200 pairs are dropped.
                if (rows++ == kRows) break;
                DbInventory row;
                row.InventoryLocationID = loc.ID;
                row.PlayerID = p.ID;
                row.AssetTypeID = asset.ID;
                row.Quantity = 3;
                (void)db->Inventory.Insert(row);
            }
        (void)db->CommitTran();
    }
};

Env& env() {
    static Env* e = new Env;  // the store is process-wide; keep it for the run
    return *e;
}

// The data is not reset between rounds, so each later round works on what the earlier ones left.
void BM_StartUpRepairs(benchmark::State& state) {
    env();
    auto& inv = inv::Service();
    for (auto _ : state) {
        inv.RemoveDuplicateInventoryItems();
        inv.FixRealTokenQuantities();
        inv.FixInventoryUsedCapacity();
    }
    state.counters["rows"] = static_cast<double>(tdb::maps::InventoryMap().GetKeys().size());
}
BENCHMARK(BM_StartUpRepairs)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
