/*
 * Parses one JSON object into a MarketView, whose nested items are read as MarketViewItem records.
 */
#include "models/backend/market_view_data.h"

namespace tlk::models::backend::market_view_data {

TLK_RECORD_JSON_DEFINE(MarketViewItem)
TLK_RECORD_JSON_DEFINE(MarketView)

Result<MarketView> marketViewFromJson(std::string_view text) { return recordFromText<MarketView>(text); }

}  // namespace tlk::models::backend::market_view_data
