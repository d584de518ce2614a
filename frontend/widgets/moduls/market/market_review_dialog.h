// The review of taking another player's market entry: what the prepared
// transaction costs or earns, shown before it is sent. Confirm sends the
// pending market order in a worker behind the wait dialog; the review then
// closes with "" when it was sent, or closes with no value and raises the
// failure's text. Cancel and a click beside it close it with no value and
// send nothing. The review closes by its own handle, so a dialog that opened
// meanwhile (an achievement, a delivery) stays. It plays no sound and changes
// no provider.
//
// Threads: the GUI thread only.
#pragma once

#include "models/backend/market_items.h"
#include "models/backend/market_view_data.h"
#include "models/backend/shop_market_items.h"
#include "models/backend/token_sale_accept_tx.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

namespace tlk::widgets::moduls::market {

inline constexpr QSize kReviewDialogSize{550, 500};
inline constexpr int kReviewDescriptionLines = 8;

// What a review shows of the asset and the entry, whichever records they
// come from.
struct ReviewRecords {
    QString picture;
    QString label;
    QString description;
    std::int64_t tier = 0;
    double volume = 0;
    QString txHash;
    std::int64_t txDate = 0;
    std::int64_t quantity = 0;
};
ReviewRecords reviewRecords(const models::backend::market_view_data::MarketViewItem& asset,
                            const models::backend::market_items::MarketItems& entry);
ReviewRecords reviewRecords(const models::backend::shop_market_items::ShopMarketItems& asset,
                            const models::backend::market_items::MarketItems& entry);

// The figures row: each a caption and an amount already formatted.
using ReviewFigures = std::vector<std::pair<QString, QString>>;

common_widgets::OverlayDialog* openReviewDialog(QWidget* context, const QString& title,
                                                const ReviewRecords& records, const ReviewFigures& figures);

// `text` cut to at most `lines` lines of `width` pixels in `font`, the last
// kept line ending in "…" when something was cut.
QString elidedToLines(const QString& text, const QFont& font, int width, int lines);

}  // namespace tlk::widgets::moduls::market
