// Boats: a boat is an inventory location of the player (its hold) plus
// settings keyed by its code: anchoring point, route, running repair, hull
// health and the asset codes in its equipment slots. This unit creates and
// destroys boats, equips and unequips slots, repairs boats (free where the
// anchoring city has a factory, paid with coins elsewhere) and builds the
// boat view that the world view, the journeys and the frontend read.
//
// A part in a slot stays a line of the hold: a slot only names its code, and
// a code fills at most as many slots as units of it are held.
//
// Any thread may call these. Every change of a boat's state (equipment,
// repairs, destruction, and the journeys' departures and dockings) runs
// under boatStateMutex, so that one check-then-write never interleaves with
// another on the same boat. The view is read under it too: a boat's settings
// are seen as soon as they are written, its hold only when the change
// commits, so a view read in between would show a docking boat in port with
// the hold it sailed with.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "game/routes.h"
#include "game/vehicle_inventory.h"
#include "game/work.h"
#include "game/work_env.h"
#include "game/work_facility.h"

namespace tlk::game {

inline constexpr int64_t kBaseHullHealth = 21;
inline constexpr int64_t kStrayBoatHealth = 10;
inline constexpr int64_t kDustLimit = 546;
inline constexpr int kFirstSlot = 1;
inline constexpr int kLastSlot = 10;
// Slots 8 to 10 can be set but the view reads only 1 to 7.
inline constexpr int kLastViewedSlot = 7;

struct VehicleEngine {
    BaseConstruct Base;
    double SpeedModifier = 0;
    int64_t SlotId = 0;
};

struct Weapon {
    BaseConstruct Base;
    int64_t AttackPoints = 0;
    double Accuracy = 0;
    int64_t AmmoTypeLoaded = 0;
    double CriticalHitProbability = 0;
    int64_t SlotId = 0;
};

struct HullPlate {
    BaseConstruct Base;
    int64_t DefensePoints = 0;
    int64_t SlotId = 0;
};

struct ExpansionPlate {
    BaseConstruct Base;
    int64_t InventoryBonus = 0;
    int64_t SlotId = 0;
};


struct Vehicle {
    int32_t ID = 0;
    BaseConstruct Base;
    std::optional<VehicleEngine> Engine;
    std::vector<Weapon> Weapons;
    std::vector<HullPlate> HullPlates;
    std::vector<ExpansionPlate> ExpansionPlates;
    double MaxInventoryCapacity = 0;
    std::vector<VehicleInventory> Inventory;
    int64_t Health = 0;
    int64_t MaxHealth = 0;
    bool HasFishRaddar = false;
    bool HashShipRaddar = false;
    int64_t CrewCount = 0;
    bool IsAnchored = false;
    std::string AnchoredAt;
    std::string AnchoringPointName;
    std::optional<TravelRoute> Route;
    double Speed = 0;
    bool HasResource = false;
    bool HasFish = false;
};

struct VehicleRepairPrice {
    int64_t CurrentHealth = 0;
    int64_t MaxHealth = 0;
    int64_t PricePerUnitOfRepair = 0;
    int64_t Total = 0;
};

// The boat view and the repair quote as the frontend reads them; a list
// without elements and an absent record are null.
nlohmann::ordered_json toJson(const Vehicle& vehicle);
std::string toJson(const VehicleRepairPrice& price);

// Held for every change of a boat's state; re-entrant so that an operation
// may call another (equipping a taken slot unequips it first).
std::recursive_mutex& boatStateMutex();

// --- Creation and destruction ---

// A new boat anchored at `anchor` (the default location when empty), on the
// caller's transaction. Its code and label are the location's.
Result<LocationInfo> AddNewVehicleWithDbConn(GameEnv& env, const std::string& anchor, GameTx& tx);
// Removes the boat's location, its hold and every setting keyed by its code.
Status DestroyVehicle(GameEnv& env, const std::string& boat);
// Takes back a boat whose purchase was undone, on the caller's transaction:
// its hold (parts in its slots too) goes to the default location beyond its
// capacity, and its location and every setting keyed by its code go.
// Changing nothing, it answers Gone when the boat is no longer the
// player's, AtSea on a route, and Busy while another thread changes a boat:
// the caller's transaction holds the database's write gate, for which a
// boat change may be waiting under boatStateMutex, so the lock is only tried.
Result<BoatTakeBack> TakeBackVehicleWithDbConn(GameEnv& env, const std::string& boat, GameTx& tx);

// --- Equipment ---

Status EquipVehicleSlot(GameEnv& env, const std::string& boat, const std::string& slotType, int64_t slot,
                        const std::string& code);
// Empties the slot; `code` is the caller's statement of what it holds and is
// not trusted: the stored code is what is removed.
Status UnEquipVehicleSlot(GameEnv& env, const std::string& boat, const std::string& slotType, int64_t slot,
                          const std::string& code);

// --- Repairs ---

Status StartVehicleRepair(GameEnv& env, const std::string& boat);
void UpdateVehicleRepair(GameEnv& env, const std::string& boat);
Status CompleteVehicleRepair(GameEnv& env, const std::string& boat);
Result<VehicleRepairPrice> GetPriceForVehicleRepair(GameEnv& env, const std::string& boat);
Status StartPaidVehicleRepair(GameEnv& env, const std::string& boat);
// Registers, once per process, what undoing a repair payment and taking the
// undo back mean for its boat (the boat kept in the record, then repaired).
void registerOwnTxUndo();
// Anchors boats that have neither an anchoring point nor a journey at the
// default location with health 10, and gives engineless boats a basic engine.
Status FixVehicleAnchoringPoints(GameEnv& env);

// A running repair of the boat, on tx when given.
Status setVehicleWork(GameEnv& env, const std::string& boat, const Work& work, GameTx* tx = nullptr);
Status cancelVehicleWork(GameEnv& env, const std::string& boat, GameTx* tx = nullptr);

// --- The view ---

// The view, validated: a view that fails the validation is an error with
// the validation's message. Read under boatStateMutex: never half a change.
Result<Vehicle> LoadVehicleByCode(GameEnv& env, const std::string& boat);
// The view without the validation; "no such vehicle:" + code when the boat
// has no location. Read under boatStateMutex: never half a change.
Result<Vehicle> buildVehicle(GameEnv& env, const std::string& boat);
int64_t getVehicleLevel(GameEnv& env, const Vehicle& vehicle);
Status validateVehicle(const Vehicle& vehicle);

// --- Parts, health and anchoring ---

std::optional<VehicleEngine> loadEngineSettings(GameEnv& env, const std::string& boat);
std::vector<Weapon> loadWeapons(GameEnv& env, const std::string& boat);
std::vector<HullPlate> loadHullPlates(GameEnv& env, const std::string& boat);
std::vector<ExpansionPlate> loadExpansionPlates(GameEnv& env, const std::string& boat);
int64_t getLoadedAmmoType(GameEnv& env, const std::string& boat, int64_t slot);

int64_t getVehicleMaxHealth(GameEnv& env, const std::string& boat);
// The stored health with the meld bonus, never above the maximum.
int64_t getVehicleHullHealth(GameEnv& env, const std::string& boat);
Status setVehicleHullHealth(GameEnv& env, const std::string& boat, int64_t health, GameTx* tx = nullptr);

std::string getVehicleAnchoringPoint(GameEnv& env, const std::string& boat);
Status SetVehicleAnchoringPoint(GameEnv& env, const std::string& boat, const std::string& point,
                                GameTx* tx = nullptr);
// Docked in a city or at the lake: not empty, not an island.
bool isVehicleAnchoredInCity(GameEnv& env, const std::string& boat);
bool isVehicleOnRoute(GameEnv& env, const std::string& boat);

// --- Routes of a boat ---

// The running and the latest route with their point names; none when the
// setting is empty or does not parse (logged).
std::optional<TravelRoute> getVehicleRoute(GameEnv& env, const std::string& boat);
std::optional<TravelRoute> getVehicleLastRoute(GameEnv& env, const std::string& boat);
// Stores the route as running and as latest; clearVehicleRoute removes the running one.
Status setVehicleRoute(GameEnv& env, const std::string& boat, const TravelRoute& route, GameTx* tx = nullptr);
Status clearVehicleRoute(GameEnv& env, const std::string& boat, GameTx* tx = nullptr);

// The boat codes of the player, in the location cache's order.
std::vector<std::string> boatCodes();

}  // namespace tlk::game
