/*
 * Builds the recycle panel from header, item row, description and quantity picker, then opens it
 * with a condition on the chosen quantity. The held amount is read once, so picker and condition
 * share the same limit.
 */
#include "widgets/moduls/inventory/recycle_dialog.h"

#include "helper/string_helper.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::inventory {

namespace cw = common_widgets;

QString recycleDescription(const Item& item) {
    // A missing volume or tier is written as 0, so "#tier#" becomes "Tier: 0"; a missing
    // description gives empty text.
    return QString::fromStdString(item.description.value_or(""))
        .replace("#VOL#", "Volume: " + QString::number(item.volume.value_or(0)))
        .replace("#tier#", "Tier: " + QString::number(item.tier.value_or(0)));
}

cw::OverlayDialog* showRecycleDialog(QWidget* context, const Item& item) {
    auto* panel = new ItemDialogPanel(helper::StringHelper::instance().getAppString("recycle_dialog_header"));
    QVBoxLayout* content = panel->content();
    content->addSpacing(10);
    content->addLayout(itemRow(item, 60, 18, true));
    content->addSpacing(10);
    content->addWidget(
        cw::plainLabel(recycleDescription(item), cw::dialogFont(14), Qt::AlignCenter, "itemDescription"));
    content->addSpacing(15);
    const std::uint64_t held = heldQuantity(item);
    panel->addPicker(held, held);
    content->addSpacing(15);
    // The condition reads the panel's quantity each time it runs. When nothing is held, no
    // quantity meets both bounds.
    return openItemDialog(context, panel, kRecycleDialogSize, "recycleDialog", [panel, held] {
        return panel->quantity() > 0 && panel->quantity() <= held;
    });
}

}  // namespace tlk::widgets::moduls::inventory
