// Boats, journeys and the peer boat database as the world clock's tick sees
// them, with a record of every call. A journey's stored form is
// {"hash":..,"start":..,"arrival":..,"done":..,"from":..,"to":..}; its
// completeness is the share of the blocks from start to arrival.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "game/world_clock_tick.h"

namespace tlk::test {

class FakeBoatWorld final : public game::BoatWorld {
public:
    Result<std::string> AddNewVehicleWithDbConn(const std::string& city, game::GameTx& tx) override;
    Result<game::BoatTakeBack> TakeBackVehicleWithDbConn(const std::string& boat, game::GameTx& tx) override;
    bool IsVehicleAtSea(const std::string& boat) override;
    void UpdateVehicleRepair(const std::string& boat, int64_t height) override;
    Status CompleteVehicleRepair(const std::string& boat) override;
    Status FixVehicleAnchoringPoints() override;
    Status DestroyVehicle(const std::string& boat) override;
    Result<game::Journey> RouteFromJson(const std::string& text) override;
    int64_t UpdateRouteCompleteness(game::Journey& journey, int64_t height) override;
    std::string RouteToJson(const game::Journey& journey) override;
    Status Dock(const std::string& boat, const game::ChainTail& tail) override;
    Status DockWithNoPdbEntry(const std::string& boat, const game::Journey& journey) override;
    Result<game::ChainTail> EntryFromVehicle(const std::string& boat, const game::Journey& journey) override;
    Result<std::optional<game::ChainTail>> LastChainEntry(const std::string& hash) override;
    bool HasChain(const std::string& hash) override;
    Status AddBoatEntryAfterRestart(const std::string& hash, const game::ChainTail& entry) override;
    void RemoveBoatEntry(const std::string& hash) override;
    void AddSnackVehicleHalfWayThere(const std::string& label, const std::string& start,
                                     const std::string& destination) override;
    void AddSnackVehicleDocked(const std::string& label, const std::string& place) override;

    // A stored journey value.
    static std::string routeJson(const std::string& hash, int64_t start, int64_t arrival, int64_t done = 0,
                                 const std::string& from = "AL", const std::string& to = "TI");

    // Controls.
    void setChain(const std::string& hash, std::optional<int64_t> lastHealth);
    bool failNewBoat = false;
    bool failDock = false;

    // Record: one line per call, e.g. "dock b1 hp=5", "destroy b1", "halfway Boat AL TI".
    std::vector<std::string> calls();
    int newBoats = 0;

private:
    void record(std::string line);
    std::mutex mu_;
    std::map<std::string, std::optional<int64_t>> chains_;
    std::vector<std::string> calls_;
};

}  // namespace tlk::test
