#include "widgets/moduls/wallet/token_option_list_item.h"

#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::wallet {
namespace {

constexpr int kRadius = 20;
constexpr int kBorder = 2;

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
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    layout->addWidget(new common_widgets::PictureView(imagePath, "tokenPicture"), 7);
    auto* lower = new QHBoxLayout;
    lower->addWidget(cardText(name, "tokenName"), 4);
    common_widgets::AutoSizeLabel* held = cardText(QString::number(balance), "tokenBalance");
    held->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lower->addWidget(held, 1);
    layout->addLayout(lower, 3);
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
