/*
 * Draws an item's card and pins the item to the info bar when the round button is clicked. The
 * constructor lays out the picture and text row, painting fills the card and its shadow behind
 * them, and resizing puts the button back over the corner. The sizes in the header tie these steps
 * together: the layout margins and the painted card both leave the same strip free for the shadow,
 * so a change to one has to be matched in the other.
 */
#include "widgets/moduls/inventory/inventory_list_item.h"

#include "global_state_container.h"
#include "helper/markers.h"
#include "helper/string_helper.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/image_button.h"
#include "widgets/moduls/inventory/inventory_info_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::inventory {
namespace {

namespace cw = common_widgets;

const QColor kCardFill = Qt::white;

cw::AutoSizeLabel* rowLabel(const QString& text, const QString& objectName, Qt::Alignment alignment) {
    auto* label = new cw::AutoSizeLabel(text, 13, 9, 1);
    label->setObjectName(objectName);
    label->setFont(cw::dialogFont(13, true));
    label->setAlignment(alignment);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, cw::GamePanel::kText);
    label->setPalette(palette);
    return label;
}

using helper::optionalText;

}  // namespace

// The quantity is passed apart from the item and used only for the label; the copied item_ serves
// pin() later. infoButton_ has no initial value and resizeEvent uses it unchecked, so it must be
// set here.
InventoryListItem::InventoryListItem(const QString& code, const QString& label, const QString& image,
                                     std::int64_t quantity, const models::backend::inventory_content_data::Item& item,
                                     QWidget* parent)
    : QWidget(parent), code_(code), label_(label), image_(image), item_(item) {
    setObjectName("inventoryListItem");
    // The card leaves room for its shadow at the right and the bottom.
    auto* column = new QVBoxLayout(this);
    // With border 2 and shadow 4 this gives 10 left, 6 top, 14 right and 8 bottom.
    column->setContentsMargins(kBorder + 8, kBorder + 4, kBorder + kShadowOffset + 8, kBorder + kShadowOffset + 2);
    column->setSpacing(0);
    // Stretch 15 against the row's 8 gives the picture about 15/23 of the height.
    column->addWidget(new cw::PictureView(image_, "itemPicture"), 15);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(rowLabel(label_, "itemLabel", Qt::AlignLeft | Qt::AlignVCenter), 11);
    row->addWidget(rowLabel(QString::number(quantity), "itemQuantity", Qt::AlignRight | Qt::AlignVCenter), 3);
    column->addLayout(row, 8);

    // The button is a plain child outside the layout, so that it can overlap the picture.
    auto* info = new cw::ImageButton("assets/buttons/information-i.png", kInfoButtonWidth, this);
    info->setObjectName("infoButton");
    info->setCursor(Qt::PointingHandCursor);
    info->resize(info->sizeHint());
    connect(info, &QAbstractButton::clicked, this, [this] { pin(); });
    infoButton_ = info;
}

// A missing volume or tier counts as 0 in the description text.
void InventoryListItem::pin() const {
    const QString description = helper::withVolumeAndTier(optionalText(item_.description), item_.volume.value_or(0),
                                                          item_.tier.value_or(0));
    frontend::globalStateContainer().read(infoInvItemsProvider).addItemCode(code_, {code_, label_, image_, description});
}

void InventoryListItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    infoButton_->move(kInfoButtonInset, kInfoButtonInset);
    infoButton_->raise();
}

void InventoryListItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so half the border is kept inside the widget. In a 100 by
    // 100 tile the card spans 1 to 95, its border reaches 0 to 96, and the shadow spans 5 to 99.
    const QRectF card = QRectF(rect()).adjusted(kBorder / 2.0, kBorder / 2.0, -kShadowOffset - kBorder / 2.0,
                                                -kShadowOffset - kBorder / 2.0);
    QPainterPath shadow;
    shadow.addRoundedRect(card.translated(kShadowOffset, kShadowOffset), kRadius, kRadius);
    // The shadow goes first; the card then covers all of it but the right and bottom edge.
    p.fillPath(shadow, cw::GamePanel::kShadow);
    QPainterPath path;
    path.addRoundedRect(card, kRadius, kRadius);
    p.fillPath(path, kCardFill);
    p.setPen(QPen(cw::GamePanel::kBorder, kBorder));
    p.drawPath(path);
}

}  // namespace tlk::widgets::moduls::inventory
