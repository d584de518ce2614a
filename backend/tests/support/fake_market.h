// A market service for tests of its callers: it records the arguments of
// each call and answers what the test scripted. Safe from any thread.
#pragma once

#include "market/market_service.h"

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace tlk::test {

class FakeMarketService final : public market::MarketService {
public:
    struct SellCall {
        std::string location, assetCode;
        int64_t quantity = 0, askingPrice = 0;
    };

    // Scripted answers.
    Result<std::shared_ptr<market::MarketOrder>> sellResult = fail("not scripted");
    Status confirmResult;
    bool listing = false, bid = false;

    void NewOrder() override {
        std::lock_guard g(mu_);
        ++newOrders;
    }
    Result<std::shared_ptr<market::MarketOrder>> MakeTokenSellFromAssetCode(const std::string& location,
                                                                           const std::string& assetCode,
                                                                           int64_t quantity,
                                                                           int64_t askingPrice) override {
        std::lock_guard g(mu_);
        sellCalls.push_back({location, assetCode, quantity, askingPrice});
        return sellResult;
    }
    Status Confirm() override {
        std::lock_guard g(mu_);
        ++confirms;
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
    void AddToSuppressMap(const std::string& txHash) override {
        std::lock_guard g(mu_);
        suppressed.insert(txHash);
    }
    bool IsSuppressed(const std::string& txHash) const override {
        std::lock_guard g(mu_);
        return suppressed.contains(txHash);
    }
    void RetryPendingAnnouncements() override {
        std::lock_guard g(mu_);
        ++retries;
    }

    void WakeAnnouncementRetry() override {
        std::lock_guard g(mu_);
        ++wakes;
    }

    // Recorded calls.
    std::vector<SellCall> sellCalls;
    int newOrders = 0, confirms = 0, retries = 0, wakes = 0;
    std::unordered_set<std::string> suppressed;

private:
    mutable std::mutex mu_;
};

}  // namespace tlk::test
