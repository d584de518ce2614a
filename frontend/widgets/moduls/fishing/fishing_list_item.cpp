#include "widgets/moduls/fishing/fishing_list_item.h"

#include "helper/image_cache.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tlk::widgets::moduls::fishing {
namespace {

namespace cw = common_widgets;

constexpr int kRadius = 20;
constexpr int kBorderWidth = 2;
constexpr int kShadowOffset = 2;

// The part of `image` that is not fully transparent; the whole image when
// nothing of it is.
QRect fishingItemOpaqueBounds(const QImage& image) {
    if (!image.hasAlphaChannel()) return image.rect();
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int left = argb.width(), top = argb.height(), right = -1, bottom = -1;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    return right < 0 ? image.rect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The fish, scaled up or down to fill its box with its aspect kept; a
// catch picture is much smaller than its tile, and the fish covers only part
// of its picture, so the clear margin around it is left out. The drawn
// rectangle is kept in the property "pictureRect" for the screens' tests.
class FishPicture : public QWidget {
public:
    explicit FishPicture(const QString& path)
        : image_(helper::InternalImageCache::instance().getCachedImage(path)->image()),
          source_(fishingItemOpaqueBounds(image_)) {
        setObjectName("picture");
        setProperty("path", path);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void resizeEvent(QResizeEvent*) override { setProperty("pictureRect", target()); }
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target(), image_, source_);
    }

private:
    QRect target() const {
        if (image_.isNull() || width() <= 0 || height() <= 0) return {};
        const QSize shown = source_.size().scaled(size(), Qt::KeepAspectRatio);
        return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    }

    QImage image_;
    QRect source_;  // the fish within the picture
};

// Texts shrink to fit down to this size, which still reads, and are cut with
// an ellipsis below it.
constexpr int kSmallestPoints = 9;
// Inside the card's round corners, so that neither fish nor text crosses
// its border.
constexpr QMargins kBodyMargins{10, 6, 10, 4};

cw::AutoSizeLabel* shrinkingText(const QString& text, const QString& name, Qt::Alignment alignment) {
    auto* label = new cw::AutoSizeLabel(text, 12, kSmallestPoints, 1);
    label->setObjectName(name);
    label->setFont(cw::dialogFont(12));
    label->setAlignment(alignment);
    // The text shrinks into its share of the tile rather than taking height
    // from the picture's box.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    return label;
}

}  // namespace

double entryRoom(const FishingContent& entry) {
    const double volume = entry.eventVolume.value_or(0);
    return volume > 0 ? static_cast<double>(entry.quantity.value_or(0)) * volume : 0.0;
}

FishingListItem::FishingListItem(const FishingContent& entry, ReleaseAction release, QWidget* parent)
    : QWidget(parent) {
    setObjectName("fishTile:" + QString::number(entry.eventId.value_or(0)));
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(kBodyMargins);
    column->setSpacing(0);
    // The tier at the top left and the fish beside it, in 6 tenths of the
    // height; the label and quantity below. Nothing lies over anything else.
    auto* top = new QHBoxLayout;
    top->setSpacing(2);
    // Clear of the release button over the card's top right corner.
    top->setContentsMargins(0, 0, kButtonSize - kButtonRight - kBodyMargins.right(), 0);
    auto* tier = shrinkingText("T" + QString::number(entry.eventTier.value_or(0)), "tier", Qt::AlignLeft | Qt::AlignTop);
    tier->setFixedWidth(QFontMetrics(cw::dialogFont(12)).horizontalAdvance("T00") + 2);
    top->addWidget(tier, 0);
    picture_ = new FishPicture(QString::fromStdString(entry.eventImageUrl.value_or("")));
    top->addWidget(picture_, 1);
    column->addLayout(top, 6);
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    row->addWidget(shrinkingText(QString::fromStdString(entry.eventLabel.value_or("")), "label",
                                 Qt::AlignLeft | Qt::AlignVCenter),
                   11);
    row->addWidget(shrinkingText(QString::number(entry.quantity.value_or(0)), "quantity",
                                 Qt::AlignRight | Qt::AlignVCenter),
                   2);
    column->addLayout(row, 4);

    auto* button = cw::imageButton("assets/buttons/close-x.png", kButtonSize, "releaseButton", this, kButtonSize);
    const std::int64_t id = entry.eventId.value_or(0);
    const double room = entryRoom(entry);
    // Queued: a release rebuilds the list, which deletes this tile and its
    // button, and must not do so while the button is still emitting.
    connect(
        button, &QPushButton::clicked, this,
        [release = std::move(release), id, room] {
            if (release) release(id, room);
        },
        Qt::QueuedConnection);
    button_ = button;
}

QRect FishingListItem::card() const {
    return rect().adjusted(0, kButtonAbove, -kButtonRight - kShadowOffset, -kShadowOffset);
}

void FishingListItem::resizeEvent(QResizeEvent*) {
    // The picture's box is 6 tenths of the body's height, whatever the
    // texts below would ask for.
    picture_->setFixedHeight((card().height() - kBodyMargins.top() - kBodyMargins.bottom()) * 6 / 10);
    body_->setGeometry(card());
    button_->setGeometry(width() - kButtonSize, 0, kButtonSize, kButtonSize);
    button_->raise();
}

void FishingListItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(card()).adjusted(kBorderWidth / 2.0, kBorderWidth / 2.0, -kBorderWidth / 2.0,
                                               -kBorderWidth / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 60));
    painter.drawRoundedRect(box.translated(kShadowOffset, kShadowOffset), kRadius, kRadius);
    painter.setPen(QPen(cw::GamePanel::kBorder, kBorderWidth));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(box, kRadius, kRadius);
}

}  // namespace tlk::widgets::moduls::fishing
