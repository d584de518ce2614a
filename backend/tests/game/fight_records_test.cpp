// Fight records: one per fight of the player's boats, offered one at a time
// from the fight's block on, fetched, their spoils, and finished.
#include <gtest/gtest.h>

#include "game/event_poll_hooks.h"
#include "game/pdb_node.h"
#include "snacks/snacks.h"
#include "support/fake_game_env.h"

namespace tlk::game {
namespace {
namespace fight_records_test {

// GoogleTest builds a new fixture for each test, so the node, its database and the environment
// start fresh. The toast queue and the key source outlive a test, which is why they are reset by
// hand.
class FightRecordTest : public ::testing::Test {
protected:
    void SetUp() override { snacks::Service().clear(); }
    void TearDown() override {
        // A test's source captures its node's database by reference. TearDown runs before the
        // members are destroyed, so dropping the source here keeps it from outliving that
        // database.
        setNextFightEntryKeySource(nullptr);
        snacks::Service().clear();
    }
    // Drains the queue batch by batch until none is left, so a second call sees only toasts raised
    // since the first.
    static std::vector<std::string> toasts() {
        std::vector<std::string> out;
        while (auto s = snacks::Service().GetSnacks())
            for (const auto& snack : *s) out.push_back(snack.Message);
        return out;
    }
    // A fight in which `pirate` attacked `fisher` at `block`.
    static FightLog fightLog(const std::string& pirate, const std::string& fisher, const std::string& winner,
                             int64_t block, int32_t fisherHull = 50) {
        FightLog log;
        log.WhoFiredFirst = "P";
        log.PirateAtEnd = {60, 4, false, pirate, "Sea Wolf", "pete"};
        // The third value follows the hull: the default 50 gives false, 0 gives true. That one
        // argument decides whether the fisher's boat ends the fight sunk.
        log.FishermanAtEnd = {fisherHull, 3, fisherHull <= 0, fisher, "Minnow", "fran"};
        log.Winner = winner;
        // The second code is absent from the catalogue, so the spoils test has an entry to drop.
        log.Spoils = {{"FE", 3}, {"no-such-asset", 1}};
        log.FightBlock = block;
        log.Version = 1;
        return log;
    }

    PdbNode node{"12D3KooWNodeA"};
    test::FakeGameEnv env;
};

TEST_F(FightRecordTest, OneRecordPerFightOfThePlayersBoats) {
    node.own("boat-1");
    auto& db = *node.db;
    // Both post-fight entries of a fight carry its log: one record.
    const auto first = boatEntry(hashOf(1), "boat-1");
    ASSERT_TRUE(db.processBoatOnRoute(first, false));
    const auto lost = postFight(first, hashOf(2), 0, 3, {}, "P");
    auto pirateFirst = boatEntry(hashOf(3), "pirate-boat");
    pirateFirst.HealthPoints = 60;
    pirateFirst.CrewCount = 4;
    pirateFirst.Inventory.clear();
    ASSERT_TRUE(db.processBoatOnRoute(pirateFirst, false));
    // The pirate's side of the same fight, built by hand: a new hash, a link back to the pirate's
    // previous entry, and the very log the fisher's entry carries.
    auto won = pirateFirst;
    won.TransactionHash = hashOf(4);
    won.PrevTransactionHash = pirateFirst.TransactionHash;
    won.HealthPoints = 50;
    won.FightLog = lost.FightLog;
    ASSERT_TRUE(db.processBoatOnRoute(lost, false));
    ASSERT_TRUE(db.processBoatOnRoute(won, false));
    EXPECT_EQ(db.fightCount(), 1u);
    // The key joins attacker, defender and fight block with underscores, here pirate-boat, boat-1
    // and 1005.
    const auto record = db.GetFightEntry("pirate-boat_boat-1_1005");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->YouAre, "LOOSER");
    EXPECT_EQ(record->VehicleCodeToDestroy, "boat-1");
    EXPECT_EQ(record->OwnProfession, "FISHERMAN");
    EXPECT_EQ(record->RouteFrom, "X");
    EXPECT_EQ(record->RouteTo, "FE");
    EXPECT_EQ(record->FightAtTime, 1005);

    // Not the player's: no record. Old versions and unnamed sides: none.
    db.AddFightEntry(fightLog("p-9", "f-9", "P", 1), "X", "FE");
    // The player owns boat-1, so version 0 alone keeps this log out.
    auto old = fightLog("boat-1", "f-9", "P", 2);
    old.Version = 0;
    db.AddFightEntry(old, "X", "FE");
    // Here the version is current and boat-1 is the player's; the empty attacker code is what
    // rules it out.
    db.AddFightEntry(fightLog("", "boat-1", "P", 3), "X", "FE");
    EXPECT_EQ(db.fightCount(), 1u);
}

TEST_F(FightRecordTest, AnEmptyWinnerCountsAsTheAttackerOnBothSides) {
    PdbNode other("12D3KooWNodeB");
    node.own("boat-1");
    other.own("pirate-1");
    // Both nodes get the same log but own opposite sides, so any difference between their records
    // comes from ownership.
    for (auto* n : {&node, &other}) n->db->AddFightEntry(fightLog("pirate-1", "boat-1", "", 7), "X", "FE");
    const auto mine = node.db->GetFightEntry("pirate-1_boat-1_7");
    const auto theirs = other.db->GetFightEntry("pirate-1_boat-1_7");
    ASSERT_TRUE(mine && theirs);
    EXPECT_EQ(mine->YouAre, "LOOSER");
    EXPECT_EQ(theirs->YouAre, "LOOSER");
    EXPECT_EQ(theirs->OwnProfession, "PIRATE");
    EXPECT_EQ(mine->WinnerVehicleCode, "pirate-1");
}

TEST_F(FightRecordTest, OfferedOneAtATimeFromItsBlockOn) {
    node.own("boat-1");
    auto& db = *node.db;
    // The order of adding matters, not the block: this fight is at the front and waits for 1001,
    // holding back the one at 900 although height 1000 is already past it.
    db.AddFightEntry(fightLog("pirate-1", "boat-1", "F", 1001), "X", "FE");
    db.AddFightEntry(fightLog("pirate-2", "boat-1", "P", 900), "FE", "X");
    setNextFightEntryKeySource([&] { return db.GetNextFightEntryKey(); });

    EXPECT_FALSE(GetNextFightEntryKey()) << "height 1000, the first fight is at 1001";
    node.height = 1001;
    auto offered = GetNextFightEntryKey();
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->Key, "boat-1_pirate-1_1001");
    EXPECT_EQ(offered->VehicleName, "Minnow");
    // Two fights are recorded but there is one toast, so it is raised by the offer and not by
    // AddFightEntry.
    EXPECT_EQ(toasts(), std::vector<std::string>{"Vehicle Minnow is under attack by the Sea Wolf on route from X to FE"});
    EXPECT_FALSE(GetNextFightEntryKey()) << "one at a time";

    // Finished without fetching: offered again.
    ASSERT_TRUE(db.FinishCombat(env, offered->Key));
    EXPECT_EQ(GetNextFightEntryKey()->Key, offered->Key);
    // Fetching takes the key asked for off the queue, not the first.
    ASSERT_TRUE(db.GetFightEntry("pirate-2_boat-1_900"));
    // Fetching the other fight did not close the open offer; FinishCombat has to do that before
    // anything can be offered again.
    ASSERT_TRUE(db.FinishCombat(env, offered->Key));
    EXPECT_EQ(GetNextFightEntryKey()->Key, offered->Key);
    ASSERT_TRUE(db.GetFightEntry(offered->Key));
    ASSERT_TRUE(db.FinishCombat(env, offered->Key));
    EXPECT_FALSE(GetNextFightEntryKey()) << "both fetched";
    EXPECT_TRUE(db.GetFightEntry(offered->Key)) << "records stay";
}

TEST_F(FightRecordTest, SpoilsAndFinishing) {
    node.own("boat-1");
    node.own("pirate-1");
    auto& db = *node.db;
    db.AddFightEntry(fightLog("pirate-1", "boat-1", "P", 5), "X", "FE");
    auto spoils = db.GetFightSpoils(env, "pirate-1_boat-1_5");
    ASSERT_TRUE(spoils);
    ASSERT_EQ(spoils->size(), 1u) << "a code missing from the catalogue is left out";
    EXPECT_EQ((*spoils)[0].AssetCode, "FE");
    EXPECT_EQ((*spoils)[0].Quantity, 3);
    EXPECT_EQ((*spoils)[0].AssetLabel, "Label of FE");
    EXPECT_EQ(db.GetFightSpoils(env, "x").error().message(), "there is no such fight key entry");
    EXPECT_EQ(db.FinishCombat(env, "x").error().message(), "no such vehicle in fightMap");

    // Won with hull left: nothing destroyed, nothing granted.
    ASSERT_TRUE(db.FinishCombat(env, "pirate-1_boat-1_5"));
    EXPECT_TRUE(env.achievements().empty());

    // Sunk, but the boat is still here and cannot be destroyed: the fight
    // stays open.
    db.AddFightEntry(fightLog("pirate-2", "boat-1", "P", 6, 0), "X", "FE");
    // Height 10 is past both fights, at blocks 5 and 6, so an offer is due whichever comes first.
    node.height = 10;
    ASSERT_TRUE(db.GetNextFightEntryKey());
    // The failed finish must leave the offer open, or the next fight would be shown while this one
    // is unresolved.
    EXPECT_FALSE(db.FinishCombat(env, "pirate-2_boat-1_6"));
    EXPECT_FALSE(db.GetNextFightEntryKey()) << "still shown";

    // Sunk and gone already (it docked sunk): finished as destroyed.
    node.mine.erase("boat-1");
    ASSERT_TRUE(db.FinishCombat(env, "pirate-2_boat-1_6"));
    EXPECT_EQ(env.achievements(), std::vector<std::string>{"sunk-boat"});
    EXPECT_TRUE(db.GetNextFightEntryKey()) << "the next may be offered";
}

}  // namespace fight_records_test
}  // namespace
}  // namespace tlk::game
