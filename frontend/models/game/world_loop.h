// The game world as the world export gives it: the player's profession, the
// cities with their facilities and running work, and the player's boats with
// their equipment, cargo and journey. A single boat (the boat export) is the
// same `Vechicle`.
#pragma once

#include "models/json_record.h"
#include "models/ore_amounts.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::game::world_loop {

using models::enumField;
using models::field;

// Has no enumerator for an unknown kind; Facility::type is an optional to cover that. A new
// enumerator also needs its text in typeValues().
enum class Type { FACTORY, MINE, RESEARCH_CENTRE };

// Links the backend's spelling to the enumerator, such as "research-centre" to RESEARCH_CENTRE.
const EnumValues<Type>& typeValues();

// The code stays text and is not matched against a table as Type is, so compare it with the exact
// upper-case strings.
struct Proffesion {
    std::optional<std::string> code;  // "FISHERMAN" or "PIRATE"

    static constexpr auto fields() { return std::tuple{field("code", &Proffesion::code)}; }
    TLK_RECORD_JSON(Proffesion)
};

// What cities, facilities, boats, equipment and products have in common.
struct Base {
    // Every member may be absent, so a label or image needs a fallback before it is shown.
    std::optional<std::string> code;
    std::optional<std::int64_t> level;
    std::optional<std::string> label;
    std::optional<std::string> image;

    // Records that have these values hold a Base as a member and do not inherit from it, because
    // the JSON nests them under a "base" key.
    static constexpr auto fields() {
        return std::tuple{field("code", &Base::code), field("level", &Base::level), field("label", &Base::label),
                          field("image", &Base::image)};
    }
    TLK_RECORD_JSON(Base)
};

using Cost = OreAmounts;

// Work of a facility, counted in chain blocks.
struct Work {
    // The thing being made, described by the same four values as a city or a boat.
    std::optional<Base> product;
    std::optional<std::int64_t> requiredWorkUnits;
    // Start and end are block numbers and not clock times, so they compare with a chain height and
    // not with a timestamp.
    std::optional<std::int64_t> startChainBlock;
    std::optional<std::int64_t> endChainBlock;
    // Read from the JSON and not worked out from the two block numbers, so it does not move on
    // between two reads. The spelling is that of the JSON key.
    std::optional<std::int64_t> workCompletness;  // percent
    std::optional<Cost> cost;

    static constexpr auto fields() {
        return std::tuple{field("product", &Work::product),
                          field("requiredWorkUnits", &Work::requiredWorkUnits),
                          field("startChainBlock", &Work::startChainBlock),
                          field("endChainBlock", &Work::endChainBlock),
                          field("workCompletness", &Work::workCompletness),
                          field("cost", &Work::cost)};
    }
    TLK_RECORD_JSON(Work)
};

// One record serves all three types of facility; `type` tells them apart.
struct Facility {
    std::optional<Base> base;
    std::optional<Type> type;
    std::optional<std::int64_t> rate;
    // Plain text with no table behind it, and optional, so test it before use whatever the type
    // is.
    std::optional<std::string> oreType;
    std::optional<Work> work;  // empty while idle

    static constexpr auto fields() {
        // enumField takes the address of typeValues and not the table itself, which keeps this
        // function constexpr although the table is built at run time.
        return std::tuple{field("base", &Facility::base), enumField("type", &Facility::type, &typeValues),
                          field("rate", &Facility::rate), field("oreType", &Facility::oreType),
                          field("work", &Facility::work)};
    }
    TLK_RECORD_JSON(Facility)
};

// Holds its facilities by value, so copying a city copies them and their work as well.
struct City {
    std::optional<Base> base;
    std::optional<bool> isHomeCity;
    // May be absent as well as empty; test it before looping.
    std::optional<std::vector<Facility>> facilities;

    static constexpr auto fields() {
        return std::tuple{field("base", &City::base), field("isHomeCity", &City::isHomeCity),
                          field("facilities", &City::facilities)};
    }
    TLK_RECORD_JSON(City)
};

// Engines, weapons and plates share one pattern: a Base for identity, their own figures, and a
// slotId.
struct Engine {
    std::optional<Base> base;
    // A double, unlike the whole-number points of weapons and hull plates, so fractions survive
    // the read.
    std::optional<double> speedModifier;
    // Optional, so that slot 0 stays distinct from having no slot given.
    std::optional<std::int64_t> slotId;

    static constexpr auto fields() {
        return std::tuple{field("base", &Engine::base), field("speedModifier", &Engine::speedModifier),
                          field("slotId", &Engine::slotId)};
    }
    TLK_RECORD_JSON(Engine)
};

// Points and ammunition are whole numbers, while the two chances are doubles.
struct Weapon {
    std::optional<Base> base;
    std::optional<std::int64_t> attackPoints;
    // Kept exactly as sent; no scaling between fraction and percentage happens here.
    std::optional<double> accuracy;
    std::optional<std::int64_t> ammoTypeLoaded;
    std::optional<double> criticalHitProbability;
    std::optional<std::int64_t> slotId;

    static constexpr auto fields() {
        return std::tuple{field("base", &Weapon::base),
                          field("attackPoints", &Weapon::attackPoints),
                          field("accuracy", &Weapon::accuracy),
                          field("ammoTypeLoaded", &Weapon::ammoTypeLoaded),
                          field("criticalHitProbability", &Weapon::criticalHitProbability),
                          field("slotId", &Weapon::slotId)};
    }
    TLK_RECORD_JSON(Weapon)
};

// The defensive counterpart of Weapon: one whole-number figure beside the Base and the slot.
struct HullPlate {
    std::optional<Base> base;
    std::optional<std::int64_t> defensePoints;
    std::optional<std::int64_t> slotId;

    static constexpr auto fields() {
        return std::tuple{field("base", &HullPlate::base), field("defensePoints", &HullPlate::defensePoints),
                          field("slotId", &HullPlate::slotId)};
    }
    TLK_RECORD_JSON(HullPlate)
};

// inventoryBonus is stored on the plate only; changing a boat's plates does not recompute its
// maxInventoryCapacity.
struct ExpansionPlate {
    std::optional<Base> base;
    std::optional<std::int64_t> inventoryBonus;
    std::optional<std::int64_t> slotId;

    static constexpr auto fields() {
        return std::tuple{field("base", &ExpansionPlate::base),
                          field("inventoryBonus", &ExpansionPlate::inventoryBonus),
                          field("slotId", &ExpansionPlate::slotId)};
    }
    TLK_RECORD_JSON(ExpansionPlate)
};

// One cargo line of a boat.
struct Inventory {
    // Names the goods by code alone; there is no Base here, so a label or image has to come from
    // elsewhere.
    std::optional<std::string> assetCode;
    std::optional<std::int64_t> assetQuantity;

    static constexpr auto fields() {
        return std::tuple{field("assetCode", &Inventory::assetCode), field("assetQuantity", &Inventory::assetQuantity)};
    }
    TLK_RECORD_JSON(Inventory)
};

// A boat's current journey; `distanceDone` is a percentage.
struct Route {
    std::optional<std::string> startPoint;
    std::optional<std::string> startPointName;
    std::optional<std::string> destinationPoint;
    std::optional<std::string> destinationPointName;
    // With distance 200, a distanceDone of 25 stands for 50 covered, not 25.
    std::optional<std::int64_t> distance;
    std::optional<std::int64_t> distanceDone;
    // Both times are whole numbers as sent, with no conversion to a clock type here.
    std::optional<std::int64_t> departureTime;
    std::optional<std::int64_t> expectedArrivalTime;
    std::optional<std::string> transactionHash;

    static constexpr auto fields() {
        // The point keys and their "Name" keys differ only in the ending; swapping two pointers
        // here would compile, since the members have the same type.
        return std::tuple{field("startPoint", &Route::startPoint),
                          field("startPointName", &Route::startPointName),
                          field("destinationPoint", &Route::destinationPoint),
                          field("destinationPointName", &Route::destinationPointName),
                          field("distance", &Route::distance),
                          field("distanceDone", &Route::distanceDone),
                          field("departureTime", &Route::departureTime),
                          field("expectedArrivalTime", &Route::expectedArrivalTime),
                          field("transactionHash", &Route::transactionHash)};
    }
    TLK_RECORD_JSON(Route)
};

// Nested records and lists are shared with the boats copyWith makes: the
// equipment screen edits the lists in place and publishes the boat again.
struct Vechicle {
    // Nested parts sit behind shared pointers and plain values in optionals. This lets copyWith
    // compare a part by address and a number by value, and makes copying a boat cheap. A null
    // pointer plays the role that an empty optional plays for the numbers.
    std::shared_ptr<Base> base;
    std::shared_ptr<Engine> engine;
    // An edit made through this pointer shows in each boat that shares the list. Passing the same
    // list to copyWith after such an edit counts as no change; a list in a new object counts as
    // one.
    std::shared_ptr<std::vector<Weapon>> weapons;
    std::shared_ptr<std::vector<HullPlate>> hullPlates;
    std::shared_ptr<std::vector<ExpansionPlate>> expansionPlates;
    std::optional<std::int64_t> maxInventoryCapacity;
    std::shared_ptr<std::vector<Inventory>> inventory;
    // Not among the Parts, so a boat made by copyWith keeps this value from the old one; the same
    // goes for maxHealth, anchoringPointName, hasResource and hasFish.
    std::optional<std::int64_t> health;
    std::optional<std::int64_t> maxHealth;
    std::optional<bool> hashFishRaddar;
    std::optional<bool> hashShipRaddar;
    std::optional<std::int64_t> crewCount;
    std::optional<bool> isAnchored;
    std::optional<std::string> anchoredAt;
    std::optional<std::string> anchoringPointName;
    std::shared_ptr<Route> route;  // empty while anchored
    std::optional<bool> hasResource;
    std::optional<bool> hasFish;

    static constexpr auto fields() {
        using V = Vechicle;
        // field() takes the shared-pointer members and the optional ones alike, so this table
        // looks like those of the other records.
        return std::tuple{field("base", &V::base),
                          field("engine", &V::engine),
                          field("weapons", &V::weapons),
                          field("hullPlates", &V::hullPlates),
                          field("expansionPlates", &V::expansionPlates),
                          field("maxInventoryCapacity", &V::maxInventoryCapacity),
                          field("inventory", &V::inventory),
                          field("health", &V::health),
                          field("maxHealth", &V::maxHealth),
                          field("hashFishRaddar", &V::hashFishRaddar),
                          field("hashShipRaddar", &V::hashShipRaddar),
                          field("crewCount", &V::crewCount),
                          field("isAnchored", &V::isAnchored),
                          field("anchoredAt", &V::anchoredAt),
                          field("anchoringPointName", &V::anchoringPointName),
                          field("route", &V::route),
                          field("hasResource", &V::hasResource),
                          field("hasFish", &V::hasFish)};
    }
    TLK_RECORD_JSON(Vechicle)

    // The parts copyWith may replace; a part left empty is not given, so
    // callers name only the parts they pass.
    struct Parts {
        // The members are in alphabetical order, unlike those of the boat. Designated initializers
        // must follow this order, so anchoredAt comes before crewCount.
        std::optional<std::string> anchoredAt{};
        std::shared_ptr<Base> base{};
        std::optional<std::int64_t> crewCount{};
        std::shared_ptr<Engine> engine{};
        std::shared_ptr<std::vector<ExpansionPlate>> expansionPlates{};
        std::optional<bool> hashFishRaddar{};
        std::optional<bool> hashShipRaddar{};
        std::shared_ptr<std::vector<HullPlate>> hullPlates{};
        std::shared_ptr<std::vector<Inventory>> inventory{};
        std::optional<bool> isAnchored{};
        std::optional<std::int64_t> maxInventoryCapacity{};
        // Empty means "not given", so copyWith can replace a journey but cannot clear one; the
        // same holds for the other parts.
        std::shared_ptr<Route> route{};
        std::shared_ptr<std::vector<Weapon>> weapons{};
    };

    // `boat` itself when every given part is already the boat's own (the
    // same object; for texts, flags and numbers the same value), so that a
    // store comparing pointers sees no change. Otherwise a new boat with the
    // given parts, sharing everything else with `boat`.
    static std::shared_ptr<Vechicle> copyWith(const std::shared_ptr<Vechicle>& boat, Parts parts);
};

// The root of the world export; cities and boats are separate lists, and a boat refers to its
// place by text in anchoredAt.
struct WorldLoop {
    // Member and key share this spelling, as does "vechicles" below; the key has to stay as the
    // backend writes it.
    std::optional<Proffesion> proffesion;
    std::optional<std::vector<City>> cities;
    // Boats are held by value here, while copyWith works on shared pointers, so a boat has to be
    // moved or copied into one first. A copied boat still shares its lists with the one in this
    // vector.
    std::optional<std::vector<Vechicle>> vechicles;
    std::optional<bool> canChangeProffesion;
    std::optional<bool> canSeeNewsFeed;

    static constexpr auto fields() {
        using W = WorldLoop;
        return std::tuple{field("proffesion", &W::proffesion), field("cities", &W::cities),
                          field("vechicles", &W::vechicles), field("canChangeProffesion", &W::canChangeProffesion),
                          field("canSeeNewsFeed", &W::canSeeNewsFeed)};
    }
    TLK_RECORD_JSON(WorldLoop)
};

// Test `cities` and `vechicles` on the result before looping, as nothing here fills in an absent
// list.
Result<WorldLoop> worldLoopFromJson(std::string_view text);
// The boat's own keys stand at the top level of this text, not under "vechicles" as in the world
// export.
Result<Vechicle> vehicleFromJson(std::string_view text);

}  // namespace tlk::models::game::world_loop
