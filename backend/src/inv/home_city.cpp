/*
 * Makes a city the default location and moves the lake's stock into it within one transaction. The
 * public function opens the database and owns commit and rollback, while the helper does the
 * writes on that same handle, so a refused transfer also undoes the changed default flags.
 */
#include "inv/home_city.h"

#include "inv/game_caches.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"

namespace tlk::inv {

namespace {
constexpr const char* kLake = "SAT-LAKE";

// Only locations whose flag is wrong are written: if the lake was default and the city was not,
// those two rows are merged and the rest skipped. An empty lake still succeeds, with just the
// flags changed.
Status moveLake(const std::string& city, tdb::AppDatabase& db) {
    for (auto loc : tdb::maps::InvLocationMap().GetFixedLocations()) {
        const bool home = loc.Code == city;
        if ((loc.IsDefault == 1) == home) continue;
        loc.IsDefault = home ? 1 : 0;
        if (auto s = db.InventoryLocation.Merge(loc); !s) return fail(s.error());
    }
    const auto lines = Caches().GetInventoryOnLocation(kLake);
    log::Info("Transferring", lines.size(), "to new home location");
    std::vector<TransferRequestItem> items;
    for (const auto& line : lines) {
        if (line.Quantity <= 0) continue;
        log::Info("Transferring", line.AssetCode, line.Quantity, "to", city);
        items.push_back({city, line.AssetCode, line.Quantity});
    }
    if (items.empty()) return {};
    log::Info("Moving", items.size(), "from sat lake to home city", city);
    return Service().doInternalInventoryTransfer(kLake, items, db);
}
}  // namespace

Status MigrateSatLakeToHomeCity(const std::string& city) {
    log::Info("Moving inventory from sat lake to home city:", city);
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = *opened;
    db->BeginTran();
    auto s = moveLake(city, *db);
    if (s) s = db->CommitTran();
    // A failed move and a failed commit both land here. The rollback runs only while a transaction
    // is still open, and its own result is dropped so that the caller gets the first error.
    if (!s) {
        if (db->InTransaction()) (void)db->RollbackTran();
        log::Error("Failed at MigrateSatLakeToHomeCity", s.error());
    }
    return s;
}

}  // namespace tlk::inv
