/*
 * Turns a city code and a facility type into configuration keys and reads or changes the state
 * stored under them. Building, upgrading and dismantling share one path: take the city's lock,
 * check the stored level code, open a transaction, move metals and write the new entry, commit,
 * and only then tell the rest of the game. The level is not stored as a number; it is the Tier of
 * the asset type that the stored code names. The read functions go through getFacilityAssetType
 * and take no lock, while the plain rules touch no stored state at all.
 */
#include "game/facilities.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "game/metal_costs.h"
#include "game/work_items.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "utils/quoted.h"

namespace tlk::game {

namespace {

bool isFacilityType(const std::string& type) {
    return std::find(kFacilityTypes.begin(), kFacilityTypes.end(), type) != kFacilityTypes.end();
}

nlohmann::ordered_json facilityCostJson(const CostInResources& c) {
    return {{"fe", c.FE}, {"al", c.AL}, {"cu", c.CU}, {"ti", c.TI}};
}

// Parses the work's own JSON text again so that it nests as an object in the facility view instead
// of as a quoted string.
nlohmann::ordered_json workJson(const Work& w) { return nlohmann::ordered_json::parse(w.ToJson()); }

// Floor division, so that a height below the birth block counts as age < 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Writes the birth block at most once: an entry that exists is kept, so repeated calls change
// nothing. Without a known height nothing is written, and a later CheckFacilityBirthDates can fill
// the gap.
void addFacilityBirthBlock(GameEnv& env, const std::string& city, const std::string& type) {
    const std::string key = birthBlockKey(city, type);
    if (!env.GetConfiguration(key).empty()) return;
    const int64_t h = bestHeightOrZero(env);
    if (h <= 0) return;
    log::Info("Adding ", type, " birth date to", h, "at city", city);
    env.SetConfiguration(key, std::to_string(h));
}

}  // namespace

std::string levelOneCode(const std::string& type) { return isFacilityType(type) ? type + "-lvl-1" : ""; }

// The returned names are identifiers handed to FireAchievement and do not follow one pattern, so
// they cannot be built from the type.
std::string constructionAchievement(const std::string& type) {
    if (type == "factory") return "built-factory";
    if (type == "mine") return "built-a-mine";
    if (type == "research-centre") return "built-research-facility";
    return "";
}

// Cutting one character works because levels stop at 7 and so have a single digit: "mine-lvl-1"
// with level 1 becomes "mine-lvl-" and then "mine-lvl-2". The empty check keeps size() - 1 from
// wrapping around.
std::string nextLevelCode(const std::string& code, int64_t level) {
    return code.substr(0, code.empty() ? 0 : code.size() - 1) + std::to_string(level + 1);
}

// The cast back to an integer drops the fraction, metal by metal: a cost of 100 refunds 33, and a
// cost of 2 refunds nothing.
CostInResources dismantleRefund(const CostInResources& c) {
    auto third = [](int64_t v) { return static_cast<int64_t>(static_cast<double>(v) * 0.3333333333333333); };
    return {third(c.FE), third(c.AL), third(c.CU), third(c.TI)};
}

// The value under this key is the level's asset code, and an empty value means that nothing is
// built. "FE" and "mine" give "FE_mine". Stored state is found only through these exact strings,
// so changing a format cuts existing entries off.
std::string facilityKey(const std::string& city, const std::string& type) { return city + "_" + type; }
std::string birthBlockKey(const std::string& city, const std::string& type) {
    return "facility-birth-block_" + city + "_" + type;
}
std::string autoWorkKey(const std::string& city) { return city + "_factory_auto-work"; }
std::string researchKey(const std::string& code) { return "research_" + code; }

// Born at 1000, a mine at height 22000 has aged 21000 blocks, which is 10 steps and so a cycle of
// 10. In its first 2100 blocks the division gives 0 and the clamp raises it to 1; the cap of 100
// is reached at an age of 210000 blocks.
int64_t mineCycleLength(int64_t height, int64_t birth) {
    if (birth <= 0) return 0;
    return std::clamp<int64_t>(floorDiv(height - birth, kMineAgeStepBlocks), 1, kMaxMineCycleBlocks);
}

// An age of 5000 leaves a remainder of 800 and so 1300 blocks to go. Exactly on a step the
// remainder is 0 and the answer is a full 2100, not 0.
int64_t blocksToNextAgeStep(int64_t height, int64_t birth) {
    return kMineAgeStepBlocks - ((height - birth) % kMineAgeStepBlocks);
}

std::string toJson(const std::vector<AvailableFacilityWorkItems>& items) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& i : items) {
        list.push_back({{"code", i.Code},
                        {"label", i.Label},
                        {"imgUrl", i.ImgUrl},
                        {"tier", i.Tier},
                        {"description", i.Description},
                        {"researchDone", i.ResearchDone},
                        {"workRequired", i.WorkRequired},
                        {"cost", facilityCostJson(i.Cost)}});
    }
    // If writing fails, the caller gets an empty list, which is still valid JSON.
    return json::write(list, json::Layout::Compact).value_or("[]");
}

// Filters first and sorts what remains. Research state is asked through the callback, so the rule
// needs no access to the store and works the same for factory and research lists.
std::vector<AvailableFacilityWorkItems> workList(const std::vector<AssetTypeInfo>& candidates,
                                                 int64_t facilityLevel, int64_t playerTier,
                                                 const std::function<bool(const std::string&)>& researchDone,
                                                 bool leaveOutDone) {
    std::vector<AvailableFacilityWorkItems> out;
    for (const auto& a : candidates) {
        // An empty code means no research is needed, and the callback is then not asked about it.
        const std::string required = requiredResearch(a);
        if (!required.empty() && !researchDone(required)) continue;
        if (leaveOutDone && researchDone(a.Code)) continue;
        // Both limits apply: a tier 3 item is left out for a player of tier 2 even when the
        // facility is at level 4.
        if (a.Tier > playerTier || a.Tier > facilityLevel) continue;
        out.push_back({a.Code, a.Label, a.Image, a.Tier, a.Description, false, a.intProperty("work-difficulty"),
                       costOfAssetType(a)});
    }
    // Items equal in tier and label keep the order of the candidates, so the same input gives the
    // same list. Labels compare by character code, which puts upper case before lower case.
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
        if (x.Tier != y.Tier) return x.Tier < y.Tier;
        return x.Label < y.Label;
    });
    return out;
}

// Points do not add up over cities: levels {1, 0, 1, 0} give 1, and {1, 3, 0, 0} give 2 as soon as
// the 3 is seen.
int64_t researchPoints(const std::array<int64_t, 4>& levels) {
    int64_t points = 0;
    for (int64_t level : levels) {
        if (level <= 0) continue;
        if (level > 1) return 2;
        points = 1;
    }
    return points;
}

std::string toJson(const Facility& f) {
    nlohmann::ordered_json j;
    j["base"] = {{"code", f.Base.Code}, {"level", f.Base.Level}, {"label", f.Base.Label}, {"image", f.Base.Image}};
    j["type"] = f.Type;
    j["rate"] = f.WorkRate;
    j["oreType"] = f.OreType;
    // An idle facility still has the "work" key, with null as its value.
    j["work"] = f.AssignedWork ? workJson(*f.AssignedWork) : nlohmann::ordered_json(nullptr);
    return json::write(j, json::Layout::Compact).value_or("{}");
}

// The caller must keep the returned lock in a named variable until its commit, because a discarded
// result unlocks at once. The mutex is not recursive, so a thread that holds a city's lock must
// not call AddFacility, UpgradeFacility or DismantleFacility for that city.
std::unique_lock<std::mutex> lockCityFacilities(const std::string& city) {
    // One lock per city; any other code (which owns no facility) shares the last.
    static std::array<std::mutex, kCities.size() + 1> locks;
    // An unknown code leaves the index at kCities.size(), which is the extra slot at the end of
    // the array.
    size_t i = 0;
    while (i < kCities.size() && city != kCities[i]) ++i;
    return std::unique_lock(locks[i]);
}

Status AddFacility(GameEnv& env, const std::string& city, const std::string& type) {
    auto cityLock = lockCityFacilities(city);
    if (!env.GetConfiguration(facilityKey(city, type)).empty()) return fail("facility already present");
    const std::string code = levelOneCode(type);
    // A type that is not a facility type has an empty code; it skips the lookup and ends in the
    // error below.
    auto asset = code.empty() ? std::nullopt : env.AssetType(code);
    if (!asset) return fail("unkown asset code:" + utils::Quoted(code));

    auto tx = env.Begin();
    if (!tx) return fail(tx.error());
    // The charge goes on the same transaction as the facility entry, so payment and building are
    // committed together.
    if (auto ok = chargeForAssetInResources(env, **tx, city, costOfAssetType(*asset)); !ok) return ok;
    if (auto ok = (*tx)->SetConfiguration(facilityKey(city, type), code); !ok) return ok;
    // A mine starts working as soon as it is built, and its first work joins the transaction. In a
    // city without ore it is built idle.
    if (type == "mine") {
        auto location = env.Location(city);
        if (!location) return fail("unknown location");
        if (!location->AvailableOre.empty()) {
            auto work = getNewMineWorkItem(env, location->AvailableOre);
            if (!work) return fail(work.error());
            if (auto ok = (*tx)->SetConfiguration(currentWorkKey(city, type), work->ToJson()); !ok) return ok;
        }
    }
    if (auto ok = (*tx)->Commit(); !ok) return ok;

    // Runs after the commit because it writes through the environment, not the transaction; a
    // build that failed earlier therefore leaves no birth block.
    addFacilityBirthBlock(env, city, type);
    env.MarkWorldDirty();
    // The facility is already committed here, so a failed achievement is logged and the build
    // still reports success.
    if (auto ok = env.FireAchievement(constructionAchievement(type)); !ok)
        log::Error("Failed to fire achievement due to", ok.error());
    env.EmitEvent(code, 1);
    if (type == "research-centre") env.DropNewsFeedCache();
    return {};
}

Status UpgradeFacility(GameEnv& env, const std::string& city, const std::string& type) {
    auto cityLock = lockCityFacilities(city);
    const std::string code = env.GetConfiguration(facilityKey(city, type));
    if (code.empty()) return fail("facility does not exist, cannot upgrade");
    auto current = env.AssetType(code);
    if (!current) return fail("unkown facility asset type code:" + utils::Quoted(code));
    // Level 6 may still go up to 7; level 7 is refused before the next code is looked up.
    if (current->Tier > kMaxFacilityLevel - 1) return fail("max facility level reached!");
    const std::string nextCode = nextLevelCode(code, current->Tier);
    auto next = env.AssetType(nextCode);
    if (!next) return fail("unknown facility asest type code:" + utils::Quoted(nextCode));
    const int64_t tier = env.PlayerTier();
    log::Fine("Upgrading facility, facility level:", current->Tier, "player tier:", tier);
    // The player's tier must reach the new level, not just the current one: going from level 3 to
    // 4 needs tier 4.
    if (tier < current->Tier + 1) return fail("You have to reach same level to be able to upgrade facility!");

    auto tx = env.Begin();
    if (!tx) return fail(tx.error());
    // The player pays the next level's full cost, with nothing taken off for the level already
    // owned.
    if (auto ok = chargeForAssetInResources(env, **tx, city, costOfAssetType(*next)); !ok) return ok;
    if (auto ok = (*tx)->SetConfiguration(facilityKey(city, type), nextCode); !ok) return ok;
    if (auto ok = (*tx)->Commit(); !ok) return ok;

    env.EmitEvent(code, 1);
    if (type == "research-centre") env.DropNewsFeedCache();
    env.MarkWorldDirty();
    return {};
}

Status DismantleFacility(GameEnv& env, const std::string& city, const std::string& type) {
    auto cityLock = lockCityFacilities(city);
    const std::string code = env.GetConfiguration(facilityKey(city, type));
    if (code.empty()) return fail("facility does not exist, cannot dismantle");
    // The refund is based on the current level's cost alone; what earlier levels cost does not
    // count.
    const std::vector<MetalLine> lines = chargeLines(dismantleRefund(GetAssetCostInResources(env, code)));

    auto tx = env.Begin();
    if (!tx) return fail(tx.error());
    if (!lines.empty())
        if (auto ok = (*tx)->MoveToInventory(city, lines); !ok) return ok;
    if (auto ok = (*tx)->RemoveConfiguration(facilityKey(city, type)); !ok) return ok;
    if (auto ok = (*tx)->Commit(); !ok) return ok;
    env.MarkWorldDirty();
    return {};
}

std::optional<Work> GetFacilityCurrentWork(GameEnv& env, const std::string& city, const std::string& type) {
    const std::string text = env.GetConfiguration(currentWorkKey(city, type));
    if (text.empty()) return std::nullopt;
    auto work = WorkFromJson(text);
    if (!work) {
        log::Error("Skipping the unreadable work of", city, type, ":", work.error());
        return std::nullopt;
    }
    // Work without an end block keeps the completeness it was stored with. The update touches only
    // the returned copy and writes nothing back.
    if (work->EndChainBlock > 0) work->UpdateCompleteness(bestHeightOrZero(env));
    return *work;
}

// Does not commit: the transaction belongs to the caller, who can combine this write with others.
Status SetFacilityWorkWithDbConnection(GameEnv& env, GameTx& tx, const std::string& city, const std::string& type,
                                       const Work& work) {
    auto ok = tx.SetConfiguration(currentWorkKey(city, type), work.ToJson());
    env.MarkWorldDirty();
    return ok;
}

// Empty both when nothing is built and when the stored code names no known asset type, so callers
// cannot tell the two apart.
std::optional<AssetTypeInfo> getFacilityAssetType(GameEnv& env, const std::string& city, const std::string& type) {
    const std::string code = env.GetConfiguration(facilityKey(city, type));
    if (code.empty()) return std::nullopt;
    return env.AssetType(code);
}

// Does not check the maximum level; UpgradeFacility enforces that itself.
std::string getFacilityLevelPlusOne(GameEnv& env, const std::string& city, const std::string& type) {
    auto asset = getFacilityAssetType(env, city, type);
    return asset ? nextLevelCode(asset->Code, asset->Tier) : "";
}

std::optional<AssetTypeInfo> getBaseAssetTypeForFacilityType(GameEnv& env, const std::string& type) {
    const std::string code = levelOneCode(type);
    return code.empty() ? std::nullopt : env.AssetType(code);
}

std::string requiredResearch(const AssetTypeInfo& asset) {
    std::string code = asset.property("required-research");
    return code == "0" ? "" : code;
}

// An unbuilt facility reads as level 0, which researchPoints skips.
int64_t getFacilityLevel(GameEnv& env, const std::string& city, const std::string& type) {
    auto asset = getFacilityAssetType(env, city, type);
    return asset ? asset->Tier : 0;
}

std::optional<Facility> loadFacility(GameEnv& env, const std::string& city, const std::string& type) {
    auto asset = getFacilityAssetType(env, city, type);
    if (!asset) return std::nullopt;
    Facility f;
    // The first value is the plain facility type, such as "mine", not the asset code with its
    // level.
    f.Base = {type, asset->Tier, asset->Label, asset->Image};
    f.Type = type;
    f.WorkRate = asset->intProperty("work-rate");
    auto location = env.Location(city);
    f.OreType = location ? location->AvailableOre : asset->Code;
    f.AssignedWork = GetFacilityCurrentWork(env, city, type);
    return f;
}

// Covers facilities built while no height was known. It may run any number of times, since
// existing birth blocks are kept.
void CheckFacilityBirthDates(GameEnv& env) {
    for (const char* city : kCities)
        for (const char* type : kFacilityTypes)
            if (!env.GetConfiguration(facilityKey(city, type)).empty()) addFacilityBirthBlock(env, city, type);
}

int64_t getTotalResearchFacilityPoints(GameEnv& env) {
    std::array<int64_t, 4> levels{};
    // The index runs over kCities but the array has a fixed size of 4, as in researchPoints; a
    // fifth city needs both enlarged, or this writes past the end.
    for (size_t i = 0; i < kCities.size(); ++i) levels[i] = getFacilityLevel(env, kCities[i], "research-centre");
    return researchPoints(levels);
}

}  // namespace tlk::game
