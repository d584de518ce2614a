// The shop catalogue view on the real database, catalogues, inventory, tiers
// and promotions, with a fake wallet for the promotion heights.
#include "shop/shop_service.h"

#include "promotion/promotion_service.h"
#include "support/fake_shop.h"
#include "support/fake_wallet.h"
#include "support/golden.h"
#include "tdb/maps/maps_fixture.h"
#include "tdb/maps/player_record_maps.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tlk::shop {
namespace {
namespace shop_view_test {

// Checks what the shop offers a player by writing melds, inventory and catalogue rows straight
// into the test database, then reading the view back through the service. A view carries two
// lists, coin offers and ore offers, and the tests look up single item codes in them. The lookup
// returns a copy, because callers often pass a list inside a temporary view that is gone after the
// statement. The fixture helpers settle after writing, so a test prepares its rows first and asks
// for a new view afterwards. The last test needs no fixture and swaps the process-wide service
// instead.
std::optional<ShopItem> find(const std::vector<ShopItem>& items, const std::string& code) {
    auto it = std::find_if(items.begin(), items.end(), [&](const ShopItem& i) { return i.Code == code; });
    if (it == items.end()) return std::nullopt;
    return *it;
}

class ShopView : public test::MapsTest {
protected:
    // Promotions and melds are reset here as well as in TearDown, so a test starts at tier 0 with
    // no promotion used, whatever ran before it.
    void SetUp() override {
        MapsTest::SetUp();
        importBuiltIn();
        tdb::maps::PromotionMap().resetForTesting();
        tdb::maps::MeldMap().resetForTesting();
        wallet_->chain()->setHeight(1'000);
    }
    void TearDown() override {
        tdb::maps::PromotionMap().resetForTesting();
        tdb::maps::MeldMap().resetForTesting();
        MapsTest::TearDown();
    }

    // Melds of that many different assets: 1 is tier level 1, 3 is level 2.
    void meld(int count) {
        auto db = tdb::Open().value();
        // Calls add up and earlier melds are not excluded: meld(1) followed by meld(3) inserts
        // four rows, and an asset may be picked twice. What counts for the tier is how many
        // different assets are melded.
        auto assets = db->AssetType.Where("Obtained", "=", "meld").Limit(static_cast<uint64_t>(count)).ToList().value();
        for (const auto& a : assets) {
            tdb::models::DbMelds m;
            m.PlayerID = player.ID;
            m.AssetTypeID = a.ID;
            m.Quantity = 1;
            // A failed ASSERT leaves only this helper, not the calling test, which would then
            // carry on with too few melds.
            ASSERT_TRUE(db->Melds.Insert(m));
        }
        test::settle();
    }

    void hold(const std::string& code, int64_t quantity) {
        tdb::models::DbInventory row;
        // Both the location and the item code must already exist, so this works only after the
        // built-in import in SetUp.
        row.InventoryLocationID = tdb::maps::InvLocationMap().GetLocationByCode("SAT-LAKE")->ID;
        row.PlayerID = player.ID;
        row.AssetTypeID = tdb::maps::AssetMap().GetAssetTypeByCode(code)->ID;
        row.Quantity = quantity;
        ASSERT_TRUE(tdb::Open().value()->Inventory.Insert(row));
        test::settle();
    }

    void editCatalogue(const std::string& code, int64_t price, const std::string& orePrice) {
        auto db = tdb::Open().value();
        auto asset = tdb::maps::AssetMap().GetAssetTypeByCode(code).value();
        // Loading the row first keeps its other columns, such as the ID, unchanged when it is
        // merged back. Both prices are overwritten on each call.
        auto row = db->ShopCatalog.Where("AssetTypeID", "=", asset.ID).First().value();
        row.Price = price;
        row.AlternativePrice = orePrice;
        ASSERT_TRUE(db->ShopCatalog.Merge(row));
        test::settle();
    }

    // A member is built before SetUp and destroyed after TearDown, so the fake wallet stays in
    // place for the whole test. Declared ahead of the service, it also outlives it.
    test::ScopedCurrentWallet wallet_;
    shopService svc_;
};

TEST_F(ShopView, TheBoatsOrePriceIsOfferedFromTierTwoUntilABoatWasBoughtWithOre) {
    meld(1);
    EXPECT_FALSE(find(svc_.GetShopView().OreItems, "fishing-boat"));

    meld(3);
    auto view = svc_.GetShopView();
    auto ore = find(view.OreItems, "fishing-boat");
    ASSERT_TRUE(ore);
    auto coins = find(view.MonetaryItems, "fishing-boat").value();
    EXPECT_EQ(ore->PriceTicker, "FE");
    EXPECT_EQ(ore->Price, 500);
    EXPECT_EQ(ore->FilterType, "EQUIPMENT");
    // The two offers come from one catalogue row: the same ID appears once at 500 FE and once at
    // 500,000 SAT.
    EXPECT_EQ(ore->ShopID, coins.ShopID);
    EXPECT_EQ(coins.PriceTicker, "SAT");
    EXPECT_EQ(coins.Price, 500'000);

    // The tier is still high enough here, so only the recorded promotion can make the ore offer
    // disappear.
    ASSERT_TRUE(promotion::Service().AddPromotion("BUY_SHIP_WITH_IRON"));
    test::settle();
    EXPECT_FALSE(find(svc_.GetShopView().OreItems, "fishing-boat"));
}

TEST_F(ShopView, FilterTypeAndCanBuyFollowTheCodeAndWhatThePlayerHolds) {
    hold("boat", 1);
    hold("copolymer-line", 1);
    auto view = svc_.GetShopView();
    struct Case {
        std::string code, filter;
        bool canBuy;
    };
    // Equipment already held cannot be bought again: boat and copolymer-line turn false, while
    // motor-boat, which is not held, stays true.
    for (const auto& c : std::vector<Case>{{"boat", "EQUIPMENT", false},
                                           {"motor-boat", "EQUIPMENT", true},
                                           {"copolymer-line", "EQUIPMENT", false},
                                           {"armor-piercing-ammo-50", "AMMO", true},
                                           {"anti-infantry-ammo-100", "AMMO", true},
                                           {"FE_100", "RESOURCE", true},
                                           {"TI_500", "RESOURCE", true}}) {
        auto item = find(view.MonetaryItems, c.code);
        ASSERT_TRUE(item) << c.code;
        EXPECT_EQ(item->FilterType, c.filter) << c.code;
        EXPECT_EQ(item->CanBuy, c.canBuy) << c.code;
    }
    // This counts the built-in catalogue rows with a coin price, so changing that catalogue means
    // updating the number.
    EXPECT_EQ(view.MonetaryItems.size(), 23u);
    EXPECT_EQ(view.MonetaryItems.front().Code, "boat");  // the catalogue's order
}

TEST_F(ShopView, AnItemWithoutACoinPriceIsOfferedOnlyForOre) {
    // Without tier two there would be no ore offers, and the checks below for missing ones would
    // prove nothing.
    meld(3);
    editCatalogue("titanium-rod", 0, "40 CU");
    editCatalogue("motor-boat", 0, "");
    editCatalogue("braid-line", 8'000, "12 FEE");  // malformed: no ore offer
    auto view = svc_.GetShopView();
    EXPECT_FALSE(find(view.MonetaryItems, "titanium-rod"));
    auto rod = find(view.OreItems, "titanium-rod");
    ASSERT_TRUE(rod);
    EXPECT_EQ(rod->PriceTicker, "CU");
    EXPECT_EQ(rod->Price, 40);
    EXPECT_FALSE(find(view.MonetaryItems, "motor-boat"));
    EXPECT_FALSE(find(view.OreItems, "motor-boat"));
    // A bad ore price costs the item only its ore offer; the coin offer at 8,000 remains.
    EXPECT_TRUE(find(view.MonetaryItems, "braid-line"));
    EXPECT_FALSE(find(view.OreItems, "braid-line"));

    // Ore items are equipment, whatever their code.
    editCatalogue("FE_100", 50'000, "10 TI");
    // The same code is filtered as RESOURCE in the coin list. A new view is needed because the
    // earlier one was built before this edit.
    auto iron = find(svc_.GetShopView().OreItems, "FE_100").value();
    EXPECT_EQ(iron.FilterType, "EQUIPMENT");
}

TEST_F(ShopView, CatalogueItemsByCode) {
    auto boat = svc_.GetShopCatalogItem("fishing-boat");
    ASSERT_TRUE(boat);
    EXPECT_EQ(boat->Price, 500'000);
    EXPECT_EQ(boat->AlternativePrice, "500 FE");
    auto none = svc_.GetShopCatalogItem("nope");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "there is no asset type item with codenope");
}

TEST_F(ShopView, TheViewRendersEmptyListsAsNull) {
    EXPECT_EQ(toJson(ShopItemView{}).dump(), R"({"MonetaryItems":null,"OreItems":null})");
    auto view = svc_.GetShopView();  // tier 0: no ore offer at all
    ASSERT_TRUE(view.OreItems.empty());
    // Cutting the list to its first item keeps the golden file independent of the rest of the
    // catalogue.
    view.MonetaryItems.resize(1);
    view.MonetaryItems[0].EffectiveDate = 1'700'000'000;  // the import dates rows by the wall clock
    const auto produced = toJson(view).dump();
    EXPECT_EQ(produced, test::golden("backend/tests/shop/golden/shop_view.json", produced));
}

TEST(ShopServiceAccess, TheProcessServiceCanBeReplacedForTests) {
    auto fake = std::make_shared<test::FakeShopService>();
    tdb::models::DbShopCatalog row;
    row.ID = 7;
    fake->catalogItem = row;
    setService(fake);
    EXPECT_EQ(Service().GetShopCatalogItem("boat")->ID, 7);
    EXPECT_EQ(fake->catalogCalls, std::vector<std::string>{"boat"});
    // Puts the real service back. The fake would otherwise stay installed for later tests in the
    // same process.
    setService(nullptr);
    EXPECT_NE(dynamic_cast<shopService*>(&Service()), nullptr);
}

}  // namespace shop_view_test
}  // namespace
}  // namespace tlk::shop
