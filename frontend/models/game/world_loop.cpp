#include "models/game/world_loop.h"

namespace tlk::models::game::world_loop {

const EnumValues<Type>& typeValues() {
    static const EnumValues<Type> table(
        {{"factory", Type::FACTORY}, {"mine", Type::MINE}, {"research-centre", Type::RESEARCH_CENTRE}});
    return table;
}

Result<WorldLoop> worldLoopFromJson(std::string_view text) { return recordFromText<WorldLoop>(text); }
Result<Vechicle> vehicleFromJson(std::string_view text) { return recordFromText<Vechicle>(text); }

}  // namespace tlk::models::game::world_loop
