// The fishing boat that the shop sells: a paid order holding "fishing-boat"
// and the purchase with ore both make one new boat at the home location,
// inside the database transaction that records the sale. The boats belong to
// the game package; start-up installs them here once the game runs (tests
// install their own), and the same maker delivers the boat of an order that
// the inventory service completes later. An undone purchase takes its boat
// back through them; what it could not take yet (a boat at sea) is tried
// again after every tick of the world clock, once arriving boats docked.
// Any thread.
#pragma once

#include "base/result.h"
#include "game/work_facility.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::shop {

// Installs the boats the shop makes its boats with, for the shop and for the
// inventory service's deliveries; null removes them.
void installBoatMaker(std::shared_ptr<game::BoatFactory> boats);

// One new boat at the home location on db, inside db's transaction, named by
// its code; "no boat maker installed" before installBoatMaker.
Result<std::string> makeFishingBoat(tdb::AppDatabase& db);
// Takes back, inside db's transaction, a boat whose purchase was undone,
// or says why not (see game::TakeBackVehicleWithDbConn).
Result<game::BoatTakeBack> takeBackFishingBoat(tdb::AppDatabase& db, const std::string& boat);

// The player's boats as an undone purchase finds them while it takes its
// goods back. The lock of the boats' state is only tried, since the caller
// holds a database transaction for which a boat change may be waiting;
// while it is held, no boat docks, sails or changes its hold.
struct HeldBoats {
    std::unique_lock<std::recursive_mutex> lock;
    std::vector<std::string> inPort, atSea;
};
HeldBoats holdBoats();

}  // namespace tlk::shop
