// The market views and the start-up clean-up on the real database, catalogues,
// caches and promotions, with LISTING and BIDDING rows as the chain-record
// extractor writes them, a fake wallet for the promotion heights and a
// manual clock.
#include "market/market_service.h"

#include "config/config.h"
#include "promotion/promotion_service.h"
#include "support/bip44_vectors.h"
#include "support/fake_wallet.h"
#include "support/golden.h"
#include "support/log_capture.h"
#include "tdb/maps/maps_fixture.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/maps/player_record_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

namespace tlk::market {
namespace {
namespace market_views_test {

using tdb::models::DbPublicBidding;
using tdb::models::DbPublicListing;

// The manual clock stands here, and row ages are counted back from it, so new marks, clean-up
// limits and golden files do not depend on the day of the run.
constexpr int64_t kNow = 1'700'000'000;
constexpr const char* kLake = "SAT-LAKE";

// The addresses come with their prefix, which the author test below cuts off; different indexes
// stand for different players.
std::string playerAddress(int i) {
    return test::bip44Vectors()["addresses"][i]["main"]["cash"].get<std::string>();
}

std::string shopAddress() { return config::GetConfig()->ShopAddresses.at(0); }

// A LISTING or BIDDING row; an empty type is the table's ordinary one.
struct Row {
    std::string code = "rudd";
    std::string type = "";
    std::string location = kLake;
    int64_t price = 2'000;
    int64_t age = 3'600;  // seconds before kNow
    std::string address = playerAddress(1);
    // The fixture's own wallet gets its ID in SetUp; a row with another number here is not the
    // player's and cannot be cancelled by him.
    int32_t wallet = 0;
    int32_t closed = 0;
    std::string hash = "";  // made up when empty
};

std::string json(const nlohmann::ordered_json& j) { return j.dump(); }

std::string golden(const std::string& name, const std::string& produced) {
    return test::golden("backend/tests/market/golden/" + name, produced);
}

// Each test writes rows with addListing and addBid and reads them back through svc_, which works
// on the same database, the built-in catalogues and the fake wallet's chain height.
class MarketViews : public test::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        // The catalogues are imported before the player's maps are reset, and the base fixture has
        // to be up before either.
        importBuiltIn();
        resetPlayerMaps();
        // This height lies inside the range of the promotions that grantPromotion writes, which
        // begins at 10.
        wallet_->chain()->setHeight(1'000);
        tdb::models::DbWallet w;
        w.PlayerID = player.ID;
        // The insert gives the wallet its ID, which then becomes the current one: rows that carry
        // it count as the player's own.
        ASSERT_TRUE(tdb::Open().value()->Wallet.Insert(w));
        walletId_ = w.ID;
        tdb::SetCurrentWalletId(walletId_);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp, while the base fixture still stands.
        tdb::SetCurrentWalletId(0);
        resetPlayerMaps();
        MapsTest::TearDown();
    }
    // These maps belong to the process and not to the test, so a setting, a hidden token or a
    // promotion left in them would show up in the next test.
    static void resetPlayerMaps() {
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        tdb::maps::SuppressedTokensMap().resetForTesting();
        tdb::maps::PromotionMap().resetForTesting();
    }

    // The token row of an asset; assets without a token get one.
    int32_t tokenOf(const std::string& code) {
        // One token row per asset: later rows of the same asset must point to the same token, or
        // they would not count together.
        if (auto it = tokens_.find(code); it != tokens_.end()) return it->second;
        auto db = tdb::Open().value();
        auto asset = db->AssetType.Where("Code", "=", code).First().value();
        if (asset.SlpTokenHex.empty()) {
            char hex[65];
            // The made-up ID is 64 hex digits, and the buffer has one more place for the
            // terminator. The number grows with the tokens already known, so the IDs differ:
            // 0xa000 if this is the first asset, 0xa001 if one came before.
            std::snprintf(hex, sizeof hex, "%064zx", 0xa000 + tokens_.size());
            asset.SlpTokenHex = hex;
            EXPECT_TRUE(db->AssetType.Merge(asset));
        }
        tdb::models::DbSlpToken token;
        token.TokenID = asset.SlpTokenHex;
        token.Ticker = code.substr(0, 3);
        EXPECT_TRUE(db->SlpToken.Insert(token));
        test::settle();
        return tokens_[code] = token.ID;
    }

    // Sixty letters and a number from 1000 upwards make 64 characters, the length of a real hash,
    // up to 9,000 rows. The counter moves only when a hash is made up, and it keeps the rows
    // apart, so that suppressing one does not hide another.
    std::string hashFor(const Row& r) { return r.hash.empty() ? std::string(60, 'c') + std::to_string(1000 + rows_++) : r.hash; }

    int32_t addListing(const Row& r) {
        DbPublicListing row;
        row.Type = r.type.empty() ? "TOKEN-SELL" : r.type;
        row.InsertDate = kNow - r.age;
        row.AskingValue = r.price;
        // Fixed, and different from the 4 of a bid, so a mix-up of the two sides would show in the
        // golden files.
        row.Quantity = 3;
        row.StockOptionQuantity = 2;
        row.SellTxHash = hashFor(r);
        row.SellTxSequence = 1;
        // Rows refer to the token by the ID of its row and not by its hex string, so the token is
        // inserted first if need be.
        row.SlpTokenID = tokenOf(r.code);
        row.SellingAddressStr = r.address;
        row.WalletID = r.wallet;
        row.Location = r.location;
        row.IsClosed = r.closed;
        EXPECT_TRUE(tdb::Open().value()->PublicListing.Insert(row));
        return row.ID;
    }
    int32_t addBid(const Row& r) {
        DbPublicBidding row;
        row.Type = r.type.empty() ? "TOKEN-BUY" : r.type;
        row.InsertDate = kNow - r.age;
        row.BiddingValue = r.price;
        row.Quantity = 4;
        row.BiddingTxHash = hashFor(r);
        row.SlpTokenID = tokenOf(r.code);
        row.BiddingAddress = r.address;
        row.Location = r.location;
        row.WalletID = r.wallet;
        row.IsClosed = r.closed;
        EXPECT_TRUE(tdb::Open().value()->PublicBidding.Insert(row));
        return row.ID;
    }

    void makeHome(const std::string& code) {
        auto db = tdb::Open().value();
        // The old default is cleared first, so that there is exactly one home. The map is reset
        // only after both updates, since the service must see the new home and not the one read
        // before.
        ASSERT_TRUE(db->InventoryLocation.Set("IsDefault", 0).Where("IsDefault", "=", 1).Update());
        ASSERT_TRUE(db->InventoryLocation.Set("IsDefault", 1).Where("Code", "=", code).Update());
        test::settle();
        tdb::maps::InvLocationMap().resetDirty();
    }

    void grantPromotion(const std::string& type) {
        tdb::models::DbPromotion p;
        p.PlayerID = player.ID;
        p.Type = type;
        p.ValidFromBlockHeight = 10;
        // With no upper limit and a start at 10, the promotion is valid at the fixture's height of
        // 1,000.
        p.ValidToBlockHeight = promotion::kNoLimitHeight;
        ASSERT_TRUE(tdb::Open().value()->Promotion.Insert(p));
        test::settle();
    }

    TheMarketView overview(const std::string& location = "") {
        auto v = svc_.GetMarketView(location);
        EXPECT_TRUE(v);
        // A failed view is reported by the check above and replaced by an empty one, so the test
        // goes on without reading a missing value.
        return v.value_or(TheMarketView{});
    }
    // The line is returned as a copy, so the view passed in may be a temporary, as it is in
    // lineOf(overview(), ...).
    static std::optional<TheMarketTxView> lineOf(const TheMarketView& v, const std::string& code) {
        for (const auto& l : v.Items)
            if (l.AssetCode == code) return l;
        return std::nullopt;
    }

    test::ScopedCurrentWallet wallet_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kNow);
    // Members are built in the order they are declared, so the clock must stand above the service
    // that receives it.
    service svc_{clock_};
    int32_t walletId_ = 0;
    std::map<std::string, int32_t> tokens_;
    int rows_ = 0;
};

TEST_F(MarketViews, TheLakeAndTheHomeCityShareOneMarket) {
    struct Case {
        std::string home, location;
        std::vector<std::string> read;
    };
    // No location means the lake. The lake and the home city are read together, with the one asked
    // for first: home FE gives lake then FE for the lake, and FE then lake for FE. Another city is
    // read alone, and if the lake itself is home there is nothing to add.
    const std::vector<Case> cases = {
        {kLake, "", {kLake}},
        {kLake, kLake, {kLake}},
        {kLake, "FE", {"FE"}},
        {"FE", "", {kLake, "FE"}},
        {"FE", kLake, {kLake, "FE"}},
        {"FE", "FE", {"FE", kLake}},
        {"FE", "AL", {"AL"}},
    };
    for (const auto& c : cases) {
        makeHome(c.home);
        EXPECT_EQ(getMarketLocationsToRead(c.location), c.read) << "home " << c.home << ", reading " << c.location;
    }

    // Rows of the home city count in the lake's overview, not in another city's.
    addListing({.code = "perch", .location = "FE"});
    // The loop's last case left FE as the home, which is why a row in FE counts for the lake. In
    // AL the line is still there, with a count of zero.
    EXPECT_EQ(lineOf(overview(kLake), "perch")->TokenSellCount, 1);
    EXPECT_EQ(lineOf(overview("AL"), "perch")->TokenSellCount, 0);
}

TEST_F(MarketViews, TheOverviewNamesOnlyTheLocationPassedIn) {
    // An empty or unknown location is not an error: the view comes back with both fields empty and
    // does not name the lake it falls back to.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"", "", ""}, {"FE", "FE", "Fengxiang"}, {"NOWHERE", "", ""}};
    for (const auto& [location, code, label] : cases) {
        auto v = overview(location);
        EXPECT_EQ(v.LocationCode, code) << location;
        EXPECT_EQ(v.LocationLabel, label) << location;
    }
}

TEST_F(MarketViews, AnEmptyMarketListsEveryListableAssetOnceWithZeroCounts) {
    // Hiding a tier-8 token takes its line away.
    tdb::maps::SuppressedTokensMap().SuppressTokenFromMarketView(
        tdb::maps::AssetMap().GetAssetTypeByCode("silver-fish")->SlpTokenHex);
    auto v = overview();

    // The expected lines are worked out from the catalogue: listable assets that are not obtained
    // by "meld" or "bgmo", without the two generic tokens and the one hidden above.
    std::vector<std::string> expected;
    for (const auto& code : tdb::maps::AssetMap().GetKeys()) {
        auto a = tdb::maps::AssetMap().GetAssetTypeByCode(code).value();
        if (a.IsListable && a.Obtained != "meld" && a.Obtained != "bgmo" && code != "generic-token" &&
            code != "generic-fish-token" && code != "silver-fish")
            expected.push_back(code);
    }
    std::vector<std::string> codes;
    for (const auto& l : v.Items) {
        codes.push_back(l.AssetCode);
        EXPECT_EQ(l.FaucetCount + l.TokenSellCount + l.TokenBuyCount + l.LotteryCount, 0) << l.AssetCode;
        EXPECT_FALSE(l.IsNew) << l.AssetCode;
    }
    // Lines go by tier and, within a tier, by label; std::tie compares the pairs in that order.
    EXPECT_TRUE(std::is_sorted(v.Items.begin(), v.Items.end(), [](const auto& a, const auto& b) {
        return std::tie(a.Tier, a.AssetLabel) < std::tie(b.Tier, b.AssetLabel);
    }));
    // The view's order has just been checked and differs from that of the catalogue's keys, so
    // both lists are sorted to compare them as sets.
    std::sort(codes.begin(), codes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(codes, expected);
    // Two empty lists would be equal too, so one asset that has to be there is looked up by name.
    EXPECT_TRUE(std::binary_search(codes.begin(), codes.end(), "golden-fish"));
}

TEST_F(MarketViews, StatisticsRowsCountAsTheirTypeSays) {
    // rudd: a listing 2 minutes old, then a bid 20 minutes old, which decides.
    addListing({.code = "rudd", .age = 120});
    // At 1,200 seconds the bid is too old to be new. It outweighs the listing of 120 seconds, so
    // the line is not marked new.
    addBid({.code = "rudd", .age = 1'200});
    // perch: the other way round.
    addListing({.code = "perch", .age = 1'200});
    // The fresher of the two bids dates the line: 120 seconds makes perch new in spite of the one
    // 5,000 seconds old. The limit lies somewhere between 120 and 1,200 seconds.
    addBid({.code = "perch", .age = 120});
    addBid({.code = "perch", .age = 5'000});
    // The shop's game stock: its sale listings are not counted, its bids are.
    addListing({.code = "game-stock", .age = 10});
    addListing({.code = "game-stock", .age = 10});
    addBid({.code = "game-stock", .age = 1'200});
    // A lottery never makes or dates a line.
    addListing({.code = "golden-fish", .type = "GOLD-LOTTERY", .age = 10});
    addBid({.code = "golden-fish", .type = "FAUCET", .age = 1'200});
    // Closed rows and rows elsewhere do not count.
    addListing({.code = "rudd", .closed = 1});
    addListing({.code = "rudd", .location = "FE"});

    auto v = overview();
    struct Expect {
        std::string code;
        int64_t faucet, sell, buy, lottery;
        bool isNew;
    };
    for (const auto& e : std::vector<Expect>{{"rudd", 0, 1, 1, 0, false},
                                             {"perch", 0, 1, 2, 0, true},
                                             {"game-stock", 0, 0, 1, 0, false},
                                             {"golden-fish", 1, 0, 0, 0, false}}) {
        auto l = lineOf(v, e.code);
        ASSERT_TRUE(l) << e.code;
        EXPECT_EQ(l->FaucetCount, e.faucet) << e.code;
        EXPECT_EQ(l->TokenSellCount, e.sell) << e.code;
        EXPECT_EQ(l->TokenBuyCount, e.buy) << e.code;
        EXPECT_EQ(l->LotteryCount, e.lottery) << e.code;
        EXPECT_EQ(l->IsNew, e.isNew) << e.code;
    }
}

TEST_F(MarketViews, AValidFaucetPromotionHidesFaucetBidsButTheirLineStays) {
    addBid({.code = "chub", .type = "FAUCET", .age = 60, .hash = std::string(64, 'f')});
    addBid({.code = "chub", .type = "FAUCET", .age = 60});
    auto before = lineOf(overview(), "chub");
    EXPECT_EQ(before->FaucetCount, 2);
    // The items are there before the promotion, so their absence afterwards is due to it and not
    // to the rows.
    ASSERT_TRUE(svc_.GetMarketItemsView("", "chub"));

    grantPromotion("FAUCET");
    auto after = lineOf(overview(), "chub");
    // The bids are still in the table and still date the line, which stays new; only their count
    // is gone.
    EXPECT_EQ(after->FaucetCount, 0);
    EXPECT_TRUE(after->IsNew);
    EXPECT_FALSE(svc_.GetMarketItemsView("", "chub"));
}

TEST_F(MarketViews, ARowOfAnUnknownTypeIsLoggedAndSkipped) {
    test::LogCapture log;
    // Ten seconds old, so the line would be marked new if the skipped row were allowed to date it.
    addListing({.code = "rudd", .type = "BOGUS", .age = 10});
    addBid({.code = "rudd", .type = "BOGUS", .age = 10});
    addListing({.code = "perch"});

    auto v = overview();
    auto rudd = lineOf(v, "rudd");
    EXPECT_EQ(rudd->TokenSellCount + rudd->TokenBuyCount + rudd->FaucetCount, 0);
    EXPECT_FALSE(rudd->IsNew);
    EXPECT_EQ(lineOf(v, "perch")->TokenSellCount, 1);
    const auto text = log.text();
    auto count = [&](const std::string& s) {
        std::size_t n = 0;
        // Moves on by one character after each match to count all occurrences: each row must be
        // logged exactly once, on its own side.
        for (auto p = text.find(s); p != std::string::npos; p = text.find(s, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("listing type, this is not handled properly: BOGUS"), 1u);
    EXPECT_EQ(count("bidding type, this is not handled properly: BOGUS"), 1u);
}

TEST_F(MarketViews, AnUnreadableRowFailsTheOverviewButOnlyItsOwnSideOfTheItems) {
    addListing({.code = "perch"});
    const int32_t bid = addBid({.code = "perch"});
    // SQLite keeps text in a number column when it cannot convert it, so the update succeeds and
    // it is the reading of the row that fails.
    ASSERT_TRUE(tdb::Open().value()->PublicBidding.Set("InsertDate", std::string("lots")).Where("ID", "=", bid).Update());

    test::LogCapture log;
    // The overview needs both tables and fails as a whole. The items read listings and bids
    // separately, so the listing is still shown.
    EXPECT_FALSE(svc_.GetMarketView(""));
    auto items = svc_.GetMarketItemsView("", "perch");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().Type, "TOKEN-SELL");
    EXPECT_NE(log.text().find("Failed to obtain market view due to "), std::string::npos);
}

TEST_F(MarketViews, ItemsShowTheTwentyFiveCheapestListingsThenTheLowestBids) {
    // Inserted from the dearest down, so ascending prices in the view must come from sorting.
    // There are 26 rows at 5,000 to 5,025, and the last of these is the one cut off.
    for (int i = 25; i >= 0; --i) addListing({.code = "perch", .price = 5'000 + i});
    addBid({.code = "perch", .price = 3'000});
    addBid({.code = "perch", .price = 2'500});
    // At a price of 1, this closed row and the one in AL below would lead the list if either were
    // let in.
    addListing({.code = "perch", .price = 1, .closed = 1});
    addListing({.code = "perch", .location = "AL", .price = 1});

    auto items = svc_.GetMarketItemsView(kLake, "perch").value();
    // Twenty-five listings and two bids. The limit is on the listings, and the bids follow them
    // although they are cheaper.
    ASSERT_EQ(items.size(), 27u);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(items[i].Price, 5'000 + i);
        EXPECT_EQ(items[i].Type, "TOKEN-SELL");
    }
    EXPECT_EQ(items[25].Price, 2'500);
    EXPECT_EQ(items[26].Price, 3'000);
    EXPECT_EQ(items[26].Type, "TOKEN-BUY");
}

TEST_F(MarketViews, StockOffersAreTheShopsGameStockAtTheLake) {
    // With FE as home, both the lake and FE are read, so a row in FE is shown and can be seen not
    // to be a stock offer.
    makeHome("FE");
    struct Case {
        bool listing;
        Row row;
        std::string type;
        bool shopItem;
    };
    // "STOCK" takes four things at once: the game-stock asset, the ordinary type, the shop's
    // address and the lake. The rows below break one of them at a time. A lottery is a shop item
    // even from a player's address, and an address that cannot be read makes an ordinary row, not
    // a failure.
    const std::vector<Case> cases = {
        {true, {.code = "game-stock", .address = shopAddress()}, "STOCK", true},
        {true, {.code = "game-stock", .location = "FE", .address = shopAddress()}, "TOKEN-SELL", false},
        {true, {.code = "game-stock"}, "TOKEN-SELL", false},
        {true, {.code = "game-stock", .address = "not an address"}, "TOKEN-SELL", false},
        {true, {.code = "game-stock", .type = "SILVER-LOTTERY", .address = shopAddress()}, "SILVER-LOTTERY", true},
        {true, {.code = "golden-fish", .type = "GOLD-LOTTERY"}, "GOLD-LOTTERY", true},
        {true, {.code = "perch", .address = shopAddress()}, "TOKEN-SELL", false},
        {false, {.code = "game-stock", .address = shopAddress()}, "STOCK", true},
        {false, {.code = "game-stock", .location = "FE", .address = shopAddress()}, "TOKEN-BUY", false},
        {false, {.code = "game-stock", .type = "FAUCET"}, "FAUCET", false},
    };
    for (const auto& c : cases) {
        Row row = c.row;
        // One hash serves all cases, because both tables are emptied at the end of each turn.
        row.hash = std::string(64, 'd');
        const int32_t id = c.listing ? addListing(row) : addBid(row);
        auto items = svc_.GetMarketItemsView("", row.code).value();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].ID, id);
        EXPECT_EQ(items[0].Type, c.type) << row.code << " " << row.location << " " << row.address;
        EXPECT_EQ(items[0].IsShopItem, c.shopItem) << row.code << " " << row.location << " " << row.address;
        auto db = tdb::Open().value();
        // Without a condition this deletes all rows, so the next case again finds exactly one
        // item.
        ASSERT_TRUE(db->PublicListing.Delete());
        ASSERT_TRUE(db->PublicBidding.Delete());
    }
}

TEST_F(MarketViews, ItemsOfOwnRowsCanBeCancelledAndTakenHashesStayHidden) {
    const int32_t own = addListing({.code = "perch", .price = 3'000, .wallet = walletId_});
    // Same asset and place but another wallet's ID: it is listed without the right to cancel.
    addListing({.code = "perch", .price = 3'100, .wallet = walletId_ + 1});
    addListing({.code = "perch", .price = 3'200, .hash = std::string(64, 'e')});
    // The third row is open and otherwise fit to be shown; only its hash hides it.
    svc_.AddToSuppressMap(std::string(64, 'e'));

    auto items = svc_.GetMarketItemsView("", "perch").value();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].ID, own);
    EXPECT_TRUE(items[0].CanCancel);
    EXPECT_FALSE(items[1].CanCancel);
}

TEST_F(MarketViews, ItemsAreNoneForAnUnknownAssetAMissingTokenOrNothingOpen) {
    addListing({.code = "perch", .closed = 1});
    EXPECT_FALSE(svc_.GetMarketItemsView("", "no-such-asset"));
    EXPECT_FALSE(svc_.GetMarketItemsView("", "chub"));  // no token
    EXPECT_FALSE(svc_.GetMarketItemsView("", "perch"));  // nothing open
    // The hash is hidden before its row exists, as happens when a taking is known before the
    // extractor writes the listing. With that row alone there is no view at all, not an empty
    // list.
    svc_.AddToSuppressMap(std::string(64, 'e'));
    addListing({.code = "perch", .hash = std::string(64, 'e')});
    EXPECT_FALSE(svc_.GetMarketItemsView("", "perch"));  // only a taken one
}

TEST_F(MarketViews, LotteryAndStockViews) {
    // Without any rows there is no view, unlike the stock view further down, which exists with an
    // empty list.
    EXPECT_FALSE(svc_.GetGoldLotteryItemsView());
    EXPECT_FALSE(svc_.GetStockItemsView());

    addListing({.code = "golden-fish", .type = "GOLD-LOTTERY"});
    addListing({.code = "golden-fish", .type = "GOLD-LOTTERY", .price = 2'100});
    auto gold = svc_.GetGoldLotteryItemsView().value();
    EXPECT_EQ(gold.AssetCode, "golden-fish");
    EXPECT_EQ(gold.LotteryCount, 2);
    EXPECT_EQ(gold.Items.size(), 2u);
    // The two lotteries are kept apart: open gold rows do not bring up a silver view.
    EXPECT_FALSE(svc_.GetSilverLotteryItemsView());

    // Only players' game stock: a view with an empty list.
    addListing({.code = "game-stock", .age = 100, .hash = std::string(64, '1')});
    auto none = svc_.GetStockItemsView().value();
    EXPECT_EQ(none.TokenSellCount, 0);
    EXPECT_TRUE(none.Items.empty());
    EXPECT_EQ(json(toJson(none)), golden("stock_view_empty.json", json(toJson(none))));

    addListing({.code = "game-stock", .price = 1'500, .age = 50, .address = shopAddress(), .hash = std::string(64, '2')});
    auto one = svc_.GetStockItemsView().value();
    // The player's row from before is still open, so a count of one shows that only the shop's
    // offer is taken.
    EXPECT_EQ(one.TokenSellCount, 1);
    EXPECT_EQ(json(toJson(one)), golden("stock_view_one.json", json(toJson(one))));
}

TEST_F(MarketViews, RecordsRenderTheirKeysInOrder) {
    TheMarketView view{"FE", "Fengxiang", {}};
    // Written out as text, since comparing parsed objects would not notice keys in another order.
    EXPECT_EQ(json(toJson(view)), R"({"locationCode":"FE","locationLabel":"Fengxiang","items":[]})");
    addListing({.code = "perch", .age = 30, .hash = std::string(64, '3')});
    // The listing above brings its own hash, so this is the first one made up and it ends in 1000
    // on each run, which the golden file of the items can rely on.
    addBid({.code = "perch", .type = "FAUCET", .age = 4'000});
    auto v = overview();
    // Two lines stand for the whole list, one with rows and one without, so the golden file does
    // not hold the full catalogue.
    view.Items = {*lineOf(v, "perch"), *lineOf(v, "rudd")};
    EXPECT_EQ(json(toJson(view)), golden("market_view.json", json(toJson(view))));

    addListing({.code = "perch", .price = 1'200, .age = 90, .wallet = walletId_, .hash = std::string(64, '4')});
    auto items = svc_.GetMarketItemsView("", "perch").value();
    EXPECT_EQ(json(toJson(items)), golden("market_items.json", json(toJson(items))));
}

TEST_F(MarketViews, CleanupRemovesClosedRowsOfThreeDaysAndMore) {
    // Three days of 86,400 seconds.
    constexpr int64_t kLimit = 259'200;
    struct Case {
        int64_t age;
        int32_t closed;
        bool kept;
    };
    // A closed row goes at exactly 259,200 seconds and stays at 259,199. An open one stays at any
    // age, here up to thirty days. Each case writes a listing and a bid, as both tables follow the
    // same rule.
    const std::vector<Case> cases = {{kLimit, 1, false}, {kLimit + 50, 1, false}, {kLimit - 1, 1, true},
                                     {kLimit * 10, 0, true}, {10, 0, true}};
    std::vector<std::pair<int32_t, int32_t>> ids;  // listing, bid
    for (const auto& c : cases)
        ids.emplace_back(addListing({.age = c.age, .closed = c.closed}), addBid({.age = c.age, .closed = c.closed}));

    svc_.Cleanup();
    auto db = tdb::Open().value();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(db->PublicListing.Where("ID", "=", ids[i].first).Count().value(), cases[i].kept ? 1 : 0) << i;
        EXPECT_EQ(db->PublicBidding.Where("ID", "=", ids[i].second).Count().value(), cases[i].kept ? 1 : 0) << i;
    }
}

TEST_F(MarketViews, CleanupRemovesTheAuthorsRowsWrittenWithOrWithoutPrefix) {
    const std::string author = playerAddress(2);
    // Cuts everything up to the colon. An address without one would come out whole, since npos + 1
    // is 0.
    const std::string bare = author.substr(author.find(':') + 1);
    // All these rows are open and an hour old, so the age rule leaves them alone and only the
    // author's address can remove them.
    for (const auto& a : {author, bare, playerAddress(3)}) {
        addListing({.address = a});
        addBid({.address = a});
    }
    auto db = tdb::Open().value();

    svc_.Cleanup();  // the built-in setting is empty
    EXPECT_EQ(db->PublicListing.Count().value(), 3);
    EXPECT_EQ(db->PublicBidding.Count().value(), 3);

    // Each spelling of the setting has to match both spellings in the rows, which leaves the third
    // player's row as the only one.
    for (const auto& setting : {bare, author}) {
        // Starts from the release configuration and changes one key, so the rest of it stays as
        // shipped.
        auto doc = nlohmann::json::parse(config::ReleaseConfigText());
        doc["authorAddress"] = setting;
        ASSERT_TRUE(config::LoadConfigFromText(doc.dump(), true));
        svc_.Cleanup();
        // The built-in configuration is put back before the checks, so the author's address does
        // not outlast the clean-up it was set for.
        config::LoadConfigFromAssets();
        EXPECT_EQ(db->PublicListing.Count().value(), 1) << setting;
        EXPECT_EQ(db->PublicBidding.Count().value(), 1) << setting;
        EXPECT_EQ(db->PublicListing.Where("SellingAddressStr", "=", playerAddress(3)).Count().value(), 1);
        // Puts rows of the author back for the next round, the listing with the prefix and the bid
        // without, so the second setting has something to remove.
        addListing({.address = author});
        addBid({.address = bare});
    }
}

}  // namespace market_views_test
}  // namespace
}  // namespace tlk::market
