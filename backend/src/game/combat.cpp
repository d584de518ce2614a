/*
 * Turns one pirate boat into a repeating cycle of scan, lock, fight, loot and announce. The scan
 * filters boat chains and orders them by estimated meeting time; for a boat whose lock is granted,
 * fight plays the weapons on copies and takeTheSpoils then moves cargo between the two results.
 * The fight log must be complete before it is serialised, and the old transaction hashes must be
 * saved before new ones replace them. Hunts run on their own threads, kept in a process-wide list
 * behind a mutex, and share only that list and the game's environment and database.
 */
#include "game/combat.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "config/config.h"
#include "game/routes.h"
#include "log/log.h"
#include "tdb/maps/asset_map.h"

namespace tlk::game {

namespace {

using namespace std::chrono_literals;

constexpr const char* kArmorPiercing = "armor-piercing-ammo";
constexpr const char* kAntiInfantry = "anti-infantry-ammo";
// Counts all empty scans of a hunt, not consecutive ones, because nothing resets the counter. The
// hunt ends on the 101st; if every scan is empty, that is 100 pauses of 5 seconds, or 500 seconds.
constexpr int kMaxEmptyScans = 100;
constexpr std::size_t kMaxTargets = 10;
// A zero-based position in the loser's cargo after sorting by tier. Looting ends after the first
// line charged at position 5 or later, so skipped lines can carry it past the sixth.
constexpr int kLastSpoilPosition = 5;
constexpr int32_t kMinimumTierNotTaken = 8;

bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Matches by prefix, so cannons of every level add up, for example 2 of "cannon-lvl-1" and 1 of
// "cannon-lvl-3" give 3.
int64_t cannonCount(const p2p::BoatEntry& e) {
    int64_t n = 0;
    for (const auto& l : e.Inventory)
        if (startsWith(l.Code, "cannon")) n += l.Quantity;
    return n;
}

// Distance units per hour.
double speedOf(const p2p::BoatEntry& e) {
    // The speed factor acts as a percentage: a base speed of 10 with a factor of 100 gives 18, and
    // a factor of 50 gives 9.
    return config::GetConfig()->BaseVehicleSpeed * 1.8 * e.VehicleSpeedFactor / 100.0;
}

// Drops the fraction towards zero, so 7.9 becomes 7. The clamp comes before the cast because
// converting a double outside the int32 range is undefined behaviour, and NaN or infinity becomes
// 0.
int32_t truncToInt32(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

void useOneUnit(p2p::BoatEntry& e, const std::string& code) {
    // The quantity test keeps a line from going below zero; an emptied line stays in the cargo
    // with quantity 0.
    for (auto& l : e.Inventory)
        if (l.Code == code && l.Quantity > 0) --l.Quantity;
}

// The third value is the sunk flag, the exact opposite of afloat: losing either the whole hull or
// the whole crew is enough.
FightResults resultsOf(const p2p::BoatEntry& e) {
    return {e.HealthPoints, e.CrewCount, e.HealthPoints <= 0 || e.CrewCount <= 0, e.VehicleCode, e.VehicleName,
            e.PlayerName};
}

bool afloat(const p2p::BoatEntry& e) { return e.HealthPoints > 0 && e.CrewCount > 0; }

}  // namespace

int32_t getBoatAmmoCount(const p2p::BoatEntry& entry, const std::string& code) {
    for (const auto& l : entry.Inventory)
        if (l.Code == code) return l.Quantity;
    return 0;
}

int64_t getBoatTotalAmmoCount(const p2p::BoatEntry& entry) {
    // The first operand is widened so that the sum is done in 64 bits and two large int32
    // quantities cannot overflow.
    return int64_t{getBoatAmmoCount(entry, kArmorPiercing)} + getBoatAmmoCount(entry, kAntiInfantry);
}

// The environment and the database are held by reference, so both must outlive the service; the
// clock and the sleeper are shared, which lets a caller inject its own.
CombatService::CombatService(GameEnv& env, GameDatabase& pdb, std::shared_ptr<const Clock> clock,
                             std::shared_ptr<Sleeper> sleeper)
    : env_(env), pdb_(pdb), clock_(std::move(clock)), sleeper_(std::move(sleeper)) {}

bool CombatService::isMyLocation(const std::string& code) { return env_.Location(code).has_value(); }

double CombatService::getUsedInventoryCapacity(const p2p::BoatEntry& entry) {
    double used = 0;
    // A line whose asset type is unknown adds nothing, so it takes up no room in the checks for a
    // full hold.
    for (const auto& l : entry.Inventory)
        if (auto a = env_.AssetType(l.Code)) used += l.Quantity * a->Volume;
    return used;
}

// The pirate must start at one end of the target's route and be at least as fast. For a target
// going A to B, a pirate from A or B with factor 80 can intercept a factor of 80 or less, while
// one from C cannot.
bool CombatService::isShipInterceptable(const p2p::BoatEntry& p, const p2p::BoatEntry& l) {
    const std::string route = l.RouteStartPoint + "->" + l.RouteDestinationPoint;
    // This is a substring search, so it can let through a point that is merely part of a longer
    // name. The exact comparisons below decide; the search only rejects early with its own log
    // message.
    if (route.find(p.RouteStartPoint) == std::string::npos) {
        log::Debug("Not on same route");
        return false;
    }
    if (p.VehicleSpeedFactor >= l.VehicleSpeedFactor &&
        (p.RouteStartPoint == l.RouteStartPoint || p.RouteStartPoint == l.RouteDestinationPoint))
        return true;
    log::Debug("Not interceptable by any rule!");
    return false;
}

// Handles two geometries: a chase, where both boats left from the same point, and a head-on
// meeting, where the pirate starts at the target's destination. Each yields hours in c, which
// become blocks at ten minutes per block. The result is cut down to whole blocks and counted from
// height h.
int64_t CombatService::calculateInterceptTimeInBlocks(const p2p::BoatEntry& p, const p2p::BoatEntry& l, int64_t h) {
    const double vP = speedOf(p);
    const double vL = speedOf(l);
    // Distance the target has covered by height h.
    const double covered = static_cast<double>(h - l.RouteStartBlock) * 10 * vL / 60;
    double c = 0;
    if (p.RouteStartPoint == l.RouteStartPoint && l.RouteStartBlock <= p.RouteStartBlock &&
        p.RouteEndBlock <= l.RouteEndBlock && h <= l.RouteEndBlock) {
        // Both boats left the same point in the same block and the pirate is not slower, so they
        // are together from the start. This must come before the next test, which would turn equal
        // speeds into -1.
        if (vP >= vL && l.RouteStartBlock == p.RouteStartBlock) return 0;
        // Equal speeds never close a gap.
        if (vL >= vP) return -1;
        // The gap closes at the difference of the speeds: 36 units at 24 against 18 take 6 hours,
        // which is 36 blocks.
        c = covered / (vP - vL);
    }
    // Sailing towards each other, the boats close the remaining distance at the sum of their
    // speeds. With a route of 120 units, 36 already covered and speeds 24 and 18, that is 84 / 42
    // = 2 hours, or 12 blocks.
    if (p.RouteStartPoint == l.RouteDestinationPoint) {
        auto d = getRouteDistance(p.RouteStartPoint, p.RouteDestinationPoint);
        if (!d) return -1;
        if (!(vP + vL > 0)) return -1;
        c = (static_cast<double>(*d) - covered) / (vP + vL);
    }
    const double blocks = c * 60 / 10;
    // A negative time arises when the target has already covered more than the whole route, so
    // there is nothing left to meet.
    if (!std::isfinite(blocks) || blocks < 0) return -1;
    // Capped before the cast, so that a tiny speed difference cannot produce a number too large to
    // convert.
    if (blocks >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int64_t>(blocks);
}

// The returned flag tells the hunt to end, which differs from an empty list: with the flag false
// and no targets, the caller waits and scans again. The three checks at the top concern the pirate
// alone and are repeated on every scan, so docking or running out of ammunition between scans ends
// the hunt.
std::pair<std::vector<AttackableTargetEntry>, bool> CombatService::getAtackableFishBoats(const p2p::BoatEntry& p) {
    if (getBoatTotalAmmoCount(p) <= 0) {
        log::Info("Pirate", p.VehicleCode, " not attacking as there is not enough ammo");
        return {{}, true};
    }
    if (cannonCount(p) <= 0) {
        log::Info("Pirate", p.VehicleCode, " not attacking as there is no cannons");
        return {{}, true};
    }
    if (!env_.GetConfiguration(p.VehicleCode + "_vehicle-anchor-loc").empty()) {
        log::Info("Pirate", p.VehicleCode, "not attacking because ship is docked");
        return {{}, true};
    }
    const int64_t h = env_.BestHeight().value_or(0);
    std::vector<AttackableTargetEntry> targets;
    pdb_.visitChains([&](const p2p::BoatEntry& first, const p2p::BoatEntry& last) {
        // The pirate's own chain is skipped, whichever end of it carries the pirate's code.
        if (first.VehicleCode == p.VehicleCode || last.VehicleCode == p.VehicleCode) return true;
        // Both boats must be afloat, the target must hold no lock, and the levels may differ by
        // one at most: a level 5 pirate may take levels 4 to 6. Widening to 64 bits keeps the
        // subtraction from overflowing.
        const bool candidate = afloat(last) && last.LockCount == 0 && afloat(p) &&
                               std::abs(int64_t{p.Level} - last.Level) <= 1 && isShipInterceptable(p, last);
        // The location lookup last: the walk holds the database's lock.
        if (!candidate || isMyLocation(first.VehicleCode)) return true;
        const int64_t t = calculateInterceptTimeInBlocks(p, last, h);
        if (t < 0) return false;
        targets.push_back({t, last});
        return targets.size() <= kMaxTargets;
    });
    // The stable sort leaves targets with the same intercept time in the order in which the walk
    // found them.
    std::stable_sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) {
        return a.TimeToInterceptInBlocks < b.TimeToInterceptInBlocks;
    });
    return {std::move(targets), false};
}

// Fires one cannon and spends one unit of its ammunition, whether it hits or misses. Without
// ammunition it returns zeros and draws no random number; a miss draws one and a hit two, so
// changing the number or order of draws changes the result of every later shot under the same
// seed.
ShotResult CombatService::fireCannon(p2p::BoatEntry& s, const p2p::VehicleWeapon& w, FightRng& rng) {
    const std::string cannon = "cannon-lvl-" + std::to_string(w.Level);
    auto asset = env_.AssetType(cannon);
    // The cannon's figures come from the asset of its level; without that asset all three are 0,
    // so a shot has practically no chance to hit.
    const double a = asset ? asset->realProperty("attack") : 0;
    const double p = asset ? asset->realProperty("accuracy") : 0;
    const double c = asset ? asset->realProperty("critical-hit") : 0;
    if (w.Ammo == 1 && getBoatAmmoCount(s, kArmorPiercing) <= 0) {
        log::Debug("No ammo for cannon, anti armor");
        return {};
    }
    if (w.Ammo == 2 && getBoatAmmoCount(s, kAntiInfantry) <= 0) {
        log::Debug("No ammo for cannon, anti infantry");
        return {};
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::string used = w.Ammo == 1 ? kArmorPiercing : kAntiInfantry;
    const double r1 = unit(rng);
    if (r1 > p) {
        log::Debug("Complete miss on target", p);
        useOneUnit(s, used);
        return {};
    }
    const bool critical = c >= unit(rng);
    if (critical) log::Debug("Critical hit on target");
    const double multiplier = critical ? 1.3 : 1.0;
    ShotResult out;
    out.Critical = critical;
    // Only armour-piercing damage uses the critical multiplier: attack 100 takes 100 hull, or 130
    // on a critical hit. The other branch splits the effect; with attack 100 and a critical-hit
    // value of 0.2 it takes 30 hull and 10 crew, and the critical flag is merely reported.
    if (w.Ammo == 1) {
        out.Hull = truncToInt32(a * multiplier);
    } else {
        out.Hull = truncToInt32(0.3 * a);
        out.Crew = truncToInt32(0.5 * a * c);
    }
    useOneUnit(s, used);
    return out;
}

// Takes both boats by value, so the caller's entries stay as they were and the changed copies
// return as winner and loser. The boats fire slot by slot in a fixed order until one is down or
// the longer weapon list is used up.
FightOutcome CombatService::fight(p2p::BoatEntry pirate, p2p::BoatEntry target) {
    FightLog fl;
    // Radar gives the target the first shot only when the pirate has none; in every other case the
    // pirate opens.
    const bool targetFirst = target.HasShipRadar && !pirate.HasShipRadar;
    fl.WhoFiredFirst = targetFirst ? "F" : "P";
    FightRng rng(static_cast<uint64_t>(clock_->unixSeconds()));

    p2p::BoatEntry& first = targetFirst ? target : pirate;
    p2p::BoatEntry& second = targetFirst ? pirate : target;
    const std::string firstLetter = targetFirst ? "F" : "P";
    const std::string secondLetter = targetFirst ? "P" : "F";
    const int32_t startHullP = pirate.HealthPoints;
    const int32_t startHullF = target.HealthPoints;

    auto shoot = [&](p2p::BoatEntry& shooter, p2p::BoatEntry& other, const std::string& letter, std::size_t i) {
        // Tested again before each shot, so a boat sunk by the first shot of a round does not fire
        // back. Two boats that start afloat can therefore never both go down.
        if (i >= shooter.Weapons.size() || !afloat(shooter)) return;
        const p2p::VehicleWeapon w = shooter.Weapons[i];
        const ShotResult r = fireCannon(shooter, w, rng);
        other.HealthPoints -= r.Hull;
        other.CrewCount -= r.Crew;
        // A shot that misses or lacks ammunition is still logged, with zero damage. The ammunition
        // type is clamped because the log field holds only eight bits.
        fl.Rounds.push_back({letter, true, r.Critical, static_cast<int8_t>(std::clamp(w.Ammo, -128, 127)), r.Hull,
                             r.Crew, 0});
    };
    const std::size_t rounds = std::max(first.Weapons.size(), second.Weapons.size());
    bool early = false;
    for (std::size_t i = 0; i < rounds && !early; ++i) {
        shoot(first, second, firstLetter, i);
        shoot(second, first, secondLetter, i);
        early = first.HealthPoints < 1 || first.CrewCount < 1 || second.HealthPoints < 1 || second.CrewCount < 1;
    }
    for (auto* b : {&pirate, &target}) b->HealthPoints = std::max(b->HealthPoints, 0);

    bool firstWins;
    // After an early end the boat still afloat wins. Otherwise the larger crew wins, and with
    // equal crews the first shooter wins only if it is a fisherman, so in a tie between a pirate
    // and a fisherman the fisherman wins whoever fired first.
    if (early) firstWins = afloat(first);
    else if (first.CrewCount != second.CrewCount) firstWins = first.CrewCount > second.CrewCount;
    else firstWins = first.PlayerProfession == "FISHERMAN";
    fl.Winner = firstWins ? firstLetter : secondLetter;

    // A survivor, winner or loser, is brought back to at least three quarters of its starting
    // hull: from 200, a boat left with 90 returns to 150, while one left with 170 keeps 170. A
    // sunk boat gets nothing.
    auto restore = [](p2p::BoatEntry& b, int32_t startHull) {
        if (!afloat(b)) return;
        b.HealthPoints = std::max(b.HealthPoints, truncToInt32(0.75 * startHull));
    };
    restore(pirate, startHullP);
    restore(target, startHullF);
    fl.PirateAtEnd = resultsOf(pirate);
    fl.FishermanAtEnd = resultsOf(target);
    // Only a provisional block; the hunt replaces it with the estimated meeting block before the
    // log is serialised.
    fl.FightBlock = env_.BestHeight().value_or(0);
    fl.Version = 1;
    const bool pirateWon = fl.Winner == "P";
    return {pirateWon ? pirate : target, pirateWon ? target : pirate, std::move(fl)};
}

// The count ignores how much the loser really has, and takeTheSpoils limits it afterwards.
// Equipment yields 0. The count may be fractional once it is cut to the room: 30 units of a
// resource at 0.01 need 0.3, so with 0.2 left the count becomes 20.
std::pair<double, double> CombatService::takeXFromInventory(const p2p::FishingBoatInventory& line, double room,
                                                            FightRng& rng) {
    double count = 0;
    double unit = 1;
    if (tdb::maps::AssetsMap::IsAmmo(line.Code)) {
        count = 5;
    } else if (tdb::maps::AssetsMap::IsResource(line.Code)) {
        count = static_cast<double>(std::uniform_int_distribution<int>(1, 50)(rng));
        unit = 0.01;
    } else if (!tdb::maps::AssetsMap::IsEquipment(line.Code)) {
        count = static_cast<double>(std::uniform_int_distribution<int>(1, 10)(rng));
    }
    if (count * unit > room) count = room / unit;
    if (count < 0) count = 0;
    return {count, unit};
}

std::vector<FightSpoil> CombatService::takeTheSpoils(p2p::BoatEntry& w, p2p::BoatEntry& l, FightRng& rng) {
    std::vector<FightSpoil> spoils;
    // A sunk loser takes its cargo down with it, so only a loser still afloat can be looted.
    if (l.HealthPoints <= 0) return spoils;
    double used = getUsedInventoryCapacity(w);
    // Reorders the loser's own cargo, highest tier first, so that the best permitted lines are
    // taken before the hold fills. The new order stays in the entry that is announced later.
    std::stable_sort(l.Inventory.begin(), l.Inventory.end(),
                     [](const auto& a, const auto& b) { return a.Tier > b.Tier; });
    const bool fisherman = w.PlayerProfession == "FISHERMAN";
    for (std::size_t i = 0; i < l.Inventory.size() && used < w.MaxInventory; ++i) {
        const p2p::FishingBoatInventory line = l.Inventory[i];
        if (startsWith(line.Code, "vehicle-engine") || line.Tier >= kMinimumTierNotTaken) continue;
        if (!fisherman && tdb::maps::AssetsMap::IsEquipment(line.Code)) continue;
        const auto [count, unit] = takeXFromInventory(line, w.MaxInventory - used, rng);
        // Equipment reaches this point only for a fisherman and always has a count of 0, so
        // neither profession takes any.
        if (fisherman && count < 1) continue;
        auto from = std::find_if(l.Inventory.begin(), l.Inventory.end(), [&](const auto& x) { return x.Code == line.Code; });
        const int32_t taken = std::max(0, std::min(truncToInt32(count), from->Quantity));
        from->Quantity -= taken;
        if (taken > 0) {
            auto to = std::find_if(w.Inventory.begin(), w.Inventory.end(), [&](const auto& x) { return x.Code == line.Code; });
            if (to != w.Inventory.end()) to->Quantity += taken;
            else w.Inventory.push_back({line.Code, taken, line.Tier});
            spoils.push_back({line.Code, taken});
        }
        if (fisherman || taken > 0) {
            // Room is charged by the drawn count, not by the units moved: drawing 5 ammunition
            // from a line that holds 2 moves 2 and charges 5.
            used += unit * count;
            if (i >= kLastSpoilPosition) break;
        }
    }
    return spoils;
}

// Carries the pirate's current state from fight to fight, since each win replaces the entry and
// the next lock and fight must build on the new one. Every wait can end the hunt when a stop is
// requested.
void CombatService::DoThePirateWork(p2p::BoatEntry pirate, std::stop_token stop) {
    log::Info("Pirate", pirate.VehicleCode, "waits for the peers to receive its entry before hunting");
    if (!sleeper_->sleepFor(10s, stop)) return;
    std::set<std::string> attacked;
    int emptyScans = 0;
    for (;;) {
        auto [targets, stopHunt] = getAtackableFishBoats(pirate);
        if (stopHunt) return;
        log::Info("Pirate", pirate.VehicleCode, "there are", targets.size(), "available targets");
        if (targets.empty()) {
            log::Debug("No fishing boats in pdb");
            if (++emptyScans > kMaxEmptyScans) return;
        }
        for (const auto& target : targets) {
            // The key contains the pirate's hash after the fight, which is also the hash the
            // pirate carries from then on. It therefore matches on later scans until another fight
            // gives the pirate a new hash.
            const std::string key = target.Boat.VehicleCode + "-" + pirate.VehicleCode + "-" + pirate.TransactionHash;
            if (attacked.contains(key)) {
                log::Info("Skipping vehicle", target.Boat.VehicleCode, "as it was already attacked");
                continue;
            }
            const int verdict = pdb_.LockTheFishermansBoat(pirate, target.Boat, stop);
            // Checked before the verdict is read, so a hunt that was stopped while waiting for the
            // lock never starts a fight.
            if (stop.stop_requested()) return;
            if (verdict == kLockDenied) {
                log::Info("The locking request:", target.Boat.TransactionHash, "is rejected");
                continue;
            }
            if (verdict != kLockAllowed) {
                log::Info("The locking request:", target.Boat.TransactionHash, "ended in timeout");
                if (!sleeper_->sleepFor(10s, stop)) return;
                continue;
            }
            FightOutcome out = fight(pirate, GameDatabase::CloneBoatEntry(target.Boat));
            FightRng rng(static_cast<uint64_t>(clock_->unixSeconds()));
            out.Log.Spoils = takeTheSpoils(out.Winner, out.Loser, rng);
            const int64_t meet = int64_t{std::max(pirate.RouteStartBlock, target.Boat.RouteStartBlock)} +
                                 target.TimeToInterceptInBlocks;
            // The meeting block may not lie beyond the end of either journey: with starts at 100
            // and 110 and 12 blocks to intercept it is 122, but a route ending at 120 makes it
            // 120.
            out.Log.FightBlock = std::min({int64_t{pirate.RouteEndBlock}, int64_t{target.Boat.RouteEndBlock}, meet});

            p2p::BoatEntry& w = out.Winner;
            p2p::BoatEntry& l = out.Loser;
            // Both old hashes are saved first, because each entry links to its own previous state
            // and to the opponent's, and the new hashes below overwrite them.
            const std::string winnerHash = w.TransactionHash;
            const std::string loserHash = l.TransactionHash;
            w.PrevTransactionHash = winnerHash;
            w.OtherVehicleTransactionHash = loserHash;
            l.PrevTransactionHash = loserHash;
            l.OtherVehicleTransactionHash = winnerHash;
            const std::string text = SerializeFightLog(out.Log);
            w.FightLog = text;
            l.FightLog = text;
            w.IsWinner = true;
            l.IsWinner = false;
            // The hashes are computed only after the links, the log and the winner flag are set,
            // so that they belong to the finished entries. A failure is logged and leaves the hash
            // empty.
            for (auto* b : {&w, &l}) {
                auto hash = pdb_.CalculateBoatHash(*b);
                if (!hash) log::Error("Failed to compute the boat hash after the fight", hash.error());
                b->TransactionHash = hash ? *hash : "";
            }
            for (auto* b : {&w, &l}) {
                // The announcement works on a copy, and its hash is taken over only on success;
                // after a failure the entry keeps the hash computed above and the hunt goes on.
                p2p::BoatEntry copy = GameDatabase::CloneBoatEntry(*b);
                if (auto s = pdb_.ProcessOwnBoatOnRoute(copy, isMyLocation(b->VehicleCode)); !s)
                    log::Error("Failed to announce the fight of", b->VehicleCode, s.error());
                else b->TransactionHash = copy.TransactionHash;
            }
            const p2p::BoatEntry& newPirate = w.VehicleCode == pirate.VehicleCode ? w : l;
            attacked.insert(target.Boat.VehicleCode + "-" + pirate.VehicleCode + "-" + newPirate.TransactionHash);
            // The hunt ends when the pirate lost, or when it won but has no ammunition, no cannon
            // or no free room left.
            if (l.PlayerProfession == "PIRATE" || getBoatTotalAmmoCount(w) <= 0 || cannonCount(w) < 1 ||
                getUsedInventoryCapacity(w) >= w.MaxInventory)
                return;
            pirate = w;
        }
        if (!sleeper_->sleepFor(5s, stop)) return;
    }
}

namespace {

// Hunts of the process; each runs to its own end or until the game stops.
struct HuntTasks {
    struct Hunt {
        std::jthread task;
        // Shared by the task and the list, because the task must still reach the flag when the
        // vector moves its elements.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mu;
    std::vector<Hunt> hunts;
};

HuntTasks& huntTasks() {
    static HuntTasks* tasks = new HuntTasks();  // never destroyed: hunts may outlive any owner
    return *tasks;
}

}  // namespace

void stopPirateHunts() {
    std::vector<HuntTasks::Hunt> hunts;
    {
        auto& tasks = huntTasks();
        std::lock_guard g(tasks.mu);
        // Moves the hunts out under the lock and joins them after releasing it, so other callers
        // are not blocked while the threads finish.
        hunts.swap(tasks.hunts);
    }
    // Each hunt stops at its next wait; waiting for them needs no lock.
    for (auto& h : hunts) h.task.request_stop();
    // Destroying a jthread joins it. All hunts were asked to stop beforehand, so their waits
    // overlap instead of adding up.
    hunts.clear();
}

std::size_t pirateHuntTasks() {
    auto& tasks = huntTasks();
    std::lock_guard g(tasks.mu);
    return tasks.hunts.size();
}

void startPirateHunt(const p2p::BoatEntry& pirate) {
    HuntTasks* tasks = &huntTasks();
    auto env = gameEnv();
    if (!env) {
        log::Error("Cannot start the hunt of", pirate.VehicleCode, ": the game is not running");
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard g(tasks->mu);
    // Ended hunts are joined (at once) as new ones start.
    std::erase_if(tasks->hunts, [](const HuntTasks::Hunt& h) { return h.done->load(); });
    // The task captures its own copy of the pirate, since the caller's reference may be gone
    // before the thread runs. Exceptions are caught inside because one that leaves a thread
    // function terminates the process.
    tasks->hunts.push_back({std::jthread([env, pirate, done](std::stop_token stop) {
                                try {
                                    CombatService combat(*env, GameDb(), systemClock(),
                                                         std::make_shared<RealSleeper>());
                                    combat.DoThePirateWork(pirate, stop);
                                } catch (const std::exception& e) {
                                    log::Error("The hunt of", pirate.VehicleCode, "failed:", e.what());
                                }
                                // Set last, after a failure too, so that joining a hunt marked as
                                // done takes practically no time while the list is locked.
                                done->store(true);
                            }),
                            done});
}

}  // namespace tlk::game
