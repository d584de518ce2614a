// The event script language: the small rule language that decides, for one
// random roll and a few facts about the player, whether an asset is caught.
//
// A script is a list of alternative lines separated by ";"; a line is a list
// of conditions separated by single spaces that must all hold; "RET" and
// "EXC" end the evaluation early. NewRndScript compiles the text once and
// Execute evaluates the compiled form; a compiled script is immutable, so any
// number of threads may execute it at once. Execute has no side effects beyond
// calling the context's inventory function.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::game {

// The sixteen statement keywords.
enum class RndOperationType {
    EQ,
    GT,
    LT,
    MOD,
    RNG,
    TGT,
    TLT,
    TIER_GT,
    TIER_LT,
    ECO,
    HAS,
    NHAS,
    HANY,
    HNON,
    RET,
    EXC,
};

// The keyword as written in scripts ("MOD", "TIER_GT", ...).
std::string_view RndOperationName(RndOperationType op);
// The keyword for a text, compared exactly (upper case only).
std::optional<RndOperationType> RndOperationFromName(std::string_view name);

// Result of one evaluation.
enum class ScriptReturnedType : int { Fire = 1, NoFire = 2, ExclusiveFire = 3 };

// True when the player's default inventory location holds the asset code.
using HasInventoryItemFunc = std::function<bool(const std::string& assetCode)>;

// Facts about the player for one engine run. Statements read only
// PlayerTierLevel, CurrentEcoSystem, InventoryMapFunc, CurrentTime and
// HasFishingBoat; the rest feed the engine's loop count.
struct RndScriptContext {
    int64_t PlayerTierLevel = 0;
    int64_t CurrentEcoSystem = 0;
    HasInventoryItemFunc InventoryMapFunc;
    int64_t CurrentTime = 0;  // seconds
    int64_t CurrentTimeInMinutes = 0;
    int64_t MaxTimeInMinutes = 0;
    int64_t RndPower = 0;
    int64_t PlayerCount = 0;
    int64_t MeldCount = 0;
    int64_t AchievementsCount = 0;
    bool HasFishingBoat = false;
};

struct RndScriptStatement {
    std::string Code;  // the statement text after normalisation
    RndOperationType OpName = RndOperationType::EQ;
    std::vector<std::string> StrValues;  // list statements only
    int64_t IntValue = 0;                // integer statements only
    bool IsLast = false;                 // last statement of its line
    int64_t XValue = 0;                  // "RNG" bounds, both inclusive
    int64_t YValue = 0;
};

struct RndScriptLine {
    std::string Line;  // the normalised line
    std::vector<RndScriptStatement> Statements;
};

struct RndScript {
    std::string Code;  // the script text as received
    std::vector<RndScriptLine> Lines;

    ScriptReturnedType Execute(int64_t roll, const RndScriptContext& ctx) const;

    // The same script with every statement that does not read the roll
    // decided for this context: Execute of the result gives the same answer
    // as Execute of this script for every roll under ctx, asking the
    // inventory once here instead of on every roll.
    RndScript bindContext(const RndScriptContext& ctx) const;
};

// Compiles a script text; the error names the first line that failed.
Result<RndScript> NewRndScript(const std::string& text);

// The asset code that a list statement treats as "the player owns a boat".
inline constexpr std::string_view kFishingBoatCode = "fishing-boat";

}  // namespace tlk::game
