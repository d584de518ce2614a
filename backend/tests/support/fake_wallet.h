// A wallet for tests: real event queues, a settable chain service (or none),
// and a record of every shop payment made and transaction broadcast.
// ScopedCurrentWallet installs one as the process's wallet for a test.
// Safe to use from any thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chainmote/wallet_api.h"
#include "support/fake_chain.h"

namespace tlk::test {

class FakeWallet final : public chainmote::Wallet {
public:
    struct ShopPayment {
        int64_t amount = 0;
        std::optional<std::vector<uint8_t>> payload;
    };

    // Starts with a synced fake chain at height 0.
    FakeWallet();

    std::shared_ptr<chainmote::neutrino::ChainService> ChService() const override;
    chainmote::WalletEventQueues& EventQueues() override { return queues_; }
    Result<chainmote::ShopTransaction> NewShopTransaction(int64_t amount,
                                                          std::optional<std::vector<uint8_t>> payload) override;
    Status PersistAndBroadcastTransaction(const chainmote::BaseTransaction& tx) override;
    // Stored transactions are held by id until a send fails (then undone).
    Status StoreTransaction(const chainmote::BaseTransaction& tx) override;
    Status SendStoredTransaction(const chainmote::BaseTransaction& tx) override;
    bool IsStoredTransaction(const std::string& txHash) override;
    Result<chainmote::WalletAddress> GetChangeDbAddress() override;
    int64_t GetBalance() override;
    chainmote::CollectedWalletInfo CollectInfo() override;
    // No tokens; the view holds the balance and no outputs.
    Result<std::vector<chainmote::TokenBalance>> GetTokenBalance() override {
        return std::vector<chainmote::TokenBalance>{};
    }
    Result<chainmote::WalletView> GetWalletView() override;
    void Start() override {}
    Status Stop() override { return {}; }
    int GetStatus() const override { return 0; }
    bool IsFullySynced() const override { return ChService() && ChService()->IsFullySynced(); }
    Status Reinitialize() override { return {}; }

    // The chain the wallet reports; null makes ChService() answer null.
    FakeChainService* chain() const;
    void setChain(std::shared_ptr<FakeChainService> chain);

    void setBalance(int64_t satoshis);
    void setAddress(std::string bchAddr);
    void setInfo(chainmote::CollectedWalletInfo info);
    // Makes the next payments (or broadcasts) fail with this text.
    void failPayments(std::optional<std::string> error);
    void failBroadcasts(std::optional<std::string> error);
    // Holds every SendStoredTransaction until releaseSends(); heldSends()
    // counts the sends waiting.
    void holdSends();
    void releaseSends();
    int heldSends() const;

    std::vector<ShopPayment> payments() const;
    std::vector<chainmote::BaseTransaction> broadcasts() const;
    int collectInfoCalls() const;

private:
    chainmote::WalletEventQueues queues_;
    mutable std::mutex mu_;
    std::condition_variable sendsReleased_;
    bool holdSends_ = false;
    int heldSends_ = 0;
    std::shared_ptr<FakeChainService> chain_;
    int64_t balance_ = 0;
    std::string address_ = "qqfakeaddress";
    chainmote::CollectedWalletInfo info_;
    std::optional<std::string> paymentError_;
    std::optional<std::string> broadcastError_;
    std::vector<ShopPayment> payments_;
    std::vector<chainmote::BaseTransaction> broadcasts_;
    std::set<std::string> stored_;
    int collectInfoCalls_ = 0;
};

// Installs a wallet as CurrentWallet for the scope and removes it after.
class ScopedCurrentWallet {
public:
    explicit ScopedCurrentWallet(std::shared_ptr<FakeWallet> wallet = std::make_shared<FakeWallet>());
    ~ScopedCurrentWallet();
    ScopedCurrentWallet(const ScopedCurrentWallet&) = delete;
    ScopedCurrentWallet& operator=(const ScopedCurrentWallet&) = delete;

    FakeWallet& wallet() const { return *wallet_; }
    FakeWallet* operator->() const { return wallet_.get(); }

private:
    std::shared_ptr<FakeWallet> wallet_;
};

}  // namespace tlk::test
