// The fight, chat, player, achievement and news feed exports over the real
// store: a fight of one of the player's boats fetched, its spoils, finished;
// chat sending and rooms; and every answer before start-up.

#include <gtest/gtest.h>

#include "app/envelope.h"
#include "app/startup_gate.h"
#include "game/boat_fixture.h"
#include "game/pdb_node.h"
#include "support/golden.h"
#include "support/temp_dir.h"
#include "tdb/maps/inventory_map.h"
#include "chat/chat_service.h"
#include "p2p/api_layer_service.h"
#include "p2p/msg/codec.h"
#include "support/fake_network_port.h"
#include "utils/utils.h"

extern "C" {
char* M16(const char* key);
char* M19(const char* message, const char* userName);
char* M20(const char* room);
char* M36();
char* M81();
char* M88();
char* M96(const char* key);
char* M97(const char* key);
}

namespace tlk::game {
namespace {
namespace fight_exports_test {

std::string golden(const std::string& name, const std::string& produced) {
    return test::golden("backend/tests/game/golden/" + name, produced);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again and the loop ends. The searched text must not be empty: it would be found at
// every position.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Sets the start-up flag after the base fixture is up and clears it before that fixture goes down,
// so the exports count as started just while the game state behind them exists. A test for the
// time before start-up clears the flag itself.
class FightExportTest : public BoatTest {
protected:
    void SetUp() override {
        BoatTest::SetUp();
        app::setStartupCompleted(true);
    }
    void TearDown() override {
        app::setStartupCompleted(false);
        BoatTest::TearDown();
    }
    // Settles first and then reads through a fresh map, so that an achievement given by the call
    // just made is in the store when it is looked up.
    bool hasAchievement(const std::string& code) {
        test::settle();
        return tdb::maps::AchievementMap().HasAchievementItem(code);
    }
};

TEST_F(FightExportTest, AFightFetchedAndFinished) {
    test::ScopedApiLayer api(std::make_shared<test::FakeApiLayer>("12D3KooWGame1"));
    const std::string boat = newBoat("X");
    auto first = boatEntry(boat, boat);
    ASSERT_TRUE(GameDb().processBoatOnRoute(first, false));
    // Sunk by the pirate, which took metal and something unknown here.
    const auto lost = postFight(first, std::string(boat.rbegin(), boat.rend()), 0, 3, {}, "P",
                                {{"FE", 3}, {"no-such-asset", 1}});
    ASSERT_TRUE(GameDb().processBoatOnRoute(lost, false));
    const std::string key = "pirate-boat_" + boat + "_1005";

    // The boat's code goes into the golden text as BOAT, so the committed file does not depend on
    // the code that newBoat returned.
    const std::string fight = replaceAll(take(M16(key.c_str())), boat, "BOAT");
    EXPECT_EQ(fight, golden("fight_container.json", fight));
    const auto spoils = nlohmann::json::parse(take(M97(key.c_str())));
    // Two spoils were posted and one comes back: the asset code that is unknown here is left out,
    // and the known one keeps its quantity.
    ASSERT_EQ(spoils.size(), 1u);
    EXPECT_EQ(spoils[0]["assetCode"], "FE");
    EXPECT_EQ(spoils[0]["quantity"], 3);

    toasts();
    // This call ends the fight and destroys the boat, so the fight and its spoils have to be read
    // before it.
    EXPECT_EQ(take(M96(key.c_str())), "OK");
    EXPECT_FALSE(tdb::maps::InvLocationMap().GetLocationByCode(boat)) << "the sunk boat is destroyed";
    EXPECT_TRUE(hasAchievement("sunk-boat"));
    const auto shown = toasts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Vehicle Minnow was destroyed by the pirate Sea Wolf"), shown.end());

    const std::string tenKb(10'000, 'k');
    // An empty key, one shaped like a path and one of 10,000 bytes get the same answers: an empty
    // string from the first export, a sentence from the other two.
    for (const std::string& bad : std::vector<std::string>{"", "../x", tenKb}) {
        EXPECT_EQ(take(M16(bad.c_str())), "");
        EXPECT_EQ(take(M96(bad.c_str())), "no such vehicle in fightMap");
        EXPECT_EQ(take(M97(bad.c_str())), "there is no such fight key entry");
    }
}

TEST_F(FightExportTest, ChatAndPlayer) {
    // This has to run before the scoped api layer below exists: with no network in place the send
    // fails with code 12.
    const auto noNetwork = app::failure(12, "The P2P Server is not initialized.").toJsonString();
    EXPECT_EQ(take(M19("ahoy", "")), noNetwork);

    test::ScopedApiLayer api;
    test::ScopedChatService chat;
    EXPECT_EQ(take(M19("ahoy :)", "someone-else")), app::success("ahoy :) (sent)").toJsonString());
    const auto sent = chat->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].user, player.Username) << "never under another name";
    EXPECT_TRUE(hasAchievement("wrote-something-in-a-chat"));
    // A name too long for a frame is refused before anything is queued; 256
    // bytes pass.
    EXPECT_EQ(take(M19("ahoy", std::string(40'000, 'n').c_str())),
              app::failure(12, "Provided username is longer than 256 bytes.").toJsonString());
    // Still the one line from before: the refused name added nothing. The 256-byte name then
    // brings the count to two.
    EXPECT_EQ(chat->sent().size(), 1u);
    EXPECT_EQ(take(M19("ahoy", std::string(256, 'n').c_str())), app::success("ahoy (sent)").toJsonString());
    EXPECT_EQ(chat->sent().size(), 2u);

    EXPECT_EQ(take(M20("Main Deck")), app::success().toJsonString());
    EXPECT_EQ(chat->room(), "Main Deck");
    // The room keeps the spelling it was given, while the filter is its lower-case form.
    EXPECT_EQ(chat->filter(), "main deck");

    EXPECT_EQ(take(M36()), std::to_string(player.ID));
    const std::string achievements = take(M88());
    EXPECT_EQ(achievements, golden("achievement_view.json", achievements));
    EXPECT_EQ(take(M81()), "null") << "no research centre";
}

// The chat exports over the real api layer and chat service that Start installs.
TEST_F(FightExportTest, ChatOnTheRealLayer) {
    p2p::ApiLayerOptions options;
    options.idleSleep = std::chrono::milliseconds(2);
    // Another node first, so that this node's Start installs the process's layer last.
    test::FakeNetworkPort otherPort;
    auto other = std::make_shared<p2p::apiLayerService>(otherPort, options);
    // The two nodes start from different test keys, 8 here and 7 below, so they are two separate
    // peers.
    ASSERT_TRUE(other->Start(test::testConfiguration(test::ed25519TestKey(8))));
    chat::chatService otherChat(other);
    // The other node's room is spelled in lower case, while the line is sent from "Main Deck".
    // That it still arrives below shows that rooms match whatever their case.
    otherChat.SetRoom("main deck");
    test::FakeNetworkPort port;
    auto api = std::make_shared<p2p::apiLayerService>(port, options);
    ASSERT_TRUE(api->Start(test::testConfiguration(test::ed25519TestKey(7))));

    EXPECT_EQ(take(M20("Main Deck")), app::success().toJsonString());
    EXPECT_EQ(take(M19("ahoy :)", "someone-else")), app::success(utils::EmojiDecorator("ahoy :)")).toJsonString());
    // Waits until the port holds a message, since the line below reads the first element.
    ASSERT_TRUE(port.waitForSent(1));
    const auto sent = port.sent().at(0);
    EXPECT_TRUE(sent.message.IsBroadcast);
    p2p::Chat line;
    // The trailer is field 99, which the decoder skips.
    ASSERT_TRUE(p2p::msg::decodeBody(std::span(sent.message.Payload).subspan(1), line));
    EXPECT_EQ(line.Username, player.Username);
    EXPECT_EQ(line.Filter, "Main Deck");
    EXPECT_EQ(line.Message, utils::EmojiDecorator("ahoy :)"));
    // The two fake ports are not joined, so the test carries the message over itself: a copy with
    // IsNew cleared is handed to the other node's port.
    auto arrived = sent.message;
    arrived.IsNew = false;
    EXPECT_TRUE(otherPort.deliver(arrived));
    const auto events = otherChat.GetIncomingChatMessagesAsEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Username, player.Username);

    other->ShutDown();
    api->ShutDown();
    EXPECT_EQ(chat::CurrentChatService(), nullptr);
    EXPECT_EQ(p2p::CollectInfo().status, "OFFLINE");
}

TEST_F(FightExportTest, BeforeStartUp) {
    // Network and chat are both in place, so the refusals below come from the start-up flag alone.
    test::ScopedApiLayer api;
    test::ScopedChatService chat;
    app::setStartupCompleted(false);
    const std::string no(app::kStartupNotCompleted);
    EXPECT_EQ(take(M16("k")), "");
    EXPECT_EQ(take(M96("k")), no);
    EXPECT_EQ(take(M97("k")), no);
    EXPECT_EQ(take(M19("ahoy", "")), app::failure(12, no).toJsonString());
    // Choosing a room succeeds even now, while sending a line is refused and leaves the chat
    // service's list empty.
    EXPECT_EQ(take(M20("room")), app::success().toJsonString());
    EXPECT_EQ(take(M36()), no);
    EXPECT_EQ(take(M81()), "null");
    EXPECT_EQ(take(M88()), "null");
    EXPECT_TRUE(chat->sent().empty());
}

}  // namespace fight_exports_test
}  // namespace
}  // namespace tlk::game
