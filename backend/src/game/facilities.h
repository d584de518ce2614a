// Facilities: a mine, a factory and a research centre per city, each at a
// level 1..7. A facility is not a table row: its state lives in the player
// configuration store under keys made of the city code and the facility type
// (the current level's asset code, the running work, the birth block). This
// unit holds the rules over plain data (levels, refunds, a mine's cycle, the
// work lists, research points) and the build, upgrade and dismantle
// operations, each one database transaction.
//
// The operations run on the caller's thread; any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "game/work.h"
#include "game/work_env.h"

namespace tlk::game {

inline constexpr std::array<const char*, 3> kFacilityTypes = {"factory", "mine", "research-centre"};
inline constexpr std::array<const char*, 4> kCities = {"AL", "CU", "FE", "TI"};
inline constexpr int64_t kMaxFacilityLevel = 7;
inline constexpr int64_t kMineAgeStepBlocks = 2100;
inline constexpr int64_t kMaxMineCycleBlocks = 100;

// --- Rules over plain data ---

// "mine" -> "mine-lvl-1"; "" for a type that is not a facility type.
std::string levelOneCode(const std::string& type);
// The achievement granted when a facility of the type is built; "" for none.
std::string constructionAchievement(const std::string& type);
// The next level's code: the code without its last character, then level + 1.
std::string nextLevelCode(const std::string& code, int64_t level);
// A third of each metal of the level's cost, rounded down.
CostInResources dismantleRefund(const CostInResources& levelCost);

std::string facilityKey(const std::string& city, const std::string& type);
std::string birthBlockKey(const std::string& city, const std::string& type);
std::string autoWorkKey(const std::string& city);
std::string researchKey(const std::string& code);

// Blocks between two outputs of a mine born at `birth`, at height h: its age
// in units of 2100 blocks clamped to 1..100; 0 when it has no birth block.
int64_t mineCycleLength(int64_t height, int64_t birth);
// Blocks left until the mine's age grows by one step.
int64_t blocksToNextAgeStep(int64_t height, int64_t birth);

// One entry of a factory's or research centre's work list.
struct AvailableFacilityWorkItems {
    std::string Code;
    std::string Label;
    std::string ImgUrl;
    int64_t Tier = 0;
    std::string Description;
    bool ResearchDone = false;
    int64_t WorkRequired = 0;
    CostInResources Cost;
};
std::string toJson(const std::vector<AvailableFacilityWorkItems>& items);

// The items a facility at `facilityLevel` may work on: tier at most the
// level and the player's tier, required research done, and (for research
// lists) not done already; sorted by tier, then label.
std::vector<AvailableFacilityWorkItems> workList(const std::vector<AssetTypeInfo>& candidates,
                                                 int64_t facilityLevel, int64_t playerTier,
                                                 const std::function<bool(const std::string&)>& researchDone,
                                                 bool leaveOutDone);

// 2 when a city has a research centre above level 1, else 1 when any city
// has one, else 0. levels[i] is city i's research-centre level (0: none).
int64_t researchPoints(const std::array<int64_t, 4>& levels);

// --- Operations on the player's state ---

// The facility view.
struct Facility {
    BaseConstruct Base;
    std::string Type;
    int64_t WorkRate = 0;
    std::string OreType;
    std::optional<Work> AssignedWork;
};
std::string toJson(const Facility& facility);

// Serialises the facility operations of one city (building, upgrading,
// dismantling, starting, cancelling and collecting work) from their check to
// their commit, so that a check never acts on a state that changed under it.
std::unique_lock<std::mutex> lockCityFacilities(const std::string& city);

Status AddFacility(GameEnv& env, const std::string& city, const std::string& type);
Status UpgradeFacility(GameEnv& env, const std::string& city, const std::string& type);
Status DismantleFacility(GameEnv& env, const std::string& city, const std::string& type);

// The running work with its completeness at the best height, or none (also
// for a stored value that does not parse, which is logged).
std::optional<Work> GetFacilityCurrentWork(GameEnv& env, const std::string& city, const std::string& type);
// Stores the work on the transaction and marks the world dirty.
Status SetFacilityWorkWithDbConnection(GameEnv& env, GameTx& tx, const std::string& city, const std::string& type,
                                       const Work& work);

std::optional<Facility> loadFacility(GameEnv& env, const std::string& city, const std::string& type);
int64_t getFacilityLevel(GameEnv& env, const std::string& city, const std::string& type);
std::optional<AssetTypeInfo> getFacilityAssetType(GameEnv& env, const std::string& city, const std::string& type);
// The asset code of the facility's next level ("" when none is built).
std::string getFacilityLevelPlusOne(GameEnv& env, const std::string& city, const std::string& type);
std::optional<AssetTypeInfo> getBaseAssetTypeForFacilityType(GameEnv& env, const std::string& type);
// The research an item needs first; "" when none (an absent property reads "0").
std::string requiredResearch(const AssetTypeInfo& asset);
void CheckFacilityBirthDates(GameEnv& env);
int64_t getTotalResearchFacilityPoints(GameEnv& env);

}  // namespace tlk::game
