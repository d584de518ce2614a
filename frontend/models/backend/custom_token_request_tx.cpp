/*
 * Decodes the offer for a custom token from one JSON object, whose nested request is a record of
 * its own.
 */
#include "models/backend/custom_token_request_tx.h"

namespace tlk::models::backend::custom_token_request_tx {

TLK_RECORD_JSON_DEFINE(CustomTokenRequest)
TLK_RECORD_JSON_DEFINE(CustomTokenRequestTx)

Result<CustomTokenRequestTx> customTokenRequestTxFromJson(std::string_view text) {
    return recordFromText<CustomTokenRequestTx>(text);
}

}  // namespace tlk::models::backend::custom_token_request_tx
