// The fishing boat that the shop sells: a paid order holding "fishing-boat"
// and the purchase with ore both make one new boat at the home location,
// inside the database transaction that records the sale. The boats belong to
// the game package; start-up installs them here once the game runs (tests
// install their own), and the same maker delivers the boat of an order that
// the inventory service completes later. Any thread.
#pragma once

#include "base/result.h"
#include "game/work_facility.h"

#include <memory>

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::shop {

// Installs the boats the shop makes its boats with, for the shop and for the
// inventory service's deliveries; null removes them.
void installBoatMaker(std::shared_ptr<game::BoatFactory> boats);

// One new boat at the home location on db, inside db's transaction; "no boat
// maker installed" before installBoatMaker.
Status makeFishingBoat(tdb::AppDatabase& db);

}  // namespace tlk::shop
