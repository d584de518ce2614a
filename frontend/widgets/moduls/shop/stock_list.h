// StockListDetail: the page of the game stocks' listings, opened from the
// shop screen's stock tile. It always shows the stock view, under the share
// picture and the title "Stocks"; its review is headed as a purchase.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/moduls/shop/listing_page.h"

namespace tlk::widgets::moduls::shop {

class StockListDetail : public ListingPage {
    Q_OBJECT

public:
    static constexpr int kActionsColumn = 3;

    StockListDetail(const QString& assetCode, const QString& tabKey, QWidget* parent = nullptr);

    frontend::Observable<int>& sortColumnIndex() { return sortColumn_; }
    frontend::Observable<bool>& isAscendingProvider() { return ascending_; }
};

}  // namespace tlk::widgets::moduls::shop
