#include "widgets/moduls/wallet/token_option_list_item.h"

#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QMouseEvent>
#include <QPainter>

namespace tlk::widgets::moduls::wallet {
namespace {

constexpr int kRadius = 20;
constexpr int kBorder = 2;
constexpr int kPadding = 10;

common_widgets::AutoSizeLabel* cardText(const QString& text, const QString& objectName) {
    auto* label = new common_widgets::AutoSizeLabel(text, 12, 11, 2);
    label->setObjectName(objectName);
    label->setFont(common_widgets::dialogFont(12, true));
    return label;
}

}  // namespace

TokenOptionListItem::TokenOptionListItem(QString tokenId, const QString& name, std::int64_t balance,
                                         const QString& imagePath, TokenSelectAction onSelect, QWidget* parent)
    : QWidget(parent), tokenId_(std::move(tokenId)), onSelect_(std::move(onSelect)) {
    setObjectName("tokenOptionCard");
    setCursor(Qt::PointingHandCursor);
    // A token that is no game asset has no picture to fetch: its place stays empty.
    picture_ = imagePath.isEmpty() ? new QWidget : new common_widgets::PictureView(imagePath, "tokenPicture");
    picture_->setParent(this);
    name_ = cardText(name, "tokenName");
    name_->setParent(this);
    common_widgets::AutoSizeLabel* held = cardText(QString::number(balance), "tokenBalance");
    held->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    held->setParent(this);
    balance_ = held;
}

// Fixed shares of the card, whatever the texts would like: the picture
// the upper seven tenths, the name four fifths of the rest's width.
void TokenOptionListItem::resizeEvent(QResizeEvent*) {
    const QRect inner = rect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const int pictureHeight = inner.height() * 7 / 10;
    const int nameWidth = inner.width() * 4 / 5;
    picture_->setGeometry(inner.x(), inner.y(), inner.width(), pictureHeight);
    const int lowerTop = inner.y() + pictureHeight;
    const int lowerHeight = inner.height() - pictureHeight;
    name_->setGeometry(inner.x(), lowerTop, nameWidth, lowerHeight);
    balance_->setGeometry(inner.x() + nameWidth, lowerTop, inner.width() - nameWidth, lowerHeight);
}

void TokenOptionListItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(common_widgets::GamePanel::kBorder, kBorder));
    painter.setBrush(Qt::white);
    const qreal inset = kBorder / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kRadius, kRadius);
}

// Taken here, so that the press never reaches the dialog's barrier.
void TokenOptionListItem::mousePressEvent(QMouseEvent* event) { event->accept(); }

void TokenOptionListItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onSelect_)
        onSelect_(tokenId_);
}

}  // namespace tlk::widgets::moduls::wallet
