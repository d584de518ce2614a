#include "models/backend/market_view_data.h"

namespace tlk::models::backend::market_view_data {

Result<MarketView> marketViewFromJson(std::string_view text) { return recordFromText<MarketView>(text); }

}  // namespace tlk::models::backend::market_view_data
