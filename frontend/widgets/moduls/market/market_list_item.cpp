/*
 * Builds, lays out and paints one asset tile and turns a click on it into a call of the open
 * action. The constructor decides once which text rows exist and records them in lines_, and
 * resizeEvent places whatever it finds there. The figures on show live in options_ and
 * countsKnown_: setCounts and setCountsKnown change these first, then rewrite labels and badge
 * from them.
 */
#include "widgets/moduls/market/market_list_item.h"

#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/count_badge.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tlk::widgets::moduls::market {
namespace {

namespace cw = common_widgets;

// Wrapping is off because a row has room for one line of text; the label starts empty and the
// caller fills it.
QLabel* lineLabel(int points, const QString& objectName, QWidget* parent) {
    QLabel* label = cw::plainLabel(QString(), cw::dialogFont(points, true), Qt::AlignCenter, objectName, parent);
    label->setWordWrap(false);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, cw::GamePanel::kText);
    label->setPalette(palette);
    return label;
}

}  // namespace

// The label row is added unconditionally, so lines_ is never empty and resizeEvent can divide by
// its size. Rows appear from top to bottom in the order they are pushed. Counters that were not
// asked for stay null, which showCounts tests.
MarketListItem::MarketListItem(QString code, QString type, OpenAction open, const QString& imagePath,
                               const QString& label, Options options, QWidget* parent)
    : QWidget(parent), code_(std::move(code)), type_(std::move(type)), open_(std::move(open)),
      options_(std::move(options)) {
    setObjectName("marketListItem");
    picture_ = new cw::PictureView(imagePath, "tilePicture", this);
    label_ = new cw::AutoSizeLabel(label, 13, 11, 1, this);
    label_->setObjectName("tileLabel");
    label_->setFont(cw::dialogFont(13, true));
    label_->setAlignment(Qt::AlignCenter);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, cw::GamePanel::kText);
    label_->setPalette(palette);
    lines_.push_back({label_});
    if (options_.showCounters) {
        sellCounter_ = lineLabel(13, "sellCounter", this);
        buyCounter_ = lineLabel(13, "buyCounter", this);
        lines_.push_back({sellCounter_, buyCounter_});
    }
    if (options_.showPrice) {
        QLabel* price = lineLabel(12, "priceLine", this);
        price->setText("1 BCH");
        lines_.push_back({price});
    }
    if (options_.onlySellOrBuy) {
        oneCounter_ = lineLabel(12, "oneCounter", this);
        lines_.push_back({oneCounter_});
    }
    showCounts();
    makeBadge();
}

QString MarketListItem::label() const { return label_->text(); }

// Listings win when both counts are set: 2 listings and 5 bids give "B:2", 0 and 5 give "S:5".
QString MarketListItem::oneCounterText(std::int64_t listingCount, std::int64_t biddingCount) {
    if (listingCount != 0) return "B:" + QString::number(listingCount);
    if (biddingCount != 0) return "S:" + QString::number(biddingCount);
    return {};
}

void MarketListItem::setCounts(std::int64_t listingCount, std::int64_t biddingCount, bool isNew) {
    const bool recencyChanged = isNew != options_.isNew;
    if (!recencyChanged && listingCount == options_.listingCount && biddingCount == options_.biddingCount) return;
    // Stored before anything is redrawn, because showCounts, makeBadge and showBadgeCount read
    // options_. While the counts are unknown the new numbers are kept here and "-" stays on show.
    options_.listingCount = listingCount;
    options_.biddingCount = biddingCount;
    options_.isNew = isNew;
    showCounts();
    if (recencyChanged) {
        // The badge's colours are fixed when it is made.
        delete badge_;
        makeBadge();
    } else {
        showBadgeCount();
    }
}

void MarketListItem::setCountsKnown(bool known) {
    if (known == countsKnown_) return;
    countsKnown_ = known;
    showCounts();
    showBadgeCount();
}

// An unknown count is no zero: the badge says so as the counters do, rather
// than add up counts the market has not read yet.
void MarketListItem::showBadgeCount() {
    if (countsKnown_) badge_->setCount(options_.listingCount + options_.biddingCount);
    else badge_->setBadgeText("-");
}

void MarketListItem::showCounts() {
    const auto count = [this](std::int64_t n) { return countsKnown_ ? QString::number(n) : QString("-"); };
    if (sellCounter_) sellCounter_->setText("S:" + count(options_.biddingCount));
    if (buyCounter_) buyCounter_->setText("B:" + count(options_.listingCount));
    // The lone counter goes blank instead of showing "-", since even its prefix depends on the
    // counts.
    if (oneCounter_)
        oneCounter_->setText(countsKnown_ ? oneCounterText(options_.listingCount, options_.biddingCount) : QString());
}

// Overwrites badge_, so an earlier badge must be deleted first; showBadgeCount uses the pointer
// and has to come after the assignment.
void MarketListItem::makeBadge() {
    cw::BadgeLook look = options_.isNew ? cw::BadgeLook{} : cw::amberBadge();
    look.points = kBadgePoints;
    // The tile's own corner is the badge's: the card lies inside by the
    // badge's offsets.
    badge_ = new cw::CountBadge(this, Qt::TopRightCorner, QPoint(0, 0), look);
    badge_->setObjectName("tileBadge");
    showBadgeCount();
}

// Every press sets the flag anew, so pressing another button while the left one is held calls the
// click off. The release comes to this tile even when the pointer has left it, hence the rect()
// test there.
void MarketListItem::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void MarketListItem::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (!click || !open_) return;
    // The action may replace the screen's tiles, this one too: it runs on
    // copies.
    const OpenAction open = open_;
    open(QString(code_), QString(type_), QString(options_.locationCode));
}

// The pen runs centred on this rectangle's edge, so half the border is kept free on each side. In
// a tile of 200 by 180 the card spans (1, 9) to (192, 176): 8 + 1 off the top, 4 + 3 + 1 off the
// right, 3 + 1 off the bottom.
QRectF MarketListItem::card() const {
    return QRectF(rect()).adjusted(kBorder / 2.0, kBadgeAbove + kBorder / 2.0,
                                   -kBadgeBeyond - kShadowOffset - kBorder / 2.0, -kShadowOffset - kBorder / 2.0);
}

void MarketListItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Two equal halves: the picture above, the lines below in equal rows,
    // each row's cells side by side. A line taller than its row is centred
    // on it: the font's line height is far above its letters' height.
    const QRect inner = card().adjusted(kBorder + 8, kBorder + 3, -kBorder - 8, -kBorder - 6).toRect();
    const int half = inner.height() / 2;
    picture_->setGeometry(inner.x(), inner.y(), inner.width(), half);
    // With an inner height of 121 the picture gets 60 and two rows get 61 / 2 = 30 each; the odd
    // pixel stays empty at the bottom.
    const int rowHeight = (inner.height() - half) / static_cast<int>(lines_.size());
    for (std::size_t row = 0; row < lines_.size(); ++row) {
        const int cells = static_cast<int>(lines_[row].size());
        const int y = inner.y() + half + static_cast<int>(row) * rowHeight;
        for (int cell = 0; cell < cells; ++cell) {
            // Multiplying before dividing makes neighbours share an edge: two cells in a width of
            // 101 take 0 to 50 and 50 to 101.
            const int left = inner.x() + inner.width() * cell / cells;
            const int right = inner.x() + inner.width() * (cell + 1) / cells;
            lines_[row][static_cast<std::size_t>(cell)]->setGeometry(left, y, right - left, rowHeight);
        }
    }
}

void MarketListItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = this->card();
    // The shadow is painted first so that the white card covers all of it but the offset strip;
    // the outline comes last, or the fill would hide its inner half.
    QPainterPath shadow;
    shadow.addRoundedRect(card.translated(kShadowOffset, kShadowOffset), kRadius, kRadius);
    p.fillPath(shadow, cw::GamePanel::kShadow);
    QPainterPath path;
    path.addRoundedRect(card, kRadius, kRadius);
    p.fillPath(path, Qt::white);
    p.setPen(QPen(cw::GamePanel::kBorder, kBorder));
    p.drawPath(path);
}

}  // namespace tlk::widgets::moduls::market
