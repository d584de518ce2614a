/*
 * Keeps the process's current wallet behind a mutex, passes the game's questions on to it and
 * turns wallet records into JSON. Each helper first takes its own shared pointer from
 * CurrentWallet, so the wallet it asks stays alive even if setCurrentWallet replaces it during the
 * call. A missing wallet or chain service becomes an error, or false from isChainSynced.
 */
#include "chainmote/wallet_api.h"

#include <cmath>
#include <mutex>
#include <utility>

namespace tlk::chainmote {

namespace {
std::mutex& walletMutex() {
    static std::mutex mu;
    return mu;
}
std::shared_ptr<Wallet>& walletSlot() {
    // Allocated once and never deleted, so no static destructor drops the wallet at process exit.
    static std::shared_ptr<Wallet>& wallet = *new std::shared_ptr<Wallet>();
    return wallet;
}
}  // namespace

std::shared_ptr<Wallet> CurrentWallet() {
    std::lock_guard lock(walletMutex());
    return walletSlot();
}

void setCurrentWallet(std::shared_ptr<Wallet> wallet) {
    std::shared_ptr<Wallet> replaced;
    {
        std::lock_guard lock(walletMutex());
        // The new pointer is copied into the slot, not moved, because the comparison below still
        // needs it.
        replaced = std::exchange(walletSlot(), wallet);
    }
    // Installing the same wallet again must not retire it, since a retired wallet refuses to
    // start.
    if (replaced && replaced != wallet) replaced->Retire();
}

namespace {
// Distinct from any database or SQL code carried by other errors.
constexpr int kWalletDoesNotExistsCode = 0x57'4e'45'58;
}  // namespace

Error WalletDoesNotExistsError() { return Error("wallet does not exists", kWalletDoesNotExistsCode); }

bool IsWalletDoesNotExists(const Error& e) { return e.code() == kWalletDoesNotExistsCode; }

CollectedWalletInfo CollectInfo() {
    auto wallet = CurrentWallet();
    if (!wallet) return {std::nullopt, Error("player wallet not initialized, check if you are running regular node")};
    return wallet->CollectInfo();
}

Result<neutrino::BlockStamp> bestBlock() {
    auto wallet = CurrentWallet();
    if (!wallet) return fail("wallet not initialized");
    auto chain = wallet->ChService();
    if (!chain) return fail("chain service not initialized");
    return chain->BestBlock();
}

bool isChainSynced() {
    auto wallet = CurrentWallet();
    if (!wallet) return false;
    auto chain = wallet->ChService();
    return chain && chain->IsFullySynced();
}

nlohmann::ordered_json toJson(const WalletInfo& w) {
    // ordered_json writes keys in the order they are inserted, so moving a line here changes the
    // output.
    nlohmann::ordered_json j;
    j["playerID"] = w.playerID;
    j["walletID"] = w.walletID;
    j["currencyID"] = w.currencyID;
    j["currencyCode"] = w.currencyCode;
    j["balance"] = w.balance;
    j["balanceInSatoshi"] = w.balanceInSatoshi;
    j["walletStatus"] = w.walletStatus;
    j["chainStatus"] = w.chainStatus;
    j["currentBlockHeight"] = w.currentBlockHeight;
    j["currentBlockHash"] = w.currentBlockHash;
    j["currentBlockTimeStampUnix"] = w.currentBlockTimeStampUnix;
    j["scanClientStatus"] = w.scanClientStatus;
    j["scanClientProgress"] = w.scanClientProgress;
    j["noOfChainPeers"] = w.noOfChainPeers;
    j["networkName"] = w.networkName;
    j["syncReason"] = w.syncReason;
    return j;
}


double SatoshiToCoins(int64_t satoshis) {
    // Scales to ten-thousandths of a coin, rounds, and scales back: 123,456,789 satoshis become
    // 12345.6789, then 12346, then 1.2346. Amounts below 5,000 satoshis come out as 0, so sums and
    // exact comparisons belong in satoshis.
    return std::round(static_cast<double>(satoshis) / 100'000'000.0 * 10'000.0) / 10'000.0;
}

nlohmann::ordered_json toJson(const WalletView& v) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& u : v.Transactions) items.push_back(tdb::models::toJson(u));
    nlohmann::ordered_json j;
    j["CurrentBalance"] = v.CurrentBalance;
    j["CurrentBalanceMonetary"] = v.CurrentBalanceMonetary;
    j["Transactions"] = std::move(items);
    return j;
}

nlohmann::ordered_json toJson(const TokenBalance& b) {
    nlohmann::ordered_json j;
    j["id"] = b.ID;
    j["name"] = b.Name;
    j["tokenId"] = b.TokenId;
    j["ticker"] = b.Ticker;
    j["imageUrl"] = b.ImageUrl;
    j["balance"] = b.Balance;
    j["decimals"] = b.Decimals;
    j["tiedValue"] = b.TiedValue;
    return j;
}

}  // namespace tlk::chainmote
