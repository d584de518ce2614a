/*
 * Parses one JSON object into the TokenSaleAcceptTx record that is shown before a trade is
 * confirmed.
 */
#include "models/backend/token_sale_accept_tx.h"

namespace tlk::models::backend::token_sale_accept_tx {

TLK_RECORD_JSON_DEFINE(TokenSaleAcceptTx)

Result<TokenSaleAcceptTx> tokenSaleAcceptTxFromJson(std::string_view text) {
    return recordFromText<TokenSaleAcceptTx>(text);
}

}  // namespace tlk::models::backend::token_sale_accept_tx
