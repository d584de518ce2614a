// The draft and stock pages and the custom token form over a 1100 by 650
// window: the shop page with its page stack, the fixture draft and stock
// views in the store, the fake backend and a manual scheduler.
#pragma once

#include "dialogs/dialog_fixture.h"

#include "global_state_container.h"
#include "models/backend/shop_market_items.h"
#include "models/providers/error_provider.h"
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "widgets/moduls/shop/shop_info_bar.h"

#include <memory>
#include <string>
#include <vector>

namespace tlk::test {

namespace vp = models::providers::view_providers;
namespace ep = models::providers::error_provider;

// The views as the backend answers them: listing 17 first, then 5 and 9.
inline const char* kGoldView =
    R"({"assetCode":"gold-draft","assetImgUrl":"assets/constructs/golden-fish.png","assetLabel":"Golden draft",)"
    R"("items":[{"ID":17,"type":"GOLD-LOTTERY","txHash":"aa17","txDate":1725545100,"price":250000,)"
    R"("tokenQuantity":1,"stockQuantity":40},)"
    R"({"ID":5,"type":"GOLD-LOTTERY","txHash":"aa05","txDate":1725000000,"price":1200000,"tokenQuantity":3,)"
    R"("stockQuantity":-2},)"
    R"({"ID":9,"type":"GOLD-LOTTERY","txHash":"aa09","txDate":1726000000,"price":90000,"tokenQuantity":2,)"
    R"("stockQuantity":125}]})";
inline const char* kSilverView =
    R"({"assetCode":"silver-draft","assetImgUrl":"assets/constructs/golden-fish.png","assetLabel":"Silver draft",)"
    R"("items":[{"ID":21,"type":"SILVER-LOTTERY","txHash":"bb21","txDate":1725545100,"price":5000,)"
    R"("tokenQuantity":1,"stockQuantity":2}]})";
inline const char* kStockView =
    R"({"assetCode":"stock","assetImgUrl":"assets/constructs/08-share.png","assetLabel":"Stock",)"
    R"("items":[{"ID":17,"type":"STOCK","txHash":"cc17","txDate":1725545100,"price":700000,"tokenQuantity":10},)"
    R"({"ID":5,"type":"STOCK","txHash":"cc05","txDate":1725000000,"price":8000,"tokenQuantity":4},)"
    R"({"ID":9,"type":"STOCK","txHash":"cc09","txDate":1726000000,"price":65000,"tokenQuantity":25}]})";

class ShopListsFixture : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // A stale error or card from another test must not pass for this one's.
        errors().set(ep::Error{});
        read(widgets::moduls::shop::infoShopItemsProvider).set({});
        prefs().setShowSatoshi(true);
        fillView(vp::goldLotteryProvider, kGoldView);
        fillView(vp::silverLotteryProvider, kSilverView);
        fillView(vp::stockItemsProvider, kStockView);
        read(vp::marketItemsProvider)
            .fillMarketData(std::make_shared<std::vector<models::backend::market_items::MarketItems>>(
                models::backend::market_items::marketItemsFromJson(R"([{"ID":17},{"ID":3}])").value()));
    }

    void TearDown() override {
        prefs().setShowSatoshi(true);
        DialogFixture::TearDown();
    }

    static void fillView(const frontend::Provider<vp::ShopMarketItemsNotifier>& provider, const char* json) {
        read(provider).fillMarketData(std::make_shared<models::backend::shop_market_items::ShopMarketItems>(
            models::backend::shop_market_items::shopMarketItemsFromJson(json).value()));
    }
};

}  // namespace tlk::test
