/*
 * Shows the wallet transactions that the player has pinned as cards in an info bar. The notifier
 * holds only transaction ids; the bar's builder looks each one up in the current wallet data and
 * makes a card from what it finds. A card's remove action takes its id out of the same notifier,
 * which is among the sources handed to the bar. registerWalletInfoBar makes the bar available to
 * the screens registry.
 */
#include "widgets/moduls/wallet/wallet_info_bar.h"

#include "helper/dates.h"
#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "widgets/moduls/info_bar.h"
#include "widgets/moduls/market/market_info_bar_item.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::wallet {

namespace {

using models::backend::wallet_data::Transaction;

using helper::optionalText;

// "Time: " or "Token ticker: " at the left, the value at the right.
QHBoxLayout* valueRow(const QString& name, const QString& value, const QString& objectName) {
    auto* row = new QHBoxLayout;
    QWidget* label = infoText(name, 1, false, objectName + "Name");
    // Maximum stops the name from growing beyond its size hint, so the value gets the rest of the
    // row.
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    row->addWidget(label);
    row->addWidget(infoText(value, 1, false, objectName, Qt::AlignRight | Qt::AlignVCenter), 1);
    return row;
}

}  // namespace

void InfoWalletItemsNotifier::addItemCode(std::int64_t id) {
    // The predicate holds id by reference, so it is valid only for the duration of this call; the
    // same goes for removeItemCode.
    pin(id, [&](std::int64_t e) { return e == id; });
}

void InfoWalletItemsNotifier::removeItemCode(std::int64_t id) {
    unpin([&](std::int64_t e) { return e == id; });
}

QWidget* buildWalletCard(const WalletInfoBarItem& item, frontend::GlobalStateContainer& container, QWidget* parent) {
    // The id is copied into the remove action because item may be a temporary, as it is in
    // makeWalletInfoBar. The container is held by reference and must outlive the card.
    auto* card = new InfoCard(
        InfoCard::kHeight, [&container, id = item.id] { container.read(infoWalletItemsProvider).removeItemCode(id); },
        parent);
    card->setObjectName("walletInfoCard");
    const Transaction& tx = item.transaction;
    auto* body = card->bodyLayout();
    auto* head = new QHBoxLayout;
    head->addWidget(infoPicture("assets/icons/bitcoin-cash.png", 30, "walletInfoCoin"));
    head->addWidget(infoText(optionalText(tx.txType), 2, true, "walletInfoType"), 1);
    body->addLayout(head);
    // A missing date keeps the row with an empty value, while a missing or empty ticker drops its
    // row altogether.
    body->addLayout(valueRow("Time: ", tx.txDate ? helper::timeOfDay(*tx.txDate) : QString(), "walletInfoTime"));
    if (tx.tokenTicker && !tx.tokenTicker->empty())
        body->addLayout(valueRow("Token ticker: ", optionalText(tx.tokenTicker), "walletInfoTicker"));
    body->addStretch(1);
    body->addWidget(hashActions(optionalText(tx.txHash), [](const QString& hash) { market::launchURL(hash); }));
    return card;
}

QWidget* makeWalletInfoBar(frontend::GlobalStateContainer& container) {
    auto* bar = new InfoBar(container, "WalletInfoBar", "wallet_info_bar", false);
    auto& list = container.read(infoWalletItemsProvider);
    auto& wallet = container.read(models::providers::view_providers::walletDataProvider);
    // The settings are watched too, so that a change there redraws the cards.
    auto& prefs = container.read(models::providers::preferences::sharedPrefsProvider);
    bar->start({&list, &wallet, &prefs}, [&container, &list, &wallet] {
        QList<QWidget*> cards;
        const auto& data = wallet.value();
        // Without wallet data there are no cards, but the pinned ids stay in the list and can be
        // matched once data is there.
        if (!data || !data->transactions) return cards;
        for (std::int64_t id : list.value()) {
            const auto& txs = *data->transactions;
            const auto tx = std::find_if(txs.begin(), txs.end(), [id](const Transaction& t) { return t.id == id; });
            // An id that has no transaction in the data is passed over, not unpinned. Cards follow
            // the order of the pinned ids, not that of the transactions.
            if (tx != txs.end()) cards.append(buildWalletCard({id, *tx}, container));
        }
        return cards;
    });
    return bar;
}

void registerWalletInfoBar(frontend::LaterScreens& screens) {
    // The factory ignores its arguments and asks for the global container only when it runs, not
    // at registration.
    screens.registerWidget(frontend::LaterScreens::kWalletInfoBar,
                           [](const QVariantList&) { return makeWalletInfoBar(frontend::globalStateContainer()); });
}

}  // namespace tlk::widgets::moduls::wallet
