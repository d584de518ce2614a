// The tokens the wallet holds, one entry per token.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::token_balance {

using models::field;

struct TokenBalance {
    std::optional<std::string> name;
    std::optional<std::string> tokenId;  // hex
    std::optional<std::string> ticker;
    std::optional<std::string> imageUrl;
    std::optional<std::int64_t> balance;
    std::optional<std::int64_t> decimals;

    static constexpr auto fields() {
        using T = TokenBalance;
        return std::tuple{field("name", &T::name),         field("tokenId", &T::tokenId),
                          field("ticker", &T::ticker),     field("imageUrl", &T::imageUrl),
                          field("balance", &T::balance),   field("decimals", &T::decimals)};
    }
    TLK_RECORD_JSON(TokenBalance)
};

// The token balance answer, a JSON array. The backend answers "null" when the
// wallet holds no tokens, which fails here: callers test for it first.
Result<std::vector<TokenBalance>> tokenBalanceFromJson(std::string_view text);

}  // namespace tlk::models::backend::token_balance
