// MarketListItem: the tile of one asset on the market screen, and the
// shop's draft, stock and custom-token tile. A white card whose upper half is
// the asset's picture and whose lower half holds its label and, as asked,
// the counters "S:" (second counter) and "B:" (first counter), the price
// line "1 BCH", or one counter alone. A badge over the card's top right
// corner counts both counters together; it is red while the asset has
// recent entries, amber otherwise, and hidden at 0. A click anywhere calls
// the open action with the tile's code, type and location code.
//
// The tile keeps only what it shows: the screens update its counters in
// place (setCounts) when a new view arrives, so a tile on screen is not
// made again for every poll.
//
// Threads: the GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;

namespace tlk::widgets::common_widgets {
class AutoSizeLabel;
class CountBadge;
class PictureView;
}  // namespace tlk::widgets::common_widgets

namespace tlk::widgets::moduls::market {

// The named fields of the tile, with their defaults.
struct MarketListItemOptions {
    std::int64_t listingCount = 0;
    std::int64_t biddingCount = 0;
    bool showCounters = true;
    bool showPrice = false;
    QString locationCode;  // empty: none
    bool isNew = false;
    bool onlySellOrBuy = false;
};

class MarketListItem : public QWidget {
    Q_OBJECT

public:
    // Called with (code, type, location code) on a click.
    using OpenAction = std::function<void(const QString& code, const QString& type, const QString& locationCode)>;

    using Options = MarketListItemOptions;

    static constexpr int kRadius = 30;
    static constexpr int kBorder = 2;
    static constexpr int kShadowOffset = 3;
    // The badge stands this far above the card and beyond its right edge;
    // the tile keeps that room free so that the badge is not cut off.
    static constexpr int kBadgeAbove = 8;
    static constexpr int kBadgeBeyond = 4;
    static constexpr int kBadgePoints = 11;

    MarketListItem(QString code, QString type, OpenAction open, const QString& imagePath, const QString& label,
                   Options options = {}, QWidget* parent = nullptr);

    const QString& code() const { return code_; }
    const QString& type() const { return type_; }
    const Options& options() const { return options_; }
    QString label() const;

    // Shows new counts and recency; changes nothing when they are the same.
    void setCounts(std::int64_t listingCount, std::int64_t biddingCount, bool isNew);
    // While the wallet waits for its sync the chain's listings and bids are
    // not known: the counters show "-" instead of a number.
    void setCountsKnown(bool known);
    bool countsKnown() const { return countsKnown_; }

    // The one-counter text for the counts ("B:n", else "S:n", else "").
    static QString oneCounterText(std::int64_t listingCount, std::int64_t biddingCount);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The white card, inside the room kept for the badge and the shadow.
    QRectF card() const;
    void showCounts();
    void showBadgeCount();
    void makeBadge();

    QString code_;
    QString type_;
    OpenAction open_;
    Options options_;
    common_widgets::PictureView* picture_;
    common_widgets::AutoSizeLabel* label_;
    QLabel* sellCounter_ = nullptr;
    QLabel* buyCounter_ = nullptr;
    QLabel* oneCounter_ = nullptr;
    common_widgets::CountBadge* badge_ = nullptr;
    // The lower half's rows, top to bottom, each of one or two cells.
    std::vector<std::vector<QWidget*>> lines_;
    bool pressed_ = false;
    bool countsKnown_ = true;
};

}  // namespace tlk::widgets::moduls::market
