// What follows the price dialogs: the player's own listing or bid is prepared
// in the backend on the GUI thread and, when that succeeds, sent at once in a
// worker behind the wait dialog, with no review. A preparation or sending
// that fails, or answers something that is not a result envelope, raises its
// text and nothing is reported as success.
//
// On success the market detail shows the info dialog and, one second after
// the player has closed it, reloads the asset's entries (whether or not the
// detail is still open: the reload only refills the shared store); the
// inventory plays the market sound with the info dialog and reloads nothing.
//
// Threads: the GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>

namespace tlk::widgets::moduls::market {

enum class PriceOrder { Listing, Bid };

inline constexpr std::chrono::milliseconds kMarketReloadDelay{1000};

// `dialogResult` is the price dialog's result; anything but
// ["success", quantity, price] calls nothing. `location` is the inventory's
// location the order draws on; `detailLocation` the market detail's.
void submitFromMarketDetail(QWidget* context, PriceOrder order, const QStringList& dialogResult,
                            const QString& location, const QString& code, const QString& detailLocation);
void submitFromInventory(QWidget* context, PriceOrder order, const QStringList& dialogResult,
                         const QString& location, const QString& code);

}  // namespace tlk::widgets::moduls::market
