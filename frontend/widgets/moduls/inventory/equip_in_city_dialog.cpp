/*
 * Builds the install question from top to bottom in one ItemDialogPanel (header text, item row,
 * description) and hands that panel to openItemDialog, whose dialog goes back to the caller.
 */
#include "widgets/moduls/inventory/equip_in_city_dialog.h"

#include "helper/string_helper.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::inventory {

namespace cw = common_widgets;

cw::OverlayDialog* showInventoryExtendDialog(QWidget* context, const Item& item) {
    auto* panel = new ItemDialogPanel(helper::StringHelper::instance().getAppString("inv_equip_dialog_header"));
    QVBoxLayout* content = panel->content();
    content->addSpacing(10);
    content->addLayout(itemRow(item, 60, 18, true));
    content->addSpacing(10);
    // An item without a description still gets this label with empty text, so the layout below
    // keeps its order.
    content->addWidget(cw::plainLabel(QString::fromStdString(item.description.value_or("")), cw::dialogFont(14),
                                      Qt::AlignCenter, "itemDescription"));
    content->addSpacing(15);
    return openItemDialog(context, panel, kInventoryExtendDialogSize, "inventoryExtendDialog");
}

}  // namespace tlk::widgets::moduls::inventory
