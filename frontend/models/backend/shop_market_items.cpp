#include "models/backend/shop_market_items.h"

namespace tlk::models::backend::shop_market_items {

Result<ShopMarketItems> shopMarketItemsFromJson(std::string_view text) { return recordFromText<ShopMarketItems>(text); }

}  // namespace tlk::models::backend::shop_market_items
