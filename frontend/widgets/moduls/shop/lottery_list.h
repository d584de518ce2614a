// LotteryListDetail: the page of the gold or the silver draft's listings,
// opened from the shop screen's draft tiles. It shows the gold draft for the
// tab key "GOLD-LOTTERY" and the silver draft for any other key, under the
// view's own picture and label; its review is headed as a draft.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/moduls/shop/listing_page.h"

namespace tlk::widgets::moduls::shop {

class LotteryListDetail : public ListingPage {
    Q_OBJECT

public:
    static constexpr int kActionsColumn = 4;

    LotteryListDetail(const QString& assetCode, const QString& tabKey, QWidget* parent = nullptr);

    frontend::Observable<int>& columnIndexProvider() { return sortColumn_; }
    frontend::Observable<bool>& isAscendingProvider() { return ascending_; }
};

}  // namespace tlk::widgets::moduls::shop
