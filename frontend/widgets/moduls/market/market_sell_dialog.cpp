/*
 * Opens the review for taking a sale listing: it picks the records to show, formats the amounts of
 * the prepared transaction and hands both to openReviewDialog, whose dialog it returns.
 */
#include "widgets/moduls/market/market_sell_dialog.h"

#include "helper/currency_helper.h"
#include "helper/string_helper.h"

namespace tlk::widgets::moduls::market {

common_widgets::OverlayDialog* showSellDialog(QWidget* context, bool draft,
                                              const models::backend::token_sale_accept_tx::TokenSaleAcceptTx& tx,
                                              const SellReviewEntry& entry) {
    // `item` wins over `marketItem`; with neither, an empty entry stands in and the quantity shows
    // as 0, while price and total still come from `tx`.
    const models::backend::market_items::MarketItems row =
        entry.item ? *entry.item : entry.marketItem.value_or(models::backend::market_items::MarketItems{});
    // The asset is chosen the same way: `asset`, then `marketAsset`, then an empty record.
    const ReviewRecords records = entry.asset ? reviewRecords(*entry.asset, row)
                                  : entry.marketAsset ? reviewRecords(*entry.marketAsset, row)
                                                      : reviewRecords(models::backend::market_view_data::MarketViewItem{}, row);
    using helper::CurrencyHelper;
    const ReviewFigures figures{{"Qty: ", QString::number(records.quantity)},
                                {"Price: ", CurrencyHelper::getStringValue(tx.askingPrice)},
                                {"Total: ", CurrencyHelper::getStringValue(tx.totalCostOfListing)}};
    // `draft` changes the title and nothing else.
    const QString title = helper::StringHelper::instance().getAppString(
        draft ? "market_buy_dialog_header_draft" : "market_sell_dialog_header_token");
    return openReviewDialog(context, title, records, figures);
}

}  // namespace tlk::widgets::moduls::market
