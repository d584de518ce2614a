// Factory, research and mine work: what a factory or research centre may
// work on, starting that work (paid in metals from the city's warehouse),
// and collecting finished work when the world clock finds it complete. A
// collection delivers the output and removes (or restarts) the work in one
// database transaction, so a failure between the two neither loses nor
// doubles the output; the factory's automatic restart runs after that commit.
//
// Starts run on the exports' threads, collections on the world clock's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "game/facilities.h"
#include "game/work.h"
#include "game/work_env.h"

namespace tlk::game {

// What taking back a boat whose purchase was undone found: taken; gone (no
// longer the player's); at sea; or being changed by another thread.
enum class BoatTakeBack { Taken, Gone, AtSea, Busy };

// A boat made by a factory or a purchase: the boat package creates it on the
// transaction and names its code; an undone purchase takes it back.
class BoatFactory {
public:
    virtual ~BoatFactory() = default;
    virtual Result<std::string> AddNewVehicleWithDbConn(const std::string& city, GameTx& tx) = 0;
    // See TakeBackVehicleWithDbConn in boats.h.
    virtual Result<BoatTakeBack> TakeBackVehicleWithDbConn(const std::string& boat, GameTx& tx) = 0;
    // On a route: its hold is the one it sailed with until it docks.
    virtual bool IsVehicleAtSea(const std::string& boat) = 0;
};

inline constexpr const char* kFishingBoat = "fishing-boat";

// Lists; nothing when the city has no such facility.
std::optional<std::vector<AvailableFacilityWorkItems>> GetAvailableFactoryItems(GameEnv& env,
                                                                                const std::string& city);
std::optional<std::vector<AvailableFacilityWorkItems>> GGetAvailableResearchItems(GameEnv& env,
                                                                                  const std::string& city);

// StartFactoryWork: on tx when given (tx stays open for the caller to commit),
// otherwise in a transaction of its own.
Status StartFactoryWork(GameEnv& env, const std::string& city, const std::string& item, GameTx* tx = nullptr);
Status StartResearchWork(GameEnv& env, const std::string& city, const std::string& research);

void CollectFactoryWork(GameEnv& env, BoatFactory* boats, const std::string& city, const std::optional<Work>& work);
void CollectMineWork(GameEnv& env, const std::string& city, int64_t height, const Work& work);

// M67 / M68: the factory of the city restarts its work by itself, or not.
// Only a known city's code is taken; any other text changes nothing and is
// refused with an error that quotes a short, printable excerpt of it.
Status SetAutoWork(GameEnv& env, const std::string& city);
Status UnSetAutoWork(GameEnv& env, const std::string& city);

}  // namespace tlk::game
