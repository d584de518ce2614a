// Making, cancelling and removing work items: the factory and research
// orders, the mine cycles and the boat repairs that the world clock advances.
// A new item starts at the best chain height and lasts its work units over
// the facility's work rate, in blocks.
//
// Any thread may call these.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "game/work.h"
#include "game/work_env.h"

namespace tlk::game {

inline constexpr const char* kVehicleRepairItem = "vehicle-repair-item";

// The best height, 0 when the chain client answers an error.
int64_t bestHeightOrZero(GameEnv& env);

// getNewWorkItem: refused while the light client is not fully synced.
Result<Work> getNewWorkItem(GameEnv& env, const std::string& facilityCode, const std::string& itemCode,
                            std::optional<int64_t> multiplier = std::nullopt);
Result<Work> getNewMineWorkItem(GameEnv& env, const std::string& oreCode);
Result<Work> getNewVehicleRepairWorkItem(GameEnv& env, const std::string& factoryCode, int64_t damage);

// CancelWork: gives back the share of the metals that the remaining blocks
// stand for (cancelRefund), then removes the work.
Status CancelWork(GameEnv& env, const std::string& city, const std::string& type);

// RemoveWork: deletes location_type_current-work, on tx when given.
Status RemoveWork(GameEnv& env, const std::string& location, const std::string& type, GameTx* tx = nullptr);

}  // namespace tlk::game
