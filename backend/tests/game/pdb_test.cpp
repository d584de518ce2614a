// The peer boat database: the boat hash vector, chains and checked
// post-fight entries, bounds on peer input, own entries, sync, fight locks
// and house cleaning, over nodes linked in-process.
#include "game/pdb.h"

#include <gtest/gtest.h>

#include "game/pdb_node.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tlk::game {
namespace {
namespace pdb_test {

using namespace std::chrono_literals;

// The input behind a fixed hash that two tests expect, so a change to any hashed field here breaks
// both.
p2p::BoatEntry vectorEntry() {
    p2p::BoatEntry e;
    e.VehicleCode = "0123456789abcdef0123456789abcdef01234567";
    e.RouteStartPoint = "AL";
    e.RouteDestinationPoint = "X";
    e.Inventory = {{"FE", 3, 1}, {"rudd", 2, 0}};
    return e;
}

TEST(PdbTest, BoatHashVector) {
    PdbNode node("12D3KooWGame1");
    auto e = vectorEntry();
    // A tier of 0 is left out of the text: the rudd line has no Tier key, while the FE line shows
    // its tier of 1.
    EXPECT_EQ(boatHashInventoryJson(e), R"([{"Code":"FE","Quantity":3,"Tier":1},{"Code":"rudd","Quantity":2}])");
    EXPECT_EQ(node.db->CalculateBoatHash(e).value(), "e4eddea9e30f24f2f09a7a48aafcb478be2c1fa0");
    e.Inventory.clear();
    // Empty cargo is written as null and not as an empty list, and the hash differs from the one
    // with cargo.
    EXPECT_EQ(boatHashInventoryJson(e), "null");
    EXPECT_EQ(node.db->CalculateBoatHash(e).value(), "1be5dbb2f42f67c851188735fe909830fc3779ae");
    // This database gets a null API layer, and without one no hash can be worked out.
    GameDatabase offline([] { return std::shared_ptr<p2p::ApiLayer>(); }, node.clock);
    EXPECT_FALSE(offline.CalculateBoatHash(e));
}

TEST(PdbTest, ChainsTakeOnlySuccessorsThatFollowFromTheirFight) {
    // Declared first, so that it catches the log line checked further down.
    test::LogCapture logs;
    PdbNode node("12D3KooWNodeA");
    // The boat counts as the player's own by its code, yet hasOtherThanOwnShipsInDb still turns
    // true below, because the entry is handed in as a peer's.
    node.own("boat-1");
    auto& db = *node.db;
    // The baseline for all the fights below: health 100, crew 5, four rudd and ten FE.
    const auto first = boatEntry(hashOf(1), "boat-1");
    EXPECT_TRUE(db.processBoatOnRoute(first, false));
    EXPECT_FALSE(db.processBoatOnRoute(first, false)) << "a repeated announcement";
    EXPECT_EQ(db.chainCount(), 1u);
    EXPECT_TRUE(db.hasOtherThanOwnShipsInDb());

    // Lost: hull and crew down, cargo taken.
    const auto lost = postFight(first, hashOf(2), 60, 4, {{"rudd", 1, 1}, {"FE", 10, 0}});
    // Rules out a log that failed to serialize; the entry would then be refused for having no log,
    // as a case below shows.
    ASSERT_FALSE(lost.FightLog.empty());
    EXPECT_TRUE(db.processBoatOnRoute(lost, false));
    // The lookup goes by the first entry's hash and returns the newest entry of the chain, here
    // the successor.
    EXPECT_EQ(db.getLastChainEntry(first.TransactionHash)->Boat->TransactionHash, lost.TransactionHash);
    EXPECT_EQ(db.getLastChainEntry(first.TransactionHash)->EntryID, 1);
    EXPECT_EQ(db.fightCount(), 1u);

    // Its predecessor hash names the lost entry, which is itself a successor and starts no chain,
    // so no chain is found to extend.
    EXPECT_FALSE(db.processBoatOnRoute(postFight(lost, hashOf(3), 50, 4, {}), false)) << "a successor's successor";
    EXPECT_NE(logs.text().find("Unable to find tip of the entries in pdb"), std::string::npos);

    // Won: the winner's cargo may grow by the spoils of its log. It replaces
    // the earlier successor.
    const auto won = postFight(first, hashOf(4), 80, 5, {{"rudd", 4, 1}, {"FE", 10, 0}, {"cannon-lvl-1", 1, 0}}, "F",
                               {{"cannon-lvl-1", 1}}, "pirate-2");
    // Health 80 is more than the 60 of the successor it replaces but less than the first entry's
    // 100, so the first entry sets the limits.
    EXPECT_TRUE(db.processBoatOnRoute(won, false));
    EXPECT_EQ(db.getLastChainEntry(first.TransactionHash)->Boat->TransactionHash, won.TransactionHash);

    // An entry that must be refused, with a label for the failure message.
    struct Forged {
        const char* what;
        p2p::BoatEntry entry;
    };
    // Replaces the log after postFight has built a matching one, so the log is the sole thing
    // wrong with the entry.
    auto withLog = [&](p2p::BoatEntry e, std::string log) {
        e.FightLog = std::move(log);
        return e;
    };
    // Changes the code after the log is written, so the entry no longer names the boat in its log
    // or its first entry.
    auto withCode = [&](p2p::BoatEntry e, std::string code) {
        e.VehicleCode = std::move(code);
        return e;
    };
    auto otherHealth = postFight(first, hashOf(15), 70, 4, {});
    // The log says 70 and the entry now says 71. Both are below the first entry's 100, so what
    // fails is the mismatch and not the upper limit.
    otherHealth.HealthPoints = 71;
    // Health, crew and code match the entry it is attached to, and the version is left at its
    // default, so the version is what gets it refused.
    FightLog oldVersion;
    oldVersion.FishermanAtEnd = {70, 4, false, "boat-1", "", ""};
    oldVersion.PirateAtEnd = {1, 1, false, "p", "", ""};
    // Each entry breaks a limit set by the first entry or by its own log: health 120 against 100,
    // crew 9 against 5, forty rudd against four, or two cannons where the spoils grant one.
    const Forged forged[] = {
        {"health raised", postFight(first, hashOf(10), 120, 5, {})},
        {"crew raised", postFight(first, hashOf(11), 90, 9, {})},
        {"cargo grown by a loser", postFight(first, hashOf(12), 90, 5, {{"rudd", 40, 1}}, "P")},
        {"cargo grown beyond the spoils",
         postFight(first, hashOf(13), 90, 5, {{"cannon-lvl-1", 2, 0}}, "F", {{"cannon-lvl-1", 1}})},
        {"wrong code", withCode(postFight(first, hashOf(14), 70, 4, {}), "boat-2")},
        {"health unlike its log", otherHealth},
        {"no log", withLog(postFight(first, hashOf(16), 70, 4, {}), "")},
        {"undecodable log", withLog(postFight(first, hashOf(17), 70, 4, {}), "zz")},
        {"log version 0", withLog(postFight(first, hashOf(18), 70, 4, {}), SerializeFightLog(oldVersion))},
    };
    for (const auto& f : forged) {
        EXPECT_FALSE(db.processBoatOnRoute(f.entry, false)) << f.what;
        // A refused entry must also leave the chain as it was, so the accepted winner has to
        // remain the newest entry after each attempt.
        EXPECT_EQ(db.getLastChainEntry(first.TransactionHash)->Boat->TransactionHash, won.TransactionHash) << f.what;
    }

    // Callers get copies.
    auto chain = db.GetChainEntryViaTransactionHash(first.TransactionHash);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->FirstEntryHash, first.TransactionHash);
    EXPECT_EQ(chain->EntryTime, 1'700'000'000);
    // Writes through the returned chain; the stored health must still read 80.
    chain->NextEntry->Boat->HealthPoints = 0;
    EXPECT_EQ(db.getLastChainEntry(first.TransactionHash)->Boat->HealthPoints, 80);

    // Removal hides the chain from both lookups but does not yet forget its first entry, unlike
    // cleanOnce in the house cleaning test.
    db.RemoveBoatEntry(first.TransactionHash);
    EXPECT_FALSE(db.getLastChainEntry(first.TransactionHash));
    EXPECT_EQ(db.GetChainEntryViaTransactionHash(first.TransactionHash).error().message(),
              "no such entry in pdb:" + first.TransactionHash);
    // A late successor still finds its first entry until the cleaning drops it.
    EXPECT_TRUE(db.processBoatOnRoute(postFight(first, hashOf(20), 60, 4, {}), false));
}

// Each case changes one thing in an entry that is otherwise accepted, so a refusal has a single
// cause. Sizes are tried on both sides of a limit where the table has a pair: 100 and 101 cargo
// lines, 10 and 11 weapons, 128 and 129 bytes.
TEST(PdbTest, PeerEntriesOutsideTheirBoundsAreDropped) {
    PdbNode node("12D3KooWNodeA");
    const auto base = boatEntry(hashOf(1), "boat-1");
    using Change = std::function<void(p2p::BoatEntry&)>;
    struct Case {
        const char* what;
        Change change;
        bool stored;
    };
    // One byte over the limit; dropping its first character gives the longest name that is
    // accepted.
    const std::string longText(129, 'x');
    const Case cases[] = {
        {"upper-case hash", [](auto& e) { e.TransactionHash = std::string(40, 'A'); }, false},
        {"short hash", [](auto& e) { e.TransactionHash = std::string(39, 'a'); }, false},
        {"predecessor not hex", [](auto& e) { e.PrevTransactionHash = std::string(40, 'g'); }, false},
        {"101 cargo lines", [](auto& e) { e.Inventory.assign(101, {"rudd", 1, 1}); }, false},
        {"100 cargo lines", [](auto& e) { e.Inventory.assign(100, {"rudd", 1, 1}); }, true},
        {"11 weapons", [](auto& e) { e.Weapons.assign(11, {1, 1}); }, false},
        {"10 weapons", [](auto& e) { e.Weapons.assign(10, {1, 1}); }, true},
        {"129-byte name", [&](auto& e) { e.VehicleName = longText; }, false},
        {"128-byte name", [&](auto& e) { e.VehicleName = longText.substr(1); }, true},
        {"129-byte cargo code", [&](auto& e) { e.Inventory = {{longText, 1, 1}}; }, false},
        {"129-byte sender", [&](auto& e) { e.Base.SenderId = longText; }, false},
        {"oversized fight log", [](auto& e) { e.FightLog = std::string(kMaxFightLogText + 1, '0'); }, false},
    };
    int n = 100;
    for (const auto& c : cases) {
        auto e = base;
        // A new hash per case keeps an entry from being refused as a repeat of an earlier accepted
        // one. It is set before the change, so the hash cases can overwrite it.
        e.TransactionHash = hashOf(++n);
        c.change(e);
        EXPECT_EQ(node.db->processBoatOnRoute(e, false), c.stored) << c.what;
    }
}

TEST(PdbTest, AFloodingPeerIsCapped) {
    PdbNode node("12D3KooWNodeA");
    // All entries share one boat code but differ in hash, so each starts a new chain and the cap
    // is seen to count chains and not boats.
    auto entryFrom = [](const std::string& sender, int n) {
        auto e = boatEntry(hashOf(n, 'b'), "boat");
        e.Base.SenderId = sender;
        return e;
    };
    int n = 0;
    // Fills the first sender's share exactly; the counter also moves on for refused entries, so no
    // later refusal can come from a repeated hash.
    for (std::size_t i = 0; i < kMaxChainsPerSender; ++i) ASSERT_TRUE(node.db->processBoatOnRoute(entryFrom("s0", ++n), false));
    EXPECT_FALSE(node.db->processBoatOnRoute(entryFrom("s0", ++n), false));
    // The cap belongs to the sender, so another one is still accepted while the first is full.
    EXPECT_TRUE(node.db->processBoatOnRoute(entryFrom("s1", ++n), false));
    // Own entries are not a peer's flood.
    EXPECT_TRUE(node.db->processBoatOnRoute(entryFrom("s0", ++n), true));

    // New senders fill the rest, each up to its own cap. The inner check stops exactly at the
    // total, so the last sender may end with a smaller share.
    for (int s = 2; node.db->chainCount() < kMaxChains; ++s)
        for (std::size_t i = 0; i < kMaxChainsPerSender && node.db->chainCount() < kMaxChains; ++i)
            ASSERT_TRUE(node.db->processBoatOnRoute(entryFrom("s" + std::to_string(s), ++n), false));
    // This sender has no chain yet, so the refusal must come from the total limit and not from its
    // own.
    EXPECT_FALSE(node.db->processBoatOnRoute(entryFrom("late", ++n), false));
    // Cleaning frees room again (unknown senders have no distance).
    EXPECT_EQ(node.db->cleanOnce().size(), kMaxChains);
    EXPECT_TRUE(node.db->processBoatOnRoute(entryFrom("late", ++n), false));
}

TEST(PdbTest, OwnEntriesAreHashedStoredAndAnnounced) {
    PdbNode node("12D3KooWGame1");
    auto& db = *node.db;
    auto e = vectorEntry();
    // The entry comes in without a hash; the call works one out and writes it back into the
    // caller's entry.
    ASSERT_TRUE(db.ProcessOwnBoatOnRoute(e, true));
    EXPECT_EQ(e.TransactionHash, "e4eddea9e30f24f2f09a7a48aafcb478be2c1fa0");
    EXPECT_EQ(db.getLastChainEntry(e.TransactionHash)->Boat->Base.SenderId, "12D3KooWGame1");
    // Taking the announcement also empties the queue, so the later check on it sees only what the
    // restart call might have sent.
    auto sent = node.api->Queues().BoatOnRouteOutChannel.tryTake();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->TransactionHash, e.TransactionHash);
    // An entry stored through the own-boat call does not count as a peer's, even though its sender
    // field is now filled.
    EXPECT_FALSE(db.hasOtherThanOwnShipsInDb());

    auto restarted = boatEntry(hashOf(7), "boat-7");
    ASSERT_TRUE(db.AddBoatEntryAfterRestart(restarted));
    // A re-added entry keeps its given hash and gets no sender. The house cleaning test shows what
    // follows from that.
    EXPECT_EQ(db.getLastChainEntry(hashOf(7))->Boat->Base.SenderId, "");
    EXPECT_FALSE(node.api->Queues().BoatOnRouteOutChannel.tryTake());

    GameDatabase offline([] { return std::shared_ptr<p2p::ApiLayer>(); }, node.clock);
    auto none = vectorEntry();
    // With no API layer the hash cannot be made, so the call fails before anything is stored.
    EXPECT_FALSE(offline.ProcessOwnBoatOnRoute(none, true));
    EXPECT_EQ(offline.chainCount(), 0u);
}

TEST(PdbTest, SyncRequestsAreAnsweredOrPassedOn) {
    PdbNode a("12D3KooWNodeA"), b("12D3KooWNodeB");
    // Linking lets settle carry what one node puts on its outgoing queues to the other.
    test::FakeApiLayer::link(*a.api, *b.api);
    p2p::DbSyncRequest request{{}, 1};

    // B knows no chain: it passes the request on unchanged.
    a.api->Queues().DbSyncRequestOutChannel.put(request);
    settle({&a, &b});
    const auto passedOn = b.api->forwarded();
    ASSERT_EQ(passedOn.size(), 1u);
    // The request still names A and not B, so whoever receives it next knows whom to answer.
    EXPECT_EQ(std::string(passedOn[0].SenderId.begin(), passedOn[0].SenderId.end()), "12D3KooWNodeA");
    EXPECT_TRUE(b.api->syncResponses().empty());

    // B knows two chains, one with a post-fight entry: one answer per chain,
    // journey-first entries first, each with 37.
    const auto first = boatEntry(hashOf(1), "boat-1");
    const auto other = boatEntry(hashOf(2), "boat-2");
    ASSERT_TRUE(b.db->processBoatOnRoute(first, false));
    ASSERT_TRUE(b.db->processBoatOnRoute(other, false));
    // Makes the first chain two entries long, so its answer must carry the newest entry, the one
    // with hash 3, and not the first.
    ASSERT_TRUE(b.db->processBoatOnRoute(postFight(first, hashOf(3), 50, 4, {}), false));
    a.api->Queues().DbSyncRequestOutChannel.put(request);
    settle({&a, &b});
    const auto answers = b.api->syncResponses();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].first, "12D3KooWNodeA");
    EXPECT_EQ(answers[0].second.TransactionHash, other.TransactionHash);
    EXPECT_EQ(answers[1].second.TransactionHash, hashOf(3));
    for (const auto& [to, entry] : answers) EXPECT_EQ(entry.EntryType, 37);
    EXPECT_EQ(b.db->getLastChainEntry(first.TransactionHash)->Boat->EntryType, 37) << "copies keep 37";
    // A got both answers, but a successor without its first entry cannot be stored, so one chain
    // is left.
    EXPECT_EQ(a.db->chainCount(), 1u) << "the successor's chain is unknown at A";
    EXPECT_EQ(a.db->getLastChainEntry(other.TransactionHash)->Boat->EntryType, 37);

    // Its own request and undecodable senders get nothing.
    for (const std::string& sender : std::vector<std::string>{"12D3KooWNodeB", "", "0OIl", std::string(200, '2')}) {
        p2p::RawMessageDbSyncContainer raw;
        raw.SyncRequest.Base.SenderId = sender;
        b.api->Queues().DbSyncRequestInChannel.put(raw);
        EXPECT_TRUE(b.db->listenOnce());
    }
    // Both counts are the same as before the loop: nothing was answered and nothing was passed on.
    EXPECT_EQ(b.api->syncResponses().size(), 2u);
    EXPECT_EQ(b.api->forwarded().size(), 1u);
}

TEST(PdbTest, TheSyncRequestRepeatsUntilAPeerEntryArrives) {
    PdbNode a("12D3KooWNodeA");
    a.api->setReady(false);
    int sleeps = 0;
    // The callback runs at each sleep and plays the outside world. The third sleep makes the
    // network ready, and the sixth, which is the third of 30 seconds, brings the peer's entry.
    a.sleeper->onSleep([&] {
        ++sleeps;
        if (sleeps == 3) a.api->setReady(true);
        // The third 30-second wait brings a peer's entry.
        if (sleeps == 6) a.db->processBoatOnRoute(boatEntry(hashOf(1), "boat-1"), false);
    });
    // Eight sleeps end runSync. The two after the peer's entry show that the task keeps waiting
    // but sends no more.
    a.sleeper->setBudget(8);
    a.db->runSync({});
    const auto slept = a.sleeper->slept();
    const std::vector<std::chrono::seconds> expected = {5s, 5s, 5s, 30s, 30s, 30s, 30s, 30s};
    EXPECT_EQ(slept, expected);
    int sent = 0;
    while (auto r = a.api->Queues().DbSyncRequestOutChannel.tryTake()) {
        // All three requests carry the same time, five seconds after the node's starting time,
        // although they are sent at different moments.
        EXPECT_EQ(r->RqTime, 1'700'000'005);
        ++sent;
    }
    EXPECT_EQ(sent, 3) << "once when ready, then after each 30 s until the peer entry";
}

// A challenges with its pirate boat and B, which holds a copy of that boat's chain, decides. The
// lock state is read from B's copy.
class FightLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::FakeApiLayer::link(*a.api, *b.api);
        // The lock call waits by sleeping, so the network is played inside each sleep; B's answer
        // can then arrive while the call is still running on the test's own thread.
        a.sleeper->onSleep([this] { settle({&a, &b}); });
        ASSERT_TRUE(a.db->ProcessOwnBoatOnRoute(pirate, true));
        settle({&a, &b});
        // B must know the pirate before a test starts, since a challenge from an unknown boat gets
        // no answer.
        ASSERT_TRUE(b.db->getLastChainEntry(pirate.TransactionHash));
    }
    p2p::BoatEntry holder() { return *b.db->getLastChainEntry(pirate.TransactionHash)->Boat; }
    int answersFromB() { return static_cast<int>(b.api->fightLockResponses().size()); }
    // Puts a challenge straight into B's queue without A's locking code, so a test can choose the
    // lock count and the sender freely.
    void challenge(const std::string& target, const std::string& challenger, int32_t lockCount,
                   const std::string& sender = "12D3KooWNodeA") {
        p2p::RawMessageBeContainer raw;
        raw.FightLockMsg = {{0, sender}, target, challenger, lockCount};
        // The sender stands both in the message body and in the wire message, and the two are kept
        // equal here.
        raw.WireMessage.SenderId.assign(sender.begin(), sender.end());
        // A received message carries its id.
        raw.WireMessage.MessageHash = p2p::computeMessageId(raw.WireMessage.Payload, raw.WireMessage.SenderId);
        b.api->Queues().FightLockChallengeInChannel.put(raw);
        settle({&a, &b});
    }

    PdbNode a{"12D3KooWNodeA"}, b{"12D3KooWNodeB"};
    p2p::BoatEntry pirate = boatEntry(hashOf(1, 'c'), "pirate-1");
    // Never stored on either node: a lock is granted without B knowing the target.
    p2p::BoatEntry target = boatEntry(hashOf(2, 'c'), "boat-2");
};

TEST_F(FightLockTest, GrantedIgnoredGrantedAgainAndDenied) {
    // The grant is recorded at B: the target's hash goes into the pirate's entry and its lock
    // count rises from 0 to 1.
    EXPECT_EQ(a.db->LockTheFishermansBoat(pirate, target), kLockAllowed);
    EXPECT_EQ(holder().LockHash, target.TransactionHash);
    EXPECT_EQ(holder().LockCount, 1);
    EXPECT_EQ(answersFromB(), 1);
    EXPECT_EQ(b.api->forwarded().size(), 1u) << "a grant is passed on";

    // The same target again: ignored (the earlier answer still decides at A).
    EXPECT_EQ(a.db->LockTheFishermansBoat(pirate, target), kLockAllowed);
    EXPECT_EQ(answersFromB(), 1);
    EXPECT_EQ(holder().LockCount, 1);

    // Another target: granted again while the challenge's count is lower.
    const std::string other = hashOf(3, 'c');
    // The challenge's count of 0 is below the holder's 1, so the new target replaces the old one
    // and the count becomes 2.
    challenge(other, pirate.TransactionHash, 0);
    EXPECT_EQ(holder().LockHash, other);
    EXPECT_EQ(holder().LockCount, 2);
    // Denied once the challenge's count reaches the holder's.
    const std::string third = hashOf(4, 'c');
    // A count of 2 is no longer below the holder's 2, so the lock stays with the earlier target.
    challenge(third, pirate.TransactionHash, 2);
    EXPECT_EQ(holder().LockHash, other);
    // The denial did reach A as an answer; only the passing on to other peers is left out.
    EXPECT_EQ(a.db->getLockingQueryResult(third), kLockDenied);
    EXPECT_EQ(b.api->forwarded().size(), 2u) << "a denial is not passed on";
}

TEST_F(FightLockTest, UnknownChallengersAndBadChallengesGetNoAnswer) {
    p2p::BoatEntry stranger = boatEntry(hashOf(9, 'c'), "pirate-9");
    // B has no chain for this boat and stays silent, so A gives up after 21 seconds of waiting on
    // its sleeper.
    EXPECT_EQ(a.db->LockTheFishermansBoat(stranger, target), kLockTimeout);
    EXPECT_EQ(a.sleeper->total(), 21s);
    // Each row spoils one field of an otherwise good challenge: a hash too short, too long or in
    // upper case, or a sender that is not base58 or is empty.
    for (const auto& [t, c, sender] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {std::string(39, 'c'), pirate.TransactionHash, "12D3KooWNodeA"},
             {target.TransactionHash, std::string(41, 'c'), "12D3KooWNodeA"},
             {std::string(40, 'C'), pirate.TransactionHash, "12D3KooWNodeA"},
             {target.TransactionHash, pirate.TransactionHash, "not base58 0OIl"},
             {target.TransactionHash, pirate.TransactionHash, ""}})
        challenge(t, c, 0, sender);
    // Covers the stranger's challenge above as well as the five bad ones.
    EXPECT_EQ(answersFromB(), 0);
    EXPECT_EQ(holder().LockCount, 0);
}

TEST_F(FightLockTest, AnswersAreBoundedAndExpire) {
    const std::string t = target.TransactionHash;
    // Puts an answer straight into A's queue as if B had sent it, so the number of answers can be
    // chosen.
    auto answer = [&](int response) {
        a.api->Queues().FightLockChallengeResponseInChannel.put({{0, "12D3KooWNodeB"}, t, response});
        settle({&a});
    };
    // Fills the target's share with grants, so the denial that follows finds no room and cannot
    // change the result.
    for (std::size_t i = 0; i < kMaxAnswersPerTarget; ++i) answer(kLockAllowed);
    answer(kLockDenied);
    EXPECT_EQ(a.db->getLockingQueryResult(t), kLockAllowed) << "the 65th answer is dropped";
    // At exactly the lifetime an answer is kept; one second more and the cleaning removes it,
    // after which the result is 0, meaning no answer is held.
    a.clock->advance(std::chrono::seconds(kAnswerLifetimeSeconds));
    a.db->cleanOnce();
    EXPECT_EQ(a.db->getLockingQueryResult(t), kLockAllowed) << "an hour old: kept";
    a.clock->advance(1s);
    a.db->cleanOnce();
    EXPECT_EQ(a.db->getLockingQueryResult(t), 0);
    // Answers with a malformed target are not stored.
    a.api->Queues().FightLockChallengeResponseInChannel.put({{0, "x"}, std::string(40, 'Z'), kLockDenied});
    settle({&a});
    EXPECT_EQ(a.db->getLockingQueryResult(std::string(40, 'Z')), 0);
}

// Builds chains that differ in age, sender distance, route end and owner, then cleans once and
// checks which are left.
TEST(PdbTest, HouseCleaning) {
    PdbNode node("12D3KooWNodeA");
    node.own("mine");
    const std::string near = "12D3KooWNear", far = "12D3KooWFar";
    node.api->setPeerDistance(near, 10);
    node.api->setPeerDistance(far, 30);
    // The route ends at block 1000, which is the node's height, and that already counts as past
    // its end.
    auto from = [](const std::string& sender, int n, const std::string& code = "boat") {
        auto e = boatEntry(hashOf(n, 'd'), code);
        e.Base.SenderId = sender;
        e.RouteEndBlock = 1000;
        return e;
    };
    // Stored a day and a second ago, and exactly a day ago.
    ASSERT_TRUE(node.db->processBoatOnRoute(from(near, 1), false));
    node.clock->advance(1s);
    ASSERT_TRUE(node.db->processBoatOnRoute(from(near, 2), false));
    // The two near chains are now 86401 and 86400 seconds old. Their sender is the same, so age
    // alone separates them.
    node.clock->advance(86'400s);
    struct Case {
        p2p::BoatEntry entry;
        bool kept;
    };
    auto endingLater = from(far, 5);
    // One block above the height, so this journey is not over and its far sender does not matter
    // yet.
    endingLater.RouteEndBlock = 1001;
    auto announced = boatEntry(hashOf(8, 'd'), "mine");
    // Without a hash the own-boat call works one out, and the check below looks the entry up by
    // it.
    announced.TransactionHash.clear();
    announced.RouteEndBlock = 1000;
    ASSERT_TRUE(node.db->ProcessOwnBoatOnRoute(announced, true));
    const Case cases[] = {
        {from(near, 3), true},            // near: stays even past its end
        {from(far, 4), false},            // far and past its end
        {endingLater, true},              // far, not yet at its end
        {from(far, 6, "mine"), true},     // far, past its end, the player's boat
        {from("12D3KooWWho", 7), false},  // no distance
    };
    // Stored after the clock has moved, so none of these is old and their fate depends on
    // distance, route end and owner.
    for (const auto& c : cases) ASSERT_TRUE(node.db->processBoatOnRoute(c.entry, false));
    auto restarted = boatEntry(hashOf(9, 'd'), "mine");
    // The player's own boat, but with no sender there is no distance, and that removes it where
    // the far boat of the same code stays.
    ASSERT_TRUE(node.db->AddBoatEntryAfterRestart(restarted));

    const auto removed = node.db->cleanOnce();
    EXPECT_FALSE(node.db->getLastChainEntry(hashOf(1, 'd'))) << "86401 s old";
    EXPECT_TRUE(node.db->getLastChainEntry(hashOf(2, 'd'))) << "86400 s old";
    for (const auto& c : cases)
        EXPECT_EQ(node.db->getLastChainEntry(c.entry.TransactionHash).has_value(), c.kept) << c.entry.TransactionHash;
    EXPECT_TRUE(node.db->getLastChainEntry(announced.TransactionHash)) << "own, announced: distance 256";
    EXPECT_FALSE(node.db->getLastChainEntry(hashOf(9, 'd'))) << "re-added, never sent: no sender";
    // The four are numbers 1, too old, 4, far and ended, 7, without a distance, and 9, without a
    // sender.
    EXPECT_EQ(removed.size(), 4u);
    // A removed chain is gone from both maps: a late successor finds nothing.
    EXPECT_FALSE(node.db->processBoatOnRoute(postFight(from(far, 4), hashOf(40, 'd'), 10, 1, {}), false));
}

TEST(PdbTest, StartRunsTheTasksOnTheSleeper) {
    PdbNode a("12D3KooWNodeA"), b("12D3KooWNodeB");
    test::FakeApiLayer::link(*a.api, *b.api);
    // Gives B a near distance, so that A's cleaning does not drop the chain as one from an unknown
    // sender before it is checked.
    a.api->setPeerDistance("12D3KooWNodeB", 10);
    b.api->Queues().BoatOnRouteOutChannel.put(boatEntry(hashOf(1), "boat-1"));
    // Delivers the entry to A's incoming queue before the tasks start, so it is waiting for them.
    b.api->pump();
    a.db->Start();
    // A second start must be harmless.
    a.db->Start();
    // The tasks run beside the test, so the result is polled for and not read at once.
    EXPECT_TRUE(test::waitFor([&] { return a.db->chainCount() == 1; }));
    EXPECT_TRUE(a.db->hasOtherThanOwnShipsInDb());
    // Ends the tasks before the two nodes, which they use, are destroyed.
    a.db->Stop();
}

}  // namespace pdb_test
}  // namespace
}  // namespace tlk::game
