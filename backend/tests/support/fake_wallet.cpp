/*
 * Keeps a wallet's payments and transactions in memory and answers from values the test sets.
 * NewShopTransaction builds a transaction with its own id, which then goes out either through
 * PersistAndBroadcastTransaction or through StoreTransaction followed by SendStoredTransaction;
 * both ways end in the same broadcast list. Scripted errors are tested before a payment or
 * broadcast is recorded, so those lists hold successes only. One mutex guards this state, and a
 * held send gives it up while waiting so the test can still inspect and release.
 */
#include "support/fake_wallet.h"

#include "chainmote/transaction_builder.h"

namespace tlk::test {

FakeWallet::FakeWallet() : chain_(std::make_shared<FakeChainService>()) {
    chainmote::WalletInfo info;
    info.walletStatus = "RUNNING";
    info.chainStatus = "RUNNING";
    info.scanClientStatus = "RUNNING";
    info.networkName = "regtest";
    info_.info = info;
}

std::shared_ptr<chainmote::neutrino::ChainService> FakeWallet::ChService() const {
    std::lock_guard lock(mu_);
    return chain_;
}

FakeChainService* FakeWallet::chain() const {
    std::lock_guard lock(mu_);
    // The pointer does not own the chain: setChain() may destroy it unless the test keeps a
    // shared_ptr of its own.
    return chain_.get();
}

void FakeWallet::setChain(std::shared_ptr<FakeChainService> chain) {
    std::lock_guard lock(mu_);
    chain_ = std::move(chain);
}

Result<chainmote::ShopTransaction> FakeWallet::NewShopTransaction(int64_t amount,
                                                                  std::optional<std::vector<uint8_t>> payload) {
    std::lock_guard lock(mu_);
    if (paymentError_) return fail(*paymentError_);
    payments_.push_back({amount, payload});
    chainmote::ShopTransaction tx;
    tx.PaymentAmount = amount;
    tx.ShopAddressStr = "qqfakeshopaddress";
    tx.Base.TxType = "BUY FROM SHOP";
    // A distinct transaction per payment, so each has its own id.
    auto b = std::make_shared<chainmote::WalletTransactionBuilder>();
    // The payment is already in the list, so the first gets lock time 1 and the second 2. The lock
    // time is part of what the id hashes, so it must be set before txid() is taken.
    b->RawTx.lockTime = static_cast<uint32_t>(payments_.size());
    b->TxHashString = b->RawTx.txid();
    tx.Base.TxBuilder = std::move(b);
    return tx;
}

Status FakeWallet::PersistAndBroadcastTransaction(const chainmote::BaseTransaction& tx) {
    std::lock_guard lock(mu_);
    if (broadcastError_) return fail(*broadcastError_);
    broadcasts_.push_back(tx);
    return {};
}

Status FakeWallet::StoreTransaction(const chainmote::BaseTransaction& tx) {
    std::lock_guard lock(mu_);
    // Without a builder there is no id to hold, and the call still succeeds.
    if (tx.TxBuilder) stored_.insert(tx.TxBuilder->RawTx.txid());
    return {};
}

Status FakeWallet::SendStoredTransaction(const chainmote::BaseTransaction& tx) {
    std::unique_lock lock(mu_);
    if (holdSends_) {
        // Raised under the lock, which is given up only inside the wait, so a test that sees
        // heldSends() reach 1 knows the send is blocked.
        ++heldSends_;
        // The condition is tested again on waking, so a send stays held if holdSends() is called
        // again before it gets the lock.
        sendsReleased_.wait(lock, [&] { return !holdSends_; });
        --heldSends_;
    }
    // Read after the wait, so a test can hold a send, script an error, release it and watch it
    // fail.
    if (broadcastError_) {
        // Undoes StoreTransaction for the failed send; after a successful one the id stays stored.
        if (tx.TxBuilder) stored_.erase(tx.TxBuilder->RawTx.txid());
        return fail(*broadcastError_);
    }
    broadcasts_.push_back(tx);
    return {};
}

bool FakeWallet::IsStoredTransaction(const std::string& txHash) {
    std::lock_guard lock(mu_);
    return stored_.contains(txHash);
}

Result<chainmote::WalletAddress> FakeWallet::GetChangeDbAddress() {
    std::lock_guard lock(mu_);
    return chainmote::WalletAddress{1, address_};
}

int64_t FakeWallet::GetBalance() {
    std::lock_guard lock(mu_);
    return balance_;
}

Result<chainmote::WalletView> FakeWallet::GetWalletView() {
    std::lock_guard lock(mu_);
    chainmote::WalletView view;
    view.CurrentBalance = balance_;
    view.CurrentBalanceMonetary = chainmote::SatoshiToCoins(balance_);
    return view;
}

chainmote::CollectedWalletInfo FakeWallet::CollectInfo() {
    std::lock_guard lock(mu_);
    ++collectInfoCalls_;
    return info_;
}

void FakeWallet::setBalance(int64_t satoshis) {
    std::lock_guard lock(mu_);
    balance_ = satoshis;
}

void FakeWallet::setAddress(std::string bchAddr) {
    std::lock_guard lock(mu_);
    address_ = std::move(bchAddr);
}

void FakeWallet::setInfo(chainmote::CollectedWalletInfo info) {
    std::lock_guard lock(mu_);
    info_ = std::move(info);
}

void FakeWallet::failPayments(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    // Stays in force for every later payment until called with nullopt.
    paymentError_ = std::move(error);
}

void FakeWallet::failBroadcasts(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    broadcastError_ = std::move(error);
}

void FakeWallet::holdSends() {
    std::lock_guard lock(mu_);
    holdSends_ = true;
}

void FakeWallet::releaseSends() {
    {
        std::lock_guard lock(mu_);
        holdSends_ = false;
    }
    // Wakes all, as several sends may be held, and does so after unlocking so that they need not
    // wait for this thread.
    sendsReleased_.notify_all();
}

int FakeWallet::heldSends() const {
    std::lock_guard lock(mu_);
    return heldSends_;
}

std::vector<FakeWallet::ShopPayment> FakeWallet::payments() const {
    std::lock_guard lock(mu_);
    return payments_;
}

std::vector<chainmote::BaseTransaction> FakeWallet::broadcasts() const {
    std::lock_guard lock(mu_);
    return broadcasts_;
}

int FakeWallet::collectInfoCalls() const {
    std::lock_guard lock(mu_);
    return collectInfoCalls_;
}

ScopedCurrentWallet::ScopedCurrentWallet(std::shared_ptr<FakeWallet> wallet) : wallet_(std::move(wallet)) {
    chainmote::setCurrentWallet(wallet_);
}

// Sets null, not the wallet installed before, so an enclosing scope would be left without one.
ScopedCurrentWallet::~ScopedCurrentWallet() { chainmote::setCurrentWallet(nullptr); }

}  // namespace tlk::test
