/*
 * Parses one JSON object into a ShopCart, with its order lines as nested Item records.
 */
#include "models/backend/shop_cart_data.h"

namespace tlk::models::backend::shop_cart_data {

TLK_RECORD_JSON_DEFINE(Item)
TLK_RECORD_JSON_DEFINE(ShopCart)

Result<ShopCart> shopCartFromJson(std::string_view text) { return recordFromText<ShopCart>(text); }

}  // namespace tlk::models::backend::shop_cart_data
