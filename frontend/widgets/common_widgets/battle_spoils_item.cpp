/*
 * Lays out and paints one card with a drop shadow. The picture, label and quantity are placed by a
 * layout whose margins keep them inside the painted frame, while the tier tag stands outside that
 * layout and is placed by hand on every resize. The border and shadow widths are used by both the
 * margins and the painting, so the two stay in step.
 */
#include "widgets/common_widgets/battle_spoils_item.h"

#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tlk::widgets::common_widgets {

namespace {

constexpr int kLargestPoints = 12;
constexpr int kSmallestPoints = kSmallestTextPoints;
constexpr int kSpoilsBorder = 2;
constexpr int kSpoilsShadow = 4;  // right and down
constexpr int kTierHeight = 30;

AutoSizeLabel* shrinkingText(const QString& text, Qt::Alignment alignment, const QString& objectName) {
    auto* label = new AutoSizeLabel(text, kLargestPoints, kSmallestPoints, 1);
    label->setObjectName(objectName);
    label->setFont(dialogFont(kLargestPoints, true));
    label->setAlignment(alignment);
    return label;
}

}  // namespace

BattleSpoilsItem::BattleSpoilsItem(const QString& label, const QString& picture, std::int64_t quantity,
                                   std::int64_t tier, QWidget* parent)
    : QWidget(parent) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, GamePanel::kText);
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    // The right and bottom margins also leave out the shadow: 2 + 4 = 6 on the left, but 2 + 4 + 4
    // = 10 on the right.
    layout->setContentsMargins(kSpoilsBorder + 4, kSpoilsBorder + 2, kSpoilsBorder + kSpoilsShadow + 4,
                               kSpoilsBorder + kSpoilsShadow + 2);
    layout->setSpacing(0);
    layout->addWidget(new PictureView(picture, "picture"), 7);
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    row->addWidget(shrinkingText(label, Qt::AlignLeft | Qt::AlignVCenter, "label"), 11);
    AutoSizeLabel* count = shrinkingText(QString::number(quantity), Qt::AlignRight | Qt::AlignVCenter, "quantity");
    // A number is never cut: at the smallest size it keeps the room it
    // needs, taken from the label.
    count->setMinimumWidth(QFontMetrics(dialogFont(kSmallestPoints, true)).horizontalAdvance(count->text()) + 1);
    row->addWidget(count, 2);
    layout->addLayout(row, 3);
    // The tag sits in the corner over the picture's free margin, so that a
    // small card keeps room for the picture.
    tier_ = shrinkingText("T" + QString::number(tier), Qt::AlignLeft | Qt::AlignTop, "tier");
    // The tag is a child but not part of the layout, so `resizeEvent` has to give it its place. It
    // lets mouse events through to what lies below.
    tier_->setParent(this);
    tier_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BattleSpoilsItem::resizeEvent(QResizeEvent*) {
    tier_->setGeometry(kSpoilsBorder + 4, kSpoilsBorder + 2, width() / 3, kTierHeight);
    tier_->raise();
}

void BattleSpoilsItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half the pen width is taken off each edge, so that the 2 pixel border is not cut. On a card
    // of 140 x 100 the frame runs from 1 to 135 across, and the shadow, moved by 4, from 5 to 139.
    const QRectF card = QRectF(rect()).adjusted(kSpoilsBorder / 2.0, kSpoilsBorder / 2.0, -kSpoilsShadow - kSpoilsBorder / 2.0,
                                                -kSpoilsShadow - kSpoilsBorder / 2.0);
    // Painted first, so that the white card covers all of the shadow but its right and bottom
    // strips.
    p.fillRect(card.translated(kSpoilsShadow, kSpoilsShadow), GamePanel::kShadow);
    p.setPen(QPen(GamePanel::kBorder, kSpoilsBorder));
    p.setBrush(Qt::white);
    p.drawRect(card);
}

}  // namespace tlk::widgets::common_widgets
