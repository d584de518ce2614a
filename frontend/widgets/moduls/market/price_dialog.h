// The asking-price and offering-price dialogs: a price in whole satoshis and
// a quantity, both digits only, for the player's own listing or bid. The
// dialog tests neither field: an empty or zero text goes to the backend,
// whose error explains it. Under the price, a line shows what the typed
// number means in satoshis and in coins whatever the unit preference, since
// the price is always whole satoshis.
//
// The dialog calls no backend function. It reports `closed` with
// ["success", quantity text, price text] on Confirm, ["cancel"] on Cancel,
// and no value on a click beside it.
//
// Threads: the GUI thread only.
#pragma once

#include "models/backend/inventory_content_data.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QStringList>

namespace tlk::widgets::moduls::market {

inline constexpr QSize kPriceDialogSize{400, 375};

// The asking-price dialog for `item`, titled "Create listing" by the market
// detail and by the inventory.
common_widgets::OverlayDialog* showBidDialog(QWidget* context,
                                             const models::backend::inventory_content_data::Item& item,
                                             const QString& title);
// The offering-price dialog ("Make a bid") for the asset's picture and name.
common_widgets::OverlayDialog* showCreateOfferDialog(QWidget* context, const QString& imagePath,
                                                     const QString& label);

// "= 1,234 Sat (0.00001234 B)" for the price text "1234"; "" for an empty
// text or one too long to be an amount.
QString priceUnitLine(const QString& priceText);

// The results the dialog reports.
inline QStringList priceDialogSuccess(const QString& quantity, const QString& price) {
    return {"success", quantity, price};
}
inline QStringList priceDialogCancel() { return {"cancel"}; }

}  // namespace tlk::widgets::moduls::market
