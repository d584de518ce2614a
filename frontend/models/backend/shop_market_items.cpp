/*
 * Parses one JSON object into a ShopMarketItems, whose entries reuse the MarketItems record.
 */
#include "models/backend/shop_market_items.h"

namespace tlk::models::backend::shop_market_items {

TLK_RECORD_JSON_DEFINE(ShopMarketItems)

Result<ShopMarketItems> shopMarketItemsFromJson(std::string_view text) { return recordFromText<ShopMarketItems>(text); }

}  // namespace tlk::models::backend::shop_market_items
