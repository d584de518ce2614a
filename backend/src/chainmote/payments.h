// Payments from the player's wallet: a coin payment to an address ("SEND"),
// a token payment to an address ("TOKEN SEND"), the market's commission rule,
// and the pending-transfer service behind the transfer exports, which holds
// at most one prepared transfer until it is confirmed (stored and sent).
//
// A payment is made signed and ready and stores nothing; its caller stores
// and sends it through the wallet. Any thread may call; the service is
// process-wide and locked.
#pragma once

#include "base/result.h"
#include "chainmote/wallet_api.h"
#include "platform/bch/address.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace tlk::chainmote {

class PlayerWallet;

// The record view of a wallet transaction: "builder" (null when none; its raw
// transaction is refreshed first), "created", "txType" and "batchID".
void to_json(nlohmann::ordered_json& j, const BaseTransaction& b);

// Below this many satoshis a payment is refused as dust.
inline constexpr int64_t kMinPaymentSatoshi = 546;
// Left over, besides the fee, when everything is sent.
inline constexpr int64_t kSendAllReserve = 100;

struct CoinTransferTransaction : BaseTransactionGetter {
    int64_t PaymentAmount = 0;  // satoshis
    std::string AddressStr;     // the decoded recipient, printed
    bch::Address Address;       // not written
    BaseTransaction Base;

    BaseTransaction GetBaseTransaction() const override { return Base; }
    // The record as indented JSON with "rawTx" refreshed, or the encoder's
    // error text.
    std::string ToJson() const;
};

struct TokenTransferTransaction : BaseTransactionGetter {
    std::string TokenId;
    int64_t Quantity = 0;  // token base units
    std::string AddressStr;
    bch::Address Address;  // not written
    BaseTransaction Base;

    BaseTransaction GetBaseTransaction() const override { return Base; }
    std::string ToJson() const;
};

// A signed payment of amount satoshis to the address. A request for
// everything (at least the spendable sum - 546) sends at most what is left
// after the fee and a reserve of 100, and never more than asked.
Result<CoinTransferTransaction> NewCoinTransferTransaction(PlayerWallet& wallet, const std::string& address,
                                                           int64_t amount);

// A signed payment of quantity units of a registered token to the address;
// the builder adds the token message and both changes.
Result<TokenTransferTransaction> NewTokenTransferTransaction(PlayerWallet& wallet, const std::string& tokenId,
                                                             const std::string& address, int64_t quantity);

// The market's commission: a percentage of an amount with a minimum.
struct CommissionModel {
    std::string CommissionAddrStr;
    bch::Address CommissionAddr;  // not written
    double CommissionPercent = 0;
    int64_t MinCommissionAmount = 0;  // satoshis

    // The minimum when the percent is 0 or less; otherwise amount x percent /
    // 100, halves away from zero, and at least the minimum.
    int64_t GetCommissionAmount(int64_t amount) const;
    nlohmann::ordered_json toJson() const;
};

// Picks one of the configured commission addresses at random.
CommissionModel NewCommissionModel(int64_t minAmount, double percent);

// The player's own transfers: prepared, then confirmed.
class PendingTransferService {
public:
    // Prepare a transfer with the current wallet; it replaces what was
    // pending. A failed preparation leaves the service as it was.
    Result<CoinTransferTransaction> CoinTransferToAddress(const std::string& address, int64_t amount);
    Result<TokenTransferTransaction> TokenTransferToAddress(const std::string& address, const std::string& tokenId,
                                                            int64_t quantity);

    // Stores and sends the pending transfer with the extractor held, which
    // is released on every way out. Afterwards nothing is pending, whatever
    // the outcome; "nothing to confirm!" when nothing was.
    Status Confirm();

    bool HasPending() const;

    // Held by a caller that prepares and confirms in one go, so that another
    // caller's preparation cannot slip in between and be sent in its place.
    [[nodiscard]] std::unique_lock<std::mutex> Exclusive() { return std::unique_lock(flowMu_); }

private:
    using Pending = std::variant<std::monostate, CoinTransferTransaction, TokenTransferTransaction>;

    mutable std::mutex mu_;  // guards pending_
    Pending pending_;
    std::mutex flowMu_;
};

PendingTransferService& Service();

}  // namespace tlk::chainmote
