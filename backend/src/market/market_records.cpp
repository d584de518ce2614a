/*
 * Renders the market's transaction records as JSON: toJson calls the virtual fields, so a listing
 * or a bid adds its asset code after the base object, and a record that cannot be written gives
 * the error's text instead of JSON.
 */
#include "market/market_records.h"

#include "chainmote/payments.h"
#include "chainmote/transaction_builder.h"
#include "platform/json/writer.h"

namespace tlk::market {
using Json = nlohmann::ordered_json;

std::string MarketTransactionRecord::ToJson() const { return toJson(*this); }

Json MarketTransactionRecord::fields() const { return Json{{"base", Json(Base)}}; }

Json TokenSaleTransaction::fields() const {
    Json j = MarketTransactionRecord::fields();
    j["AssetCode"] = AssetCode;
    return j;
}

Json TokenBuyTransaction::fields() const {
    Json j = MarketTransactionRecord::fields();
    j["AssetCode"] = AssetCode;
    return j;
}

std::string toJson(const MarketTransactionRecord& record) {
    auto text = json::write(record.fields(), json::Layout::Indented);
    return text ? *text : text.error().message();
}

}  // namespace tlk::market
