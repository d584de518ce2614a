/*
 * Builds the common panel of the inventory's item dialogs and wires its two buttons to closing. A
 * caller makes the panel, fills its content and may add a picker, then hands it to openItemDialog,
 * which ties the result of the dialog to the button clicked. Nothing is sent to the backend here;
 * the caller acts on the closing result.
 */
#include "widgets/moduls/inventory/item_dialog_frame.h"

#include "helper/string_helper.h"
#include "widgets/common_widgets/answer_buttons.h"
#include "widgets/common_widgets/quantity_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tlk::widgets::moduls::inventory {
namespace {

namespace cw = common_widgets;

constexpr int kPanelBorder = 4;

using helper::optionalText;

}  // namespace

ItemDialogPanel::ItemDialogPanel(const QString& header, QWidget* parent) : GamePanel(parent) {
    setBorderWidth(kPanelBorder);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 8, 20, 8);
    column->setSpacing(0);
    column->addWidget(cw::plainLabel(header, cw::dialogFont(24, true), Qt::AlignCenter, "title"));
    // content_ is nested above the stretch, so whatever is added later stays under the header
    // while the buttons keep to the bottom.
    content_ = new QVBoxLayout;
    content_->setSpacing(0);
    column->addLayout(content_);
    column->addStretch(1);

    const cw::AnswerButtons answers = cw::addAnswerButtons(column);
    cancel_ = answers.decline;
    confirm_ = answers.accept;
}

// Typing and the slider have separate bounds. Call it once per panel: picker_, and with it
// quantity(), follows only the latest picker.
cw::QuantityPicker* ItemDialogPanel::addPicker(std::uint64_t typingLimit, std::uint64_t sliderMaximum) {
    picker_ = new cw::QuantityPicker(typingLimit, sliderMaximum);
    picker_->setObjectName("quantityPicker");
    content_->addWidget(picker_);
    return picker_;
}

std::uint64_t ItemDialogPanel::quantity() const { return picker_ ? picker_->quantity() : 0; }

// The row has no parent yet, so the caller must add it to a layout. Of the width beside the
// picture the label takes about 3 parts in 6: at 400 wide and 80 high, roughly 160 of 320.
QBoxLayout* itemRow(const Item& item, int height, int points, bool bold) {
    auto* row = new QHBoxLayout;
    auto* picture = new cw::PictureView(optionalText(item.image), "itemPicture");
    picture->setFixedSize(height, height);
    auto* label = cw::plainLabel(optionalText(item.label), cw::dialogFont(points, bold), Qt::AlignCenter, "itemLabel");
    row->addStretch(1);
    row->addWidget(picture);
    row->addStretch(1);
    row->addWidget(label, 3);
    row->addStretch(1);
    return row;
}

// Clamped before the cast: a quantity of -3 gives 0, where a bare cast would wrap to
// 18446744073709551613.
std::uint64_t heldQuantity(const Item& item) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, item.quantity.value_or(0)));
}

cw::OverlayDialog* openItemDialog(QWidget* context, ItemDialogPanel* panel, QSize size, const QString& objectName,
                                  std::function<bool()> confirmable) {
    cw::OverlayDialog* dialog = cw::DialogHost::of(context).open(panel, {.size = size});
    dialog->setObjectName(objectName);
    QObject::connect(panel->cancelButton(), &QPushButton::clicked, dialog,
                     [dialog] { dialog->close(); });
    QObject::connect(panel->confirmButton(), &QPushButton::clicked, dialog,
                     [dialog, confirmable = std::move(confirmable)] {
                         // The test runs anew at each click; when it says no, the dialog stays
                         // open and the player can correct the quantity.
                         if (!confirmable || confirmable()) dialog->close(QString("success"));
                     });
    return dialog;
}

}  // namespace tlk::widgets::moduls::inventory
