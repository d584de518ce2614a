#include "widgets/common_widgets/battle_spoils_dialog.h"

#include "helper/string_helper.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/battle_spoils_item.h"
#include "widgets/common_widgets/tile_grid.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tlk::widgets::common_widgets {

namespace {

constexpr int kInset = 15;
constexpr int kTitleHeight = 46;
constexpr TileGridRules kSpoilsGrid{.maxTileWidth = 140, .ratio = 5.0 / 3.0};

}  // namespace

AutoSizeLabel* battleTitle(const QString& text) {
    auto* title = new AutoSizeLabel(text, 28, 18, 1);
    title->setObjectName("title");
    title->setFont(dialogFont(28, true));
    title->setAlignment(Qt::AlignCenter);
    title->setFixedHeight(kTitleHeight);
    return title;
}

OverlayDialog* showBattleSpoilsDialog(QWidget* context,
                                      const std::vector<models::backend::combat_spoils::CombatSpoilAsset>& spoils,
                                      bool won) {
    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(kInset, kInset, kInset, kInset);
    layout->setSpacing(8);
    const QString title = helper::StringHelper::instance().getAppString(
        won ? helper::appStringKey("battle_spoils_win") : helper::appStringKey("battle_spoils_loose"));
    layout->addWidget(battleTitle(title));
    auto* grid = new TileGrid(kSpoilsGrid);
    grid->setObjectName("spoilsGrid");
    std::vector<QWidget*> cards;
    for (const auto& spoil : spoils)
        cards.push_back(new BattleSpoilsItem(QString::fromStdString(spoil.assetLabel.value_or("")),
                                             QString::fromStdString(spoil.assetImage.value_or("")),
                                             spoil.quantity.value_or(0), spoil.assetTier.value_or(0)));
    grid->setTiles(std::move(cards));
    layout->addWidget(panelScrollArea(grid, "spoilsScroll"), 1);
    OverlayDialog* dialog = DialogHost::of(context).open(panel, {.size = kBattleSpoilsDialogSize});
    dialog->setObjectName("battleSpoilsDialog");
    addCloseX(dialog, 40, 5, 8);
    return dialog;
}

}  // namespace tlk::widgets::common_widgets
