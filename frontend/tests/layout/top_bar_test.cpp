// The top bar: the cool-down form, its edge cases as one table of snapshots,
// the sea switches, the lights, the avatar file and the refresh in place.
#include "layout/layout_fixture.h"
#include "support/tooltip_contrast.h"
#include "models/providers/city_providers.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "widgets/navigation/app_bar_item.h"
#include "widgets/navigation/resources_stats.h"
#include "widgets/navigation/stat_widgets.h"
#include "widgets/navigation/top_bar.h"
#include "widgets/navigation/top_bar_stats.h"
#include "widgets/navigation/user_info.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QApplication>
#include <QPushButton>
#include <QtEndian>

#include <cmath>

namespace tlk::test {
namespace {
namespace top_bar_test {

namespace nav = widgets::navigation;
namespace ev = models::providers::event_provider;
namespace gd = models::providers::game_data_provider;
namespace vp = models::providers::view_providers;
using models::providers::preferences::sharedPrefsProvider;

// Checks the top bar from the text of its cool-down up to the dialogs behind its lights and
// switches. The duration format is tested as a plain function; the other tests build the layout,
// send a changed copy of a full snapshot and read texts, tooltips, colours and pictures from the
// widgets. Preferences, counters and the world come from providers instead, so they outlast a new
// snapshot within a test. The switches are tapped against a fake backend whose recorded calls and
// pushed answers decide what follows. Small helpers near the end write a PNG by hand for the
// avatar's size limit.
TEST(GetRemaining, WritesTheLargestUnitsAlongTheCalendar) {
    // A fixed moment in UTC keeps the expected texts free of the machine's clock and time zone.
    const QDateTime june(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    struct Case {
        // Zero and negative values are valid input and give an empty text.
        std::int64_t seconds;
        // The starting moment matters because months differ in length: 28 days from 1 February are
        // "1mo", while the same 28 days from 1 March are "4w".
        QDateTime now;
        // Units that come to zero are left out, so 3605 seconds read "1h 5s" without minutes.
        // Rounding carries upwards: 2 weeks, 6 days, 23 hours, 59 minutes and 45 seconds fill the
        // minute, hour, day and week in turn and read "3w".
        const char* text;
    } cases[] = {
        {0, june, ""},
        {-5, june, ""},
        {1, june, "1s"},
        {59, june, "59s"},
        {60, june, "1m"},
        {90, june, "1m 30s"},
        {3599, june, "59m 59s"},
        {3600, june, "1h"},
        {3605, june, "1h 5s"},
        {3905, june, "1h 5m 5s"},
        {3930, june, "1h 5m 30s"},
        // Weeks consider days, hours and minutes: 40 seconds round the minute up.
        {7 * 86400 + 86400 + 3600 + 60 + 40, june, "1w 1d 1h 2m"},
        // 30 seconds fill the minute, the hour and the day.
        {8 * 86400 + 23 * 3600 + 59 * 60 + 30, june, "1w 2d"},
        {2 * 7 * 86400 + 6 * 86400 + 23 * 3600 + 59 * 60 + 45, june, "3w"},
        // January 31st plus a month is the last of February.
        {29 * 86400, QDateTime(QDate(2026, 1, 31), QTime(0, 0), Qt::UTC), "1mo 1d"},
        {28 * 86400, QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC), "1mo"},
        {28 * 86400, QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC), "4w"},
        // A year considers months, weeks and days; 13 hours round the day up.
        {365LL * 86400 + 2 * 86400 + 13 * 3600, june, "1y 3d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nav::TopBar::getRemaining(c.seconds, c.now), c.text) << c.seconds << " at " << c.now.toString().toStdString();
}

// The helpers reach through the layout, so a test calls makeLayout before it uses them.
class TopBarTest : public LayoutFixture {
protected:
    nav::TopBar& bar() { return *layout->topBar(); }
    // The view is const, so tests that tap a light cast the const away.
    const nav::UserInfo& user() { return *bar().userInfo(); }
    nav::TopBarStats& stats() { return *bar().topBarStats(); }
};

TEST_F(TopBarTest, EdgeCasesOfTheSnapshot) {
    makeLayout();
    struct Case {
        const char* what;
        // Edits a fresh full snapshot in place; whatever a case doesn't touch keeps its ordinary
        // value.
        std::function<void(nlohmann::ordered_json&)> change;
        // Runs after the changed snapshot is shown. It may also set preferences, which the next
        // snapshot does not put back.
        std::function<void()> check;
    } cases[] = {
        {"no cool-down", [](auto& s) { s["remainingCooldownTime"] = 0; },
         [this] { EXPECT_EQ(bar().coolDownText(), ""); }},
        {"cool-down ready", [](auto& s) { s["remainingCooldownTime"] = 90; },
         [this] { EXPECT_EQ(bar().coolDownText(), "1m 30s"); }},
        {"cool-down syncing",
         [](auto& s) {
             // Ninety seconds would read "1m 30s", so the syncing text proves that the sync takes
             // precedence over the time left.
             s["remainingCooldownTime"] = 90;
             s["wallet"]["chainStatus"] = "SYNCING";
         },
         [this] {
             EXPECT_EQ(bar().coolDownText(), "Syncing, please wait...");
             EXPECT_EQ(user().walletLight(), "orange");
         }},
        // No chain peer can be reached, as the backend's reason says (it
        // has looked for a while, or every configured peer is banned):
        // nothing is under way, and the line says so in the hint's own words
        // rather than ask the player to wait.
        {"syncing without chain peers",
         [](auto& s) {
             s["remainingCooldownTime"] = 90;
             s["wallet"]["chainStatus"] = "STOPPED";
             s["wallet"]["noOfChainPeers"] = 0;
             // This reason is what separates the case from "no chain peer yet" below, which has
             // the same status and peer count.
             s["wallet"]["syncReason"] = "no chain peers reachable";
         },
         [this] {
             EXPECT_EQ(bar().coolDownText(), "No Bitcoin Cash peers reachable yet");
             EXPECT_EQ(bar().coolDownTooltip(), "No Bitcoin Cash peers reachable yet");
         }},
        {"every configured chain peer banned",
         [](auto& s) {
             s["remainingCooldownTime"] = 90;
             s["wallet"]["chainStatus"] = "STOPPED";
             s["wallet"]["noOfChainPeers"] = 0;
             // A different reason leads to the same words, both in the line and in its tooltip.
             s["wallet"]["syncReason"] = "every configured chain peer is banned";
         },
         [this] {
             EXPECT_EQ(bar().coolDownText(), "No Bitcoin Cash peers reachable yet");
             EXPECT_EQ(bar().coolDownTooltip(), "No Bitcoin Cash peers reachable yet");
         }},
        // No chain peer yet, in the client's first seconds: until the backend
        // gives that as its reason the sync is still looking, and the line
        // says what the world clock's toast says then.
        {"no chain peer yet",
         [](auto& s) {
             s["remainingCooldownTime"] = 90;
             s["wallet"]["chainStatus"] = "STOPPED";
             // Zero peers alone do not bring up the hint about unreachable peers; that takes the
             // backend's reason.
             s["wallet"]["noOfChainPeers"] = 0;
         },
         [this] {
             EXPECT_EQ(bar().coolDownText(), "Syncing, please wait...");
             // Without a reason there is nothing to add, so the tooltip stays empty while the line
             // asks to wait.
             EXPECT_EQ(bar().coolDownTooltip(), "");
         }},
        {"syncing with chain peers",
         [](auto& s) {
             s["remainingCooldownTime"] = 90;
             s["wallet"]["chainStatus"] = "SYNCING";
             s["wallet"]["noOfChainPeers"] = 3;
         },
         [this] {
             EXPECT_EQ(bar().coolDownText(), "Syncing, please wait...");
             EXPECT_EQ(bar().coolDownTooltip(), "");
         }},
        // With chain peers the backend's reason is the tooltip, first letter raised.
        {"syncing with a reason",
         [](auto& s) {
             s["remainingCooldownTime"] = 90;
             s["wallet"]["chainStatus"] = "SYNCING";
             s["wallet"]["noOfChainPeers"] = 3;
             s["wallet"]["syncReason"] = "waiting for the filter of block 812";
         },
         [this] { EXPECT_EQ(bar().coolDownTooltip(), "Waiting for the filter of block 812"); }},
        {"ready with a stale reason",
         [](auto& s) {
             s["remainingCooldownTime"] = 90;
             // The chain status stays ready here, and a ready wallet ignores a reason left in the
             // record.
             s["wallet"]["syncReason"] = "no chain peers reachable";
         },
         [this] { EXPECT_EQ(bar().coolDownTooltip(), ""); }},
        {"ready without chain peers",
         [](auto& s) {
             s["remainingCooldownTime"] = 90;
             // The peer count has no say once the chain is ready: the time left shows as usual.
             s["wallet"]["noOfChainPeers"] = 0;
         },
         [this] {
             EXPECT_EQ(bar().coolDownText(), "1m 30s");
             EXPECT_EQ(bar().coolDownTooltip(), "");
         }},
        {"rescan", [](auto& s) { s["wallet"]["walletStatus"] = "READY RESCAN IN PROGRESS"; },
         [this] {
             // An unknown balance has to stay hidden in both units. Changing the preference
             // redraws the figure without a new snapshot.
             for (bool sat : {true, false}) {
                 read(sharedPrefsProvider).setShowSatoshi(sat);
                 EXPECT_EQ(stats().balance()->text(), "---,----");
                 // The colour is looked for in the style sheet as text, so it has to be written
                 // there in this very form.
                 EXPECT_TRUE(stats().balance()->styleSheet().contains("#FF8A80"));
                 EXPECT_EQ(stats().balanceTooltip(), "Balance unknown until the wallet has synced");
             }
         }},
        // Never synced: no balance was computed yet, so none is shown.
        {"waiting for full sync",
         [](auto& s) {
             s["wallet"]["walletStatus"] = "WAITING FOR FULL SYNC";
             s["wallet"]["chainStatus"] = "STOPPED";
         },
         [this] {
             for (bool sat : {true, false}) {
                 read(sharedPrefsProvider).setShowSatoshi(sat);
                 EXPECT_EQ(stats().balance()->text(), "---,----");
                 EXPECT_TRUE(stats().balance()->styleSheet().contains("#FF8A80"));
                 EXPECT_EQ(stats().balanceTooltip(), "Balance unknown until the wallet has synced");
             }
         }},
        {"ready to broadcast", [](auto& s) { s["wallet"]["walletStatus"] = "READY TO BROADCAST"; },
         [this] {
             // The cases before end with the preference at false, and a snapshot doesn't reset it,
             // so the unit is chosen again here.
             read(sharedPrefsProvider).setShowSatoshi(true);
             EXPECT_EQ(stats().balance()->text(), "1,234,567 Sat");
             EXPECT_EQ(stats().balanceTooltip(), "Show BCH");
         }},
        {"first scan", [](auto& s) { s["wallet"]["walletStatus"] = "READY, SCAN IN PROGRESS"; },
         [this] {
             read(sharedPrefsProvider).setShowSatoshi(true);
             EXPECT_EQ(stats().balance()->text(), "1,234,567 Sat");
             EXPECT_EQ(stats().balanceTooltip(), "Show BCH");
         }},
        {"balance", [](auto&) {},
         [this] {
             read(sharedPrefsProvider).setShowSatoshi(true);
             EXPECT_EQ(stats().balance()->text(), "1,234,567 Sat");
             EXPECT_EQ(stats().balanceTooltip(), "Show BCH");
             // The tap flips the stored preference, and the figure follows from it: 1,234,567
             // divided by 100,000,000 is 0.01234567. The tooltip names the unit the next tap would
             // bring.
             stats().tapBalance();
             EXPECT_FALSE(read(sharedPrefsProvider).showSatoshi());
             EXPECT_EQ(stats().balance()->text(), "0.01234567 B");
             EXPECT_EQ(stats().balanceTooltip(), "Show Sat");
             EXPECT_EQ(stats().playersOnline()->text(), "12");
             EXPECT_EQ(stats().meldBar()->label(), "3/10");
             // Three melds out of ten fill 0.3 of the bar.
             EXPECT_DOUBLE_EQ(stats().meldBar()->fraction(), 0.3);
             EXPECT_EQ(bar().resourcesStats()->texts(), (std::array<QString, 4>{"10", "20", "30", "40"}));
             EXPECT_EQ(user().name()->text(), "Skipper");
             EXPECT_EQ(user().p2pLight(), "green");
             EXPECT_EQ(user().walletLight(), "green");
         }},
        // The backend's answer while its host runs and no player is
        // connected: the host's id is there, the light is red, 0 online.
        {"host up, no player connected",
         [](auto& s) {
             // The rest of the network record stays as in the full snapshot, so status and peer
             // count alone turn the light red and the figure to 0.
             s["network"]["status"] = "OFFLINE";
             s["network"]["noOfConnectedPeers"] = 0;
         },
         [this] {
             EXPECT_EQ(user().p2pLight(), "red");
             EXPECT_EQ(stats().playersOnline()->text(), "0");
         }},
        {"no sea", [](auto& s) { s["canGoToSee"] = false; },
         [this] {
             // The bar's own answer and the widget's visibility are checked separately, since one
             // could change without the other.
             EXPECT_FALSE(bar().showsSeaSwitches());
             EXPECT_FALSE(bar().findChild<QWidget*>("seaSwitches")->isVisibleTo(&bar()));
         }},
        {"sea", [](auto& s) { s["canGoToSee"] = true; },
         [this] { EXPECT_TRUE(bar().findChild<QWidget*>("seaSwitches")->isVisibleTo(&bar())); }},
        {"tier 6 at 100 %", [](auto& s) { s["tier"] = {{"TierID", 6}, {"CompletenessPercent", 100}}; },
         [this] {
             // A full tier 6 already counts as tier 7, and the next tier stays at 7 too. At 99
             // percent, in the next case, the pair is still 6 and 7.
             EXPECT_EQ(user().tier()->text(), "7");
             EXPECT_EQ(user().nextTier()->text(), "7");
             EXPECT_EQ(user().tierBar()->label(), "100.0 %");
             EXPECT_DOUBLE_EQ(user().tierBar()->fraction(), 1.0);
             // Green marks a full bar; one percent less gives the blue of the next case.
             EXPECT_EQ(user().tierBar()->colour(), QColor(0x2E, 0x7D, 0x32));
         }},
        {"tier 6 at 99 %", [](auto& s) { s["tier"] = {{"TierID", 6}, {"CompletenessPercent", 99}}; },
         [this] {
             EXPECT_EQ(user().tier()->text(), "6");
             EXPECT_EQ(user().nextTier()->text(), "7");
             EXPECT_EQ(user().tierBar()->label(), "99.0 %");
             EXPECT_EQ(user().tierBar()->colour(), QColor(0x15, 0x65, 0xC0));
         }},
        {"tier out of range", [](auto& s) { s["tier"] = {{"TierID", 2}, {"CompletenessPercent", 150}}; },
         [this] { EXPECT_DOUBLE_EQ(user().tierBar()->fraction(), 1.0); }},
        {"negative tier progress", [](auto& s) { s["tier"] = {{"TierID", 2}, {"CompletenessPercent", -5}}; },
         [this] { EXPECT_DOUBLE_EQ(user().tierBar()->fraction(), 0.0); }},
        {"no melds possible", [](auto& s) { s["meldInfo"] = {{"meldCount", 0}, {"maxMeldCount", 0}}; },
         [this] {
             // With a maximum of zero there is nothing to divide by, so the bar must come out
             // empty rather than undefined.
             EXPECT_DOUBLE_EQ(stats().meldBar()->fraction(), 0.0);
             EXPECT_EQ(stats().meldBar()->label(), "0/0");
         }},
        {"more melds than the maximum", [](auto& s) { s["meldInfo"] = {{"meldCount", 12}, {"maxMeldCount", 10}}; },
         [this] { EXPECT_DOUBLE_EQ(stats().meldBar()->fraction(), 1.0); }},
        {"records missing",
         [](auto& s) {
             // The keys are removed altogether, not set to null or zero. Texts must go empty and
             // both lights red, with nothing kept from the full snapshot shown just before.
             for (const char* key : {"wallet", "network", "meldInfo", "tier", "resources", "playerUsername"}) s.erase(key);
         },
         [this] {
             EXPECT_EQ(stats().balance()->text(), "");
             EXPECT_EQ(stats().playersOnline()->text(), "");
             EXPECT_EQ(stats().meldBar()->label(), "");
             EXPECT_EQ(user().tier()->text(), "");
             EXPECT_EQ(user().tierBar()->label(), "");
             EXPECT_EQ(user().name()->text(), "");
             // A default array holds four null strings, which compare equal to empty ones.
             EXPECT_EQ(bar().resourcesStats()->texts(), (std::array<QString, 4>{}));
             EXPECT_EQ(user().p2pLight(), "red");
             EXPECT_EQ(user().walletLight(), "red");
         }},
    };
    for (const Case& c : cases) {
        // Names the case in failures raised inside its check, which runs within this scope.
        SCOPED_TRACE(c.what);
        // Each case follows a full snapshot, so a figure left from it shows.
        show(fullSnapshot());
        // A new copy for each case, so that one case's changes can't reach the next.
        auto snapshot = fullSnapshot();
        c.change(snapshot);
        show(snapshot);
        c.check();
    }
}

TEST_F(TopBarTest, BadgesFollowTheCountersAndATapResetsThem) {
    makeLayout();
    fake.setDefault("M56", "SAT-LAKE");
    fake.setDefault("M28", R"({"LocationCode": "SAT-LAKE", "Items": []})");
    nav::AppBarItemView* inventory = bar().menuItem(3);
    // A count of zero shows as an empty badge, not as "0".
    EXPECT_EQ(inventory->badgeText(), "");
    read(ev::eventCountProvider).setInventoryCount(3);
    EXPECT_EQ(inventory->badgeText(), "3");
    // The counter belongs to one menu item; the market's badge must not move with it.
    EXPECT_EQ(bar().menuItem(2)->badgeText(), "");
    // Kept so that the end of the test can tell an untouched city from one that was set again.
    const auto cityBefore = read(models::providers::city_providers::cityProvider).value();
    inventory->tap();
    EXPECT_EQ(read(ev::eventCountProvider).value().inventoryCounter, 0);
    EXPECT_EQ(inventory->badgeText(), "");
    EXPECT_EQ(inventory->shownIcon(), "assets/icons/inventory-active.png");
    // The lake is no city: the inventory's location stays as it was.
    EXPECT_EQ(read(models::providers::city_providers::cityProvider).value(), cityBefore);
}

TEST_F(TopBarTest, EcoSystemSwitchGoesToSeaAndHighlightsHome) {
    makeLayout();
    auto snapshot = fullSnapshot();
    // The sea switches show when this is true; the snapshot goes in before the tap.
    snapshot["canGoToSee"] = true;
    show(snapshot);
    // Another item is made active by hand, so that home being highlighted later can be put down to
    // the switch.
    read(widgets::navigation_bloc::activeMenuProvider).set(6);
    // The picture shows where the tap leads: the ocean while at the lake, and home once the player
    // is at sea.
    EXPECT_EQ(bar().ecoSystemPicture(), "assets/icons/ocean.png");
    bar().tapEcoSystem();
    ASSERT_EQ(callsOf("M76").size(), 1u);
    // The argument is the eco-system to go to, passed as text, while the provider below holds it
    // as a number.
    EXPECT_EQ(callsOf("M76")[0].args.at(0), "2");
    EXPECT_EQ(read(gd::ecoSystemProvider).value(), 2);
    EXPECT_EQ(read(widgets::navigation_bloc::activeMenuProvider).value(), 1);
    EXPECT_EQ(bar().menuItem(1)->shownIcon(), "assets/icons/ocean-active.png");
    EXPECT_EQ(bar().ecoSystemPicture(), "assets/icons/home-non-active.png");
    EXPECT_EQ(screenIn(layout->page(), "pageContent"), frontend::LaterScreens::kSeaMap);
    // Changing the eco-system also loads the inventory, once.
    EXPECT_EQ(callsOf("M28").size(), 1u);
}

TEST_F(TopBarTest, ProfessionSwitch) {
    makeLayout();
    // No world read yet: nothing is called.
    EXPECT_EQ(bar().professionPicture(), "images/game/change-profession-disabled.png");
    EXPECT_EQ(bar().professionTooltip(), "Can't change profession");
    // The switch looks disabled but still answers a tap: it explains itself in a dialog and makes
    // no backend call.
    bar().tapProfession();
    // Each entry is the dialog's name, its header and its body, joined by a colon and a bar.
    EXPECT_EQ(dialogTexts(), (std::vector<std::string>{
                                 "infoDialog: Oops! Switch cannot be done! | You can only change your profession when "
                                 "all your boats are docked."}));
    EXPECT_TRUE(callsOf("M80").empty());
    // Closed here so that the dialog looked at later is the one from the successful switch.
    dialogs().front()->close();

    auto world = std::make_shared<models::game::world_loop::WorldLoop>();
    world->canChangeProffesion = true;
    // The profession is optional and has to be created before its code can be set.
    world->proffesion.emplace();
    world->proffesion->code = "FISHERMAN";
    read(vp::worldLoopProvider).set(world);
    EXPECT_EQ(bar().professionPicture(), "images/game/change-profession-to-pirate.png");
    EXPECT_EQ(bar().professionTooltip(), "Switch to pirate");

    // A refusal is the error; the world is not read again.
    fake.push("M80", "PlayAsPirate_1");
    bar().tapProfession();
    EXPECT_EQ(read(models::providers::error_provider::errorProvider).value().errorDescription, "PlayAsPirate_1");
    // M58 reads the world again, which must wait until M80 has answered OK.
    EXPECT_TRUE(callsOf("M58").empty());

    fake.push("M80", "OK");
    // Queued for the reload after the OK; its profession is what the provider and the tooltip show
    // afterwards.
    fake.push("M58", R"({"proffesion": {"code": "PIRATE"}, "canChangeProffesion": true})");
    bar().tapProfession();
    // Two calls, the refused one and the accepted one. The tap made before a world was read added
    // none, so index 1 is the accepted call.
    ASSERT_EQ(callsOf("M80").size(), 2u);
    EXPECT_EQ(callsOf("M80")[1].args.at(0), "PIRATE");
    ASSERT_FALSE(dialogs().isEmpty());
    EXPECT_EQ(textOf(dialogs().last(), "body"), "Talent is a gift, but character is a choice! You're a pirate now!");
    EXPECT_EQ(callsOf("M58").size(), 1u);
    EXPECT_EQ(read(vp::worldLoopProvider).value()->proffesion->code, "PIRATE");
    // A successful switch also marks the local view as dirty.
    EXPECT_TRUE(read(vp::localIsDirtyProvider).value());
    // The tooltip offers the way back, since it names the profession the next tap would choose.
    EXPECT_EQ(bar().professionTooltip(), "Switch to fisherman");
}

TEST_F(TopBarTest, NewsFeedSwitch) {
    makeLayout();
    int opened = 0;
    // Replaces the dialog with a counter, so the test learns whether it was opened without
    // building it.
    frontend::LaterScreens::instance().registerDialog(frontend::LaterScreens::kNewsFeedDialog,
                                                      [&](QWidget*, const QVariantList&) { ++opened; });
    // A JSON null is a successful answer without a feed; it leads to the hint about the research
    // center instead of the dialog.
    fake.push("M81", "null");
    bar().tapNewsFeed();
    EXPECT_EQ(dialogTexts(), (std::vector<std::string>{
                                 "infoDialog: Research center needed | To view the news feed you need a research "
                                 "center and level 2 will give even more info."}));
    EXPECT_EQ(opened, 0);
    // The leading blanks are valid JSON. An empty route list still counts as a feed, so the dialog
    // opens.
    fake.push("M81", R"(    {"routeInfo": []})");
    bar().tapNewsFeed();
    EXPECT_EQ(opened, 1);
    // The list must be present even though it has no entries; that sets it apart from a feed
    // without one.
    ASSERT_TRUE(read(vp::newsFeedProvider).value()->routeInfo);
}

TEST_F(TopBarTest, TheNewsButtonOpensTheNewsFeedAndItsCloseButtonClosesIt) {
    makeLayout();
    // No dialog is registered in this test, so the tap has to reach the game's real news feed
    // dialog.
    fake.push("M81", R"({"routeInfo":[{"startPoint":"Alderon","destinationPoint":"Beach bar"}]})");
    bar().tapNewsFeed();
    ASSERT_EQ(dialogs().size(), 1);
    // The dialog reads the game's own store, not the fixture's: its content
    // is the news feed test's.
    EXPECT_EQ(dialogs()[0]->objectName(), "newsFeedDialog") << dialogTexts().front();
    auto* close = dialogs()[0]->findChild<QPushButton*>("closeButton");
    ASSERT_NE(close, nullptr);
    close->click();
    // No event loop runs between the click and the check, so the events posted by closing are
    // delivered by hand.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(dialogs().isEmpty());
}

TEST_F(TopBarTest, LightsOpenTheDialogOfTheStateTheyShow) {
    makeLayout();
    auto snapshot = fullSnapshot();
    // Neither light is green in this snapshot, so both dialogs have to describe a state other than
    // connected.
    snapshot["network"]["status"] = "CONNECTING";
    snapshot["wallet"]["chainStatus"] = "SYNCING";
    show(snapshot);
    auto& info = const_cast<nav::UserInfo&>(user());
    info.tapP2pLight();
    info.tapWalletLight();
    // Dialogs are listed in the order they were opened: the P2P one first, then the wallet's.
    ASSERT_EQ(dialogs().size(), 2);
    EXPECT_EQ(textOf(dialogs()[0], "header"), "P2P network status");
    EXPECT_TRUE(textOf(dialogs()[0], "body").startsWith("You are NOT connected to P2P network!"));
    EXPECT_EQ(textOf(dialogs()[1], "body"), "Your wallet is syncing!");
}

// The dialog's own text stays; the reason follows on a line of its own, from the
// snapshot the light was drawn from.
TEST_F(TopBarTest, WalletLightDialogAddsWhatTheSyncWaitsFor) {
    // The rows cover a translated reason, a reason passed on with its first letter raised, no
    // reason, and a reason that a ready wallet ignores.
    makeLayout();
    struct Case {
        const char* chainStatus;
        const char* reason;
        QString body;
    } cases[] = {
        {"STOPPED", "no chain peers reachable",
         "Your wallet is not connected.\n Please wait for the status indicator to turn green.\n"
         "No Bitcoin Cash peers reachable yet"},
        {"SYNCING", "waiting for the filter of block 812",
         "Your wallet is syncing!\nWaiting for the filter of block 812"},
        {"SYNCING", "", "Your wallet is syncing!"},
        {"READY", "waiting for the filter of block 812", "Your wallet is connected!"},
    };
    for (const Case& c : cases) {
        auto snapshot = fullSnapshot();
        snapshot["wallet"]["chainStatus"] = c.chainStatus;
        snapshot["wallet"]["syncReason"] = c.reason;
        show(snapshot);
        const_cast<nav::UserInfo&>(user()).tapWalletLight();
        // Exactly one dialog also proves that the one from the row before is gone.
        ASSERT_EQ(dialogs().size(), 1) << c.chainStatus;
        EXPECT_EQ(textOf(dialogs()[0], "body"), c.body) << c.chainStatus << " " << c.reason;
        dialogs()[0]->close();
        QCoreApplication::sendPostedEvents();
    }
}

// Whatever the sync waits for, the dialog's added line is the sync line's
// hint, word for word.
TEST_F(TopBarTest, TheWalletDialogsLineIsTheHintForEveryReason) {
    makeLayout();
    const struct {
        const char* chainStatus;
        // Varied apart from the reason: the third row reports three peers and still gives the
        // reason that none can be reached, and both texts must agree there too.
        int chainPeers;
        const char* reason;
    } cases[] = {{"STOPPED", 0, ""},
                 {"STOPPED", 0, "no chain peers reachable"},
                 {"SYNCING", 3, "no chain peers reachable"},
                 {"SYNCING", 3, "waiting for the filter of block 812"},
                 {"SYNCING", 3, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chainStatus) + " " + std::to_string(c.chainPeers) + " " + c.reason);
        auto snapshot = fullSnapshot();
        // A cool-down is under way, as in the cases that pin the sync line's tooltip.
        snapshot["remainingCooldownTime"] = 90;
        snapshot["wallet"]["chainStatus"] = c.chainStatus;
        snapshot["wallet"]["noOfChainPeers"] = c.chainPeers;
        snapshot["wallet"]["syncReason"] = c.reason;
        show(snapshot);
        const_cast<nav::UserInfo&>(user()).tapWalletLight();
        ASSERT_EQ(dialogs().size(), 1);
        // The added line comes last, so splitting at line breaks and taking the last part finds it
        // whatever the length of the text before it. With an empty hint there is no such line to
        // compare.
        const QStringList body = textOf(dialogs()[0], "body").split('\n');
        const QString hint = bar().coolDownTooltip();
        // The dialog's own text has one or two lines; the hint, when there is
        // one, follows them.
        EXPECT_EQ(hint.isEmpty() ? QString() : body.last(), hint);
        // The wording for players names Bitcoin Cash peers; the backend's own phrase must not come
        // through.
        EXPECT_FALSE(hint.contains("No chain peers"));
        dialogs()[0]->close();
        QCoreApplication::sendPostedEvents();
    }
}

// The tooltips of the top bar read as text should (WCAG's 4.5 to 1), also over
// widgets whose own colour is not the tooltip's: the unknown balance's red
// and the sync line's white.
TEST_F(TopBarTest, TooltipsReadWhateverTheirWidgetsColour) {
    makeLayout();
    // One snapshot brings up both tooltips: the stopped chain with its reason gives the sync
    // line's hint, and the wallet status makes the balance unknown.
    auto snapshot = fullSnapshot();
    snapshot["remainingCooldownTime"] = 90;
    snapshot["wallet"]["chainStatus"] = "STOPPED";
    snapshot["wallet"]["noOfChainPeers"] = 0;
    snapshot["wallet"]["syncReason"] = "no chain peers reachable";
    snapshot["wallet"]["walletStatus"] = "WAITING FOR FULL SYNC";
    show(snapshot);
    const struct {
        const char* what;
        QWidget* widget;
        QString text;
    } tips[] = {
        {"sync line", bar().coolDownLabel(), "No Bitcoin Cash peers reachable yet"},
        {"unknown balance", const_cast<QLabel*>(stats().balance()), "Balance unknown until the wallet has synced"},
    };
    for (const auto& tip : tips) {
        SCOPED_TRACE(tip.what);
        // Looks for the text inside the tooltip instead of comparing the whole, so markup around
        // it does no harm.
        EXPECT_TRUE(tip.widget->toolTip().contains(tip.text));
        const QImage picture = test::hoverTooltip(tip.widget);
        // Without a picture there is nothing to measure, so the test stops before the contrast is
        // taken.
        ASSERT_FALSE(picture.isNull());
        EXPECT_GE(test::tooltipContrast(picture), 4.5);
    }
}

// The checksum that PNG chunks carry, worked out bit by bit without a table, which is fast enough
// for chunks of a few bytes.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        // The cast matters where char is signed: the byte 0x89 would otherwise widen to 0xFFFFFF89
        // and disturb the upper bits.
        crc ^= static_cast<quint8>(byte);
        // Subtracting the lowest bit from zero makes a mask. A bit of 1 gives 0xFFFFFFFF and lets
        // the polynomial through; a bit of 0 gives 0, and the value is just shifted.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes a chunk as length, type, data and checksum, in the order PNG requires. An empty data
// array is fine and makes a chunk of 12 bytes.
void appendChunk(QByteArray& png, const char* type, const QByteArray& data) {
    char word[4];
    // The length counts the data alone, without the type. PNG numbers are big-endian, so 13 is
    // stored as 00 00 00 0D.
    qToBigEndian<quint32>(quint32(data.size()), word);
    // The explicit count of 4 is needed because the word holds zero bytes, at which a plain string
    // append would stop.
    png.append(word, 4);
    // The checksum covers type and data together but not the length, so the two are joined first.
    const QByteArray body = QByteArray(type) + data;
    png.append(body);
    qToBigEndian<quint32>(crc32(body), word);
    png.append(word, 4);
}

// A PNG whose valid header claims `width` by `height`, with no picture data.
QByteArray pngHeader(quint32 width, quint32 height) {
    // The fixed signature that begins a PNG file; without it the rest would not be taken for one.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // Four bytes each for width and height, filled in below, then 8 bits per channel, colour type
    // 6 for RGB with alpha, and zeros for compression, filter and interlace.
    char header[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0, 0, 0};
    qToBigEndian(width, header);
    qToBigEndian(height, header + 4);
    appendChunk(png, "IHDR", QByteArray(header, 13));
    // The chunk is present but empty, so the file has the expected structure while none of the
    // claimed pixels are there.
    appendChunk(png, "IDAT", QByteArray());
    appendChunk(png, "IEND", QByteArray());
    return png;
}

TEST_F(TopBarTest, AvatarFileIsReadOncePerChoiceWithinBounds) {
    makeLayout();
    QTemporaryDir dir;
    const QString picked = dir.filePath("picked.png");
    // Deliberately not square, so the 56 by 56 result below shows that the picture is fitted to
    // the avatar's shape.
    QImage square(300, 200, QImage::Format_ARGB32);
    square.fill(Qt::red);
    ASSERT_TRUE(square.save(picked));
    auto& prefs = read(sharedPrefsProvider);

    prefs.setAvatarImg(picked);
    EXPECT_TRUE(user().showsPicture());
    EXPECT_EQ(user().picture().size(), QSize(56, 56));

    const QString huge = dir.filePath("huge.png");
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is just 57 bytes long, yet at four bytes a pixel its claimed size would need 1.6
    // billion bytes once decoded. The limit therefore has to act on the claimed dimensions, not on
    // the file's length.
    file.write(pngHeader(20000, 20000));
    // Closing writes out what is still buffered, so the whole header is on disk before the avatar
    // is set.
    file.close();
    // Starts after the good picture was loaded, so the counts below belong to the oversized file.
    LogCapture log;
    prefs.setAvatarImg(huge);
    // A rejected file also removes the picture shown before it, instead of leaving the old one in
    // place.
    EXPECT_FALSE(user().showsPicture());
    // Other preferences change: the file is not read, nor logged, again.
    prefs.setShowSatoshi(false);
    prefs.setVolume(0.5);
    // One line after three preference changes: a failed choice is remembered and not tried again
    // until the avatar itself changes.
    EXPECT_EQ(log.count("avatar picture"), 1u);
    EXPECT_EQ(log.count("too large"), 1u);

    // Going back to the good file must work after a rejection, so the failure does not stick to
    // later choices.
    prefs.setAvatarImg(picked);
    EXPECT_TRUE(user().showsPicture());
    ASSERT_TRUE(QFile::remove(picked));
    // This file was never created. A missing file ends like a rejected one, without a picture, and
    // so does having no choice at all.
    prefs.setAvatarImg(dir.filePath("other.png"));
    EXPECT_FALSE(user().showsPicture());
    prefs.setAvatarImg(std::nullopt);
    EXPECT_FALSE(user().showsPicture());
}

TEST_F(TopBarTest, RefreshChangesTheWidgetsInPlace) {
    makeLayout();
    show(fullSnapshot());
    // Holds the addresses of all child widgets. Comparing the lists at the end fails if one was
    // added, removed, replaced or moved.
    const auto before = bar().findChildren<QWidget*>();
    const QLabel* name = user().name();
    for (int i = 0; i < 5; ++i) {
        auto snapshot = fullSnapshot();
        snapshot["playerUsername"] = "<b>mate</b> " + std::to_string(i);
        // Alternates so that the sea switches appear and vanish between snapshots; they must be
        // hidden and shown, not rebuilt.
        snapshot["canGoToSee"] = i % 2 == 0;
        // Runs from 0 to 40, so the line goes from empty to filled without a new label.
        snapshot["remainingCooldownTime"] = 10 * i;
        show(snapshot);
    }
    EXPECT_EQ(bar().findChildren<QWidget*>(), before);
    EXPECT_EQ(user().name(), name);
    // Names from other players' world are plain text.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    // The last round has i at 4. The tags are still in the text as typed, since a plain text label
    // doesn't interpret them.
    EXPECT_EQ(name->text(), "<b>mate</b> 4");
}

}  // namespace top_bar_test
}  // namespace
}  // namespace tlk::test
