// The market blocker: after the chain-record extractor found that the
// player's database was restored from a backup, it records the block height
// in the player setting "system-wide-market-block", and every market
// confirmation is refused until 100 blocks later. Any thread.
#pragma once

#include "base/result.h"

#include <optional>
#include <string_view>

namespace tlk::market {

inline constexpr std::string_view kMarketBlockSetting = "system-wide-market-block";

// 1 with the blocking error while market actions are refused, 0 and no
// error while they are free. A best block that cannot be read counts as
// height 0.
struct MarketBlock {
    int blocked = 0;
    std::optional<Error> error;
};
MarketBlock isMarketActionBlocked();

}  // namespace tlk::market
