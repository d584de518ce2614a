// A small game on the real encrypted database in a temporary folder: a
// player, a catalogue of a few assets (metals, fish, two melds, salvage, an
// expansion box, packs, a boat, a real-token asset), three locations (the lake
// "SAT-LAKE" as home with room 100, the city "FE" with room 50, the city "AL"
// with room 10), the achievement types the inventory grants, and the fake
// wallet with a synced chain. One world at a time (the store is process-wide).
#pragma once

#include <cstdint>
#include <string>

#include "support/fake_wallet.h"
#include "support/tdb_fixture.h"

namespace tlk::test {

// Empties every table cache of the process: the caches outlive a database,
// so each new one starts with empty caches.
void resetCaches();

class FakeGameWorld {
public:
    FakeGameWorld();
    ~FakeGameWorld();

    int32_t playerId() const { return playerId_; }
    FakeWallet& wallet() { return wallet_.wallet(); }

    // Puts items at a location without the limit check (rows and volume).
    void give(const std::string& location, const std::string& code, int64_t quantity);
    // The stored quantity (0 without a row) and used volume, read from the table.
    int64_t stored(const std::string& location, const std::string& code) const;
    bool hasRow(const std::string& location, const std::string& code) const;
    double usedVolume(const std::string& location) const;
    double maxVolume(const std::string& location) const;
    // Adds a boat location with the given room; returns its code.
    std::string addBoat(double maxCapacity);
    // Waits until every table-change notice has reached the caches.
    static void settle();

private:
    TdbFixture db_;
    ScopedCurrentWallet wallet_;
    int32_t playerId_ = 0;
};

}  // namespace tlk::test
