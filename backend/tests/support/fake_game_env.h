// An in-memory game environment: player configuration, catalogue (the
// facility levels and metals of the built-in catalogue and a few work
// items), city warehouses with capacities, transactions that apply on commit
// only, a settable chain height, and a record of toasts, events and
// achievements. Safe to use from the clock's thread and the test's.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "game/work_env.h"

namespace tlk::test {

class FakeGameEnv final : public game::GameEnv {
public:
    FakeGameEnv();

    // --- GameEnv ---
    std::string GetConfiguration(const std::string& name) override;
    std::vector<std::string> GetKeys() override;
    void SetConfiguration(const std::string& name, const std::string& value) override;
    void RemoveConfiguration(const std::string& name) override;
    Result<std::unique_ptr<game::GameTx>> Begin() override;
    std::optional<game::AssetTypeInfo> AssetType(const std::string& code) override;
    std::vector<game::AssetTypeInfo> AssetTypesObtainedBy(const std::string& obtained) override;
    std::optional<game::LocationInfo> Location(const std::string& code) override;
    int64_t HeldQuantity(const std::string& location, const std::string& code) override;
    bool IsFreeCapacitySufficient(const std::string& location, double volume) override;
    Status MoveToInventory(const std::string& location, const std::vector<game::MetalLine>& lines) override;
    void EmitEvent(const std::string& code, int64_t quantity) override;
    int64_t PlayerTier() override { return tier.load(); }
    Status FireAchievement(const std::string& code) override;
    Result<int64_t> BestHeight() override;
    bool IsFullySynced() override { return synced.load(); }
    void AddSnackWorkStarted(const std::string& label, const std::string& city, const std::string& facility) override;
    void AddSnackWorkCanceled(const std::string& label, const std::string& city, const std::string& facility) override;
    void AddSnackWorkCanceledErr(const std::string& label, const std::string& city, const std::string& facility,
                                 const std::string& reason) override;
    void AddSnackWorkCompleted(const std::string& city, const std::string& facility) override;
    void AddMineWorkCompleted(const std::string& city, int64_t blocksToNextStep, int64_t cycle) override;
    void MarkWorldDirty() override { dirtyMarks.fetch_add(1); }
    void DropNewsFeedCache() override { newsFeedDrops.fetch_add(1); }

    // --- Test controls ---
    std::atomic<int64_t> height{1000};
    std::atomic<bool> synced{true};
    std::atomic<bool> chainError{false};
    std::atomic<int64_t> tier{7};
    std::atomic<int> dirtyMarks{0};
    std::atomic<int> newsFeedDrops{0};
    // The next commit fails (and rolls back).
    std::atomic<bool> failNextCommit{false};

    void addAsset(game::AssetTypeInfo asset);
    void setHeld(const std::string& location, const std::string& code, int64_t quantity);
    int64_t held(const std::string& location, const std::string& code);
    // Volume a city's warehouse holds at most (default 100000).
    void setCapacity(const std::string& location, double capacity);
    void addLocation(game::LocationInfo location, double capacity);
    // Sets the facility's level key directly (no charge).
    void putFacility(const std::string& city, const std::string& type, int level);

    std::vector<std::string> toasts();
    std::vector<std::string> events();
    std::vector<std::string> achievements();
    std::map<std::string, std::string> config();

private:
    friend class FakeGameTx;
    double usedVolumeLocked(const std::string& location) const;
    double volumeOfLocked(const std::string& code) const;
    Status moveLocked(std::map<std::pair<std::string, std::string>, int64_t>& inventory, const std::string& location,
                      const std::vector<game::MetalLine>& lines) const;

    std::mutex mu_;
    std::map<std::string, std::string> config_;
    std::map<std::string, game::AssetTypeInfo> assets_;
    std::map<std::string, game::LocationInfo> locations_;
    std::map<std::string, double> capacity_;
    std::map<std::pair<std::string, std::string>, int64_t> inventory_;
    std::vector<std::string> toasts_;
    std::vector<std::string> events_;
    std::vector<std::string> achievements_;
};

}  // namespace tlk::test
