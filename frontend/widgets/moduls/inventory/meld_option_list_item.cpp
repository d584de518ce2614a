/*
 * Draws one meld card and turns a left click on it into a call of `onSelect_` with the meld code.
 * The constructor makes picture and name as separate children, resizeEvent places them inside the
 * painted card, and paintEvent draws the shadow, the white face and the border behind them. The
 * enabled flag passed in decides the cursor, the fading, the name's colour and whether a click
 * counts.
 */
#include "widgets/moduls/inventory/meld_option_list_item.h"

#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tlk::widgets::moduls::inventory {
namespace {

namespace cw = common_widgets;

constexpr int kPadding = 8;

}  // namespace

MeldOptionListItem::MeldOptionListItem(QString meldCode, const QString& label, const QString& imagePath,
                                       bool enabled, MeldSelectAction onSelect, QWidget* parent)
    : QWidget(parent), meldCode_(std::move(meldCode)), enabled_(enabled), onSelect_(std::move(onSelect)) {
    setObjectName("meldOption:" + meldCode_);
    if (enabled_) setCursor(Qt::PointingHandCursor);
    content_ = new QWidget(this);
    content_->setObjectName("meldOptionContent");
    if (!enabled_) {
        // The effect covers `content_` and its children, so the picture fades while the card's
        // face and the name do not. The widget takes ownership of the effect.
        auto* faded = new QGraphicsOpacityEffect(content_);
        faded->setOpacity(0.5);
        content_->setGraphicsEffect(faded);
    }
    picture_ = new cw::PictureView(imagePath, "meldOptionPicture", content_);
    // The name stays out of the fading, which would take it below what
    // reads: a meld that cannot be chosen has it in a pale shade instead.
    auto* name = new cw::AutoSizeLabel(label, 12, 11, 2, this);
    name->setObjectName("meldOptionLabel");
    name->setFont(cw::dialogFont(12, true));
    name->setAlignment(Qt::AlignCenter);
    QPalette palette = name->palette();
    palette.setColor(QPalette::WindowText, enabled_ ? cw::GamePanel::kText : cw::GamePanel::kPaleText);
    name->setPalette(palette);
    label_ = name;
}

// Fixed shares of the card: the picture seven tenths, the name the rest.
void MeldOptionListItem::resizeEvent(QResizeEvent*) {
    // The strip at the right and bottom belongs to the shadow. A 140 by 84 widget has a 136 by 80
    // card and a 120 by 64 inner area: the picture gets 64 * 7 / 10 = 44 and the name the
    // remaining 20, so rounding leaves no gap.
    const QRect card = rect().adjusted(0, 0, -kShadowOffset, -kShadowOffset);
    const QRect inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    content_->setGeometry(inner);
    const int pictureHeight = inner.height() * 7 / 10;
    picture_->setGeometry(0, 0, inner.width(), pictureHeight);
    label_->setGeometry(inner.x(), inner.y() + pictureHeight, inner.width(), inner.height() - pictureHeight);
}

void MeldOptionListItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the path moves in by half the border; otherwise the outer
    // half of the stroke would be cut off at the widget's edge.
    const qreal inset = kBorder / 2.0;
    const QRectF card =
        QRectF(rect()).adjusted(inset, inset, -kShadowOffset - inset, -kShadowOffset - inset);
    QPainterPath shadow;
    shadow.addRoundedRect(card.translated(kShadowOffset, kShadowOffset), kRadius, kRadius);
    p.fillPath(shadow, cw::GamePanel::kShadow);
    QPainterPath path;
    path.addRoundedRect(card, kRadius, kRadius);
    p.fillPath(path, Qt::white);
    p.setPen(QPen(cw::GamePanel::kBorder, kBorder));
    p.drawPath(path);
}

// Taken here, so that the press never reaches the dialog's barrier.
void MeldOptionListItem::mousePressEvent(QMouseEvent* event) { event->accept(); }

void MeldOptionListItem::mouseReleaseEvent(QMouseEvent* event) {
    // After an accepted press the release arrives here even when the pointer has left the card, so
    // dragging off cancels the choice. Nothing touches the card after the call, which may close
    // the dialog around it.
    if (enabled_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onSelect_)
        onSelect_(meldCode_);
}

}  // namespace tlk::widgets::moduls::inventory
