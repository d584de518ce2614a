/*
 * Turns open listing and bid rows, together with the asset and token caches, into the records of
 * the market and shop screens, and renders those as JSON with a fixed key order. The location
 * overview counts grouped statistics into one line per asset code, then adds zero lines for
 * listable assets that had no rows. The view of one asset reads the rows themselves, converts them
 * to items and feeds the lottery and stock views, which wrap its result. Both paths pick rows
 * through the same location list, so they agree on what one market is. The clean-up is the only
 * part that deletes.
 */
#include "market/market_views.h"

#include "config/config.h"
#include "log/log.h"
#include "market/market_service.h"
#include "promotion/promotion_service.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_record_maps.h"
#include "tdb/reports.h"
#include "tdb/store.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace tlk::market {
namespace {

constexpr const char* kLake = "SAT-LAKE";
// With now at 10,000 the threshold is 9,400: a newest date of 9,401 is new, one of exactly 9,400
// is not.
constexpr int64_t kNewForSeconds = 600;
// Three days of 86,400 seconds, measured from a row's InsertDate and not from the moment it was
// closed.
constexpr int64_t kKeepClosedSeconds = 259'200;
// Applied to listings and to bids separately, so one asset view reads at most 50 rows.
constexpr uint64_t kItemsPerSide = 25;

bool isLottery(const std::string& type) { return type == "GOLD-LOTTERY" || type == "SILVER-LOTTERY"; }

// The generic tokens stand for any player-made token and have no market of
// their own; tier-8 assets can be hidden from the market by the operator.
bool hiddenFromMarket(const tdb::models::DbAssetType& asset) {
    if (asset.Code == "generic-fish-token" || asset.Code == "generic-token") return true;
    // The suppression map counts for tier 8 alone; a token of another tier stays visible even if
    // the map names it.
    return asset.Tier == 8 && tdb::maps::SuppressedTokensMap().IsTokenHidden(asset.SlpTokenHex);
}

// Copies the asset's own data and leaves the counts alone, so counts may be set before or after
// this call.
void fillLine(MarketAssetLine& line, const tdb::models::DbAssetType& asset) {
    line.AssetCode = asset.Code;
    line.AssetImgUrl = asset.Image;
    line.AssetLabel = asset.Label;
    line.AssetDescription = asset.Description;
    line.Tier = asset.Tier;
    line.Volume = asset.Volume;
}

// Writes the keys that the overview line and the shop views share. ordered_json keeps insertion
// order, so callers run this first and their own keys follow at the end.
void putLine(nlohmann::ordered_json& j, const MarketAssetLine& l) {
    j["assetCode"] = l.AssetCode;
    j["assetImgUrl"] = l.AssetImgUrl;
    j["assetLabel"] = l.AssetLabel;
    j["assetDescription"] = l.AssetDescription;
    j["assetTier"] = l.Tier;
    j["volume"] = l.Volume;
    j["faucetCount"] = l.FaucetCount;
    j["tokenSellCount"] = l.TokenSellCount;
    j["tokenBuyCount"] = l.TokenBuyCount;
    j["lotteryCount"] = l.LotteryCount;
}

// The player's "FAUCET" promotion, asked at most once per view.
class FaucetPromotion {
public:
    bool valid() {
        // The first answer is kept for the object's life, so every FAUCET row of a view is judged
        // alike even if the promotion changes meanwhile. A view without such rows never asks.
        if (!valid_) valid_ = promotion::Service().HasValidPromotion("FAUCET");
        return *valid_;
    }

private:
    // Empty means not asked yet, which is different from a stored false.
    std::optional<bool> valid_;
};

// Counts the statistics rows of one table into the lines. Rows of a type the
// extractor never writes are logged and skipped: a row from a newer version
// must not end the game.
void countStats(const std::vector<tdb::MarketStat>& stats, bool listings, int64_t newSince, FaucetPromotion& faucet,
                std::map<std::string, TheMarketTxView>& lines) {
    auto& tokens = tdb::maps::SlpTokenMap();
    for (const auto& stat : stats) {
        // A statistics row knows its token only by database ID, while assets are found by token
        // hex, hence the two lookups. A row that fails either one is skipped without a log entry.
        auto token = tokens.GetSlpTokenByDbID(stat.SlpTokenID);
        if (!token) continue;
        auto asset = tdb::maps::AssetMap().GetAssetTypeByTokenHex(token->TokenID);
        if (!asset || hiddenFromMarket(*asset)) continue;

        // Looked up before the type checks because a lottery row needs to know whether its line
        // exists. The end iterator means no row has made one so far.
        auto found = lines.find(asset->Code);
        if (listings) {
            if (isLottery(stat.Type)) {
                // A lottery only adds to a line another row made.
                if (found != lines.end()) found->second.LotteryCount += stat.ItemCount;
                continue;
            }
            if (stat.Type != "TOKEN-SELL") {
                log::Error("listing type, this is not handled properly:", stat.Type);
                continue;
            }
            // The shop's stock offers show in the stock view, not here.
            if (tokens.IsGameStockToken(token->TokenID)) continue;
        } else if (stat.Type != "TOKEN-BUY" && stat.Type != "FAUCET") {
            log::Error("bidding type, this is not handled properly:", stat.Type);
            continue;
        }

        // The line is created only after all the skips above, so a skipped row leaves no empty
        // line behind. A FAUCET row still gets here during a valid promotion: it makes the line
        // and sets IsNew, but its count stays out.
        if (found == lines.end()) {
            found = lines.emplace(asset->Code, TheMarketTxView{}).first;
            fillLine(found->second, *asset);
        }
        auto& line = found->second;
        // Only three types can arrive here, so the last branch means FAUCET and is the one place
        // where the promotion is asked.
        if (stat.Type == "TOKEN-SELL") line.TokenSellCount += stat.ItemCount;
        else if (stat.Type == "TOKEN-BUY") line.TokenBuyCount += stat.ItemCount;
        else if (!faucet.valid()) line.FaucetCount += stat.ItemCount;
        // The row counted last decides, whatever the earlier rows said.
        line.IsNew = stat.MaxDate > newSince;
    }
}

// The shop's own game-stock offers at the lake show as "STOCK".
bool isStockOffer(bool gameStock, const std::string& location, const std::string& address) {
    // All three must hold. A player's game-stock offer at the lake, or a shop offer of another
    // token, keeps its row type.
    return gameStock && location == kLake && config::IsShopAddressFromStr(address);
}

// Converts a listing. CanCancel is true only for rows of the current wallet. A lottery row is a
// shop item by its type alone and keeps that type, while a shop stock offer is renamed to "STOCK".
TheMarketTxItem itemOf(const tdb::models::DbPublicListing& row, int32_t walletId, bool gameStock) {
    TheMarketTxItem item;
    item.ID = row.ID;
    item.Type = row.Type;
    item.TxHash = row.SellTxHash;
    item.TxDate = row.InsertDate;
    item.CanCancel = row.WalletID == walletId;
    item.Price = row.AskingValue;
    item.TokenQuantity = row.Quantity;
    item.StockQuantity = row.StockOptionQuantity;
    item.IsShopItem = isLottery(row.Type);
    if (!item.IsShopItem && isStockOffer(gameStock, row.Location, row.SellingAddressStr)) {
        item.Type = "STOCK";
        item.IsShopItem = true;
    }
    return item;
}

// Converts a bid. Bids have no stock option, so StockQuantity stays 0, and the stock offer test is
// the only way for one to become a shop item.
TheMarketTxItem itemOf(const tdb::models::DbPublicBidding& row, int32_t walletId, bool gameStock) {
    TheMarketTxItem item;
    item.ID = row.ID;
    item.Type = row.Type;
    item.TxHash = row.BiddingTxHash;
    item.TxDate = row.InsertDate;
    item.CanCancel = row.WalletID == walletId;
    item.Price = row.BiddingValue;
    item.TokenQuantity = row.Quantity;
    if (isStockOffer(gameStock, row.Location, row.BiddingAddress)) {
        item.Type = "STOCK";
        item.IsShopItem = true;
    }
    return item;
}

// Rows store addresses as their sender wrote them, with or without the
// CashAddr prefix: the forms a configured address may take in a row.
std::vector<std::string> addressForms(const std::string& address) {
    const auto colon = address.find(':');
    // Without a colon the whole text is the bare form; otherwise everything up to and including
    // the first colon is cut.
    const std::string bare = colon == std::string::npos ? address : address.substr(colon + 1);
    // With network prefix "p", the address "p:q1" gives "p:q1" and "q1", and "q1" gives "q1" and
    // "p:q1". An address under another prefix, "t:q1", gives three forms. Repeats are dropped, and
    // the text as configured stays first.
    std::vector<std::string> forms{address};
    for (auto f : {bare, config::GetCryptoNetworkParams().cashAddrPrefix + ":" + bare})
        if (std::find(forms.begin(), forms.end(), f) == forms.end()) forms.push_back(std::move(f));
    return forms;
}

// Each delete of the clean-up logs its own outcome; a failure never stops
// the next one.
void logRemoved(const Result<int64_t>& n, const char* failure, const char* removed, const char* table) {
    if (!n) log::Error(failure, n.error());
    else log::Fine(removed, *n, table);
}

}  // namespace

nlohmann::ordered_json toJson(const TheMarketTxView& line) {
    nlohmann::ordered_json j;
    putLine(j, line);
    j["isNew"] = line.IsNew;
    return j;
}

nlohmann::ordered_json toJson(const TheMarketView& view) {
    // Declared as an array from the start, so a view without lines renders as [] and not as null.
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& l : view.Items) items.push_back(toJson(l));
    nlohmann::ordered_json j;
    j["locationCode"] = view.LocationCode;
    j["locationLabel"] = view.LocationLabel;
    // Added last so that the location keys come first in the output; the move spares a copy of the
    // whole list.
    j["items"] = std::move(items);
    return j;
}

nlohmann::ordered_json toJson(const TheMarketTxItem& item) {
    nlohmann::ordered_json j;
    j["ID"] = item.ID;
    j["type"] = item.Type;
    j["txHash"] = item.TxHash;
    j["txDate"] = item.TxDate;
    j["canCancel"] = item.CanCancel;
    j["price"] = item.Price;
    j["tokenQuantity"] = item.TokenQuantity;
    j["stockQuantity"] = item.StockQuantity;
    j["isShopItem"] = item.IsShopItem;
    return j;
}

nlohmann::ordered_json toJson(const std::vector<TheMarketTxItem>& items) {
    // An empty list must also render as [], which a default json value would not do.
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const auto& i : items) j.push_back(toJson(i));
    return j;
}

nlohmann::ordered_json toJson(const ShopMarketTxView& view) {
    nlohmann::ordered_json j;
    putLine(j, view);
    j["items"] = toJson(view.Items);
    return j;
}

// With home city "CITY-A", both "" and "SAT-LAKE" give the lake then CITY-A, "CITY-A" gives itself
// then the lake, and "CITY-B" gives only itself. The location asked for comes first.
std::vector<std::string> getMarketLocationsToRead(const std::string& location) {
    const std::string loc = location.empty() ? kLake : location;
    std::vector<std::string> out{loc};
    const auto home = tdb::maps::InvLocationMap().GetDefaultLocation();
    // A default location of another type is not joined to the lake, so each location then stands
    // alone.
    if (home.Type != "CITY") return out;
    if (loc == kLake) out.push_back(home.Code);
    else if (loc == home.Code) out.push_back(kLake);
    return out;
}

std::optional<TheMarketView> getMarketView(const std::string& location, int64_t now) {
    const auto locations = getMarketLocationsToRead(location);
    auto listings = tdb::GetListingMarketStat("LISTING", locations);
    // Either query failing ends the view, so an overview never shows listings without bids or the
    // reverse.
    if (!listings) return std::nullopt;
    auto bids = tdb::GetListingMarketStat("BIDDING", locations);
    if (!bids) return std::nullopt;

    // Shared by both passes below, so the promotion is asked once for the whole view.
    FaucetPromotion faucet;
    std::map<std::string, TheMarketTxView> lines;
    // Listings go before bids, and lottery rows are found only among the listings. A lottery can
    // therefore join a line made by an earlier sale row, but not one that only a bid makes.
    countStats(*listings, true, now - kNewForSeconds, faucet, lines);
    countStats(*bids, false, now - kNewForSeconds, faucet, lines);

    auto& assets = tdb::maps::AssetMap();
    for (const auto& code : assets.GetKeys()) {
        // Lines that already have rows are kept as they are. The listable and obtained tests below
        // apply only to assets without a line, so an unlistable asset with open rows still shows.
        if (lines.contains(code)) continue;
        auto asset = assets.GetAssetTypeByCode(code);
        if (!asset || asset->IsListable == 0 || asset->Obtained == "meld" || asset->Obtained == "bgmo" ||
            hiddenFromMarket(*asset))
            continue;
        // The subscript creates the line with all counts at 0 and IsNew false; only the asset data
        // is filled in.
        fillLine(lines[code], *asset);
    }

    TheMarketView view;
    view.Items.reserve(lines.size());
    // The map key can be let go because each line carries its code in AssetCode.
    for (auto& [code, line] : lines) view.Items.push_back(std::move(line));
    // Tier, then label in byte order; the code only makes ties repeatable.
    std::sort(view.Items.begin(), view.Items.end(), [](const TheMarketTxView& a, const TheMarketTxView& b) {
        return std::tie(a.Tier, a.AssetLabel, a.AssetCode) < std::tie(b.Tier, b.AssetLabel, b.AssetCode);
    });
    // An empty location reads the lake's rows but is not looked up, so both texts stay empty. An
    // unknown code also leaves them empty and still returns the lines.
    if (!location.empty()) {
        if (auto l = tdb::maps::InvLocationMap().GetLocationByCode(location)) {
            view.LocationCode = l->Code;
            view.LocationLabel = l->Label;
        }
    }
    return view;
}

std::optional<TheMarketView> service::GetMarketView(const std::string& location) {
    return getMarketView(location, clock_->unixSeconds());
}

// None means an unknown asset, an asset without a token, or nothing left to show; callers cannot
// tell these apart. A returned list has at least one item.
std::optional<std::vector<TheMarketTxItem>> service::GetMarketItemsView(const std::string& location,
                                                                        const std::string& assetCode) {
    const auto locations = getMarketLocationsToRead(location);
    log::Fine("Looking for", assetCode, "@", locations);
    auto asset = tdb::maps::AssetMap().GetAssetTypeByCode(assetCode);
    if (!asset) return std::nullopt;
    auto token = tdb::maps::SlpTokenMap().GetSlpTokenByHex(asset->SlpTokenHex);
    if (!token) return std::nullopt;
    const bool gameStock = tdb::maps::SlpTokenMap().IsGameStockToken(token->TokenID);
    const bool faucetHidden = promotion::Service().HasValidPromotion("FAUCET");
    const int32_t walletId = tdb::CurrentWalletId();

    // Each read that fails is logged and counts as no rows.
    auto rowsOf = [](auto rows) {
        if (!rows) log::Error("Failed to obtain market view due to ", rows.error());
        // A failed read becomes an empty vector of the same row type, so one side can still show
        // when the other fails.
        return std::move(rows).value_or(typename decltype(rows)::value_type{});
    };
    std::vector<tdb::models::DbPublicListing> listings;
    std::vector<tdb::models::DbPublicBidding> bids;
    // If the store cannot be opened both vectors stay empty, and the method ends in none at its
    // last check.
    if (auto opened = tdb::Open(); !opened) {
        log::Error("Failed to obtain market view due to ", opened.error());
    } else {
        auto& db = **opened;
        // Sorting before the limit keeps the cheapest: of 30 open listings priced 1 to 30, those
        // priced 1 to 25 are read.
        listings = rowsOf(db.PublicListing.Where("SlpTokenID", "=", token->ID)
                              .And("IsClosed", "=", 0)
                              .And("Location", "IN", locations)
                              .Sort("AskingValue", "ASC")
                              .Limit(kItemsPerSide)
                              .ToList());
        bids = rowsOf(db.PublicBidding.Where("SlpTokenID", "=", token->ID)
                          .And("IsClosed", "=", 0)
                          .And("Location", "IN", locations)
                          .Sort("BiddingValue", "ASC")
                          .Limit(kItemsPerSide)
                          .ToList());
    }

    std::vector<TheMarketTxItem> items;
    items.reserve(listings.size() + bids.size());
    for (const auto& row : listings) items.push_back(itemOf(row, walletId, gameStock));
    for (const auto& row : bids) {
        // While the promotion is valid its bids are left out here, just as the overview leaves
        // them out of FaucetCount.
        if (faucetHidden && row.Type == "FAUCET") continue;
        items.push_back(itemOf(row, walletId, gameStock));
    }
    // Like the FAUCET skip, this runs after the database limit, so fewer than 25 a side can remain
    // even when more rows are open.
    std::erase_if(items, [&](const TheMarketTxItem& i) { return IsSuppressed(i.TxHash); });
    if (items.empty()) return std::nullopt;
    return items;
}

// Wraps the lake's items of one asset. The asset is fetched again because the items carry no
// label, image or tier.
std::optional<ShopMarketTxView> service::lotteryView(const std::string& assetCode) {
    auto items = GetMarketItemsView("", assetCode);
    auto asset = tdb::maps::AssetMap().GetAssetTypeByCode(assetCode);
    if (!items || !asset) return std::nullopt;
    ShopMarketTxView view;
    fillLine(view, *asset);
    // Counted before the move below, since the size of a moved-from vector cannot be relied on.
    view.LotteryCount = static_cast<int64_t>(items->size());
    view.Items = std::move(*items);
    return view;
}

std::optional<ShopMarketTxView> service::GetGoldLotteryItemsView() { return lotteryView("golden-fish"); }

std::optional<ShopMarketTxView> service::GetSilverLotteryItemsView() { return lotteryView("silver-fish"); }

std::optional<ShopMarketTxView> service::GetStockItemsView() {
    auto items = GetMarketItemsView("", "game-stock");
    auto asset = tdb::maps::AssetMap().GetAssetTypeByCode("game-stock");
    if (!items || !asset) return std::nullopt;
    ShopMarketTxView view;
    fillLine(view, *asset);
    // Players' own game-stock offers are dropped here. If they are the only ones, the view is
    // still returned, with no items and a count of 0.
    for (auto& i : *items)
        if (i.IsShopItem) view.Items.push_back(std::move(i));
    // Taken after the filter, so it counts the offers kept and not the rows read.
    view.TokenSellCount = static_cast<int64_t>(view.Items.size());
    return view;
}

void service::Cleanup() {
    log::Fine("Cleaning old market records");
    auto opened = tdb::Open();
    if (!opened) {
        log::Error("Failed to clean old market records due to", opened.error());
        return;
    }
    auto& db = **opened;
    // With the clock at 1,000,000 the limit is 740,800: a closed row inserted at 740,800 goes, one
    // inserted at 740,801 stays.
    const int64_t limit = clock_->unixSeconds() - kKeepClosedSeconds;
    // Both conditions are needed: an open row stays whatever its age, and a recently inserted one
    // stays even when closed.
    logRemoved(db.PublicListing.Where("IsClosed", "=", 1).And("InsertDate", "<=", limit).Delete(),
               "Failed to clean PublicListing due to", "Removed", "records from PublicListing");
    logRemoved(db.PublicBidding.Where("IsClosed", "=", 1).And("InsertDate", "<=", limit).Delete(),
               "Failed to clean PublicBidding due to", "Removed", "records from PublicBidding");

    const std::string author = config::GetConfig()->AuthorAddress;
    // Without this return the forms would be an empty text and a lone prefix, and the deletes
    // below would match rows whose address is empty.
    if (author.empty()) return;
    const auto forms = addressForms(author);
    // Neither age nor IsClosed is tested for the author's rows, so open and recent ones go too.
    logRemoved(db.PublicBidding.Where("BiddingAddress", "IN", forms).Delete(),
               "Failed to clean PublicBidding from author's tx due to", "Removed authors", "records from PublicBidding");
    logRemoved(db.PublicListing.Where("SellingAddressStr", "IN", forms).Delete(),
               "Failed to clean PublicListing from author's tx due to", "Removed authors", "records from PublicListing");
}

}  // namespace tlk::market
