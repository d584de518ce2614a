/*
 * Turns prepared market orders into the compact JSON a player reviews. Each From... function reads
 * fee, total and, for withdrawals, hash from the transaction builders, fills a plain record, and
 * passes it through toJson and compact. Orders that come with a search transaction report the sum
 * of both transactions. Nothing here changes the orders or keeps state between calls.
 */
#include "app/market_records.h"

#include "app/game_export.h"
#include "chainmote/transaction_builder.h"
#include "market/token_accept.h"

namespace tlk::app {

namespace {

// What one transaction's builder says of it; nothing without a builder.
struct Figures {
    std::string txHash;
    int64_t networkFee = 0;
    int64_t totalCost = 0;
};

// Copies the values out of the builder. Without one, the default Figures gives an empty hash and
// zeros, so callers can add the results without checking for null.
Figures figuresOf(const chainmote::BaseTransaction& base) {
    const auto& builder = base.TxBuilder;
    if (!builder) return {};
    return {builder->TxHashString, builder->NetworkFee, builder->TotalAmountRequired};
}

Figures figuresOf(const market::MarketTransactionRecord& record) { return figuresOf(record.Base); }

std::string compact(const nlohmann::ordered_json& document) { return jsonText(document, json::Layout::Compact); }

// Both kinds of withdrawal bind to MarketTransactionRecord, so sales and bids share this one path
// and have the same keys.
std::string cancelText(const market::MarketTransactionRecord& withdrawal) {
    const auto f = figuresOf(withdrawal);
    return compact(toJson(TokenSellCancelTxJson{f.txHash, f.networkFee, f.totalCost}));
}

// ordered_json keeps insertion order, so these assignments fix the order of the keys in the text.
// Callers append their own keys after these six.
nlohmann::ordered_json orderFields(const TokenOrderJson& r) {
    nlohmann::ordered_json j;
    j["assetCode"] = r.AssetCode;
    j["tokenId"] = r.TokenID;
    j["tokenTicker"] = r.TokenTicker;
    j["tokenName"] = r.TokenName;
    j["quantity"] = r.Quantity;
    j["askingPrice"] = r.AskingPrice;
    return j;
}

}  // namespace

// Here the address comes before the fee, while the taking record below has the fee first. Merging
// the two functions would change the key order of one of them.
nlohmann::ordered_json toJson(const TokenSellTxJson& r) {
    auto j = orderFields(r);
    j["sellingAddress"] = r.SellingAddressStr;
    j["networkFee"] = r.NetworkFee;
    j["totalCostOfListing"] = r.TotalCost;
    return j;
}

nlohmann::ordered_json toJson(const TokenSellAcceptJson& r) {
    auto j = orderFields(r);
    j["networkFee"] = r.NetworkFee;
    j["sellingAddress"] = r.SellingAddressStr;
    j["totalCostOfListing"] = r.TotalCost;
    return j;
}

// A withdrawal carries no order fields, and its total uses the same "totalCostOfListing" key as
// the other records.
nlohmann::ordered_json toJson(const TokenSellCancelTxJson& r) {
    nlohmann::ordered_json j;
    j["txHash"] = r.TxHash;
    j["networkFee"] = r.NetworkFee;
    j["totalCostOfListing"] = r.TotalCost;
    return j;
}

std::string FromTokenSellToJson(const market::TokenSellTx& l) {
    const auto sell = figuresOf(l.SellTx);
    const auto search = figuresOf(l.SearchTx);
    // The inner braces fill the TokenOrderJson base and the rest fill the derived fields, all by
    // position. Reordering fields of the same type in the header, such as NetworkFee and
    // TotalCost, would swap values without a compile error.
    return compact(toJson(TokenSellTxJson{{l.AssetCode, l.TokenID, l.TokenTicker, l.TokenName, l.TokenQuantity,
                                           l.AskingPrice},
                                          l.SellingAddrStr,
                                          sell.networkFee + search.networkFee,
                                          sell.totalCost + search.totalCost}));
}

std::string FromTokenSellAcceptToJson(const market::TokenSaleAcceptTx& t) {
    // A taking has a single transaction, so its figures are used as they are, with no search
    // transaction to add.
    const auto accept = figuresOf(t.Base);
    return compact(toJson(TokenSellAcceptJson{{t.AssetCode, t.TokenId, t.TokenTicker, t.TokenName, t.TokenQuantity,
                                               t.AskingPrice},
                                              accept.networkFee,
                                              t.SellingAddrStr,
                                              accept.totalCost}));
}

std::string FromTokenSellCancelToJson(const market::TokenSellCancelTransaction& w) { return cancelText(w); }

std::string FromTokenBuyCancelToJson(const market::TokenBuyCancelTransaction& w) { return cancelText(w); }

std::string FromTokenBuyToJson(const market::TokenBuyTx& b) {
    const auto bid = figuresOf(b.BuyTx);
    // A search transaction without a builder adds 0: a bid fee of 170 then stays 170, while a
    // search fee of 150 would make it 320.
    const auto search = figuresOf(b.SearchTx);
    return compact(toJson(TokenSellTxJson{{b.AssetCode, b.TokenId, b.TokenTicker, b.TokenName, b.TokenQuantity,
                                           b.OfferingPrice},
                                          b.BuyingAddrStr,
                                          bid.networkFee + search.networkFee,
                                          bid.totalCost + search.totalCost}));
}

std::string FromTokenBuyAcceptToJson(const market::TokenBuyAcceptTx& f) {
    // Reads the builder directly but keeps the rule of figuresOf: a null builder counts as a fee
    // and total of 0.
    const auto& builder = f.Base.TxBuilder;
    return compact(toJson(TokenSellAcceptJson{
        {f.AssetCode, f.TokenId, f.TokenTicker, f.TokenName, f.TokenQuantity, f.OfferingPrice},
        builder ? builder->NetworkFee : 0,
        f.BuyerAddrStr,
        builder ? builder->TotalAmountRequired : 0}));
}

}  // namespace tlk::app
