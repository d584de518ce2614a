/*
 * Fills the meld options dialog with a guidance line over a scrolling grid of cards, one card per
 * meld. Each card gets a callback into `_selectMeldItem`, which hands the meld code to the
 * `select_` function given at construction. The list keeps no record of the choice and leaves the
 * closing to that function.
 */
#include "widgets/moduls/inventory/meld_option_list.h"

#include "helper/string_helper.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/tile_grid.h"
#include "widgets/moduls/inventory/meld_option_list_item.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::inventory {
namespace {

namespace cw = common_widgets;

using helper::optionalText;

}  // namespace

MeldOptionList::MeldOptionList(std::vector<models::backend::inventory_item_options::Meld> melds,
                               std::function<void(const QString& meldCode)> select, QWidget* parent)
    : QWidget(parent), melds_(std::move(melds)), select_(std::move(select)) {
    setObjectName("meldOptionList");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(cw::plainLabel(helper::StringHelper::instance().getAppString("meld_options_dialog_line1"),
                                     cw::dialogFont(14, false, true), Qt::AlignCenter, "meldOptionLine"));

    auto* grid = new cw::TileGrid(
        {.maxTileWidth = 140, .ratio = 5.0 / 3.0, .margin = 10, .horizontalSpacing = 10, .verticalSpacing = 10});
    grid->setObjectName("meldOptionGrid");
    std::vector<QWidget*> cards;
    cards.reserve(melds_.size());
    // A missing isEnabled counts as false, so an incomplete meld still gets its card but cannot be
    // chosen.
    for (const auto& meld : melds_) {
        // The callback holds a raw `this`, so no card may outlive this list.
        cards.push_back(new MeldOptionListItem(optionalText(meld.meldCode), optionalText(meld.meldLabel),
                                               optionalText(meld.meldImageUrl), meld.isEnabled.value_or(false),
                                               [this](const QString& code) { _selectMeldItem(code); }));
    }
    grid->setTiles(std::move(cards));
    QScrollArea* scroll = cw::panelScrollArea(grid, "meldOptionScroll");
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll, 1);
}

void MeldOptionList::_selectMeldItem(const QString& meldCode) {
    // Calling an empty std::function throws, so a list made without `select` ignores the choice.
    if (select_) select_(meldCode);
}

}  // namespace tlk::widgets::moduls::inventory
