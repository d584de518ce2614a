#include "widgets/moduls/achievement/meld_list_item.h"

#include "widgets/common_widgets/dialog_host.h"
#include "widgets/moduls/achievement/achievement_list_item.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>

namespace tlk::widgets::moduls::achievement {
namespace {

namespace cw = common_widgets;

constexpr int kMeldPadding = 6;

}  // namespace

const QColor MeldListItem::kMadeFill(0xFF, 0xE0, 0x82);

MeldListItem::MeldListItem(QString code, const QString& label, const QString& imagePath, bool made, bool meldable,
                           MeldAction meld, QWidget* parent)
    : QWidget(parent), code_(std::move(code)), made_(made), meldable_(meldable), meld_(std::move(meld)) {
    setObjectName("meld:" + code_);
    if (meldable_) setCursor(Qt::PointingHandCursor);
    content_ = new QWidget(this);
    content_->setObjectName("meldContent");
    auto* faded = new QGraphicsOpacityEffect(content_);
    faded->setOpacity(contentOpacity());
    content_->setGraphicsEffect(faded);
    picture_ = new cw::PictureView(imagePath, "meldPicture", content_);
    // The name stays out of the fading, which would take it below what
    // reads: a meld that cannot be made has it in a pale shade instead.
    label_ = tileLabel(label, "meldLabel", this,
                       contentOpacity() < 0.8 ? cw::GamePanel::kPaleText : cw::GamePanel::kText);
    infoButton_ = pinButton(this, code_, true);

    if (meldable_) {
        badge_ = new cw::PictureView("assets/icons/meld-active.png", "meldBadge", this);
        badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

double MeldListItem::contentOpacity() const { return made_ ? 1.0 : meldable_ ? 0.8 : 0.5; }

// The card leaves room above and right of it for the badge, which sits in
// the widget's top right corner over the card's, and below for its shadow.
QRect MeldListItem::cardRect() const {
    return rect().adjusted(0, kBadgeInset, -kBadgeInset - AchievementListItem::kShadowOffset,
                           -AchievementListItem::kShadowOffset);
}

void MeldListItem::resizeEvent(QResizeEvent*) {
    const QRect card = cardRect();
    const QRect inner = card.adjusted(kMeldPadding, kMeldPadding, -kMeldPadding, -kMeldPadding);
    content_->setGeometry(inner);
    const int pictureHeight = inner.height() * 7 / 10;
    picture_->setGeometry(0, 0, inner.width(), pictureHeight);
    label_->setGeometry(inner.x(), inner.y() + pictureHeight, inner.width(), inner.height() - pictureHeight);
    infoButton_->move(card.x() + 10, card.y() + 10);
    infoButton_->raise();
    if (badge_) {
        badge_->setGeometry(width() - kBadgeSize, 0, kBadgeSize, kBadgeSize);
        badge_->raise();
    }
}

void MeldListItem::paintEvent(QPaintEvent*) { paintTile(this, QRectF(cardRect()), made_ ? kMadeFill : Qt::white); }

// Taken here, so that a press on a tile never scrolls or reaches the list.
void MeldListItem::mousePressEvent(QMouseEvent* event) { event->accept(); }

void MeldListItem::mouseReleaseEvent(QMouseEvent* event) {
    if (meldable_ && meld_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        meld_(code_);
}

}  // namespace tlk::widgets::moduls::achievement
