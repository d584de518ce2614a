// The tier service: announcements of a rise and the stored commission.
#include <gtest/gtest.h>

#include "support/fake_game_world.h"
#include "support/temp_dir.h"
#include "tdb/store.h"
#include "tiers/tier_service.h"

namespace tlk::tiers {
namespace {
namespace tier_service_test {

TEST(TierService, AnnouncesOnlyRisesAboveTheHighestTierSeen) {
    int64_t melds = 80;
    // Collects each commission the service asks to have stored; it must stay empty as long as no
    // rise is announced.
    std::vector<int64_t> stored;
    auto clock = std::make_shared<ManualClock>(1'700'000'000);
    TierService service({[&] { return melds; }, [&](int64_t c) { stored.push_back(c); }, clock});

    EXPECT_EQ(service.GetTierStats().TierID, 6);  // the first call of a run announces nothing
    EXPECT_FALSE(service.TierChangedEventChannel.tryTake().has_value());

    melds = 3;  // a drop changes nothing
    EXPECT_EQ(service.GetTierStats().TierID, 2);
    // 77 melds are tier 6 again, which the first call already saw with 80, so climbing back from
    // tier 2 is not news.
    melds = 77;
    service.GetTierStats();
    EXPECT_FALSE(service.TierChangedEventChannel.tryTake().has_value());
    EXPECT_TRUE(stored.empty());
}

// The process's service over the meld cache and the current player record.
TEST(TierService, ARiseIsAnnouncedAndLowersTheStoredCommission) {
    test::FakeGameWorld world;
    auto db = tdb::Open().value();
    auto assets = db->AssetType.Limit(7).ToList();
    ASSERT_TRUE(assets.has_value());
    ASSERT_EQ(assets->size(), 7u);
    // Each call gives the player one meld of another asset type, so the meld count grows by one
    // per call.
    auto meld = [&](size_t i) {
        tdb::models::DbMelds row;
        row.PlayerID = world.playerId();
        row.AssetTypeID = (*assets)[i].ID;
        row.Quantity = 1;
        ASSERT_TRUE(db->Melds.Merge(row));
    };
    for (size_t i = 0; i < 3; ++i) meld(i);
    // Three melds are tier 2. This first call sets the level that the later rise is measured
    // against.
    EXPECT_EQ(Service().GetTierStats().TierID, 2);
    for (size_t i = 3; i < 7; ++i) meld(i);
    // The service counts through the meld cache, which may follow the inserts with a delay, so the
    // test polls until all seven melds show.
    ASSERT_TRUE(test::waitFor([] { return Service().GetTierLevel() == 3; }));
    auto stats = Service().GetTierStats();
    EXPECT_EQ(stats.TierID, 3);
    EXPECT_EQ(stats.CurrentXP, 7);
    auto e = Service().TierChangedEventChannel.tryTake();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->EventName, "NEW_LEVEL");
    EXPECT_EQ(e->TierID, 3);
    // 800 is the commission of tier 3. The record in memory and the stored row must both carry it.
    EXPECT_EQ(tdb::CurrentPlayer()->CommPercentageInt64, 800);
    EXPECT_EQ(db->Player.Where("ID", "=", world.playerId()).First()->CommPercentageInt64, 800);
    EXPECT_EQ(getTierCommisionValue(), 800);
}

}  // namespace tier_service_test
}  // namespace
}  // namespace tlk::tiers
