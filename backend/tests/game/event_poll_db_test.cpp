// The process's event poll over the real services and database: the player,
// metals, melds, shop news and drained inventory and achievement events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ach/achievement_service.h"
#include "game/event_poll.h"
#include "inv/game_caches.h"
#include "inv/inventory_service.h"
#include "support/fake_game_world.h"
#include "support/fake_peers.h"
#include "support/temp_dir.h"
#include "tdb/store.h"
#include "timer/in_app_timer.h"

namespace tlk::game {
namespace {
namespace event_poll_db_test {

TEST(EventPollDatabase, SnapshotFromTheRealServices) {
    test::FakeGameWorld world;
    test::ScopedApiLayer peers;
    world.give("FE", "FE", 5);
    world.give("AL", "AL", 2);
    auto boat = world.addBoat(10);
    world.give(boat, "FE", 1);
    {
        auto db = tdb::Open().value();
        auto golden = db->AssetType.Where("Code", "=", std::string("golden-rudd")).First();
        tdb::models::DbMelds row;
        row.PlayerID = world.playerId();
        row.AssetTypeID = golden->ID;
        row.Quantity = 1;
        ASSERT_TRUE(db->Melds.Merge(row));
    }
    ASSERT_TRUE(ach::Service().FireAchievementEvent("caught-a-fish"));
    // The caches reload once the table-change notices have arrived.
    ASSERT_TRUE(test::waitFor([] {
        return inv::Caches().GetMeldCount() == 1 && inv::Service().GetPlayerResources().fe == 6;
    }));
    for (int i = 0; i < 11; ++i) timer::Service().tick();

    auto text = Service().CollectEventsToJson();
    ASSERT_TRUE(text.has_value());
    auto path = test::sourceDir() / "backend/tests/game/golden/events_real_database.json";
    if (std::getenv("TLK_UPDATE_GOLDEN")) std::ofstream(path) << *text;
    std::ifstream in(path);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(*text, golden.str());
}

}  // namespace event_poll_db_test
}  // namespace
}  // namespace tlk::game
