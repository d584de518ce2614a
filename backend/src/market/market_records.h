// The records of the transactions a market order sends: each wraps the
// wallet's common transaction record (rendered as "base") and serves as its
// BaseTransactionGetter, so the wallet persists, sends and renders them like
// any other transaction; the listing and the bid add the asset code of the
// item whose token they move. Plain data, used by one thread at a time.
#pragma once

#include "chainmote/wallet_api.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tlk::market {

// What the six records share: the common record and its JSON.
class MarketTransactionRecord : public chainmote::BaseTransactionGetter {
public:
    chainmote::BaseTransaction Base;

    chainmote::BaseTransaction GetBaseTransaction() const override { return Base; }
    // The text toJson gives for this record.
    std::string ToJson() const;
    // The record's fields in JSON order, "base" first.
    virtual nlohmann::ordered_json fields() const;
};

// A sale listing; type "TOKEN SELL".
class TokenSaleTransaction : public MarketTransactionRecord {
public:
    std::string AssetCode;
    nlohmann::ordered_json fields() const override;
};

// A listing's announcement; type "MARKET BROADCAST TX".
class TokenSellSearchTransaction : public MarketTransactionRecord {};

// A bid; type "TOKEN BUY".
class TokenBuyTransaction : public MarketTransactionRecord {
public:
    std::string AssetCode;
    nlohmann::ordered_json fields() const override;
};

// A bid's announcement; type "MARKET BROADCAST TX".
class TokenBuySearchTransaction : public MarketTransactionRecord {};

// Withdrawing a listing; type "TOKEN SELL CANCEL".
class TokenSellCancelTransaction : public MarketTransactionRecord {};

// Withdrawing a bid; its type text is the listing cancel's, "TOKEN SELL CANCEL".
class TokenBuyCancelTransaction : public MarketTransactionRecord {};

// The record as JSON with four blanks per level, after the builder refreshed
// its view of the signed transaction (a failure of that refresh is ignored);
// the error's text when the record cannot be written.
std::string toJson(const MarketTransactionRecord& record);

}  // namespace tlk::market
