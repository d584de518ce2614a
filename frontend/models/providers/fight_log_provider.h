// One battle of the battle queue: the snapshot's battle event, the fight to
// play back, and the flags that the sea map, its boats and the result dialog
// drive.
#pragma once

#include "models/backend/a_loop.h"
#include "models/game/battle_log.h"

#include <cstdint>
#include <string>

namespace tlk::models::providers::fight_log_provider {

struct BattleData {
    backend::a_loop::VehicleInBattleEvent vehicleInBattleEvent;  // its fightKey identifies the battle
    game::battle_log::FightLogEntry fightLogEntry;
    std::int64_t currentRound = 0;  // index into the log's rounds
    bool canFire = false;
    bool isBattleActive = false;
    std::string vehicleCode;  // the player's own vehicle in the battle
    bool canActivateBattle = false;
    bool finalizeBattle = false;
    bool endBattleF = false;
    bool endBattleP = false;
    std::string anchorPoint;  // "<route>_<index>", empty until placed
    bool waitForDialog = false;
};

}  // namespace tlk::models::providers::fight_log_provider
