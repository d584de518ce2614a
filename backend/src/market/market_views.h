// The read side of the market: the overview of one market location with a line
// per tradeable asset, the open listings and bids of one asset, and the
// records of the lottery and stock views of the shop screen. The views read
// only open rows of LISTING and BIDDING (filled by the chain-record
// extractor) and the table caches; each is built afresh on every call and
// owned by the caller, who renders it through its toJson.
//
// The market service (market_service.h) answers these views and the start-up
// clean-up; the functions here take no lock of their own and may run on any
// thread beside any other call.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlk::market {

// What the overview line and the lottery and stock views share: the asset
// and its open counts.
struct MarketAssetLine {
    std::string AssetCode;
    std::string AssetImgUrl;
    std::string AssetLabel;
    std::string AssetDescription;
    int32_t Tier = 0;
    double Volume = 0;
    int64_t FaucetCount = 0;
    int64_t TokenSellCount = 0;
    int64_t TokenBuyCount = 0;
    int64_t LotteryCount = 0;
};

// One asset line of the overview. IsNew: the line's last counted row is
// younger than ten minutes.
struct TheMarketTxView : MarketAssetLine {
    bool IsNew = false;
};

// The overview of one location; both texts are empty when the location
// passed in names no location.
struct TheMarketView {
    std::string LocationCode;
    std::string LocationLabel;
    std::vector<TheMarketTxView> Items;
};

// One open listing or bid. Type is the row's type, or "STOCK" for the shop's
// own game-stock offers.
struct TheMarketTxItem {
    int32_t ID = 0;
    std::string Type;
    std::string TxHash;
    int64_t TxDate = 0;
    bool CanCancel = false;
    int64_t Price = 0;
    int64_t TokenQuantity = 0;
    int64_t StockQuantity = 0;
    bool IsShopItem = false;
};

// A lottery or the stock offers, with their items.
struct ShopMarketTxView : MarketAssetLine {
    std::vector<TheMarketTxItem> Items;
};

nlohmann::ordered_json toJson(const TheMarketTxView& line);
nlohmann::ordered_json toJson(const TheMarketView& view);
nlohmann::ordered_json toJson(const TheMarketTxItem& item);
nlohmann::ordered_json toJson(const std::vector<TheMarketTxItem>& items);
nlohmann::ordered_json toJson(const ShopMarketTxView& view);

// The starting lake and the player's home city share one market: the codes
// whose rows make up the market of a location ("" reads as the lake).
std::vector<std::string> getMarketLocationsToRead(const std::string& location);

// The overview at Unix time now; none when a statistics query fails.
std::optional<TheMarketView> getMarketView(const std::string& location, int64_t now);

}  // namespace tlk::market
