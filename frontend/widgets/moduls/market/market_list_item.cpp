#include "widgets/moduls/market/market_list_item.h"

#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/count_badge.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::market {
namespace {

namespace cw = common_widgets;

QLabel* lineLabel(const QString& text, int points, const QString& objectName) {
    QLabel* label = cw::plainLabel(text, cw::dialogFont(points, true), Qt::AlignCenter, objectName);
    label->setWordWrap(false);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, cw::GamePanel::kText);
    label->setPalette(palette);
    return label;
}

}  // namespace

MarketListItem::MarketListItem(QString code, QString type, OpenAction open, const QString& imagePath,
                               const QString& label, Options options, QWidget* parent)
    : QWidget(parent), code_(std::move(code)), type_(std::move(type)), open_(std::move(open)),
      options_(std::move(options)) {
    setObjectName("marketListItem");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kBorder + 6, kBadgeAbove + kBorder + 4, kBadgeBeyond + kShadowOffset + kBorder + 6,
                               kShadowOffset + kBorder + 2);
    column->setSpacing(0);
    column->addWidget(new cw::PictureView(imagePath, "tilePicture"), 1);

    auto* lower = new QVBoxLayout;
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(0);
    label_ = new cw::AutoSizeLabel(label, 13, 11, 1);
    label_->setObjectName("tileLabel");
    label_->setFont(cw::dialogFont(13, true));
    label_->setAlignment(Qt::AlignCenter);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, cw::GamePanel::kText);
    label_->setPalette(palette);
    lower->addWidget(label_);
    if (options_.showCounters) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        sellCounter_ = lineLabel(QString(), 13, "sellCounter");
        buyCounter_ = lineLabel(QString(), 13, "buyCounter");
        row->addWidget(sellCounter_, 1);
        row->addWidget(buyCounter_, 1);
        lower->addLayout(row);
    }
    if (options_.showPrice) lower->addWidget(lineLabel("1 BCH", 12, "priceLine"));
    if (options_.onlySellOrBuy) {
        oneCounter_ = lineLabel(QString(), 12, "oneCounter");
        lower->addWidget(oneCounter_);
    }
    lower->addStretch(1);
    column->addLayout(lower, 1);

    showCounts();
    makeBadge();
}

QString MarketListItem::label() const { return label_->text(); }

QString MarketListItem::oneCounterText(std::int64_t listingCount, std::int64_t biddingCount) {
    if (listingCount != 0) return "B:" + QString::number(listingCount);
    if (biddingCount != 0) return "S:" + QString::number(biddingCount);
    return {};
}

void MarketListItem::setCounts(std::int64_t listingCount, std::int64_t biddingCount, bool isNew) {
    const bool recencyChanged = isNew != options_.isNew;
    if (!recencyChanged && listingCount == options_.listingCount && biddingCount == options_.biddingCount) return;
    options_.listingCount = listingCount;
    options_.biddingCount = biddingCount;
    options_.isNew = isNew;
    showCounts();
    if (recencyChanged) {
        // The badge's colours are fixed when it is made.
        delete badge_;
        makeBadge();
    } else {
        badge_->setCount(listingCount + biddingCount);
    }
}

void MarketListItem::showCounts() {
    if (sellCounter_) sellCounter_->setText("S:" + QString::number(options_.biddingCount));
    if (buyCounter_) buyCounter_->setText("B:" + QString::number(options_.listingCount));
    if (oneCounter_) oneCounter_->setText(oneCounterText(options_.listingCount, options_.biddingCount));
}

void MarketListItem::makeBadge() {
    cw::BadgeLook look = options_.isNew ? cw::BadgeLook{} : cw::amberBadge();
    look.points = kBadgePoints;
    // The tile's own corner is the badge's: the card lies inside by the
    // badge's offsets.
    badge_ = new cw::CountBadge(this, Qt::TopRightCorner, QPoint(0, 0), look);
    badge_->setObjectName("tileBadge");
    badge_->setCount(options_.listingCount + options_.biddingCount);
}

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

void MarketListItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(kBorder / 2.0, kBadgeAbove + kBorder / 2.0,
                                                -kBadgeBeyond - kShadowOffset - kBorder / 2.0,
                                                -kShadowOffset - kBorder / 2.0);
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
