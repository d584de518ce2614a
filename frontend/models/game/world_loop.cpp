/*
 * Holds the JSON code of the world records, the table of facility types and the copy step for
 * boats. Text goes through recordFromText into a whole world or a single boat. Later changes to a
 * boat go through copyWith, which hands back the same pointer when nothing differs.
 */
#include "models/game/world_loop.h"

namespace tlk::models::game::world_loop {

// Each record of the header that uses TLK_RECORD_JSON has its line here; a new record gets one
// too.
TLK_RECORD_JSON_DEFINE(Proffesion)
TLK_RECORD_JSON_DEFINE(Base)
TLK_RECORD_JSON_DEFINE(Work)
TLK_RECORD_JSON_DEFINE(Facility)
TLK_RECORD_JSON_DEFINE(City)
TLK_RECORD_JSON_DEFINE(Engine)
TLK_RECORD_JSON_DEFINE(Weapon)
TLK_RECORD_JSON_DEFINE(HullPlate)
TLK_RECORD_JSON_DEFINE(ExpansionPlate)
TLK_RECORD_JSON_DEFINE(Inventory)
TLK_RECORD_JSON_DEFINE(Route)
TLK_RECORD_JSON_DEFINE(Vechicle)
TLK_RECORD_JSON_DEFINE(WorldLoop)

const EnumValues<Type>& typeValues() {
    // A function-local static is built once, on the first call, so the returned reference stays
    // valid and does not depend on the start-up order of other files.
    static const EnumValues<Type> table(
        {{"factory", Type::FACTORY}, {"mine", Type::MINE}, {"research-centre", Type::RESEARCH_CENTRE}});
    return table;
}

// `boat` must not be null, as it is dereferenced before any part is looked at.
std::shared_ptr<Vechicle> Vechicle::copyWith(const std::shared_ptr<Vechicle>& boat, Parts parts) {
    bool changed = false;
    auto take = [&changed](auto& part, auto& field) {
        // `!part` tests presence, not the value: a given crewCount of 0 or isAnchored of false is
        // applied. For shared pointers == compares addresses, so an equal list in another object
        // still counts as a change.
        if (!part || part == field) return;
        field = std::move(part);
        changed = true;
    };
    // Copies the pointers and not what they point to, so `boat` itself is left unchanged while its
    // lists stay shared.
    auto copy = std::make_shared<Vechicle>(*boat);
    take(parts.anchoredAt, copy->anchoredAt);
    take(parts.base, copy->base);
    take(parts.crewCount, copy->crewCount);
    take(parts.engine, copy->engine);
    take(parts.expansionPlates, copy->expansionPlates);
    take(parts.hashFishRaddar, copy->hashFishRaddar);
    take(parts.hashShipRaddar, copy->hashShipRaddar);
    take(parts.hullPlates, copy->hullPlates);
    take(parts.inventory, copy->inventory);
    take(parts.isAnchored, copy->isAnchored);
    take(parts.maxInventoryCapacity, copy->maxInventoryCapacity);
    take(parts.route, copy->route);
    take(parts.weapons, copy->weapons);
    // With crewCount 5 on the boat, giving 5 returns `boat` and drops the copy; giving 6 returns
    // the copy.
    return changed ? copy : boat;
}

Result<WorldLoop> worldLoopFromJson(std::string_view text) { return recordFromText<WorldLoop>(text); }
Result<Vechicle> vehicleFromJson(std::string_view text) { return recordFromText<Vechicle>(text); }

}  // namespace tlk::models::game::world_loop
