// The market service: the player's one pending market order between the call
// that prepares it (and returns it for review) and the Confirm that stores,
// sends and books it, plus the set of listings and bids this process took or
// filled, which the market views leave out.
//
// A confirmation happens once: Confirm takes the order out of its slot under
// the service's mutex and works on it outside, so a repeat Confirm meanwhile
// answers "nothing to confirm!" and a new preparation may fill the slot. An
// order goes back into its slot only when its confirmation failed before
// anything of it went out, and only when no new order was prepared since.
//
// The same service answers the market views and the start-up clean-up
// (market_views.h), which read the tables and caches and hold no lock.
//
// One process-wide instance behind Service(); tests install their own with
// setService. Every member may be called from any thread.
#pragma once

#include "base/clock.h"
#include "base/result.h"

#include "chainmote/wallet_api.h"
#include "market/market_views.h"

#include <array>
#include <condition_variable>
#include <thread>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tlk::chainmote {
class PlayerWallet;
}

namespace tlk::market {

// The six kinds of pending order, one slot each.
enum class OrderKind { Sale, SaleAccept, Buy, BuyAccept, SellCancel, BuyCancel };

// How an order's confirmation ended: its error, and whether the order stays
// pending because nothing of it left the wallet.
struct ConfirmOutcome {
    Status status;
    bool stayPending = false;
    // Sent, but no peer reported it in its memory pool: it is kept and
    // announced again, and counts as sent.
    bool sentUnreported = false;
};

// What the service asks of a prepared order.
class MarketOrder {
public:
    virtual ~MarketOrder() = default;
    virtual OrderKind kind() const = 0;
    // The order for review and the debug log; holds no secret.
    virtual std::string ToJson() const = 0;
    virtual ConfirmOutcome confirm() = 0;

    // Takings and fills: the row of the listing or bid taken and the hash of
    // its transaction; a fill also tells whether the bid was a faucet.
    virtual int32_t takenRowId() const { return 0; }
    virtual std::string takenTxHash() const { return {}; }
    virtual bool isFaucet() const { return false; }
    // A taking: the outpoints it spends besides the listing's covenant
    // output (txid hex, index), and that output's index.
    virtual std::vector<std::pair<std::string, uint32_t>> takingCoinInputs() const { return {}; }
    virtual uint32_t takenOutputIndex() const { return 0; }
};

class MarketService {
public:
    virtual ~MarketService() = default;

    // Empties every pending slot.
    virtual void NewOrder() = 0;

    virtual Result<std::shared_ptr<MarketOrder>> MakeTokenSellFromAssetCode(const std::string& location,
                                                                           const std::string& assetCode,
                                                                           int64_t quantity, int64_t askingPrice) = 0;
    // Taking another player's listing; withdrawing an own one.
    virtual Result<std::shared_ptr<MarketOrder>> MakeTokenSellAcceptTxById(int32_t listingId) = 0;
    virtual Result<std::shared_ptr<MarketOrder>> CancelTokenSellById(int32_t listingId) = 0;
    // A bid for tokens; filling another player's bid; withdrawing an own one.
    virtual Result<std::shared_ptr<MarketOrder>> MakeTokenBuyFromAssetCode(const std::string& location,
                                                                          const std::string& assetCode,
                                                                          int64_t quantity, int64_t offeringPrice) = 0;
    virtual Result<std::shared_ptr<MarketOrder>> MakeTokenBuyAcceptTxById(int32_t biddingId) = 0;
    virtual Result<std::shared_ptr<MarketOrder>> CancelTokenBuyById(int32_t biddingId) = 0;
    virtual Status Confirm() = 0;

    // A sale listing is pending; a taking is pending (it counts as a bid).
    virtual bool IsListing() const = 0;
    virtual bool IsBid() const = 0;

    virtual void AddToSuppressMap(const std::string& txHash) = 0;
    // A taking or fill undone: its listing or bid is shown again.
    virtual void RemoveFromSuppressMap(const std::string& txHash) = 0;
    virtual bool IsSuppressed(const std::string& txHash) const = 0;

    // Sends again the announcements of listings that went out without one.
    virtual void RetryPendingAnnouncements() = 0;
    // Wakes the service's retry task, which runs RetryPendingAnnouncements;
    // never waits (the world clock calls it at each new height).
    virtual void WakeAnnouncementRetry() = 0;

    // The overview of a location; none when its statistics cannot be read.
    virtual std::optional<TheMarketView> GetMarketView(const std::string& location) = 0;
    // At most 25 open listings, cheapest first, then at most 25 open bids,
    // lowest first; none for an unknown asset or token, or nothing open.
    virtual std::optional<std::vector<TheMarketTxItem>> GetMarketItemsView(const std::string& location,
                                                                           const std::string& assetCode) = 0;
    // None when there is no entry at all.
    virtual std::optional<ShopMarketTxView> GetGoldLotteryItemsView() = 0;
    virtual std::optional<ShopMarketTxView> GetSilverLotteryItemsView() = 0;
    virtual std::optional<ShopMarketTxView> GetStockItemsView() = 0;
    // Start-up: removes closed rows older than three days and the author's
    // rows; every failure is only logged.
    virtual void Cleanup() = 0;
};

// The process's market service, created on first use.
MarketService& Service();
// Installs a replacement (tests); null restores the process's own.
void setService(std::shared_ptr<MarketService> service);

// Registers, once per process, what undoing one of the player's own
// transactions means for the market (a taking's listing open again).
void registerOwnTxUndo();

// The service itself. Each preparing operation goes through prepare: the
// slots are emptied, the builder runs without the mutex held, and its order
// fills its slot; a builder's error comes back as ": " + its text.
class service final : public MarketService {
public:
    // The clock dates the overview's new lines and the clean-up's limit.
    explicit service(std::shared_ptr<const Clock> clock = systemClock()) : clock_(std::move(clock)) {
        registerOwnTxUndo();
    }

    using Builder = std::function<Result<std::shared_ptr<MarketOrder>>()>;
    Result<std::shared_ptr<MarketOrder>> prepare(const Builder& build);

    void NewOrder() override;
    Result<std::shared_ptr<MarketOrder>> MakeTokenSellFromAssetCode(const std::string& location,
                                                                   const std::string& assetCode, int64_t quantity,
                                                                   int64_t askingPrice) override;
    Result<std::shared_ptr<MarketOrder>> MakeTokenSellAcceptTxById(int32_t listingId) override;
    Result<std::shared_ptr<MarketOrder>> CancelTokenSellById(int32_t listingId) override;
    Result<std::shared_ptr<MarketOrder>> MakeTokenBuyFromAssetCode(const std::string& location,
                                                                  const std::string& assetCode, int64_t quantity,
                                                                  int64_t offeringPrice) override;
    Result<std::shared_ptr<MarketOrder>> MakeTokenBuyAcceptTxById(int32_t biddingId) override;
    Result<std::shared_ptr<MarketOrder>> CancelTokenBuyById(int32_t biddingId) override;
    Status Confirm() override;
    bool IsListing() const override;
    bool IsBid() const override;
    void AddToSuppressMap(const std::string& txHash) override;
    void RemoveFromSuppressMap(const std::string& txHash) override;
    bool IsSuppressed(const std::string& txHash) const override;
    void RetryPendingAnnouncements() override;
    void WakeAnnouncementRetry() override;
    std::optional<TheMarketView> GetMarketView(const std::string& location) override;
    std::optional<std::vector<TheMarketTxItem>> GetMarketItemsView(const std::string& location,
                                                                   const std::string& assetCode) override;
    std::optional<ShopMarketTxView> GetGoldLotteryItemsView() override;
    std::optional<ShopMarketTxView> GetSilverLotteryItemsView() override;
    std::optional<ShopMarketTxView> GetStockItemsView() override;
    void Cleanup() override;
    ~service() override;

    // Closing the row of a taken listing or a filled bid; failures are only logged.
    static void closeListing(int32_t id);
    static void closeBidding(int32_t id);
    static void reopenListing(int32_t id);

    // Takings sent without a memory-pool report count as done; each is
    // watched until the chain decides. When one of its coins was spent by
    // another transaction while the listing's covenant output is unspent,
    // the taking cannot confirm: the listing is shown open again. Runs at
    // each new height (with the announcement retry).
    void recheckUnreportedTakings();

private:
    ConfirmOutcome confirmTaken(MarketOrder& order);
    std::optional<ShopMarketTxView> lotteryView(const std::string& assetCode);

    std::shared_ptr<const Clock> clock_;

    mutable std::mutex mu_;  // guards pending_ and generation_
    std::array<std::shared_ptr<MarketOrder>, 6> pending_;
    uint64_t generation_ = 0;  // counts preparations, so a failed Confirm never displaces a newer order
    mutable std::mutex suppressMu_;
    std::unordered_set<std::string> suppressMap_;
    struct UnreportedTaking {
        int32_t listingId = 0;
        std::string listingTx;
        uint32_t listingIdx = 0;
        std::vector<std::pair<std::string, uint32_t>> coins;
    };
    std::mutex unreportedMu_;
    std::vector<UnreportedTaking> unreported_;
    bool unreportedLoaded_ = false;  // the stored pending takings joined the watch
    // Derives the watch from the stored pending takings once, so that one
    // sent before a stop is still decided after it.
    void loadUnreportedTakings(chainmote::PlayerWallet& wallet);
    std::mutex retryMu_;  // one announcement retry at a time
    std::mutex wakeMu_;   // guards retryWanted_ and retryTask_
    std::condition_variable_any wake_;
    bool retryWanted_ = false;
    std::jthread retryTask_;
};

class MarketTransactionRecord;

// A withdrawal of an own listing or bid: one transaction, stored and sent.
class RecordOrder final : public MarketOrder {
public:
    RecordOrder(OrderKind kind, std::shared_ptr<MarketTransactionRecord> record)
        : kind_(kind), record_(std::move(record)) {}
    OrderKind kind() const override { return kind_; }
    std::string ToJson() const override;
    ConfirmOutcome confirm() override;
    const MarketTransactionRecord& record() const { return *record_; }

private:
    OrderKind kind_;
    std::shared_ptr<MarketTransactionRecord> record_;
};

// Stores an own transaction record on one unit and commits, then sends it
// with the sync check; only a definite reject drops the rows again, and only
// then does the order stay pending. The rows carry the wallet's unsent note,
// so a taking or withdrawal whose process dies before the send is undone at
// the next start and its listing or bid stays open. A stored row without a positive id is
// refused before anything is sent. wrapSendError: a failed send answers
// ": " + the wallet's text (a taking's answer).
ConfirmOutcome storeAndSend(const chainmote::BaseTransaction& tx, bool wrapSendError = false);

}  // namespace tlk::market
