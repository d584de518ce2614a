// MarketInfoBarItem: the values of a pinned market row (a sale listing, a
// bid or a faucet row), kept as they were when the row was pinned, and the
// card that shows them in the market and the shop info bars.
//
// Threads: the GUI thread.
#pragma once

#include "global_state_container.h"

#include <QString>
#include <QWidget>

#include <cstdint>

namespace tlk::helper {
class UrlOpener;
}

namespace tlk::widgets::moduls::market {

struct MarketInfoBarItem {
    std::int64_t id = 0;
    std::int64_t txDate = 0;  // Unix seconds
    std::int64_t tokenQuantity = 0;
    QString txHash;
    QString imagePath;
    QString assetLabel;
    bool type = false;  // a bid or faucet row
    std::int64_t price = 0;  // satoshis
    bool openedFromShop = false;  // shown in the shop bar
};

// The card: picture, label, quantity and price (following the satoshi
// setting), the listing date, the hash with copy and open, and a close
// button that unpins the row from the bar it sits in.
QWidget* buildMarketCard(const MarketInfoBarItem& item, frontend::GlobalStateContainer& container,
                         QWidget* parent = nullptr);

// Opens the transaction `hash` on the block explorer (hashes only).
void launchURL(const QString& hash);

// The opener that "Open in browser" uses (tests record; nullptr: the
// desktop's); answers the one installed before.
helper::UrlOpener* installUrlOpener(helper::UrlOpener* opener);

}  // namespace tlk::widgets::moduls::market
