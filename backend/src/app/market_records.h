// The records the market's preparing exports answer with: what the player
// reviews before confirming a listing, a bid, a taking, a fill or a
// withdrawal. Each is written compactly, keys in the order below, from the
// prepared order and the builders of its transactions. Plain data; any
// thread.
#pragma once

#include "market/market_records.h"
#include "market/token_buy.h"
#include "market/token_buy_accept.h"
#include "market/token_sell.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tlk::market {
class TokenSaleAcceptTx;
}

namespace tlk::app {

// What the listing and the taking records share, written first in both.
struct TokenOrderJson {
    std::string AssetCode;
    std::string TokenID;
    std::string TokenTicker;
    std::string TokenName;
    int64_t Quantity = 0;
    int64_t AskingPrice = 0;
};

// A prepared sale listing, or a buy offer: an offer reports its offered price
// as AskingPrice and the buyer's address as SellingAddressStr.
struct TokenSellTxJson : TokenOrderJson {
    std::string SellingAddressStr;
    int64_t NetworkFee = 0;  // the order's transaction plus its announcement
    int64_t TotalCost = 0;   // the same sum of the amounts they require
};

// A prepared taking of a listing, or filling of a bid (then AskingPrice is the
// bid's offered price and SellingAddressStr the buyer's address).
struct TokenSellAcceptJson : TokenOrderJson {
    int64_t NetworkFee = 0;
    std::string SellingAddressStr;
    int64_t TotalCost = 0;
};

// A prepared withdrawal of an own listing or bid.
struct TokenSellCancelTxJson {
    std::string TxHash;
    int64_t NetworkFee = 0;
    int64_t TotalCost = 0;
};
using TokenBuyCancelTxJson = TokenSellCancelTxJson;

nlohmann::ordered_json toJson(const TokenSellTxJson& record);
nlohmann::ordered_json toJson(const TokenSellAcceptJson& record);
nlohmann::ordered_json toJson(const TokenSellCancelTxJson& record);

// The compact text of a prepared order's record, or the encoder's error text.
// A transaction without a builder counts no fee, no amount and no hash.
std::string FromTokenSellToJson(const market::TokenSellTx& listing);
std::string FromTokenSellAcceptToJson(const market::TokenSaleAcceptTx& taking);
std::string FromTokenSellCancelToJson(const market::TokenSellCancelTransaction& withdrawal);
std::string FromTokenBuyCancelToJson(const market::TokenBuyCancelTransaction& withdrawal);
// A prepared bid, as a listing record; a prepared fill, as a taking record.
std::string FromTokenBuyToJson(const market::TokenBuyTx& bid);
std::string FromTokenBuyAcceptToJson(const market::TokenBuyAcceptTx& fill);

}  // namespace tlk::app
