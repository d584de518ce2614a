// The context-free rules a whole block must pass before a light client
// believes it: the header's own proof of work and time stamp, the merkle
// commitment to the transactions, the coinbase, and (after the 2018 upgrade)
// the canonical transaction order. They need no chain state, so a block
// fetched by hash can be judged on its own. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "platform/bch/big_num.h"
#include "platform/bch/block.h"
#include "platform/bch/median_time.h"

namespace tlk::bch {

// How far ahead of the network-adjusted time a block may be dated.
inline constexpr int64_t kMaxTimeOffsetSeconds = 2 * 60 * 60;

bool isCoinBase(const Transaction& tx);

// Fails, with the rule broken, on: a header whose target is not positive or
// above powLimit or whose hash misses its target; a time stamp more than two
// hours past the adjusted time; no transactions; a first transaction that is
// not a coinbase or a coinbase after it; a repeated transaction (which leaves
// the merkle root unchanged); a merkle root that does not commit to the
// transactions; and, with magneticAnomaly, transactions after the coinbase
// that are not in ascending id order.
Status checkBlockSanity(const Block& block, const BigNum& powLimit, const MedianTimeSource& timeSource,
                        bool magneticAnomaly);

}  // namespace tlk::bch
