// The review of filling a bid or a faucet entry: the player hands over items
// and receives the offered coins less the fees. See market_review_dialog.h
// for its results.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/moduls/market/market_review_dialog.h"

namespace tlk::widgets::moduls::market {

common_widgets::OverlayDialog* showBuyDialog(QWidget* context,
                                             const models::backend::market_view_data::MarketViewItem& asset,
                                             const models::backend::market_items::MarketItems& entry, bool faucet,
                                             const models::backend::token_sale_accept_tx::TokenSaleAcceptTx& tx);

}  // namespace tlk::widgets::moduls::market
