/*
 * Parses the wallet query's JSON array into records of address and recovery words.
 */
#include "models/backend/settings_wallet_data.h"

namespace tlk::models::backend::settings_wallet_data {

TLK_RECORD_JSON_DEFINE(WalletData)

Result<std::vector<WalletData>> walletDataFromJson(std::string_view text) { return listFromText<WalletData>(text); }

}  // namespace tlk::models::backend::settings_wallet_data
