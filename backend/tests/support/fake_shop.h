// A shop service for tests of its callers: it records the arguments of each
// call and answers what the test scripted. Safe from any thread.
#pragma once

#include "shop/shop_service.h"

#include <mutex>
#include <string>
#include <vector>

namespace tlk::test {

// Each override locks, records its arguments and returns a copy of a scripted member; no call
// changes a later answer. The public members are not locked when a test touches them directly, so
// set the answers before other threads call in and read the records once those have finished.
class FakeShopService final : public shop::ShopService {
public:
    // Scripted answers.
    shop::ShopItemView shopView;
    // Fails until scripted, so a test that forgot to set it sees an error instead of an empty
    // item.
    Result<tdb::models::DbShopCatalog> catalogItem = fail("not scripted");
    // The answer of OpenNewOrder, AddOrderItem(s) and RemoveOrderItem.
    Result<tdb::models::DbSalesOrder> order = fail("not scripted");
    // Unlike the results above, these start as success, so confirming and paying with ore work
    // unscripted.
    Status confirmAnswer;
    Status oreAnswer;

    shop::ShopItemView GetShopView() override {
        std::lock_guard g(mu_);
        ++viewCalls;
        return shopView;
    }
    Result<tdb::models::DbShopCatalog> GetShopCatalogItem(const std::string& code) override {
        std::lock_guard g(mu_);
        catalogCalls.push_back(code);
        return catalogItem;
    }
    Result<tdb::models::DbSalesOrder> OpenNewOrder(const std::optional<tdb::models::DbPlayer>& player) override {
        std::lock_guard g(mu_);
        openCalls.push_back(player ? player->ID : 0);
        return order;
    }
    Result<tdb::models::DbSalesOrder> AddOrderItem(const std::string& code, int64_t quantity) override {
        std::lock_guard g(mu_);
        // Recorded before answering, so calls that get an error are listed too.
        addCalls.push_back({code, quantity});
        return order;
    }
    Result<tdb::models::DbSalesOrder> AddOrderItems(const std::vector<shop::OrderItemRequest>& items) override {
        std::lock_guard g(mu_);
        // Shares the list with single adds, one entry per item: one single add and a batch of
        // three leave four entries, and an empty batch leaves no trace.
        addCalls.insert(addCalls.end(), items.begin(), items.end());
        return order;
    }
    Result<tdb::models::DbSalesOrder> RemoveOrderItem(const std::string& code) override {
        std::lock_guard g(mu_);
        removeCalls.push_back(code);
        return order;
    }
    Status ConfirmOrder() override {
        std::lock_guard g(mu_);
        ++confirmCalls;
        return confirmAnswer;
    }
    Status BuyItemWithOre(const std::string& code) override {
        std::lock_guard g(mu_);
        oreCalls.push_back(code);
        return oreAnswer;
    }

    // Recorded calls.
    int viewCalls = 0;
    std::vector<std::string> catalogCalls;
    std::vector<int32_t> openCalls;  // the player's ID, 0 without one
    std::vector<shop::OrderItemRequest> addCalls;
    std::vector<std::string> removeCalls;
    int confirmCalls = 0;
    std::vector<std::string> oreCalls;

private:
    std::mutex mu_;
};

}  // namespace tlk::test
