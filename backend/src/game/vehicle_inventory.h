// One line of a boat's hold or of a journey's cargo: the catch of a boat
// trip, the boat view's hold and the cargo that a journey carries.
#pragma once

#include <cstdint>
#include <string>

namespace tlk::game {

struct VehicleInventory {
    std::string AssetCode;
    int64_t AssetQuantity = 0;
    double AssetVolume = 0;  // per piece
    int64_t AssetTier = 0;
};

}  // namespace tlk::game
