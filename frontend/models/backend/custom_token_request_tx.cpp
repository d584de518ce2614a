#include "models/backend/custom_token_request_tx.h"

namespace tlk::models::backend::custom_token_request_tx {

Result<CustomTokenRequestTx> customTokenRequestTxFromJson(std::string_view text) {
    return recordFromText<CustomTokenRequestTx>(text);
}

}  // namespace tlk::models::backend::custom_token_request_tx
