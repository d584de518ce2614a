// The wallet page's info bar: the transactions the player pinned (by id),
// drawn from the current wallet view at every redraw, or a help card while
// none of them is shown. A pinned id that the view no longer holds is left
// out and comes back with its record.
//
// Threads: the GUI thread only.
#pragma once

#include "models/backend/wallet_data.h"
#include "widgets/moduls/info_list.h"

#include <QWidget>

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::moduls::wallet {

class InfoWalletItemsNotifier : public InfoList<std::int64_t> {
public:
    using InfoList::InfoList;
    void addItemCode(std::int64_t id);
    void removeItemCode(std::int64_t id);
};

inline const frontend::Provider<InfoWalletItemsNotifier> infoWalletItemsProvider{
    "infoWalletItemsProvider",
    [](frontend::GlobalStateContainer& c) { return std::make_unique<InfoWalletItemsNotifier>(c); }};

struct WalletInfoBarItem {
    std::int64_t id = 0;
    models::backend::wallet_data::Transaction transaction;
};

// Type, time of day, ticker when there is one, copy and open of the hash,
// and a close button that unpins the id.
QWidget* buildWalletCard(const WalletInfoBarItem& item, frontend::GlobalStateContainer& container,
                         QWidget* parent = nullptr);

QWidget* makeWalletInfoBar(frontend::GlobalStateContainer& container);

void registerWalletInfoBar(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::moduls::wallet
