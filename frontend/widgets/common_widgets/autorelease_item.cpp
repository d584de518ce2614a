#include "widgets/common_widgets/autorelease_item.h"

#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tlk::widgets::common_widgets {

namespace {

constexpr int kRadius = 20;
constexpr int kBorder = 2;
constexpr int kShadow = 4;
constexpr int kBadgeSize = 30;
constexpr int kBadgeOut = 8;  // beyond the card's top right corner
constexpr int kPictureSize = 35;
const QColor kLightAmber(0xFF, 0xE0, 0x82);

}  // namespace

AutoReleaseItem::AutoReleaseItem(const QString& code, const QString& label, const QString& image, bool isSet,
                                 Tapped tapped, QWidget* parent)
    : QWidget(parent), code_(code), set_(isSet), tapped_(std::move(tapped)) {
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kBorder + 6, kBadgeOut + kBorder + 4, kBadgeOut + kBorder + 6, kShadow + kBorder + 2);
    layout->setSpacing(8);
    layout->addStretch(1);
    auto* picture = new PictureView(image, "picture");
    picture->setFixedSize(kPictureSize, kPictureSize);
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    // A long label shrinks a little, then ends in "…".
    auto* text = new AutoSizeLabel(label, 12, 9, 1);
    text->setObjectName("label");
    text->setFont(dialogFont(12, true));
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(text);
    layout->addStretch(1);
    if (set_) {
        auto* badge = new PictureView("assets/icons/auto-release-active.png", "badge", this);
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge_ = badge;
    }
}

QRect AutoReleaseItem::cardRect() const {
    return rect().adjusted(kBorder / 2, kBadgeOut + kBorder / 2, -kBadgeOut, -kShadow - kBorder / 2);
}

void AutoReleaseItem::resizeEvent(QResizeEvent*) {
    if (!badge_) return;
    const QRect card = cardRect();
    badge_->setGeometry(card.right() + kBadgeOut - kBadgeSize + 1, card.top() - kBadgeOut, kBadgeSize, kBadgeSize);
    badge_->raise();
}

void AutoReleaseItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    QPainterPath shape;
    shape.addRoundedRect(card, kRadius, kRadius);
    p.fillPath(shape.translated(kShadow, kShadow), GamePanel::kShadow);
    p.setPen(QPen(GamePanel::kBorder, kBorder));
    p.setBrush(set_ ? kLightAmber : QColor(Qt::white));
    p.drawPath(shape);
}

// Taken here, so that the press does not travel on to the dialog's barrier.
void AutoReleaseItem::mousePressEvent(QMouseEvent* event) { event->accept(); }

void AutoReleaseItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && cardRect().contains(event->position().toPoint()) && tapped_)
        tapped_(*this);
}

}  // namespace tlk::widgets::common_widgets
