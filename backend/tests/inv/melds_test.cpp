// Melds and recycling on the real database.
#include <gtest/gtest.h>

#include "ach/achievement_events.h"
#include "inv/game_caches.h"
#include "inv/inventory_events.h"
#include "inv/melds.h"
#include "support/fake_game_world.h"

namespace tlk::inv {
namespace {
namespace melds_test {

// Checks melds, which use up goods held at SAT-LAKE and record the made item, and recycling, which
// turns goods into iron at the same location. Meld and GetMeldView report what is needed and held,
// while ConfirmMeld takes the ingredients and queues events. SetUp empties the inventory and
// achievement channels, because a test reads the first waiting event and could otherwise get one
// left by an earlier test.
class Melds : public ::testing::Test {
protected:
    void SetUp() override {
        while (InventoryEventChannel().tryTake()) {
        }
        while (ach::AchievementEventChannel().tryTake()) {
        }
    }
    test::FakeGameWorld world;
    MeldsAndRecycling& melds = MeldService();
};

TEST_F(Melds, CheckingListsIngredientsOrRefusesMissingOnes) {
    world.give("SAT-LAKE", "rudd", 2);
    auto r = melds.Meld("golden-rudd", false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "There is no asset for code:perch in players inventory");

    auto all = melds.Meld("golden-rudd", true);
    ASSERT_TRUE(all.has_value());
    // The scarcest ingredient sets the limit: 2 rudd would do for one meld, but 0 of 1 perch
    // allows none. With the flag true, a missing ingredient is listed with AvQuantity 0 instead of
    // ending in an error.
    EXPECT_EQ(all->MaxQuantity, 0);
    ASSERT_EQ(all->InventoryItems.size(), 2u);
    EXPECT_EQ(all->InventoryItems[1].Line.AssetCode, "perch");
    EXPECT_EQ(all->InventoryItems[1].AvQuantity, 0);
    EXPECT_EQ(all->InventoryItems[1].RqQuantity, 1);

    EXPECT_EQ(melds.Meld("nothing", false).error().message(), "there is no such asset code:nothing");
    EXPECT_EQ(melds.Meld("rudd", false).error().message(), "there are no meld rules for the asset code:rudd");
}

TEST_F(Melds, ConfirmingConsumesIngredientsAndRecordsTheMeldOnce) {
    world.give("SAT-LAKE", "rudd", 4);
    world.give("SAT-LAKE", "perch", 5);
    const std::pair<int64_t, const char*> refused[] = {
        {0, "cant make a meld with quantity <= 0"}, {-1, "cant make a meld with quantity <= 0"},
        {2, "only quantity of one is possible for a meld"}};
    // 4 rudd and 5 perch would cover two melds, so 2 is refused by rule and not for lack of stock.
    for (auto [q, error] : refused) EXPECT_EQ(melds.ConfirmMeld("golden-rudd", q).error().message(), error);

    // Drops the events of the two gives, so that the next one taken comes from the meld.
    while (InventoryEventChannel().tryTake()) {
    }
    ASSERT_TRUE(melds.ConfirmMeld("golden-rudd", 1));
    world.settle();
    EXPECT_EQ(world.stored("SAT-LAKE", "rudd"), 2);
    EXPECT_EQ(world.stored("SAT-LAKE", "perch"), 4);
    EXPECT_EQ(Caches().GetMeldCount(), 1);
    auto granted = ach::AchievementEventChannel().tryTake();
    ASSERT_TRUE(granted.has_value());
    EXPECT_EQ(granted->AchievementCode, "meld-a-new-fish");
    auto event = InventoryEventChannel().tryTake();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->AssetCode, "rudd");
    EXPECT_EQ(event->Quantity, 4);  // available before the meld

    // The made meld counts as present: only the perch are needed now.
    auto royal = melds.Meld("royal-rudd", false);
    ASSERT_TRUE(royal.has_value());
    ASSERT_EQ(royal->InventoryItems.size(), 1u);
    ASSERT_TRUE(melds.ConfirmMeld("royal-rudd", 1));
    world.settle();
    // royal-rudd takes 3 perch: 5 - 1 - 3 = 1. With the 2 rudd left over, that is just enough for
    // the second golden-rudd below.
    EXPECT_EQ(world.stored("SAT-LAKE", "perch"), 1);
    EXPECT_EQ(Caches().GetMeldCount(), 2);

    // Melding again consumes again and counts nothing new.
    ASSERT_TRUE(melds.ConfirmMeld("golden-rudd", 1));
    world.settle();
    EXPECT_EQ(world.stored("SAT-LAKE", "rudd"), 0);
    // The count is of different melds made, golden-rudd and royal-rudd, not of confirmations.
    EXPECT_EQ(Caches().GetMeldCount(), 2);
}

TEST_F(Melds, TheMeldView) {
    world.give("SAT-LAKE", "rudd", 1);
    world.give("SAT-LAKE", "perch", 1);
    auto view = melds.GetMeldView();
    ASSERT_TRUE(view.has_value());
    ASSERT_EQ(view->size(), 2u);
    const auto& golden = (*view)[0];
    EXPECT_EQ(golden.asset.Code, "golden-rudd");
    EXPECT_FALSE(golden.isMeldable);
    ASSERT_EQ(golden.missingItems.size(), 2u);
    EXPECT_EQ(golden.missingItems[0].code, "rudd");  // largest requirement first
    // 2 needed and 1 held leave 1 missing. Perch needs 1 and has 1, yet stays in the list with 0,
    // so an entry alone does not mean a shortage.
    EXPECT_EQ(golden.missingItems[0].missingQuantity, 1);
    EXPECT_EQ(golden.missingItems[1].missingQuantity, 0);

    world.give("SAT-LAKE", "rudd", 1);
    ASSERT_TRUE(melds.ConfirmMeld("golden-rudd", 1));
    world.settle();
    auto after = melds.GetMeldView();
    const auto& made = (*after)[0];
    EXPECT_TRUE(made.hasMeld);
    EXPECT_EQ(made.quantity, 1);
    EXPECT_FALSE(made.isMeldable);
    EXPECT_TRUE(made.missingItems.empty());
    // An empty list must be written as [], not as null or a left-out field.
    EXPECT_EQ(toJson(made)["missingItems"].dump(), "[]");
}

TEST_F(Melds, RecyclingTurnsItemsIntoMetal) {
    world.give("FE", "old-rusty-cannon", 4);
    ASSERT_TRUE(melds.RecycleInventoryItem("FE", "old-rusty-cannon", 3));
    world.settle();
    EXPECT_EQ(world.stored("FE", "old-rusty-cannon"), 1);
    EXPECT_EQ(world.stored("FE", "FE"), 15);
    // 3 cannons at 5 iron each give 15; the cannon that is left takes 3, so 18 in all.
    EXPECT_DOUBLE_EQ(world.usedVolume("FE"), 3 + 15);
    EXPECT_TRUE(Caches().HasAchievementItem("extracted-metal-from-ship-wreck"));

    EXPECT_EQ(melds.RecycleInventoryItem("FE", "old-rusty-cannon", 2).error().message(),
              "not enough quantity of asset:old-rusty-cannon");
    EXPECT_EQ(melds.RecycleInventoryItem("FE", "nothing", 1).error().message(), "unknown asset:nothing");
    EXPECT_FALSE(melds.RecycleInventoryItem("FE", "old-rusty-cannon", 0).has_value());

    // AL holds 10: 2 cannons (6) become 10 iron, which does not fit with 3 perch.
    world.give("AL", "old-rusty-cannon", 2);
    world.give("AL", "perch", 3);
    // Before the call 6 + 3 = 9 is used. Taking the cannons out leaves 3, and 10 iron would make
    // 13, so the cannons must still be there after the refusal.
    EXPECT_FALSE(melds.RecycleInventoryItem("AL", "old-rusty-cannon", 2).has_value());
    EXPECT_EQ(world.stored("AL", "old-rusty-cannon"), 2);
    EXPECT_FALSE(world.hasRow("AL", "FE"));

    // (2^64 + 4) / 5 cannons at rate 5 would wrap to 4 iron for the whole lot.
    constexpr int64_t kWrapping = 3689348814741910324;
    world.give("SAT-LAKE", "old-rusty-cannon", kWrapping);
    // kWrapping itself fits in int64_t; only its product with the rate does not, so the range has
    // to be checked on the multiplication. A check on the wrapped result would pass, since 4 is a
    // valid quantity.
    auto wrapped = melds.RecycleInventoryItem("SAT-LAKE", "old-rusty-cannon", kWrapping);
    ASSERT_FALSE(wrapped.has_value());
    EXPECT_EQ(wrapped.error().message(), "the quantity is too large for codeFE");
    world.settle();
    EXPECT_EQ(world.stored("SAT-LAKE", "old-rusty-cannon"), kWrapping);
    EXPECT_FALSE(world.hasRow("SAT-LAKE", "FE"));
}

}  // namespace melds_test
}  // namespace
}  // namespace tlk::inv
