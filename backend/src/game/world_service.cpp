/*
 * Builds the world view as JSON, works out what may be done with a city, a facility or a boat, and
 * starts and stops the background clock. GetWorldJson asks GetWorld for the view, which comes from
 * the cache or from buildWorld, a fresh read of cities, boats and player record. Profession and
 * ecosystem changes go through savePlayer, which writes the database first and memory second; a
 * new profession or home city also marks the world dirty. The option functions bypass the cache
 * and read the current state on each call. One mutex guards the cache, another serialises start
 * and stop.
 */
#include "game/world_service.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "game/boat_world.h"
#include "game/combat.h"
#include "game/journeys.h"
#include "game/event_poll_hooks.h"
#include "game/pdb.h"
#include "game/game_env_services.h"
#include "game/metal_costs.h"
#include "game/world_clock.h"
#include "inv/game_caches.h"
#include "inv/home_city.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/player_change.h"
#include "tdb/store.h"
#include "utils/quoted.h"

namespace tlk::game {

namespace {

using Json = nlohmann::ordered_json;

Json costJson(const CostInResources& c) { return {{"fe", c.FE}, {"al", c.AL}, {"cu", c.CU}, {"ti", c.TI}}; }

// A value that cannot be written comes back as an empty string, so callers get no error to check.
std::string compact(const Json& j) { return json::write(j, json::Layout::Compact).value_or(""); }

// No routes are written as null, not as an empty array; the world view treats its empty lists the
// same way.
Json routesJson(const std::vector<PossibleTravelRoute>& routes) {
    if (routes.empty()) return nullptr;
    Json list = Json::array();
    for (const auto& r : routes)
        list.push_back({{"startPoint", r.StartPoint},
                        {"startPointName", r.StartPointName},
                        {"destinationPoint", r.DestinationPoint},
                        {"distance", r.Distance},
                        {"destinationName", r.DestinationName}});
    return list;
}

// Fixes the order of the facilities within each city of the view.
constexpr const char* kFacilityOrder[] = {"mine", "factory", "research-centre"};

std::vector<City> loadCities(GameEnv& env) {
    auto locations = tdb::maps::InvLocationMap().GetFixedLocations();
    // Sorted by code so that the cities keep the same order from one rebuild to the next, whatever
    // order the map returns.
    std::sort(locations.begin(), locations.end(), [](const auto& a, const auto& b) { return a.Code < b.Code; });
    std::vector<City> cities;
    for (const auto& loc : locations) {
        // Lake locations are not cities, so they never reach the view.
        if (loc.Type == "LAKE") continue;
        City c;
        c.Base = {loc.Code, 0, loc.Label, ""};
        c.IsHomeCity = loc.IsDefault == 1;
        // A facility that does not load is simply absent from the list, so a city may hold from
        // none to three.
        for (const char* type : kFacilityOrder)
            if (auto f = loadFacility(env, loc.Code, type)) c.Facilities.push_back(std::move(*f));
        cities.push_back(std::move(c));
    }
    return cities;
}

// A boat that fails to load is logged and left out, so one bad record does not cost the player the
// whole view. The result may therefore be shorter than boatCodes().
std::vector<Vehicle> loadVehicles(GameEnv& env) {
    std::vector<Vehicle> out;
    for (const auto& code : boatCodes()) {
        auto v = LoadVehicleByCode(env, code);
        if (!v) {
            log::Error("failed to load vehicle", code, v.error());
            continue;
        }
        out.push_back(std::move(*v));
    }
    return out;
}

// Saves one field of the player record: only its column is written and only
// that field changes in memory, once saved, so that a change of another field
// made at the same time (the tier's commission) is not overwritten.
Status savePlayer(const std::string& field, tdb::WhereValue value,
                  const std::function<void(tdb::models::DbPlayer&)>& change) {
    auto player = tdb::CurrentPlayer();
    if (!player) return fail("there is no current player");
    // The row is found by the ID read above. If the update fails, the function returns before
    // ChangeCurrentPlayer, so memory never runs ahead of the database.
    auto saved = tdb::WithUnit(
        [&](tdb::AppDatabase& db) { return db.Player.Set(field, std::move(value)).Where("ID", "=", player->ID).Update(); });
    if (!saved) return fail(saved.error());
    tdb::ChangeCurrentPlayer(change);
    return {};
}

// Shared by both professions; refusal is the message code answered when some boat is not docked.
Status switchProfession(GameEnv& env, const char* profession, const char* refusal) {
    if (!canSwitchProfession(env)) return std::unexpected(tdb::maps::AsError(refusal));
    if (auto s = savePlayer("CurrentProffesion", std::string(profession),
                            [&](auto& p) { p.CurrentProffesion = profession; });
        !s) {
        log::Error("Failed to switch profession due to", s.error());
        return s;
    }
    // The view carries the profession, so the cached one is outdated now. This comes after the
    // save because a failed one changes nothing.
    env.MarkWorldDirty();
    return {};
}

bool isCity(const std::string& code) {
    // code is a std::string, so this compares the text with each entry, not the pointers.
    return std::find_if(kCities.begin(), kCities.end(), [&](const char* c) { return code == c; }) != kCities.end();
}

}  // namespace

// --- JSON ---

std::string toJson(const TheGameWorld& w) {
    Json cities = Json::array();
    for (const auto& c : w.Cities) {
        // Starts as null and becomes an array at the first facility, so a city without any is
        // written with "facilities": null.
        Json facilities = nullptr;
        for (const auto& f : c.Facilities) {
            if (facilities.is_null()) facilities = Json::array();
            // toJson returns text here; parsing it back nests an object. Pushed as it is, it would
            // become one quoted string.
            facilities.push_back(Json::parse(toJson(f)));
        }
        cities.push_back({{"base", {{"code", c.Base.Code}, {"level", c.Base.Level}, {"label", c.Base.Label},
                                    {"image", c.Base.Image}}},
                          {"isHomeCity", c.IsHomeCity},
                          {"facilities", facilities}});
    }
    Json vehicles = nullptr;
    for (const auto& v : w.Vehicles) {
        if (vehicles.is_null()) vehicles = Json::array();
        vehicles.push_back(toJson(v));
    }
    // The key spellings, odd ones included, are part of the output; correcting one changes the
    // format for whoever reads it.
    Json j = {{"proffesion", {{"code", w.Profession}}},
              {"cities", w.Cities.empty() ? Json(nullptr) : cities},
              {"vechicles", vehicles},
              {"canChangeProffesion", w.CanSwitchProfession},
              {"canSeeNewsFeed", w.CanSeeNewsFeed}};
    return compact(j);
}

std::string toJson(const CityOptions& o) {
    return compact({{"canAddMine", o.CanAddMine},
                    {"canAddFactory", o.CanAddFactory},
                    {"canAddResearchCentre", o.CanAddResearchCentre},
                    {"canOpenInventory", o.CanOpenInventory},
                    {"canOpenMarket", o.CanOpenMarket},
                    {"costOfAddingMine", costJson(o.CostOfAddingMine)},
                    {"costOfAddingFactory", costJson(o.CostOfAddingFactory)},
                    {"costOfAddingResearchCentre", costJson(o.CostOfAddingResearchCentre)}});
}

std::string toJson(const FacilityOptions& o) {
    // currentWork is parsed back from its own JSON text to nest as an object, and is null when the
    // facility has no work.
    return compact({{"canDismantle", o.CanDismantle},
                    {"canUpgrade", o.CanUpgrade},
                    {"canAssignNewWork", o.CanAssignNewWork},
                    {"canCancelWork", o.CanCancelWork},
                    {"canViewStats", o.CanViewStats},
                    {"canSetAutoWork", o.CanSetAutoWork},
                    {"isAutoWorkSet", o.IsAutoWorkSet},
                    {"costOfUpgrade", costJson(o.CostOfUpgrade)},
                    {"dismantleGain", costJson(o.DismantleGain)},
                    {"currentWork", o.CurrentWork ? Json::parse(o.CurrentWork->ToJson()) : Json(nullptr)}});
}

std::string toJson(const VehicleOptions& o) {
    return compact({{"canEquip", o.CanEquip},
                    {"canOpenInventory", o.CanOpenInventory},
                    {"canEmbark", o.CanEmbark},
                    {"canRepair", o.CanRepair},
                    {"canPayForRepair", o.CanPayForRepair},
                    {"canViewStats", o.CanViewStats},
                    {"maxHealth", o.MaxHealth},
                    {"currentHealth", o.CurrentHealth},
                    {"embarkableRoutes", routesJson(o.EmbarkableRoutes)}});
}

// --- Options ---

CityOptions GetCityOptions(GameEnv& env, const std::string& city) {
    CityOptions o;
    // A facility can be added when nothing is stored under its key for this city. The cost is
    // looked up only then: a city that already has a mine gets CanAddMine false and a default
    // CostOfAddingMine.
    auto option = [&](const char* type, bool& can, CostInResources& cost) {
        can = env.GetConfiguration(facilityKey(city, type)).empty();
        if (can) cost = GetAssetCostInResources(env, levelOneCode(type));
    };
    option("mine", o.CanAddMine, o.CostOfAddingMine);
    option("factory", o.CanAddFactory, o.CostOfAddingFactory);
    option("research-centre", o.CanAddResearchCentre, o.CostOfAddingResearchCentre);
    return o;
}

FacilityOptions GetFacilityOptions(GameEnv& env, const std::string& city, const std::string& type) {
    FacilityOptions o;
    auto asset = getFacilityAssetType(env, city, type);
    // With no such facility in the city every option keeps its default, so nothing is allowed.
    if (!asset) return o;
    // Looks only at whether an entry is stored, while CurrentWork below is what
    // GetFacilityCurrentWork makes of it. Cancelling depends on the former, assigning on the
    // latter.
    const bool hasWork = !env.GetConfiguration(currentWorkKey(city, type)).empty();
    o.CanDismantle = true;
    o.CanUpgrade = asset->Tier < kMaxFacilityLevel;
    o.CanViewStats = true;
    // A mine's work cannot be cancelled, even when an entry is stored for it.
    o.CanCancelWork = type != "mine" && hasWork;
    o.CurrentWork = GetFacilityCurrentWork(env, city, type);
    o.CanAssignNewWork = !o.CurrentWork;
    // Auto work exists for factories only and can be set only while the factory has work to
    // repeat.
    o.CanSetAutoWork = type == "factory" && o.CurrentWork.has_value();
    o.IsAutoWorkSet = type == "factory" && env.GetConfiguration(autoWorkKey(city)) == "1";
    // At the top level there is no next level to price, so the cost is asked for only below it.
    if (o.CanUpgrade) o.CostOfUpgrade = GetAssetCostInResources(env, nextLevelCode(asset->Code, asset->Tier));
    // The refund is worked out from the cost of the facility's present asset type, not from a
    // stored record of what was paid.
    o.DismantleGain = dismantleRefund(costOfAssetType(*asset));
    return o;
}

VehicleOptions GetVehicleOptions(GameEnv& env, const std::string& boat) {
    VehicleOptions o;
    const std::string point = getVehicleAnchoringPoint(env, boat);
    const bool inCity = isVehicleAnchoredInCity(env, boat);
    o.MaxHealth = getVehicleMaxHealth(env, boat);
    o.CurrentHealth = getVehicleHullHealth(env, boat);
    const bool damaged = o.CurrentHealth < o.MaxHealth;
    o.CanEquip = inCity;
    // Besides the cities, the inventory opens at the points X and Y. CanEmbark builds on this, so
    // it must be set first.
    o.CanOpenInventory = inCity || point == "X" || point == "Y";
    o.CanEmbark = loadEngineSettings(env, boat).has_value() && o.CanOpenInventory;
    // Repair needs a factory in the city where the boat lies, paid repair only the city. A boat at
    // 60 of 100 health in a city without a factory gets CanRepair false and CanPayForRepair true.
    o.CanRepair = inCity && damaged && !env.GetConfiguration(facilityKey(point, "factory")).empty();
    o.CanPayForRepair = inCity && damaged;
    // Left empty for a boat that cannot embark, which routesJson then writes as null.
    if (o.CanEmbark) o.EmbarkableRoutes = getPossibleRoutes(point);
    return o;
}

// --- Profession, ecosystem, home city ---

bool canSwitchProfession(GameEnv& env) {
    const auto boats = boatCodes();
    // all_of is true for an empty list, so without this check a player with no boats could switch.
    if (boats.empty()) return false;
    return std::all_of(boats.begin(), boats.end(), [&](const auto& b) { return isVehicleAnchoredInCity(env, b); });
}

Status PlayAsPirate(GameEnv& env) { return switchProfession(env, "PIRATE", "PlayAsPirate_1"); }
Status PlayAsFisherman(GameEnv& env) { return switchProfession(env, "FISHERMAN", "PlayAsFisherman_1"); }

std::string currentProfession() {
    auto player = tdb::CurrentPlayer();
    return player ? player->CurrentProffesion : "";
}

Status SetEcoSystem(int64_t e) {
    // The range check also makes the narrowing to int32_t below lossless.
    if (e != 1 && e != 2) return {};
    // Without a current player GetEcoSystem gives 0, which matches neither 1 nor 2, so the call
    // goes on to savePlayer and fails there.
    if (e == GetEcoSystem()) return {};
    if (auto s = savePlayer("CurrentEcoSystem", e, [&](auto& p) { p.CurrentEcoSystem = static_cast<int32_t>(e); });
        !s) {
        log::Error("Failed to switch eco system due to", s.error());
        return s;
    }
    return {};
}

int64_t GetEcoSystem() {
    auto player = tdb::CurrentPlayer();
    return player ? player->CurrentEcoSystem : 0;
}

Status SetHomeCity(const std::string& city) {
    auto player = tdb::CurrentPlayer();
    log::Info("Setting home city for playerId", player ? player->ID : 0, "to", city);
    // Checked before the migration, so a wrong name moves no items.
    if (!isCity(city)) return fail("only a city can be the home location:" + utils::Quoted(city));
    if (auto s = inv::MigrateSatLakeToHomeCity(city); !s) return s;
    markWorldAsDirty();
    return {};
}

// --- The view ---

TheGameWorld buildWorld(GameEnv& env) {
    TheGameWorld w;
    w.Cities = loadCities(env);
    w.Profession = currentProfession();
    w.Vehicles = loadVehicles(env);
    w.CanSwitchProfession = canSwitchProfession(env);
    w.CanSeeNewsFeed = getTotalResearchFacilityPoints(env) > 0;
    // Counts boat codes, not loaded vehicles, so a boat that failed to load still counts; the
    // eighth boat is the first to pass. It fires on every rebuild while that holds, and a failure
    // is only logged so that the view is still returned.
    if (boatCodes().size() > 7)
        if (auto s = env.FireAchievement("owned-more-than-7-ships"); !s)
            log::Error("Failed to fire ach at GetWorld due to", s.error());
    return w;
}

WorldService::WorldService(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}
// The clock's ticker calls getUpTimeInSeconds through this, so it must stop before the members it
// reads are destroyed.
WorldService::~WorldService() {
    if (clockTask_) clockTask_->Stop();
}

bool WorldService::IsDirty() {
    std::lock_guard g(mu_);
    return dirty_;
}

void WorldService::markWorldAsDirty() {
    std::lock_guard g(mu_);
    dirty_ = true;
    // Counting changes lets GetWorld notice one that arrives while it builds without the lock; the
    // flag alone is already true then and could not show it.
    ++changes_;
}

// The lock is released while the view is built. mu_ is not recursive, so a build that marked the
// world dirty while holding it would deadlock.
std::shared_ptr<const TheGameWorld> WorldService::GetWorld(GameEnv& env) {
    uint64_t seen;
    std::function<void()> hook;
    {
        std::lock_guard g(mu_);
        if (!dirty_ && world_) return world_;
        seen = changes_;
        // Copied under the lock and called outside it, so the hook may itself call
        // markWorldAsDirty.
        hook = rebuildHook_;
    }
    auto world = std::make_shared<const TheGameWorld>(buildWorld(env));
    if (hook) hook();
    std::lock_guard g(mu_);
    world_ = world;
    // If changes_ was 5 at the start and a change made it 6 during the build, the two differ and
    // dirty_ is left as it is.
    if (changes_ == seen) dirty_ = false;
    return world;
}

std::shared_ptr<const std::string> WorldService::GetWorldJson(GameEnv& env) {
    auto world = GetWorld(env);
    {
        std::lock_guard g(mu_);
        // Comparing pointers is enough because a cached view is immutable. encodedWorld_ keeps its
        // view alive, so a new view cannot reuse the address and be mistaken for it.
        if (encodedWorld_ == world) return worldJson_;
    }
    auto text = std::make_shared<const std::string>(toJson(*world));
    std::lock_guard g(mu_);
    // Another rebuild may have replaced the view during encoding. The text still answers this
    // caller but is not cached over the newer view.
    if (world_ == world) {
        encodedWorld_ = world;
        worldJson_ = text;
    }
    return text;
}

// Meaningful only after Start has stored startTime_, which is 0 until then.
int64_t WorldService::getUpTimeInSeconds() const { return clock_->unixSeconds() - startTime_.load(); }

// The environment comes first because the boat world and the ticker are built on it. The boat
// store, the key source and the hunt hook are in place before the clock runs, since its ticks may
// lead to them.
void WorldService::Start() {
    std::lock_guard g(startMu_);
    if (started_) return;
    auto env = gameEnv();
    if (!env) env = installServiceGameEnv();
    GameDb().Start();
    setNextFightEntryKeySource([] { return GameDb().GetNextFightEntryKey(); });
    setPirateHuntHook(startPirateHunt);
    auto ticker = std::make_shared<WorldTicker>(env, makeBoatWorld(env, GameDb()),
                                                [this] { return getUpTimeInSeconds(); });
    clockTask_ = std::make_unique<WorldClock>(makeServiceClockHooks(ticker, nullptr, onNewHeight_),
                                              std::make_shared<RealSleeper>());
    clockTask_->Start();
    ++clockStarts_;
    startTime_ = clock_->unixSeconds();
    // Set last, since isStarted reads it without the lock and must not report a half-finished
    // start.
    started_ = true;
}

void WorldService::setOnNewHeight(std::function<void(int64_t)> onNewHeight) {
    std::lock_guard g(startMu_);
    onNewHeight_ = std::move(onNewHeight);
}

// started_ is not cleared, which is why a later Start returns at once. Sharing startMu_ with Start
// means a stop waits for a start in progress.
void WorldService::Stop() {
    std::lock_guard g(startMu_);
    // The clock ends first, so that no tick runs on while the hunts and the boat store shut down.
    // It is null when Start never ran.
    if (clockTask_) clockTask_->Stop();
    // The hunts the journeys started end with the game.
    stopPirateHunts();
    // So do the peer boat store's sync and cleaning tasks: left running, they
    // would log after the process's exit has destroyed the log.
    GameDb().Stop();
}

void WorldService::setRebuildHookForTesting(std::function<void()> hook) {
    std::lock_guard g(mu_);
    rebuildHook_ = std::move(hook);
}

WorldService& GameService() {
    // Created once, on first use, and never deleted. The dirty marker holds the raw pointer, which
    // therefore stays valid until the process ends.
    static WorldService* service = [] {
        auto* s = new WorldService();
        setWorldDirtyMarker([s] { s->markWorldAsDirty(); });
        return s;
    }();
    return *service;
}

}  // namespace tlk::game
