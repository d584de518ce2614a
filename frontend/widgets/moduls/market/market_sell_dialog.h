// The review of taking a sale listing (a market listing, a draft or a stock
// offer): the player buys the listed items. See market_review_dialog.h for
// its results.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/moduls/market/market_review_dialog.h"

#include <optional>

namespace tlk::widgets::moduls::market {

// The market detail gives `asset` and `item`; the draft and stock lists give
// `marketAsset` and `marketItem`. `asset` wins over `marketAsset`, and
// `item` over `marketItem`.
struct SellReviewEntry {
    std::optional<models::backend::market_view_data::MarketViewItem> asset = std::nullopt;
    std::optional<models::backend::market_items::MarketItems> item = std::nullopt;
    std::optional<models::backend::shop_market_items::ShopMarketItems> marketAsset = std::nullopt;
    std::optional<models::backend::market_items::MarketItems> marketItem = std::nullopt;
};

common_widgets::OverlayDialog* showSellDialog(QWidget* context, bool draft,
                                              const models::backend::token_sale_accept_tx::TokenSaleAcceptTx& tx,
                                              const SellReviewEntry& entry);

}  // namespace tlk::widgets::moduls::market
