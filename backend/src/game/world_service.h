// The game service: the cached world view that the frontend draws (cities
// with their facilities, the player's boats, the profession) with the dirty
// flag that tells the frontend to fetch it again; what the player may do with
// a city, a facility or a boat; the profession, the ecosystem and the home
// city; and the start of the game's background work after login.
//
// The view is rebuilt only when the flag is set. The flag and the cached view
// are guarded together; a change that arrives while a view is being built
// leaves the flag set, so the next poll fetches the view again. A cached
// view is never changed in place.
//
// Any thread may call these.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "game/boats.h"
#include "game/facilities.h"
#include "game/routes.h"
#include "game/work.h"
#include "game/work_env.h"

namespace tlk::game {

class WorldClock;

struct City {
    BaseConstruct Base;
    bool IsHomeCity = false;
    std::vector<Facility> Facilities;
};

struct TheGameWorld {
    std::string Profession;
    std::vector<City> Cities;
    std::vector<Vehicle> Vehicles;
    bool CanSwitchProfession = false;
    bool CanSeeNewsFeed = false;
};
std::string toJson(const TheGameWorld& world);

struct CityOptions {
    bool CanAddMine = false;
    bool CanAddFactory = false;
    bool CanAddResearchCentre = false;
    bool CanOpenInventory = true;
    bool CanOpenMarket = true;
    CostInResources CostOfAddingMine;
    CostInResources CostOfAddingFactory;
    CostInResources CostOfAddingResearchCentre;
};
std::string toJson(const CityOptions& options);

struct FacilityOptions {
    bool CanDismantle = false;
    bool CanUpgrade = false;
    bool CanAssignNewWork = false;
    bool CanCancelWork = false;
    bool CanViewStats = false;
    bool CanSetAutoWork = false;
    bool IsAutoWorkSet = false;
    CostInResources CostOfUpgrade;
    CostInResources DismantleGain;
    std::optional<Work> CurrentWork;
};
std::string toJson(const FacilityOptions& options);

struct VehicleOptions {
    bool CanEquip = false;
    bool CanOpenInventory = false;
    bool CanEmbark = false;
    bool CanRepair = false;
    bool CanPayForRepair = false;
    bool CanViewStats = false;
    int64_t MaxHealth = 0;
    int64_t CurrentHealth = 0;
    std::vector<PossibleTravelRoute> EmbarkableRoutes;
};
std::string toJson(const VehicleOptions& options);

CityOptions GetCityOptions(GameEnv& env, const std::string& city);
FacilityOptions GetFacilityOptions(GameEnv& env, const std::string& city, const std::string& type);
VehicleOptions GetVehicleOptions(GameEnv& env, const std::string& boat);

// Every boat is docked in a city (or at the lake); false without boats.
bool canSwitchProfession(GameEnv& env);
// Refused unless every boat is docked; a failed save of the player record
// is answered and the profession in memory is kept.
Status PlayAsPirate(GameEnv& env);
Status PlayAsFisherman(GameEnv& env);
std::string currentProfession();
// 1 (the lake) or 2 (the sea); any other value and the current one change nothing.
Status SetEcoSystem(int64_t ecoSystem);
int64_t GetEcoSystem();
// Only the four cities can be the home; the lake's items move there.
Status SetHomeCity(const std::string& city);

// Builds the view from the player's state (no caching).
TheGameWorld buildWorld(GameEnv& env);

class WorldService {
public:
    explicit WorldService(std::shared_ptr<const Clock> clock = systemClock());
    ~WorldService();

    // Once per process: installs the services' game environment unless one
    // is installed, starts the peer boat database and the world clock.
    // Later calls return at once.
    void Start();
    // Runs on the world clock's thread at each height it moves to; it must
    // only hand work on. Takes effect at Start.
    void setOnNewHeight(std::function<void(int64_t)> onNewHeight);
    // Ends the world clock and the pirate hunts and waits for them; the
    // service does not start again.
    void Stop();
    bool isStarted() const { return started_.load(); }
    // How many world clocks this service started (one at most).
    int clockStarts() const { return clockStarts_.load(); }

    bool IsDirty();
    void markWorldAsDirty();
    // The cached view, rebuilt first when the flag is set or none is cached.
    std::shared_ptr<const TheGameWorld> GetWorld(GameEnv& env);

    // The cached view as M58 answers it, encoded once per view.
    std::shared_ptr<const std::string> GetWorldJson(GameEnv& env);

    int64_t getUpTimeInSeconds() const;

    // For tests: runs between the start of a rebuild and its caching.
    void setRebuildHookForTesting(std::function<void()> hook);

private:
    std::shared_ptr<const Clock> clock_;
    std::mutex mu_;
    bool dirty_ = true;
    uint64_t changes_ = 0;
    std::shared_ptr<const TheGameWorld> world_;
    std::shared_ptr<const TheGameWorld> encodedWorld_;  // the view worldJson_ encodes
    std::shared_ptr<const std::string> worldJson_;
    std::function<void()> rebuildHook_;
    std::atomic<bool> started_{false};
    std::atomic<int64_t> startTime_{0};
    std::mutex startMu_;
    std::unique_ptr<WorldClock> clockTask_;
    std::function<void(int64_t)> onNewHeight_;
    std::atomic<int> clockStarts_{0};
};

// The process's service; it installs itself as the world's dirty marker.
WorldService& GameService();

}  // namespace tlk::game
