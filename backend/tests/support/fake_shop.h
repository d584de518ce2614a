// A shop service for tests of its callers: it records the arguments of each
// call and answers what the test scripted. Safe from any thread.
#pragma once

#include "shop/shop_service.h"

#include <mutex>
#include <string>
#include <vector>

namespace tlk::test {

class FakeShopService final : public shop::ShopService {
public:
    // Scripted answers.
    shop::ShopItemView shopView;
    Result<tdb::models::DbShopCatalog> catalogItem = fail("not scripted");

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

    // Recorded calls.
    int viewCalls = 0;
    std::vector<std::string> catalogCalls;

private:
    std::mutex mu_;
};

}  // namespace tlk::test
