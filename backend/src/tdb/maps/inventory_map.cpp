/*
 * Answers questions about the current player's goods and storage places from cached snapshots, and
 * books capacity changes. Each load() hands reload a builder that queries the database and fills a
 * new content; readers then work on one snapshot and copy results out. Capacity changes go to the
 * table first and are then published through store under mu_. The two maps lean on each other: the
 * inventory asks for the default location, and the capacity repair sums each boat's hold from the
 * inventory.
 */
#include "tdb/maps/inventory_map.h"

#include "log/log.h"
#include "tdb/maps/asset_map.h"
#include "tdb/store.h"

#include <cmath>
#include <cstdio>

namespace tlk::tdb::maps {

namespace {

// GetInventoryItemByAssetCodeOnAllLocations returns its lines in this order. IsValidMarketLocation
// repeats the same five codes.
constexpr const char* kAllLocations[] = {"SAT-LAKE", "AL", "CU", "FE", "TI"};

// Without a current player the queries filter on player id 0 instead of failing.
int32_t inventoryPlayerId() {
    auto p = CurrentPlayer();
    return p ? p->ID : 0;
}

// The asset comes first: "TI" stored at "FE" gives "TI_FE". The public methods mostly take the
// location first, and since both are string views the compiler does not catch a swap.
std::string itemKey(std::string_view asset, std::string_view location) {
    return std::string(asset) + "_" + std::string(location);
}

std::string fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// load() reads these columns by position, so the order here and there must change together. The
// inner joins drop a line without an asset type or location, while the left join keeps one without
// a token, with empty strings for its id and ticker. Sorting by id fixes the order of the keys and
// decides which of two equal lines is kept.
const char* kInventoryQuery =
    "SELECT i.ID, a.CODE, a.RND_BUMPER, a.TIER, a.ECO_SYSTEM, i.QUANTITY, i.ASSET_TYPE_ID, "
    "COALESCE(t.TOKEN_ID, ''), COALESCE(t.TICKER, ''), l.CODE, a.VOLUME "
    "FROM INVENTORY i "
    "JOIN ASSET_TYPE a ON a.ID = i.ASSET_TYPE_ID "
    "JOIN INVENTORY_LOCATION l ON l.ID = i.INVENTORY_LOCATION_ID "
    "JOIN PLAYER p ON p.ID = i.PLAYER_ID "
    "LEFT JOIN SLP_TOKEN t ON t.TOKEN_ID = a.SLP_TOKEN_HEX "
    "WHERE i.PLAYER_ID = ? ORDER BY i.ID";

// Returns false and leaves out untouched when the cell holds another type, such as text in a
// number column.
template <class T>
bool readInventoryField(const sql::Value& v, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (auto* s = std::get_if<std::string>(&v)) return out = *s, true;
    } else if constexpr (std::is_same_v<T, double>) {
        if (auto* d = std::get_if<double>(&v)) return out = *d, true;
        // A whole number may arrive as an integer cell, so 3 is accepted as 3.0.
        if (auto* i = std::get_if<int64_t>(&v)) return out = static_cast<double>(*i), true;
    } else {
        if (auto* i = std::get_if<int64_t>(&v)) return out = static_cast<T>(*i), true;
    }
    return false;
}

}  // namespace

// ------------------------------------------------------------- InventoryMap

std::shared_ptr<const InventoriesMap::Content> InventoriesMap::load() {
    return reload(watch_, loadMu_, content_, [](Content& next) {
        auto rows = WithUnit(
            [](AppDatabase& db) { return db.Queryx(kInventoryQuery, {static_cast<int64_t>(inventoryPlayerId())}); });
        if (!rows) {
            log::Error("Failed to query table due to", rows.error());
            return false;
        }
        for (const auto& r : rows->rows) {
            InventoryItem it;
            // The size test must stay first: it stops the chain before a short row is indexed out
            // of range.
            bool ok = r.size() == 11 && readInventoryField(r[0], it.ID) && readInventoryField(r[1], it.AssetCode) &&
                      readInventoryField(r[2], it.RndBumper) && readInventoryField(r[3], it.Tier) &&
                      readInventoryField(r[4], it.EcoSystem) && readInventoryField(r[5], it.Quantity) &&
                      readInventoryField(r[6], it.AssetTypeID) && readInventoryField(r[7], it.TokenHex) &&
                      readInventoryField(r[8], it.TokenTicker) && readInventoryField(r[9], it.LocationCode) &&
                      readInventoryField(r[10], it.Volume);
            if (!ok) {
                log::Error("Failed to read an inventory row");
                // One unreadable row gives up the whole build, so totals are not taken from a
                // partial inventory.
                return false;
            }
            // Used-up lines are left out, so being present means holding at least one unit.
            if (it.Quantity < 1) continue;
            std::string key = itemKey(it.AssetCode, it.LocationCode);
            // A token id on two token rows must not count a line twice.
            if (next.items.contains(key)) continue;
            // The bumper counts once per line, whatever the quantity: lines with bumpers 5 and 7
            // and quantities 10 and 1 add up to 12.
            next.rndSum += it.RndBumper;
            next.keys.push_back(key);
            next.present.insert(key);
            // This moves the key away, so it has to follow the two copies above.
            next.items.emplace(std::move(key), std::move(it));
        }
        return true;
    });
}

// The default location comes from the other cache, so this call may load both.
bool InventoriesMap::HasInventoryItem(std::string_view assetCode) {
    std::string location = InvLocationMap().GetDefaultLocation().Code;
    return load()->present.contains(itemKey(assetCode, location));
}

bool InventoriesMap::HasInventoryItemAtLocation(std::string_view locationCode, std::string_view assetCode) {
    return load()->present.contains(itemKey(assetCode, locationCode));
}

std::optional<InventoryItem> InventoriesMap::GetInventoryItemByKey(std::string_view key) {
    auto c = load();
    auto it = c->items.find(std::string(key));
    if (it == c->items.end()) return std::nullopt;
    return it->second;
}

std::optional<InventoryItem> InventoriesMap::GetInventoryItemByAssetCode(std::string_view locationCode,
                                                                         std::string_view assetCode) {
    return GetInventoryItemByKey(itemKey(assetCode, locationCode));
}

// Lines are keyed by asset code, so the id is first translated through AssetMap.
Result<std::optional<InventoryItem>> InventoriesMap::GetInventoryItemByAssetTypeId(std::string_view locationCode,
                                                                                   int32_t assetTypeId) {
    auto asset = AssetMap().GetAssetTypeByID(assetTypeId);
    if (!asset) return fail("there is no such item, key_error" + std::to_string(assetTypeId));
    return GetInventoryItemByAssetCode(locationCode, asset->Code);
}

int64_t InventoriesMap::GetInventoryQtByAssetCodeOnAllLocations(std::string_view assetCode) {
    int64_t sum = 0;
    for (const auto& item : GetInventoryItemByAssetCodeOnAllLocations(assetCode)) sum += item.Quantity;
    return sum;
}

// Gives units, not lines: 3 at the lake and 4 at "FE" make 7.
int64_t InventoriesMap::GetInventoryItemCountByAssetCodeOnly(std::string_view assetCode) {
    return GetInventoryQtByAssetCodeOnAllLocations(assetCode);
}

// All lookups use one snapshot, so a reload in between cannot mix old and new lines. Places
// without the asset are skipped.
std::vector<InventoryItem> InventoriesMap::GetInventoryItemByAssetCodeOnAllLocations(std::string_view assetCode) {
    auto c = load();
    std::vector<InventoryItem> out;
    for (const char* loc : kAllLocations)
        if (auto it = c->items.find(itemKey(assetCode, loc)); it != c->items.end()) out.push_back(it->second);
    return out;
}

std::vector<InventoryItem> InventoriesMap::GetInventoryOnLocation(std::string_view locationCode) {
    auto c = load();
    // The underscore keeps "FE" from matching a location such as "CAFE".
    std::string suffix = "_" + std::string(locationCode);
    std::vector<InventoryItem> out;
    for (const auto& key : c->keys) {
        const auto& item = c->items.at(key);
        if (key.ends_with(suffix) && item.Quantity > 0) out.push_back(item);
    }
    return out;
}

std::vector<std::string> InventoriesMap::GetKeys() { return load()->keys; }

// The references point into the snapshot held here, so a visitor that keeps an item must copy it.
// A reload during the walk does not change what is visited.
void InventoriesMap::ForEachItem(
    const std::function<void(const std::string& key, const InventoryItem& item)>& visit) {
    auto c = load();
    for (const auto& key : c->keys) visit(key, c->items.at(key));
}
int64_t InventoriesMap::GetRndBumpPerSum() { return load()->rndSum; }

// Loads at once instead of leaving it to the next reader.
void InventoriesMap::Reload() {
    watch_.flag().set();
    load();
}

void InventoriesMap::resetForTesting() {
    watch_.resetForTesting();
    content_.reset();
}

// ----------------------------------------------------------- InvLocationMap

std::shared_ptr<const InvLocationsMap::Content> InvLocationsMap::load() {
    return reload(watch_, mu_, content_, [this](Content& next) {
        auto rows = WithUnit(
            [&](AppDatabase& db) { return db.InventoryLocation.Where("PlayerID", "=", inventoryPlayerId()).ToList(); });
        if (!rows) {
            log::Error("Failed to query table due to", rows.error());
            return false;
        }
        // With no default row the previous default stays.
        next.defaultLocation = content_.get()->defaultLocation;
        for (const auto& l : *rows) {
            if (l.Type == "VEHICLE") {
                // A repeated code replaces the record but keeps its first place in the order list,
                // so it is not listed twice.
                if (next.vehicles.emplace(l.Code, l).second) next.vehicleOrder.push_back(l.Code);
                else next.vehicles[l.Code] = l;
            } else {
                // Every type other than "VEHICLE" lands here, the lake included.
                if (next.fixed.emplace(l.Code, l).second) next.fixedOrder.push_back(l.Code);
                else next.fixed[l.Code] = l;
                // With several default rows the last one read wins.
                if (l.IsDefault == 1) next.defaultLocation = l;
            }
        }
        return true;
    });
}

// Edits a copy and swaps it in, so readers holding the old snapshot are undisturbed. It starts
// from content_ and not load(), because the caller already holds mu_, which a load also needs. The
// order lists are not touched, so the code must be one that was loaded.
void InvLocationsMap::store(const DbInventoryLocation& loc) {
    auto next = std::make_shared<Content>(*content_.get());
    if (loc.Type == "VEHICLE") next->vehicles[loc.Code] = loc;
    else next->fixed[loc.Code] = loc;
    // The default is a separate copy and has to follow the change. The zero test keeps a record
    // without a row id from matching a default that has none either.
    if (next->defaultLocation.ID == loc.ID && loc.ID != 0) next->defaultLocation = loc;
    content_.set(std::move(next));
}

std::vector<DbInventoryLocation> InvLocationsMap::GetFixedLocations() {
    auto c = load();
    std::vector<DbInventoryLocation> out;
    // load() adds a code to the list and the map together, so at() finds it.
    for (const auto& code : c->fixedOrder) out.push_back(c->fixed.at(code));
    return out;
}

std::vector<DbInventoryLocation> InvLocationsMap::GetVehicleLocations() {
    auto c = load();
    std::vector<DbInventoryLocation> out;
    for (const auto& code : c->vehicleOrder) out.push_back(c->vehicles.at(code));
    return out;
}

int64_t InvLocationsMap::GetVehicleCount() { return static_cast<int64_t>(load()->vehicles.size()); }

// Searches all fixed places, so the lake is found as well as the cities.
std::optional<DbInventoryLocation> InvLocationsMap::GetCityLocations(std::string_view code) {
    auto c = load();
    auto it = c->fixed.find(std::string(code));
    if (it == c->fixed.end()) return std::nullopt;
    return it->second;
}

std::optional<DbInventoryLocation> InvLocationsMap::GetVehicleLocationByCode(std::string_view code) {
    auto c = load();
    auto it = c->vehicles.find(std::string(code));
    if (it == c->vehicles.end()) return std::nullopt;
    return it->second;
}

// If a boat shares its code with a fixed place, the fixed place wins.
std::optional<DbInventoryLocation> InvLocationsMap::GetLocationByCode(std::string_view code) {
    if (auto l = GetCityLocations(code)) return l;
    return GetVehicleLocationByCode(code);
}

DbInventoryLocation InvLocationsMap::GetDefaultLocation() { return load()->defaultLocation; }

// Filling to the brim is allowed: 90 used plus 10 fits a maximum of 100. An unknown code gives
// false.
bool InvLocationsMap::IsFreeCapacitySuficient(std::string_view code, double volume) {
    auto l = GetLocationByCode(code);
    return l && l->Capacity + volume <= l->MaxCapacity;
}

bool InvLocationsMap::IsValidMarketLocation(std::string_view code) {
    return code == "SAT-LAKE" || code == "FE" || code == "TI" || code == "AL" || code == "CU";
}

// A positive change stores goods and a negative one takes them out. A zero change succeeds before
// the code is even looked up.
Status InvLocationsMap::ChangeLocationCapacity(std::string_view code, double change, AppDatabase& db, bool ignoreLimit) {
    if (change == 0) return {};
    auto loc = GetLocationByCode(code);
    if (!loc) return fail("there is no such location");
    // Only growth is limited, so an overfull place can still be emptied: at 120 of 100, a change
    // of -5 passes.
    if (!ignoreLimit && change > 0 && loc->Capacity + change > loc->MaxCapacity)
        return fail("there is not enough free capacity at " + std::string(code) +
                    " to serve the request. Required free capacity: " + fixed2(change) +
                    ", current capacity:" + fixed2(loc->Capacity) + ", max capacity:" + fixed2(loc->MaxCapacity));
    if (loc->Type != "VEHICLE" && loc->Type != "LAKE" && loc->Type != "CITY")
        return fail("bad location type for code:" + std::string(code));
    // Taking out more than is booked stops at zero: 3 used with a change of -5 gives 0.
    double used = std::max(0.0, loc->Capacity + change);
    auto r = db.InventoryLocation.Set("Capacity", used).Where("ID", "=", loc->ID).Update();
    if (!r) return fail(r.error());
    loc->Capacity = used;
    // Locked only now, since the lookup above may load and needs mu_ itself. A failed update has
    // already returned, leaving the cache as it was.
    std::lock_guard lock(mu_);
    store(*loc);
    return {};
}

Status InvLocationsMap::UpdateMaxCapacity(std::string_view code, double change, AppDatabase* db) {
    auto loc = GetLocationByCode(code);
    if (!loc) return fail("Unknown location code:" + std::string(code));
    loc->MaxCapacity += change;
    // Owns the database opened when the caller passes none, keeping it alive until the return.
    std::unique_ptr<AppDatabase> own;
    if (!db) {
        auto opened = Open();
        if (!opened) return fail(opened.error());
        own = std::move(*opened);
        db = own.get();
    }
    if (auto m = db->InventoryLocation.MergeWithNoListeners(*loc); !m) return m;
    std::lock_guard lock(mu_);
    store(*loc);
    return {};
}

// Only the cached figure becomes zero; the table keeps its own, which the next reload brings back.
void InvLocationsMap::ResetLocationCapacityMapOnly(std::string_view code) {
    auto loc = GetLocationByCode(code);
    if (!loc) {
        log::Error("No such location:", std::string(code));
        return;
    }
    loc->Capacity = 0;
    std::lock_guard lock(mu_);
    store(*loc);
}

// Works in one transaction, so a failed boat undoes those before it.
Status InvLocationsMap::FixInventoryLocationUsedCounters() {
    log::Fine("Fixing inventory capacity for vehicles");
    auto boats = GetVehicleLocations();
    auto opened = Open();
    if (!opened) return fail(opened.error());
    auto& db = *opened;
    db->BeginTran();
    for (auto boat : boats) {
        double used = 0;
        // A hold of 10 units at volume 0.5 and 4 at volume 2 gives 13; an empty hold gives 0.
        for (const auto& item : InventoryMap().GetInventoryOnLocation(boat.Code))
            used += static_cast<double>(item.Quantity) * item.Volume;
        log::Fine("Vehicle", boat.Code, "old capacity", boat.Capacity, "new capacity", used);
        boat.Capacity = used;
        if (auto m = db->InventoryLocation.Merge(boat); !m) {
            log::Error(m.error());
            (void)db->RollbackTran();
            return m;
        }
    }
    return db->CommitTran();
}

void InvLocationsMap::resetForTesting() {
    watch_.resetForTesting();
    std::lock_guard lock(mu_);
    content_.reset();
}

// Created on first use and never deleted, so it stays usable while other statics are destroyed at
// exit.
InventoriesMap& InventoryMap() {
    static InventoriesMap* m = new InventoriesMap();
    return *m;
}
InvLocationsMap& InvLocationMap() {
    static InvLocationsMap* m = new InvLocationsMap();
    return *m;
}

}  // namespace tlk::tdb::maps
