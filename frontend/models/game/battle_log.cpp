#include "models/game/battle_log.h"

namespace tlk::models::game::battle_log {

Result<FightLog> FightLog::fromJson(const Json& object) {
    auto log = decodeRecord<FightLog>(object);
    if (!log) return log;
    if (!log->pirateAtEnd) return fail("pirateAtEnd: required");
    if (!log->fishermanAtEnd) return fail("fishermanAtEnd: required");
    if (!log->rounds) log->rounds.emplace();
    if (!log->spoils) log->spoils.emplace();
    return log;
}

Result<FightLogEntry> FightLogEntry::fromJson(const Json& object) {
    auto entry = decodeRecord<FightLogEntry>(object);
    if (entry && !entry->log) return fail("log: required");
    return entry;
}

Result<FightLogEntry> fightLogEntryFromJson(std::string_view text) { return recordFromText<FightLogEntry>(text); }

}  // namespace tlk::models::game::battle_log
