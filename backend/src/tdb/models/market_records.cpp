/*
 * Binds the market and shop records to their tables, columns and JSON keys, and holds the few
 * functions that work on an order or on a price text. Each Table() builds its field list on the
 * first call and hands out the same object afterwards; getValue, setValue, toJson and fromJson
 * walk that list instead of knowing the records. An order also carries values without a column,
 * such as its lines and fees, which the code that loads it has to fill before HasFishingBoat or
 * ToJson can reflect them.
 */
#include "tdb/models/market_records.h"

#include "log/log.h"
#include "platform/json/writer.h"

#include <charconv>

namespace tlk::tdb::models {

// SlpTokenID and WalletID are nullable foreign keys: getValue writes a 0 as NULL, and setValue
// turns the NULL back into 0, so 0 stands for "no row" in memory.
const TableDecl<DbPublicListing>& DbPublicListing::Table() {
    using R = DbPublicListing;
    // The object is allocated and never deleted, so the reference stays valid even while other
    // statics are destroyed at exit. C++ lets only one thread run the initialiser.
    static const TableDecl<R>& t = *new TableDecl<R>{"LISTING", "DbPublicListing", {
        Col("ID", "ID", &R::ID),
        Col("Type", "TYPE", &R::Type),
        Col("InsertDate", "INSERT_DATE", &R::InsertDate),
        Col("AskingValue", "ASKING_VALUE", &R::AskingValue),
        Col("Quantity", "QUANTITY", &R::Quantity),
        Col("StockOptionQuantity", "STOCK_OPTION_QUANTITY", &R::StockOptionQuantity),
        Col("SellTxHash", "SELL_TX", &R::SellTxHash).Index(),
        Col("SellTxSequence", "SELL_TX_SEQUENCE", &R::SellTxSequence),
        Col("SlpTokenID", "SLP_TOKEN_ID", &R::SlpTokenID).Nullable().Fk("SLP_TOKEN(ID)"),
        Col("SellingAddressStr", "SELL_ADDRESS", &R::SellingAddressStr),
        Col("WalletID", "WALLET_ID", &R::WalletID).Nullable().Fk("WALLET(ID)"),
        Col("Location", "LOCATION", &R::Location).Index(),
        Col("IsClosed", "IS_CLOSED", &R::IsClosed),
        Col("IsProcessed", "IS_PROCESSED", &R::IsProcessed),
        Col("BuyersAddress", "BUYER_ADDRESS", &R::BuyersAddress),
    }};
    return t;
}

// AssetTypeID is a foreign key that is not declared nullable, yet getValue still turns a 0 into
// NULL, so it has to be set before a row is stored.
const TableDecl<DbShopCatalog>& DbShopCatalog::Table() {
    using R = DbShopCatalog;
    static const TableDecl<R>& t = *new TableDecl<R>{"SHOP_CATALOG", "DbShopCatalog", {
        Col("ID", "ID", &R::ID),
        Col("AssetTypeID", "ASSET_TYPE_ID", &R::AssetTypeID).Fk("ASSET_TYPE(ID)"),
        Col("ItemType", "ITEM_TYPE", &R::ItemType),
        Col("Price", "PRICE", &R::Price),
        Col("MaxQuantity", "MAX_QUANTITY", &R::MaxQuantity),
        Col("MarketQuantity", "MARKET_QUANTITY", &R::MarketQuantity),
        Col("Label", "LABEL", &R::Label),
        Col("Description", "DESCRIPTION", &R::Description),
        Col("EffectiveDate", "EFFECTIVE_DATE", &R::EffectiveDate),
        Col("WaitConfirmation", "WAIT_FOR_CONFIRMATION", &R::WaitConfirmation),
        Col("AlternativePrice", "ALTERNATIVE_PRICE", &R::AlternativePrice),
        Col("BuyQuantity", "BUY_QUANTITY", &R::BuyQuantity),
    }};
    return t;
}

// Code is declared with Mem, so reading a row of this table does not fill it; HasFishingBoat
// depends on it being set separately. The JSON keys given here also serve for reading, where case
// does not matter.
const TableDecl<DbSalesOrderItem>& DbSalesOrderItem::Table() {
    using R = DbSalesOrderItem;
    static const TableDecl<R>& t = *new TableDecl<R>{"SALES_ORDER_ITEM", "DbSalesOrderItem", {
        Col("ID", "ID", &R::ID).Json("id"),
        Col("SalesOrderID", "SALES_ORDER_ID", &R::SalesOrderID).Fk("SALES_ORDER(ID)").Json("salesOrderId"),
        Col("ShopCatalogID", "SHOP_CATALOG_ID", &R::ShopCatalogID).Fk("SHOP_CATALOG(ID)").Json("shopCatalogId"),
        Col("Quantity", "QUANTITY", &R::Quantity).Json("quantity"),
        Col("Price", "PRICE", &R::Price).Json("price"),
        Mem("Code", &R::Code).Json("code"),
    }};
    return t;
}

namespace {

// Needs a custom field because Member has no alternative for an optional. The absent state
// survives in JSON: no value gives null, while a known fee of 0 gives 0.
FieldDecl<DbSalesOrder> txFeeField() {
    FieldDecl<DbSalesOrder> f;
    f.name = "TxFee";
    f.type = FieldType::Custom;
    f.customToJson = [](const DbSalesOrder& o) -> nlohmann::ordered_json {
        if (!o.TxFee) return nullptr;
        return *o.TxFee;
    };
    f.customFromJson = [](DbSalesOrder& o, const nlohmann::json& j) -> Status {  // a null is never passed
        // A number written with a fraction, such as 12.0, is refused too, since the JSON library
        // holds it as a float.
        if (!j.is_number_integer()) return fail("field TxFee expects an integer or null");
        o.TxFee = j.get<int64_t>();
        return {};
    };
    return f;
}

// Converts the order lines through toJson and fromJson of DbSalesOrderItem, so a change to that
// record's list changes the nested objects as well.
FieldDecl<DbSalesOrder> itemsField() {
    FieldDecl<DbSalesOrder> f;
    f.name = "Items";
    f.type = FieldType::Custom;
    f.customToJson = [](const DbSalesOrder& o) -> nlohmann::ordered_json {
        if (!o.Items) return nullptr;
        nlohmann::ordered_json a = nlohmann::ordered_json::array();
        for (const auto& it : *o.Items) a.push_back(toJson(it));
        return a;
    };
    // A null does not reach this function, because fromJson skips it, and Items then stays absent.
    // An empty list gives a present but empty vector, so both states survive a round trip.
    f.customFromJson = [](DbSalesOrder& o, const nlohmann::json& j) -> Status {
        if (!j.is_array()) return fail("field Items expects a list");
        std::vector<DbSalesOrderItem> items;
        for (const auto& e : j) {
            auto it = fromJson<DbSalesOrderItem>(e);
            if (!it) return fail(it.error());
            items.push_back(std::move(*it));
        }
        // Assigned only after the whole list has been read, so a bad line leaves Items as it was.
        o.Items = std::move(items);
        return {};
    };
    return f;
}

}  // namespace

// The list order is the key order in JSON. Fields without Json() use their record name as key, so
// the output mixes both styles: "id", "orderDate", "TxID", "playerId", "Total". StatusName is
// written as stored; nothing here derives it from Status.
const TableDecl<DbSalesOrder>& DbSalesOrder::Table() {
    using R = DbSalesOrder;
    // TX_ID carries neither a foreign key nor an index in existing files.
    static const TableDecl<R>& t = *new TableDecl<R>{"SALES_ORDER", "DbSalesOrder", {
        Col("ID", "ID", &R::ID).Json("id"),
        Col("OrderDate", "ORDER_DATE", &R::OrderDate).Json("orderDate"),
        Col("TxID", "TX_ID", &R::TxID),
        Col("PlayerID", "PLAYER_ID", &R::PlayerID).Fk("PLAYER(ID)").Json("playerId"),
        Col("Total", "TOTAL", &R::Total),
        Col("Commission", "COMMISSION", &R::Commission).Json("commission"),
        Col("Status", "STATUS", &R::Status).Json("status"),
        Mem("StatusName", &R::StatusName),
        Col("StatusDate", "STATUS_DATE", &R::StatusDate).Json("statusDate"),
        Mem("NetworkFee", &R::NetworkFee),
        Mem("AmountToPay", &R::AmountToPay),
        txFeeField(),
        itemsField(),
    }};
    return t;
}

// Returns false both for an order without a boat and for one whose Items or item codes were not
// loaded, so the lines have to be filled first.
bool DbSalesOrder::HasFishingBoat() const {
    if (!Items) return false;
    for (const auto& it : *Items)
        if (it.Code == "fishing-boat") return true;
    return false;
}

// Status 5 gives "UNDONE". A default-made order has status 0 and therefore ends in the error
// branch.
Result<std::string> DbSalesOrder::GetStatusName() const {
    switch (Status) {
        case 1: return std::string("NEW");
        case 2: return std::string("PAID");
        case 3: return std::string("FAILED");
        case 4: return std::string("CONFIRMED");
        case 5: return std::string("UNDONE");
    }
    // The returned error holds only the fixed text; the status and the order ID appear in the log
    // line alone.
    Error e("Unknown order status");
    log::Error("Unknown order status", Status, "of sales order", ID);
    return fail(e);
}

Result<std::string> DbSalesOrder::ToJson() const {
    return json::write(toJson(*this), json::Layout::Indented);
}

// BiddingTxHash is stored in BIDDING_TX. That column, LOCATION and INSERT_DATE are indexed.
const TableDecl<DbPublicBidding>& DbPublicBidding::Table() {
    using R = DbPublicBidding;
    static const TableDecl<R>& t = *new TableDecl<R>{"BIDDING", "DbPublicBidding", {
        Col("ID", "ID", &R::ID),
        Col("InsertDate", "INSERT_DATE", &R::InsertDate).Index(),
        Col("BiddingValue", "BIDDING_VALUE", &R::BiddingValue),
        Col("Quantity", "QUANTITY", &R::Quantity),
        Col("BiddingTxHash", "BIDDING_TX", &R::BiddingTxHash).Index(),
        Col("BiddingTxSequence", "BIDDING_TX_SEQUENCE", &R::BiddingTxSequence),
        Col("SlpTokenID", "SLP_TOKEN_ID", &R::SlpTokenID).Nullable().Fk("SLP_TOKEN(ID)"),
        Col("BiddingAddress", "BIDDING_ADDRESS", &R::BiddingAddress),
        Col("Type", "TYPE", &R::Type),
        Col("Location", "LOCATION", &R::Location).Index(),
        Col("WalletID", "WALLET_ID", &R::WalletID).Nullable().Fk("WALLET(ID)"),
        Col("IsClosed", "IS_CLOSED", &R::IsClosed),
    }};
    return t;
}

namespace {

// Strips blanks only, not tabs or line ends. With " 500 " b is 1 and e is 3, so three characters
// are kept; a text of blanks alone returns early as empty.
std::string trimBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

}  // namespace

// Splits at every single blank, then checks both halves. The outcome shows in the string: two
// characters are a code, empty means no price was given, and a longer text is the reason for a
// failure.
std::pair<int64_t, std::string> ParseAlternativePrice(const std::string& text) {
    if (text.empty()) return {0, ""};
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = text.find(' ', start);
        if (p == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, p - start));
        start = p + 1;
    }
    // Two blanks in a row make an empty part in the middle: "500  FE" gives three parts and is
    // refused, as is "500" with only one.
    if (parts.size() != 2) return {0, "Bad alternative price:" + text};
    std::string amount = trimBlanks(parts[0]);
    std::string code = trimBlanks(parts[1]);
    int64_t v = 0;
    const char* b = amount.data();
    const char* e = b + amount.size();
    // A leading "+" is a valid sign for a decimal integer.
    if (b != e && *b == '+' && e - b > 1 && b[1] != '-') ++b;
    // std::from_chars accepts a minus but no plus, hence the skip above; "+-5" keeps its plus and
    // fails here. Comparing ptr with e refuses trailing characters as in "500x", and ec reports a
    // number too large for int64_t. A negative amount such as "-5 FE" passes.
    auto [ptr, ec] = std::from_chars(b, e, v);
    if (amount.empty() || ec != std::errc() || ptr != e || code.size() != 2)
        return {0, "Bad alternative price:" + text + ", cannot parse!"};
    return {v, code};
}

}  // namespace tlk::tdb::models
