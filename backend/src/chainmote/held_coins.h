// Coins the wallet holds but may not spend yet: an output of a coinbase
// until its block is 100 deep, and the output of a pending replacement,
// which exists only if the replacement and not its original is mined. Such
// a UXTO row has STATUS kUxtoHeldBack: neither counted in the balance nor
// picked by the builder, and closed like an open one when it is spent.
//
// A held coinbase's block height is a player setting, written with its
// rows; the wallet's block reports release the coinbases that reached
// maturity and drop those whose block left the chain. Any thread; each
// operation opens its own database unit unless it is given one.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::chainmote {

// UXTO STATUS: 0 open, 1 spent, 2 held back.
inline constexpr int32_t kUxtoOpen = 0;
inline constexpr int32_t kUxtoHeldBack = 2;

// Confirmations a coinbase output needs before a node takes its spend.
inline constexpr int32_t kCoinbaseMaturity = 100;

// Whether a coinbase of the block at height may be spent with the chain's
// tip at tip: the block has kCoinbaseMaturity confirmations.
bool coinbaseMature(int32_t height, int32_t tip);

// Records, on the caller's unit and transaction, that the coinbase txHash of
// the block at height has held-back outputs.
Status holdCoinbase(tdb::AppDatabase& db, const std::string& txHash, int32_t height);

// Block reports: opens the held outputs of every recorded coinbase that is
// mature with the tip at tip; and drops the rows of every recorded coinbase
// of a block at height or above, which left the chain, answering their ids.
// Failures are logged and tried again at the next report.
void releaseMatureCoinbases(int32_t tip);
std::vector<std::string> dropDisconnectedCoinbases(int32_t height);

}  // namespace tlk::chainmote
