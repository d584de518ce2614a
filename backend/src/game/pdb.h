// The peer boat database: in memory, the boats on sea routes, own and
// announced by peers. A boat's journey is a chain: the entry announced at
// departure, and at most one later entry with its state after a fight. A
// chain is known by its first entry's boat hash. Journeys store and announce
// their entries here; docking reads a journey's last entry and drops the
// chain; hunts pick their targets and ask for fight locks; the fights in
// which the player's boats took part are kept as fight records.
//
// Start runs three tasks: the listener of the incoming peer queues, the sync
// request and the house cleaning. Their single steps (listenOnce, cleanOnce)
// are public so that tests drive them.
//
// Every operation takes pdbLock for its reads and writes and releases it
// before it sleeps, sends or waits on a queue; no task takes it twice, and
// callers receive copies. Peer input is bounded before it is stored: entries
// are checked field by field, chains are capped per sender and in all, and a
// post-fight entry must agree with its predecessor and its own fight log.
// Any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "game/event_poll_hooks.h"
#include "game/fight_log.h"
#include "game/world_clock.h"
#include "p2p/api_layer.h"

namespace tlk::game {

class GameEnv;

struct ChainEntry {
    int32_t EntryID = 0;
    int64_t EntryTime = 0;  // Unix seconds a first entry was stored; 0 on successors
    std::shared_ptr<p2p::BoatEntry> Boat;
    std::shared_ptr<ChainEntry> NextEntry;
    std::string FirstEntryHash;
};

// A fight of one of the player's boats, as the frontend shows it.
struct FightContainer {
    std::string WinnerVehicleName;
    std::string LooserVehicleName;
    std::string WinnerPlayerName;
    std::string LooserPlayerName;
    std::string WinnerVehicleCode;
    std::string LooserVehicleCode;
    std::string YouAre;  // "WINNER" or "LOOSER"
    FightLog Log;
    int64_t FightAtTime = 0;
    std::string VehicleCodeToDestroy;
    std::string RouteFrom;
    std::string RouteTo;
    std::string OwnProfession;
};

nlohmann::ordered_json toJson(const FightContainer& fight);

struct FightSpoilForFrontend {
    std::string AssetCode;
    std::string AssetImage;
    std::string AssetLabel;
    std::string AssetDescription;
    int64_t Quantity = 0;
    int64_t AssetTier = 0;
    double AssetVolume = 0;
};

nlohmann::ordered_json toJson(const std::vector<FightSpoilForFrontend>& spoils);

// The boat hash's inventory text: [{"Code":..,"Quantity":..,"Tier":..}], each
// key left out when empty or 0; "null" without cargo.
std::string boatHashInventoryJson(const p2p::BoatEntry& entry);

// Fight-lock verdicts.
inline constexpr int kLockDenied = 1;
inline constexpr int kLockAllowed = 2;
inline constexpr int kLockTimeout = 3;

// Bounds on what peers may make this node hold.
inline constexpr std::size_t kMaxChainsPerSender = 256;
inline constexpr std::size_t kMaxChains = 50'000;
inline constexpr std::size_t kMaxAnswersPerTarget = 64;
inline constexpr std::size_t kMaxAnswerTargets = 10'000;
inline constexpr int64_t kAnswerLifetimeSeconds = 3'600;
inline constexpr std::size_t kMaxFightLogText = 16'384;
inline constexpr std::size_t kMaxCargoLines = 100;
inline constexpr std::size_t kMaxWeapons = 10;
inline constexpr std::size_t kMaxEntryText = 128;

// What the database reads of the rest of the game; each may be left empty
// (no sleeps' pauses come from a RealSleeper, no predicate says no, no
// height is an error).
struct PdbHooks {
    std::shared_ptr<Sleeper> sleeper;
    // The code names one of the player's inventory locations / boat locations.
    std::function<bool(const std::string&)> isMyLocation;
    std::function<bool(const std::string&)> isMyBoat;
    std::function<Result<int64_t>()> bestHeight;
};

// True when every bound on a peer's entry holds; `why` says which failed.
bool isBoatEntryWithinBounds(const p2p::BoatEntry& entry, std::string* why = nullptr);

class GameDatabase {
public:
    // api: the network layer at each use (null while it is not running).
    GameDatabase(std::function<std::shared_ptr<p2p::ApiLayer>()> api, std::shared_ptr<const Clock> clock,
                 PdbHooks hooks = {});
    ~GameDatabase();
    GameDatabase(const GameDatabase&) = delete;
    GameDatabase& operator=(const GameDatabase&) = delete;

    // Once: clears the chains and starts the listener, sync and cleaning
    // tasks. Later calls return at once.
    void Start();
    // Ends the tasks and waits for them (tests; the process never stops it).
    void Stop();
    bool isStarted() const;

    // RIPEMD-160 of SHA-256 over the boat code, the time, the route, this
    // node's peer id and the cargo, as 40 lower-case hex digits.
    Result<std::string> CalculateBoatHash(const p2p::BoatEntry& entry) const;

    // Stores an entry: a first entry starts its chain (once), a successor
    // follows the first entry it names. Not stored: logged and false.
    bool processBoatOnRoute(const p2p::BoatEntry& entry, bool own);
    // An own entry: hashed when it has no hash, stored with this node as its
    // sender, and a copy put on the outgoing boat queue (which may wait while
    // the queue is full).
    Status ProcessOwnBoatOnRoute(p2p::BoatEntry& entry, bool own);
    // The same without the announcement (after a restart).
    Status AddBoatEntryAfterRestart(p2p::BoatEntry entry);

    // The last entry of the chain keyed hash; none without a chain.
    std::optional<ChainEntry> getLastChainEntry(const std::string& hash) const;
    // The first entry with its successors and FirstEntryHash = hash.
    Result<ChainEntry> GetChainEntryViaTransactionHash(const std::string& hash) const;
    void RemoveBoatEntry(const std::string& hash);
    static p2p::BoatEntry CloneBoatEntry(const p2p::BoatEntry& entry) { return entry; }

    // Visits every chain as (first entry's boat, last entry's boat) in key
    // order, holding pdbLock: the visitor must not call back into the
    // database. It returns false to end the walk.
    void visitChains(const std::function<bool(const p2p::BoatEntry& first, const p2p::BoatEntry& last)>& visit) const;

    bool hasOtherThanOwnShipsInDb() const;
    std::size_t chainCount() const;

    // --- Tasks and their steps ---

    // Takes one message of the incoming queues (one of those that hold one,
    // at random) and handles it; false when all were empty.
    bool listenOnce();
    // One house-cleaning pass; returns the keys it removed.
    std::vector<std::string> cleanOnce();
    // The sync request: waits for the network, sends, and repeats every 30
    // seconds while no peer entry has arrived, until stop.
    void runSync(std::stop_token stop);

    // Asks the peers for a fight lock on target: kLockDenied, kLockAllowed
    // or kLockTimeout (after 21 seconds of the sleeper).
    int LockTheFishermansBoat(const p2p::BoatEntry& own, const p2p::BoatEntry& target, std::stop_token stop = {});
    // The verdict of the answers stored for a target hash: 0 none yet.
    int getLockingQueryResult(const std::string& targetHash) const;

    // --- Fight records ---

    // Records a fight of one of the player's boats (the storing step's hold of
    // pdbLock is the caller's).
    void AddFightEntry(const FightLog& log, const std::string& routeStart, const std::string& routeDestination);
    // The next fight to show, once the chain has reached its block; one at a time.
    std::optional<FightEntryKey> GetNextFightEntryKey();
    // The record; takes its key off the queue of fights to show.
    std::optional<FightContainer> GetFightEntry(const std::string& key);
    Result<std::vector<FightSpoilForFrontend>> GetFightSpoils(GameEnv& env, const std::string& key) const;
    // Destroys the player's sunk boat, grants the battle achievement and
    // allows the next fight to be offered.
    Status FinishCombat(GameEnv& env, const std::string& key);
    std::size_t fightCount() const;

private:
    struct StoredAnswer {
        p2p::FightLockChallengeResponse answer;
        int64_t receivedAt = 0;
    };

    // Computes the entry's hash when it has none.
    Status ensureHash(p2p::BoatEntry& entry) const;
    bool storeLocked(const p2p::BoatEntry& entry, bool own, bool stampOwnSender);
    std::shared_ptr<ChainEntry> findFirstLocked(const std::string& hash) const;
    bool isPlausibleSuccessorLocked(const p2p::BoatEntry& predecessor, const p2p::BoatEntry& entry,
                                    const std::optional<FightLog>& log) const;
    void addFightEntryLocked(const FightLog& log, const std::string& routeStart, const std::string& routeDestination);
    void eraseChainLocked(const std::string& hash);
    Result<int64_t> bestHeight() const;
    bool isMyLocation(const std::string& code) const;
    bool isMyBoat(const std::string& code) const;

    void handleBoatEntry(const p2p::BoatEntry& entry);
    void handleLockAnswer(const p2p::FightLockChallengeResponse& answer);
    void handleChallenge(p2p::RawMessageBeContainer& challenge);
    void handleSyncRequest(const p2p::RawMessageDbSyncContainer& request);

    void runListener(std::stop_token stop);
    void runCleaning(std::stop_token stop);

    std::function<std::shared_ptr<p2p::ApiLayer>()> api_;
    std::shared_ptr<const Clock> clock_;
    PdbHooks hooks_;

    mutable std::mutex pdbLock;
    std::map<std::string, std::shared_ptr<ChainEntry>> chainMap;
    std::map<std::string, std::shared_ptr<ChainEntry>> allPdbEntries;
    std::map<std::string, std::size_t> chainsBySender_;
    std::map<std::string, FightContainer> fightMap;
    std::deque<std::string> fightMapKeys;
    std::map<std::string, std::deque<StoredAnswer>> responseMap;
    bool isStarted_ = false;
    bool hasOtherThanOwnShips_ = false;
    bool fightShownToPlayer_ = true;

    std::vector<std::jthread> tasks_;
};

// The process's database over p2p::CurrentApiLayer(), the system clock, the
// player's inventory locations and the wallet's chain height.
GameDatabase& GameDb();

}  // namespace tlk::game
