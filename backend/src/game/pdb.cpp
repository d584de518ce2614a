/*
 * Keeps boats on sea routes as in-memory chains: a journey's first entry, with the latest accepted
 * post-fight entry behind it. Entries come from this node or, through the listener task, from
 * peers, and pass the checks in storeLocked. Lookups, lock challenges and sync answers read
 * chainMap, while allPdbEntries also keeps chains taken out of that map until cleaning erases
 * them. pdbLock guards this state, and methods ending in Locked expect it held. The sync task asks
 * peers for their boats; the cleaning task drops old or arrived chains and expired lock answers.
 */
#include "game/pdb.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "game/work_env.h"
#include "log/log.h"
#include "platform/bch/base58.h"
#include "platform/crypto/hash.h"
#include "platform/json/writer.h"
#include "tdb/maps/inventory_map.h"
#include "utils/utils.h"
#include "utils/quoted.h"

namespace tlk::game {

namespace {

using namespace std::chrono_literals;

// hash160 gives 20 bytes, which toHex writes as 40 characters.
constexpr std::size_t kHashLength = 40;
constexpr int32_t kSyncAnswerEntryType = 37;
constexpr int kDistanceKept = 30;
constexpr int64_t kChainLifetimeSeconds = 86'400;
constexpr int kLockReads = 20;
constexpr int32_t kMaxGrantsAnswered = 20;

// A deep copy: the caller's entries share nothing with the stored ones.
ChainEntry cloneChain(const ChainEntry& e) {
    ChainEntry out = e;
    // The member-wise copy above still shares its pointers with the stored chain, so the boat and
    // each later entry are copied anew. A caller can then use the result after pdbLock is
    // released.
    if (e.Boat) out.Boat = std::make_shared<p2p::BoatEntry>(*e.Boat);
    if (e.NextEntry) out.NextEntry = std::make_shared<ChainEntry>(cloneChain(*e.NextEntry));
    return out;
}

// The reference points into the chain and is good only as long as the chain is, so callers walking
// stored chains keep pdbLock while they use it.
const ChainEntry& lastOf(const ChainEntry& first) {
    const ChainEntry* last = &first;
    while (last->NextEntry) last = last->NextEntry.get();
    return *last;
}

bool isLowerHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Upper case is refused, which leaves one spelling per hash; the maps are keyed by this text.
bool isBoatHash(std::string_view s) { return s.size() == kHashLength && isLowerHex(s); }

// A text that names a peer: base58 that decodes.
bool isPeerId(const std::string& id) { return !id.empty() && id.size() <= kMaxEntryText && bch::base58Decode(id); }

// Lines with the same code are added up, so FE 3 and FE 4 compare as FE 7 and the way a cargo is
// split over lines does not matter.
std::map<std::string, int64_t> cargoByCode(const std::vector<p2p::FishingBoatInventory>& lines) {
    std::map<std::string, int64_t> out;
    for (const auto& l : lines) out[l.Code] += l.Quantity;
    return out;
}

}  // namespace

// This text goes into the boat hash, so the field order, the omitted empty or zero fields and the
// "null" for an empty hold all affect the hash. A line with code FE, quantity 5 and tier 0 becomes
// an object with Code and Quantity only.
std::string boatHashInventoryJson(const p2p::BoatEntry& entry) {
    if (entry.Inventory.empty()) return "null";
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& line : entry.Inventory) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        if (!line.Code.empty()) item["Code"] = line.Code;
        if (line.Quantity != 0) item["Quantity"] = line.Quantity;
        if (line.Tier != 0) item["Tier"] = line.Tier;
        list.push_back(std::move(item));
    }
    return json::write(list, json::Layout::Compact).value_or("null");
}

// Checks the shape of the hashes and the sizes of lists and texts, not whether the values make
// sense. It stops at the first breach; why may be null, and is written only on failure.
bool isBoatEntryWithinBounds(const p2p::BoatEntry& e, std::string* why) {
    auto no = [why](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (!isBoatHash(e.TransactionHash)) return no("transaction hash");
    if (!e.PrevTransactionHash.empty() && !isBoatHash(e.PrevTransactionHash)) return no("previous transaction hash");
    if (e.Inventory.size() > kMaxCargoLines) return no("cargo lines");
    if (e.Weapons.size() > kMaxWeapons) return no("weapons");
    if (e.FightLog.size() > kMaxFightLogText) return no("fight log");
    for (const std::string* text :
         {&e.Base.SenderId, &e.OtherVehicleTransactionHash, &e.VehicleCode, &e.PlayerProfession, &e.RouteStartPoint,
          &e.RouteDestinationPoint, &e.LockHash, &e.VehicleName, &e.PlayerName})
        if (text->size() > kMaxEntryText) return no("text length");
    for (const auto& line : e.Inventory)
        if (line.Code.size() > kMaxEntryText) return no("text length");
    return true;
}

GameDatabase::GameDatabase(std::function<std::shared_ptr<p2p::ApiLayer>()> api, std::shared_ptr<const Clock> clock,
                           PdbHooks hooks)
    : api_(std::move(api)), clock_(std::move(clock)), hooks_(std::move(hooks)) {
    // The waits in the tasks and in LockTheFishermansBoat use the sleeper without a null check, so
    // one must be set here.
    if (!hooks_.sleeper) hooks_.sleeper = std::make_shared<RealSleeper>();
}

// The tasks work on this object, so they must be joined before its members go away.
GameDatabase::~GameDatabase() { Stop(); }

void GameDatabase::Start() {
    std::lock_guard g(pdbLock);
    if (isStarted_) return;
    // Cleared before any task exists. The sender counts go together with allPdbEntries, because
    // they count the chains held there.
    chainMap.clear();
    allPdbEntries.clear();
    chainsBySender_.clear();
    fightMap.clear();
    fightMapKeys.clear();
    responseMap.clear();
    // A task that fails is logged and ends; nothing leaves its thread.
    auto task = [this](const char* name, void (GameDatabase::*body)(std::stop_token)) {
        return std::jthread([this, name, body](std::stop_token stop) {
            try {
                (this->*body)(stop);
            } catch (const std::exception& e) {
                log::Error("The pdb task", name, "failed:", e.what());
            }
        });
    };
    log::Info("Starting PDB listener");
    tasks_.push_back(task("listener", &GameDatabase::runListener));
    log::Info("Starting synchronization procedure with other peers");
    tasks_.push_back(task("sync", &GameDatabase::runSync));
    log::Info("Starting house cleaning job");
    tasks_.push_back(task("cleaning", &GameDatabase::runCleaning));
    isStarted_ = true;
}

void GameDatabase::Stop() {
    std::vector<std::jthread> tasks;
    {
        std::lock_guard g(pdbLock);
        tasks.swap(tasks_);
    }
    // Each task is told to stop before the first is joined, so they wind down side by side. The
    // swap above left tasks_ empty, so a second call finds nothing to join.
    for (auto& t : tasks) t.request_stop();
    // Joined outside the lock: the tasks take it.
    tasks.clear();
}

bool GameDatabase::isStarted() const {
    std::lock_guard g(pdbLock);
    return isStarted_;
}

Result<int64_t> GameDatabase::bestHeight() const {
    if (!hooks_.bestHeight) return fail("no chain height");
    return hooks_.bestHeight();
}

bool GameDatabase::isMyLocation(const std::string& code) const {
    return hooks_.isMyLocation && hooks_.isMyLocation(code);
}

bool GameDatabase::isMyBoat(const std::string& code) const { return hooks_.isMyBoat && hooks_.isMyBoat(code); }

Result<std::string> GameDatabase::CalculateBoatHash(const p2p::BoatEntry& entry) const {
    auto api = api_();
    if (!api) return fail("the peer network is not running");
    const int64_t now = clock_->unixSeconds();
    uint8_t time[8];
    // Lowest byte first on every machine: second 258 gives 02 01 and then six zero bytes. The time
    // makes the hash of the same boat, route and cargo change from one second to the next.
    for (int i = 0; i < 8; ++i) time[i] = static_cast<uint8_t>(static_cast<uint64_t>(now) >> (8 * i));
    utils::BinaryBuilder b;
    // The order of these parts is part of the hash; moving one gives the same boat another hash.
    b.AddData(entry.VehicleCode);
    b.AddData(std::span<const uint8_t>(time, 8));
    b.AddData(entry.RouteStartPoint + "->" + entry.RouteDestinationPoint);
    b.AddData(api->GetPeerID());
    b.AddData(boatHashInventoryJson(entry));
    return crypto::toHex(crypto::hash160(b.ToBinary()));
}

std::shared_ptr<ChainEntry> GameDatabase::findFirstLocked(const std::string& hash) const {
    if (auto it = chainMap.find(hash); it != chainMap.end()) return it->second;
    // A chain taken out by RemoveBoatEntry is still found here, so a post-fight entry arriving
    // later can be matched with its predecessor.
    if (auto it = allPdbEntries.find(hash); it != allPdbEntries.end()) return it->second;
    return nullptr;
}

// Entries carry no signature, so a post-fight entry is taken only when it
// tells the same story as its predecessor and its own fight log: the log
// names the boat with the entry's hull and crew, nothing grew back, and the
// cargo grew at most by the spoils the log gives the winner.
bool GameDatabase::isPlausibleSuccessorLocked(const p2p::BoatEntry& pred, const p2p::BoatEntry& entry,
                                              const std::optional<FightLog>& log) const {
    if (!log || log->Version < 1) return false;
    if (entry.VehicleCode != pred.VehicleCode) return false;
    const FightResults* side = nullptr;
    if (log->PirateAtEnd.VehicleCode == entry.VehicleCode) side = &log->PirateAtEnd;
    else if (log->FishermanAtEnd.VehicleCode == entry.VehicleCode) side = &log->FishermanAtEnd;
    if (!side || side->VehicleHealth != entry.HealthPoints || side->CrewCount != entry.CrewCount) return false;
    if (entry.HealthPoints > pred.HealthPoints || entry.CrewCount > pred.CrewCount) return false;
    // A Winner other than "F" is read as a win for the pirate.
    const FightResults& winner = log->Winner == "F" ? log->FishermanAtEnd : log->PirateAtEnd;
    // With 10 FE before the fight and spoils of 5 FE, the winner may hold up to 15 FE and the
    // loser up to 10. A code found neither in the old cargo nor in the winner's spoils is allowed
    // 0.
    auto allowed = cargoByCode(pred.Inventory);
    if (winner.VehicleCode == entry.VehicleCode)
        for (const auto& s : log->Spoils) allowed[s.Code] += s.Quantity;
    for (const auto& [code, quantity] : cargoByCode(entry.Inventory)) {
        auto it = allowed.find(code);
        if (quantity > (it == allowed.end() ? 0 : it->second)) return false;
    }
    return true;
}

// Adds a journey's first entry, or hangs a post-fight entry behind its predecessor when
// PrevTransactionHash is set. False means that no entry was stored: a malformed or oversized one,
// an unknown or implausible predecessor, a journey already in chainMap, or too many chains. own
// lifts the chain limits but not the other checks. The caller holds pdbLock.
bool GameDatabase::storeLocked(const p2p::BoatEntry& entry, bool own, bool stampOwnSender) {
    if (entry.TransactionHash.size() != kHashLength) {
        log::Error("boatEntry should have transaction hash at this point");
        return false;
    }
    std::string why;
    if (!isBoatEntryWithinBounds(entry, &why)) {
        log::Error("Dropping boat entry", entry.TransactionHash.substr(0, kHashLength), "out of bounds:", why);
        return false;
    }
    if (!own) hasOtherThanOwnShips_ = true;

    std::optional<FightLog> fight;
    if (!entry.FightLog.empty()) {
        // An unreadable log does not end the store at this point. fight stays empty, which the
        // plausibility check refuses for a post-fight entry.
        fight = DeserializeFightLog(entry.FightLog);
        if (!fight) log::Error("Failed to deserialize flight log entry", entry.FightLog.substr(0, 64));
    }

    auto stored = std::make_shared<p2p::BoatEntry>(entry);
    // The dispatcher stamps its copy; the stored record carries this node as
    // sender so that cleaning measures an announced own boat at distance 256.
    if (stampOwnSender)
        if (auto api = api_()) stored->Base.SenderId = api->GetPeerID();

    if (!entry.PrevTransactionHash.empty()) {
        auto first = findFirstLocked(entry.PrevTransactionHash);
        if (!first) {
            log::Info("Unable to find tip of the entries in pdb");
            return false;
        }
        if (!isPlausibleSuccessorLocked(*first->Boat, entry, fight)) {
            log::Error("Dropping post-fight entry", entry.TransactionHash, "that does not follow from",
                       entry.PrevTransactionHash);
            return false;
        }
        // The new entry takes the place of an earlier successor, so a chain holds at most two
        // entries. The first entry keeps its time, sender and end block, which are what cleanOnce
        // judges by.
        auto next = std::make_shared<ChainEntry>();
        next->EntryID = first->EntryID + 1;
        next->Boat = std::move(stored);
        first->NextEntry = std::move(next);
        // fight holds a value here, because isPlausibleSuccessorLocked returns false without a
        // log.
        addFightEntryLocked(*fight, entry.RouteStartPoint, entry.RouteDestinationPoint);
        return true;
    }
    // The stored first entry carries the lock state and the successor, so a repeated announcement
    // must not replace it while it is in chainMap.
    if (chainMap.contains(entry.TransactionHash)) return false;
    // A flooding peer must not make this node hold without bound.
    const std::string& sender = stored->Base.SenderId;
    // A hash already in allPdbEntries replaces its old chain instead of adding one, so the limits
    // do not apply to it.
    if (!own && !allPdbEntries.contains(entry.TransactionHash)) {
        if (allPdbEntries.size() >= kMaxChains || chainsBySender_[sender] >= kMaxChainsPerSender) {
            log::Error("Dropping boat entry", entry.TransactionHash, "of", sender, ": too many chains");
            return false;
        }
    }
    auto first = std::make_shared<ChainEntry>();
    first->EntryTime = clock_->unixSeconds();
    first->Boat = std::move(stored);
    // The replaced chain leaves its sender's count before the new one is counted. Without this the
    // count would grow each time a journey is stored again after RemoveBoatEntry.
    if (auto old = allPdbEntries.find(entry.TransactionHash); old != allPdbEntries.end())
        --chainsBySender_[old->second->Boat->Base.SenderId];
    ++chainsBySender_[sender];
    chainMap[entry.TransactionHash] = first;
    allPdbEntries[entry.TransactionHash] = first;
    // A journey's first entry never carries a fight: only post-fight entries,
    // checked above, make fight records.
    return true;
}

bool GameDatabase::processBoatOnRoute(const p2p::BoatEntry& entry, bool own) {
    std::lock_guard g(pdbLock);
    return storeLocked(entry, own, false);
}

Status GameDatabase::ensureHash(p2p::BoatEntry& entry) const {
    if (!entry.TransactionHash.empty()) return {};
    auto hash = CalculateBoatHash(entry);
    if (!hash) {
        log::Error("failed to compute the boat hash", hash.error());
        return fail(hash.error());
    }
    entry.TransactionHash = *hash;
    return {};
}

// The hash is filled in on the caller's entry, and it must be there before the store, which
// refuses an entry without one. The entry is queued for the peers even when the store returns
// false, and only after pdbLock is released, so a wait on the queue does not block other users of
// the database.
Status GameDatabase::ProcessOwnBoatOnRoute(p2p::BoatEntry& entry, bool own) {
    auto api = api_();
    if (!api) return fail("the peer network is not running");
    if (auto s = ensureHash(entry); !s) return s;
    {
        std::lock_guard g(pdbLock);
        storeLocked(entry, own, true);
    }
    api->Queues().BoatOnRouteOutChannel.put(entry);
    return {};
}

// Stores the boat without announcing it to peers. The peer network is needed only when the hash is
// empty, since CalculateBoatHash mixes in the peer ID.
Status GameDatabase::AddBoatEntryAfterRestart(p2p::BoatEntry entry) {
    if (auto s = ensureHash(entry); !s) return s;
    processBoatOnRoute(entry, true);
    return {};
}

std::optional<ChainEntry> GameDatabase::getLastChainEntry(const std::string& hash) const {
    std::lock_guard g(pdbLock);
    auto it = chainMap.find(hash);
    if (it == chainMap.end()) return std::nullopt;
    return cloneChain(lastOf(*it->second));
}

Result<ChainEntry> GameDatabase::GetChainEntryViaTransactionHash(const std::string& hash) const {
    std::lock_guard g(pdbLock);
    auto it = chainMap.find(hash);
    if (it == chainMap.end()) return fail("no such entry in pdb:" + utils::Quoted(hash));
    // Returns the chain from its first entry on, where getLastChainEntry returns only the last.
    // FirstEntryHash is set on the copy, not in the store.
    ChainEntry out = cloneChain(*it->second);
    out.FirstEntryHash = hash;
    return out;
}

// Hides the chain from lookups, visits and sync answers but leaves it in allPdbEntries, where it
// still counts towards the chain limits until cleaning erases it.
void GameDatabase::RemoveBoatEntry(const std::string& hash) {
    std::lock_guard g(pdbLock);
    chainMap.erase(hash);
}

void GameDatabase::eraseChainLocked(const std::string& hash) {
    chainMap.erase(hash);
    auto it = allPdbEntries.find(hash);
    if (it == allPdbEntries.end()) return;
    // The sender is read from the stored chain, so the count must go down before the chain is
    // erased. A count that reaches 0 is removed, which keeps the map from collecting senders
    // without chains.
    auto sender = chainsBySender_.find(it->second->Boat->Base.SenderId);
    if (sender != chainsBySender_.end() && --sender->second == 0) chainsBySender_.erase(sender);
    allPdbEntries.erase(it);
}

// Calls visit under pdbLock, so a slow callback holds up the tasks, and the two references must
// not be kept after it returns. Returning false ends the walk. Without a post-fight entry, first
// and last are the same boat.
void GameDatabase::visitChains(
    const std::function<bool(const p2p::BoatEntry& first, const p2p::BoatEntry& last)>& visit) const {
    std::lock_guard g(pdbLock);
    for (const auto& [key, first] : chainMap)
        if (!visit(*first->Boat, *lastOf(*first).Boat)) return;
}

bool GameDatabase::hasOtherThanOwnShipsInDb() const {
    std::lock_guard g(pdbLock);
    return hasOtherThanOwnShips_;
}

std::size_t GameDatabase::chainCount() const {
    std::lock_guard g(pdbLock);
    return chainMap.size();
}

// --- Listener ---

bool GameDatabase::listenOnce() {
    auto api = api_();
    if (!api) return false;
    auto& q = api->Queues();
    std::vector<int> waiting;
    if (q.DbSyncRequestInChannel.size() > 0) waiting.push_back(0);
    if (q.FightLockChallengeResponseInChannel.size() > 0) waiting.push_back(1);
    if (q.FightLockChallengeInChannel.size() > 0) waiting.push_back(2);
    if (q.BoatOnRouteInChannel.size() > 0) waiting.push_back(3);
    if (waiting.empty()) return false;
    // The draw is made among the queues that hold something, so a busy queue does not shut out the
    // others. With queues 1 and 3 filled, waiting is {1, 3}, and a draw of 1 handles a boat entry.
    switch (waiting[static_cast<std::size_t>(random::intn(static_cast<int64_t>(waiting.size())))]) {
    case 0:
        if (auto m = q.DbSyncRequestInChannel.tryTake()) handleSyncRequest(*m);
        break;
    case 1:
        if (auto m = q.FightLockChallengeResponseInChannel.tryTake()) handleLockAnswer(*m);
        break;
    case 2:
        if (auto m = q.FightLockChallengeInChannel.tryTake()) handleChallenge(*m);
        break;
    default:
        if (auto m = q.BoatOnRouteInChannel.tryTake()) handleBoatEntry(*m);
        break;
    }
    return true;
}

void GameDatabase::runListener(std::stop_token stop) {
    while (!stop.stop_requested()) {
        // The pause comes only when no message was waiting, so a backlog is worked off without
        // delay.
        if (listenOnce()) continue;
        if (!hooks_.sleeper->sleepFor(1s, stop)) return;
    }
}

void GameDatabase::handleBoatEntry(const p2p::BoatEntry& entry) { processBoatOnRoute(entry, false); }

void GameDatabase::handleLockAnswer(const p2p::FightLockChallengeResponse& answer) {
    if (answer.TransactionHash.size() != kHashLength) return;
    if (!isLowerHex(answer.TransactionHash)) return;
    std::lock_guard g(pdbLock);
    auto it = responseMap.find(answer.TransactionHash);
    if (it == responseMap.end()) {
        if (responseMap.size() >= kMaxAnswerTargets) {
            log::Error("Dropping fight lock answer for", answer.TransactionHash, ": too many targets");
            return;
        }
        it = responseMap.emplace(answer.TransactionHash, std::deque<StoredAnswer>{}).first;
    }
    // Earlier answers decide; a flood of later ones is dropped.
    if (it->second.size() >= kMaxAnswersPerTarget) {
        log::Error("Dropping fight lock answer for", answer.TransactionHash, ": too many answers");
        return;
    }
    // Answers are appended in order of arrival, which lets cleanOnce expire them from the front.
    it->second.push_back({answer, clock_->unixSeconds()});
}

// Returns 0 while there is no answer, which keeps LockTheFishermansBoat polling; both verdict
// constants must therefore differ from 0. One denial outweighs all grants.
int GameDatabase::getLockingQueryResult(const std::string& targetHash) const {
    std::lock_guard g(pdbLock);
    auto it = responseMap.find(targetHash);
    if (it == responseMap.end() || it->second.empty()) return 0;
    for (const auto& a : it->second) {
        log::Debug("Got fight lock rejection from", a.answer.Base.SenderId);
        if (a.answer.Response == kLockDenied) return kLockDenied;
    }
    log::Debug("Got fight lock response:", kLockAllowed);
    return kLockAllowed;
}

// Decides whether the challenger gets the lock on a known boat; the lock is kept on the chain's
// first entry. The decision and the change happen under one hold of pdbLock, so two challenges
// cannot both find the boat unlocked. Sending follows after the release. A denial goes to the
// sender alone, while a grant is also broadcast to other peers.
void GameDatabase::handleChallenge(p2p::RawMessageBeContainer& received) {
    const auto& c = received.FightLockMsg;
    log::Info("Got a fight lock request", c.TransactionHash.substr(0, kHashLength), "packet hash",
              received.WireMessage.GetMessageHashAsString());
    if (!isBoatHash(c.TransactionHash) || !isBoatHash(c.ChallengedTransactionHash)) return;
    const std::string sender = c.Base.SenderId;
    if (!isPeerId(sender)) {
        // Nobody could hear the answer; a grant would only block the boat.
        log::Error("Failed to parse senderId", sender.substr(0, kMaxEntryText));
        return;
    }
    bool grant = false;
    bool answer = false;
    {
        std::lock_guard g(pdbLock);
        auto it = chainMap.find(c.ChallengedTransactionHash);
        if (it == chainMap.end()) {
            log::Info("Transaction hash", c.ChallengedTransactionHash, "is not known");
            return;
        }
        p2p::BoatEntry& h = *it->second->Boat;
        // A challenge coming round again from the present lock holder ends here. Otherwise the
        // broadcast below could send the same message between peers without end.
        if (h.LockHash == c.TransactionHash) return;
        log::Info("Fight lock request", h.LockHash, c.TransactionHash, c.LockCount);
        grant = h.LockHash.empty() || c.LockCount < h.LockCount;
        if (grant) {
            h.LockHash = c.TransactionHash;
            ++h.LockCount;
            // For a boat stored with count 0, grants 1 to 19 are answered. From the 20th on the
            // lock still changes hands and the challenge is broadcast, but no answer is sent.
            answer = h.LockCount < kMaxGrantsAnswered;
        }
    }
    auto api = api_();
    if (!api) return;
    if (!grant) {
        p2p::FightLockChallengeResponse denied{{}, c.TransactionHash, kLockDenied};
        if (auto s = api->SendFightLockChallengeResponse(denied, sender); !s)
            log::Error("Failed to send fight lock answer", s.error());
        return;
    }
    if (answer) {
        p2p::FightLockChallengeResponse allowed{{}, c.TransactionHash, kLockAllowed};
        if (auto s = api->SendFightLockChallengeResponse(allowed, sender); !s)
            log::Error("Failed to send fight lock answer", s.error());
    }
    if (auto s = api->BroadcastFightLockChallenge(received); !s)
        log::Error("Failed to broadcast fight lock challenge", s.error());
}

// Blocks the caller for up to 21 seconds: 20 rounds of a one-second wait and a read, then one more
// wait. The first verdict read is final, and a stop request during a round ends it as a timeout.
// pdbLock must not be held here, because the listener needs it to store the answers.
int GameDatabase::LockTheFishermansBoat(const p2p::BoatEntry& own, const p2p::BoatEntry& target,
                                        std::stop_token stop) {
    p2p::FightLockChallenge challenge{{}, target.TransactionHash, own.TransactionHash, 0};
    if (auto api = api_()) api->Queues().FightLockChallengeOutChannel.put(challenge, stop);
    for (int i = 0; i < kLockReads; ++i) {
        if (!hooks_.sleeper->sleepFor(1s, stop)) return kLockTimeout;
        if (int verdict = getLockingQueryResult(target.TransactionHash)) return verdict;
    }
    hooks_.sleeper->sleepFor(1s, stop);
    log::Info("Fight lock request timeout");
    return kLockTimeout;
}

// --- Sync ---

void GameDatabase::handleSyncRequest(const p2p::RawMessageDbSyncContainer& request) {
    const std::string& sender = request.SyncRequest.Base.SenderId;
    if (!isPeerId(sender)) {
        log::Error("Failed to decode the sender of a sync request", sender.substr(0, kMaxEntryText));
        return;
    }
    auto api = api_();
    // A request of this node's own that comes back through the network is not answered.
    if (!api || sender == api->GetPeerID()) return;
    std::vector<p2p::BoatEntry> answers;
    {
        std::lock_guard g(pdbLock);
        answers.reserve(chainMap.size());
        for (const auto& [key, first] : chainMap) {
            p2p::BoatEntry& last = *lastOf(*first).Boat;
            // last refers to the stored entry, so the type changes there as well as in the copy
            // sent out.
            last.EntryType = kSyncAnswerEntryType;
            answers.push_back(last);
        }
    }
    // With nothing to offer, this node passes the request on so that a peer with boats can answer
    // it.
    if (answers.empty()) {
        log::Info("chain map is empty, resending msg to", sender);
        api->Broadcast(request.WireMessage);
        return;
    }
    // An empty string sorts first, so journeys without a fight are sent before post-fight entries.
    std::stable_sort(answers.begin(), answers.end(), [](const p2p::BoatEntry& a, const p2p::BoatEntry& b) {
        return a.PrevTransactionHash < b.PrevTransactionHash;
    });
    for (auto& entry : answers) (void)api->SendDbSyncResponse(entry, sender);
}

void GameDatabase::runSync(std::stop_token stop) {
    auto& sleeper = *hooks_.sleeper;
    log::Info("Waiting for p2p network to come online");
    if (!sleeper.sleepFor(5s, stop)) return;
    // Built once, before the wait for the network, so the repeats below carry the same time as the
    // first request.
    p2p::DbSyncRequest request{{}, clock_->unixSeconds()};
    auto ready = [this] {
        auto api = api_();
        return api && api->IsReady();
    };
    while (!ready()) {
        if (!sleeper.sleepFor(5s, stop)) return;
        log::Info("Waiting for p2p network to come online.....");
    }
    log::Info("The api layer is ready, sending sync request");
    log::Info("Sending sync request to other peers");
    auto send = [&] {
        if (auto api = api_()) api->Queues().DbSyncRequestOutChannel.put(request, stop);
    };
    send();
    while (sleeper.sleepFor(30s, stop)) {
        // storeLocked sets this flag when an entry from a peer passes the bounds check; while it
        // is set, the loop only wakes and checks.
        if (hasOtherThanOwnShipsInDb()) continue;
        log::Info("Repeating sync request as there are no ships in pdb other than own");
        send();
    }
}

// --- House cleaning ---

std::vector<std::string> GameDatabase::cleanOnce() {
    // Works in three steps: copy what is needed under pdbLock, judge the copies without it, then
    // take it again to erase. The distance lookups thus do not hold up the database. Without the
    // peer network nothing is removed, not even expired lock answers.
    auto api = api_();
    if (!api) return {};
    // An unknown height counts as 0, so a chain with an end block above 0 is not taken as arrived.
    const int64_t height = bestHeight().value_or(0);
    const int64_t now = clock_->unixSeconds();
    struct Judged {
        std::string key, sender, code;
        int64_t storedAt;
        int32_t endBlock;
    };
    std::vector<Judged> chains;
    {
        std::lock_guard g(pdbLock);
        chains.reserve(allPdbEntries.size());
        for (const auto& [key, first] : allPdbEntries)
            chains.push_back({key, first->Boat->Base.SenderId, first->Boat->VehicleCode, first->EntryTime,
                              first->Boat->RouteEndBlock});
        for (auto it = responseMap.begin(); it != responseMap.end();) {
            auto& answers = it->second;
            while (!answers.empty() && answers.front().receivedAt < now - kAnswerLifetimeSeconds) answers.pop_front();
            // Both branches give the next element; erasing and then advancing the old iterator
            // would be undefined.
            it = answers.empty() ? responseMap.erase(it) : std::next(it);
        }
    }
    std::vector<std::string> stale;
    for (const auto& c : chains) {
        // A chain stored at second 1000 is kept through second 87400 and removed from 87401 on,
        // whatever its distance or route.
        if (c.storedAt < now - kChainLifetimeSeconds) {
            log::Debug("Removing entry for", c.code, " because it is older than", kChainLifetimeSeconds);
            stale.push_back(c.key);
            continue;
        }
        auto distance = api->GetPeerDistance(c.sender);
        if (!distance) {
            log::Error("Failed to obtain sender id distance for entry", c.key, "and sender", c.sender,
                       distance.error());
            log::Debug("Removing entry for", c.code, " because can't get the peer distance");
            stale.push_back(c.key);
            continue;
        }
        // An arrived chain goes only if its sender is at distance 30 or more and the boat is not
        // one of this node's locations. Chains of nearer senders stay until the age limit above.
        if (*distance >= kDistanceKept && height >= c.endBlock && !isMyLocation(c.code)) {
            log::Debug("Removing entry for", c.code, "as it has reached its destination");
            stale.push_back(c.key);
        }
    }
    std::lock_guard g(pdbLock);
    // A chain may have gone since it was judged; eraseChainLocked accepts a key that is no longer
    // there.
    for (const auto& key : stale) eraseChainLocked(key);
    return stale;
}

void GameDatabase::runCleaning(std::stop_token stop) {
    while (hooks_.sleeper->sleepFor(60s, stop)) cleanOnce();
}

// The process-wide database, built on the first call but not started by it. The hooks look up the
// maps, the game and the peer network at each use, so it can be created before the game runs;
// until then bestHeight fails and cleaning works with height 0.
GameDatabase& GameDb() {
    static GameDatabase* db = [] {
        PdbHooks hooks;
        hooks.isMyLocation = [](const std::string& code) {
            return tdb::maps::InvLocationMap().GetLocationByCode(code).has_value();
        };
        hooks.isMyBoat = [](const std::string& code) {
            return tdb::maps::InvLocationMap().GetVehicleLocationByCode(code).has_value();
        };
        hooks.bestHeight = []() -> Result<int64_t> {
            auto env = gameEnv();
            if (!env) return fail("the game is not running");
            return env->BestHeight();
        };
        // Never destroyed: its tasks run for the life of the process.
        return new GameDatabase([] { return p2p::CurrentApiLayer(); }, systemClock(), std::move(hooks));
    }();
    return *db;
}

}  // namespace tlk::game
