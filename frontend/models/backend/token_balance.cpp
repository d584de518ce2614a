#include "models/backend/token_balance.h"

namespace tlk::models::backend::token_balance {

Result<std::vector<TokenBalance>> tokenBalanceFromJson(std::string_view text) {
    return listFromText<TokenBalance>(text);
}

}  // namespace tlk::models::backend::token_balance
