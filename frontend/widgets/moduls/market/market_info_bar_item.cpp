/*
 * Builds the card of a pinned market row for either info bar, and opens its transaction through a
 * URL opener that can be swapped. The card works from the values stored in the item; the amount
 * line is also tied to the preferences, so it can be rewritten when the satoshi setting changes.
 */
#include "widgets/moduls/market/market_info_bar_item.h"

#include "helper/currency_helper.h"
#include "helper/dates.h"
#include "helper/tx_links.h"
#include "models/providers/preferences.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/moduls/info_bar.h"
#include "widgets/moduls/market/market_info_bar.h"
#include "widgets/moduls/shop/shop_info_bar.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::market {

namespace {

// Not owned here: whoever installs an opener must keep it alive until it is replaced. Null selects
// the desktop's opener.
helper::UrlOpener* installedOpener = nullptr;

}  // namespace

// Handing back the previous opener lets a caller restore it afterwards.
helper::UrlOpener* installUrlOpener(helper::UrlOpener* opener) { return std::exchange(installedOpener, opener); }

void launchURL(const QString& hash) {
    // The opener is looked up at each call, so a swap also reaches cards that were built earlier.
    helper::launchTransaction(hash, installedOpener ? *installedOpener : helper::desktopUrlOpener());
}

QWidget* buildMarketCard(const MarketInfoBarItem& item, frontend::GlobalStateContainer& container, QWidget* parent) {
    // Copies the id and flags, because `item` may be gone by the time the card is closed. The
    // shop's list is given the id alone, while the market's list needs id and type to find the
    // row.
    auto unpin = [&container, id = item.id, type = item.type, fromShop = item.openedFromShop] {
        if (fromShop)
            container.read(shop::infoShopItemsProvider).removeItem({.id = id});
        else
            container.read(infoMarketItemsProvider).removeItemCode(id, type);
    };
    auto* card = new InfoCard(InfoCard::kHeight, unpin, parent);
    card->setObjectName("marketInfoCard");
    auto* body = card->bodyLayout();

    auto* head = new QHBoxLayout;
    head->addWidget(infoPicture(item.imagePath, 70, "marketInfoPicture"), 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->addWidget(infoText(item.assetLabel, 1, true, "marketInfoLabel"));
    // The cast is unchecked and relies on infoText making an AutoSizeLabel; it must change along
    // with infoText.
    auto* amount = static_cast<common_widgets::AutoSizeLabel*>(
        infoText(QString(), 1, true, "marketInfoAmount", Qt::AlignRight | Qt::AlignVCenter));
    auto& prefs = container.read(models::providers::preferences::sharedPrefsProvider);
    // Quantity and price are copies taken at build time, so a later run can change only how the
    // price is written, not its amount.
    frontend::watch(prefs, amount, [amount, &prefs, quantity = item.tokenQuantity, price = item.price] {
        amount->setText("x" + QString::number(quantity) + " / " +
                        helper::CurrencyHelper::getStringValue(price, prefs.showSatoshi()));
    });
    names->addWidget(amount);
    head->addLayout(names, 1);
    body->addLayout(head);

    body->addWidget(infoText("Listing placed at: " + helper::cardDate(item.txDate), 1, false, "marketInfoDate"));
    // Selectable plain text that wraps anywhere: a hash has no spaces.
    auto* hash = new QPlainTextEdit((item.type ? "BiddingTx: " : "SellTx: ") + item.txHash);
    hash->setObjectName("marketInfoHash");
    hash->setReadOnly(true);
    hash->setFrameShape(QFrame::NoFrame);
    hash->setWordWrapMode(QTextOption::WrapAnywhere);
    hash->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hash->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hash->setFont(common_widgets::dialogFont(9));
    hash->setStyleSheet("QPlainTextEdit { background: transparent; color: #004D55; }");
    // The stretch gives the hash whatever height the other parts of the card leave over.
    body->addWidget(hash, 1);
    body->addWidget(hashActions(item.txHash, [](const QString& h) { launchURL(h); }));
    return card;
}

}  // namespace tlk::widgets::moduls::market
