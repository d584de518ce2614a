#include "models/backend/wallet_data.h"

namespace tlk::models::backend::wallet_data {

Result<WalletData> walletDataFromJson(std::string_view text) { return recordFromText<WalletData>(text); }

}  // namespace tlk::models::backend::wallet_data
