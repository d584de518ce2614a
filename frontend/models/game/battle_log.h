// The log of one fight as the backend keeps it (the fight-log answer).
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::game::battle_log {

using models::field;

// One side at the end of the fight.
struct AtEnd {
    // Optional, so that a value the backend left out stays distinct from a real 0 or false.
    std::optional<std::int64_t> vehicleHealth;
    std::optional<std::int64_t> crewCount;
    std::optional<bool> isSunken;

    static constexpr auto fields() {
        // Pairs a JSON key with the member that holds its value. The quoted text is the name used
        // in the JSON, so renaming a member must leave its string as it is.
        return std::tuple{field("vehicleHealth", &AtEnd::vehicleHealth), field("crewCount", &AtEnd::crewCount),
                          field("isSunken", &AtEnd::isSunken)};
    }
    TLK_RECORD_JSON(AtEnd)
};

// One shot; `actor` is "P" for the pirate, "F" for the fisherman.
struct Round {
    // There is no required-part check for a shot as there is for FightLog, so test a member, even
    // `actor`, before using it.
    std::optional<std::string> actor;
    std::optional<bool> fired;
    std::optional<bool> isCriticalHit;
    std::optional<std::int64_t> ammoType;
    // The three damage values are kept apart as sent; nothing here adds them up or derives one
    // from another.
    std::optional<std::int64_t> damageDone;
    std::optional<std::int64_t> damageDoneToCrew;
    std::optional<std::int64_t> damageTaken;

    static constexpr auto fields() {
        // Built from literals and member pointers alone, so the table is constexpr and needs no
        // Round object.
        return std::tuple{field("actor", &Round::actor),
                          field("fired", &Round::fired),
                          field("isCriticalHit", &Round::isCriticalHit),
                          field("ammoType", &Round::ammoType),
                          field("damageDone", &Round::damageDone),
                          field("damageDoneToCrew", &Round::damageDoneToCrew),
                          field("damageTaken", &Round::damageTaken)};
    }
    TLK_RECORD_JSON(Round)
};

// One line of FightLog::spoils; code and quantity are separate optionals, so one may be present
// without the other.
struct Spoil {
    std::optional<std::string> code;
    std::optional<std::int64_t> quantity;

    static constexpr auto fields() { return std::tuple{field("code", &Spoil::code), field("quantity", &Spoil::quantity)}; }
    TLK_RECORD_JSON(Spoil)
};

// Both ends are required; missing rounds or spoils read as empty lists.
struct FightLog {
    // finish does not ask for this or for `winner`, so an accepted log may lack both.
    std::optional<std::string> whoFiredFirst;
    // Empty until finish succeeds; from then on it holds a list, perhaps with no shots in it.
    std::optional<std::vector<Round>> rounds;
    // Once finish has succeeded, this and fishermanAtEnd can be dereferenced, but the values
    // inside them may still be empty.
    std::optional<AtEnd> pirateAtEnd;
    std::optional<AtEnd> fishermanAtEnd;
    std::optional<std::string> winner;
    std::optional<std::vector<Spoil>> spoils;

    static constexpr auto fields() {
        return std::tuple{field("whoFiredFirst", &FightLog::whoFiredFirst), field("rounds", &FightLog::rounds),
                          field("pirateAtEnd", &FightLog::pirateAtEnd),
                          field("fishermanAtEnd", &FightLog::fishermanAtEnd), field("winner", &FightLog::winner),
                          field("spoils", &FightLog::spoils)};
    }
    TLK_RECORD_JSON(FightLog)
    static Status finish(FightLog& log);
};

// The fight log is required.
struct FightLogEntry {
    // The names and codes are not checked by finish, so a screen showing them needs a fallback for
    // an empty one.
    std::optional<std::string> winnerVehicleName;
    std::optional<std::string> looserVehicleName;
    std::optional<std::string> winnerPlayerName;
    std::optional<std::string> looserPlayerName;
    std::optional<std::string> winnerVehicleCode;
    std::optional<std::string> looserVehicleCode;
    std::optional<std::string> youAre;  // "LOOSER" or the winner's side
    // Nested by value, so copying an entry copies its rounds and spoils too.
    std::optional<FightLog> log;
    std::optional<std::int64_t> fightAtTime;

    static constexpr auto fields() {
        using F = FightLogEntry;
        // The spelling "looser" is part of the JSON keys; changing it here alone would stop these
        // keys from matching the answer.
        return std::tuple{field("winnerVehicleName", &F::winnerVehicleName),
                          field("looserVehicleName", &F::looserVehicleName),
                          field("winnerPlayerName", &F::winnerPlayerName),
                          field("looserPlayerName", &F::looserPlayerName),
                          field("winnerVehicleCode", &F::winnerVehicleCode),
                          field("looserVehicleCode", &F::looserVehicleCode),
                          field("youAre", &F::youAre),
                          field("log", &F::log),
                          field("fightAtTime", &F::fightAtTime)};
    }
    TLK_RECORD_JSON(FightLogEntry)
    static Status finish(FightLogEntry& entry);
};

// The fight-log answer text to its entry.
Result<FightLogEntry> fightLogEntryFromJson(std::string_view text);

}  // namespace tlk::models::game::battle_log
