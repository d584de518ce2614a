// The recycle dialog: how many units of an inventory item to turn into basic
// resources. It only asks; the inventory screen recycles on "success" and
// reads the quantity from the panel (an ItemDialogPanel) as it closes.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/moduls/inventory/item_dialog_frame.h"

namespace tlk::widgets::moduls::inventory {

inline constexpr QSize kRecycleDialogSize{450, 425};

// The description with "#VOL#" and "#tier#" replaced by the item's volume
// and tier.
QString recycleDescription(const Item& item);

// Confirm closes with "success" only while 0 < quantity ≤ the item's
// quantity.
common_widgets::OverlayDialog* showRecycleDialog(QWidget* context, const Item& item);

}  // namespace tlk::widgets::moduls::inventory
