// The offer for a custom token: the request as the backend read it and what
// its funding transaction takes from the wallet.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tlk::models::backend::custom_token_request_tx {

using models::field;

struct CustomTokenRequest {
    std::optional<std::string> tokenTicker;
    std::optional<std::string> tokenName;
    std::optional<std::string> tokenUrl;
    std::optional<std::int64_t> tokenSupply;
    std::optional<std::string> description;
    std::optional<std::int64_t> price;  // the award, satoshis

    static constexpr auto fields() {
        using R = CustomTokenRequest;
        return std::tuple{field("TokenTicker", &R::tokenTicker),
                          field("TokenName", &R::tokenName),
                          field("TokenUrl", &R::tokenUrl),
                          field("TokenSupply", &R::tokenSupply),
                          field("Description", &R::description),
                          field("Price", &R::price)};
    }
    TLK_RECORD_JSON(CustomTokenRequest)
};

struct CustomTokenRequestTx {
    std::optional<CustomTokenRequest> request;
    std::optional<std::int64_t> totalCost;  // satoshis: the payment and the network fee

    static constexpr auto fields() {
        using T = CustomTokenRequestTx;
        return std::tuple{field("Request", &T::request), field("TotalCost", &T::totalCost)};
    }
    TLK_RECORD_JSON(CustomTokenRequestTx)
};

// The offer text that the custom token request answers.
Result<CustomTokenRequestTx> customTokenRequestTxFromJson(std::string_view text);

}  // namespace tlk::models::backend::custom_token_request_tx
