// The fight records of the peer boat database: fights in which one of the
// player's boats took part, offered to the player one at a time.
#include <algorithm>

#include "game/boats.h"
#include "game/pdb.h"
#include "game/work_env.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "snacks/snacks.h"

namespace tlk::game {

namespace {

// YouAre holds one of these two texts, and GetNextFightEntryKey and FinishCombat compare against
// the same constants, so the spelling must stay the same for stored entries and the frontend.
constexpr const char* kWinner = "WINNER";
constexpr const char* kLooser = "LOOSER";

}  // namespace

// The key texts are what the frontend reads, so their mixed casing is part of the format: the last
// five keys switch to a capital, apart from "fightAtTime". The ordered JSON type keeps the keys in
// the order listed here.
nlohmann::ordered_json toJson(const FightContainer& f) {
    return {{"winnerVehicleName", f.WinnerVehicleName},
            {"looserVehicleName", f.LooserVehicleName},
            {"winnerPlayerName", f.WinnerPlayerName},
            {"looserPlayerName", f.LooserPlayerName},
            {"winnerVehicleCode", f.WinnerVehicleCode},
            {"looserVehicleCode", f.LooserVehicleCode},
            {"youAre", f.YouAre},
            {"log", toJson(f.Log)},
            {"fightAtTime", f.FightAtTime},
            {"VehicleCodeToDestroy", f.VehicleCodeToDestroy},
            {"RouteFrom", f.RouteFrom},
            {"RouteTo", f.RouteTo},
            {"OwnProfession", f.OwnProfession}};
}

// An empty list becomes null, the same convention as the log's own JSON, so a reader must accept
// null as well as an array.
nlohmann::ordered_json toJson(const std::vector<FightSpoilForFrontend>& spoils) {
    if (spoils.empty()) return nullptr;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : spoils)
        list.push_back({{"assetCode", s.AssetCode},
                        {"assetImage", s.AssetImage},
                        {"assetLabel", s.AssetLabel},
                        {"assetDescription", s.AssetDescription},
                        {"quantity", s.Quantity},
                        {"assetTier", s.AssetTier},
                        {"assetVolume", s.AssetVolume}});
    return list;
}

void GameDatabase::AddFightEntry(const FightLog& log, const std::string& routeStart,
                                 const std::string& routeDestination) {
    std::lock_guard g(pdbLock);
    addFightEntryLocked(log, routeStart, routeDestination);
}

// Must run with pdbLock held, as AddFightEntry does. The checks go from cheap to specific: log
// version, both vehicle codes, ownership, then duplicates. A refused log is only reported in the
// program log, so the caller gets no sign of it.
void GameDatabase::addFightEntryLocked(const FightLog& fightLog, const std::string& routeStart,
                                       const std::string& routeDestination) {
    const FightResults& f = fightLog.FishermanAtEnd;
    const FightResults& p = fightLog.PirateAtEnd;
    if (fightLog.Version < 1) {
        log::Info("Ignoring old fight log version");
        return;
    }
    if (f.VehicleCode.empty()) {
        log::Error("Unknown vehicle for fisherman for fight log");
        return;
    }
    if (p.VehicleCode.empty()) {
        log::Error("Unknown vehicle for pirate for fight log");
        return;
    }
    if (!isMyLocation(p.VehicleCode) && !isMyLocation(f.VehicleCode)) {
        log::Debug("Skipping adding fight log entry as the", p.VehicleCode, "or", f.VehicleCode, "is not players boat");
        return;
    }
    const bool ownF = isMyBoat(f.VehicleCode);
    const bool ownP = isMyBoat(p.VehicleCode);
    // Anything but "F" counts as the attacker's win.
    const bool fisherWon = fightLog.Winner == "F";
    const FightResults& winner = fisherWon ? f : p;
    const FightResults& loser = fisherWon ? p : f;
    // Winner, loser and block identify a fight, so the same fight arriving twice yields the same
    // key and is dropped below. If "F" wins with boat B2 against A1 at block 700, the key is
    // "B2_A1_700".
    const std::string key = winner.VehicleCode + "_" + loser.VehicleCode + "_" + std::to_string(fightLog.FightBlock);
    if (fightMap.contains(key)) {
        log::Info("Not adding fight", key, "log as it is already known");
        return;
    }
    FightContainer c;
    c.WinnerVehicleName = winner.VehicleName;
    c.LooserVehicleName = loser.VehicleName;
    c.WinnerPlayerName = winner.PlayerName;
    c.LooserPlayerName = loser.PlayerName;
    c.WinnerVehicleCode = winner.VehicleCode;
    c.LooserVehicleCode = loser.VehicleCode;
    // The conditional applies to the whole "or" expression. A player who owns both boats is
    // therefore the winner whether "F" or "P" won.
    c.YouAre = (ownF && fightLog.Winner == "F") || (ownP && fightLog.Winner == "P") ? kWinner : kLooser;
    // Only a boat of the player's own is named here, and only when its health is 0 or less.
    // FinishCombat later destroys the boat named, so an empty code means that nothing is to be
    // destroyed.
    if (ownF && f.VehicleHealth <= 0) c.VehicleCodeToDestroy = f.VehicleCode;
    if (ownP && p.VehicleHealth <= 0) c.VehicleCodeToDestroy = p.VehicleCode;
    if (!c.VehicleCodeToDestroy.empty()) log::Debug("The vehicle", c.VehicleCodeToDestroy, "will be destroyed");
    c.Log = fightLog;
    // Despite its name this is a block height; GetNextFightEntryKey compares it with the current
    // best height.
    c.FightAtTime = fightLog.FightBlock;
    c.RouteFrom = routeStart;
    c.RouteTo = routeDestination;
    c.OwnProfession = ownF ? "FISHERMAN" : ownP ? "PIRATE" : "";
    // The level is checked first so that the JSON is not built when debug logging is off. This
    // must come before the entry is moved into the map.
    if (log::l().enabled(log::kDebug))
        log::Debug("Added fight", json::write(toJson(c), json::Layout::Compact).value_or("Failed to marshal FightContainer"));
    // The map finds a fight by key, while the key list keeps the order of arrival in which fights
    // are offered. Both are changed under the same lock so they stay in step.
    fightMap.emplace(key, std::move(c));
    fightMapKeys.push_back(key);
}

// Offers the oldest queued fight, at most one at a time. The work is split into two locked parts
// with the height lookup between them. The key stays at the front of the queue here; GetFightEntry
// takes it out.
std::optional<FightEntryKey> GameDatabase::GetNextFightEntryKey() {
    std::string key;
    FightContainer c;
    {
        std::lock_guard g(pdbLock);
        // The flag is false while an offered fight is still open, and FinishCombat sets it again.
        // Until then no further fight is offered.
        if (!fightShownToPlayer_ || fightMapKeys.empty()) return std::nullopt;
        key = fightMapKeys.front();
        auto it = fightMap.find(key);
        if (it == fightMap.end()) {
            log::Debug("There is no entry in fight map for key", key);
            return std::nullopt;
        }
        c = it->second;
    }
    // The height is read without the lock: it asks the wallet.
    const int64_t height = bestHeight().value_or(0);
    // A fight is held back until the chain has reached its block: with a start block of 700,
    // height 699 returns nothing and 700 goes on. An unknown height counts as 0, so such a fight
    // simply waits for a later call.
    if (height < c.FightAtTime) {
        log::Debug("The fight log start block is", c.FightAtTime, "current block is", height);
        return std::nullopt;
    }
    {
        std::lock_guard g(pdbLock);
        // The lock was released in between, so another caller may have offered this fight or taken
        // it from the queue. Without this second check the same fight could be offered twice.
        if (!fightShownToPlayer_ || fightMapKeys.empty() || fightMapKeys.front() != key) return std::nullopt;
        fightShownToPlayer_ = false;
    }
    const bool won = c.YouAre == kWinner;
    FightEntryKey out{won ? c.WinnerVehicleName : c.LooserVehicleName, key};
    const std::string& opponent = won ? c.LooserVehicleName : c.WinnerPlayerName;
    if (c.OwnProfession == "FISHERMAN")
        snacks::Service().AddVehicleBattleSnackFisherman(out.VehicleName, opponent, c.RouteFrom, c.RouteTo);
    else if (c.OwnProfession == "PIRATE")
        snacks::Service().AddVehicleBattleSnackPirate(out.VehicleName, opponent, c.RouteFrom, c.RouteTo);
    return out;
}

// Only the queue loses the key. The map keeps the entry, which lets GetFightSpoils and
// FinishCombat find it afterwards and lets a repeated log be recognised as known.
std::optional<FightContainer> GameDatabase::GetFightEntry(const std::string& key) {
    std::lock_guard g(pdbLock);
    auto it = fightMap.find(key);
    if (it == fightMap.end()) {
        log::Error("Fight entry not found", key.substr(0, kMaxEntryText));
        return std::nullopt;
    }
    // The key asked for leaves the queue, whichever is first.
    if (auto k = std::find(fightMapKeys.begin(), fightMapKeys.end(), key); k != fightMapKeys.end())
        fightMapKeys.erase(k);
    return it->second;
}

Result<std::vector<FightSpoilForFrontend>> GameDatabase::GetFightSpoils(GameEnv& env, const std::string& key) const {
    std::vector<FightSpoil> spoils;
    {
        std::lock_guard g(pdbLock);
        auto it = fightMap.find(key);
        if (it == fightMap.end()) return fail("there is no such fight key entry");
        // The spoils are copied so that the asset lookups below run without the database lock.
        spoils = it->second.Log.Spoils;
    }
    std::vector<FightSpoilForFrontend> out;
    for (const auto& s : spoils) {
        auto asset = env.AssetType(s.Code);
        // A spoil whose code has no known asset type is left out, so the result can be shorter
        // than the log's list.
        if (!asset) continue;
        out.push_back({asset->Code, asset->Image, asset->Label, asset->Description, s.Quantity, asset->Tier,
                       asset->Volume});
    }
    return out;
}

Status GameDatabase::FinishCombat(GameEnv& env, const std::string& key) {
    log::Debug("Finishing fight", key.substr(0, kMaxEntryText));
    FightContainer c;
    {
        std::lock_guard g(pdbLock);
        auto it = fightMap.find(key);
        if (it == fightMap.end()) return fail("no such vehicle in fightMap");
        c = it->second;
    }
    if (!c.VehicleCodeToDestroy.empty()) {
        // Ownership is read before the boat is destroyed, because the snack further down still
        // needs the answer from before.
        const bool mine = isMyLocation(c.VehicleCodeToDestroy);
        // A boat that sank and docked before the player saw the fight is gone
        // already; the fight still counts as finished.
        if (mine)
            if (auto s = DestroyVehicle(env, c.VehicleCodeToDestroy); !s) return s;
        // A failed achievement is only logged; unlike a failed destruction, it does not keep the
        // fight open.
        if (c.YouAre == kLooser) {
            if (auto s = env.FireAchievement("sunk-boat"); !s)
                log::Error("Failed to fire achievement ach.SUNKABOAT due to", s.error());
        } else if (c.YouAre == kWinner) {
            if (auto s = env.FireAchievement("won-boat-battle"); !s)
                log::Error("Failed to fire achievement ach.WONBOATBATTLE due to", s.error());
        }
        if (mine) snacks::Service().AddVehicleDestroyed(c.LooserVehicleName, c.WinnerVehicleName);
    }
    std::lock_guard g(pdbLock);
    // Reached only when any needed destruction succeeded. After an early return the flag stays as
    // it was, so the next fight is held back and the call can be repeated with the same key.
    fightShownToPlayer_ = true;
    return {};
}

// Counts the fights recorded in the map, including those already taken from the queue.
std::size_t GameDatabase::fightCount() const {
    std::lock_guard g(pdbLock);
    return fightMap.size();
}

}  // namespace tlk::game
