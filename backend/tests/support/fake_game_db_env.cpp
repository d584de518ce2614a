/*
 * Keeps configuration and inventory as database rows and leaves the catalogue and capacities to
 * the in-memory base. The dbenv functions do the row work on a handle they are given: DbGameTx
 * calls them inside one transaction, and the direct setters of DbGameEnv call them on a handle
 * opened for that call. Inventory rows store numeric ids that DbGameEnv hands out in order of
 * first use and keeps only in memory, so the rows make sense only to the object that wrote them.
 */
#include "support/fake_game_db_env.h"

namespace tlk::test {

using tdb::AppDatabase;
using tdb::models::DbConfiguration;
using tdb::models::DbInventory;

namespace dbenv {

constexpr int32_t kPlayerId = 1;

// A failed query is an error, while a name without a row is a success holding an empty optional.
Result<std::optional<DbConfiguration>> findConfiguration(AppDatabase& db, const std::string& name) {
    return db.Configuration.Where("Name", "=", name).FirstOrDefault();
}

Status setConfiguration(AppDatabase& db, const std::string& name, const std::string& value) {
    auto row = findConfiguration(db, name);
    if (!row) return fail(row.error());
    // Starting from the stored row keeps the fields not set below, so Merge is handed the existing
    // record; a blank one is used only for a new name.
    DbConfiguration rec = row->value_or(DbConfiguration{});
    rec.PlayerID = kPlayerId;
    rec.Name = name;
    rec.Value = value;
    return db.Configuration.Merge(rec);
}

Status removeConfiguration(AppDatabase& db, const std::string& name) {
    auto n = db.Configuration.Where("Name", "=", name).Delete();
    if (!n) return fail(n.error());
    return {};
}

// Changes one inventory line by a signed delta. It totals the volume at the location, runs the
// checks and only then writes, so a refused change leaves the stored row as it was.
Status addQuantity(DbGameEnv& env, AppDatabase& db, const std::string& location, const std::string& code,
                   int64_t delta, bool checkCapacity) {
    // Has to come before locationId, which would hand out an id for any code, known or not.
    if (!env.Location(location)) return fail("unknown inventory location code:" + location);
    const int32_t loc = env.locationId(location);
    auto rows = db.Inventory.Where("InventoryLocationID", "=", loc).ToList();
    if (!rows) return fail(rows.error());
    double used = 0;
    std::optional<DbInventory> line;
    // One pass does two jobs: it adds up the volume of everything at the location and picks out
    // the line for this asset, if there is one.
    for (const auto& r : *rows) {
        auto asset = env.AssetType(env.assetCode(r.AssetTypeID));
        // An asset missing from the catalogue counts as volume 1 per unit. Five units of volume 10
        // use 50, and a delta of 3 more brings the total to 80.
        used += static_cast<double>(r.Quantity) * (asset ? asset->Volume : 1);
        if (r.AssetTypeID == env.assetId(code)) line = r;
    }
    auto asset = env.AssetType(code);
    used += static_cast<double>(delta) * (asset ? asset->Volume : 1);
    // The total includes what this transaction already moved; the in-memory
    // base holds no inventory, so it only compares with the capacity.
    if (checkCapacity && delta > 0 && !env.base().IsFreeCapacitySufficient(location, used))
        return fail("not enough capacity at " + location);
    DbInventory rec = line.value_or(DbInventory{});
    rec.PlayerID = kPlayerId;
    rec.InventoryLocationID = loc;
    rec.AssetTypeID = env.assetId(code);
    rec.Quantity += delta;
    // With 5 held and a delta of -8 the sum is -3 and the change is refused. A sum of exactly 0
    // passes and is written as a row with quantity 0.
    if (rec.Quantity < 0) return fail("not enough " + code + " at " + location);
    return db.Inventory.Merge(rec);
}

}  // namespace dbenv

namespace {

// A unit of work with its own database handle. The transaction opens in the constructor and ends
// in Commit or, if the unit is dropped, in the destructor.
class DbGameTx final : public game::GameTx {
public:
    DbGameTx(DbGameEnv& env) : env_(env), db_(tdb::Open().value()) { db_->BeginTran(); }
    ~DbGameTx() override {
        // After a finished commit or rollback no transaction is open and nothing is left to do; an
        // abandoned unit is undone here.
        if (db_->InTransaction()) (void)db_->RollbackTran();
    }
    Status SetConfiguration(const std::string& name, const std::string& value) override {
        return dbenv::setConfiguration(*db_, name, value);
    }
    Status RemoveConfiguration(const std::string& name) override { return dbenv::removeConfiguration(*db_, name); }
    Status MoveToInventory(const std::string& location, const std::vector<game::MetalLine>& lines) override {
        // Lines are checked and written one after another, so each sees the volume of those before
        // it. When a later line fails, the earlier ones are still in the open transaction, and the
        // caller must drop the unit instead of committing it.
        for (const auto& l : lines)
            if (auto ok = dbenv::addQuantity(env_, *db_, location, l.Code, l.Quantity, true); !ok) return ok;
        return {};
    }
    Status DropItem(const std::string& location, const std::string& code, int64_t quantity) override {
        // Taking goods out is a negative delta. It needs no capacity check, and addQuantity
        // refuses to go below zero.
        return dbenv::addQuantity(env_, *db_, location, code, -quantity, false);
    }
    Result<game::LocationInfo> AddVehicleLocation(int64_t) override {
        return fail("boat locations are not kept by this fake");
    }
    Status RemoveAllInventory(const std::string&) override { return fail("boat holds are not kept by this fake"); }
    Status MoveToInventoryOverAllocated(const std::string&, const std::vector<game::MetalLine>&) override {
        return fail("boat holds are not kept by this fake");
    }
    Status DeleteVehicleLocation(const std::string& code) override {
        return fail("cannot find such inventory location:" + code);
    }
    Status Commit() override {
        if (env_.failNextCommit) {
            // Cleared at once, so only this commit fails and a new unit of work can succeed.
            env_.failNextCommit = false;
            (void)db_->RollbackTran();
            return fail("commit failed");
        }
        return db_->CommitTran();
    }

private:
    DbGameEnv& env_;
    std::unique_ptr<AppDatabase> db_;
};

}  // namespace

DbGameEnv::DbGameEnv() = default;

int32_t DbGameEnv::locationId(const std::string& code) {
    std::lock_guard g(idsMu_);
    // The size is taken before the insertion, so new codes get 1, 2, 3 and so on, while a known
    // code keeps its number. Nothing is ever removed, so no number is given out twice.
    auto [it, added] = locationIds_.try_emplace(code, static_cast<int32_t>(locationIds_.size() + 1));
    return it->second;
}

int32_t DbGameEnv::assetId(const std::string& code) {
    std::lock_guard g(idsMu_);
    // Numbered separately from the locations, so a location and an asset may share a number.
    auto [it, added] = assetIds_.try_emplace(code, static_cast<int32_t>(assetIds_.size() + 1));
    return it->second;
}

// Searches by value because the map is keyed by code; an id that was never handed out gives an
// empty string.
std::string DbGameEnv::assetCode(int32_t id) {
    std::lock_guard g(idsMu_);
    for (const auto& [code, i] : assetIds_)
        if (i == id) return code;
    return "";
}

std::string DbGameEnv::GetConfiguration(const std::string& name) {
    auto db = tdb::Open().value();
    auto row = dbenv::findConfiguration(*db, name);
    // A failed read and a missing row both come back as an empty string.
    return row && *row ? (*row)->Value : "";
}

std::vector<std::string> DbGameEnv::GetKeys() {
    auto db = tdb::Open().value();
    std::vector<std::string> keys;
    if (auto rows = db->Configuration.ToList())
        for (const auto& r : *rows) keys.push_back(r.Name);
    return keys;
}

// The interface returns nothing, so the outcome of the write is dropped. A test that has to see a
// failure should go through a unit of work.
void DbGameEnv::SetConfiguration(const std::string& name, const std::string& value) {
    auto db = tdb::Open().value();
    (void)dbenv::setConfiguration(*db, name, value);
}

void DbGameEnv::RemoveConfiguration(const std::string& name) {
    auto db = tdb::Open().value();
    (void)dbenv::removeConfiguration(*db, name);
}

Result<std::unique_ptr<game::GameTx>> DbGameEnv::Begin() { return std::unique_ptr<game::GameTx>(new DbGameTx(*this)); }

// Gives 0 both when there is no row and when the query fails.
int64_t DbGameEnv::HeldQuantity(const std::string& location, const std::string& code) {
    auto db = tdb::Open().value();
    auto rows = db->Inventory.Where("InventoryLocationID", "=", locationId(location))
                    .And("AssetTypeID", "=", assetId(code))
                    .ToList();
    int64_t sum = 0;
    if (rows)
        for (const auto& r : *rows) sum += r.Quantity;
    return sum;
}

bool DbGameEnv::IsFreeCapacitySufficient(const std::string& location, double volume) {
    auto db = tdb::Open().value();
    auto rows = db->Inventory.Where("InventoryLocationID", "=", locationId(location)).ToList();
    // Starts from the volume asked for and adds what the rows hold. The base then compares this
    // total with the capacity: with 100000 allowed and 99990 used, 10 more fits and 11 does not.
    double used = volume;
    if (rows)
        for (const auto& r : *rows) {
            auto asset = AssetType(assetCode(r.AssetTypeID));
            used += static_cast<double>(r.Quantity) * (asset ? asset->Volume : 1);
        }
    return base_->IsFreeCapacitySufficient(location, used);
}

Status DbGameEnv::MoveToInventory(const std::string& location, const std::vector<game::MetalLine>& lines) {
    auto tx = Begin();
    if (!tx) return fail(tx.error());
    if (auto ok = (*tx)->MoveToInventory(location, lines); !ok) return ok;
    if (auto ok = (*tx)->Commit(); !ok) return ok;
    // Sent only after the commit, so no event goes out for goods that were rolled back. The early
    // returns above drop the unit, which undoes its writes.
    for (const auto& l : lines) EmitEvent(l.Code, l.Quantity);
    return {};
}

// addQuantity works with differences, so the target is turned into one: with 30 held and 12 wanted
// it passes -18. Capacity is not checked, and a location the base does not know leaves the rows
// unchanged.
void DbGameEnv::setHeld(const std::string& location, const std::string& code, int64_t quantity) {
    auto db = tdb::Open().value();
    (void)dbenv::addQuantity(*this, *db, location, code, quantity - HeldQuantity(location, code), false);
}

}  // namespace tlk::test
