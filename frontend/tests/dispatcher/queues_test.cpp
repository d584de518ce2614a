// The battle queue with the aftermath's stand-in, and the toast queue with
// its overlay, driven by the manual scheduler's clock.
#include "dispatcher/dispatcher_fixture.h"
#include "models/providers/event_provider.h"
#include "models/providers/fight_log_provider.h"
#include "models/providers/preferences.h"
#include "models/providers/snack_provider.h"
#include "widgets/common_widgets/custom_snackbar.h"

#include <QPushButton>

namespace tlk::test {
namespace {
namespace queues_test {

namespace ep = models::providers::event_provider;
namespace fl = models::providers::fight_log_provider;
namespace sp = models::providers::snack_provider;
using namespace std::chrono_literals;
using models::backend::a_loop::SnackEntry;
using models::backend::a_loop::VehicleInBattleEvent;

class BattleQueueTest : public DispatcherFixture {
protected:
    fl::FightLogDataNotifier& notifier() { return read(fl::fightLogDataProvider); }
    // Reads the list published last. A change publishes a new list, so fetch the queue again after
    // one; the records inside are shared between the lists.
    const fl::BattleList& queue() { return *notifier().value(); }
    std::int64_t fights() { return read(ep::eventCountProvider).value().fightCounter; }

    // Queues a battle the way an event does: the key comes from the event, the rest from a decoded
    // log. The vehicle decides which battles block each other. A failed ASSERT leaves this helper,
    // not the calling test.
    void add(const std::string& key, int rounds, const std::string& vehicle = "boat-a",
             const std::string& youAre = "WINNER") {
        VehicleInBattleEvent event;
        event.fightKey = key;
        auto entry = models::game::battle_log::fightLogEntryFromJson(fightLog(rounds, vehicle, youAre));
        ASSERT_TRUE(entry) << entry.error().message();
        notifier().addBattle(event, *entry);
    }

    std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const auto& b : queue()) out.push_back(b->fightKey());
        return out;
    }

    void closeTopDialog() {
        ASSERT_FALSE(dialogs().isEmpty());
        dialogs().last()->findChild<QPushButton*>("closeButton")->click();
    }
};

TEST_F(BattleQueueTest, ABattleOfABusyVehicleWaitsAndIsReleasedWhenTheFirstEnds) {
    add("k1", 3);
    add("k2", 3);
    add("k3", 3, "boat-b");
    add("k4", 3, "boat-b", "LOOSER");
    ASSERT_EQ(keys(), (std::vector<std::string>{"k1", "k2", "k3", "k4"}));
    EXPECT_EQ(queue()[0]->vehicleCode, "boat-a");
    EXPECT_EQ(queue()[3]->vehicleCode, "boat-b");  // the loser's code when we lost
    EXPECT_TRUE(queue()[0]->canActivateBattle);
    EXPECT_FALSE(queue()[1]->canActivateBattle);
    EXPECT_TRUE(queue()[2]->canActivateBattle);  // another vehicle is not blocked
    EXPECT_FALSE(queue()[3]->canActivateBattle);
    EXPECT_TRUE(dialogs().isEmpty());

    // Keeps the old list alive, to show below that the removal published another list while both
    // point to the same records.
    const auto before = notifier().value();
    notifier().removeBattle("k1");
    EXPECT_EQ(keys(), (std::vector<std::string>{"k2", "k3", "k4"}));
    EXPECT_TRUE(queue()[0]->canActivateBattle);
    // Now k4: it waits for k3 of its own vehicle, so the end of k1 does not release it.
    EXPECT_FALSE(queue()[2]->canActivateBattle);
    EXPECT_EQ(fights(), 1);
    // Records change in place: the list published before sees the release.
    EXPECT_TRUE((*before)[1]->canActivateBattle);
    EXPECT_NE(before, notifier().value());
}

TEST_F(BattleQueueTest, RemovingTheOnlyBattleRaisesNothing) {
    add("k1", 2);
    notifier().removeBattle("k1");
    EXPECT_TRUE(queue().empty());
    // Compare the test above, where the removal released a waiting battle and the counter went to
    // 1. Here nothing is left to fight.
    EXPECT_EQ(fights(), 0);
}

TEST_F(BattleQueueTest, KeyedOperationsChangeOneBattleAndIgnoreUnknownKeys) {
    add("k1", 3);
    add("k2", 3, "boat-b");
    // Counts publishes, so the test can tell a call that changed a battle from one that was
    // ignored.
    int published = 0;
    QObject::connect(&notifier(), &frontend::ObservableBase::changed, [&] { ++published; });

    // The anchor comes first and the key second. Both are strings, so a swapped call compiles and
    // is treated like an unknown key.
    notifier().setAnchorPoint("k1", "route_7");  // swapped: no battle "route_7"
    notifier().removeBattle("nope");
    notifier().startFire("nope");
    EXPECT_FALSE(notifier().increaseFireRound("nope"));
    EXPECT_EQ(published, 0);

    notifier().setAnchorPoint("route_7", "k1");
    EXPECT_EQ(queue()[0]->anchorPoint, "route_7");
    EXPECT_EQ(queue()[1]->anchorPoint, "");
    notifier().setBattleState("k1");
    notifier().startFire("k1");
    notifier().setWaitForDialog("k1", true);
    notifier().setFinalizeBattle("k1");
    notifier().setEndBattleF("k1");
    notifier().setEndBattleP("k1");
    notifier().setCanActivateBattle("k2");
    // The reference stays good through the calls below, since they change the record in place and
    // k1 is not removed.
    const fl::BattleData& b = *queue()[0];
    EXPECT_TRUE(b.isBattleActive && b.canFire && b.waitForDialog && b.finalizeBattle && b.endBattleF && b.endBattleP);
    notifier().stopFire("k1");
    EXPECT_FALSE(b.canFire);
    EXPECT_TRUE(queue()[1]->canActivateBattle);

    EXPECT_TRUE(notifier().increaseFireRound("k1"));
    EXPECT_TRUE(notifier().increaseFireRound("k1"));
    // Three rounds have the indexes 0 to 2. Two calls move the battle from 0 to 2; from there the
    // call returns false, leaves the round alone and publishes nothing.
    EXPECT_FALSE(notifier().increaseFireRound("k1"));
    EXPECT_FALSE(notifier().increaseFireRound("k1"));
    EXPECT_EQ(b.currentRound, 2);

    notifier().setBattleState("k2");
    notifier().pauseAllBattles();
    EXPECT_FALSE(queue()[0]->isBattleActive || queue()[1]->isBattleActive);
    // Eight calls from the correct anchor to the release of k2, then stopFire, two round
    // increases, the state of k2 and one pause for both battles: 8 + 1 + 2 + 1 + 1 = 13. Refused
    // increases and unknown keys add nothing.
    EXPECT_EQ(published, 13);
}

TEST_F(BattleQueueTest, AFightWithoutRoundsOrAQuickBattleShowsItsAftermathAtOnce) {
    auto& prefs = read(models::providers::preferences::sharedPrefsProvider);
    prefs.init();
    // A null list and an empty one count alike as a fight without rounds. Quick battle is switched
    // on after this loop, so these two dialogs are owed to the missing rounds alone.
    for (const char* log : {R"("rounds": null)", R"("rounds": [])"}) {
        SCOPED_TRACE(log);
        VehicleInBattleEvent event;
        event.fightKey = "k0";
        auto entry = models::game::battle_log::fightLogEntryFromJson(
            std::string(R"({"log": {)") + log + R"(, "pirateAtEnd": {}, "fishermanAtEnd": {}}})");
        ASSERT_TRUE(entry);
        notifier().addBattle(event, *entry);
    }
    prefs.setQuickBattle(true);
    add("k1", 3);
    EXPECT_TRUE(queue().empty());
    // Two for the logs without rounds and one for k1, which does have rounds but meets the quick
    // battle setting.
    ASSERT_EQ(dialogs().size(), 3);
    for (const auto* dialog : dialogs()) EXPECT_EQ(dialog->objectName(), "battleAftermathDialog");

    // Its close finishes the fight, answer unread.
    closeTopDialog();
    ASSERT_EQ(callsOf("M96").size(), 1u);
    EXPECT_EQ(callsOf("M96")[0].args.at(0), "k1");
}

TEST_F(BattleQueueTest, TheAftermathRemovesItsBattleBeforeFinishingIt) {
    add("k1", 3);
    add("k2", 3);
    // The removal is seen before the backend is told.
    std::size_t queuedAtFinish = 99;
    // Each publish before the finish call notes the queue's size. If the backend were told first,
    // the value would stay at 99, a size that this queue of two cannot have.
    QObject::connect(&notifier(), &frontend::ObservableBase::changed, [&] {
        if (callsOf("M96").empty()) queuedAtFinish = queue().size();
    });
    // The dialog is handed the battle's record and the notifier, so it can take the battle off the
    // queue itself when it closes.
    frontend::LaterScreens::instance().openDialog(
        frontend::LaterScreens::kBattleAftermathDialog, window.get(),
        {QVariant::fromValue(queue()[0]), QVariant::fromValue(static_cast<QObject*>(&notifier()))});
    closeTopDialog();
    EXPECT_EQ(queuedAtFinish, 1u);
    EXPECT_EQ(keys(), std::vector<std::string>{"k2"});
    EXPECT_TRUE(queue()[0]->canActivateBattle);
    EXPECT_EQ(fights(), 1);
    ASSERT_EQ(callsOf("M96").size(), 1u);
    EXPECT_EQ(callsOf("M96")[0].args.at(0), "k1");
}

class ToastTest : public DispatcherFixture {
protected:
    // Plays one snapshot's toasts into the queue, as pairs of message and sound; an empty sound
    // plays nothing.
    void take(std::vector<std::pair<std::string, std::string>> entries) {
        std::vector<SnackEntry> list;
        for (auto& [message, sound] : entries) list.push_back({message, sound});
        sp::takeSnack(*container, list);
    }
    // A snapshot without toasts, which resets the count that spaces later ones.
    void none() { sp::takeSnack(*container, std::nullopt); }
    sp::SnackDataNotifier& notifier() { return read(sp::allSnacksProvider); }
    const sp::SnackList& queue() { return *notifier().value(); }
    int count() { return read(sp::snackCountProvider).value(); }
    std::vector<QString> messages() {
        std::vector<QString> out;
        for (const auto& s : queue()) out.push_back(s->message);
        return out;
    }
};

TEST_F(ToastTest, OnlyTheFirstToastIsTakenAndLaterOnesAreSpaced) {
    take({{"one", "coin.mp3"}, {"two", ""}, {"three", ""}});
    EXPECT_EQ(messages(), std::vector<QString>{"one"});
    EXPECT_EQ(sounds(), std::vector<std::string>{"coin.mp3"});
    take({{"four", "coin.mp3"}});
    take({{"five", ""}});
    // The count sets the delay, 2 s for each toast already counted: "four" comes at 1 x 2 s and
    // "five" at 2 x 2 s. "two" and "three" were dropped with their snapshot and take no place in
    // the spacing.
    ASSERT_EQ(queue().size(), 3u);
    EXPECT_EQ(queue()[1]->time, scheduler.now() + 2s);
    EXPECT_EQ(queue()[2]->time, scheduler.now() + 4s);
    EXPECT_EQ(count(), 3);
    // The delayed sound waits out its delay.
    scheduler.advance(1999ms);
    EXPECT_EQ(sounds().size(), 1u);
    scheduler.advance(1ms);
    EXPECT_EQ(sounds().size(), 2u);

    // A snapshot without toasts resets the count: the next is not delayed.
    none();
    EXPECT_EQ(count(), 0);
    take({{"six", "coin.mp3"}});
    // "four" and "five" have not been removed here; the delay follows the count, not the queue's
    // length.
    EXPECT_EQ(queue().back()->time, scheduler.now());
    EXPECT_EQ(sounds().size(), 3u);
}

TEST_F(ToastTest, TheOverlayShowsTheHeadAndExpiresFiveWholeSecondsLate) {
    widgets::common_widgets::CustomSnackbar snackbar(window.get(), *container);
    // A strip 55 pixels high whose top is at 595, so it ends at 650.
    EXPECT_EQ(snackbar.geometry(), QRect(0, 650 - 55, 410, 55));
    // Clicks pass through the strip to what lies under it.
    EXPECT_TRUE(snackbar.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(snackbar.shownText(), "");

    take({{"same", ""}});
    // Counted from the first toast, the second is taken at 0.1 s and is due at 2.1 s. The first is
    // still there at 4.9 s and gone at 5.4 s.
    scheduler.advance(100ms);
    take({{"same", ""}});  // a separate toast, due 2 s later
    EXPECT_EQ(snackbar.shownText(), "same");
    // 4.9 s past: stays; 5.0 s: removed at the next check.
    scheduler.advance(4800ms);
    EXPECT_EQ(queue().size(), 2u);
    scheduler.advance(500ms);
    EXPECT_EQ(queue().size(), 1u);
    // The delayed toast heads the queue before its own time and stays until
    // 5 s after it.
    EXPECT_EQ(snackbar.shownText(), "same");
    EXPECT_GT(queue()[0]->time, scheduler.now() - 5s);
    // This brings the clock to 7.0 s, 4.9 s after the second toast's time, so it stays. At 7.5 s
    // it is 5.4 s past and has been removed.
    scheduler.advance(1600ms);
    EXPECT_EQ(queue().size(), 1u);
    scheduler.advance(500ms);
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(snackbar.shownText(), "");
    // An empty queue resets the count at the next check.
    EXPECT_EQ(count(), 2);
    scheduler.advance(500ms);
    EXPECT_EQ(count(), 0);
}

// A text too long for two lines at 14 points shrinks until it shows whole;
// only one too long for 10 points is cut.
TEST_F(ToastTest, ALongTextShrinksBeforeItIsCut) {
    widgets::common_widgets::CustomSnackbar snackbar(window.get(), *container);
    const QString payment =
        "A payment of 0.0125 BCH arrived in your wallet from the harbour master, thanks for the fine catch of last week";
    // The last text is the payment three times over, too long for two lines even at the smallest
    // size, so it is the one expected to be cut.
    const struct {
        QString text;
        bool whole;
    } cases[] = {{"short", true}, {payment, true}, {QString(payment + " ").repeated(3), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        take({{c.text.toStdString(), ""}});
        ASSERT_EQ(snackbar.shownText(), c.text);
        const QStringList lines = snackbar.shownLines();
        EXPECT_LE(lines.size(), 2);
        // Lines are joined with a blank and compared with the simplified text, because the
        // repeated one ends in a blank that wrapping does not keep. A cut text ends in an
        // ellipsis, U+2026.
        EXPECT_EQ(lines.join(' ') == c.text.simplified(), c.whole) << lines.join('|').toStdString();
        EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), !c.whole);
        EXPECT_GE(snackbar.shownFont().pointSizeF(), 10);
        EXPECT_LE(snackbar.shownFont().pointSizeF(), 14);
        // Long enough for the toast to expire, so that the next text heads the queue.
        scheduler.advance(5500ms);
    }
}

TEST_F(ToastTest, AnExpiredToastBehindALaterHeadLeavesUnseen) {
    widgets::common_widgets::CustomSnackbar snackbar(window.get(), *container);
    // Built by hand to get times that takeSnack would not give: the head is due in 10 s while the
    // one behind it expired long ago.
    auto head = std::make_shared<const sp::SnackClass>(sp::SnackClass{"late head", scheduler.now() + 10s});
    auto behind = std::make_shared<const sp::SnackClass>(sp::SnackClass{"old", scheduler.now() - 5s});
    notifier().addSnack(head);
    notifier().addSnack(behind);
    scheduler.advance(500ms);
    EXPECT_EQ(messages(), std::vector<QString>{"late head"});
    EXPECT_EQ(snackbar.shownText(), "late head");
    // Removal is by identity.
    notifier().removeSnack(std::make_shared<const sp::SnackClass>(*head));
    EXPECT_EQ(queue().size(), 1u);
}

}  // namespace queues_test
}  // namespace
}  // namespace tlk::test
