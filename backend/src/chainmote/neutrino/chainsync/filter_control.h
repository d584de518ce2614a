// The built-in filter-header checkpoints: the regular filter header of the
// public chain at a few heights per network, with which every checkpoint list
// a peer serves is compared. Networks without rows (regtest, other test
// networks) compare nothing. The table is built once and only read; any
// thread.
#pragma once

#include <cstdint>
#include <map>

#include "base/result.h"
#include "platform/bch/chain_params.h"

namespace tlk::chainmote::neutrino::chainsync {

inline constexpr const char* ErrCheckpointMismatch = "checkpoint doesn't match";
inline bool isCheckpointMismatch(const Error& e) { return e.message() == ErrCheckpointMismatch; }

// Filter header by block height.
using CheckpointTable = std::map<uint32_t, bch::BlockHash>;

// The rows of params' network; empty when it has none.
const CheckpointTable& filterHeaderCheckpoints(const bch::ChainParams& params);

// ErrCheckpointMismatch when the table has a row at height that differs from
// filterHeader; "unsupported filter type N" for any type but regular (0).
Status ControlCFHeader(uint8_t filterType, uint32_t height, const bch::BlockHash& filterHeader,
                       const bch::ChainParams& params);
Status ControlCFHeader(uint8_t filterType, uint32_t height, const bch::BlockHash& filterHeader,
                       const CheckpointTable& table);

}  // namespace tlk::chainmote::neutrino::chainsync
