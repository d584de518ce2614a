// Records of the market and shop tables (LISTING, SHOP_CATALOG, SALES_ORDER,
// SALES_ORDER_ITEM, BIDDING) and ParseAlternativePrice. Plain values.
#pragma once

#include "tdb/models/table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tlk::tdb::models {

struct DbPublicListing {
    int32_t ID = 0;
    std::string Type;
    int64_t InsertDate = 0;
    int64_t AskingValue = 0;
    int64_t Quantity = 0;
    int64_t StockOptionQuantity = 0;
    std::string SellTxHash;
    int32_t SellTxSequence = 0;
    int32_t SlpTokenID = 0;
    std::string SellingAddressStr;
    int32_t WalletID = 0;
    std::string Location;
    int32_t IsClosed = 0;
    int32_t IsProcessed = 0;
    std::string BuyersAddress;
    TLK_TDB_KEYED(DbPublicListing)
};

struct DbShopCatalog {
    int32_t ID = 0;
    int32_t AssetTypeID = 0;
    int32_t ItemType = 0;
    int64_t Price = 0;
    int32_t MaxQuantity = 0;
    int32_t MarketQuantity = 0;
    std::string Label;
    std::string Description;
    int64_t EffectiveDate = 0;
    int32_t WaitConfirmation = 0;
    std::string AlternativePrice;
    int32_t BuyQuantity = 0;
    TLK_TDB_KEYED(DbShopCatalog)
};

struct DbSalesOrderItem {
    int32_t ID = 0;
    int32_t SalesOrderID = 0;
    int32_t ShopCatalogID = 0;
    int64_t Quantity = 0;
    int64_t Price = 0;
    std::string Code;  // asset code of the catalogue row; no column
    TLK_TDB_KEYED(DbSalesOrderItem)
};

struct DbSalesOrder {
    int32_t ID = 0;
    int64_t OrderDate = 0;
    int32_t TxID = 0;
    int32_t PlayerID = 0;
    int64_t Total = 0;
    int64_t Commission = 0;
    int32_t Status = 0;
    std::string StatusName;  // no column
    int64_t StatusDate = 0;
    int64_t NetworkFee = 0;   // no column
    int64_t AmountToPay = 0;  // no column
    // What the payment of AmountToPay would pay the network on top, as the
    // wallet would build it now; unknown (null) while its coins are not all
    // known. No column.
    std::optional<int64_t> TxFee;
    // The order lines (no column); absent is written as null, empty as [].
    std::optional<std::vector<DbSalesOrderItem>> Items;
    TLK_TDB_KEYED(DbSalesOrder)

    bool HasFishingBoat() const;
    // "NEW", "PAID", "FAILED", "CONFIRMED" for 1 to 4; any other status is an
    // error (and a log line): a row from a newer version must not end the game.
    Result<std::string> GetStatusName() const;
    // Indented by four blanks per level, keys in the order of the record.
    Result<std::string> ToJson() const;
};

struct DbPublicBidding {
    int32_t ID = 0;
    int64_t InsertDate = 0;
    int64_t BiddingValue = 0;
    int64_t Quantity = 0;
    std::string BiddingTxHash;
    int32_t BiddingTxSequence = 0;
    int32_t SlpTokenID = 0;
    std::string BiddingAddress;
    std::string Type;
    std::string Location;
    int32_t WalletID = 0;
    int32_t IsClosed = 0;
    TLK_TDB_KEYED(DbPublicBidding)
};

// "500 FE" gives {500, "FE"}; "" gives {0, ""}; anything else gives 0 and
// the reason ("Bad alternative price:..."). Never fails.
std::pair<int64_t, std::string> ParseAlternativePrice(const std::string& text);

}  // namespace tlk::tdb::models
