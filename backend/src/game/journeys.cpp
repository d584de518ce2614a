/*
 * Takes boats out to sea and back to an anchorage. StartVehicleJourney checks the boat, has embark
 * work out the route, turns boat and cargo into a peer entry, and commits the route before
 * announcing the entry. Dock later applies that entry to the stored boat, while DockWithNoPdbEntry
 * ends the journey from the stored route alone. The boat hash kept in both route and entry ties
 * the two ends together. Changes to a boat run under boatStateMutex, with effects such as toasts
 * and achievements left until after the commit.
 */
#include "game/journeys.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "base/random.h"
#include "config/config.h"
#include "game/facilities.h"
#include "game/pdb.h"
#include "game/fishing.h"
#include "game/work_items.h"
#include "game/world_service.h"
#include "inv/game_caches.h"
#include "log/log.h"
#include "promotion/promotion_service.h"
#include "snacks/snacks.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"
#include "utils/quoted.h"
#include "utils/utils.h"

namespace tlk::game {

namespace {

// This and kMinutesPerBlock state the same rate, six blocks of ten minutes to the hour, so a
// change to one needs a change to the other.
constexpr int64_t kBlocksPerHour = 6;
constexpr int64_t kMinutesPerBlock = 10;
constexpr int64_t kMermaidPromotionBlocks = 100;

// Guards the hunt hook. It is held only to replace or copy the hook, not while the hook runs.
std::mutex huntMu;
std::function<void(const p2p::BoatEntry&)>& huntHook() {
    // The function object is allocated once and not destroyed, so a thread still running at
    // process exit does not meet a destroyed hook.
    static std::function<void(const p2p::BoatEntry&)>& hook = *new std::function<void(const p2p::BoatEntry&)>();
    return hook;
}

bool isMetal(const std::string& code) { return code == "FE" || code == "AL" || code == "CU" || code == "TI"; }
bool isCityCode(const std::string& code) {
    return std::any_of(kCities.begin(), kCities.end(), [&](const char* c) { return code == c; });
}

// Clamps instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would turn it
// negative.
int32_t toInt32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A real known to be finite, truncated into the 32-bit range.
int32_t truncatedInt32(double v) {
    // NaN would pass through the clamp, and casting it to an integer is undefined, so every
    // non-finite value becomes 0.
    if (!std::isfinite(v)) return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

std::string playerName() {
    auto p = tdb::CurrentPlayer();
    return p ? p->Username : "";
}

// Gives one destination per possible route from the point. The list is empty when there are no
// routes, which the caller must check before drawing from it.
std::vector<std::string> randomDestinations(const std::string& point) {
    std::vector<std::string> out;
    for (const auto& r : getPossibleRoutes(point)) out.push_back(r.DestinationPoint);
    return out;
}

}  // namespace

// Replaces the earlier hook. An empty function switches the hunt off, since a departure tests the
// hook before calling it.
void setPirateHuntHook(std::function<void(const p2p::BoatEntry&)> hook) {
    std::lock_guard g(huntMu);
    huntHook() = std::move(hook);
}

// Only computes: nothing is stored, and the hash is left for the caller to fill. With base speed
// 20 and modifier 1 the boat makes 20 * 1.8 = 36 km/h, so a distance of 360 takes 10 hours. That
// is 60 blocks or 600 minutes, and a departure at height 1000 arrives at 1060.
Result<TravelRoute> embark(GameEnv& env, const std::string& boat, const std::string& start,
                           const std::string& destination) {
    const auto routes = getPossibleRoutes(start);
    auto it = std::find_if(routes.begin(), routes.end(), [&](const PossibleTravelRoute& r) {
        return r.DestinationPoint == destination && r.StartPoint == start;
    });
    if (it == routes.end() || it->Distance == 0) return fail("there is no such route:" + utils::Quoted(start) + "-->" + utils::Quoted(destination));
    TravelRoute route;
    route.StartPoint = start;
    route.DestinationPoint = destination;
    route.Distance = it->Distance;
    route.DepartureTime = bestHeightOrZero(env);

    auto engine = loadEngineSettings(env, boat);
    if (!engine) return std::unexpected(tdb::maps::AsError("Vehicle_embark_1"));
    const double base = config::GetConfig()->BaseVehicleSpeed;
    const double modifier = engine->SpeedModifier;
    // Both limits are written as negated comparisons so that NaN is refused as well. A base speed
    // of exactly 21 passes, while a modifier of exactly 1.7 does not.
    if (!(base <= kMaxBaseVehicleSpeed)) return fail("hacked memory location for vehicle speed");
    if (!(modifier < kMaxSpeedModifier)) return fail("hacked memory location for vehicle speed modifier");
    const double speed = base * (1.8 * modifier);
    log::Info("The calculated boat speed is", speed, "km/h");
    // A speed of 0 or below would make the journey endless (or end it before it began).
    const double blocks = static_cast<double>(route.Distance) / speed * kBlocksPerHour;
    // The upper bound on the block count keeps the conversion to an integer below defined.
    if (!(speed > 0) || !(blocks < std::numeric_limits<int32_t>::max()))
        return fail("hacked memory location for vehicle speed");
    // Part of a block is dropped: a distance of 100 at 36 km/h is 16.67 blocks, which becomes 16.
    // The travel time is taken from the whole blocks, 160 minutes, so that it agrees with the
    // arrival height.
    const auto n = static_cast<int64_t>(blocks);
    route.TravelTime = kMinutesPerBlock * n;
    route.ExpectedArrivalTime = route.DepartureTime + n;
    return route;
}

p2p::BoatEntry getBoatEntryFromVehicle(const Vehicle& view, const std::vector<VehicleInventory>& cargo,
                                       const TravelRoute& route) {
    p2p::BoatEntry e;
    e.VehicleCode = view.Base.Code;
    e.PlayerProfession = currentProfession();
    e.HealthPoints = toInt32(view.Health);
    // Five crew plus two per expansion plate, so three plates give 11.
    e.CrewCount = toInt32(5 + 2 * static_cast<int64_t>(view.ExpansionPlates.size()));
    for (const auto& w : view.Weapons) e.Weapons.push_back({toInt32(w.Base.Level), toInt32(w.AmmoTypeLoaded)});
    for (const auto& line : cargo)
        e.Inventory.push_back({line.AssetCode, toInt32(line.AssetQuantity), toInt32(line.AssetTier)});
    e.HasShipRadar = view.HashShipRaddar;
    e.Level = toInt32(view.Base.Level);
    e.RouteStartPoint = route.StartPoint;
    e.RouteDestinationPoint = route.DestinationPoint;
    e.RouteStartBlock = toInt32(route.DepartureTime);
    e.RouteEndBlock = toInt32(route.ExpectedArrivalTime);
    e.MaxInventory = truncatedInt32(view.MaxInventoryCapacity);
    e.EntryType = 25;
    // Peers drop an entry with a longer text; a longer name travels cut.
    e.VehicleName = utils::Utf8Cut(view.Base.Label, kMaxEntryText);
    e.PlayerName = utils::Utf8Cut(playerName(), kMaxEntryText);
    // The factor travels as whole hundredths: a modifier of 1.25 is sent as 125. A boat with no
    // engine sends 0.
    e.VehicleSpeedFactor = view.Engine ? truncatedInt32(100 * view.Engine->SpeedModifier) : 0;
    return e;
}

// The lock is held from reading the anchorage to the commit, so no other holder of it can move the
// boat or change its route in between. Checks that fail return before anything is written.
Result<TravelRoute> StartVehicleJourney(GameEnv& env, GameDatabase& pdb, const std::string& boat,
                                        const std::string& destination) {
    std::unique_lock lock(boatStateMutex());
    const std::string anchor = getVehicleAnchoringPoint(env, boat);
    if (anchor.empty()) return fail("cannot embark as the ship is not anchored");
    if (anchor == destination) return fail("the starting point is equal to destination point");
    auto loc = tdb::maps::InvLocationMap().GetLocationByCode(boat);
    if (!loc) return fail("unknown inventory location:" + utils::Quoted(boat));
    // Overloading stops a departure only from a city; from another anchorage the boat may leave
    // overfull. A load equal to the maximum passes.
    if (isCityCode(anchor) && loc->Capacity > loc->MaxCapacity)
        return std::unexpected(tdb::maps::AsError("StartVehicleJourney_1", loc->Label));
    auto view = LoadVehicleByCode(env, boat);
    if (!view) return fail(view.error());

    std::vector<VehicleInventory> cargo = view->Inventory;
    // Volume taken by the present hold, summed as quantity times unit volume: 10 units of volume 2
    // take 20. It is summed before fishing because the catch may only fill what is left.
    double used = 0;
    for (const auto& line : cargo) used += static_cast<double>(line.AssetQuantity) * line.AssetVolume;
    const std::string profession = currentProfession();
    // A pirate may not leave a city with metal or fish aboard. Other cargo does not count, and
    // away from a city the loaded boat may sail.
    if (profession == "PIRATE") {
        auto& assets = tdb::maps::AssetMap();
        const bool loaded = std::any_of(cargo.begin(), cargo.end(), [&](const VehicleInventory& l) {
            return isMetal(l.AssetCode) || assets.IsFish(l.AssetCode);
        });
        if (loaded && isVehicleAnchoredInCity(env, boat))
            return std::unexpected(tdb::maps::AsError("StartVehicleJourney_2", loc->Label));
    }
    auto route = embark(env, boat, anchor, destination);
    if (!route) return route;
    // The catch joins the cargo copy, and so the entry and its hash, but is not written to the
    // stored hold here. Dock brings it in from the entry on arrival.
    if (profession == "FISHERMAN")
        for (auto& caught : GetSession().FishItByBoat(route->Distance, view->MaxInventoryCapacity - used))
            cargo.push_back(std::move(caught));

    // The journey is stored before anyone hears of it: its hash first, then
    // the route, then the announcement.
    p2p::BoatEntry entry = getBoatEntryFromVehicle(*view, cargo, *route);
    // The hash is taken while the entry's own hash field is still unset, then written to both
    // entry and route. Dock uses the route's copy to find the entry it has to remove.
    auto hash = pdb.CalculateBoatHash(entry);
    if (!hash) return fail(hash.error());
    entry.TransactionHash = *hash;
    route->TransactionHash = *hash;
    {
        auto tx = env.Begin();
        if (!tx) return fail(tx.error());
        // The braced list runs all three writes in order before the first status is looked at. Any
        // failure returns ahead of Commit, so the boat does not end up with a route while still
        // anchored.
        for (auto s : {cancelVehicleWork(env, boat, tx->get()), setVehicleRoute(env, boat, *route, tx->get()),
                       SetVehicleAnchoringPoint(env, boat, "", tx->get())})
            if (!s) return fail(s.error());
        if (auto s = (*tx)->Commit(); !s) return fail(s.error());
    }
    lock.unlock();

    // The journey is committed by now, so failures from here on are logged and do not undo it or
    // change the result.
    if (auto s = pdb.ProcessOwnBoatOnRoute(entry, true); !s) log::Error("failed to announce vehicle", boat, s.error());
    if (auto api = p2p::CurrentApiLayer()) api->Queues().BoatOnRouteOutChannel.put(entry);
    if (auto s = env.FireAchievement("sailed-boat"); !s) log::Error("Failed to fire ach:ach.SAILEDABOAT due to", s.error());
    snacks::Service().AddSnackVehicleEmbarked(view->Base.Label, pointName(anchor), pointName(destination),
                                              route->ExpectedArrivalTime - route->DepartureTime);
    env.MarkWorldDirty();
    if (profession == "PIRATE") {
        std::function<void(const p2p::BoatEntry&)> hunt;
        {
            // The hook is copied under the mutex and called after its release, so a hook that
            // calls setPirateHuntHook does not deadlock.
            std::lock_guard g(huntMu);
            hunt = huntHook();
        }
        if (hunt) hunt(entry);
    }
    return route;
}

// Takes no lock itself, because StartVehicleJourney locks for each boat and reads the anchorage
// again. The anchor read here only selects boats. When one fails, those sent before it stay at
// sea.
Status StartVehiclesJourney(GameEnv& env, GameDatabase& pdb, const std::string& strategy, const std::string& group) {
    // The characters go through unsigned char because tolower is undefined for negative values,
    // which a plain char can hold.
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    for (const auto& boat : boatCodes()) {
        const std::string anchor = getVehicleAnchoringPoint(env, boat);
        if (anchor.empty()) continue;
        log::Info("Sending vessel", boat, "to next location via", strategy, "strategy");
        if (!group.empty() && lower(anchor) != lower(group)) continue;
        std::string destination;
        bool random = strategy == "random";
        // The start of the last route is the way back: a boat that sailed from A to B and lies at
        // B is sent to A. With no last route the choice falls back to random.
        if (strategy == "last") {
            if (auto last = getVehicleLastRoute(env, boat)) {
                log::Info("The last known route, starting point", last->StartPoint);
                destination = last->StartPoint;
            } else {
                log::Info("The last known route is not known");
                log::Error("The last location of the boat is not known, applying random policy");
                random = true;
            }
        }
        if (random) {
            const auto choices = randomDestinations(anchor);
            // The draw below needs at least one choice. A boat without any is skipped and the rest
            // still sail, unlike a failed departure, which ends the loop.
            if (choices.empty()) {
                log::Error("there are no possible locations but the anchoring location is not empty:", anchor);
                continue;
            }
            destination = choices[static_cast<size_t>(tlk::random::intn(static_cast<int64_t>(choices.size())))];
        }
        if (auto r = StartVehicleJourney(env, pdb, boat, destination); !r) {
            log::Error("failed to send vessel", boat, r.error());
            return fail(r.error());
        }
    }
    return {};
}

// Anchoring, repair work, clearing the route and replacing the hold go into one transaction, so an
// early return leaves them uncommitted. The null checks come first because everything after them
// reads the entry.
Status Dock(GameEnv& env, GameDatabase& pdb, const std::string& boat, const ChainEntry* entry) {
    if (!entry) return fail("chainEntry @Dock is nil");
    if (!entry->Boat) return fail("chainEntry.Boat @Dock is nil");
    const p2p::BoatEntry& e = *entry->Boat;
    log::Info("Docking vehicle", boat, "health", e.HealthPoints);
    std::unique_lock lock(boatStateMutex());
    auto route = getVehicleRoute(env, boat);
    if (!route) return fail("ship is not on route");
    log::Info("About to dock vehicle", e.VehicleCode, " via pdb entry");

    // Refers into the local route, which stays valid after clearVehicleRoute has removed the
    // stored one. The hash needed at the end is read from the same object.
    const std::string& city = route->DestinationPoint;
    // These flags are only collected while the cargo is read. Rewards are granted after the
    // commit, so a docking that fails grants none.
    bool mermaid = false, salvage = false, topFish = false;
    {
        auto tx = env.Begin();
        if (!tx) return fail(tx.error());
        if (auto s = SetVehicleAnchoringPoint(env, boat, city, tx->get()); !s) return s;
        const int64_t max = getVehicleMaxHealth(env, boat);
        // Damage is repaired only in a city with a configured factory. With a maximum of 100 and
        // 70 health points in the entry, the work item is made for 30.
        if (isCityCode(city) && !env.GetConfiguration(facilityKey(city, "factory")).empty() && max > e.HealthPoints) {
            if (auto factory = getFacilityAssetType(env, city, "factory")) {
                auto work = getNewVehicleRepairWorkItem(env, factory->Code, max - e.HealthPoints);
                if (!work) return fail(work.error());
                if (auto s = setVehicleWork(env, boat, *work, tx->get()); !s) return s;
            } else {
                // A factory missing from the catalogue costs the boat its repair, not its docking.
                log::Error("no repair for vehicle", boat, ": the factory at", city, "is not in the catalogue");
            }
        }
        if (auto s = clearVehicleRoute(env, boat, tx->get()); !s) return s;
        // An entry with no cargo lines leaves the stored hold as it was. Otherwise the hold is
        // emptied first and refilled from the entry, so goods present in both are not counted
        // twice.
        if (!e.Inventory.empty()) {
            if (auto s = (*tx)->RemoveAllInventory(boat); !s) return s;
            auto& assets = tdb::maps::AssetMap();
            std::vector<MetalLine> lines;
            for (const auto& line : e.Inventory) {
                if (line.Code == "old-rusty-cannon") salvage = true;
                if (e.PlayerProfession == "PIRATE" && line.Code == "mermaid") {
                    // A pirate's mermaid does not enter the hold; it is turned into an achievement
                    // and a promotion below. With any other profession the line is handled as
                    // ordinary cargo.
                    mermaid = true;
                    continue;
                }
                // A code this catalogue does not know cannot be held; it would
                // fail the move at every arrival and the boat would never dock.
                if (!env.AssetType(line.Code)) {
                    log::Error("Skipping unknown cargo", line.Code, "of vehicle", boat);
                    continue;
                }
                if (line.Tier == 7 && assets.IsFish(line.Code)) topFish = true;
                if (line.Quantity > 0) {
                    log::Info("Adding", line.Code, "qt:", line.Quantity, "to move request");
                    lines.push_back({line.Code, line.Quantity});
                }
            }
            // The over-allocating move is used because the cargo was settled at sea, and a refusal
            // for lack of room would leave the boat on its route.
            if (!lines.empty()) {
                if (auto s = (*tx)->MoveToInventoryOverAllocated(boat, lines); !s) {
                    log::Error("Failed to dock", boat, "due to", s.error());
                    return s;
                }
            } else {
                log::Warn("Vehicle", boat, "docked with no inventory");
            }
        }
        if (auto s = (*tx)->Commit(); !s) return s;
    }
    lock.unlock();
    // Marked after the commit, so that a reload it causes can read the new hold.
    inv::Caches().MarkInventoryDirty();

    // A failed grant is only logged, since the docking is already committed and must still report
    // success.
    auto grant = [&](const char* code) {
        if (auto s = env.FireAchievement(code); !s) log::Error("Failed to fire ach", code, "due to", s.error());
    };
    if (mermaid) {
        grant("stole-the-sea-siren");
        if (auto s = promotion::Service().AddPromotion("MERMAID", kMermaidPromotionBlocks); !s)
            log::Error("Failed to add promotion MERMAID due to", s.error());
    }
    if (salvage) grant("salvaged-sunken-item");
    if (topFish) grant("fished-top-tier-fish");
    if (e.IsWinner && e.PlayerProfession == "FISHERMAN") grant("won-boat-battle");
    // Removed only after the commit: when docking fails, the entry is still there for another
    // attempt.
    pdb.RemoveBoatEntry(route->TransactionHash);
    env.MarkWorldDirty();
    return {};
}

// With no entry there is no news of cargo or damage, so the stored hold stays as it is and no
// repair or reward follows. The boat is anchored at the route's destination and the route cleared
// in one transaction, so it is not left both anchored and at sea.
Status DockWithNoPdbEntry(GameEnv& env, const std::string& boat) {
    log::Info("Docking vehicle", boat, "with no pdb entry");
    std::lock_guard lock(boatStateMutex());
    auto route = getVehicleRoute(env, boat);
    if (!route) return fail("ship is not on route");
    auto tx = env.Begin();
    if (!tx) return fail(tx.error());
    if (auto s = SetVehicleAnchoringPoint(env, boat, route->DestinationPoint, tx->get()); !s) return s;
    if (auto s = clearVehicleRoute(env, boat, tx->get()); !s) return s;
    if (auto s = (*tx)->Commit(); !s) return s;
    env.MarkWorldDirty();
    return {};
}

}  // namespace tlk::game
