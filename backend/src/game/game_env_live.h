// The game environment over the process's stores: the player configuration,
// asset, property, location and inventory caches of package tdb/maps and
// transactions of the encrypted database. What those packages do not serve
// (inventory writes, inventory events, the player's tier, achievements, the
// chain height, toasts, the world view's flag) comes in as LiveGameHooks,
// which game_env_services.h fills from the inventory, progression, wallet and
// toast services.
//
// Any thread may call it.
#pragma once

#include <functional>
#include <memory>

#include "game/work_env.h"

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::game {

struct LiveGameHooks {
    // MoveToInventoryWithDbConn and a removal of held items on the caller's unit.
    std::function<Status(const std::string& location, const std::vector<MetalLine>&, tdb::AppDatabase&)> moveWithDb;
    std::function<Status(const std::string& location, const std::string& code, int64_t, tdb::AppDatabase&)>
        dropWithDb;
    // A new boat location on the caller's unit (the inventory service makes its code and name).
    std::function<Result<LocationInfo>(int64_t maxCapacity, tdb::AppDatabase&)> addVehicleLocation;
    // RemoveAllInventoryFromLocation and MoveToInventoryWithDbConnWithOverAllocation on the caller's unit.
    std::function<Status(const std::string& location, tdb::AppDatabase&)> removeAllWithDb;
    std::function<Status(const std::string& location, const std::vector<MetalLine>&, tdb::AppDatabase&)> moveOverWithDb;
    // MoveToInventory with a transaction of its own.
    std::function<Status(const std::string& location, const std::vector<MetalLine>&)> move;
    std::function<void(const std::string& code, int64_t quantity)> emitEvent;
    std::function<int64_t()> playerTier;
    std::function<Status(const std::string& code)> fireAchievement;
    std::function<Result<int64_t>()> bestHeight;
    std::function<bool()> isFullySynced;
    std::function<void(const std::string& label, const std::string& city, const std::string& facility)> workStarted;
    std::function<void(const std::string& label, const std::string& city, const std::string& facility)> workCanceled;
    std::function<void(const std::string& label, const std::string& city, const std::string& facility,
                       const std::string& reason)>
        workCanceledErr;
    std::function<void(const std::string& city, const std::string& facility)> workCompleted;
    std::function<void(const std::string& city, int64_t blocksToNextStep, int64_t cycle)> mineCompleted;
    std::function<void()> markWorldDirty;
    std::function<void()> dropNewsFeedCache;
};

// A hook left empty fails (writes, reads of the chain) or does nothing (notices).
std::shared_ptr<GameEnv> makeLiveGameEnv(LiveGameHooks hooks);

// A transaction over the caller's unit, inside the caller's database
// transaction: it neither begins nor commits (its Commit does nothing), so
// what is written through it stands or falls with the caller's commit. The
// hooks must outlive it.
std::unique_ptr<GameTx> makeUnitTx(const LiveGameHooks& hooks, tdb::AppDatabase& db);

}  // namespace tlk::game
