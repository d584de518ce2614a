// A market service for tests of its callers: it records the arguments of
// each call and answers what the test scripted. Safe from any thread.
#pragma once

#include "market/market_service.h"

#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tlk::test {

// Stands in for the market with no orders of its own: a test fills the result fields, runs the
// code that calls the service, then checks the recorded calls. Each order method locks the mutex,
// logs its arguments, updates the listing and bid flags and returns a copy of its scripted result.
// Confirm() clears the flags when it succeeds, and IsListing() and IsBid() report them. The lock
// covers the methods alone, so fields are to be set before and read after the calls of other
// threads.
class FakeMarketService final : public market::MarketService {
public:
    // Filled from brace lists in the order location, asset code, quantity, price, so the fields
    // must keep this order. Buy calls use it too.
    struct SellCall {
        std::string location, assetCode;
        int64_t quantity = 0, askingPrice = 0;
    };

    // Scripted answers.
    Result<std::shared_ptr<market::MarketOrder>> sellResult = fail("not scripted");
    // Results start as errors, so a call the test forgot to script fails with a telling message
    // instead of handing out a null order. A scripted result is not used up: repeated calls return
    // the same shared order until the test changes it.
    Result<std::shared_ptr<market::MarketOrder>> acceptResult = fail("not scripted");
    Result<std::shared_ptr<market::MarketOrder>> cancelResult = fail("not scripted");
    Result<std::shared_ptr<market::MarketOrder>> buyResult = fail("not scripted");
    Result<std::shared_ptr<market::MarketOrder>> buyAcceptResult = fail("not scripted");
    Result<std::shared_ptr<market::MarketOrder>> buyCancelResult = fail("not scripted");
    Status confirmResult;
    // A test may set these directly to start from a prepared order, but the next order method
    // overwrites them.
    bool listing = false, bid = false;
    // Views left empty make their getters return nullopt.
    std::optional<market::TheMarketView> marketView;
    std::optional<std::vector<market::TheMarketTxItem>> itemsView;
    std::optional<market::ShopMarketTxView> goldView, silverView, stockView;

    // Counts the call and leaves the listing and bid flags as they were.
    void NewOrder() override {
        std::lock_guard g(mu_);
        ++newOrders;
    }
    // The listing flag follows the scripted result: a failed sale leaves both flags false, even if
    // a listing was set before.
    Result<std::shared_ptr<market::MarketOrder>> MakeTokenSellFromAssetCode(const std::string& location,
                                                                           const std::string& assetCode,
                                                                           int64_t quantity,
                                                                           int64_t askingPrice) override {
        std::lock_guard g(mu_);
        sellCalls.push_back({location, assetCode, quantity, askingPrice});
        // As the service: a preparation empties the slots and fills its own.
        listing = sellResult.has_value();
        bid = false;
        return sellResult;
    }
    // With a listing set and a successful acceptResult, the flags go from listing to bid; with a
    // failed one both end false.
    Result<std::shared_ptr<market::MarketOrder>> MakeTokenSellAcceptTxById(int32_t listingId) override {
        std::lock_guard g(mu_);
        acceptCalls.push_back(listingId);
        // A pending taking counts as a bid.
        listing = false;
        bid = acceptResult.has_value();
        return acceptResult;
    }
    // Both flags are cleared whatever cancelResult holds, so a failed cancellation empties them
    // too.
    Result<std::shared_ptr<market::MarketOrder>> CancelTokenSellById(int32_t listingId) override {
        std::lock_guard g(mu_);
        cancelCalls.push_back(listingId);
        listing = bid = false;
        return cancelResult;
    }
    // The offer is stored in askingPrice. Neither flag is set here, even on success, so a test
    // that needs one must set it after this call.
    Result<std::shared_ptr<market::MarketOrder>> MakeTokenBuyFromAssetCode(const std::string& location,
                                                                          const std::string& assetCode,
                                                                          int64_t quantity,
                                                                          int64_t offeringPrice) override {
        std::lock_guard g(mu_);
        buyCalls.push_back({location, assetCode, quantity, offeringPrice});
        listing = bid = false;
        return buyResult;
    }
    Result<std::shared_ptr<market::MarketOrder>> MakeTokenBuyAcceptTxById(int32_t biddingId) override {
        std::lock_guard g(mu_);
        buyAcceptCalls.push_back(biddingId);
        listing = bid = false;
        return buyAcceptResult;
    }
    Result<std::shared_ptr<market::MarketOrder>> CancelTokenBuyById(int32_t biddingId) override {
        std::lock_guard g(mu_);
        buyCancelCalls.push_back(biddingId);
        listing = bid = false;
        return buyCancelResult;
    }
    // Failed attempts count as well. On failure the flags stay, so a caller that tries again still
    // finds its order.
    Status Confirm() override {
        std::lock_guard g(mu_);
        ++confirms;
        // As the service: a confirmed order leaves its slot.
        if (confirmResult) listing = bid = false;
        return confirmResult;
    }
    bool IsListing() const override {
        std::lock_guard g(mu_);
        return listing;
    }
    bool IsBid() const override {
        std::lock_guard g(mu_);
        return bid;
    }
    // The hashes form a set, so adding one twice has no further effect and a single removal undoes
    // both.
    void AddToSuppressMap(const std::string& txHash) override {
        std::lock_guard g(mu_);
        suppressed.insert(txHash);
    }
    void RemoveFromSuppressMap(const std::string& txHash) override {
        std::lock_guard g(mu_);
        suppressed.erase(txHash);
    }
    bool IsSuppressed(const std::string& txHash) const override {
        std::lock_guard g(mu_);
        return suppressed.contains(txHash);
    }
    // Counted apart from WakeAnnouncementRetry(), so a test can tell a direct retry from a mere
    // wake-up.
    void RetryPendingAnnouncements() override {
        std::lock_guard g(mu_);
        ++retries;
    }

    void WakeAnnouncementRetry() override {
        std::lock_guard g(mu_);
        ++wakes;
    }

    // The location is recorded even when no view is scripted and the answer is nullopt.
    std::optional<market::TheMarketView> GetMarketView(const std::string& location) override {
        std::lock_guard g(mu_);
        viewCalls.push_back(location);
        return marketView;
    }
    std::optional<std::vector<market::TheMarketTxItem>> GetMarketItemsView(const std::string& location,
                                                                           const std::string& assetCode) override {
        std::lock_guard g(mu_);
        itemsCalls.emplace_back(location, assetCode);
        return itemsView;
    }
    // This getter and the silver and stock ones record nothing, so a test can check their answers
    // but not that they were called.
    std::optional<market::ShopMarketTxView> GetGoldLotteryItemsView() override {
        std::lock_guard g(mu_);
        return goldView;
    }
    std::optional<market::ShopMarketTxView> GetSilverLotteryItemsView() override {
        std::lock_guard g(mu_);
        return silverView;
    }
    std::optional<market::ShopMarketTxView> GetStockItemsView() override {
        std::lock_guard g(mu_);
        return stockView;
    }
    void Cleanup() override {
        std::lock_guard g(mu_);
        ++cleanups;
    }

    // Recorded calls.
    std::vector<SellCall> sellCalls;
    // An id is logged before the result is returned, so failed calls appear here too, in call
    // order.
    std::vector<int32_t> acceptCalls, cancelCalls;  // listing ids
    std::vector<SellCall> buyCalls;                 // the price is the offer
    std::vector<int32_t> buyAcceptCalls, buyCancelCalls;  // bid ids
    std::vector<std::string> viewCalls;                           // locations
    std::vector<std::pair<std::string, std::string>> itemsCalls;  // location, asset code
    int newOrders = 0, confirms = 0, retries = 0, wakes = 0, cleanups = 0;
    // Holds the hashes suppressed at the moment, not a history: a removed one leaves no trace.
    std::unordered_set<std::string> suppressed;

private:
    // Mutable so that the const queries can lock it. It is not recursive, so a method holding it
    // must not call another locking method of this class.
    mutable std::mutex mu_;
};

}  // namespace tlk::test
