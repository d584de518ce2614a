// Sea battles on the sea map: where the two boats and the walls stand, the
// rounds fired one per battle step with their sounds, the sinking, the
// aftermath dialog and what its close releases, the queue, and what leaving
// the map does. The scheduler and the random source are the test's.
#include "api/backend.h"
#include "global_state_container.h"
#include "helper/random_source.h"
#include "later_screens.h"
#include "models/providers/fight_log_provider.h"
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "notification_audio.h"
#include "platform/tilekit/combat.h"
#include "platform/tilekit/image_store.h"
#include "startup/startup_fixture.h"
#include "support/manual_scheduler.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/game/sea_battles.h"
#include "widgets/game/sea_map.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <QCoreApplication>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace tlk::test {
namespace {
namespace sea_battles_test {

using namespace std::chrono_literals;
namespace fl = models::providers::fight_log_provider;
namespace tk = platform::tilekit;
using frontend::LaterScreens;
using widgets::game::BattleBoat;
using widgets::game::CollisionBox;
using widgets::game::FishBoat;
using widgets::game::PirateBoat;
using widgets::game::SeaMap;
using widgets::game::SeaMapBattles;

using Json = nlohmann::json;

// Gives a sailing boat. `done` is the percentage of the way from `from` to `to`, so the same point
// has another number when the route is sailed in reverse. On the 35-point AL to CU route 50 puts
// the boat at ac_18, because 17.5 goes up to 18.
Json onRoute(const std::string& code, const std::string& from, const std::string& to, int done) {
    return {{"base", {{"code", code}}},
            {"isAnchored", false},
            {"route", {{"startPoint", from}, {"destinationPoint", to}, {"distanceDone", done}}}};
}
// An anchored boat carries no route, so it has no point between towns and a battle of its own
// cannot be placed on the map.
Json anchoredAt(const std::string& code, const std::string& at) {
    return {{"base", {{"code", code}}}, {"isAnchored", true}, {"anchoredAt", at}};
}
// The keys have to keep this spelling, since the map finds the profession and the boats under
// them. The empty city list keeps towns and facilities out of these tests.
std::string world(const std::vector<Json>& boats, const std::string& profession = "FISHERMAN") {
    return Json{{"proffesion", {{"code", profession}}}, {"cities", Json::array()}, {"vechicles", boats}}.dump();
}

// One round of a fight log. The actor is "P" for the pirate or "F" for the fishing boat. `fired`
// false gives a round that passes without a shot, and a fired round with damage 0 is a miss.
struct Shot {
    const char* actor;
    bool fired;
    int damage;
};

// The fight-log answer between our boat and "raider" (the pirate when we
// fish), in the backend's form.
std::string fightLog(const std::string& ours, const std::vector<Shot>& rounds, bool fisherSunk = false,
                     bool pirateSunk = false, const std::string& youAre = "WINNER") {
    // Starts as an explicit array so that a fight without rounds is written as [] and not as null.
    Json list = Json::array();
    for (const Shot& s : rounds)
        list.push_back({{"actor", s.actor}, {"fired", s.fired}, {"isCriticalHit", false}, {"ammoType", 1},
                        {"damageDone", s.damage}, {"damageDoneToCrew", 0}, {"damageTaken", 0}});
    // The viewer's boat goes under the winner's or the looser's code to match `youAre`; "raider"
    // takes the other place.
    const bool lost = youAre == "LOOSER";
    // The state at the end is not worked out from the rounds: a sunk boat gets health 0 and any
    // other 50, whatever damage was listed. The first shooter falls back to "P" for an empty list,
    // where front() would be undefined.
    return Json{{"winnerVehicleName", "W"},
                {"looserVehicleName", "L"},
                {"winnerPlayerName", "w"},
                {"looserPlayerName", "l"},
                {"winnerVehicleCode", lost ? "raider" : ours},
                {"looserVehicleCode", lost ? ours : "raider"},
                {"youAre", youAre},
                {"log",
                 {{"whoFiredFirst", rounds.empty() ? "P" : rounds.front().actor},
                  {"rounds", list},
                  {"pirateAtEnd", {{"vehicleHealth", pirateSunk ? 0 : 50}, {"crewCount", 4}, {"isSunken", pirateSunk}}},
                  {"fishermanAtEnd", {{"vehicleHealth", fisherSunk ? 0 : 50}, {"crewCount", 3}, {"isSunken", fisherSunk}}},
                  {"winner", "P"},
                  {"spoils", Json::array()}}},
                {"fightAtTime", 1005}}
        .dump();
}

// The fake backend and settings in a temporary folder come from the start-up
// tests' fixture; the sea map works on the game's own store.
class SeaBattleTest : public StartupFixture {
protected:
    // The base set-up runs first, as the lines after it change the fake backend and the settings
    // it prepares. With M57 answering FALSE a tick leaves the world alone until a test queues a
    // TRUE.
    void SetUp() override {
        StartupFixture::SetUp();
        fake.setDefault("M57", "FALSE");
        tk::ImageStore::instance().clear();
        LaterScreens::instance().clear();
        // Replaces the aftermath dialog by a recorder. It keeps argument 0, the battle, and
        // argument 2, the callback to run on close; nothing is shown, so a dialog counts as open
        // until the test calls closeDialog.
        LaterScreens::instance().registerDialog(LaterScreens::kBattleAftermathDialog,
                                                [this](QWidget*, const QVariantList& args) {
                                                    opened.push_back({args.value(0).value<std::shared_ptr<fl::BattleData>>(),
                                                                      args.value(2).value<LaterScreens::DialogClosed>()});
                                                });
        // The providers live in one container shared by the whole test program, so battles and the
        // dirty flag left by an earlier test would show up here.
        fights().set(std::make_shared<const fl::BattleList>());
        state().read(models::providers::view_providers::localIsDirtyProvider).set(false);
        prefs().setVolume(0.5);
        // With quick battles on, an added battle would go straight to its dialog and no sprites
        // would be placed.
        prefs().setQuickBattle(false);
        frontend::NotificationAudio::instance().setPrefix("audio/");
        // The fixed seed makes each run draw the same numbers. The source that was installed
        // before is kept for TearDown to put back.
        previousRandom = helper::RandomSource::install(&random);
    }
    // The order matters. A map that goes away pauses its battles 200 ms later, so the scheduler
    // runs on for a second while the battle list and the fake are still there; only then is the
    // list emptied.
    void TearDown() override {
        map.reset();
        scheduler.advance(1s);
        fights().set(std::make_shared<const fl::BattleList>());
        LaterScreens::instance().clear();
        // A test may have set a local widget as the application window, and that widget is already
        // destroyed here, so the pointer must not stay.
        widgets::common_widgets::DialogHost::setApplicationWindow(nullptr);
        // Has to happen before the fixture is destroyed, because the installed source is a member
        // of it.
        helper::RandomSource::install(previousRandom);
        // No event loop runs in these tests, so objects waiting in deleteLater are deleted by
        // hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static frontend::GlobalStateContainer& state() { return frontend::globalStateContainer(); }
    static fl::FightLogDataNotifier& fights() { return state().read(fl::fightLogDataProvider); }
    static models::providers::preferences::Preferences& prefs() {
        return state().read(models::providers::preferences::sharedPrefsProvider);
    }

    // Every read of the world answers `firstWorld` unless changed.
    void show(const std::string& firstWorld) {
        // The answer is set before the map exists, so that its first read already finds it. If a
        // map is still held, the assignment builds the new one before dropping the old, which is
        // why tests that show a second map reset the first.
        fake.setDefault("M58", firstWorld);
        map = std::make_unique<SeaMap>();
        map->resize(786, 510);
        map->show();
    }
    // The world the next tick reads.
    void changeWorld(const std::string& next) {
        // Both answers are used up by one read each. After that tick M57 is FALSE again and M58
        // gives the default world, so a test that redraws later must change the default too.
        fake.push("M57", "TRUE");
        fake.push("M58", next);
    }
    // The call log starts afresh; the answers stay.
    void freshCallLog(const std::string& currentWorld) {
        // The reset takes the prepared answers away together with the log, so assets and both
        // defaults are set again. Pass the world now on the map, or the next redraw would move the
        // boats.
        fake.reset();
        fake.serveAssets();
        fake.setDefault("M57", "FALSE");
        fake.setDefault("M58", currentWorld);
    }
    // Sends the log through the game's own JSON reader. A failed ASSERT leaves only this helper
    // and not the calling test, so the battle is then missing in the lines that follow.
    void add(const std::string& key, const std::string& log) {
        models::backend::a_loop::VehicleInBattleEvent event;
        event.fightKey = key;
        auto entry = models::game::battle_log::fightLogEntryFromJson(log);
        ASSERT_TRUE(entry) << entry.error().message();
        fights().addBattle(event, *entry);
    }
    // Looks the battle up afresh on each call. The pointer is null once the battle is removed and
    // is otherwise valid only while something still holds the battle.
    fl::BattleData* battle(const std::string& key) {
        for (const auto& b : *fights().value())
            if (b->fightKey() == key) return b.get();
        return nullptr;
    }
    // Battle sprites are named by point and fight key, such as ac_18_k1, while a plain map boat is
    // just ac_18. Gives null without a map, for an unknown id and for a decoration of another
    // type.
    template <class T = BattleBoat>
    T* sprite(const QString& id) {
        return map ? dynamic_cast<T*>(map->gameView().findDecoration(id)) : nullptr;
    }
    // Keeps the order of the view's decorations, which the wall test relies on, and returns a
    // copy, so decorations can be removed while looping over it.
    template <class T>
    std::vector<T*> all() {
        std::vector<T*> out;
        for (tk::Decoration* d : map->gameView().decorations())
            if (auto* t = dynamic_cast<T*>(d)) out.push_back(t);
        return out;
    }
    // Ids of the decorations that contain `part`.
    QStringList idsWith(const QString& part) {
        // The walls have an empty id and are therefore never found here. The match is on any part
        // of the id, so a key k1 would also find k10.
        QStringList out;
        for (tk::Decoration* d : map->gameView().decorations())
            if (d->decorationId().contains(part)) out << d->decorationId();
        return out;
    }
    // The recording fake's close, as the real dialog does it.
    void closeDialog(std::size_t i) {
        ASSERT_LT(i, opened.size());
        const std::string key = opened[i].battle->fightKey();
        // The battle leaves the list before the callback runs, so the redraw and the release of
        // waiting battles no longer meet it. `opened` still shares ownership, which keeps the data
        // alive.
        fights().removeBattle(key);
        (void)api::Backend::instance().game().gFinishCombat(QString::fromStdString(key));
        if (opened[i].closed) opened[i].closed();
    }
    // The stops and sounds sent since the last reset, in order.
    std::vector<std::string> sounds() const {
        // Writes M100 as "stop" and M99 as its first argument, the sound's path. Other calls are
        // left out, so world checks in between do not disturb the comparison.
        std::vector<std::string> out;
        for (const FakeCall& c : fake.calls()) {
            if (c.name == "M100") out.push_back("stop");
            if (c.name == "M99" && !c.args.empty() && c.args[0]) out.push_back(*c.args[0]);
        }
        return out;
    }
    // Advances the scheduler in frames until `done` holds (at most 5 s).
    bool waitFor(const std::function<bool()>& done) {
        // 320 frames of 16 ms make 5.12 s. The condition is tested before each frame and once more
        // at the end, where it tells success from running out of time, so it must not change
        // anything.
        for (int i = 0; i < 320 && !done(); ++i) scheduler.advance(16ms);
        return done();
    }
    int count(const std::string& name) const { return int(callsOf(name).size()); }

    // The shared pointer lets closeDialog read the fight key even after the battle has left the
    // list.
    struct Opened {
        std::shared_ptr<fl::BattleData> battle;
        LaterScreens::DialogClosed closed;
    };

    // Declared before the map, so it is destroyed after it should a map still be held at the end.
    ManualScheduler scheduler;
    helper::RandomSource random{20260601};
    helper::RandomSource* previousRandom = nullptr;
    std::vector<Opened> opened;
    std::unique_ptr<SeaMap> map;
};

TEST_F(SeaBattleTest, OpponentStandsThreePointsAlongTheRouteAndOnTheOtherSideNearItsEnd) {
    // Point 10 of 35 gives 13 or 7. Sailing the route's own way the opponent is at 10 + 3 up to 69
    // % and at 10 - 3 from 70 %. In reverse it is at 7 at 0 and 30 % and at 13 at 50 and 70 %.
    const struct {
        std::int64_t done;
        bool reversed;
        int expected;
    } cells[] = {{30, false, 13}, {30, true, 7}, {31, false, 13}, {50, true, 13},
                 {69, false, 13}, {70, false, 7}, {70, true, 13}, {0, true, 7}};
    for (const auto& c : cells)
        EXPECT_EQ(SeaMapBattles::opponentPointNumber(10, 35, c.done, c.reversed), c.expected)
            << c.done << (c.reversed ? " reverse" : " own");
    // Off either end of a nine-point route: the other side.
    EXPECT_EQ(SeaMapBattles::opponentPointNumber(7, 9, 68, false), 4);
    // Here 2 - 3 would lie before the first point, so 2 + 3 = 5 is taken. In the line above 7 + 3
    // = 10 lies past point 9, so 7 - 3 = 4.
    EXPECT_EQ(SeaMapBattles::opponentPointNumber(2, 9, 10, true), 5);

    // The same rule on real routes. 68 % of the nine points is 6.12, which goes up to cf_7; 7 + 3
    // is off the route, so the opponent stands at cf_4.
    const struct {
        Json boat;
        const char* own;
        const char* opponent;
    } placed[] = {{onRoute("boat-a", "CU", "AL", 50), "ac_18", "ac_21"},
                  {onRoute("boat-a", "CU", "FE", 68), "cf_7", "cf_4"}};
    for (const auto& p : placed) {
        SCOPED_TRACE(p.own);
        // Both the map and the list are dropped so that key k1 can be used again for the next
        // place.
        map.reset();
        fights().set(std::make_shared<const fl::BattleList>());
        show(world({p.boat}));
        add("k1", fightLog("boat-a", {{"P", true, 10}}));
        scheduler.advance(1s);
        EXPECT_NE(sprite<FishBoat>(QString(p.own) + "_k1"), nullptr);
        EXPECT_NE(sprite<PirateBoat>(QString(p.opponent) + "_k1"), nullptr);
        // The anchor point is the plain point name without the fight key.
        EXPECT_EQ(battle("k1")->anchorPoint, p.own);
        EXPECT_TRUE(battle("k1")->isBattleActive);
    }
}

// Battle steps come every 3 s of scheduler time, world ticks every second. The battle is placed at
// 1 s, fires round 0 at once, moves on at 3 s and 6 s, is finalized at 9 s and opens its dialog at
// 12 s.
TEST_F(SeaBattleTest, RoundsFireOnePerStepThenTheSunkSideExplodesAndTheDialogOpens) {
    const std::string at50 = world({onRoute("boat-a", "AL", "CU", 50)});
    show(at50);
    add("k1", fightLog("boat-a", {{"P", true, 30}, {"F", true, 20}, {"P", true, 40}}, /*fisherSunk=*/true));
    scheduler.advance(1s);  // the world tick places it
    auto* fish = sprite<FishBoat>("ac_18_k1");
    auto* pirate = sprite<PirateBoat>("ac_21_k1");
    ASSERT_TRUE(fish && pirate);
    EXPECT_EQ(fish->code, "player");
    EXPECT_EQ(pirate->code, "enemy");
    // The boats face each other. fmod keeps the sign of its first argument, so 360 is added to
    // turn a difference of -180 into 180 as well.
    EXPECT_NEAR(std::fmod(fish->firingAngle - pirate->firingAngle + 360, 360), 180, 1e-9);
    EXPECT_EQ(fish->life(), BattleBoat::kLife);
    // Placement allows the first shot, so round 0 does not wait for the step at 3 s.
    EXPECT_TRUE(battle("k1")->canFire);
    freshCallLog(at50);

    // Round 0 right after placement: the pirate hits the fishing boat.
    scheduler.advance(16ms);
    // Firing uses up the permission; without that each frame would send another shot of the same
    // round.
    EXPECT_FALSE(battle("k1")->canFire);
    ASSERT_EQ(all<tk::Projectile>().size(), 1u);
    // The damage text appears only when the shot arrives, so its arrival is awaited frame by frame
    // instead of assuming a flight time.
    ASSERT_TRUE(waitFor([&] { return !all<tk::FloatingText>().empty(); }));
    ASSERT_EQ(all<tk::OneShotEffect>().size(), 1u);  // where the shot ended
    EXPECT_EQ(all<tk::OneShotEffect>().front()->animation()->path(), "game/attack/explosion-9-30px.png");
    scheduler.advance(1s);
    EXPECT_EQ(fish->life(), BattleBoat::kLife - 30);
    // The shot starts at the pirate and must not count as a hit on its own shooter.
    EXPECT_EQ(pirate->life(), BattleBoat::kLife);
    ASSERT_FALSE(all<tk::FloatingText>().empty());
    EXPECT_EQ(all<tk::FloatingText>().front()->text(), "30");
    EXPECT_TRUE(all<tk::Projectile>().empty());

    scheduler.advance(1s + 16ms);  // the step at 3 s: the fishing boat
    EXPECT_EQ(battle("k1")->currentRound, 1);
    scheduler.advance(1s);
    EXPECT_EQ(pirate->life(), BattleBoat::kLife - 20);
    scheduler.advance(2s + 500ms);  // 6 s: the pirate again
    // Rounds 0 and 2 add up: 30 + 40 = 70. The last round has been fired, yet the battle is
    // finalized only by the next step, which finds no round left.
    EXPECT_EQ(fish->life(), BattleBoat::kLife - 70);
    EXPECT_FALSE(battle("k1")->finalizeBattle);

    scheduler.advance(3s);  // 9 s: no round left
    EXPECT_TRUE(battle("k1")->finalizeBattle);
    EXPECT_TRUE(battle("k1")->endBattleF && battle("k1")->endBattleP);
    // Only the side marked as sunk disappears at this step; the other boat stays until the dialog
    // opens.
    EXPECT_EQ(sprite("ac_18_k1"), nullptr);  // sunk
    EXPECT_NE(sprite("ac_21_k1"), nullptr);
    bool exploding = false;
    for (auto* effect : all<tk::OneShotEffect>())
        exploding |= effect->animation() && effect->animation()->path() == "game/attack/explosion12-50px.png";
    EXPECT_TRUE(exploding);
    EXPECT_TRUE(opened.empty());

    // Taken before the dialog so that the check at the end covers all of it: neither opening the
    // dialog nor the ticks while it is open may read the world, only the close.
    const int worlds = count("M58");
    scheduler.advance(3s);  // 12 s: the dialog
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].battle->fightKey(), "k1");
    EXPECT_TRUE(battle("k1")->waitForDialog);
    EXPECT_TRUE(idsWith("k1").isEmpty());
    // Each sound is preceded by a stop. Three hits give three times these four entries, and the
    // sinking adds one more pair, 14 entries in all.
    const std::vector<std::string> pair{"stop", "audio/cannon_fire.mp3", "stop", "audio/cannon_hit.mp3"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), pair.begin(), pair.end());
    expected.insert(expected.end(), {"stop", "audio/sunk_ship.mp3"});
    EXPECT_EQ(sounds(), expected);

    // Nine seconds are three more battle steps, each of which meets the finalized battle again;
    // waitForDialog marks it as already shown.
    scheduler.advance(9s);  // no second dialog while it is open
    EXPECT_EQ(opened.size(), 1u);
    closeDialog(0);
    EXPECT_EQ(battle("k1"), nullptr);
    EXPECT_EQ(count("M96"), 1);
    EXPECT_EQ(count("M58"), worlds + 1);  // the world is drawn again
}

TEST_F(SeaBattleTest, AMissFliesBesideTheTargetIntoAWallAndARoundNotFiredIsSilent) {
    const std::string at50 = world({onRoute("boat-a", "AL", "CU", 50)});
    show(at50);
    add("k1", fightLog("boat-a", {{"F", true, 0}, {"P", false, 0}}));
    scheduler.advance(1s);
    auto* pirate = sprite<PirateBoat>("ac_21_k1");
    ASSERT_NE(pirate, nullptr);
    // Drops the calls made while the battle was placed, so that only the sounds of round 0 are
    // compared.
    freshCallLog(at50);
    scheduler.advance(1s);
    EXPECT_EQ(pirate->life(), BattleBoat::kLife);
    EXPECT_EQ(sounds(), (std::vector<std::string>{"stop", "audio/cannon_fire.mp3", "stop", "audio/cannon_miss.mp3"}));

    freshCallLog(at50);
    scheduler.advance(1s + 16ms);  // the step at 3 s: a round not fired
    // A round without a shot still uses up its permission and its step, so the battle cannot get
    // stuck on it.
    EXPECT_FALSE(battle("k1")->canFire);
    EXPECT_EQ(battle("k1")->currentRound, 1);
    scheduler.advance(1s);
    EXPECT_TRUE(sounds().empty());
    EXPECT_TRUE(all<tk::Projectile>().empty());
}

TEST_F(SeaBattleTest, AMissIsOffBy25To49DegreesEitherWay) {
    show(world({onRoute("boat-a", "AL", "CU", 50)}));
    // The list has to outlast the test. The loop below takes about 403 s, roughly 134 steps of 3
    // s, and each step uses a round; with fewer rounds the battle could be finalized while still
    // being measured.
    add("k1", fightLog("boat-a", std::vector<Shot>(200, Shot{"F", true, 0})));
    scheduler.advance(1s);
    auto* fish = sprite<FishBoat>("ac_18_k1");
    ASSERT_NE(fish, nullptr);
    scheduler.advance(2s);  // the first shot has landed
    int left = 0, right = 0;
    for (quint32 seed = 0; seed < 200; ++seed) {
        // A new seed per shot covers many draws in a repeatable way. The source is a local of the
        // loop body, so the fixture's own is installed again before it goes.
        helper::RandomSource seeded(seed);
        helper::RandomSource::install(&seeded);
        // Fires without waiting for a battle step. The newest projectile is the last one in the
        // view, hence back() below.
        fights().startFire("k1");
        scheduler.advance(16ms);
        auto shots = all<tk::Projectile>();
        ASSERT_FALSE(shots.empty());
        // Turns the shot's radians into degrees and folds the difference into -180 to 180, so that
        // 350 against 10 counts as -20 and not as 340. The sign then tells the side.
        const double offset =
            std::remainder(shots.back()->attack().angle * 57.29577951308232 - fish->firingAngle, 360.0);
        EXPECT_GE(std::abs(offset), 25 - 1e-9) << seed;
        EXPECT_LE(std::abs(offset), 49 + 1e-9) << seed;
        (offset < 0 ? left : right)++;
        EXPECT_EQ(shots.back()->attack().image, "game/attack/ammo-up.png");
        scheduler.advance(2s);
        helper::RandomSource::install(&random);
    }
    // The range checks alone would also pass if every miss went to the same side.
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
}

TEST_F(SeaBattleTest, WallsBoxThePairAcrossOrAlongTheRoute) {
    show(world({}));
    // A second battles object on the same map. No battle is running, so the walls found are only
    // those drawn here.
    SeaMapBattles battles(*map);
    const auto wallsNow = [&] {
        std::vector<QRectF> out;
        for (auto* wall : all<CollisionBox>()) {
            out.push_back(wall->collisionRect());
            EXPECT_EQ(wall->size(), QSizeF(1, 1));
            EXPECT_TRUE(wall->decorationId().isEmpty());
        }
        return out;
    };
    // Centres (120, 260) and (120, 560): the midpoint is (120, 410).
    battles.drawCollisions(QPointF(100, 230), QSize(40, 60), true, QPointF(100, 530), QSize(40, 60));
    // The box is 250 wide and 500 high around (120, 410): left 120 - 125 = -5, right 245, top 410
    // - 250 = 160, bottom 660. The long side runs along the line between the boats, and the walls
    // come in the order left, right, top, bottom.
    EXPECT_EQ(wallsNow(), (std::vector<QRectF>{QRectF(-5, 160, 1, 500), QRectF(245, 160, 1, 500),
                                               QRectF(-5, 160, 250, 1), QRectF(-5, 660, 250, 1)}));
    // The first four walls are taken away so that the second comparison sees only its own.
    for (auto* wall : all<CollisionBox>()) map->gameView().removeDecoration(wall);
    // Sizes 41 and 40 wide: the midpoint of the centres is (220.25, 410).
    battles.drawCollisions(QPointF(100, 400), QSize(41, 20), false, QPointF(300, 400), QSize(40, 20));
    // The box now lies flat, 500 by 250. The centres are at x 120.5 and 320, and the quarter in
    // 220.25 shows that half pixels are kept and not rounded away.
    EXPECT_EQ(wallsNow(), (std::vector<QRectF>{QRectF(-29.75, 285, 1, 250), QRectF(470.25, 285, 1, 250),
                                               QRectF(-29.75, 285, 500, 1), QRectF(-29.75, 535, 500, 1)}));
}

TEST_F(SeaBattleTest, BattlesOfTwoBoatsRunSideBySideAndOfOneBoatOneAfterTheOther) {
    show(world({onRoute("boat-a", "AL", "CU", 50), onRoute("boat-b", "TI", "X", 50)}));
    add("k1", fightLog("boat-a", {{"P", true, 5}}));
    add("k2", fightLog("boat-b", {{"P", true, 5}}));
    // Uses the same boat as k1 and so has to wait for it, while k2 belongs to another boat and can
    // run at the same time.
    add("k3", fightLog("boat-a", {{"F", true, 5}}));
    scheduler.advance(1s);
    EXPECT_FALSE(idsWith("k1").isEmpty());
    EXPECT_FALSE(idsWith("k2").isEmpty());
    EXPECT_TRUE(idsWith("k3").isEmpty());
    scheduler.advance(5s);  // 3 s: finalized; 6 s: both dialogs
    ASSERT_EQ(opened.size(), 2u);
    scheduler.advance(3s);
    EXPECT_TRUE(idsWith("k3").isEmpty());

    // The close releases k3; the redraw after it makes k3 wait until no
    // battle is running (k2's dialog is still open).
    closeDialog(0);
    scheduler.advance(2s);
    EXPECT_TRUE(idsWith("k3").isEmpty());
    closeDialog(1);
    scheduler.advance(1s);
    EXPECT_FALSE(idsWith("k3").isEmpty());
    EXPECT_TRUE(battle("k3")->isBattleActive);
}

TEST_F(SeaBattleTest, ABoatMissingFromTheWorldWaitsAndAnAnchoredOneGoesStraightToItsDialog) {
    show(world({anchoredAt("boat-b", "AL")}));
    // Twenty rounds last about a minute. The test ends at 27 s, so k1 must still be fighting then.
    std::vector<Shot> long_(20, Shot{"P", true, 5});
    add("k1", fightLog("ghost", long_));
    scheduler.advance(5s);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(idsWith("k1").isEmpty());
    // A boat that is not in the world does not cost the battle its turn: it stays ready and is
    // tried again on later ticks.
    EXPECT_TRUE(battle("k1")->canActivateBattle);
    EXPECT_FALSE(battle("k1")->isBattleActive);
    const std::string found = world({anchoredAt("boat-b", "AL"), onRoute("ghost", "AL", "CU", 50)});
    // The default is changed as well as the queue, because closing the dialog reads the world
    // again and would otherwise lose the ghost boat.
    fake.setDefault("M58", found);
    changeWorld(found);
    scheduler.advance(1s);
    EXPECT_FALSE(idsWith("k1").isEmpty());

    // Anchored since the fight: no place on the map.
    add("k2", fightLog("boat-b", {{"P", true, 5}}));
    // One world tick is enough: the dialog opens without sprites, rounds or battle steps.
    scheduler.advance(1s);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].battle->fightKey(), "k2");
    EXPECT_TRUE(battle("k2")->waitForDialog);
    EXPECT_TRUE(idsWith("k2").isEmpty());
    scheduler.advance(10s);  // ticks and steps with the dialog open
    EXPECT_EQ(opened.size(), 1u);
    closeDialog(0);
    scheduler.advance(10s);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(count("M96"), 1);
    EXPECT_EQ(battle("k2"), nullptr);
    EXPECT_FALSE(idsWith("k1").isEmpty());  // still fighting
}

TEST_F(SeaBattleTest, TheStandInsCloseFinishesTheFightAndStartsTheBoatsNextBattle) {
    // Takes the recorder away, so the dialog that LaterScreens supplies by itself opens and is
    // closed through its real button.
    LaterScreens::instance().clear();
    show(world({onRoute("boat-a", "AL", "CU", 50)}));
    add("k1", fightLog("boat-a", {{"P", true, 5}}));
    add("k2", fightLog("boat-a", {{"F", true, 5}}));
    scheduler.advance(6s);  // placed at 1 s, finalized at 3 s, the dialog at 6 s
    const auto dialogs = widgets::common_widgets::DialogHost::of(map.get()).dialogs();
    ASSERT_EQ(dialogs.size(), 1);
    const int worlds = count("M58");
    dialogs.last()->findChild<QPushButton*>("closeButton")->click();
    // The close may need some frames to finish, so the removal is awaited and not expected right
    // after the click.
    ASSERT_TRUE(waitFor([&] { return battle("k1") == nullptr; }));
    EXPECT_EQ(count("M96"), 1);
    EXPECT_EQ(count("M58"), worlds + 1);
    scheduler.advance(1s);
    EXPECT_FALSE(idsWith("k2").isEmpty());
    EXPECT_EQ(count("M96"), 1);
}

// The dialog opens and the battle leaves the list inside add(), before the scheduler has moved at
// all. The window is there for a dialog opened without a battle on the map.
TEST_F(SeaBattleTest, QuickBattlesShowNothingOnTheMap) {
    QWidget window;
    widgets::common_widgets::DialogHost::setApplicationWindow(&window);
    prefs().setQuickBattle(true);
    show(world({onRoute("boat-a", "AL", "CU", 50)}));
    add("k1", fightLog("boat-a", {{"P", true, 5}}));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(fights().value()->empty());
    scheduler.advance(4s);
    EXPECT_TRUE(all<BattleBoat>().empty());
}

TEST_F(SeaBattleTest, MapBoatsWithinFivePointsHideAndBattleSpritesSurviveRedraws) {
    // 35 points: ac_12 at 33 %, ac_13 at 36 %, ac_18 at 50 %, ac_23 at 65 %, ac_24 at 68 %.
    const std::string fleet = world({onRoute("boat-a", "AL", "CU", 50), onRoute("b", "AL", "CU", 33),
                                     onRoute("c", "AL", "CU", 36), onRoute("d", "AL", "CU", 65),
                                     onRoute("e", "AL", "CU", 68), anchoredAt("f", "AL")});
    show(fleet);
    for (const char* id : {"ac_12", "ac_13", "ac_18", "ac_23", "ac_24"}) EXPECT_TRUE(map->decorationRendered(id)) << id;
    add("k1", fightLog("boat-a", {{"P", true, 5}, {"F", true, 5}, {"P", true, 5}}));
    scheduler.advance(1s);
    // The battle stands at ac_18, so 13 to 23 are hidden and 12 and 24, six points away, stay. The
    // boat's own picture at ac_18 is hidden too, as its battle sprite takes its place.
    for (const char* id : {"ac_13", "ac_18", "ac_23"}) EXPECT_FALSE(map->decorationRendered(id)) << id;
    for (const char* id : {"ac_12", "ac_24", "AL_anchor", "ac_18_k1", "ac_21_k1"})
        EXPECT_TRUE(map->decorationRendered(id)) << id;
    EXPECT_EQ(all<CollisionBox>().size(), 4u);

    // The same fleet is drawn again. The hidden boats must not come back, and the two sprites and
    // four walls must be neither lost nor doubled.
    changeWorld(fleet);
    scheduler.advance(1s);
    for (const char* id : {"ac_13", "ac_18", "ac_23"}) EXPECT_FALSE(map->decorationRendered(id)) << id;
    for (const char* id : {"ac_12", "ac_24", "ac_18_k1", "ac_21_k1"}) EXPECT_TRUE(map->decorationRendered(id)) << id;
    EXPECT_EQ(all<CollisionBox>().size(), 4u);
}

TEST_F(SeaBattleTest, ATapMovesTheCameraToTheSprite) {
    show(world({onRoute("boat-a", "AL", "CU", 50)}));
    add("k1", fightLog("boat-a", {{"P", false, 0}}));
    scheduler.advance(1s);
    auto* pirate = sprite("ac_21_k1");
    ASSERT_NE(pirate, nullptr);
    ASSERT_TRUE(pirate->takesTaps());
    pirate->tap();
    scheduler.advance(400ms);
    EXPECT_TRUE(map->gameView().camera().moving());
    // 400 + 416 = 816 ms, which is 51 frames of 16 ms.
    scheduler.advance(416ms);  // the first frame after 800 ms ends it
    EXPECT_FALSE(map->gameView().camera().moving());
    EXPECT_NEAR(map->gameView().camera().position().x(), pirate->centre().x(), 1e-9);
    EXPECT_NEAR(map->gameView().camera().position().y(), pirate->centre().y(), 1e-9);
    EXPECT_EQ(map->gameView().camera().zoom(), 1);
    EXPECT_TRUE(opened.empty());
}

TEST_F(SeaBattleTest, LeavingTheMapPausesAndANewMapContinuesFromTheCurrentRound) {
    const std::string at50 = world({onRoute("boat-a", "AL", "CU", 50)});
    show(at50);
    add("k1", fightLog("boat-a", {{"P", true, 30}, {"F", true, 20}, {"P", true, 40}}));
    scheduler.advance(3s + 16ms);  // round 1 under way
    ASSERT_EQ(battle("k1")->currentRound, 1);
    map.reset();
    // The pause comes exactly 200 ms after the map is gone, so the battle is still active at 199
    // ms.
    scheduler.advance(199ms);
    EXPECT_TRUE(battle("k1")->isBattleActive);
    scheduler.advance(1ms);
    EXPECT_FALSE(battle("k1")->isBattleActive);
    EXPECT_TRUE(battle("k1")->canActivateBattle);

    // Back on the map: placed again at once, firing the round it was at.
    show(at50);
    auto* pirate = sprite<PirateBoat>("ac_21_k1");
    ASSERT_NE(pirate, nullptr);
    EXPECT_TRUE(battle("k1")->isBattleActive);
    scheduler.advance(1s);
    // The sprites are new and start with full life, so only the 20 of round 1 is missing. Round 0
    // is not played again, and the current round is fired from its start.
    EXPECT_EQ(pirate->life(), BattleBoat::kLife - 20);
    EXPECT_EQ(battle("k1")->currentRound, 1);
}

TEST_F(SeaBattleTest, ClosingTheDialogAfterTheMapIsGoneLeavesTheMapAlone) {
    show(world({anchoredAt("boat-a", "AL")}));
    add("k1", fightLog("boat-a", {{"P", true, 5}}));
    scheduler.advance(1s);
    ASSERT_EQ(opened.size(), 1u);
    map.reset();
    // Deletes what the map left for later, so the callback is run with nothing of the map
    // remaining.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int worlds = count("M58");
    closeDialog(0);
    EXPECT_EQ(count("M58"), worlds);
    // The fight is finished with the backend and leaves the list even though there is no map to
    // redraw.
    EXPECT_EQ(count("M96"), 1);
    EXPECT_TRUE(fights().value()->empty());
}

}  // namespace sea_battles_test
}  // namespace
}  // namespace tlk::test
