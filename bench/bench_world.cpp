// The world view on the real database: one rebuild over four cities with all
// three facilities and 200 fully fitted boats, against the cached answer of
// M58; and one boat view.
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "app/startup_gate.h"
#include "game/boats.h"
#include "game/facilities.h"
#include "game/game_env_services.h"
#include "game/world_service.h"
#include "support/fake_wallet.h"
#include "support/tdb_fixture.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/listeners.h"
#include "tdb/store.h"

// Sets up one player's world in a test store on first use, then times three ways of reading it: a
// forced rebuild of the whole view, the exported call that answers from the cache, and the loading
// of a single boat. The exported call takes no arguments, so it depends on process-wide state that
// the setup leaves behind. Each answer it returns is a buffer that the caller must free.
extern "C" char* M58();

namespace {

using namespace tlk;

struct FittedWorld {
    test::TdbFixture db;
    test::ScopedCurrentWallet wallet;
    std::shared_ptr<game::GameEnv> env;
    std::string boat;

    FittedWorld() {
        tdb::models::DbPlayer p;
        p.Username = "skipper";
        auto conn = tdb::Open().value();
        (void)conn->Player.Insert(p);
        tdb::SetCurrentPlayer(p);
        using namespace tdb::catalogue;
        (void)LoadAssetTypesFromJson(kConstructsJson);
        (void)LoadInvLocationsFromJson(kInvJson);
        wallet->chain()->setHeight(2000);
        env = game::installServiceGameEnv();

        // The facilities, boats and fittings all go through this one transaction and are committed
        // together below.
        auto tx = env->Begin().value();
        for (const char* city : game::kCities)
            for (const char* type : game::kFacilityTypes) (void)tx->SetConfiguration(game::facilityKey(city, type), std::string(type) + "-lvl-3");
        for (int i = 0; i < 200; ++i) {
            auto loc = game::AddNewVehicleWithDbConn(*env, "AL", *tx);
            // An incomplete world would give times that look good but mean nothing, so a failed
            // setup ends the program.
            if (!loc) std::abort();
            // Overwritten on every pass, so BM_LoadVehicle later reads the last boat made.
            boat = loc->Code;
            // Seven slots of three kinds make 21 settings a boat, 4,200 for the fleet.
            for (int n = 1; n <= 7; ++n) {
                (void)tx->SetConfiguration(boat + "_weapon_slot_" + std::to_string(n), "cannon-lvl-7");
                (void)tx->SetConfiguration(boat + "_hull_slot_" + std::to_string(n), "hull-plate-lvl-7");
                (void)tx->SetConfiguration(boat + "_exp_slot_" + std::to_string(n), "expansion-plate-lvl-7");
            }
        }
        if (!tx->Commit()) std::abort();
        // Set last, once the committed world is there to be read.
        app::setStartupCompleted(true);
    }
};

FittedWorld& world() {
    static FittedWorld w;
    return w;
}

void BM_GetWorldRebuild(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        // Without this mark, every pass after the first could be answered from the view already
        // built.
        game::GameService().markWorldAsDirty();
        auto view = game::GameService().GetWorld(*w.env);
        // Guards the measurement: a view with fewer boats would be quicker to build.
        if (view->Vehicles.size() != 200) state.SkipWithError("boats missing from the view");
        benchmark::DoNotOptimize(view);
    }
    // kIsRate divides the count by the elapsed time, so 50 rebuilds in 2 s show as 25.
    state.counters["rebuilds/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetWorldRebuild)->Unit(benchmark::kMillisecond);

void BM_M58Cached(benchmark::State& state) {
    // Called only for its setup, which M58 relies on.
    world();
    // Takes any rebuild still due before the timing starts, so the loop meets a cached answer.
    std::free(M58());
    for (auto _ : state) std::free(M58());
}
BENCHMARK(BM_M58Cached)->Unit(benchmark::kMillisecond);

void BM_LoadVehicle(benchmark::State& state) {
    auto& w = world();
    // Reads one fully fitted boat by its code, without building the world view.
    for (auto _ : state) benchmark::DoNotOptimize(game::LoadVehicleByCode(*w.env, w.boat));
}
BENCHMARK(BM_LoadVehicle)->Unit(benchmark::kMicrosecond);

}  // namespace
