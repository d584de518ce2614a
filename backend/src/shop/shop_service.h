// The shop's process-wide service: what the shop exports ask of the shop.
// Service() creates the process's own on first use; tests install theirs
// with setService. Every member may be called from any thread.
#pragma once

#include "base/result.h"
#include "shop/shop_view.h"

#include <memory>
#include <string>

namespace tlk::shop {

class ShopService {
public:
    virtual ~ShopService() = default;

    virtual ShopItemView GetShopView() = 0;
    virtual Result<tdb::models::DbShopCatalog> GetShopCatalogItem(const std::string& code) = 0;
};

// The service itself, over the table caches.
class shopService final : public ShopService {
public:
    ShopItemView GetShopView() override { return shop::GetShopView(); }
    Result<tdb::models::DbShopCatalog> GetShopCatalogItem(const std::string& code) override {
        return shop::GetShopCatalogItem(code);
    }
};

// The process's shop service, created on first use.
ShopService& Service();
// Installs a replacement (tests); null restores the process's own.
void setService(std::shared_ptr<ShopService> service);

}  // namespace tlk::shop
