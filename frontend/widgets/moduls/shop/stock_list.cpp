/*
 * Describes the stock listings page as data and hands it to the ListingPage constructor; the class
 * itself adds only its object name here.
 */
#include "widgets/moduls/shop/stock_list.h"

namespace tlk::widgets::moduls::shop {
namespace {

using models::backend::market_items::MarketItems;

ListingPage::Setup stockSetup() {
    constexpr Qt::Alignment centred = Qt::AlignCenter;
    constexpr Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    // The order of the columns matters: "Actions" comes fourth, at index 3, and kActionsColumn in
    // the header has to match it.
    return {.view = &models::providers::view_providers::stockItemsProvider,
            .draft = false,
            .columns = {{"Buy", &MarketItems::txDate},
                        {"Qty", &MarketItems::tokenQuantity, 30, centred, true},
                        {"Price", &MarketItems::price, 0, right, true},
                        {"Actions"}},
            .picture = "constructs/08-share.png",
            .title = "Stocks"};
}

}  // namespace

StockListDetail::StockListDetail(const QString& assetCode, const QString& tabKey, QWidget* parent)
    : ListingPage(assetCode, tabKey, stockSetup(), parent) {
    setObjectName("StockListDetail");
}

}  // namespace tlk::widgets::moduls::shop
