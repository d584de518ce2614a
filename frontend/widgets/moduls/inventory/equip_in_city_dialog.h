// The install dialog: whether to put an inventory expansion box into the
// shown city. It only asks; Confirm closes it with "success" at once and the
// inventory screen installs the box.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/moduls/inventory/item_dialog_frame.h"

namespace tlk::widgets::moduls::inventory {

inline constexpr QSize kInventoryExtendDialogSize{450, 325};

common_widgets::OverlayDialog* showInventoryExtendDialog(QWidget* context, const Item& item);

}  // namespace tlk::widgets::moduls::inventory
