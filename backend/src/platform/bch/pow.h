// Proof-of-work arithmetic: compact targets, chain work, the header's own
// proof-of-work check and the aserti3-2d target. Pure functions, safe from
// any thread.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "platform/bch/big_num.h"
#include "platform/bch/chain_params.h"

namespace tlk::bch {

// Expands a compact target. A set sign bit gives a negative target, which no
// header may carry: *negative tells the caller (the value is the magnitude).
BigNum compactToBig(uint32_t bits, bool* negative = nullptr, bool* overflow = nullptr);
uint32_t bigToCompact(const BigNum& n);

// Expected hashes to find a header of this target: 2^256 / (target + 1).
BigNum calcWork(uint32_t bits);

BigNum powLimitOf(const ChainParams& params);

// The header's own target (from its bits) must be positive and not above
// ceiling, and the hash (read as a little-endian number) not above the target.
Status checkProofOfWork(const BlockHash& headerHash, uint32_t bits, const BigNum& ceiling);

// aserti3-2d: the compact target of the block after the one evaluated, from
// the anchor's bits, the evaluated block's time minus the anchor's parent
// time, and the evaluated block's height minus the anchor's height.
uint32_t asertNextBits(uint32_t anchorBits, int64_t timeDiff, int64_t heightDiff, const BigNum& powLimit,
                       int64_t targetSpacing, int64_t halfLife);

}  // namespace tlk::bch
