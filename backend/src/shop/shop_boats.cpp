/*
 * Makes, takes back and lists the player's boats through one installed factory, kept with its game
 * hooks as a single immutable object. installBoatMaker swaps that object under makerMu, then sets
 * or clears the inventory service's maker and the after-journeys hook. Making and taking back both
 * run on a transaction built over the caller's db.
 */
#include "shop/shop_boats.h"

#include "chainmote/player_wallet.h"
#include "game/boats.h"
#include "game/game_env_live.h"
#include "game/game_env_services.h"
#include "game/world_clock_tick.h"
#include "inv/inventory_service.h"
#include "tdb/maps/inventory_map.h"

#include <mutex>

namespace tlk::shop {
namespace {

struct BoatMaker {
    std::shared_ptr<game::BoatFactory> boats;
    game::LiveGameHooks hooks;  // what a transaction over the caller's unit writes through
};

std::mutex makerMu;
std::shared_ptr<const BoatMaker> maker;  // guarded by makerMu

// What undone purchases left for later: a boat that docked is in port now.
void runLeftForLater() {
    if (auto wallet = std::dynamic_pointer_cast<chainmote::PlayerWallet>(chainmote::CurrentWallet()))
        wallet->RunLeftForLater();
}

}  // namespace

void installBoatMaker(std::shared_ptr<game::BoatFactory> boats) {
    // Read before boats is moved from: the move leaves it null, and the hooks below would then be
    // cleared.
    const bool installing = boats != nullptr;
    std::shared_ptr<const BoatMaker> next;
    if (installing) next = std::make_shared<const BoatMaker>(BoatMaker{std::move(boats), game::serviceGameHooks()});
    {
        std::lock_guard lock(makerMu);
        maker = std::move(next);
    }
    inv::setSalesOrderBoatMaker(installing ? inv::BoatMaker(makeFishingBoat) : inv::BoatMaker());
    game::setAfterJourneysHook(installing ? std::function<void()>(runLeftForLater) : std::function<void()>());
}

namespace {

// Returns a shared copy, so a call works outside makerMu and its factory and hooks outlive a
// replacement made meanwhile.
std::shared_ptr<const BoatMaker> installedMaker() {
    std::lock_guard lock(makerMu);
    return maker;
}

}  // namespace

Result<std::string> makeFishingBoat(tdb::AppDatabase& db) {
    auto m = installedMaker();
    if (!m) return fail("no boat maker installed");
    auto tx = game::makeUnitTx(m->hooks, db);
    return m->boats->AddNewVehicleWithDbConn("", *tx);
}

Result<game::BoatTakeBack> takeBackFishingBoat(tdb::AppDatabase& db, const std::string& boat) {
    auto m = installedMaker();
    if (!m) return fail("no boat maker installed");
    auto tx = game::makeUnitTx(m->hooks, db);
    return m->boats->TakeBackVehicleWithDbConn(boat, *tx);
}

HeldBoats holdBoats() {
    // The lock may come back unowned and the lists are filled regardless, so takeBackNow checks
    // owns_lock before it relies on them.
    HeldBoats held{std::unique_lock(game::boatStateMutex(), std::try_to_lock), {}, {}};
    auto m = installedMaker();
    // With no maker installed, each boat counts as in port.
    for (const auto& boat : tdb::maps::InvLocationMap().GetVehicleLocations())
        (m && m->boats->IsVehicleAtSea(boat.Code) ? held.atSea : held.inPort).push_back(boat.Code);
    return held;
}

}  // namespace tlk::shop
