/*
 * Adapts the boat, journey, peer database and snack functions to the BoatWorld interface. Calls
 * mostly pass straight through with the held environment; the work done here is the wrapping of
 * types. A TravelRoute travels inside a Journey and a ChainEntry inside a ChainTail, both as
 * std::any, and the methods that need them cast them back and handle a record that holds something
 * else. Failures of the wrapped calls are handed on as errors.
 */
#include "game/boat_world.h"

#include "game/boats.h"
#include "game/journeys.h"
#include "log/log.h"
#include "snacks/snacks.h"
#include "utils/quoted.h"

namespace tlk::game {

namespace {

// Copies the figures the caller reads directly beside a full copy of the route, so the two must be
// changed together; see UpdateRouteCompleteness.
Journey journeyOf(const TravelRoute& r) {
    return {r.TransactionHash, r.ExpectedArrivalTime, r.DistanceDone, r.StartPointName, r.DestinationPointName, r};
}

// Null when the journey carries no TravelRoute; the callers test for it.
const TravelRoute* routeOf(const Journey& j) { return std::any_cast<TravelRoute>(&j.route); }

// An entry without a boat counts as having 0 health points.
ChainTail tailOf(const ChainEntry& e) { return {e.Boat ? e.Boat->HealthPoints : 0, e}; }

class ServiceBoatWorld final : public BoatWorld {
public:
    ServiceBoatWorld(std::shared_ptr<GameEnv> env, GameDatabase& pdb) : env_(std::move(env)), pdb_(pdb) {}

    Result<std::string> AddNewVehicleWithDbConn(const std::string& city, GameTx& tx) override {
        auto loc = game::AddNewVehicleWithDbConn(*env_, city, tx);
        if (!loc) return fail(loc.error());
        return loc->Code;
    }
    Result<BoatTakeBack> TakeBackVehicleWithDbConn(const std::string& boat, GameTx& tx) override {
        return game::TakeBackVehicleWithDbConn(*env_, boat, tx);
    }
    bool IsVehicleAtSea(const std::string& boat) override { return game::isVehicleOnRoute(*env_, boat); }
    void UpdateVehicleRepair(const std::string& boat, int64_t) override { game::UpdateVehicleRepair(*env_, boat); }
    Status CompleteVehicleRepair(const std::string& boat) override { return game::CompleteVehicleRepair(*env_, boat); }
    Status FixVehicleAnchoringPoints() override { return game::FixVehicleAnchoringPoints(*env_); }
    Status DestroyVehicle(const std::string& boat) override { return game::DestroyVehicle(*env_, boat); }

    Result<Journey> RouteFromJson(const std::string& text) override {
        auto r = game::RouteFromJson(text);
        if (!r) return fail(r.error());
        return journeyOf(*r);
    }
    // The cast yields a pointer into the journey, so the carried route advances and DistanceDone
    // is then copied from it. Without a route the distance stays as it was.
    int64_t UpdateRouteCompleteness(Journey& journey, int64_t height) override {
        auto* r = std::any_cast<TravelRoute>(&journey.route);
        if (!r) return journey.DistanceDone;
        journey.DistanceDone = r->UpdateCompleteness(height);
        return journey.DistanceDone;
    }
    std::string RouteToJson(const Journey& journey) override {
        const auto* r = routeOf(journey);
        return r ? r->ToStoredJson() : "";
    }
    // The lock keeps the base class's store from running amid another thread's change to a boat.
    // The mutex is recursive, so a caller already holding it may enter.
    void StoreRoute(GameEnv& env, const std::string& boat, const std::string& key, const Journey& journey) override {
        std::lock_guard lock(boatStateMutex());
        BoatWorld::StoreRoute(env, boat, key, journey);
    }

    // The pointer is null when the tail carries no ChainEntry, and is passed on as such.
    Status Dock(const std::string& boat, const ChainTail& tail) override {
        const auto* e = std::any_cast<ChainEntry>(&tail.entry);
        return game::Dock(*env_, pdb_, boat, e);
    }
    Status DockWithNoPdbEntry(const std::string& boat, const Journey&) override {
        return game::DockWithNoPdbEntry(*env_, boat);
    }
    Result<ChainTail> EntryFromVehicle(const std::string& boat, const Journey& journey) override {
        const auto* r = routeOf(journey);
        if (!r) return fail("the journey of vehicle " + utils::Quoted(boat) + " has no route");
        // This load also applies the cheat limits, so a boat that breaks them gets no entry.
        auto view = LoadVehicleByCode(*env_, boat);
        if (!view) return fail(view.error());
        ChainEntry e;
        e.Boat = std::make_shared<p2p::BoatEntry>(getBoatEntryFromVehicle(*view, view->Inventory, *r));
        e.Boat->TransactionHash = r->TransactionHash;
        // The new entry begins its own chain, so its first hash is its own transaction's hash.
        e.FirstEntryHash = r->TransactionHash;
        return tailOf(e);
    }

    Result<std::optional<ChainTail>> LastChainEntry(const std::string& hash) override {
        auto first = pdb_.GetChainEntryViaTransactionHash(hash);
        if (!first) return fail(first.error());
        // Points into the chain owned by first, which must live until tailOf has copied the entry.
        // A last entry without a boat gives an empty answer, not an error.
        const ChainEntry* last = &*first;
        while (last->NextEntry) last = last->NextEntry.get();
        if (!last->Boat) return std::optional<ChainTail>();
        return std::optional<ChainTail>(tailOf(*last));
    }
    bool HasChain(const std::string& hash) override { return pdb_.getLastChainEntry(hash).has_value(); }
    Status AddBoatEntryAfterRestart(const std::string& hash, const ChainTail& tail) override {
        const auto* e = std::any_cast<ChainEntry>(&tail.entry);
        if (!e || !e->Boat) return fail("no boat entry to add");
        // A copy, because the tail shares its boat entry through a pointer: setting the hash on
        // the original would change it for the other holders.
        p2p::BoatEntry entry = *e->Boat;
        entry.TransactionHash = hash;
        return pdb_.AddBoatEntryAfterRestart(std::move(entry));
    }
    void RemoveBoatEntry(const std::string& hash) override { pdb_.RemoveBoatEntry(hash); }

    void AddSnackVehicleHalfWayThere(const std::string& label, const std::string& start,
                                     const std::string& destination) override {
        snacks::Service().AddSnackVehicleHalfWayThere(label, start, destination);
    }
    void AddSnackVehicleDocked(const std::string& label, const std::string& place) override {
        snacks::Service().AddSnackVehicleDocked(label, place);
    }

private:
    std::shared_ptr<GameEnv> env_;
    // Held by reference, so the database must outlive this object.
    GameDatabase& pdb_;
};

}  // namespace

std::shared_ptr<BoatWorld> makeBoatWorld(std::shared_ptr<GameEnv> env, GameDatabase& pdb) {
    return std::make_shared<ServiceBoatWorld>(std::move(env), pdb);
}

}  // namespace tlk::game
