// The wallet view: the balance and the wallet's outputs.
#pragma once

#include "models/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::models::backend::wallet_data {

using models::field;

// One row of the wallet view.
struct Transaction {
    std::optional<std::int64_t> id;
    std::optional<std::string> txHash;
    std::optional<std::string> txType;
    std::optional<std::int64_t> value;
    std::optional<std::string> tokenTicker;
    std::optional<std::int64_t> tokenID;
    std::optional<std::int64_t> tokenQuantity;
    std::optional<std::int64_t> txDate;
    std::optional<std::int64_t> status;

    static constexpr auto fields() {
        using T = Transaction;
        return std::tuple{field("ID", &T::id),
                          field("TxHash", &T::txHash),
                          field("TxType", &T::txType),
                          field("Value", &T::value),
                          field("TokenTicker", &T::tokenTicker),
                          field("TokenID", &T::tokenID),
                          field("TokenQuantity", &T::tokenQuantity),
                          field("TxDate", &T::txDate),
                          field("Status", &T::status)};
    }
    TLK_RECORD_JSON(Transaction)
};

// The backend writes the satoshi balance as "CurrentBalance"; this key is
// the one the screens were written against, so the field stays empty.
struct WalletData {
    std::optional<std::int64_t> currentBallance;
    std::optional<double> currentBalanceMonetary;
    std::optional<std::vector<Transaction>> transactions;

    static constexpr auto fields() {
        return std::tuple{field("CurrentBallance", &WalletData::currentBallance),
                          field("CurrentBalanceMonetary", &WalletData::currentBalanceMonetary),
                          field("Transactions", &WalletData::transactions)};
    }
    TLK_RECORD_JSON(WalletData)
};

Result<WalletData> walletDataFromJson(std::string_view text);

}  // namespace tlk::models::backend::wallet_data
