/*
 * Turns a request to pay coins, tokens or the shop into a signed transaction record, and keeps the
 * latest prepared transfer for confirmation. Each payment fills a fresh transaction builder from
 * the wallet's context, adds its outputs, makes and then signs the transaction, and wraps the
 * builder with a creation time and a type. The pending service prepares outside its lock, puts the
 * result into one slot, and later empties that slot and hands the record to the wallet. The shop
 * payment and its fee quote share one helper, so both are built from the same kinds of output.
 */
#include "chainmote/payments.h"

#include "chainmote/player_wallet.h"
#include "config/config.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "tdb/maps/app_string_map.h"
#include "utils/quoted.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tlk::chainmote {

namespace {

constexpr const char* kNoWallet = "player wallet not initialized, check if you are running regular node";

std::string written(const nlohmann::ordered_json& j) {
    auto text = json::write(j, json::Layout::Indented);
    return text ? *text : text.error().message();
}

// Only worth the work when the line is written.
template <class Record>
void logRecord(const Record& r) {
    if (log::GetLogLevel() <= log::kDebug) log::Debug(r.ToJson());
}

Result<bch::Address> decodeRecipient(const PlayerWallet& wallet, const std::string& address) {
    auto decoded = bch::DecodeAddress(address, wallet.NetParams());
    if (!decoded) return fail(decoded.error().wrap("unable to decode address " + utils::Quoted(address)));
    return decoded;
}

Status refuseDust(int64_t amount) {
    if (amount < kMinPaymentSatoshi) return fail(tdb::maps::AsError("NewCoinTransferTransaction_1"));
    return {};
}

// The most a payment of everything can send: what the builder may spend,
// less the fee of a trial payment of all but 546, less the reserve.
Result<int64_t> sendAllAmount(PlayerWallet& wallet, const bch::Address& to, int64_t spendable) {
    log::Debug("Rquest to transfer all funds, estimating transaction size");
    auto trial = NewTransactionBuilder(wallet.BuilderContext());
    // Example: with 100000 spendable the trial pays 99454, which leaves 546 for its fee. If that
    // fee is 226, the result is 100000 - 226 - 100 = 99674. The caller makes sure that spendable
    // is above 546, or the trial output would be zero or less.
    if (auto s = trial->AddOutput(to, spendable - kMinPaymentSatoshi); !s) return fail(s.error());
    if (auto s = trial->MakeTx(); !s) return fail(s.error());
    if (auto s = trial->SignAndValidateTx(); !s) return fail(s.error());
    const int64_t amount = spendable - trial->NetworkFee - kSendAllReserve;
    log::Fine("The estimated network fee for all coin transfer is", trial->NetworkFee,
              "total amount that can be transfered:", amount);
    return amount;
}

Result<std::shared_ptr<WalletTransactionBuilder>> signedBuilder(std::shared_ptr<WalletTransactionBuilder> b) {
    if (auto s = b->MakeTx(); !s) return fail(s.error());
    if (auto s = b->SignAndValidateTx(); !s) return fail(s.error());
    return b;
}

// Null both when no wallet is current and when the current one is not a PlayerWallet; callers
// report the two alike.
std::shared_ptr<PlayerWallet> currentPlayerWallet() { return std::dynamic_pointer_cast<PlayerWallet>(CurrentWallet()); }

}  // namespace

void to_json(nlohmann::ordered_json& j, const BaseTransaction& b) {
    j = nlohmann::ordered_json::object();
    if (b.TxBuilder) {
        (void)b.TxBuilder->RawTxToJsonString();
        j["builder"] = *b.TxBuilder;
    } else {
        j["builder"] = nullptr;
    }
    j["created"] = b.CreateDate;
    j["txType"] = b.TxType;
    j["batchID"] = b.BatchID;
}

std::string BaseTransaction::ToJson() const { return written(nlohmann::ordered_json(*this)); }

std::string CoinTransferTransaction::ToJson() const {
    nlohmann::ordered_json j;
    j["paymentAmount"] = PaymentAmount;
    j["address"] = AddressStr;
    j["base"] = Base;
    return written(j);
}

std::string TokenTransferTransaction::ToJson() const {
    nlohmann::ordered_json j;
    j["token"] = TokenId;
    j["tokenQuantity"] = Quantity;
    j["address"] = AddressStr;
    j["base"] = Base;
    return written(j);
}

std::string ShopTransaction::ToJson() const {
    nlohmann::ordered_json j;
    j["paymentAmount"] = PaymentAmount;
    j["shopAddress"] = ShopAddressStr;
    j["base"] = Base;
    return written(j);
}

Result<CoinTransferTransaction> NewCoinTransferTransaction(PlayerWallet& wallet, const std::string& address,
                                                           int64_t amount) {
    auto to = decodeRecipient(wallet, address);
    if (!to) return fail(to.error());
    if (auto s = refuseDust(amount); !s) return fail(s.error());

    // "Everything" is what the builder may spend: rows it leaves out (a
    // stranger's unconfirmed output, token rows) would sink the trial.
    auto spendable = NewTransactionBuilder(wallet.BuilderContext())->LoadFreeCoinTotal();
    if (!spendable) return fail(spendable.error());
    // With 546 or less there is no trial payment to make: the plain path
    // below says how much is missing.
    if (*spendable > kMinPaymentSatoshi && amount >= *spendable - kMinPaymentSatoshi) {
        // With 10000 spendable, requests from 9454 up come here. If the fee is 200, at most 9700
        // can go out: a request for 10000 is cut to 9700, one for 9454 stays as asked.
        auto most = sendAllAmount(wallet, *to, *spendable);
        if (!most) return fail(most.error());
        amount = std::min(amount, *most);
    }
    log::Fine("Transferring", amount, "to address", to->String());
    // The cut can push an amount that passed the first check below the limit: 1100 spendable with
    // a fee of 500 leaves 500, which is refused.
    if (auto s = refuseDust(amount); !s) return fail(s.error());

    // A fresh builder: the trial's output must not end up in the real payment.
    auto b = NewTransactionBuilder(wallet.BuilderContext());
    if (auto s = b->AddOutput(*to, amount); !s) return fail(s.error());
    auto made = signedBuilder(std::move(b));
    if (!made) return fail(made.error());

    CoinTransferTransaction tx;
    tx.PaymentAmount = amount;
    tx.AddressStr = to->String();
    tx.Address = *to;
    tx.Base.TxBuilder = std::move(*made);
    tx.Base.CreateDate = wallet.NowUnix();
    tx.Base.TxType = "SEND";
    logRecord(tx);
    return tx;
}

Result<TokenTransferTransaction> NewTokenTransferTransaction(PlayerWallet& wallet, const std::string& tokenId,
                                                             const std::string& address, int64_t quantity) {
    auto to = decodeRecipient(wallet, address);
    if (!to) return fail(to.error());
    auto b = NewTransactionBuilder(wallet.BuilderContext());
    if (auto s = b->AddTokenOutput(*to, tokenId, quantity); !s) return fail(s.error());
    auto made = signedBuilder(std::move(b));
    if (!made) return fail(made.error());

    TokenTransferTransaction tx;
    tx.TokenId = tokenId;
    tx.Quantity = quantity;
    tx.AddressStr = to->String();
    tx.Address = *to;
    tx.Base.TxBuilder = std::move(*made);
    tx.Base.CreateDate = wallet.NowUnix();
    tx.Base.TxType = "TOKEN SEND";
    return tx;
}

Result<std::shared_ptr<WalletTransactionBuilder>> PlayerWallet::shopBuilder(
    const bch::Address& shop, int64_t amount, const std::optional<std::vector<uint8_t>>& opReturnPayload) {
    auto b = NewTransactionBuilder(BuilderContext());
    // Only an absent payload is skipped; a present but empty one still goes to the builder.
    if (opReturnPayload)
        if (auto s = b->AddOpReturn(*opReturnPayload); !s) return fail(s.error());
    if (auto s = b->AddOutput(shop, amount); !s) return fail(s.error());
    return b;
}

Result<ShopTransaction> PlayerWallet::NewShopTransaction(int64_t amount,
                                                         std::optional<std::vector<uint8_t>> opReturnPayload) {
    // Drawn once and kept, because another draw could give a different address from the one the
    // builder pays.
    const bch::Address shop = config::GetRandomCommissionAddress();
    auto b = shopBuilder(shop, amount, opReturnPayload);
    if (!b) return fail(b.error());
    auto made = signedBuilder(std::move(*b));
    if (!made) return fail(made.error());

    ShopTransaction tx;
    tx.PaymentAmount = amount;
    tx.ShopAddressStr = shop.String();
    tx.ShopAddress = shop;
    tx.Base.TxBuilder = std::move(*made);
    tx.Base.CreateDate = NowUnix();
    tx.Base.TxType = "BUY FROM SHOP";
    logRecord(tx);
    return tx;
}

// Makes the transaction but does not sign it. The commission address is drawn anew and may differ
// from the one a later purchase pays.
Result<int64_t> PlayerWallet::ShopTransactionFee(int64_t amount,
                                                 const std::optional<std::vector<uint8_t>>& opReturnPayload) {
    auto b = shopBuilder(config::GetRandomCommissionAddress(), amount, opReturnPayload);
    if (!b) return fail(b.error());
    auto& builder = **b;
    if (auto s = builder.MakeTx(); !s) {
        // Short of coins: which coins will pay is not known yet.
        const int64_t oneCoin = builder.OneCoinNetworkFee();
        // Example: for 10000 with a one-coin fee of 226, a free total of 9000 is under 10226, so
        // 226 is returned as an estimate. With 20000 free the failure has another cause and is
        // passed on.
        if (builder.FreeCoinTotal() < amount + oneCoin) return oneCoin;
        return fail(s.error());
    }
    return builder.PaidFee();
}

// --- commission ------------------------------------------------------------------

CommissionModel NewCommissionModel(int64_t minAmount, double percent) {
    CommissionModel m;
    m.CommissionAddr = config::GetRandomCommissionAddress();
    m.CommissionAddrStr = m.CommissionAddr.String();
    m.CommissionPercent = percent;
    m.MinCommissionAmount = minAmount;
    return m;
}

int64_t CommissionModel::GetCommissionAmount(int64_t amount) const {
    if (CommissionPercent <= 0) return MinCommissionAmount;
    // At 5 percent an amount of 50 gives 2.5, rounded to 3; with a minimum of 546 the result is
    // 546. An amount of 100000 gives 5000, which is above that minimum and stands.
    const auto share = static_cast<int64_t>(std::round(static_cast<double>(amount) * CommissionPercent / 100.0));
    return std::max(share, MinCommissionAmount);
}

nlohmann::ordered_json CommissionModel::toJson() const {
    return nlohmann::ordered_json{
        {"address", CommissionAddrStr}, {"percent", CommissionPercent}, {"minAmount", MinCommissionAmount}};
}

// --- the pending transfer ------------------------------------------------------

Result<CoinTransferTransaction> PendingTransferService::CoinTransferToAddress(const std::string& address,
                                                                              int64_t amount) {
    auto wallet = currentPlayerWallet();
    if (!wallet) return fail(kNoWallet);
    auto tx = NewCoinTransferTransaction(*wallet, address, amount);
    if (!tx) return fail(tx.error());
    // Locked only now, so building and signing do not hold up other users of the service. When two
    // preparations overlap, the one that gets here last stays pending.
    std::lock_guard lock(mu_);
    // The copy shares its builder with the returned record, so a change made to the builder
    // through one shows in the other.
    pending_ = *tx;
    return tx;
}

Result<TokenTransferTransaction> PendingTransferService::TokenTransferToAddress(const std::string& address,
                                                                                const std::string& tokenId,
                                                                                int64_t quantity) {
    auto wallet = currentPlayerWallet();
    if (!wallet) return fail(kNoWallet);
    auto tx = NewTokenTransferTransaction(*wallet, tokenId, address, quantity);
    if (!tx) return fail(tx.error());
    std::lock_guard lock(mu_);
    pending_ = *tx;
    return tx;
}

Status PendingTransferService::Confirm() {
    auto wallet = currentPlayerWallet();
    // Declared after wallet, so the hold is released while the wallet is still referenced.
    std::optional<PlayerWallet::ExtractorHold> hold;
    if (wallet) hold.emplace(wallet->HoldTxExtractor());

    Pending taken;
    {
        std::lock_guard lock(mu_);
        // Taking and emptying under one lock means that two confirmations at once cannot both get
        // the same transfer; the second finds the slot empty. Storing and sending run after the
        // lock is released.
        taken = std::exchange(pending_, Pending{});
    }
    if (std::holds_alternative<std::monostate>(taken)) return fail("nothing to confirm!");
    if (!wallet) return fail(kNoWallet);
    // With the empty state ruled out, what is not a coin transfer must be a token transfer. A
    // further alternative in Pending needs its own branch, or std::get throws.
    const BaseTransaction base = std::holds_alternative<CoinTransferTransaction>(taken)
                                     ? std::get<CoinTransferTransaction>(taken).Base
                                     : std::get<TokenTransferTransaction>(taken).Base;
    return wallet->PersistAndBroadcastTransaction(base);
}

bool PendingTransferService::HasPending() const {
    std::lock_guard lock(mu_);
    return !std::holds_alternative<std::monostate>(pending_);
}

PendingTransferService& Service() {
    // Allocated and never destroyed, so threads still running at process exit can use it. The
    // first call creates it, and the language makes concurrent first calls wait.
    static PendingTransferService& service = *new PendingTransferService();
    return service;
}

}  // namespace tlk::chainmote
