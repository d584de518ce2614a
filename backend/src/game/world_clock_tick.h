// The tick: advances every stored work item and every boat journey to one
// block height, and docks boats that arrive. Work items are collected through
// the facility rules of this package; boats, journeys and the peer boat
// database are reached through BoatWorld, which the boat package implements.
//
// Only the world clock's task calls Tick and dockTheShip.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "game/work.h"
#include "game/work_env.h"
#include "game/work_facility.h"
#include "game/world_clock.h"

namespace tlk::game {

// A boat's journey as the tick reads it; `route` is the boat package's own record.
struct Journey {
    std::string TransactionHash;
    int64_t ExpectedArrivalTime = 0;
    int64_t DistanceDone = 0;
    std::string StartName;        // name of the start point
    std::string DestinationName;  // name of the destination
    std::any route;
};

// The last entry of a journey's chain in the peer boat database.
struct ChainTail {
    int64_t HealthPoints = 0;
    std::any entry;
};

// Boats, journeys and the peer boat database, as the tick needs them.
class BoatWorld : public BoatFactory {
public:
    // Repairs.
    virtual void UpdateVehicleRepair(const std::string& boat, int64_t height) = 0;
    virtual Status CompleteVehicleRepair(const std::string& boat) = 0;
    virtual Status FixVehicleAnchoringPoints() = 0;
    virtual Status DestroyVehicle(const std::string& boat) = 0;

    // Journeys: the stored route, its completeness at a height (stored into
    // the journey's DistanceDone), and its stored form.
    virtual Result<Journey> RouteFromJson(const std::string& text) = 0;
    virtual int64_t UpdateRouteCompleteness(Journey& journey, int64_t height) = 0;
    virtual std::string RouteToJson(const Journey& journey) = 0;
    // Writes the journey's progress back under key while the boat is still
    // on it; a boat that docked or was destroyed meanwhile keeps no route.
    virtual void StoreRoute(GameEnv& env, const std::string& boat, const std::string& key, const Journey& journey) {
        (void)boat;
        if (!env.GetConfiguration(key).empty()) env.SetConfiguration(key, RouteToJson(journey));
    }

    // Docking with the last peer entry, or without one.
    virtual Status Dock(const std::string& boat, const ChainTail& tail) = 0;
    virtual Status DockWithNoPdbEntry(const std::string& boat, const Journey& journey) = 0;
    // The boat's own entry, built from its view, inventory and stored route,
    // wrapped as a chain entry without a next entry.
    virtual Result<ChainTail> EntryFromVehicle(const std::string& boat, const Journey& journey) = 0;

    // Peer boat database: the last entry of the chain of a journey's hash
    // (none when the chain has no entry); an error when there is no chain.
    virtual Result<std::optional<ChainTail>> LastChainEntry(const std::string& transactionHash) = 0;
    virtual bool HasChain(const std::string& transactionHash) = 0;
    virtual Status AddBoatEntryAfterRestart(const std::string& transactionHash, const ChainTail& entry) = 0;
    virtual void RemoveBoatEntry(const std::string& transactionHash) = 0;

    // Toasts about boats.
    virtual void AddSnackVehicleHalfWayThere(const std::string& label, const std::string& start,
                                             const std::string& destination) = 0;
    virtual void AddSnackVehicleDocked(const std::string& label, const std::string& place) = 0;
};

// Runs on the world clock's task after each tick's journeys, once the boats
// that arrived have docked: what waits for a boat in port is tried then.
// Empty removes it. Any thread may set it.
void setAfterJourneysHook(std::function<void()> hook);

class WorldTicker {
public:
    // uptimeSeconds: how long the game service has run (docking waits for
    // the peers to refill the database during the first 120 seconds).
    WorldTicker(std::shared_ptr<GameEnv> env, std::shared_ptr<BoatWorld> boats,
                std::function<int64_t()> uptimeSeconds);

    void Tick(int64_t height, bool catchingUp);
    Status dockTheShip(const std::string& boat, const Journey& journey);

    GameEnv& env() { return *env_; }
    BoatWorld& boats() { return *boats_; }

private:
    void workPass(const std::vector<std::string>& keys, int64_t height);
    void journeyPass(const std::vector<std::string>& keys, int64_t height, bool catchingUp);

    std::shared_ptr<GameEnv> env_;
    std::shared_ptr<BoatWorld> boats_;
    std::function<int64_t()> uptime_;
};

// The world clock's hooks over the game: the chain through the environment,
// "last-processed-block-height" in the player configuration, the ticker, and
// the cool-down timer through moveTimer.
class GameClockHooks final : public WorldClockHooks {
public:
    // The chain counts as reachable, and no toast says otherwise, without
    // chainUnreachable.
    GameClockHooks(std::shared_ptr<WorldTicker> ticker, std::function<void(int64_t)> moveTimer,
                   std::function<void()> waitForSyncNotice, std::function<bool()> chainUnreachable = {},
                   std::function<void()> noChainPeersNotice = {});

    bool IsFullySynced() override;
    Result<int64_t> BestHeight() override;
    int64_t LastProcessedHeight() override;
    void StoreLastProcessedHeight(int64_t height) override;
    void MoveTimerToNextBlock(int64_t height) override;
    void NoticeWaitForSync() override;
    bool ChainUnreachable() override;
    void NoticeNoChainPeers() override;
    void Tick(int64_t height, bool catchingUp) override;
    void AfterCatchUp(bool stepsRan) override;

private:
    std::shared_ptr<WorldTicker> ticker_;
    std::function<void(int64_t)> moveTimer_;
    std::function<void()> waitForSyncNotice_;
    std::function<bool()> chainUnreachable_;
    std::function<void()> noChainPeersNotice_;
};

}  // namespace tlk::game
