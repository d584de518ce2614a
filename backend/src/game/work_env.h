// What facilities, work and the world clock need from the rest of the
// backend: the player configuration store, database transactions, the asset
// and location catalogues, the inventory, progression, the chain height, the
// toast store and the world view's dirty flag. The game service installs an
// implementation over those packages; tests use an in-memory one.
//
// Implementations must be safe to call from any thread: the world clock's
// task and the exports' threads use them at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tlk::game {

// An asset type of the catalogue, as the game rules read it.
struct AssetTypeInfo {
    int32_t ID = 0;
    std::string Code;
    std::string Label;
    std::string Image;
    std::string Description;
    std::string Obtained;  // "factory", "research", ...
    int64_t Tier = 0;
    double Volume = 0;
    std::map<std::string, std::string> Properties;

    // A property as text ("0" when absent) and as an integer (0 when absent or not a number).
    std::string property(const std::string& name) const;
    int64_t intProperty(const std::string& name) const;
    double realProperty(const std::string& name) const;
};

// An inventory location: a city's warehouse, the lake, or a boat's hold.
struct LocationInfo {
    std::string Code;
    std::string Label;
    std::string AvailableOre;  // the ore a mine here produces; "" when none
    bool IsCity = false;       // a harbour city (its code is a city code)
};

// One line of an inventory move.
struct MetalLine {
    std::string Code;
    int64_t Quantity = 0;
};

// One database transaction. Nothing written through it is kept unless Commit
// succeeds; destroying it uncommitted rolls back.
class GameTx {
public:
    virtual ~GameTx() = default;
    virtual Status SetConfiguration(const std::string& name, const std::string& value) = 0;
    virtual Status RemoveConfiguration(const std::string& name) = 0;
    // Adds items to a location within its capacity (the inventory's
    // MoveToInventoryWithDbConn, which queues an event for the first line
    // once the transaction has committed).
    virtual Status MoveToInventory(const std::string& location, const std::vector<MetalLine>& lines) = 0;
    // Removes a quantity of an item from a location; fails, changing nothing,
    // when the location holds less (a charge never takes less than its price).
    virtual Status DropItem(const std::string& location, const std::string& code, int64_t quantity) = 0;
    // A new boat location (hold) with its generated code and label.
    virtual Result<LocationInfo> AddVehicleLocation(int64_t maxCapacity) = 0;
    // Empties a location (a docking boat's hold).
    virtual Status RemoveAllInventory(const std::string& location) = 0;
    // Adds items regardless of the location's capacity (a docking boat's cargo).
    virtual Status MoveToInventoryOverAllocated(const std::string& location, const std::vector<MetalLine>& lines) = 0;
    // Deletes a boat location with every line of its hold.
    virtual Status DeleteVehicleLocation(const std::string& code) = 0;
    virtual Status Commit() = 0;
};

class GameEnv {
public:
    virtual ~GameEnv() = default;

    // Player configuration store.
    virtual std::string GetConfiguration(const std::string& name) = 0;
    virtual std::vector<std::string> GetKeys() = 0;
    virtual void SetConfiguration(const std::string& name, const std::string& value) = 0;
    virtual void RemoveConfiguration(const std::string& name) = 0;

    // A new transaction on a connection of its own.
    virtual Result<std::unique_ptr<GameTx>> Begin() = 0;

    // Catalogues.
    virtual std::optional<AssetTypeInfo> AssetType(const std::string& code) = 0;
    virtual std::vector<AssetTypeInfo> AssetTypesObtainedBy(const std::string& obtained) = 0;
    virtual std::optional<LocationInfo> Location(const std::string& code) = 0;

    // Inventory.
    virtual int64_t HeldQuantity(const std::string& location, const std::string& code) = 0;
    virtual bool IsFreeCapacitySufficient(const std::string& location, double volume) = 0;
    // A move in a transaction of its own; one inventory event per line after the commit.
    virtual Status MoveToInventory(const std::string& location, const std::vector<MetalLine>& lines) = 0;
    virtual void EmitEvent(const std::string& code, int64_t quantity) = 0;

    // Progression: the tier service's level, or 7 with 77 or more melds.
    virtual int64_t PlayerTier() = 0;
    virtual Status FireAchievement(const std::string& code) = 0;

    // The light chain client through the current wallet.
    virtual Result<int64_t> BestHeight() = 0;
    virtual bool IsFullySynced() = 0;

    // Toasts.
    virtual void AddSnackWorkStarted(const std::string& label, const std::string& city, const std::string& facility) = 0;
    virtual void AddSnackWorkCanceled(const std::string& label, const std::string& city, const std::string& facility) = 0;
    virtual void AddSnackWorkCanceledErr(const std::string& label, const std::string& city,
                                         const std::string& facility, const std::string& reason) = 0;
    virtual void AddSnackWorkCompleted(const std::string& city, const std::string& facility) = 0;
    virtual void AddMineWorkCompleted(const std::string& city, int64_t blocksToNextStep, int64_t cycle) = 0;

    // The world view must be rebuilt; the news feed's cached view is stale.
    virtual void MarkWorldDirty() = 0;
    virtual void DropNewsFeedCache() = 0;
};

// The process's environment, installed by the game service at start-up;
// null before. Any thread.
std::shared_ptr<GameEnv> gameEnv();
void setGameEnv(std::shared_ptr<GameEnv> env);

}  // namespace tlk::game
