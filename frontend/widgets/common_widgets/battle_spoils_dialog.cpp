#include "widgets/common_widgets/battle_spoils_dialog.h"

#include "helper/string_helper.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/battle_spoils_item.h"
#include "widgets/common_widgets/tile_grid.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tlk::widgets::common_widgets {

namespace {

constexpr int kInset = 15;
constexpr int kTitleHeight = 46;  // one line
constexpr int kClosePoints = 40;
// The close button keeps this far inside the panel's top and right edges:
// so the round button clears the rounded corner's border too.
constexpr int kCloseInset = 6;
// How far the close button reaches into the panel from its right edge, and
// the room the title keeps from it.
constexpr int kCloseReach = kCloseInset + kClosePoints;
constexpr int kCloseRoom = 4;
constexpr TileGridRules kSpoilsGrid{.maxTileWidth = 140, .ratio = 5.0 / 3.0};

}  // namespace

AutoSizeLabel* battleTitle(const QString& text, int inset, int lines, int smallestPoints) {
    auto* title = new AutoSizeLabel(text, 28, smallestPoints, lines);
    title->setObjectName("title");
    title->setFont(dialogFont(28, true));
    title->setAlignment(Qt::AlignCenter);
    const int side = std::max(0, kCloseReach + kCloseRoom - inset);
    title->setContentsMargins(side, 0, side, 0);
    title->setFixedHeight(lines == 1 ? kTitleHeight
                                     : lines * static_cast<int>(std::ceil(QFontMetricsF(title->font()).height())));
    return title;
}

QPushButton* addBattleCloseButton(OverlayDialog* dialog) {
    QPushButton* close = imageButton("assets/buttons/close-x.png", kClosePoints, "closeButton", nullptr, kClosePoints);
    dialog->addDecoration(close, QRect(dialog->options().size.width() - kCloseInset - kClosePoints, kCloseInset,
                                       kClosePoints, kClosePoints));
    return close;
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
    // At 28 points the title is wider than the room beside the close
    // button: it takes two lines.
    layout->addWidget(battleTitle(title, kInset, 2, 28));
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
    QPushButton* close = addBattleCloseButton(dialog);
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    return dialog;
}

}  // namespace tlk::widgets::common_widgets
