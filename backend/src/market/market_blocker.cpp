#include "market/market_blocker.h"

#include "chainmote/wallet_api.h"
#include "log/log.h"
#include "tdb/maps/player_configuration_map.h"

#include <cstdint>

namespace tlk::market {
namespace {

constexpr int64_t kBlockedHeights = 100;

}  // namespace

MarketBlock isMarketActionBlocked() {
    const int64_t flagged = tdb::maps::PlayerConfigurationMap().GetConfigurationAsInt(kMarketBlockSetting);
    log::Fine("The", kMarketBlockSetting, "is set to", flagged);
    if (flagged == 0) return {};
    int64_t height = 0;
    if (auto best = chainmote::bestBlock()) height = best->Height;
    // height < flagged + 100, written so that a tampered value near the
    // largest integer cannot wrap into a free market.
    if (height - kBlockedHeights < flagged)
        return {1, Error("this action is blocked, cheat detected with db backup/restore")};
    return {};
}

}  // namespace tlk::market
