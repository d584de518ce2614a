#include "models/game/battle_log.h"

namespace tlk::models::game::battle_log {

Status FightLog::finish(FightLog& log) {
    if (!log.pirateAtEnd) return fail("pirateAtEnd: required");
    if (!log.fishermanAtEnd) return fail("fishermanAtEnd: required");
    if (!log.rounds) log.rounds.emplace();
    if (!log.spoils) log.spoils.emplace();
    return {};
}

Status FightLogEntry::finish(FightLogEntry& entry) {
    if (!entry.log) return fail("log: required");
    return {};
}

Result<FightLogEntry> fightLogEntryFromJson(std::string_view text) { return recordFromText<FightLogEntry>(text); }

}  // namespace tlk::models::game::battle_log
