// The peer boat database's store: the boat hash vector, chains of a first
// entry and one successor, and the announcement of own entries.
#include "game/pdb.h"

#include <gtest/gtest.h>

#include "support/fake_peers.h"

namespace tlk::game {
namespace {

p2p::BoatEntry vectorEntry() {
    p2p::BoatEntry e;
    e.VehicleCode = "0123456789abcdef0123456789abcdef01234567";
    e.RouteStartPoint = "AL";
    e.RouteDestinationPoint = "X";
    e.Inventory = {{"FE", 3, 1}, {"rudd", 2, 0}};
    return e;
}

class PdbTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeApiLayer> api = std::make_shared<test::FakeApiLayer>("12D3KooWGame1");
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1700000000);
    GameDatabase db{[this] { return api; }, clock};

    p2p::BoatEntry entry(const std::string& hash, const std::string& prev = "") {
        p2p::BoatEntry e = vectorEntry();
        e.TransactionHash = hash;
        e.PrevTransactionHash = prev;
        return e;
    }
};

TEST_F(PdbTest, BoatHashVector) {
    auto e = vectorEntry();
    EXPECT_EQ(boatHashInventoryJson(e), R"([{"Code":"FE","Quantity":3,"Tier":1},{"Code":"rudd","Quantity":2}])");
    EXPECT_EQ(db.CalculateBoatHash(e).value(), "e4eddea9e30f24f2f09a7a48aafcb478be2c1fa0");
    e.Inventory.clear();
    EXPECT_EQ(boatHashInventoryJson(e), "null");
    EXPECT_EQ(db.CalculateBoatHash(e).value(), "1be5dbb2f42f67c851188735fe909830fc3779ae");
    api.reset();
    EXPECT_FALSE(db.CalculateBoatHash(e));
}

TEST_F(PdbTest, ChainsHoldAFirstEntryAndOneSuccessor) {
    const std::string a(40, 'a'), b(40, 'b'), c(40, 'c'), d(40, 'd');
    EXPECT_FALSE(db.processBoatOnRoute(entry("short"), true));
    EXPECT_TRUE(db.processBoatOnRoute(entry(a), true));
    EXPECT_FALSE(db.processBoatOnRoute(entry(a), false)) << "a repeated announcement";
    EXPECT_EQ(db.chainCount(), 1u);
    EXPECT_TRUE(db.hasOtherThanOwnShipsInDb());

    auto second = entry(b, a);
    second.HealthPoints = 7;
    EXPECT_TRUE(db.processBoatOnRoute(second, false));
    EXPECT_FALSE(db.processBoatOnRoute(entry(c, b), false)) << "a successor's successor";
    EXPECT_FALSE(db.processBoatOnRoute(entry(d, std::string(40, 'e')), false)) << "no predecessor";
    auto last = db.getLastChainEntry(a);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->EntryID, 1);
    EXPECT_EQ(last->Boat->HealthPoints, 7);
    EXPECT_FALSE(db.getLastChainEntry(b)) << "successors are not chain keys";

    auto first = db.GetChainEntryViaTransactionHash(a);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->FirstEntryHash, a);
    EXPECT_EQ(first->EntryTime, 1700000000);
    ASSERT_TRUE(first->NextEntry);
    // Callers get copies.
    first->NextEntry->Boat->HealthPoints = 0;
    EXPECT_EQ(db.getLastChainEntry(a)->Boat->HealthPoints, 7);

    db.RemoveBoatEntry(a);
    EXPECT_FALSE(db.getLastChainEntry(a));
    EXPECT_EQ(db.GetChainEntryViaTransactionHash(a).error().message(), "no such entry in pdb:" + a);
    // A late successor still finds its first entry until the cleaning drops it.
    EXPECT_TRUE(db.processBoatOnRoute(entry(d, a), false));
}

TEST_F(PdbTest, OwnEntriesAreHashedStoredAndAnnounced) {
    auto e = vectorEntry();
    ASSERT_TRUE(db.ProcessOwnBoatOnRoute(e, true));
    EXPECT_EQ(e.TransactionHash, "e4eddea9e30f24f2f09a7a48aafcb478be2c1fa0");
    EXPECT_TRUE(db.getLastChainEntry(e.TransactionHash));
    auto sent = api->Queues().BoatOnRouteOutChannel.tryTake();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->TransactionHash, e.TransactionHash);
    EXPECT_FALSE(db.hasOtherThanOwnShipsInDb());

    auto restarted = entry(std::string(40, 'f'));
    ASSERT_TRUE(db.AddBoatEntryAfterRestart(restarted));
    EXPECT_TRUE(db.getLastChainEntry(std::string(40, 'f')));
    EXPECT_FALSE(api->Queues().BoatOnRouteOutChannel.tryTake());

    api.reset();
    auto none = vectorEntry();
    EXPECT_FALSE(db.ProcessOwnBoatOnRoute(none, true));
    EXPECT_EQ(db.chainCount(), 2u);
}

}  // namespace
}  // namespace tlk::game
