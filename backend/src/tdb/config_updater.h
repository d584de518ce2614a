// Catalogue lists and upgrade announcements published on the chain: the
// queue the chain-record reader puts them on, and the one task that drains
// it, recognises each payload and hands it to the catalogue import or to the
// self-update, one at a time in arrival order.
//
// A payload is a 4-byte marker ("SHOP", "ASST", "INVL", "ACHI") followed by a
// JSON array of that catalogue, or a bare JSON object announcing an upgrade.
// The reader puts a payload on the queue only when the game's operator
// published it; the consumer still refuses one over kMaxConfigPayloadBytes or
// under 4 bytes, and anything that fails to parse, logging each and going on.
//
// put() on the queue waits while 10 payloads wait. StartConfigUpdater and
// StopConfigUpdater are called by the store's start and reset.
#pragma once

#include "base/bounded_queue.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tlk::tdb {

inline constexpr std::size_t kConfigUpdateQueueCapacity = 10;
inline constexpr std::size_t kMaxConfigPayloadBytes = std::size_t{8} << 20;

BoundedQueue<std::vector<uint8_t>>& ConfigUpdateChannel();

// "SHOP_CATALOG", "ASSET_TYPE", "GAME_INV_LOCATION", "GAME_ACH", "UPGRADE" or "NONE".
std::string DetectConfigurationType(std::span<const uint8_t> payload);

// Recognises one payload and hands it to its receiver; failures are logged.
void UpdateConfigFromChain(std::span<const uint8_t> payload);

// Starts the consumer unless it runs; StopConfigUpdater ends it after the
// payload it is handling (queued payloads stay queued).
void StartConfigUpdater();
void StopConfigUpdater();

}  // namespace tlk::tdb
