/*
 * Parses a JSON array of token balances into a vector, one record per element.
 */
#include "models/backend/token_balance.h"

namespace tlk::models::backend::token_balance {

TLK_RECORD_JSON_DEFINE(TokenBalance)

Result<std::vector<TokenBalance>> tokenBalanceFromJson(std::string_view text) {
    return listFromText<TokenBalance>(text);
}

}  // namespace tlk::models::backend::token_balance
