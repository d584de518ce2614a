/*
 * Creates, equips, repairs and removes the player's boats and assembles the Vehicle view of one. A
 * boat is a vehicle location with its inventory, plus settings whose keys start with the boat's
 * code: anchoring point, route, hull health, slots and work. Equipping, repairs and removal run
 * under boatStateMutex, as does buildVehicle, so a view is not read halfway through them.
 * Functions given a GameTx write through the caller's transaction and leave the commit to it.
 * LoadVehicleByCode adds limit checks to the built view. A paid repair sends its payment outside
 * the lock, guarded by a stored mark and a set in memory.
 */
#include "game/boats.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <set>

#include "chainmote/player_wallet.h"
#include "chainmote/transaction_builder.h"
#include "chainmote/wallet_api.h"
#include "config/config.h"
#include "game/facilities.h"
#include "game/work_facility.h"
#include "game/work_items.h"
#include "inv/game_caches.h"
#include "inv/inventory_service.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/store.h"
#include "utils/quoted.h"

namespace tlk::game {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kDefaultEngine = "vehicle-engine-lvl-1";
constexpr const char* kExpansionPrefix = "expansion-plate";
constexpr int64_t kBaseCrew = 5;

// These keys must begin with the boat's code, since destroying or taking back a boat finds its
// settings by that prefix. Weapon slot 2 of boat b1, for example, is stored under
// b1_weapon_slot_2.
std::string anchorKey(const std::string& v) { return v + "_vehicle-anchor-loc"; }
std::string routeKey(const std::string& v) { return v + "_vehicle-route"; }
std::string lastRouteKey(const std::string& v) { return v + "_vehicle-last-route"; }
std::string healthKey(const std::string& v) { return v + "_hull_health"; }
std::string ammoKey(const std::string& v, int64_t n) { return v + "_ammo_slot_" + std::to_string(n); }
// Fixed to slot 1, the slot from which loadEngineSettings reads the engine.
std::string engineKey(const std::string& v) { return v + "_engine_slot_1"; }
std::string weaponKey(const std::string& v, int64_t n) { return v + "_weapon_slot_" + std::to_string(n); }
std::string hullKey(const std::string& v, int64_t n) { return v + "_hull_slot_" + std::to_string(n); }
std::string expKey(const std::string& v, int64_t n) { return v + "_exp_slot_" + std::to_string(n); }

std::optional<std::string> slotKey(const std::string& v, const std::string& type, int64_t n) {
    if (type == "ammo") return ammoKey(v, n);
    if (type == "hull") return hullKey(v, n);
    if (type == "engine") return v + "_engine_slot_" + std::to_string(n);
    if (type == "weapon") return weaponKey(v, n);
    if (type == "expansion") return expKey(v, n);
    return std::nullopt;
}

// The slot number's and the slot type's tests, shared by equipping and unequipping.
Result<std::string> checkedSlotKey(const std::string& v, const std::string& type, int64_t n) {
    if (n < kFirstSlot || n > kLastSlot) return fail("slot out of range 1..10");
    auto key = slotKey(v, type, n);
    if (!key) return fail("unknown slot type");
    return *key;
}

// With a transaction the write belongs to it and its failure is returned. Without one the setting
// is written at once and the answer is success.
Status setOn(GameEnv& env, GameTx* tx, const std::string& key, const std::string& value) {
    if (tx) return tx->SetConfiguration(key, value);
    env.SetConfiguration(key, value);
    return {};
}

Status removeOn(GameEnv& env, GameTx* tx, const std::string& key) {
    if (tx) return tx->RemoveConfiguration(key);
    env.RemoveConfiguration(key);
    return {};
}

// The whole text must be a number: "95" gives 95 and "-5" gives -5, while an empty text, "95x" or
// a number too large for 64 bits gives 0. A boat with no readable health setting therefore reads
// as 0.
int64_t parseInt(const std::string& text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

BaseConstruct baseOf(const AssetTypeInfo& a) { return {a.Code, a.Tier, a.Label, a.Image}; }

// The part named by a slot, when the slot is set and names a known asset.
std::optional<AssetTypeInfo> slotAsset(GameEnv& env, const std::string& key) {
    const std::string code = env.GetConfiguration(key);
    if (code.empty()) return std::nullopt;
    return env.AssetType(code);
}

// A code that is not in the catalogue counts as a bonus of 0, so capacity is unchanged by it.
double expansionBonus(GameEnv& env, const std::string& code) {
    auto a = env.AssetType(code);
    return a ? static_cast<double>(a->intProperty("inventory-bonus")) : 0.0;
}

Json baseJson(const BaseConstruct& b) {
    return {{"code", b.Code}, {"level", b.Level}, {"label", b.Label}, {"image", b.Image}};
}

template <class T, class F>
Json listJson(const std::vector<T>& items, F each) {
    // An empty list is written as null, not as [], so readers of the view must expect both null
    // and an array.
    if (items.empty()) return nullptr;
    Json list = Json::array();
    for (const auto& i : items) list.push_back(each(i));
    return list;
}

// Parsed back from the route's own text so that the view nests an object and not a quoted string.
Json routeJson(const TravelRoute& r) { return Json::parse(r.ToJson()); }

// The caller must hold boatStateMutex. An empty slot is a success that changes nothing.
Status unEquipLocked(GameEnv& env, const std::string& v, const std::string& type, int64_t n) {
    auto key = checkedSlotKey(v, type, n);
    if (!key) return fail(key.error());
    if (env.GetConfiguration(anchorKey(v)).empty()) return fail("ship not anchored in the city");
    const std::string stored = env.GetConfiguration(*key);
    if (stored.empty()) return {};
    // Ammunition is kept under the same slot number as its weapon, so it leaves with the weapon.
    if (type == "weapon") env.RemoveConfiguration(ammoKey(v, n));
    // The stored code decides, not the slot type, and the bonus is taken off before the setting
    // goes: if that fails, the plate is still recorded in its slot.
    if (stored.starts_with(kExpansionPrefix))
        if (auto s = inv::Caches().UpdateMaxCapacity(v, -expansionBonus(env, stored), nullptr); !s) return s;
    env.RemoveConfiguration(*key);
    env.MarkWorldDirty();
    return {};
}

// Each meld is worth one point of hull health.
int64_t meldBonus() { return inv::Caches().GetMeldCount(); }

}  // namespace

// Recursive, so a function holding the lock may call another that takes it too. A caller of the
// helpers that do not lock must take it itself when it reads and then writes.
std::recursive_mutex& boatStateMutex() {
    static std::recursive_mutex mu;
    return mu;
}

std::vector<std::string> boatCodes() {
    std::vector<std::string> out;
    for (const auto& loc : tdb::maps::InvLocationMap().GetVehicleLocations()) out.push_back(loc.Code);
    return out;
}

// --- JSON ---

Json toJson(const Vehicle& v) {
    Json j;
    j["id"] = v.ID;
    j["base"] = baseJson(v.Base);
    j["engine"] = v.Engine ? Json{{"base", baseJson(v.Engine->Base)},
                                  {"speedModifier", v.Engine->SpeedModifier},
                                  {"slotId", v.Engine->SlotId}}
                           : Json(nullptr);
    j["weapons"] = listJson(v.Weapons, [](const Weapon& w) {
        return Json{{"base", baseJson(w.Base)},
                    {"attackPoints", w.AttackPoints},
                    {"accuracy", w.Accuracy},
                    {"ammoTypeLoaded", w.AmmoTypeLoaded},
                    {"criticalHitProbability", w.CriticalHitProbability},
                    {"slotId", w.SlotId}};
    });
    j["hullPlates"] = listJson(v.HullPlates, [](const HullPlate& p) {
        return Json{{"base", baseJson(p.Base)}, {"defensePoints", p.DefensePoints}, {"slotId", p.SlotId}};
    });
    j["expansionPlates"] = listJson(v.ExpansionPlates, [](const ExpansionPlate& p) {
        return Json{{"base", baseJson(p.Base)}, {"inventoryBonus", p.InventoryBonus}, {"slotId", p.SlotId}};
    });
    j["maxInventoryCapacity"] = v.MaxInventoryCapacity;
    j["inventory"] = listJson(v.Inventory, [](const VehicleInventory& i) {
        return Json{{"assetCode", i.AssetCode},
                    {"assetQuantity", i.AssetQuantity},
                    {"assetVolume", i.AssetVolume},
                    {"assetTier", i.AssetTier}};
    });
    j["health"] = v.Health;
    j["maxHealth"] = v.MaxHealth;
    // This key and the next are spelled as the output has them; correcting the spelling would
    // rename the fields for whoever reads the view.
    j["hashFishRaddar"] = v.HasFishRaddar;
    j["hashShipRaddar"] = v.HashShipRaddar;
    j["crewCount"] = v.CrewCount;
    j["isAnchored"] = v.IsAnchored;
    j["anchoredAt"] = v.AnchoredAt;
    j["anchoringPointName"] = v.AnchoringPointName;
    j["route"] = v.Route ? routeJson(*v.Route) : Json(nullptr);
    j["speed"] = v.Speed;
    j["hasResource"] = v.HasResource;
    j["hasFish"] = v.HasFish;
    return j;
}

std::string toJson(const VehicleRepairPrice& p) {
    Json j = {{"currentHealth", p.CurrentHealth},
              {"maxHealth", p.MaxHealth},
              {"pricePerUnitOfRepair", p.PricePerUnitOfRepair},
              {"total", p.Total}};
    // A price that cannot be written as JSON comes out as an empty object.
    return json::write(j, json::Layout::Compact).value_or("{}");
}

// --- Creation and destruction ---

Result<LocationInfo> AddNewVehicleWithDbConn(GameEnv& env, const std::string& anchor, GameTx& tx) {
    auto boatType = env.AssetType(kFishingBoat);
    const int64_t capacity = boatType ? boatType->intProperty("inventory-capacity") : 0;
    // The location comes first because it yields the boat's code, from which the setting keys
    // below are built. A fishing boat missing from the catalogue gives a capacity of 0.
    auto loc = tx.AddVehicleLocation(capacity);
    if (!loc) return fail(loc.error());
    const std::string point = anchor.empty() ? inv::Caches().GetDefaultLocation().Code : anchor;
    // The braced list is evaluated in full before the loop looks at it, so all three settings are
    // attempted even when the first fails. The first failure is then returned, and undoing the
    // writes is up to the owner of the transaction.
    for (auto s : {tx.SetConfiguration(engineKey(loc->Code), kDefaultEngine),
                   tx.SetConfiguration(anchorKey(loc->Code), point),
                   tx.SetConfiguration(healthKey(loc->Code), std::to_string(kBaseHullHealth + meldBonus()))})
        if (!s) return fail(s.error());
    env.MarkWorldDirty();
    return loc;
}

Status DestroyVehicle(GameEnv& env, const std::string& v) {
    std::lock_guard lock(boatStateMutex());
    log::Info("Destroying vehicle", v, "as it was destroyed in the battle");
    auto tx = env.Begin();
    if (!tx) return fail(tx.error());
    if (auto s = (*tx)->DeleteVehicleLocation(v); !s) return s;
    // A setting that cannot be removed is logged and does not stop the destruction, whereas a
    // failure to delete the location ends it before the commit.
    for (const auto& key : env.GetKeys())
        if (key.starts_with(v))
            if (auto s = (*tx)->RemoveConfiguration(key); !s) log::Error("@DestroyVehicle", s.error());
    if (auto s = (*tx)->Commit(); !s) return s;
    // Set after the commit, so a destruction that failed does not mark the world as changed.
    env.MarkWorldDirty();
    return {};
}

Result<BoatTakeBack> TakeBackVehicleWithDbConn(GameEnv& env, const std::string& v, GameTx& tx) {
    // Answers Busy at once when another thread holds the lock, so the caller's open transaction
    // does not wait for it. Busy, Gone and AtSea are ordinary results, not errors, and are
    // returned before anything has been written.
    std::unique_lock lock(boatStateMutex(), std::try_to_lock);
    if (!lock.owns_lock()) {
        log::Warn("Vehicle", v, "is not taken back now: it is being changed");
        return BoatTakeBack::Busy;
    }
    if (!tdb::maps::InvLocationMap().GetVehicleLocationByCode(v)) {
        log::Warn("Vehicle", v, "is not taken back: it is no longer the player's");
        return BoatTakeBack::Gone;
    }
    if (isVehicleOnRoute(env, v)) {
        log::Warn("Vehicle", v, "is not taken back now: it is at sea");
        return BoatTakeBack::AtSea;
    }
    // Lines with a quantity of 0 or less are left out, so an empty hold skips the move altogether.
    std::vector<MetalLine> hold;
    for (const auto& line : inv::Caches().GetInventoryOnLocation(v))
        if (line.Quantity > 0) hold.push_back({line.AssetCode, line.Quantity});
    if (!hold.empty()) {
        // The goods move to the default location before the boat's location is deleted, in the
        // same transaction, so they are not lost with the boat.
        const std::string home = inv::Caches().GetDefaultLocation().Code;
        if (auto s = tx.MoveToInventoryOverAllocated(home, hold); !s) return fail(s.error());
        log::Info("The hold of vehicle", v, "goes to", home);
    }
    if (auto s = tx.DeleteVehicleLocation(v); !s) return fail(s.error());
    // Stricter than DestroyVehicle: one setting that cannot be removed fails the whole call, and
    // the caller decides about the transaction that also holds the moved goods.
    for (const auto& key : env.GetKeys())
        if (key.starts_with(v))
            if (auto s = tx.RemoveConfiguration(key); !s) return fail(s.error());
    env.MarkWorldDirty();
    log::Info("Took back vehicle", v);
    return BoatTakeBack::Taken;
}

// --- Equipment ---

Status EquipVehicleSlot(GameEnv& env, const std::string& v, const std::string& type, int64_t n,
                        const std::string& code) {
    std::lock_guard lock(boatStateMutex());
    auto key = checkedSlotKey(v, type, n);
    if (!key) return fail(key.error());
    log::Info("setting equipment", code, "for vehicle", v, "to slottype", type, "slotId", n);
    if (env.GetConfiguration(anchorKey(v)).empty()) return fail("ship not anchored in the city");
    // Ammunition is a choice of type stored in the slot: it needs no held unit, gives no bonus and
    // does not push out an earlier part, so it skips these checks. For other parts one unit must
    // be free: with 2 held and 2 equipped the call is refused, with 3 held and 2 equipped it goes
    // on.
    if (type != "ammo") {
        const std::string stored = env.GetConfiguration(*key);
        // The part is already in this slot: a second bonus would be a gift.
        if (stored == code) return {};
        // Every other slot naming the code holds one unit of it already.
        if (env.HeldQuantity(v, code) <= inv::Service().GetEquippedAssetCount(v, code))
            return fail("there is no equipment:" + utils::Quoted(code));
        // The old part leaves first so that its bonus is taken off before the new one is added.
        // Replacing a plate worth 5 with one worth 8 changes the capacity by -5 and then +8, a net
        // gain of 3.
        if (!stored.empty())
            if (auto s = unEquipLocked(env, v, type, n); !s) {
                log::Error("failed to unequip", stored, "from vehicle", v, s.error());
                return s;
            }
        // The same prefix test as in unEquipLocked, so a bonus added here is the one taken off
        // there.
        if (code.starts_with(kExpansionPrefix))
            if (auto s = inv::Caches().UpdateMaxCapacity(v, expansionBonus(env, code), nullptr); !s) return s;
    }
    // A newly fitted weapon starts with this ammunition, whatever was loaded in the slot before.
    if (type == "weapon") env.SetConfiguration(ammoKey(v, n), "armor-piercing-ammo");
    env.SetConfiguration(*key, code);
    env.MarkWorldDirty();
    return {};
}

// The last argument is ignored: whatever part the slot holds is removed.
Status UnEquipVehicleSlot(GameEnv& env, const std::string& v, const std::string& type, int64_t n,
                          const std::string&) {
    std::lock_guard lock(boatStateMutex());
    return unEquipLocked(env, v, type, n);
}

// --- Parts, health and anchoring ---

std::optional<VehicleEngine> loadEngineSettings(GameEnv& env, const std::string& v) {
    auto a = slotAsset(env, engineKey(v));
    if (!a) return std::nullopt;
    double modifier = a->realProperty("speed-bonus");
    // An engine without a speed bonus runs at the base speed; a modifier of 0 would multiply the
    // boat's speed down to 0.
    if (modifier == 0) modifier = 1;
    return VehicleEngine{baseOf(*a), modifier, 1};
}

// Slots that are empty or name a part missing from the catalogue are skipped, so a weapon's
// position in the list is not its slot. The slot number travels with each entry for that reason,
// and the plate lists work the same way.
std::vector<Weapon> loadWeapons(GameEnv& env, const std::string& v) {
    std::vector<Weapon> out;
    for (int64_t n = kFirstSlot; n <= kLastViewedSlot; ++n)
        if (auto a = slotAsset(env, weaponKey(v, n)))
            out.push_back({baseOf(*a), a->intProperty("attack"), a->realProperty("accuracy"),
                           getLoadedAmmoType(env, v, n), a->realProperty("critical-hit"), n});
    return out;
}

std::vector<HullPlate> loadHullPlates(GameEnv& env, const std::string& v) {
    std::vector<HullPlate> out;
    for (int64_t n = kFirstSlot; n <= kLastViewedSlot; ++n)
        if (auto a = slotAsset(env, hullKey(v, n))) out.push_back({baseOf(*a), a->intProperty("defense-point"), n});
    return out;
}

std::vector<ExpansionPlate> loadExpansionPlates(GameEnv& env, const std::string& v) {
    std::vector<ExpansionPlate> out;
    for (int64_t n = kFirstSlot; n <= kLastViewedSlot; ++n)
        if (auto a = slotAsset(env, expKey(v, n)))
            out.push_back({baseOf(*a), a->intProperty("inventory-bonus"), n});
    return out;
}

// Anything but anti-infantry ammunition counts as type 1, including a slot with nothing stored.
int64_t getLoadedAmmoType(GameEnv& env, const std::string& v, int64_t slot) {
    return env.GetConfiguration(ammoKey(v, slot)) == "anti-infantry-ammo" ? 2 : 1;
}

// Base health plus the meld count plus the defence of the plates: two plates of 10 and 15 raise it
// by 25.
int64_t getVehicleMaxHealth(GameEnv& env, const std::string& v) {
    int64_t health = kBaseHullHealth + meldBonus();
    for (const auto& p : loadHullPlates(env, v)) health += p.DefensePoints;
    return health;
}

int64_t getVehicleHullHealth(GameEnv& env, const std::string& v) {
    const int64_t stored = parseInt(env.GetConfiguration(healthKey(v)));
    // A boat at 0 or below keeps that figure, so melds cannot bring it back. Above 0 the melds are
    // added and the maximum caps the sum: with 3 melds and a maximum of 120, a stored 40 reads as
    // 43 and a stored 119 as 120.
    if (stored <= 0) return stored;
    return std::min(stored + meldBonus(), getVehicleMaxHealth(env, v));
}

Status setVehicleHullHealth(GameEnv& env, const std::string& v, int64_t health, GameTx* tx) {
    return setOn(env, tx, healthKey(v), std::to_string(health));
}

std::string getVehicleAnchoringPoint(GameEnv& env, const std::string& v) {
    return env.GetConfiguration(anchorKey(v));
}

Status SetVehicleAnchoringPoint(GameEnv& env, const std::string& v, const std::string& point, GameTx* tx) {
    return setOn(env, tx, anchorKey(v), point);
}

bool isVehicleAnchoredInCity(GameEnv& env, const std::string& v) {
    const std::string point = getVehicleAnchoringPoint(env, v);
    log::Info("Ship is anchored at:", point);
    // These two points are not cities, so they are refused before the lookup; any other point must
    // be found among the city locations.
    if (point.empty() || point == "X" || point == "Y") return false;
    return tdb::maps::InvLocationMap().GetCityLocations(point).has_value();
}

// Tests the raw setting without decoding it, so a boat whose stored route cannot be read still
// counts as at sea here, while getVehicleRoute returns nothing for it.
bool isVehicleOnRoute(GameEnv& env, const std::string& v) { return !env.GetConfiguration(routeKey(v)).empty(); }

// --- Routes of a boat ---

namespace {
std::optional<TravelRoute> readRoute(GameEnv& env, const std::string& key) {
    const std::string text = env.GetConfiguration(key);
    if (text.empty()) return std::nullopt;
    auto r = RouteFromJson(text);
    if (!r) {
        log::Error("skipping stored route", key, r.error());
        return std::nullopt;
    }
    return *r;
}
}  // namespace

std::optional<TravelRoute> getVehicleRoute(GameEnv& env, const std::string& v) { return readRoute(env, routeKey(v)); }
std::optional<TravelRoute> getVehicleLastRoute(GameEnv& env, const std::string& v) {
    return readRoute(env, lastRouteKey(v));
}

// The same text goes under two keys. Clearing the route removes the first, and the second remains
// as the record of the last journey.
Status setVehicleRoute(GameEnv& env, const std::string& v, const TravelRoute& route, GameTx* tx) {
    const std::string text = route.ToStoredJson();
    if (auto s = setOn(env, tx, routeKey(v), text); !s) return s;
    return setOn(env, tx, lastRouteKey(v), text);
}

Status clearVehicleRoute(GameEnv& env, const std::string& v, GameTx* tx) { return removeOn(env, tx, routeKey(v)); }

// --- Repairs ---

Status setVehicleWork(GameEnv& env, const std::string& v, const Work& work, GameTx* tx) {
    // One key holds the boat's work, so new work replaces what was stored there.
    auto s = setOn(env, tx, v + "_vehicle_current-work", work.ToJson());
    env.MarkWorldDirty();
    return s;
}

Status cancelVehicleWork(GameEnv& env, const std::string& v, GameTx* tx) {
    auto s = RemoveWork(env, v, "vehicle", tx);
    env.MarkWorldDirty();
    return s;
}

Status StartVehicleRepair(GameEnv& env, const std::string& v) {
    std::lock_guard lock(boatStateMutex());
    const std::string point = getVehicleAnchoringPoint(env, v);
    if (point.empty()) return fail("not anchored in the city");
    auto factory = getFacilityAssetType(env, point, "factory");
    if (!factory) return fail("there is no factory in the city");
    const int64_t max = getVehicleMaxHealth(env, v);
    const int64_t current = getVehicleHullHealth(env, v);
    if (current >= max) return fail("no damage to repair");
    // The size of the job is the missing health: with a maximum of 120 and a health of 90 the work
    // item covers 30 points.
    auto work = getNewVehicleRepairWorkItem(env, factory->Code, max - current);
    if (!work) return fail(work.error());
    return setVehicleWork(env, v, *work);
}

void UpdateVehicleRepair(GameEnv& env, const std::string& v) {
    std::lock_guard lock(boatStateMutex());
    const std::string point = getVehicleAnchoringPoint(env, v);
    // A boat that is not anchored, or whose city has no factory, is passed over silently. A
    // factory that is set but unknown to the catalogue is logged below, because its work rate
    // cannot be read.
    if (point.empty() || env.GetConfiguration(facilityKey(point, "factory")).empty()) return;
    auto factory = getFacilityAssetType(env, point, "factory");
    if (!factory) {
        log::Error("no repair step for vehicle", v, ": the factory at", point, "is not in the catalogue");
        return;
    }
    const int64_t rate = factory->intProperty("work-rate");
    const int64_t max = getVehicleMaxHealth(env, v);
    const int64_t current = getVehicleHullHealth(env, v);
    // One step of the repair. With no melds, a maximum of 100 and a rate of 10, a boat at 85 goes
    // to 95 and its work goes on; at 90 the sum reaches 100, so the health is set to the maximum
    // and the work is removed.
    if (current + rate < max) {
        (void)setVehicleHullHealth(env, v, current + rate);
    } else {
        (void)setVehicleHullHealth(env, v, max);
        (void)RemoveWork(env, v, "vehicle");
    }
    env.MarkWorldDirty();
}

// Grants the full health in one go, however much was left to do, and then removes the work. It
// needs the factory's setting but not its catalogue entry, since no work rate is used.
Status CompleteVehicleRepair(GameEnv& env, const std::string& v) {
    std::lock_guard lock(boatStateMutex());
    const std::string point = getVehicleAnchoringPoint(env, v);
    if (point.empty()) return fail("not anchored in the city");
    if (env.GetConfiguration(facilityKey(point, "factory")).empty()) return fail("there is no factory in the city");
    (void)setVehicleHullHealth(env, v, getVehicleMaxHealth(env, v));
    auto s = RemoveWork(env, v, "vehicle");
    env.MarkWorldDirty();
    return s;
}

Result<VehicleRepairPrice> GetPriceForVehicleRepair(GameEnv& env, const std::string& v) {
    auto item = env.AssetType(kVehicleRepairItem);
    VehicleRepairPrice price;
    price.CurrentHealth = getVehicleHullHealth(env, v);
    price.MaxHealth = getVehicleMaxHealth(env, v);
    price.PricePerUnitOfRepair = item ? item->intProperty("cost-of-full-repair") : 0;
    // Never negative, so the total cannot become a credit. At a price of 40 a unit, 30 points of
    // damage cost 1200.
    const int64_t damage = std::max<int64_t>(price.MaxHealth - price.CurrentHealth, 0);
    int64_t total = 0;
    if (__builtin_mul_overflow(price.PricePerUnitOfRepair, damage, &total)) return fail("repair price out of range");
    price.Total = total;
    // Outputs below the dust limit are not relayed by the network. An undamaged boat or an
    // unpriced repair item gives a total of 0 and ends here as well.
    if (price.Total < kDustLimit) return fail("hey, I cant repair for less than dust amount");
    return price;
}

namespace {

// The boats whose repair payment is being sent now (under boatStateMutex).
std::set<std::string>& repairsBeingPaid() {
    // Allocated once and not freed, so it stays usable while the process shuts down. It lives in
    // memory alone: after a restart it is empty, and the stored payment mark takes over.
    static std::set<std::string>& boats = *new std::set<std::string>();
    return boats;
}

// The id of a repair payment stored for the boat and not yet settled:
// written before the payment is stored, removed once its send decided.
constexpr std::string_view kRepairPaymentSuffix = "_vehicle_repair-payment";
// Starting with the boat's code makes the mark go with the boat's other settings; ending with the
// suffix lets keepRepairedBoat cut the code back out.
std::string repairPaymentKey(const std::string& v) { return v + std::string(kRepairPaymentSuffix); }

// A repair payment undone at its send keeps the boat it pays for in the
// undo's record: the mark that names the boat goes once the send answered.
Status keepRepairedBoat(tdb::AppDatabase&, chainmote::PlayerWallet::UndoneTx& undone,
                        const chainmote::PlayerWallet::UndoneFamily&) {
    auto& settings = tdb::maps::PlayerConfigurationMap();
    // Looks for the mark whose value is the undone transaction's hash. For
    // b1_vehicle_repair-payment the name without its suffix is b1, which is kept. A transaction
    // with no mark was no pending repair, and its record gains nothing.
    for (const auto& name : settings.GetKeys())
        if (name.ends_with(kRepairPaymentSuffix) && settings.GetConfiguration(name) == undone.tx.TxHash)
            undone.kept["repairBoat"] = name.substr(0, name.size() - kRepairPaymentSuffix.size());
    return {};
}

// Mined after all, the payment makes the repair it paid for, once the redo
// has committed.
Status repairRedoneBoat(tdb::AppDatabase& db, chainmote::PlayerWallet::UndoneTx& redone,
                        const chainmote::PlayerWallet::UndoneFamily&) {
    // No boat kept by keepRepairedBoat means this transaction did not pay for a repair, so there
    // is nothing to redo.
    if (!redone.kept.contains("repairBoat") || !redone.kept["repairBoat"].is_string()) return {};
    // The boat and hash are copied into the callback, which must not rely on the redone record
    // once this function has returned.
    db.AfterCommit([v = redone.kept["repairBoat"].get<std::string>(), hash = redone.tx.TxHash] {
        // Looked up when the callback runs, as the game may have stopped by then; in that case the
        // repair is logged and not made.
        auto env = gameEnv();
        if (!env) {
            log::Error("The repair of vehicle", v, "paid by", hash, "is not made: the game is not running");
            return;
        }
        std::lock_guard lock(boatStateMutex());
        if (auto s = setVehicleHullHealth(*env, v, getVehicleMaxHealth(*env, v)); !s) {
            log::Error("The repair of vehicle", v, "paid by", hash, "is not made:", s.error());
            return;
        }
        env->MarkWorldDirty();
        log::Info("Repaired vehicle", v, ": its payment", hash, "undone before is in a block");
    });
    return {};
}

}  // namespace

// Registers the two hooks as a pair, since the redo reads what the undo kept. It is called at each
// paid repair, and the once flag keeps the hooks from being added twice.
void registerOwnTxUndo() {
    static std::once_flag once;
    std::call_once(once, [] {
        chainmote::PlayerWallet::AddOwnTxUndo(keepRepairedBoat);
        chainmote::PlayerWallet::AddOwnTxRedo(repairRedoneBoat);
    });
}

// Works in three stages: under the lock it checks the boat and then marks and stores the payment;
// without the lock it sends it; under the lock again it clears the marks and, if the send
// succeeded, repairs the boat.
Status StartPaidVehicleRepair(GameEnv& env, const std::string& v) {
    registerOwnTxUndo();
    // Declared outside the block because both are needed after the lock is released; the shared
    // pointer keeps the wallet alive during the send.
    std::shared_ptr<chainmote::Wallet> wallet;
    std::optional<chainmote::ShopTransaction> tx;
    {
        std::lock_guard lock(boatStateMutex());
        // Stops a second payment for the same boat while the lock is free during the send.
        if (repairsBeingPaid().contains(v)) return fail("the repair of this boat is being paid for");
        const std::string point = getVehicleAnchoringPoint(env, v);
        if (point.empty()) return fail("not anchored in the city");
        // Boats being paid for in this run were turned away above, so a mark found here was left
        // by an earlier run.
        const std::string paid = env.GetConfiguration(repairPaymentKey(v));
        if (!paid.empty()) {
            auto current = chainmote::CurrentWallet();
            if (current && current->IsStoredTransaction(paid)) {
                // Paid before a stop, and the payment stands: the repair is made.
                log::Info("Repairing vehicle", v, "paid for by", paid, "before a stop");
                (void)setVehicleHullHealth(env, v, getVehicleMaxHealth(env, v));
                env.RemoveConfiguration(repairPaymentKey(v));
                env.MarkWorldDirty();
                return {};
            }
            env.RemoveConfiguration(repairPaymentKey(v));
        }
        if (!env.GetConfiguration(facilityKey(point, "factory")).empty())
            return fail("you have factory in this city, it will repair your boat, no need to pay for repair");
        const int64_t max = getVehicleMaxHealth(env, v);
        if (getVehicleHullHealth(env, v) >= max) return fail("no damage to repair");
        auto item = env.AssetType(kVehicleRepairItem);
        // A repair without a price is made at once and free. This must come before the quote,
        // which would refuse a total of 0 as below the dust limit.
        if (!item || item->intProperty("cost-of-full-repair") <= 0) {
            (void)setVehicleHullHealth(env, v, max);
            env.MarkWorldDirty();
            return {};
        }
        auto quote = GetPriceForVehicleRepair(env, v);
        if (!quote) return fail(quote.error());
        wallet = chainmote::CurrentWallet();
        if (!wallet) return fail("player wallet not initialized, check if you are running regular node");
        auto made = wallet->NewShopTransaction(quote->Total, std::nullopt);
        if (!made) return fail(made.error());
        // The mark written below is the transaction's id, which comes from the builder.
        if (!made->Base.TxBuilder) return fail("the repair payment has no transaction");
        tx = std::move(*made);
        // Marked before the payment is stored: a stop between the two leaves
        // a mark whose payment is not stored, which the next repair clears.
        env.SetConfiguration(repairPaymentKey(v), tx->Base.TxBuilder->RawTx.txid());
        if (auto s = wallet->StoreTransaction(tx->Base); !s) {
            // Nothing was stored, so the mark must not stay behind and name a payment that does
            // not exist.
            env.RemoveConfiguration(repairPaymentKey(v));
            return s;
        }
        // Entered before the lock is released, so no other call can slip in between storing the
        // payment and sending it.
        repairsBeingPaid().insert(v);
    }
    // Sent without the boat lock: the peers' answers take seconds.
    const Status sent = wallet->SendStoredTransaction(tx->Base);
    // The state may have changed during the send, so the maximum health is computed afresh below
    // and not carried over from the first stage.
    std::lock_guard lock(boatStateMutex());
    // Both marks go whether the send succeeded or not; a boat left in the set could not be paid
    // for again in this run.
    repairsBeingPaid().erase(v);
    env.RemoveConfiguration(repairPaymentKey(v));
    // Refused by every peer, the payment is undone: no repair.
    if (!sent) return sent;
    (void)setVehicleHullHealth(env, v, getVehicleMaxHealth(env, v));
    env.MarkWorldDirty();
    return {};
}

Status FixVehicleAnchoringPoints(GameEnv& env) {
    std::lock_guard lock(boatStateMutex());
    bool changed = false;
    const std::string home = inv::Caches().GetDefaultLocation().Code;
    for (const auto& v : boatCodes()) {
        // A boat with neither an anchoring point nor a route is nowhere. It is put at the default
        // location with the fixed health for stray boats, whatever health it had.
        if (getVehicleAnchoringPoint(env, v).empty() && !isVehicleOnRoute(env, v)) {
            log::Info("Fixing the vehicle routing location, vehicle", v, home);
            (void)setVehicleHullHealth(env, v, kStrayBoatHealth);
            (void)SetVehicleAnchoringPoint(env, v, home);
            changed = true;
        }
        // True for an empty engine slot and also for one naming a part the catalogue does not
        // know; both get the default engine.
        if (!slotAsset(env, engineKey(v))) {
            env.SetConfiguration(engineKey(v), kDefaultEngine);
            changed = true;
        }
    }
    // Marked just when something was mended, so a run that finds all boats in order does not
    // report a change.
    if (changed) env.MarkWorldDirty();
    return {};
}

// --- The view ---

int64_t getVehicleLevel(GameEnv& env, const Vehicle& vehicle) {
    // The strongest cannon and plate are the yardstick: seven of either make a full share of 1 in
    // the sum below.
    auto cannon = env.AssetType("cannon-lvl-7");
    auto plate = env.AssetType("hull-plate-lvl-7");
    const int64_t topAttack = cannon ? cannon->intProperty("attack") : 0;
    const int64_t topDefense = plate ? plate->intProperty("defense-point") : 0;
    int64_t attack = 0, defense = 0;
    for (const auto& w : vehicle.Weapons) attack += w.AttackPoints;
    for (const auto& p : vehicle.HullPlates) defense += p.DefensePoints;
    // In double and in this order of operations, as every node computes it:
    // pirates match boats by level, so all must round alike, even where the
    // sum lands a hair above a whole number. A catalogue without the
    // strongest part contributes no term for it rather than dividing by 0.
    double level = static_cast<double>(vehicle.CrewCount - kBaseCrew) / 14.0;
    if (topAttack > 0) level += static_cast<double>(attack) / (7.0 * static_cast<double>(topAttack));
    if (topDefense > 0) level += static_cast<double>(defense) / (7.0 * static_cast<double>(topDefense));
    level = level / 3.0 * 7.0;
    // Rounded up, so a little equipment already counts: a crew of 7 with no weapons or plates
    // gives 2 / 14 / 3 * 7, about 0.33, and so level 1. A bare boat stays at 0.
    return static_cast<int64_t>(std::ceil(level));
}

Status validateVehicle(const Vehicle& v) {
    // The limits are inclusive. With 5 hands and 2 more for each expansion plate, 19 is a boat
    // with seven plates; an eighth would make 21 and fail.
    if (v.CrewCount > 19) return fail("detected crew count cheat");
    if (v.Health > 170) return fail("detected health cheat");
    if (v.MaxInventoryCapacity > 99.0) return fail("detected inventory size cheat");
    if (v.Weapons.size() > 7) return fail("detected weapon size cheat");
    int64_t attack = 0;
    // An overflowing sum is reported as a cheat as well, since a wrapped total could fall under
    // the limit below.
    for (const auto& w : v.Weapons)
        if (__builtin_add_overflow(attack, w.AttackPoints, &attack)) return fail("detected weapon attack points cheat");
    if (attack > 245) return fail("detected weapon attack points cheat");
    return {};
}

// Assembles the view from the location, the settings, the hold and the catalogue without judging
// it; LoadVehicleByCode adds the limits. An unknown boat or a missing fishing boat type is an
// error.
Result<Vehicle> buildVehicle(GameEnv& env, const std::string& code) {
    // Settings and hold of one moment: a docking writes both in one
    // transaction, but the settings are seen before the hold is.
    std::lock_guard lock(boatStateMutex());
    auto loc = tdb::maps::InvLocationMap().GetVehicleLocationByCode(code);
    if (!loc) return fail("no such vehicle:" + utils::Quoted(code));
    auto boatType = env.AssetType(kFishingBoat);
    if (!boatType) return fail("unable to find asset with code:fishing-boat");
    Vehicle v;
    v.ID = loc->ID;
    // The level is 0 for now, because it depends on the crew, weapons and plates gathered below.
    v.Base = {loc->Code, 0, loc->Label, boatType->Image};
    v.Engine = loadEngineSettings(env, code);
    v.Weapons = loadWeapons(env, code);
    v.HullPlates = loadHullPlates(env, code);
    v.ExpansionPlates = loadExpansionPlates(env, code);
    // Summed from the boat type and the fitted plates: a capacity of 30 with two plates of 5 gives
    // 40.
    v.MaxInventoryCapacity = static_cast<double>(boatType->intProperty("inventory-capacity"));
    for (const auto& p : v.ExpansionPlates) v.MaxInventoryCapacity += static_cast<double>(p.InventoryBonus);
    auto& assets = tdb::maps::AssetMap();
    for (const auto& line : inv::Caches().GetInventoryOnLocation(code)) {
        auto a = env.AssetType(line.AssetCode);
        // Goods missing from the catalogue stay in the list, with a volume and tier of 0.
        v.Inventory.push_back({line.AssetCode, line.Quantity, a ? a->Volume : 0.0, a ? a->Tier : 0});
        if (!v.HasFish && assets.IsFish(line.AssetCode)) v.HasFish = true;
        if (!v.HasResource && (line.AssetCode == "FE" || line.AssetCode == "AL" || line.AssetCode == "CU" ||
                               line.AssetCode == "TI"))
            v.HasResource = true;
    }
    // The same sum as getVehicleMaxHealth, made from the plates already loaded so that the slots
    // are not read again.
    v.MaxHealth = kBaseHullHealth + meldBonus();
    for (const auto& p : v.HullPlates) v.MaxHealth += p.DefensePoints;
    v.Health = std::min(getVehicleHullHealth(env, code), v.MaxHealth);
    // The radar settings carry no boat code, so the research counts for all of the player's boats
    // alike.
    v.HasFishRaddar = env.GetConfiguration("research_res-fish-radar") == "1";
    v.HashShipRaddar = env.GetConfiguration("research_res-ship-radar") == "1";
    // Three expansion plates, for example, give a crew of 5 + 2 * 3 = 11.
    v.CrewCount = kBaseCrew + 2 * static_cast<int64_t>(v.ExpansionPlates.size());
    v.Route = getVehicleRoute(env, code);
    v.IsAnchored = !v.Route;
    v.AnchoredAt = v.Route ? "" : getVehicleAnchoringPoint(env, code);
    // Also reads "On route" for a boat with neither a route nor an anchoring point, the case that
    // FixVehicleAnchoringPoints mends.
    v.AnchoringPointName = v.AnchoredAt.empty() ? "On route" : pointName(v.AnchoredAt);
    if (v.Engine) {
        // A base speed of 21 with a modifier of 1.5 gives 31.5. A result that is infinite or not a
        // number becomes 0, as JSON has no number for it.
        const double speed = config::GetConfig()->BaseVehicleSpeed * v.Engine->SpeedModifier;
        v.Speed = std::isfinite(speed) ? speed : 0;
    }
    // Must follow the crew count, weapons and hull plates, which getVehicleLevel reads from the
    // view.
    v.Base.Level = getVehicleLevel(env, v);
    return v;
}

// Returns the built view if it keeps the limits; otherwise the caller gets the error and no view
// at all.
Result<Vehicle> LoadVehicleByCode(GameEnv& env, const std::string& code) {
    auto v = buildVehicle(env, code);
    if (!v) return v;
    if (auto s = validateVehicle(*v); !s) return fail(s.error());
    return v;
}

}  // namespace tlk::game
