// The inventory screen's exports over a home location of 10,000 lines on the
// encrypted store: the whole view as compact JSON (M28) and the quick test
// whether home holds an item (M35), which is one lookup in the location and
// inventory caches.
#include "app/startup_gate.h"
#include "support/tdb_fixture.h"
#include "support/temp_dir.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/listeners.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

extern "C" {
// The returned text belongs to the caller, who releases it with std::free.
char* M28(const char* location);
char* M35(const char* code);
}

namespace {

using namespace tlk;
using namespace tlk::tdb::models;

constexpr int kLines = 10'000;

// The set-up and the lookup benchmark both build codes here, so the item asked for matches a
// stored one.
std::string assetCode(int n) { return "bench-asset-" + std::to_string(n); }

struct Env {
    // As a member it is constructed before the body of Env runs, which opens the store.
    test::TdbFixture fx{"bench pass phrase"};

    Env() {
        DbPlayer p;
        p.Username = "bench";
        auto db = tdb::Open().value();
        (void)db->Player.Insert(p);
        tdb::SetCurrentPlayer(p);
        (void)tdb::catalogue::LoadInvLocationsFromJson(tdb::catalogue::kInvJson);
        auto home = db->InventoryLocation.Where("IsDefault", "=", 1).First().value();

        // One transaction spans all 20,000 inserts, sparing a commit for each row.
        db->BeginTran();
        for (int n = 0; n < kLines; ++n) {
            DbAssetType asset;
            asset.Code = assetCode(n);
            asset.Label = "Bench asset " + std::to_string(n);
            asset.Description = "One of many lines at home.";
            asset.Image = "assets/fishes/01-rudd.png";
            asset.Tier = 1 + n % 7;
            asset.Volume = 1;
            asset.EcoSystem = 1;
            asset.Obtained = "bgm";
            (void)db->AssetType.Insert(asset);
            // The asset goes in first because this row points to it by asset.ID.
            DbInventory row;
            row.InventoryLocationID = home.ID;
            row.PlayerID = p.ID;
            row.AssetTypeID = asset.ID;
            row.Quantity = 1 + n % 5;
            (void)db->Inventory.Insert(row);
        }
        (void)db->CommitTran();
        app::setStartupCompleted(true);
        (void)test::waitFor([] { return tdb::detail::idle(); });
    }
};

// The first call fills the store and later calls reuse it. Both benchmarks call it before their
// loop, so the filling is not timed.
Env& env() {
    static Env* e = new Env;  // the store is process-wide; keep it for the run
    return *e;
}

void BM_InventoryViewOf10kLines(benchmark::State& state) {
    env();
    std::size_t bytes = 0;
    for (auto _ : state) {
        char* view = M28("");
        // Measuring the size copies the text once, and that copy is part of the time shown.
        bytes = std::string(view).size();
        std::free(view);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    // Counts the lines through the map instead of the export, to show that the view really covered
    // all of them.
    state.counters["lines"] = static_cast<double>(tdb::maps::InventoryMap().GetInventoryOnLocation("SAT-LAKE").size());
}
BENCHMARK(BM_InventoryViewOf10kLines)->Unit(benchmark::kMillisecond);

void BM_HomeHoldsItemAmong10kLines(benchmark::State& state) {
    env();
    // The item in the middle, bench-asset-5000.
    const std::string held = assetCode(kLines / 2);
    char* check = M35(held.c_str());
    const bool found = std::string(check) == "TRUE";
    std::free(check);
    // Checked before timing, since a lookup that wrongly misses would still yield a plausible
    // time. After this call the loop below runs no iterations.
    if (!found) state.SkipWithError("the held line was not found");
    int n = 0;
    for (auto _ : state) {
        // Even calls ask for a missing item and odd ones for the held one, so the time is the
        // average of a miss and a hit.
        char* answer = M35(n++ % 2 ? held.c_str() : "not-held");
        benchmark::DoNotOptimize(answer[0]);
        std::free(answer);
    }
}
BENCHMARK(BM_HomeHoldsItemAmong10kLines)->Unit(benchmark::kMicrosecond);

}  // namespace
