/*
 * Turns a sent coin or token transfer into the JSON answer of its export. Both kinds go through
 * fromBase, so they share one set of keys and differ only in where the address comes from.
 */
#include "app/funds_transfer.h"

#include "chainmote/transaction_builder.h"
#include "platform/json/writer.h"

namespace tlk::app {

namespace {

FundsTransferTxJson fromBase(const std::string& address, const chainmote::BaseTransaction& base) {
    FundsTransferTxJson r;
    r.AddressStr = address;
    // Without a builder the record keeps its defaults: an empty hash and zero amounts beside the
    // address.
    if (const auto& b = base.TxBuilder) {
        r.TxHash = b->TxHashString;
        r.NetworkFee = b->NetworkFee;
        r.TotalCost = b->TotalAmountRequired;
    }
    return r;
}

}  // namespace

std::string FundsTransferTxJson::toJsonString() const {
    nlohmann::ordered_json j;
    j["txHash"] = TxHash;
    j["networkFee"] = NetworkFee;
    j["address"] = AddressStr;
    j["totalCostOfListing"] = TotalCost;
    auto text = json::write(j, json::Layout::Compact);
    // When encoding fails the answer is the encoder's bare error text, not JSON.
    return text ? *text : text.error().message();
}

std::string FromCoinTransactionToJson(const chainmote::CoinTransferTransaction& tx) {
    return fromBase(tx.AddressStr, tx.Base).toJsonString();
}

std::string FromTokenTransactionToJson(const chainmote::TokenTransferTransaction& tx) {
    return fromBase(tx.AddressStr, tx.Base).toJsonString();
}

}  // namespace tlk::app
