// The snapshot dispatcher against the fake backend: the counters and their
// reloads, the announcements with their sounds and stacked dialogs, the home
// city, the eco-system, and the battle handed to the queue.
#include "dispatcher/dispatcher_fixture.h"
#include "models/providers/event_provider.h"
#include "models/providers/fight_log_provider.h"

#include <QPushButton>

#include <cstdlib>

namespace tlk::test {
namespace {
namespace dispatcher_test {

namespace gd = models::providers::game_data_provider;
namespace ep = models::providers::event_provider;
namespace fl = models::providers::fight_log_provider;
using nlohmann::ordered_json;

// The achievement view with entries for the golden snapshot's codes.
std::string achievementView(const std::vector<std::string>& codes) {
    // The texts are built from the code, so a test can tell from a dialog which entry filled it:
    // "a" gives the label "Got a" and the message "You did a".
    nlohmann::json list = nlohmann::json::array();
    for (const auto& code : codes)
        list.push_back({{"code", code},
                        {"label", "Got " + code},
                        {"message", "You did " + code},
                        {"imgActive", "achievement/won-a-lottery.png"}});
    return list.dump();
}

class DispatcherTest : public DispatcherFixture {
protected:
    // Reads the provider anew on each call, so the tests ask again after a dispatch instead of
    // keeping the reference across it.
    const ep::EventCounters& counters() { return read(ep::eventCountProvider).value(); }
    // The provider holds a pointer to the list. It is dereferenced even when no battle was queued,
    // so the provider must start with an empty list and not with null.
    const fl::BattleList& queue() { return *read(fl::fightLogDataProvider).value(); }
};

TEST_F(DispatcherTest, TheEleventhTickRunsEveryStepInOrder) {
    // The answers have to be in place before dispatch, which asks for them while it runs. push
    // queues a single answer, while setDefault answers however often the export is called.
    fake.push("M88", achievementView({"caught-a-fish", "sailed-boat", "refreshed-timer"}));
    fake.setDefault("M56", "SAT-LAKE");
    fake.push("M16", fightLog(3));
    dispatch(eleventhTick());

    EXPECT_EQ(read(gd::gameDataProvider).value()->playerUsername, "captain");
    EXPECT_EQ(counters().listingCounter, 2);
    EXPECT_EQ(counters().walletCounter, 1);
    EXPECT_EQ(counters().shopCounter, 2);
    EXPECT_EQ(counters().inventoryCounter, 1);
    EXPECT_EQ(counters().achievementCounter, 3);
    EXPECT_EQ(counters().fightCounter, 1);
    EXPECT_EQ(read(gd::ecoSystemProvider).value(), 3);
    EXPECT_TRUE(read(gd::homeCityWindowOpenProvider).value());
    EXPECT_TRUE(read(gd::restartWindowOpenProvider).value());
    EXPECT_FALSE(read(gd::canSeeCitiesProvider).value());
    // Asserted, not just expected, because the next line indexes the first entry.
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue()[0]->fightKey(), "fight-key-1");

    // "LISTING_CLOSED" is no market delivery: silent.
    EXPECT_EQ(sounds(), (std::vector<std::string>{"got_achievement.mp3", "got_achievement.mp3", "got_achievement.mp3",
                                                  "got_stock.mp3", "won_a_lottery.mp3", "level_up.mp3", "level_up.mp3",
                                                  "tokens_received.mp3"}));
    // Offering the home city plays level_up.mp3 just as a tier change does, which is why that
    // sound stands twice in the list above. The text is kept in a variable because the notice
    // appears in both dialog lists below.
    const std::string notice =
        "homeCityDialog: Full map unlocked! | There are plenty of fish in the the sea! But first, choose your home city!";
    // The first pop-up opens at once; the others wait until no dialog is
    // open, then come one at a time in order.
    EXPECT_EQ(dialogTexts(),
              (std::vector<std::string>{
                  "achievementDialog: Got caught-a-fish | You did caught-a-fish",
                  "eventDialog: You have leveled up! | Congratulations, you have reached tier 2!",
                  "infoDialog: Restart required | New version available. Your game will restart now!", notice,
                  "eventDialog: Wow, is this real? | Your fisherman (the most trusted one) just caught a very special "
                  "fish . Check the info for conditions on how to claim the big bucks!"}));
    // Closing the restart notice would end the game: it is taken out of the
    // way first.
    for (auto* d : dialogs())
        if (d->objectName() == "infoDialog") delete d;
    // Four of these eight were already open. Closing them lets the four that waited come up: two
    // achievements, the stock and the draft. The gap in "fish ." is the place of the asset label,
    // which the tokens case further down fills as "fish Y.".
    EXPECT_EQ(dialogTextsInTurn(),
              (std::vector<std::string>{
                  "achievementDialog: Got caught-a-fish | You did caught-a-fish",
                  "eventDialog: You have leveled up! | Congratulations, you have reached tier 2!", notice,
                  "eventDialog: Wow, is this real? | Your fisherman (the most trusted one) just caught a very special "
                  "fish . Check the info for conditions on how to claim the big bucks!",
                  "achievementDialog: Got sailed-boat | You did sailed-boat",
                  "achievementDialog: Got refreshed-timer | You did refreshed-timer",
                  "achievementDialog: Stocks delivered! | Your stocks have been delivered to your inventory.",
                  "achievementDialog: Congratulations! You won the draft! | You won 500 in SILVER draft."}));
    // Every sound is preceded by its level; the home city is asked before
    // the fight log.
    std::vector<std::string> order;
    // Only these four exports are kept, so that other calls made between a level and its sound do
    // not break the neighbour check below.
    for (const auto& c : fake.calls())
        if (c.name == "M101" || c.name == "M99" || c.name == "M56" || c.name == "M16") order.push_back(c.name);
    ASSERT_GE(order.size(), 2u);
    // A name that is missing yields order.size(). A missing M56 therefore fails the comparison,
    // and M16 is known to be there because a battle was queued.
    const auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_LT(at("M56"), at("M16"));
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == "M99") {
            // at() is used on purpose: for a sound at index 0, i - 1 wraps round to the largest
            // size_t, and at() throws, which fails the test, where [] would read outside the
            // vector.
            EXPECT_EQ(order.at(i - 1), "M101") << i;
        }
}

TEST_F(DispatcherTest, CountersRaiseAndReloadOnlyWhatChanged) {
    ordered_json s = quietSnapshot();
    dispatch(s);
    // With all counts at zero none of the six views is fetched, so whatever is counted further
    // down comes from the later snapshots.
    for (const char* view : {"M43", "M11", "M21", "M28", "M88", "M89"}) EXPECT_TRUE(callsOf(view).empty()) << view;
    EXPECT_TRUE(dialogs().isEmpty());
    EXPECT_TRUE(sounds().empty());

    s["listingEvents"] = 2;
    s["tokenBuyEvents"] = 1;
    dispatch(s);
    // Both fields feed the same counter, 2 + 1 = 3, yet the view is fetched once for the dispatch
    // and not once per event.
    EXPECT_EQ(counters().listingCounter, 3);
    EXPECT_EQ(callsOf("M43").size(), 1u);

    fake.push("M88", achievementView({"a", "b"}));
    // Starts again from the quiet snapshot, since keeping the listing and token counts would raise
    // the listing counter and fetch M43 once more.
    s = quietSnapshot();
    s["newAchievementEvents"] = {"a", "b", "unknown"};
    dispatch(s);
    // The counter follows the number of codes in the snapshot, including the one that has no entry
    // in the view. The views are still fetched once for all three.
    EXPECT_EQ(counters().achievementCounter, 3);
    EXPECT_EQ(callsOf("M88").size(), 1u);
    EXPECT_EQ(callsOf("M89").size(), 1u);
    // A code without an entry: no sound, no dialog.
    EXPECT_EQ(sounds(), (std::vector<std::string>{"got_achievement.mp3", "got_achievement.mp3"}));
    // The second pop-up waits for the first to close, so the dialogs are counted by closing them
    // in turn.
    EXPECT_EQ(dialogTextsInTurn().size(), 2u);
}

TEST_F(DispatcherTest, AnnouncementsFillTheirTexts) {
    struct Case {
        const char* name;
        // Laid over a quiet snapshot, so a case names just the fields it changes.
        ordered_json patch;
        std::vector<std::string> sounds;
        std::vector<std::string> dialogs;
    };
    // The number of sounds and dialogs depends on the kind of event. A stock count of 3 gives one
    // of each, two lottery wins share one sound but get a dialog apiece, and two token deliveries
    // give two of each. A market event with an unknown name gives neither, as the "Cod" entry of
    // the bought listing shows.
    const std::vector<Case> cases{
        {"stock 3", {{"stockEvents", 3}}, {"got_stock.mp3"},
         {"achievementDialog: Stocks delivered! | Your stocks have been delivered to your inventory."}},
        {"lottery",
         {{"lotteryWins", {{{"amount", 547}, {"type", "gold"}}, {{"amount", 1}, {"type", "silver"}}}}},
         {"won_a_lottery.mp3"},
         {"achievementDialog: Congratulations! You won the draft! | You won 547 in gold draft.",
          "achievementDialog: Congratulations! You won the draft! | You won 1 in silver draft."}},
        {"tier 4", {{"tierChangedEvents", 1}, {"tier", {{"TierID", 4}}}}, {"level_up.mp3"},
         {"eventDialog: You have leveled up! | Congratulations, you have reached tier 4!"}},
        {"bought listing",
         {{"deliveryFromMarket",
           {{{"eventName", "BOUGHT-LISTING"}, {"assetLabel", "Pike"}, {"quantity", 3}, {"assetImage", "icons/fish-it-active.png"}},
            {{"eventName", "SOMETHING-ELSE"}, {"assetLabel", "Cod"}, {"quantity", 1}}}}},
         {"listing_closed.mp3"},
         {"eventDialog: You closed the listing | The Pike x 3 listing is closed, bought items were transferred to "
          "your inventory."}},
        {"tokens",
         {{"tokenDelivery", {{{"eventName", "SLP"}, {"assetLabel", "X"}}, {{"eventName", "GTF_SLP"}, {"assetLabel", "Y"}}}}},
         {"tokens_received.mp3", "tokens_received.mp3"},
         {"eventDialog: Cool, SLP tokens | Someone sent you SLP tokens, they are placed in your wallet",
          "eventDialog: Wow, is this real? | Your fisherman (the most trusted one) just caught a very special fish Y. "
          "Check the info for conditions on how to claim the big bucks!"}},
        {"bid cancelled",
         {{"deliveryFromMarket", {{{"eventName", "BIDDING-CANCEL"}, {"assetLabel", "<b>Cod</b>"}, {"quantity", 2}}}}},
         {"cancel_bid.mp3"},
         {"eventDialog: You cancelled your bid | The <b>Cod</b> x 2 bid was cancelled, funds have been returned to "
          "your wallet."}},
    };
    // The bid case comes last: its label must stay plain text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the calls and answers of the previous case, so sounds() covers this case alone.
        // The assets are served after the reset, not before it.
        fake.reset();
        fake.serveAssets();
        for (auto* d : dialogs()) d->close();
        // Deferred deletions are delivered by hand, because processEvents called outside a running
        // event loop leaves them pending.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ordered_json s = quietSnapshot();
        // update replaces whole top-level values: the tier case swaps the complete "tier" object
        // and leaves the other keys at their quiet values.
        s.update(c.patch);
        dispatch(s);
        EXPECT_EQ(sounds(), c.sounds);
        // Texts from the backend stay plain.
        for (auto* d : dialogs()) {
            if (auto* body = d->findChild<QLabel*>("body")) {
                // The format needs its own check: text() returns "<b>Cod</b>" unchanged in either
                // format, so comparing texts would not notice a label that renders the tags. It
                // has to happen before the dialogs are closed below.
                EXPECT_EQ(body->textFormat(), Qt::PlainText);
            }
        }
        EXPECT_EQ(dialogTextsInTurn(), c.dialogs);
    }
}

TEST_F(DispatcherTest, HomeCityIsOfferedOnceAndTheSeaOtherwise) {
    ordered_json s = quietSnapshot();
    s["canGoToSee"] = true;
    fake.setDefault("M56", "SAT-LAKE");
    dispatch(s);
    dispatch(s);
    // The home city is asked for on both dispatches, but the second one adds neither a dialog nor
    // a sound while the offer is open.
    EXPECT_EQ(callsOf("M56").size(), 2u);
    EXPECT_EQ(dialogs().size(), 1);
    EXPECT_EQ(sounds(), std::vector<std::string>{"level_up.mp3"});
    EXPECT_FALSE(read(gd::canSeeCitiesProvider).value());

    // With another home city the same snapshot opens up the cities instead. The one dialog counted
    // afterwards is the earlier offer, still open.
    fake.setDefault("M56", "SEA-PORT");
    dispatch(s);
    EXPECT_TRUE(read(gd::canSeeCitiesProvider).value());
    EXPECT_EQ(dialogs().size(), 1);
}

TEST_F(DispatcherTest, EcoSystemIsSetOnlyWhenItDiffers) {
    int published = 0;
    // Connected before the first dispatch so that a needless publication there would be counted.
    // The values sent are 1, 2 and 2; the first equals the starting value and the last repeats,
    // which leaves one change.
    QObject::connect(&read(gd::ecoSystemProvider), &frontend::ObservableBase::changed, [&] { ++published; });
    ordered_json s = quietSnapshot();
    dispatch(s);
    s["currentEcoSystem"] = 2;
    dispatch(s);
    dispatch(s);
    EXPECT_EQ(read(gd::ecoSystemProvider).value(), 2);
    EXPECT_EQ(published, 1);
}

TEST_F(DispatcherTest, ABattleIsQueuedOnlyForAFightLog) {
    ordered_json s = quietSnapshot();
    s["vehicleInBattleEvent"] = {{"fightKey", "k1"}, {"vehicleName", "Sea Wolf"}};
    // Three ways of not being a fight log: an empty answer, text that is not JSON, and valid JSON
    // whose "log" is a number. State is kept between the rounds, so a battle queued by one of them
    // would still show in the next.
    for (const char* answer : {"", "no fight here", "{\"log\": 5}"}) {
        SCOPED_TRACE(answer);
        fake.push("M16", answer);
        dispatch(s);
        EXPECT_TRUE(queue().empty());
        EXPECT_EQ(counters().fightCounter, 0);
    }
    // The key from the snapshot is what the fight log is asked for with.
    EXPECT_EQ(callsOf("M16").back().args.at(0), "k1");
}

TEST_F(DispatcherTest, AFailingStepSkipsNothingAfterIt) {
    // A snapshot without any count or list, then a golden one whose views,
    // home city and fight log all fail.
    dispatch(ordered_json::object());
    EXPECT_TRUE(dialogs().isEmpty());
    EXPECT_EQ(counters().listingCounter, 0);

    // Set as defaults, so the views fail however often they are fetched. The home city gets a null
    // answer and the fight log gets cut-off JSON.
    for (const char* name : {"M88", "M89", "M43", "M11", "M21", "M28"}) fake.setDefault(name, "not json");
    fake.push("M56", std::nullopt);
    fake.push("M16", "{broken");
    ordered_json s = eleventhTick();
    // The notice is switched off because dialogTextsInTurn closes whatever is open, and closing
    // this one would end the game.
    s["restartRequired"] = false;
    dispatch(s);
    // The counter is raised from the codes in the snapshot, so it reaches 3 although the view with
    // their texts could not be read.
    EXPECT_EQ(counters().achievementCounter, 3);
    EXPECT_EQ(read(gd::ecoSystemProvider).value(), 3);
    EXPECT_TRUE(queue().empty());
    // No achievement entries: stock, lottery, tier and the token delivery.
    EXPECT_EQ(dialogTextsInTurn().size(), 4u);
    // The token delivery is announced last, so its sound shows that the run got past the failing
    // steps.
    EXPECT_EQ(sounds().back(), "tokens_received.mp3");
}

TEST_F(DispatcherTest, TheRestartNoticeShowsOnceAndItsCloseEndsTheGameWithZero) {
    ordered_json s = quietSnapshot();
    s["restartRequired"] = true;
    dispatch(s);
    dispatch(s);
    // Two dispatches, one notice. The assertion also guards front() below against an empty list.
    ASSERT_EQ(dialogs().size(), 1);
    // In this style the child process starts the test program afresh and runs this test up to the
    // statement below, instead of going on from a fork, which would carry over just the forking
    // thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The click and the exit happen in the child, so the test process itself lives on. A non-zero
    // result from exec() becomes exit code 3, so the test passes only if closing the notice ends
    // the event loop with 0. The empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            dialogs().front()->findChild<QPushButton*>("closeButton")->click();
            std::exit(QCoreApplication::exec() == 0 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace dispatcher_test
}  // namespace
}  // namespace tlk::test
