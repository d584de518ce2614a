// The market half of the seen-transaction store: writing the listings and
// bids that announcements bring, recognising a market close (a transaction
// whose first input spends a listing's or bid's covenant output) with what it
// means for this player, closing the rows that seen transactions spend, and
// two questions about a transaction's ownership.
//
// All of it runs on the extractor task. The writes simply write: the database
// layer's write lock makes a write outside a transaction wait for an open one.
#pragma once

#include "chainmote/tx_extractor_container.h"
#include "platform/bch/transaction.h"
#include "tdb/models/market_records.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tlk::chainmote {

class PlayerWallet;

// A recognised market close.
struct MarketTxContainer {
    std::optional<tdb::models::DbPublicListing> Listing;
    std::optional<tdb::models::DbPublicBidding> Bidding;
    // "LISTING-CANCEL", "LISTING-CLOSE", "BOUGHT-LISTING", "BIDDING-CANCEL",
    // "BIDDING-CLOSE", "BOUGHT-BID", or empty when no party is the player's.
    std::string ActionType;
    std::string SlpTokenHash;  // empty when the registry does not know the token
    std::string TxHash;        // of the listing or bid, not of the close
    std::string DeliveryLocation;
    int64_t Price = 0;
    int64_t Quantity = 0;
    bool MoveTokenToInventory = false;
    std::string CloseAddress;
};

inline constexpr const char* kMarketActions[] = {"LISTING-CANCEL", "LISTING-CLOSE", "BOUGHT-LISTING",
                                                 "BIDDING-CANCEL", "BIDDING-CLOSE",  "BOUGHT-BID"};

// Write the announced row once (not when its covenant output was already
// seen spent, nor when a row with its id exists), mark the record and queue
// the "PUBLIC_LISTING" or "PUBLIC_BIDDING" event (waiting while the queue is
// full, until stop).
void addListing(PlayerWallet& wallet, TxExtractorContainer& c, std::stop_token stop = {});
void addBidding(PlayerWallet& wallet, TxExtractorContainer& c, std::stop_token stop = {});

// Whether a market event was already queued for a listing or bid of txId
// (the processed-key log holds txId + "_" + an action). A log that cannot be
// read answers true: the close is then not treated as one, and no event can
// repeat.
bool hasMarketItemSplashSeenByPlayer(const std::string& txId);

// The close that c's transaction makes when its first input spends
// (txId, index), or none.
std::optional<MarketTxContainer> determineMarketType(const PlayerWallet& wallet, TxExtractorContainer& c,
                                                     const std::string& txId, uint32_t index);

// Closes the recognised listing (with the close address as buyer) or bid,
// unless it is closed already.
void closeMarketItem(const MarketTxContainer& close);

// Closes every open bid, then every open listing, whose covenant outpoint is
// in the list; no event follows.
void closeAllMarketItems(const std::vector<MarketCloseInfo>& outpoints);

// Every input spends one of the wallet's stored outputs and every output pays
// one of its addresses; data outputs (OP_RETURN, such as a token message)
// pay nobody and are passed over, so the wallet's own token moves count as
// own. A failed lookup answers false.
bool areAllInputsAndOutputsOwn(const PlayerWallet& wallet, const bch::Transaction& tx);

// Some input spends one of the wallet's stored outputs. A failed lookup
// answers false.
bool isAnyInputFromThisWallet(const bch::Transaction& tx);

}  // namespace tlk::chainmote
