/*
 * Builds an achievement badge from three free functions that the meld tile also calls: one makes
 * the name label, one the "i" button, one paints the card. The constructor creates the children
 * without placing them; the resize handler lays them out, and the paint handler draws only the
 * card beneath them. A click on the "i" button goes straight to the shared info bar state, not
 * through the tile.
 */
#include "widgets/moduls/achievement/achievement_list_item.h"

#include "global_state_container.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/image_button.h"
#include "widgets/moduls/achievement/achievement_info_bar.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>

namespace tlk::widgets::moduls::achievement {
namespace {

namespace cw = common_widgets;

constexpr int kPadding = 8;

}  // namespace

QWidget* tileLabel(const QString& text, const QString& objectName, QWidget* parent, const QColor& colour) {
    auto* name = new cw::AutoSizeLabel(text, 14, 9, 2, parent);
    name->setObjectName(objectName);
    name->setFont(cw::dialogFont(14, true));
    name->setAlignment(Qt::AlignCenter);
    QPalette palette = name->palette();
    palette.setColor(QPalette::WindowText, colour);
    name->setPalette(palette);
    return name;
}

// The button gets its size here but no position, so each tile moves it in its own resize handler.
QWidget* pinButton(QWidget* tile, const QString& code, bool meld) {
    auto* info = new cw::ImageButton("assets/buttons/information-i.png", 30, tile);
    info->setObjectName("infoButton");
    info->setCursor(Qt::PointingHandCursor);
    info->resize(info->sizeHint());
    // The code is captured by value, and with the tile as context the connection ends when the
    // tile is destroyed.
    QObject::connect(info, &QAbstractButton::clicked, tile, [code, meld] {
        frontend::globalStateContainer().read(infoAchItemsProvider).addItemCode(code, meld);
    });
    return info;
}

void paintTile(QWidget* tile, QRectF card, const QColor& fill) {
    QPainter p(tile);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen straddles its path, so the path moves in by half the border to keep the stroke inside
    // the card. A card from 0 to 97 has its path from 1 to 96 and its shadow from 4 to 99.
    const qreal inset = AchievementListItem::kBorder / 2.0;
    card.adjust(inset, inset, -inset, -inset);
    const qreal radius = AchievementListItem::kRadius;
    QPainterPath shadow;
    shadow.addRoundedRect(card.translated(AchievementListItem::kShadowOffset, AchievementListItem::kShadowOffset),
                          radius, radius);
    p.fillPath(shadow, cw::GamePanel::kShadow);
    QPainterPath path;
    path.addRoundedRect(card, radius, radius);
    p.fillPath(path, fill);
    p.setPen(QPen(cw::GamePanel::kBorder, AchievementListItem::kBorder));
    p.drawPath(path);
}

AchievementListItem::AchievementListItem(QString code, const QString& label, const QString& imagePath, bool earned,
                                         QWidget* parent)
    : QWidget(parent), code_(std::move(code)), earned_(earned) {
    // The parameter was moved from in the initialiser list, so the body must read the member.
    setObjectName("achievement:" + code_);
    // A missing achievement is faded whole, its name too: in the darkest
    // shade it still reads.
    label_ = tileLabel(label, "achievementLabel", this, earned_ ? cw::GamePanel::kText : cw::GamePanel::kFadedText);
    picture_ = new cw::PictureView(imagePath, "achievementPicture", this);
    infoButton_ = pinButton(this, code_, false);

    if (!earned_) {
        // The effect covers the child widgets too, but changes only the drawing: the "i" button
        // still takes clicks.
        auto* faded = new QGraphicsOpacityEffect(this);
        faded->setOpacity(0.5);
        setGraphicsEffect(faded);
    }
}

// The name takes three tenths of the card's height, the picture the rest.
void AchievementListItem::resizeEvent(QResizeEvent*) {
    // Right and bottom also give up the shadow's strip. A 200 by 200 tile leaves 181 by 181: 54
    // for the name, 127 for the picture.
    const QRect inner = rect().adjusted(kPadding, kPadding, -kPadding - kShadowOffset, -kPadding - kShadowOffset);
    const int labelHeight = inner.height() * 3 / 10;
    label_->setGeometry(inner.x(), inner.y(), inner.width(), labelHeight);
    picture_->setGeometry(inner.x(), inner.y() + labelHeight, inner.width(), inner.height() - labelHeight);
    infoButton_->move(4, 40);
    infoButton_->raise();
}

void AchievementListItem::paintEvent(QPaintEvent*) {
    paintTile(this, QRectF(rect()).adjusted(0, 0, -kShadowOffset, -kShadowOffset), Qt::white);
}

}  // namespace tlk::widgets::moduls::achievement
