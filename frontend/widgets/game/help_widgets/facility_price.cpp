/*
 * Builds the price column from four amounts: a local table pairs each amount with its icon, and
 * one loop turns the entries that cost something into rows.
 */
#include "widgets/game/help_widgets/facility_price.h"

#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/own_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tlk::widgets::game::help_widgets {

namespace cw = common_widgets;

QWidget* getFacilityPrice(std::int64_t al, std::int64_t cu, std::int64_t fe, std::int64_t ti) {
    auto* column = new QWidget;
    column->setObjectName("facilityPrice");
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    // The order of this table, not that of the parameters, is the order on screen: iron stands
    // before copper here although `cu` is passed before `fe`.
    const struct {
        std::int64_t amount;
        const char* icon;
    } metals[] = {{al, "assets/icons/Al.png"}, {fe, "assets/icons/fe.png"}, {cu, "assets/icons/cu.png"},
                  {ti, "assets/icons/ti.png"}};
    for (const auto& metal : metals) {
        // Amounts of 100, 0, 50, 0 (al, cu, fe, ti) therefore give two rows, 100 aluminium and
        // then 50 iron.
        if (metal.amount <= 0) continue;
        auto* row = new QHBoxLayout;
        auto* icon = new cw::PictureView(metal.icon, "metalIcon");
        icon->setFixedSize(kMetalIconWidth, kMetalIconWidth);
        row->addWidget(icon);
        QLabel* amount =
            cw::plainLabel(QString::number(metal.amount), cw::dialogFont(15, true), Qt::AlignLeft | Qt::AlignVCenter,
                           "metalAmount");
        amount->setWordWrap(false);
        common_widgets::setOwnStyle(amount, QStringLiteral("color: %1;").arg(cw::GamePanel::kText.name()));
        row->addWidget(amount);
        // The stretch takes the spare width, which keeps the amount next to its icon.
        row->addStretch(1);
        rows->addLayout(row);
    }
    return column;
}

}  // namespace tlk::widgets::game::help_widgets
