#include "shop/shop_service.h"

#include <mutex>

namespace tlk::shop {
namespace {

std::mutex serviceMu;
std::shared_ptr<ShopService> installed;

}  // namespace

ShopService& Service() {
    std::lock_guard lock(serviceMu);
    if (!installed) installed = std::make_shared<shopService>();
    // The process's service lives to the end; a test's lives until replaced.
    return *installed;
}

void setService(std::shared_ptr<ShopService> s) {
    std::lock_guard lock(serviceMu);
    installed = std::move(s);
}

}  // namespace tlk::shop
