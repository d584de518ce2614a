/*
 * Parses one JSON object into a WalletData, with its rows as nested Transaction records.
 */
#include "models/backend/wallet_data.h"

namespace tlk::models::backend::wallet_data {

TLK_RECORD_JSON_DEFINE(Transaction)
TLK_RECORD_JSON_DEFINE(WalletData)

Result<WalletData> walletDataFromJson(std::string_view text) { return recordFromText<WalletData>(text); }

}  // namespace tlk::models::backend::wallet_data
