// What the chain-record extractor does once it knows what a transaction means
// for the player: it delivers received tokens into the game inventory, queues
// the events the frontend shows (payments, market closes, stock deliveries,
// lottery wins, received tokens) and shows the money-received and
// market-blocked notices.
//
// Each delivery and each event but the payment happens at most once, across
// restarts: its processed key is recorded in TX_LOG. A delivery and its key
// are written in one database transaction, so a crash between them cannot
// deliver twice; an event's key is written after the event is queued.
//
// All of it runs on the extractor task. The queues block while full, so no
// event is queued while a database transaction is open (that would hold the
// write lock for as long as the event poll does not drain them).
#pragma once

#include "base/result.h"
#include "chainmote/market_close.h"
#include "chainmote/slp/slp.h"
#include "chainmote/tx_extractor_container.h"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::chainmote {

class PlayerWallet;

// Delivers quantity units of the token's asset type to the location, once
// per key. A known key is success; every refusal and failure is logged and
// returned, and leaves neither the delivery nor the key. A quantity above
// 2^63 - 1 is refused.
Status moveTokensToInventory(const std::string& tokenId, slp::Amount quantity, const std::string& locationCode,
                             const std::string& key);

// Queues the market event of a recognised close, once per listing or bid
// and action.
void emitMarketEvent(PlayerWallet& wallet, const MarketTxContainer& close, std::stop_token stop = {});
// Queues a "confirmed-payment" event, every time.
void emitWalletEvent(PlayerWallet& wallet, std::stop_token stop = {});
// Queues one "STOCK-DELIVERY" event per transaction.
void emitStockDeliveryEvent(PlayerWallet& wallet, const std::string& txId, std::stop_token stop = {});
// Queues one "LOTTERY-WIN" event per key.
void emitLotteryEvent(PlayerWallet& wallet, const std::string& key, const std::string& awardType,
                      int64_t awardValue, std::stop_token stop = {});
// Queues one received-token event per key ("-ev" is appended to it).
void emitCustomTokenEvent(PlayerWallet& wallet, const std::string& key, const std::string& tokenId,
                          int64_t amount, std::stop_token stop = {});

// Shows the money-received notice for sum satoshis stored from c's
// transaction, when it is a recent plain payment from someone else.
void offerMoneyReceivedNotice(const PlayerWallet& wallet, const TxExtractorContainer& c, int64_t sum);
// Shows that market actions are blocked after a database restore.
void showMarketBlockNotice();

// Runs between a delivery's writes and its commit (crash and failure tests).
void setBeforeDeliveryCommitForTesting(std::function<void(tdb::AppDatabase&)> hook);

}  // namespace tlk::chainmote
