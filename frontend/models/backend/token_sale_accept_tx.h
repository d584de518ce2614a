// The prepared acceptance of a listing or a bid, shown for confirmation.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tlk::models::backend::token_sale_accept_tx {

using models::field;

// Amounts are in satoshis. `sellingAddress` is the seller's for a listing and
// the buyer's for a bid.
struct TokenSaleAcceptTx {
    std::optional<std::string> assetCode;
    std::optional<std::string> tokenId;
    std::optional<std::string> tokenTicker;
    std::optional<std::string> tokenName;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> askingPrice;
    std::optional<std::int64_t> networkFee;
    std::optional<std::string> sellingAddress;
    std::optional<std::int64_t> totalCostOfListing;

    static constexpr auto fields() {
        using T = TokenSaleAcceptTx;
        return std::tuple{field("assetCode", &T::assetCode),
                          field("tokenId", &T::tokenId),
                          field("tokenTicker", &T::tokenTicker),
                          field("tokenName", &T::tokenName),
                          field("quantity", &T::quantity),
                          field("askingPrice", &T::askingPrice),
                          field("networkFee", &T::networkFee),
                          field("sellingAddress", &T::sellingAddress),
                          field("totalCostOfListing", &T::totalCostOfListing)};
    }
    TLK_RECORD_JSON(TokenSaleAcceptTx)
};

// The "Content" text of the accept envelopes.
Result<TokenSaleAcceptTx> tokenSaleAcceptTxFromJson(std::string_view text);

}  // namespace tlk::models::backend::token_sale_accept_tx
