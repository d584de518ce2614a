/*
 * Checks that the loop export decodes in two stages: aLoopFromJson reads the envelope, whose
 * Content is itself JSON held as text, and aLoopContentFromJson decodes that text into an
 * ALoopContent. The table cases skip the envelope and alter one key of a backend snapshot, so a
 * wrong result points at that key. The snapshot test runs both stages in order, and the last test
 * goes from records back to text through toJson.
 */
#include "models/backend/a_loop.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <functional>

namespace tlk::models::backend::a_loop {
namespace {
namespace a_loop_test {

// Reads the golden file in place from the backend's test tree, so a changed snapshot there shows
// up here without a copy to update.
std::string gameGolden(const char* name) {
    return test::readSourceFile(std::filesystem::path("backend/tests/game/golden") / name);
}

// The snapshot inside the loop export's envelope, indented as the backend writes it.
std::string inEnvelope(const std::string& content) {
    // The snapshot goes in as a string, not as a parsed object, so dump escapes its quotes and
    // line breaks and the reader has to parse twice.
    OrderedJson envelope{{"errorId", 0}, {"errorDescription", ""}, {"Content", content}};
    return envelope.dump(4);
}

// A snapshot with one key replaced.
std::string snapshotWith(const char* key, const char* valueJson) {
    auto doc = OrderedJson::parse(gameGolden("events_after_eleventh_tick.json"));
    // Assignment through the key also adds one that the snapshot lacks. The value must be valid
    // JSON by itself, since it is parsed before the decoder sees it.
    doc[key] = OrderedJson::parse(valueJson);
    return doc.dump();
}

TEST(ALoop, EdgeCases) {
    struct Case {
        const char* key;
        const char* value;
        bool ok;
        // Left empty in the rows that expect a refusal, as there is no content to look at.
        std::function<void(const ALoopContent&)> check;
    };
    // The rows fix these rules: null leaves a member empty while [] gives a present, empty list; a
    // lottery win without amount or type, or with nulls there, reads as 0 and ""; whole-number
    // fields refuse 1.5, 1500.0 and even 1e3, while balance takes 2 as 2.0. A replaced
    // totalGameTime leaves gameTime at 11, so that key's value is not what gameTime reads.
    const Case cases[] = {
        {"chat", "null", true, [](const auto& c) { EXPECT_FALSE(c.chat); }},
        {"chat", "[]", true, [](const auto& c) { ASSERT_TRUE(c.chat); EXPECT_TRUE(c.chat->empty()); }},
        {"chat", R"([{"eventName": "CHAT", "time": 5, "user": "u", "msg": "hi"}])", true,
         [](const auto& c) { EXPECT_EQ(c.chat->at(0).msg, "hi"); EXPECT_EQ(c.chat->at(0).time, 5); }},
        {"chat", "[null]", false, {}},
        {"lotteryWins", "[{}]", true,
         [](const auto& c) { EXPECT_EQ(c.lotteryWins->at(0).amount, 0); EXPECT_EQ(c.lotteryWins->at(0).type, ""); }},
        {"lotteryWins", R"([{"amount": null, "type": null}])", true,
         [](const auto& c) { EXPECT_EQ(c.lotteryWins->at(0).amount, 0); EXPECT_EQ(c.lotteryWins->at(0).type, ""); }},
        {"lotteryWins", R"([{"amount": 1.5}])", false, {}},
        {"wallet", R"({"balance": 2})", true, [](const auto& c) { EXPECT_EQ(c.wallet->balance, 2.0); }},
        {"wallet", R"({"balance": "2"})", false, {}},
        {"wallet", R"({"networkName": "mainnet", "noOfChainPeers": 3})", true,
         [](const auto& c) { EXPECT_FALSE(c.wallet->noOfPendingTransactions); EXPECT_EQ(c.wallet->noOfChainPeers, 3); }},
        // A backend that does not say why its sync waits: nothing is awaited.
        {"wallet", R"({"chainStatus": "SYNCING"})", true,
         [](const auto& c) { EXPECT_EQ(c.wallet->syncReason.value_or(""), ""); }},
        {"wallet", R"({"chainStatus": "SYNCING", "syncReason": "waiting for the filter of block 7"})", true,
         [](const auto& c) { EXPECT_EQ(c.wallet->syncReason, "waiting for the filter of block 7"); }},
        {"wallet", "null", true, [](const auto& c) { EXPECT_FALSE(c.wallet); }},
        {"network", "null", true, [](const auto& c) { EXPECT_FALSE(c.network); }},
        {"network", R"({"listenAddresses": [1]})", false, {}},
        {"tier", R"({"CompletenessPercent": 45})", true, [](const auto& c) { EXPECT_EQ(c.tier->completenessPercent, 45); }},
        {"tier", R"({"CompletenessPercent": 45.5})", false, {}},
        {"tier", "[]", false, {}},
        {"totalGameTime", R"({"anything": [1.5]})", true, [](const auto& c) { EXPECT_EQ(c.gameTime, 11); }},
        {"tokenDelivery", R"([{"amount": 5}])", true,
         [](const auto& c) { EXPECT_EQ(c.tokenDelivery->at(0).amount, 5); EXPECT_FALSE(c.tokenDelivery->at(0).type); }},
        {"deliveryFromMarket", R"([{"price": 1500.0}])", false, {}},
        {"snacks", R"([{"message": "m", "soundFile": ""}])", true,
         [](const auto& c) { EXPECT_EQ(c.snacks->at(0).soundFile, ""); }},
        {"vehicleInBattleEvent", "null", true, [](const auto& c) { EXPECT_FALSE(c.vehicleInBattleEvent); }},
        {"canGoToSee", "\"true\"", false, {}},
        {"newAchievementEvents", "[]", true,
         [](const auto& c) { ASSERT_TRUE(c.newAchievementEvents); EXPECT_TRUE(c.newAchievementEvents->empty()); }},
        {"playerId", "1e3", false, {}},
        {"resources", R"({"fe": 1, "ti": null})", true,
         [](const auto& c) { EXPECT_EQ(c.resources->fe, 1); EXPECT_FALSE(c.resources->ti); }},
    };
    for (const auto& c : cases) {
        // The rows share the same assertion lines, so the trace is what tells which key and value
        // failed.
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        auto r = aLoopContentFromJson(snapshotWith(c.key, c.value));
        // A mismatch ends the whole test here, and later rows do not run. The error is read only
        // when there is no value.
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
        if (r && c.check) c.check(*r);
    }
}

TEST(ALoop, EnvelopeAndEmptyContent) {
    auto loop = aLoopFromJson(R"({"errorId": 7, "errorDescription": "x", "Content": ""})");
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->errorId, 7);
    EXPECT_EQ(loop->content, "");
    // An empty Content is a valid string, so the envelope stage accepts it and the failure comes
    // in the second stage. A caller has to check both results.
    EXPECT_FALSE(aLoopContentFromJson(*loop->content));
    // Both stages refuse these for different reasons: "" and the bare word are not JSON, while
    // null and [] are JSON but not objects.
    for (const char* text : {"", "null", "[]", "Content"}) {
        EXPECT_FALSE(aLoopFromJson(text)) << text;
        EXPECT_FALSE(aLoopContentFromJson(text)) << text;
    }
    // Before anything is decoded these members must test as absent, so that a reader can tell a
    // fresh content from a filled one.
    ALoopContent empty;
    EXPECT_FALSE(empty.chat || empty.tier || empty.gameTime || empty.tokenDelivery);
}

// The backend's committed snapshots decode through the envelope as the
// polling worker reads them.
TEST(ALoop, BackendSnapshotsDecode) {
    for (const char* name :
         {"events_before_eleventh_tick.json", "events_after_eleventh_tick.json", "events_real_database.json"}) {
        SCOPED_TRACE(name);
        const auto text = gameGolden(name);
        // Stops on empty text first, which would otherwise be reported as a decoding error.
        ASSERT_FALSE(text.empty());
        auto loop = aLoopFromJson(inEnvelope(text));
        ASSERT_TRUE(loop) << loop.error().message();
        ASSERT_TRUE(loop->content);
        auto content = aLoopContentFromJson(*loop->content);
        ASSERT_TRUE(content) << content.error().message();
        EXPECT_TRUE(content->tier && content->newAchievementEvents && content->canGoToSee);
    }

    // Reached only after the loop has decoded this same file, because a failed ASSERT returns from
    // the test. That is why the envelope result is dereferenced unchecked.
    auto c = aLoopContentFromJson(*aLoopFromJson(inEnvelope(gameGolden("events_after_eleventh_tick.json")))->content);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->tier->tierID, 2);
    EXPECT_EQ(c->tier->completenessPercent, 50);
    EXPECT_EQ(c->wallet->balance, 0.5);
    // The comparison covers order as well as content, so the events must keep the order of the
    // snapshot.
    EXPECT_EQ(c->newAchievementEvents,
              (std::vector<std::string>{"caught-a-fish", "sailed-boat", "refreshed-timer"}));
    ASSERT_EQ(c->lotteryWins->size(), 1u);
    EXPECT_EQ(c->lotteryWins->at(0).amount, 500);
    EXPECT_EQ(c->lotteryWins->at(0).type, "SILVER");
    EXPECT_EQ(c->vehicleInBattleEvent->fightKey, "fight-key-1");
    EXPECT_FALSE(c->chat);
    EXPECT_EQ(c->network->listenAddresses, (std::vector<std::string>{"/ip4/127.0.0.1/tcp/0"}));
    EXPECT_EQ(c->deliveryFromMarket->at(0).price, 12000);
}

TEST(ALoop, ToJsonGolden) {
    // The unknown key "extra" is dropped, and the three keys that the input lacks are written as
    // null in the fixed key order.
    auto tier = Tier::fromJson(Json::parse(R"({"TierID": 2, "CompletenessPercent": 50, "extra": 1})"));
    ASSERT_TRUE(tier);
    EXPECT_EQ(tier->toJson().dump(),
              R"({"CurrentXP":null,"TierID":2,"LowerBound":null,"UpperBound":null,"CompletenessPercent":50})");
    // Unlike Tier, Lottery fills missing fields with 0 and "", so they come out as those values
    // and not as null.
    EXPECT_EQ(Lottery::fromJson(Json::object())->toJson().dump(), R"({"amount":0,"type":""})");
}

}  // namespace a_loop_test
}  // namespace
}  // namespace tlk::models::backend::a_loop
