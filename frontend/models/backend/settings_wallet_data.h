// The rows of the wallet query the settings page shows: one receiving address
// of the player's wallet with the recovery words of that wallet. The words are
// a secret: nothing here logs or keeps them beyond the record.
#pragma once

#include "models/json_record.h"

#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::settings_wallet_data {

using models::field;

struct WalletData {
    std::optional<std::string> bchAddr;
    std::optional<std::string> bip39Seed;

    static constexpr auto fields() {
        return std::tuple{field("BCH_ADDR", &WalletData::bchAddr), field("BIP_39_SEED", &WalletData::bip39Seed)};
    }
    TLK_RECORD_JSON(WalletData)
};

// The query's rows, a JSON array (the "Content" of its envelope).
Result<std::vector<WalletData>> walletDataFromJson(std::string_view text);

}  // namespace tlk::models::backend::settings_wallet_data
