// The log of one fight between two boats: every shot, both boats' state
// at the end, the winner and the spoils. It travels between peers inside a
// post-fight boat entry as a self-describing binary stream written as
// lower-case hex, and reaches the frontend as JSON inside a fight record.
// The two sides are named by role: "P" hunted, "F" was hunted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tlk::game {

struct FightRound {
    std::string Actor;  // "P" or "F", the shooter
    bool Fired = false;
    bool IsCriticalHit = false;
    int8_t AmmoType = 0;  // 1 armour-piercing, 2 anti-infantry
    int32_t DamageDoneToHull = 0;
    int32_t DamageDoneToCrew = 0;
    int32_t DamageTaken = 0;
    bool operator==(const FightRound&) const = default;
};

struct FightResults {
    int32_t VehicleHealth = 0;
    int32_t CrewCount = 0;
    bool IsSunken = false;
    std::string VehicleCode;
    std::string VehicleName;
    std::string PlayerName;
    bool operator==(const FightResults&) const = default;
};

struct FightSpoil {
    std::string Code;
    int32_t Quantity = 0;
    bool operator==(const FightSpoil&) const = default;
};

struct FightLog {
    std::string WhoFiredFirst;
    std::vector<FightRound> Rounds;
    FightResults PirateAtEnd;
    FightResults FishermanAtEnd;
    std::string Winner;
    std::vector<FightSpoil> Spoils;
    int64_t FightBlock = 0;
    int8_t Version = 0;
    bool operator==(const FightLog&) const = default;
};

// The JSON the frontend reads: camel-case keys, null for an empty list.
nlohmann::ordered_json toJson(const FightLog& log);

// The hex text form; an encoding failure yields the failure's text instead.
std::string SerializeFightLog(const FightLog& log);
// Reads peer input: bounded and strict. Failures are logged; none then. The
// sides' names come out with their control characters replaced, as the peer
// network's decoder gives the names of boat entries.
std::optional<FightLog> DeserializeFightLog(std::string_view text);

}  // namespace tlk::game
