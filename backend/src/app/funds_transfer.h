// The answer of the transfer exports: the sent coin payment or token
// transfer as one compact record.
#pragma once

#include "chainmote/payments.h"

#include <cstdint>
#include <string>

namespace tlk::app {

// Keys "txHash", "networkFee", "address", "totalCostOfListing", in that order.
struct FundsTransferTxJson {
    std::string TxHash;
    int64_t NetworkFee = 0;      // satoshis
    std::string AddressStr;      // the recipient as the wallet decoded it
    int64_t TotalCost = 0;       // what the transaction takes from the wallet

    std::string toJsonString() const;
};

std::string FromCoinTransactionToJson(const chainmote::CoinTransferTransaction& tx);
std::string FromTokenTransactionToJson(const chainmote::TokenTransferTransaction& tx);

}  // namespace tlk::app
