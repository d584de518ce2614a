// The frame the inventory's item dialogs share (drop, recycle, install): a
// game panel with a thick border, the header, the dialog's content and a
// bottom row of Cancel and Confirm. Each dialog only asks: Confirm closes it
// with "success" once its own test allows; Cancel and a click beside it
// close it with no result. The chosen quantity is read from the panel in the
// `closed` handler, while the panel still exists.
//
// Children by objectName: "title", "itemPicture", "itemLabel",
// "itemDescription", "quantityPicker", "cancelButton", "confirmButton".
//
// Threads: the GUI thread only.
#pragma once

#include "models/backend/inventory_content_data.h"
#include "widgets/common_widgets/dialog_host.h"

#include <cstdint>
#include <functional>

class QBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace tlk::widgets::common_widgets {
class QuantityPicker;
}

namespace tlk::widgets::moduls::inventory {

using models::backend::inventory_content_data::Item;

class ItemDialogPanel : public common_widgets::GamePanel {
    Q_OBJECT

public:
    explicit ItemDialogPanel(const QString& header, QWidget* parent = nullptr);

    // Where the dialog's content goes, between the header and the buttons.
    QVBoxLayout* content() const { return content_; }

    // Adds the quantity picker at the end of the content.
    common_widgets::QuantityPicker* addPicker(std::uint64_t typingLimit, std::uint64_t sliderMaximum);
    common_widgets::QuantityPicker* picker() const { return picker_; }
    // What the picker chooses (0 without one).
    std::uint64_t quantity() const;

    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }

private:
    QVBoxLayout* content_;
    common_widgets::QuantityPicker* picker_ = nullptr;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

// The item's picture, `height` high, and its label in `points` (bold as
// asked), in a row spread evenly.
QBoxLayout* itemRow(const Item& item, int height, int points, bool bold);

// The held quantity of an item, never below 0.
std::uint64_t heldQuantity(const Item& item);

// Opens `panel` at `size`; Confirm closes with "success" when `confirmable`
// allows (always when it is empty).
common_widgets::OverlayDialog* openItemDialog(QWidget* context, ItemDialogPanel* panel, QSize size,
                                              const QString& objectName, std::function<bool()> confirmable = {});

}  // namespace tlk::widgets::moduls::inventory
