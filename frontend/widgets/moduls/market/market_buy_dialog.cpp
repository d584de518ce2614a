/*
 * Turns the amounts of an accept transaction into labelled figures and opens the shared review
 * dialog with them, under a header chosen by `faucet`. The quantity comes from the asset and entry
 * records, the money figures from the transaction.
 */
#include "widgets/moduls/market/market_buy_dialog.h"

#include "helper/currency_helper.h"
#include "helper/string_helper.h"

namespace tlk::widgets::moduls::market {

common_widgets::OverlayDialog* showBuyDialog(QWidget* context,
                                             const models::backend::market_view_data::MarketViewItem& asset,
                                             const models::backend::market_items::MarketItems& entry, bool faucet,
                                             const models::backend::token_sale_accept_tx::TokenSaleAcceptTx& tx) {
    using helper::CurrencyHelper;
    // Signed, so that the difference can fall below zero: an offering of 500 with fees of 700
    // shows an Earn of -200. An amount missing from `tx` counts as 0.
    const std::int64_t offering = tx.askingPrice.value_or(0);
    const std::int64_t fees = tx.totalCostOfListing.value_or(0);
    const ReviewRecords records = reviewRecords(asset, entry);
    // Shown as the backend computed it: fees above the offering earn less than nothing.
    const ReviewFigures figures{{"Qty: ", QString::number(records.quantity)},
                                {"Offering: ", CurrencyHelper::getStringValue(offering)},
                                {"Fees: ", CurrencyHelper::getStringValue(fees)},
                                {"Earn: ", CurrencyHelper::getStringValue(offering - fees)}};
    // `faucet` changes the header alone; the figures are worked out the same way for both kinds.
    const QString title = helper::StringHelper::instance().getAppString(
        faucet ? "market_buy_dialog_header_faucet" : "market_buy_dialog_header_token");
    return openReviewDialog(context, title, records, figures);
}

}  // namespace tlk::widgets::moduls::market
