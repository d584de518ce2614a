/*
 * Parses a JSON array of listings and bids into MarketItems records, reporting failure through
 * Result.
 */
#include "models/backend/market_items.h"

namespace tlk::models::backend::market_items {

TLK_RECORD_JSON_DEFINE(MarketItems)

Result<std::vector<MarketItems>> marketItemsFromJson(std::string_view text) { return listFromText<MarketItems>(text); }

}  // namespace tlk::models::backend::market_items
