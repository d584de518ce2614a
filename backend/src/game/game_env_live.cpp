/*
 * Connects the game rules to the running program: reads come from the in-memory database maps, and
 * actions owned by other services go through a set of optional hooks. Changes that must succeed
 * together go through a transaction object, which either owns its database unit or borrows the
 * caller's. The environment owns the hooks and its transactions only refer to them, so it must
 * outlive any transaction it began. A hook that is not set yields an error where the caller needs
 * a result, and a neutral value or no action elsewhere.
 */
#include "game/game_env_live.h"

#include "tdb/maps/asset_map.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"
#include "utils/quoted.h"

namespace tlk::game {

namespace {

// The properties the game rules read.
constexpr const char* kProperties[] = {"upgrade-fe",      "upgrade-al",        "upgrade-cu",
                                       "upgrade-ti",      "work-rate",         "work-difficulty",
                                       "required-research", "factory-lot-quantity",
                                       // boats
                                       "inventory-capacity", "attack", "accuracy", "critical-hit",
                                       "defense-point", "inventory-bonus", "speed-bonus", "cost-of-full-repair"};

// Builds the asset view the rules work with. Only the properties listed above are looked up, so a
// rule that reads a new property needs its name added there. An empty value is not stored, which
// makes an empty and an absent property look the same to the rules.
AssetTypeInfo toInfo(const tdb::models::DbAssetType& a) {
    AssetTypeInfo info;
    info.ID = a.ID;
    info.Code = a.Code;
    info.Label = a.Label;
    info.Image = a.Image;
    info.Description = a.Description;
    info.Obtained = a.Obtained;
    info.Tier = a.Tier;
    info.Volume = a.Volume;
    for (const char* name : kProperties) {
        std::string v = tdb::maps::AssetPropertyMap().GetPropertyByCode(a.Code, name);
        if (!v.empty()) info.Properties[name] = std::move(v);
    }
    return info;
}

// A transaction on a unit of its own (begun here, committed by Commit, rolled
// back when dropped uncommitted), or on a caller's unit inside the caller's
// transaction, which the caller alone commits or rolls back.
class LiveTx final : public GameTx {
public:
    LiveTx(const LiveGameHooks& hooks, std::unique_ptr<tdb::AppDatabase> db)
        : hooks_(hooks), owned_(std::move(db)), db_(owned_.get()) {
        db_->BeginTran();
    }
    // Leaves owned_ empty, which is how the destructor and Commit know that the transaction
    // belongs to the caller. No transaction is begun here.
    LiveTx(const LiveGameHooks& hooks, tdb::AppDatabase& db) : hooks_(hooks), db_(&db) {}
    ~LiveTx() override {
        // After a successful commit no transaction is open and nothing happens. A failed rollback
        // cannot be reported from a destructor, so its result is dropped.
        if (owned_ && owned_->InTransaction()) (void)owned_->RollbackTran();
    }
    Status SetConfiguration(const std::string& name, const std::string& value) override {
        // Passes this transaction's database unit along, unlike the environment's method of the
        // same name, which writes outside any transaction begun here.
        return tdb::maps::PlayerConfigurationMap().SetConfigurationWithDbConnection(name, value, *db_);
    }
    Status RemoveConfiguration(const std::string& name) override {
        return tdb::maps::PlayerConfigurationMap().RemoveConfigurationWithDbConnection(name, *db_);
    }
    Status MoveToInventory(const std::string& location, const std::vector<MetalLine>& lines) override {
        // Calling an empty std::function throws, so each hook is tested first and its absence
        // becomes an ordinary error.
        if (!hooks_.moveWithDb) return fail("inventory service not available");
        return hooks_.moveWithDb(location, lines, *db_);
    }
    Status DropItem(const std::string& location, const std::string& code, int64_t quantity) override {
        if (!hooks_.dropWithDb) return fail("inventory service not available");
        return hooks_.dropWithDb(location, code, quantity, *db_);
    }
    Result<LocationInfo> AddVehicleLocation(int64_t maxCapacity) override {
        if (!hooks_.addVehicleLocation) return fail("inventory service not available");
        return hooks_.addVehicleLocation(maxCapacity, *db_);
    }
    Status RemoveAllInventory(const std::string& location) override {
        if (!hooks_.removeAllWithDb) return fail("inventory service not available");
        return hooks_.removeAllWithDb(location, *db_);
    }
    Status MoveToInventoryOverAllocated(const std::string& location, const std::vector<MetalLine>& lines) override {
        if (!hooks_.moveOverWithDb) return fail("inventory service not available");
        return hooks_.moveOverWithDb(location, lines, *db_);
    }
    // Refuses anything but a vehicle's location, so a city cannot be deleted by a wrong code. The
    // contents go before the location itself because they refer to it by ID. If the second
    // deletion fails, the first is undone only when the transaction is rolled back, so the caller
    // must not commit after an error.
    Status DeleteVehicleLocation(const std::string& code) override {
        auto loc = tdb::maps::InvLocationMap().GetLocationByCode(code);
        if (!loc || loc->Type != "VEHICLE") return fail("cannot find such inventory location:" + utils::Quoted(code));
        if (auto s = db_->Inventory.Where("InventoryLocationID", "=", loc->ID).Delete(); !s) return fail(s.error());
        if (auto s = db_->InventoryLocation.Where("ID", "=", loc->ID).Delete(); !s) return fail(s.error());
        return {};
    }
    // On a borrowed unit this reports success without writing anything; the changes become final
    // only with the caller's own commit.
    Status Commit() override { return owned_ ? owned_->CommitTran() : Status{}; }

private:
    // A reference, not a copy: the hooks must live longer than the transaction.
    const LiveGameHooks& hooks_;
    std::unique_ptr<tdb::AppDatabase> owned_;
    // The unit that the methods work on, either the owned one or the caller's. It is never deleted
    // through this pointer.
    tdb::AppDatabase* db_;
};

class LiveGameEnv final : public GameEnv {
public:
    explicit LiveGameEnv(LiveGameHooks hooks) : h_(std::move(hooks)) {}

    std::string GetConfiguration(const std::string& name) override {
        return tdb::maps::PlayerConfigurationMap().GetConfiguration(name);
    }
    std::vector<std::string> GetKeys() override { return tdb::maps::PlayerConfigurationMap().GetKeys(); }
    void SetConfiguration(const std::string& name, const std::string& value) override {
        tdb::maps::PlayerConfigurationMap().SetConfiguration(name, value);
    }
    void RemoveConfiguration(const std::string& name) override {
        tdb::maps::PlayerConfigurationMap().RemoveConfiguration(name);
    }
    // Opens a separate database unit for each transaction. Dropping the returned object without
    // calling Commit rolls its changes back.
    Result<std::unique_ptr<GameTx>> Begin() override {
        auto db = tdb::Open();
        if (!db) return fail(db.error());
        return std::unique_ptr<GameTx>(new LiveTx(h_, std::move(*db)));
    }

    std::optional<AssetTypeInfo> AssetType(const std::string& code) override {
        auto a = tdb::maps::AssetMap().GetAssetTypeByCode(code);
        if (!a) return std::nullopt;
        return toInfo(*a);
    }
    std::vector<AssetTypeInfo> AssetTypesObtainedBy(const std::string& obtained) override {
        std::vector<AssetTypeInfo> out;
        // Research assets come from a map kept for them, while other kinds need a scan over all
        // codes. The scan checks each lookup because a code from the key list may no longer have
        // an entry.
        if (obtained == "research") {
            for (const auto& [code, a] : tdb::maps::AssetMap().GetAssetResearchMap()) out.push_back(toInfo(a));
        } else {
            for (const auto& code : tdb::maps::AssetMap().GetKeys()) {
                auto a = tdb::maps::AssetMap().GetAssetTypeByCode(code);
                if (a && a->Obtained == obtained) out.push_back(toInfo(*a));
            }
        }
        return out;
    }
    std::optional<LocationInfo> Location(const std::string& code) override {
        auto loc = tdb::maps::InvLocationMap().GetLocationByCode(code);
        if (!loc) return std::nullopt;
        // The last field tells whether the location is a city, derived here from its type text.
        return LocationInfo{loc->Code, loc->Label, loc->AvailableOre, loc->Type == "CITY"};
    }

    int64_t HeldQuantity(const std::string& location, const std::string& code) override {
        auto item = tdb::maps::InventoryMap().GetInventoryItemByAssetCode(location, code);
        // An asset the location does not hold counts as 0, so callers need no separate check for a
        // missing item.
        return item ? item->Quantity : 0;
    }
    bool IsFreeCapacitySufficient(const std::string& location, double volume) override {
        return tdb::maps::InvLocationMap().IsFreeCapacitySuficient(location, volume);
    }
    Status MoveToInventory(const std::string& location, const std::vector<MetalLine>& lines) override {
        if (!h_.move) return fail("inventory service not available");
        return h_.move(location, lines);
    }
    void EmitEvent(const std::string& code, int64_t quantity) override {
        // Events are notifications without a result, so a missing hook silently drops them. The
        // snack methods and the two cache signals below follow the same rule.
        if (h_.emitEvent) h_.emitEvent(code, quantity);
    }
    // Without a hook the player counts as tier 0.
    int64_t PlayerTier() override { return h_.playerTier ? h_.playerTier() : 0; }
    Status FireAchievement(const std::string& code) override {
        if (!h_.fireAchievement) return fail("achievements not available");
        return h_.fireAchievement(code);
    }
    Result<int64_t> BestHeight() override {
        if (!h_.bestHeight) return fail("player wallet not initialized, check if you are running regular node");
        return h_.bestHeight();
    }
    // A missing hook reads as not synced, so rules that wait for a synced node keep waiting.
    bool IsFullySynced() override { return h_.isFullySynced && h_.isFullySynced(); }

    void AddSnackWorkStarted(const std::string& l, const std::string& c, const std::string& f) override {
        if (h_.workStarted) h_.workStarted(l, c, f);
    }
    void AddSnackWorkCanceled(const std::string& l, const std::string& c, const std::string& f) override {
        if (h_.workCanceled) h_.workCanceled(l, c, f);
    }
    void AddSnackWorkCanceledErr(const std::string& l, const std::string& c, const std::string& f,
                                 const std::string& r) override {
        if (h_.workCanceledErr) h_.workCanceledErr(l, c, f, r);
    }
    void AddSnackWorkCompleted(const std::string& c, const std::string& f) override {
        if (h_.workCompleted) h_.workCompleted(c, f);
    }
    void AddMineWorkCompleted(const std::string& c, int64_t n, int64_t l) override {
        if (h_.mineCompleted) h_.mineCompleted(c, n, l);
    }
    void MarkWorldDirty() override {
        if (h_.markWorldDirty) h_.markWorldDirty();
    }
    void DropNewsFeedCache() override {
        if (h_.dropNewsFeedCache) h_.dropNewsFeedCache();
    }

private:
    LiveGameHooks h_;
};

}  // namespace

std::shared_ptr<GameEnv> makeLiveGameEnv(LiveGameHooks hooks) { return std::make_shared<LiveGameEnv>(std::move(hooks)); }

// For work that must join a transaction the caller already has open. Both the hooks and the
// database unit are held by reference and must outlive the result. Dropping the result neither
// commits nor rolls back.
std::unique_ptr<GameTx> makeUnitTx(const LiveGameHooks& hooks, tdb::AppDatabase& db) {
    return std::make_unique<LiveTx>(hooks, db);
}

}  // namespace tlk::game
