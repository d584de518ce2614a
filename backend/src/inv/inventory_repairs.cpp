// The inventory service's start-up repairs: duplicate rows, chain-token
// quantities and stored used volumes brought back in line with their sources.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "base/clock.h"
#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/reports.h"
#include "tdb/store.h"
#include "utils/utils.h"

namespace tlk::inv {

namespace {

namespace maps = tdb::maps;
using tdb::models::DbAssetType;
using tdb::models::DbInventory;
using tdb::models::DbInventoryLocation;
using tdb::models::DbSlpToken;

// Gives 0 when there is no current player, so callers go on with 0 as the player id and do not
// fail.
int32_t repairPlayerId() {
    auto player = tdb::CurrentPlayer();
    return player ? player->ID : 0;
}

// The dashes keep different ids apart: 1, 23, 4 gives "1-23-4" while 12, 3, 4 gives "12-3-4";
// without them both would read "1234".
std::string duplicateKey(const DbInventory& row) {
    return std::to_string(row.AssetTypeID) + "-" + std::to_string(row.SlpTokenID) + "-" +
           std::to_string(row.InventoryLocationID);
}

// The asset's lines over the lake and the cities, in the location cache's order.
std::vector<maps::InventoryItem> fixedLines(const std::string& assetCode) {
    // A location without a cached line adds nothing, so the result may be empty. Vehicle locations
    // are not asked.
    std::vector<maps::InventoryItem> lines;
    for (const auto& loc : maps::InvLocationMap().GetFixedLocations())
        if (auto line = maps::InventoryMap().GetInventoryItemByAssetCode(loc.Code, assetCode)) lines.push_back(*line);
    return lines;
}

// Brings the player's holdings of the asset over the fixed locations to the
// chain quantity q: the home location holds what the other locations do not,
// and when those alone hold more than q they are trimmed, in location order,
// until the total is q. Answers whether anything was written.
Result<bool> reconcile(tdb::AppDatabase& db, const DbAssetType& asset, const DbInventoryLocation& home,
                       int32_t playerId, int32_t tokenRowId, int64_t q) {
    const auto lines = fixedLines(asset.Code);
    int64_t total = 0;
    int64_t atHome = 0;
    for (const auto& line : lines) {
        total += line.Quantity;
        if (line.LocationCode == home.Code) atHome = line.Quantity;
    }
    log::Info("TotalAssetCount", asset.Code, "=", total);
    // Only the total counts: when it already equals q, the split between locations is left as the
    // player arranged it.
    if (total == q) return false;

    // Excess is what the other locations hold beyond q. With q 10, home 4 and others 8 and 5, the
    // total is 17 and the excess 17 - 4 - 10 = 3, so the 8 becomes 5. With q 20 the difference is
    // -7, held at 0, and nothing is trimmed.
    int64_t excess = std::max<int64_t>(0, total - atHome - q);
    for (const auto& line : lines) {
        if (excess == 0) break;
        if (line.LocationCode == home.Code) continue;
        // The cut never exceeds the line, so no quantity goes negative. A line cut entirely stays
        // as a row with quantity 0.
        const int64_t cut = std::min(line.Quantity, excess);
        log::Info("Trimming", asset.Code, "at", line.LocationCode, "by", cut);
        auto updated = db.Inventory.Set("Quantity", line.Quantity - cut).Where("ID", "=", line.ID).Update();
        if (!updated) return fail(updated.error());
        excess -= cut;
    }
    // These are the sums from before trimming, so min caps them at q. In the example with q 10 the
    // others count as 10 and home gets 0; with q 20 home gets 20 - 13 = 7.
    const int64_t others = total - atHome;
    const int64_t target = q - std::min(others, q);

    // The row may exist with quantity 0, which the cache does not show; it is
    // reused rather than joined by a second row of the same key.
    auto existing = db.Inventory.Where("PlayerID", "=", playerId)
                        .And("InventoryLocationID", "=", home.ID)
                        .And("AssetTypeID", "=", asset.ID)
                        .Limit(1)
                        .FirstOrDefault();
    // Two levels are tested: the outer result says whether the query ran, the inner optional
    // whether a row was found.
    if (!existing) return fail(existing.error());
    DbInventory row;
    if (*existing) {
        row = **existing;
        log::Info("Existing quantity", row.Quantity, "the delta is:", target);
    } else {
        // Without a home row, a target of 0 means the other locations held more than q, so the
        // loop above has already trimmed something; hence true, and no empty row is added.
        if (target == 0) return true;
        if (total != 0) log::Info("The inventory for token is not known, updating");
    }
    // A reused row keeps its ID, and its InDate is renewed along with the quantity.
    row.InventoryLocationID = home.ID;
    row.PlayerID = playerId;
    row.AssetTypeID = asset.ID;
    row.Quantity = target;
    row.SlpTokenID = tokenRowId;
    row.InDate = systemClock()->unixSeconds();
    if (auto s = db.Inventory.Merge(row); !s) return fail(s.error());
    return true;
}

// The player holds none of the token: the asset's lines at the fixed
// locations go; boats keep theirs.
bool removeHoldings(tdb::AppDatabase& db, const DbAssetType& asset) {
    // A failed delete is logged and the loop goes on to the next line, so this step never makes
    // the caller roll back.
    log::Info("There are no tokens available so they must be removed");
    bool changed = false;
    for (const auto& line : fixedLines(asset.Code)) {
        changed = true;
        if (auto r = db.Inventory.Where("ID", "=", line.ID).Delete(); !r)
            log::Error("Failed to remove inventory", line.ID, r.error());
    }
    return changed;
}

}  // namespace

// Reads all rows, adds up those with the same key in memory, then replaces the table's contents.
// It reports only through the log, and rewrites the table even when no duplicate was found.
void InventoryService::RemoveDuplicateInventoryItems() {
    auto opened = tdb::Open();
    if (!opened) {
        log::Error("Failed to fix inventory @ RemoveDuplicateInventoryItems", opened.error());
        return;
    }
    auto& db = **opened;
    auto rows = db.Inventory.ToList();
    if (!rows) {
        log::Error("Failed to fix inventory @ RemoveDuplicateInventoryItems", rows.error());
        return;
    }
    std::vector<DbInventory> kept;
    std::unordered_map<std::string, std::size_t> byKey;
    for (auto& row : *rows) {
        // The map stores the row's index in kept, taken before the push. Rows A 3, B 2, A 4 become
        // A 7, B 2; the first row of a key supplies the other fields.
        auto [it, added] = byKey.try_emplace(duplicateKey(row), kept.size());
        if (added) {
            kept.push_back(row);
            continue;
        }
        log::Debug("Found duplicate entry", row.AssetTypeID, row.SlpTokenID, row.InventoryLocationID);
        kept[it->second].Quantity += row.Quantity;
    }

    // The delete has no condition and empties the table, so it must share a transaction with the
    // inserts: a failed insert then brings the old rows back.
    db.BeginTran();
    auto s = [&]() -> Status {
        if (auto r = db.Inventory.Delete(); !r) return fail(r.error());
        for (auto& row : kept) {
            // The ID is cleared so the row goes in as a new one; an ID remembered from before this
            // repair must be looked up again.
            row.ID = 0;
            if (auto r = db.Inventory.Insert(row); !r) return fail(r.error());
        }
        return {};
    }();
    if (!s) {
        log::Error("Failed to fix inventory @ RemoveDuplicateInventoryItems", s.error());
        if (auto r = db.RollbackTran(); !r) log::Error("Failed to roll back", r.error());
        return;
    }
    if (auto c = db.CommitTran(); !c) {
        log::Error("Failed to fix inventory @ RemoveDuplicateInventoryItems", c.error());
        return;
    }
    log::Info("Fixed the inventory, removed duplicates");
}

// Any non-empty value of this setting turns the repair off. Each token is fixed in its own
// transaction, so an error stops the remaining tokens but leaves earlier fixes in place.
void InventoryService::FixRealTokenQuantities() {
    if (!maps::PlayerConfigurationMap().GetConfiguration("FixUpdateInventoryFromTokenTx").empty()) return;
    auto tokens = tdb::WithUnit([](tdb::AppDatabase& db) { return db.SlpToken.Sort("ID", "ASC").ToList(); });
    if (!tokens) {
        log::Error("Failed to FixRealTokenQuantities due to", tokens.error());
        return;
    }
    for (const auto& token : *tokens) {
        if (utils::IsDummyToken(token.TokenID)) continue;
        if (auto r = FixUpdateInventoryFromTokenTx(token.TokenID); !r) {
            log::Error("Failed to UpdateInventoryFromTokenTx due to", r.error());
            return;
        }
    }
}

// False covers both an unknown token and holdings that already match, so the caller's loop
// continues; only database errors come back as failures.
Result<bool> InventoryService::FixUpdateInventoryFromTokenTx(const std::string& tokenId) {
    auto asset = maps::AssetMap().GetAssetTypeByTokenHex(tokenId);
    if (!asset) {
        log::Error("Was not able to find asset with token hash", tokenId);
        return false;
    }
    auto token = maps::SlpTokenMap().GetSlpTokenByHex(tokenId);
    if (!token) {
        log::Error("Was not able to find slp token with hash", tokenId);
        return false;
    }
    log::Info("Updating inventory for token hash:", tokenId);
    auto stats = tdb::GetInventoryTokenTxStats(token->TokenID);
    if (!stats) return fail(stats.error());
    log::Info("There are", stats->size(), "items to be updated");

    // The sums cover every player of the database; only this player's
    // outputs say what this player holds.
    const int32_t playerId = repairPlayerId();
    // Empty and 0 differ: with no row for this player the lines are deleted, while a sum of 0 goes
    // to reconcile, which sets quantities to 0 and keeps the rows.
    std::optional<int64_t> onChain;
    for (const auto& row : *stats) {
        const int64_t q = std::max<int64_t>(0, row.QT);
        log::Info("There are", q, "for DbtokenId", row.SlpTokenID, "tokenId", tokenId, "ticker", token->Ticker);
        if (row.PlayerID != playerId) continue;
        const int64_t sum = onChain.value_or(0);
        // Tests before adding, because signed overflow is undefined; a sum that would pass
        // INT64_MAX stays there.
        onChain = q > INT64_MAX - sum ? INT64_MAX : sum + q;
    }

    // Units a market close brought that the chain-record extractor has yet
    // to deliver are not the inventory's yet: its delivery adds them, and
    // counted here too they would be held twice.
    if (onChain) {
        auto undelivered = tdb::GetUndeliveredTokenTxStats(token->TokenID);
        if (!undelivered) return fail(undelivered.error());
        for (const auto& row : *undelivered) {
            if (row.PlayerID != playerId || row.QT <= 0) continue;
            log::Info("There are", row.QT, "awaiting delivery for tokenId", tokenId);
            // With 12 on chain and 5 undelivered, 7 remain to be matched. The floor of 0 keeps a
            // negative target out of reconcile.
            onChain = std::max<int64_t>(0, *onChain - row.QT);
        }
    }

    const auto home = maps::InvLocationMap().GetDefaultLocation();
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = **opened;
    // Trimming and the home row share one transaction, so a failure between them cannot leave the
    // total half adjusted.
    db.BeginTran();
    bool changed = false;
    if (onChain) {
        auto r = reconcile(db, *asset, home, playerId, token->ID, *onChain);
        if (!r) {
            if (auto rb = db.RollbackTran(); !rb) log::Error("Failed to roll back", rb.error());
            return fail(r.error());
        }
        changed = *r;
    } else {
        changed = removeHoldings(db, *asset);
    }
    // Registered before the commit, so the event goes out only once the writes stand. The code is
    // captured by copy, and the quantity 1 is fixed, not the amount changed.
    if (changed) {
        const std::string code = asset->Code;
        db.AfterCommit([code] { EmitEvent(code, 1, false); });
    }
    if (auto c = db.CommitTran(); !c) return fail(c.error());
    return changed;
}

void InventoryService::FixInventoryUsedCapacity() {
    for (const auto& loc : maps::InvLocationMap().GetFixedLocations()) FixInventoryUsedCapacityForLocation(loc);
    for (const auto& loc : maps::InvLocationMap().GetVehicleLocations()) FixInventoryUsedCapacityForLocation(loc);
}

// Recomputes the used volume from the cached lines: 3 units of 2.5 and 4 of 1 give 11.5. A
// location without lines gives 0.
void InventoryService::FixInventoryUsedCapacityForLocation(const DbInventoryLocation& location) {
    log::Info("Checking capacity for location", location.Code, "current capacity", location.Capacity);
    double used = 0;
    for (const auto& line : maps::InventoryMap().GetInventoryOnLocation(location.Code))
        used += static_cast<double>(line.Quantity) * line.Volume;
    // A gap of up to and including 0.5 is accepted, which absorbs floating-point drift. Against
    // 11.5, a stored 11.2 stays and a stored 10 is replaced.
    if (std::fabs(used - location.Capacity) <= 0.5) {
        log::Info("Location", location.Code, "capacity OK");
        return;
    }
    // Only the Capacity column is set, leaving the row's other columns alone. The passed location
    // is not altered, so the last log line can still show the old value.
    auto updated = tdb::WithUnit([&](tdb::AppDatabase& db) {
        return db.InventoryLocation.Set("Capacity", used).Where("ID", "=", location.ID).Update();
    });
    if (!updated) {
        log::Error("Failed to update location capacity", location.Code, updated.error());
        return;
    }
    log::Info("Updated location", location.Code, "capacity from", location.Capacity, "to", used);
}

}  // namespace tlk::inv
