// The game environment with its state on the real encrypted database: the
// player configuration in the CONFIGURATION table and warehouse quantities in
// the INVENTORY table, written through units of work and real transactions
// (a rollback undoes them). Catalogue, locations, chain, toasts and events
// come from an in-memory FakeGameEnv. Needs a started store (TdbFixture).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_game_env.h"
#include "tdb/store.h"

namespace tlk::test {

class DbGameEnv final : public game::GameEnv {
public:
    DbGameEnv();

    FakeGameEnv& base() { return *base_; }

    std::string GetConfiguration(const std::string& name) override;
    std::vector<std::string> GetKeys() override;
    void SetConfiguration(const std::string& name, const std::string& value) override;
    void RemoveConfiguration(const std::string& name) override;
    Result<std::unique_ptr<game::GameTx>> Begin() override;
    std::optional<game::AssetTypeInfo> AssetType(const std::string& code) override { return base_->AssetType(code); }
    std::vector<game::AssetTypeInfo> AssetTypesObtainedBy(const std::string& obtained) override {
        return base_->AssetTypesObtainedBy(obtained);
    }
    std::optional<game::LocationInfo> Location(const std::string& code) override { return base_->Location(code); }
    int64_t HeldQuantity(const std::string& location, const std::string& code) override;
    bool IsFreeCapacitySufficient(const std::string& location, double volume) override;
    Status MoveToInventory(const std::string& location, const std::vector<game::MetalLine>& lines) override;
    void EmitEvent(const std::string& code, int64_t quantity) override { base_->EmitEvent(code, quantity); }
    int64_t PlayerTier() override { return base_->PlayerTier(); }
    Status FireAchievement(const std::string& code) override { return base_->FireAchievement(code); }
    Result<int64_t> BestHeight() override { return base_->BestHeight(); }
    bool IsFullySynced() override { return base_->IsFullySynced(); }
    void AddSnackWorkStarted(const std::string& l, const std::string& c, const std::string& f) override {
        base_->AddSnackWorkStarted(l, c, f);
    }
    void AddSnackWorkCanceled(const std::string& l, const std::string& c, const std::string& f) override {
        base_->AddSnackWorkCanceled(l, c, f);
    }
    void AddSnackWorkCanceledErr(const std::string& l, const std::string& c, const std::string& f,
                                 const std::string& r) override {
        base_->AddSnackWorkCanceledErr(l, c, f, r);
    }
    void AddSnackWorkCompleted(const std::string& c, const std::string& f) override {
        base_->AddSnackWorkCompleted(c, f);
    }
    void AddMineWorkCompleted(const std::string& c, int64_t n, int64_t l) override {
        base_->AddMineWorkCompleted(c, n, l);
    }
    void MarkWorldDirty() override { base_->MarkWorldDirty(); }
    void DropNewsFeedCache() override { base_->DropNewsFeedCache(); }

    void setHeld(const std::string& location, const std::string& code, int64_t quantity);
    void setCapacity(const std::string& location, double capacity) { base_->setCapacity(location, capacity); }
    // The next commit is turned into a rollback and reported as failed.
    bool failNextCommit = false;

    // Ids the INVENTORY rows use for a location and an asset code.
    int32_t locationId(const std::string& code);
    int32_t assetId(const std::string& code);
    std::string assetCode(int32_t id);

private:
    std::shared_ptr<FakeGameEnv> base_ = std::make_shared<FakeGameEnv>();
    std::mutex idsMu_;
    std::map<std::string, int32_t> locationIds_;
    std::map<std::string, int32_t> assetIds_;
    std::map<std::string, double> capacity_;
};

// Reads and writes of configuration and inventory on one unit of work.
namespace dbenv {
Result<std::optional<tdb::models::DbConfiguration>> findConfiguration(tdb::AppDatabase& db, const std::string& name);
Status setConfiguration(tdb::AppDatabase& db, const std::string& name, const std::string& value);
Status removeConfiguration(tdb::AppDatabase& db, const std::string& name);
Status addQuantity(DbGameEnv& env, tdb::AppDatabase& db, const std::string& location, const std::string& code,
                   int64_t delta, bool checkCapacity);
}  // namespace dbenv

}  // namespace tlk::test
