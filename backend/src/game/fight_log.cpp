#include "game/fight_log.h"

namespace tlk::game {

// Placeholder until the stream codec lands.
nlohmann::ordered_json toJson(const FightLog&) { return nlohmann::ordered_json::object(); }
std::string SerializeFightLog(const FightLog&) { return {}; }
std::optional<FightLog> DeserializeFightLog(std::string_view) { return std::nullopt; }

}  // namespace tlk::game
