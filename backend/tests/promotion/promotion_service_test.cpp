// Promotions by block height on the real database.
#include <gtest/gtest.h>

#include "promotion/promotion_service.h"
#include "support/fake_game_world.h"
#include "support/temp_dir.h"
#include "tdb/store.h"

namespace tlk::promotion {
namespace {

class Promotions : public ::testing::Test {
protected:
    // AddPromotion starts its window at this height and HasValidPromotion compares with it, so a
    // test moves time by moving the chain.
    void at(int32_t height) { world.wallet().chain()->setHeight(height); }
    test::FakeGameWorld world;
};

TEST_F(Promotions, ValidWindowByBlockHeight) {
    at(500);
    ASSERT_TRUE(Service().AddPromotion("MERMAID", 100));
    // The promotion cache reloads once the table-change notice has arrived.
    ASSERT_TRUE(test::waitFor([] { return Service().HasValidPromotion("MERMAID"); }));
    // Both ends belong to the window: added at 500 for 100 blocks, it holds at 500 and at 600, and
    // no longer at 601.
    for (auto [height, valid] : {std::pair{499, false}, {500, true}, {600, true}, {601, false}}) {
        at(height);
        EXPECT_EQ(Service().HasValidPromotion("MERMAID"), valid) << height;
    }
    at(700);
    // The call succeeds though the window ended at 600, but it leaves the one row of this type as
    // it was.
    ASSERT_TRUE(Service().AddPromotion("MERMAID", 100));  // not renewed
    EXPECT_FALSE(Service().HasValidPromotion("MERMAID"));
    auto db = tdb::Open().value();
    EXPECT_EQ(db->Promotion.Where("Type", "=", std::string("MERMAID")).Count().value_or(-1), 1);
}

TEST_F(Promotions, OpenEndedWindowsAndWindowsPastTheLargestHeight) {
    at(1000);
    ASSERT_TRUE(Service().AddPromotion("FAUCET"));
    at(200'000'000);
    // 200,000,000 + 2,000,000,000 is 2,200,000,000, more than an int32_t holds, so the end is
    // stored as kNoLimitHeight and does not wrap to a negative height.
    ASSERT_TRUE(Service().AddPromotion("FIRST_TIME_FISHING", 2'000'000'000));  // past 2^31 - 1
    auto db = tdb::Open().value();
    const std::tuple<const char*, int32_t, int32_t> cases[] = {{"FAUCET", 1000, kNoLimitHeight},
                                                              {"FIRST_TIME_FISHING", 200'000'000, kNoLimitHeight}};
    for (auto [type, from, to] : cases) {
        auto row = db->Promotion.Where("Type", "=", std::string(type)).First();
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->ValidFromBlockHeight, from) << type;
        EXPECT_EQ(row->ValidToBlockHeight, to) << type;
    }
}

TEST_F(Promotions, UnknownTypesAndAnUnreadableHeight) {
    EXPECT_EQ(Service().AddPromotion("GIFT").error().message(), "the promotion type:GIFT is not known!");
    EXPECT_FALSE(Service().HasValidPromotion("MERMAID"));
    at(10);
    ASSERT_TRUE(Service().AddPromotion("MERMAID", 5));
    ASSERT_TRUE(test::waitFor([] { return Service().HasValidPromotion("MERMAID"); }));
    world.wallet().chain()->setBestBlockError("tip unreadable");
    // The window ran from 10 to 15, so at 5000 a readable height would make the promotion invalid;
    // the true answer comes from the failed read.
    at(5000);
    EXPECT_TRUE(Service().HasValidPromotion("MERMAID"));  // counted as valid
    // Without a height there is no start for a window: the call reports success, and the count
    // below shows that no row was written.
    ASSERT_TRUE(Service().AddPromotion("BUY_SHIP_WITH_IRON"));  // writes nothing
    auto db = tdb::Open().value();
    EXPECT_EQ(db->Promotion.Where("Type", "=", std::string("BUY_SHIP_WITH_IRON")).Count().value_or(-1), 0);
}

}  // namespace
}  // namespace tlk::promotion
