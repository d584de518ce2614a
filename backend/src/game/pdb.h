// The peer boat database: in memory, the boats on sea routes, own and
// announced by peers. A boat's journey is a chain: the entry announced at
// departure, and at most one later entry with its state after a fight. A
// chain is known by its first entry's boat hash. Journeys store and announce
// their entries here; docking reads a journey's last entry and drops the
// chain.
//
// This holds the store itself; the listener, sync, house cleaning and fight
// locks build on it. Every operation takes pdbLock for its reads and writes
// and releases it before it waits on a queue; callers receive copies.
// Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "p2p/api_layer.h"

namespace tlk::game {

struct ChainEntry {
    int32_t EntryID = 0;
    int64_t EntryTime = 0;  // Unix seconds a first entry was stored; 0 on successors
    std::shared_ptr<p2p::BoatEntry> Boat;
    std::shared_ptr<ChainEntry> NextEntry;
    std::string FirstEntryHash;
};

// The boat hash's inventory text: [{"Code":..,"Quantity":..,"Tier":..}], each
// key left out when empty or 0; "null" without cargo.
std::string boatHashInventoryJson(const p2p::BoatEntry& entry);

class GameDatabase {
public:
    // api: the network layer at each use (null while it is not running).
    GameDatabase(std::function<std::shared_ptr<p2p::ApiLayer>()> api, std::shared_ptr<const Clock> clock);

    // Once: clears the chains. Later calls return at once.
    void Start();
    bool isStarted() const;

    // RIPEMD-160 of SHA-256 over the boat code, the time, the route, this
    // node's peer id and the cargo, as 40 lower-case hex digits.
    Result<std::string> CalculateBoatHash(const p2p::BoatEntry& entry) const;

    // Stores an entry: a first entry starts its chain (once), a successor
    // follows the first entry it names. Not stored: logged and false.
    bool processBoatOnRoute(const p2p::BoatEntry& entry, bool own);
    // An own entry: hashed when it has no hash, stored, and put on the
    // outgoing boat queue (which may wait while the queue is full).
    Status ProcessOwnBoatOnRoute(p2p::BoatEntry& entry, bool own);
    // The same without the announcement (after a restart).
    Status AddBoatEntryAfterRestart(p2p::BoatEntry entry);

    // The last entry of the chain keyed hash; none without a chain.
    std::optional<ChainEntry> getLastChainEntry(const std::string& hash) const;
    // The first entry with its successors and FirstEntryHash = hash.
    Result<ChainEntry> GetChainEntryViaTransactionHash(const std::string& hash) const;
    void RemoveBoatEntry(const std::string& hash);
    static p2p::BoatEntry CloneBoatEntry(const p2p::BoatEntry& entry) { return entry; }

    bool hasOtherThanOwnShipsInDb() const;
    std::size_t chainCount() const;

private:
    // Computes the entry's hash when it has none.
    Status ensureHash(p2p::BoatEntry& entry) const;
    std::shared_ptr<ChainEntry> findFirstLocked(const std::string& hash) const;

    std::function<std::shared_ptr<p2p::ApiLayer>()> api_;
    std::shared_ptr<const Clock> clock_;
    mutable std::mutex pdbLock;
    std::map<std::string, std::shared_ptr<ChainEntry>> chainMap;
    std::map<std::string, std::shared_ptr<ChainEntry>> allPdbEntries;
    bool isStarted_ = false;
    bool hasOtherThanOwnShips_ = false;
};

// The process's database over p2p::CurrentApiLayer() and the system clock.
GameDatabase& GameDb();

}  // namespace tlk::game
