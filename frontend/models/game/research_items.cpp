/*
 * Reads a JSON array of research into the same record type as a factory's products.
 */
#include "models/game/research_items.h"

namespace tlk::models::game::research_items {

// ResearchItems is an alias of FactoryItems, whose JSON code factory_items.cpp already defines, so
// no TLK_RECORD_JSON_DEFINE belongs here.
Result<std::vector<ResearchItems>> researchItemsFromJson(std::string_view text) {
    return listFromText<ResearchItems>(text);
}

}  // namespace tlk::models::game::research_items
