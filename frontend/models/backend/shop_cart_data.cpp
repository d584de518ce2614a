#include "models/backend/shop_cart_data.h"

namespace tlk::models::backend::shop_cart_data {

Result<ShopCart> shopCartFromJson(std::string_view text) { return recordFromText<ShopCart>(text); }

}  // namespace tlk::models::backend::shop_cart_data
