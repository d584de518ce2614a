/*
 * Lays out a line of guidance above a scrolling grid and fills the grid with one card per token
 * balance. Every card reports its click to selectTokenItem, which passes the token id on to the
 * callback given at construction. The balances are read only while the constructor runs, so the
 * caller need not keep them.
 */
#include "widgets/moduls/wallet/token_option_list.h"

#include "helper/string_helper.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/tile_grid.h"
#include "widgets/moduls/wallet/token_option_list_item.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::wallet {

TokenOptionList::TokenOptionList(const std::vector<models::backend::token_balance::TokenBalance>& balances,
                                 std::function<void(const QString& tokenId)> select, QWidget* parent)
    : QWidget(parent), select_(std::move(select)) {
    setObjectName("tokenOptionList");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(common_widgets::plainLabel(
        helper::StringHelper::instance().getAppString("select_token_transfer_line1"),
        common_widgets::dialogFont(14, false, true), Qt::AlignCenter, "tokenOptionLine"));

    auto* grid = new common_widgets::TileGrid(
        {.maxTileWidth = 140, .ratio = 5.0 / 3.0, .margin = 15, .horizontalSpacing = 10, .verticalSpacing = 10});
    grid->setObjectName("tokenOptionGrid");
    std::vector<QWidget*> cards;
    cards.reserve(balances.size());
    for (const auto& b : balances) {
        // Missing fields turn into empty text or a balance of 0, so an incomplete entry still gets
        // its card.
        cards.push_back(new TokenOptionListItem(
            QString::fromStdString(b.tokenId.value_or("")), QString::fromStdString(b.name.value_or("")),
            b.balance.value_or(0), QString::fromStdString(b.imageUrl.value_or("")),
            [this](const QString& tokenId) { selectTokenItem(tokenId); }));
    }
    grid->setTiles(std::move(cards));
    QScrollArea* scroll = common_widgets::panelScrollArea(grid, "tokenOptionScroll");
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The stretch of 1 gives the grid the height that the guidance line leaves over.
    layout->addWidget(scroll, 1);
}

void TokenOptionList::selectTokenItem(const QString& tokenId) {
    // An empty callback makes a choice do nothing; calling an empty std::function would throw.
    if (select_) select_(tokenId);
}

}  // namespace tlk::widgets::moduls::wallet
