/*
 * Exercises the in-memory caches over the catalogue tables, from the shared reload helper up to
 * the lookups by code, id and token. Data goes from the imported rows into a cache when a lookup
 * needs it. A later write through the store sends a notice, and the next lookup then reads the
 * table again, which is why tests call settle() between a write and the check that follows.
 * Property and meld rule caches differ: they keep what they loaded first. The last test runs
 * lookups on several threads while the asset types keep changing.
 */
#include "maps_fixture.h"
#include "tdb/maps/cache_support.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {
namespace catalogue_maps_test {

using namespace tlk::tdb;
using namespace tlk::tdb::maps;
using tlk::test::MapsTest;
using tlk::test::settle;

// Starts each test with the built-in catalogues in the database. The base set-up has to run first,
// because the imported locations are stored under the player it creates.
class CacheTest : public MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        importBuiltIn();
    }
};

// A change is read by a task while another task reloads the cache (the
// extractor delivers the tokens of the asset type it just made while the
// screen reads the inventory): the reader gets the reloaded content, not the
// one it replaces, although the flag is already clear. A build that reads its
// own cache gets the content it replaces.
TEST(CacheReload, AReaderWaitsForTheReloadUnderWay) {
    using namespace std::chrono_literals;
    TableWatch watch{};
    std::mutex mu;
    Snapshot<int> snap;
    // Nothing is loaded yet, so this call runs its builder and stores 1 as the content that the
    // later steps count as old.
    ASSERT_EQ(*reload(watch, mu, snap, [](int& n) { return (n = 1); }), 1);
    // Marks the content as out of date, which makes the next reload build again.
    watch.flag().set();
    std::promise<void> reading, release;
    auto released = release.get_future().share();
    auto slow = std::async(std::launch::async, [&] {
        return *reload(watch, mu, snap, [&](int& n) {
            // A lookup of the same cache from inside its own build must neither wait for itself
            // nor start a second build. It gets the old 1, and the builder that would store 9 does
            // not run.
            EXPECT_EQ(*reload(watch, mu, snap, [](int& m) { return (m = 9); }), 1);
            // Signals that the build is under way and holds at this point, so the reader is
            // certain to start in the middle of it.
            reading.set_value();
            (void)released.wait_for(10s);
            return (n = 2);
        });
    });
    // The time limits here and in the builder keep a failure from hanging the test run.
    ASSERT_EQ(reading.get_future().wait_for(10s), std::future_status::ready);
    // The three builders store different numbers, so the answer tells what happened: 1 means the
    // reader took the old content, 3 that it built by itself, 2 that it waited for the running
    // build.
    auto reader = std::async(std::launch::async, [&] { return *reload(watch, mu, snap, [](int& n) { return (n = 3); }); });
    // A reader that does not wait answers within this time, from before.
    (void)reader.wait_for(300ms);
    release.set_value();
    EXPECT_EQ(slow.get(), 2);
    EXPECT_EQ(reader.get(), 2) << "answered from before the change";
}

// The predicates look at the text of the code and nothing else, so this test needs neither a
// database nor a loaded cache.
TEST(AssetCodeTests, AsATable) {
    struct Case {
        bool (*test)(std::string_view);
        const char* code;
        bool want;
    };
    // Near misses pin down how codes are matched. "cannon-lvl-3" is a cannon but
    // "old-rusty-cannon" is not, "FE" is a resource but "fe" is not, and the "res-" forms of
    // engine and inventory expansion do not count as the plain ones.
    const Case cases[] = {
        {AssetsMap::IsCannon, "cannon-lvl-3", true},
        {AssetsMap::IsCannon, "old-rusty-cannon", false},
        {AssetsMap::IsAmmo, "armor-piercing-ammo-50", true},
        {AssetsMap::IsAmmo, "anti-infantry-ammo", true},
        {AssetsMap::IsAmmo, "cannon-lvl-1", false},
        {AssetsMap::IsFishingBoat, "fishing-boat", true},
        {AssetsMap::IsFishingBoat, "boat", false},
        {AssetsMap::IsResource, "TI_500", true},
        {AssetsMap::IsResource, "FE", true},
        {AssetsMap::IsResource, "fe", false},
        {AssetsMap::IsEquipment, "broken-line", true},
        {AssetsMap::IsEquipment, "broken-rod", true},
        {AssetsMap::IsEquipment, "motor-boat", true},
        {AssetsMap::IsEquipment, "hull-plate-lvl-2", true},
        {AssetsMap::IsEquipment, "anti-infantry-ammo-100", true},
        {AssetsMap::IsEquipment, "rudd", false},
        {AssetsMap::IsHullEquipment, "hull-plate-lvl-7", true},
        {AssetsMap::IsHullEquipment, "expansion-plate-lvl-7", false},
        {AssetsMap::IsCargoEquipment, "expansion-plate-lvl-1", true},
        {AssetsMap::IsEngine, "vehicle-engine-lvl-1", true},
        {AssetsMap::IsEngine, "res-engine-lvl-2", false},
        {AssetsMap::IsCityInventoryExpansion, "inventory-expansion-lvl-3", true},
        {AssetsMap::IsCityInventoryExpansion, "res-inventory-expansion-lvl-1", false},
        {AssetsMap::IfRecyclable, "old-rusty-anvil", true},
        {AssetsMap::IfRecyclable, "old-shoe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.test(c.code), c.want) << c.code;
}

TEST_F(CacheTest, AssetLookupsAndRecordTests) {
    auto& m = AssetMap();
    auto rudd = m.GetAssetTypeByCode("rudd");
    ASSERT_TRUE(rudd);
    EXPECT_EQ(m.GetAssetTypeByID(rudd->ID)->Code, "rudd");
    EXPECT_EQ(m.GetAssetTypeByTokenHex(rudd->SlpTokenHex)->Code, "rudd");
    // An unknown code gives an empty result, so a caller has to test the result before using it.
    EXPECT_FALSE(m.GetAssetTypeByCode("nope"));
    EXPECT_TRUE(m.HasItem("firster"));
    EXPECT_EQ(m.GetKeys().size(), 261u);
    // The order of the keys is checked too, not just their number.
    EXPECT_EQ(m.GetKeys().front(), "rudd");
    EXPECT_EQ(m.GetAssetResearchMap().size(), 33u);
    EXPECT_EQ(m.GetAssetFactoryMap().size(), 37u);  // fishing-boat is a factory item already
    EXPECT_TRUE(m.IsFish("rudd"));
    EXPECT_FALSE(m.IsFish("broken-rod"));
    EXPECT_TRUE(m.IsReleasable("rudd"));
    EXPECT_FALSE(m.IsReleasable("giant-oarfish"));  // exclusive catch
    EXPECT_FALSE(m.IsReleasable("firster"));
    // An unknown code answers false here, the same as a known asset that cannot be released, so
    // the answer does not tell the two apart.
    EXPECT_FALSE(m.IsReleasable("nope"));
}

TEST_F(CacheTest, LookupsReturnCopies) {
    auto a = AssetMap().GetAssetTypeByCode("rudd");
    // The change is made to the returned object. If the lookup handed out a reference into the
    // cache, the next lookup would show the new label to every other caller.
    a->Label = "changed by the caller";
    EXPECT_EQ(AssetMap().GetAssetTypeByCode("rudd")->Label, "Rudd");
    auto item = ShopCatalogMap().GetShopItemByCode("boat");
    ASSERT_TRUE(item);
    item->ShopCatalog.Price = 1;
    EXPECT_EQ(ShopCatalogMap().GetShopItemByCode("boat")->ShopCatalog.Price, 10000);
    auto t = SlpTokenMap().GetMap();
    // Emptying the returned map must leave the cache filled, so the whole map is a copy as well.
    t.clear();
    EXPECT_FALSE(SlpTokenMap().GetMap().empty());
}

TEST_F(CacheTest, PropertiesReadAsTextIntegerAndReal) {
    auto& p = AssetPropertyMap();
    EXPECT_EQ(p.GetPropertyByCode("cannon-lvl-2", "accuracy"), "0.4");
    // Read as an integer, "0.4" gives 0, with no error to warn the caller. A property that may
    // hold a fraction has to be read with the Float64 form; "10" gives 10 either way.
    EXPECT_EQ(p.GetPropertyByCodeAsInt("cannon-lvl-2", "accuracy"), 0);
    EXPECT_DOUBLE_EQ(p.GetPropertyByCodeAsFloat64("cannon-lvl-2", "accuracy"), 0.4);
    EXPECT_EQ(p.GetPropertyByCodeAsInt("cannon-lvl-2", "attack"), 10);
    EXPECT_DOUBLE_EQ(p.GetPropertyByCodeAsFloat64("cannon-lvl-2", "attack"), 10);
    // A property the asset does not have reads as empty text and as 0, so a missing number looks
    // the same as a stored 0.
    EXPECT_EQ(p.GetPropertyByCode("rudd", "attack"), "");
    EXPECT_EQ(p.GetPropertyByCodeAsInt("rudd", "attack"), 0);
    EXPECT_EQ(p.GetPropertyByCodeAsFloat64("toilet", "recycle-target"), 0);  // "AL" is no number
    EXPECT_EQ(p.GetPropertyByCodeAsInt("vehicle-repair-item", "cost-of-full-repair"), 5000);
}

TEST_F(CacheTest, AssetTypesReloadAfterAChangeWhilePropertiesAndRulesLoadOnce) {
    // These three lookups fill the caches before the tables change. Without them the property and
    // rule caches would load later and pick up the new rows.
    EXPECT_EQ(AssetMap().GetAssetTypeByCode("rudd")->Label, "Rudd");
    EXPECT_EQ(AssetPropertyMap().GetPropertyByCode("cannon-lvl-2", "attack"), "10");
    EXPECT_EQ(MeldRuleMap().GetMeldRules("firster").size(), 2u);
    {
        auto db = Open().value();
        auto rudd = db->AssetType.Where("Code", "=", "rudd").Single().value();
        rudd.Label = "Red rudd";
        ASSERT_TRUE(db->AssetType.Merge(rudd));
        // No asset is named in the condition, so the attack value of every asset that has one
        // becomes 99.
        ASSERT_TRUE(db->AssetTypeProperty.Set("Value", std::string("99")).Where("Name", "=", "attack").Update());
        // Without a condition the delete empties the whole rule table, yet the two rules of
        // "firster" are still served below.
        ASSERT_TRUE(db->AssetTypeCombiner.Delete());
    }
    settle();
    // The asset type cache has reloaded after the notice, while the property still reads "10"
    // although the table now says 99.
    EXPECT_EQ(AssetMap().GetAssetTypeByCode("rudd")->Label, "Red rudd");
    EXPECT_EQ(AssetPropertyMap().GetPropertyByCode("cannon-lvl-2", "attack"), "10");
    EXPECT_EQ(MeldRuleMap().GetMeldRules("firster").size(), 2u);
}

TEST_F(CacheTest, MeldRules) {
    auto& m = MeldRuleMap();
    auto rules = m.GetMeldRules("firster");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].RqAssetTypeID, AssetMap().GetAssetTypeByCode("rudd")->ID);
    // This lookup goes the other way round: from an ingredient to the codes of the assets it can
    // be melded into.
    auto melds = m.GetPossibleMelds("rudd");
    EXPECT_NE(std::find(melds.begin(), melds.end(), "firster"), melds.end());
    // "firster" is the result of a meld but no ingredient, and "rudd" is an ingredient without
    // rules of its own. Both directions answer with an empty list, not an error.
    EXPECT_TRUE(m.GetPossibleMelds("firster").empty());
    EXPECT_TRUE(m.GetMeldRules("rudd").empty());
    EXPECT_EQ(m.MaxMeldCount(), 77);
}

TEST_F(CacheTest, ShopAchievementAndTokenCaches) {
    auto item = ShopCatalogMap().GetShopItemByCode("fishing-boat");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->AssetType.Code, "fishing-boat");
    EXPECT_EQ(item->ShopCatalog.AlternativePrice, "500 FE");
    EXPECT_EQ(ShopCatalogMap().GetShopItemByID(item->ShopCatalog.ID)->AssetCode, "fishing-boat");
    EXPECT_EQ(ShopCatalogMap().GetKeys().size(), 23u);
    // At the effective date all 23 items count as new. Seven days are 604800 seconds, and one
    // second after that none of them does.
    EXPECT_EQ(ShopCatalogMap().GetNewItemCount(item->ShopCatalog.EffectiveDate), 23);
    EXPECT_EQ(ShopCatalogMap().GetNewItemCount(item->ShopCatalog.EffectiveDate + 604801), 0);

    auto ach = AchievementTypeMap().GetAchievementTypeByCode("caught-a-fish");
    ASSERT_TRUE(ach);
    EXPECT_EQ(ach->ImgActive, "assets/achievement/01-fished-a-fish.png");
    EXPECT_EQ(AchievementTypeMap().GetAchievementTypeByID(ach->ID)->Label, "I'm hooked");
    EXPECT_EQ(AchievementTypeMap().GetKeys().size(), 23u);

    std::string stock(catalogue::kGameStockTokenId);
    // The import writes no SlpToken row for the game stock id, so this answer cannot come from the
    // imported token rows.
    EXPECT_EQ(SlpTokenMap().GetGameStockToken(), stock);
    EXPECT_TRUE(SlpTokenMap().IsGameStockToken(stock));
    EXPECT_TRUE(SlpTokenMap().IsGameToken(catalogue::kGoldenFishTokenId));
    EXPECT_FALSE(SlpTokenMap().IsGameToken(std::string(64, '0')));
    auto rudd = AssetMap().GetAssetTypeByCode("rudd");
    EXPECT_EQ(SlpTokenMap().GetSlpTokenByHex(rudd->SlpTokenHex)->Ticker, "rudd");
    // The number matches the synthetic tokens alone; the 7 assets that bring their own id add no
    // key here.
    EXPECT_EQ(SlpTokenMap().GetKeys().size(), 254u);
}

TEST_F(MapsTest, NewItemCountIsZeroBeforeTheShopCacheLoads) {
    importBuiltIn();
    // The shop rows are in the database at this point, but the test has made no shop lookup that
    // would have read them.
    EXPECT_EQ(ShopCatalogMap().GetNewItemCount(0), 0);
}

TEST_F(MapsTest, FixDuplicatesKeepsTheLowestRowForThreeOrMore) {
    auto db = Open().value();
    std::vector<models::DbSlpToken> rows;
    for (const char* name : {"first", "second", "third", "other"}) {
        models::DbSlpToken t;
        // Three rows share one token id and the fourth has its own. The fourth must survive, which
        // shows that the repair touches nothing but duplicates.
        t.TokenID = std::string(name) == "other" ? std::string(64, 'b') : std::string(64, 'a');
        t.Name = name;
        t.TokenType = 1;
        // Insert fills in the ID of the row, so the copy is stored in the list afterwards; the
        // checks below need these IDs.
        ASSERT_TRUE(db->SlpToken.Insert(t));
        rows.push_back(t);
    }
    // An asset, a location and an inventory line on each duplicate.
    models::DbAssetType a;
    a.Code = "rudd";
    ASSERT_TRUE(db->AssetType.Insert(a));
    models::DbInventoryLocation loc;
    loc.Code = "SAT-LAKE";
    loc.PlayerID = player.ID;
    ASSERT_TRUE(db->InventoryLocation.Insert(loc));
    for (int i = 0; i < 3; ++i) {
        models::DbInventory inv;
        inv.InventoryLocationID = loc.ID;
        inv.PlayerID = player.ID;
        inv.AssetTypeID = a.ID;
        inv.Quantity = 1;
        // Each inventory line points to a different duplicate. Deleting the second and third token
        // without moving their lines would leave two lines with a token that is gone.
        inv.SlpTokenID = rows[static_cast<std::size_t>(i)].ID;
        ASSERT_TRUE(db->Inventory.Insert(inv));
    }
    // This lookup also loads the cache before the repair, so the checks at the end prove that the
    // cache follows the deletion.
    EXPECT_EQ(SlpTokenMap().GetSlpTokenByHex(std::string(64, 'a'))->Name, "third");  // read last wins
    ASSERT_TRUE(SlpTokenMap().FixDuplicates());
    auto left = db->SlpToken.Where("TokenID", "=", std::string(64, 'a')).ToList().value();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].ID, rows[0].ID);
    // All three lines now refer to the row that was kept, the one inserted first.
    EXPECT_EQ(db->Inventory.Where("SlpTokenID", "=", rows[0].ID).Count().value(), 3);
    // Two rows remain of four: the kept duplicate and "other".
    EXPECT_EQ(count(db->SlpToken), 2);
    settle();
    EXPECT_EQ(SlpTokenMap().GetSlpTokenByHex(std::string(64, 'a'))->Name, "first");
    EXPECT_FALSE(SlpTokenMap().GetSlpTokenByDbID(rows[2].ID));
    // A second run finds nothing to do.
    ASSERT_TRUE(SlpTokenMap().FixDuplicates());
    EXPECT_EQ(count(db->SlpToken), 2);
}

// Readers never see a half-built cache while reloads run beside them.
TEST_F(CacheTest, ConcurrentReloadsNeverHideAnEntry) {
    std::atomic<bool> stop{false};
    // The threads count misses instead of checking on their own, and the main thread checks the
    // sum once they have ended.
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // A missing entry and a key list of the wrong length both count as a miss, so a
                // cache that is filled only in part is noticed even when "rudd" is already in it.
                if (!AssetMap().GetAssetTypeByCode("rudd") || !ShopCatalogMap().GetShopItemByCode("boat") ||
                    AssetMap().GetKeys().size() != 261u)
                    misses.fetch_add(1);
            }
        });
    }
    auto db = Open().value();
    auto rudd = db->AssetType.Where("Code", "=", "rudd").Single().value();
    for (int i = 0; i < 30; ++i) {
        // Power takes a new value in each of the 30 rounds, so every merge changes the row. The
        // lookup at the end of the round makes sure that a reload happens even if the readers are
        // slow.
        rudd.Power = i + 1;
        ASSERT_TRUE(db->AssetType.Merge(rudd));
        settle();
        (void)AssetMap().GetAssetTypeByCode("rudd");
    }
    // The flag has to be set before the joins, because the readers loop until they see it.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(AssetMap().GetAssetTypeByCode("rudd")->Power, 30);
}

}  // namespace catalogue_maps_test
}  // namespace
