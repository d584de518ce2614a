/*
 * Parses one JSON object into a ShopContent, whose two lists share the Item record.
 */
#include "models/backend/shop_content_data.h"

namespace tlk::models::backend::shop_content_data {

TLK_RECORD_JSON_DEFINE(Item)
TLK_RECORD_JSON_DEFINE(ShopContent)

Result<ShopContent> shopContentFromJson(std::string_view text) { return recordFromText<ShopContent>(text); }

}  // namespace tlk::models::backend::shop_content_data
