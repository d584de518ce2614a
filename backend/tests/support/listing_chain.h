// A seller's listing on a regtest chain, for the checks that prove a listing
// before it is taken: the listing transaction (a token send at output 0, the
// covenant output at output 1, change to the seller), mined at a chosen
// height, and the listing date that anchors the search window at another.
// The chain checks no input scripts, so the seller's input is a stub.
#pragma once

#include "base/clock.h"
#include "platform/bch/transaction.h"
#include "support/regtest_chain.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tlk::test {

bch::Transaction listingTransaction(const bch::Bytes& covenantLock, const std::string& tokenIdHex,
                                    const std::vector<uint64_t>& amounts);

// tip blocks, with tx mined alone after the coinbase of block at.
std::shared_ptr<RegtestChain> chainWithListing(const Clock& clock, const bch::Transaction& tx, int32_t at, int32_t tip);

// The listing date (Unix seconds) whose search window is anchored at anchor.
int64_t listingDateAnchoredAt(const RegtestChain& chain, int32_t anchor);

}  // namespace tlk::test
