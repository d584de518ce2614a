/*
 * Sets up the gold or silver draft page: it picks the view's provider by tab key and describes the
 * table's columns, then leaves listing, sorting and buying to ListingPage. The Actions column has
 * no sort key, so clicking it changes only the sort mark.
 */
#include "widgets/moduls/shop/lottery_list.h"

namespace tlk::widgets::moduls::shop {
namespace {

namespace vp = models::providers::view_providers;
using models::backend::market_items::MarketItems;

ListingPage::Setup lotterySetup(const QString& tabKey) {
    constexpr Qt::Alignment centred = Qt::AlignCenter;
    constexpr Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    // The order here fixes each column's index: Actions must stay fifth for kActionsColumn, 4, to
    // hold.
    return {.view = tabKey == "GOLD-LOTTERY" ? &vp::goldLotteryProvider : &vp::silverLotteryProvider,
            .draft = true,
            .columns = {{"Buy", &MarketItems::txDate},
                        {"Qty", &MarketItems::tokenQuantity, 30, centred, true},
                        {"Stocks included", &MarketItems::stockQuantity, 125, centred, true},
                        {"Price", &MarketItems::price, 0, right, true},
                        {"Actions"}}};
}

}  // namespace

LotteryListDetail::LotteryListDetail(const QString& assetCode, const QString& tabKey, QWidget* parent)
    : ListingPage(assetCode, tabKey, lotterySetup(tabKey), parent) {
    setObjectName("LotteryListDetail");
}

}  // namespace tlk::widgets::moduls::shop
