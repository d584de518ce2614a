/*
 * Builds the three headed columns once and passes each of them the current world whenever the
 * provider changes.
 */
#include "widgets/game/control_center/world_control.h"

#include "global_state_container.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/game/control_center/control_item.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tlk::widgets::game {

namespace cw = common_widgets;
namespace vp = models::providers::view_providers;

WorldControl::WorldControl(QWidget* parent) : QWidget(parent) {
    setObjectName("worldControl");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    struct Column {
        const char* heading;
        const char* type;
    };
    // The order fixes the indexes callers see through columns(): 0 mines, 1 factories, 2 research
    // centres. `type` tells each ControlItem which kind it lists.
    static constexpr std::array<Column, 3> kColumns{
        {{"Mines", "mine"}, {"Factories", "factory"}, {"Research centres", "research-centre"}}};
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        auto* column = new QVBoxLayout;
        QFont font = cw::dialogFont(20);
        font.setWeight(QFont::DemiBold);
        QLabel* heading = cw::plainLabel(kColumns[i].heading, font, Qt::AlignCenter, "heading");
        heading->setWordWrap(false);
        column->addWidget(heading);
        columns_[i] = new ControlItem(kColumns[i].type);
        column->addWidget(columns_[i], 0, Qt::AlignHCenter);
        column->addStretch(1);
        row->addLayout(column, 1);
    }
    // Subscribed only after the loop, because refresh() calls every entry of columns_ and they
    // start as null.
    frontend::watch(frontend::globalStateContainer().read(vp::worldLoopProvider), this, [this] { refresh(); });
}

// The columns get a plain pointer, null when there is no world; ownership stays with the
// provider's shared pointer.
void WorldControl::refresh() {
    const auto& world = frontend::globalStateContainer().read(vp::worldLoopProvider).value();
    for (ControlItem* column : columns_) column->setWorld(world.get());
}

}  // namespace tlk::widgets::game
