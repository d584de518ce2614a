/*
 * Turns the fight-log answer into a record and settles which absent parts fail the read and which
 * are filled in.
 */
#include "models/game/battle_log.h"

namespace tlk::models::game::battle_log {

TLK_RECORD_JSON_DEFINE(AtEnd)
TLK_RECORD_JSON_DEFINE(Round)
TLK_RECORD_JSON_DEFINE(Spoil)
TLK_RECORD_JSON_DEFINE(FightLog)
TLK_RECORD_JSON_DEFINE(FightLogEntry)

Status FightLog::finish(FightLog& log) {
    // The pirate's side is tested first, so a log lacking both ends reports pirateAtEnd alone.
    if (!log.pirateAtEnd) return fail("pirateAtEnd: required");
    if (!log.fishermanAtEnd) return fail("fishermanAtEnd: required");
    // After success both lists hold a value and can be dereferenced; a list that was sent, even an
    // empty one, is kept.
    if (!log.rounds) log.rounds.emplace();
    if (!log.spoils) log.spoils.emplace();
    return {};
}

// Looks no further than the presence of the log; the ends inside it are the concern of
// FightLog::finish.
Status FightLogEntry::finish(FightLogEntry& entry) {
    if (!entry.log) return fail("log: required");
    return {};
}

Result<FightLogEntry> fightLogEntryFromJson(std::string_view text) { return recordFromText<FightLogEntry>(text); }

}  // namespace tlk::models::game::battle_log
