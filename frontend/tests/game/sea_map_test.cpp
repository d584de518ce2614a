// The sea map: where towns, facilities and boats stand and how they look,
// the one-second world check, and the control button.
#include "global_state_container.h"
#include "later_screens.h"
#include "models/providers/fight_log_provider.h"
#include "models/providers/view_providers.h"
#include "platform/tilekit/image_store.h"
#include "support/fake_backend.h"
#include "support/manual_scheduler.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/game/sea_map.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <algorithm>

namespace tlk::test {
namespace {
namespace sea_map_test {

using namespace std::chrono_literals;
using widgets::game::Boat;
using widgets::game::SeaMap;
namespace sp = widgets::game::sea_map_providers;

// Builds the JSON as text. Codes are put in without escaping, so they must not contain quotes or
// backslashes. The label "Boat <code>" lets a test see which boat a group took its name from.
std::string anchored(const std::string& code, const std::string& at) {
    return R"({"base":{"code":")" + code + R"(","label":"Boat )" + code + R"("},"isAnchored":true,"anchoredAt":")" +
           at + R"("})";
}
// `done` is the percentage sailed from `from` to `to`. No label is written here.
std::string sailing(const std::string& code, const std::string& from, const std::string& to, int done) {
    return R"({"base":{"code":")" + code + R"("},"isAnchored":false,"route":{"startPoint":")" + from +
           R"(","destinationPoint":")" + to + R"(","distanceDone":)" + std::to_string(done) + "}}";
}
// Unlike the boats, the cities come as ready JSON text, so a test can pass an altered copy of
// kCities. The comma goes before each boat but the first, which leaves an empty list valid.
std::string world(const std::vector<std::string>& boats, const std::string& cities = "[]",
                  const std::string& profession = "FISHERMAN") {
    std::string list;
    for (const auto& b : boats) list += (list.empty() ? "" : ",") + b;
    return R"({"proffesion":{"code":")" + profession + R"("},"cities":)" + cities + R"(,"vechicles":[)" + list + "]}";
}
// Covers the cases the drawing tells apart: AL is the home city and its factory has work, the
// factory of CU has none, FE and TI do not say whether they are home, and sat-lake has no place on
// the map.
const std::string kCities =
    R"([{"base":{"code":"AL","label":"Alo"},"isHomeCity":true,"facilities":[{"type":"mine"},{"type":"factory","work":{}},{"type":"research-centre"}]},)"
    R"({"base":{"code":"CU"},"isHomeCity":false,"facilities":[{"type":"factory"},{"type":"mine"},{"type":"oil-rig"}]},)"
    R"({"base":{"code":"FE"},"facilities":[{"type":"mine"}]},{"base":{"code":"TI"},"facilities":[{"type":"mine"}]},)"
    R"({"base":{"code":"sat-lake"},"facilities":[{"type":"mine"}]}])";

// Unlike the battle tests, each test here owns its map as a local, which is gone before TearDown
// deletes the objects left for later. The fake and the scheduler are members and outlive both.
class SeaMapTest : public testing::Test {
protected:
    void SetUp() override {
        fake.reset();
        fake.serveAssets();
        fake.setDefault("M57", "FALSE");
        // The store is shared by the whole test program; pictures kept from an earlier test would
        // not be asked for again, and askedImage looks at those requests.
        platform::tilekit::ImageStore::instance().clear();
        frontend::LaterScreens::instance().clear();
        state().read(tlk::models::providers::view_providers::localIsDirtyProvider).set(false);
    }
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    static frontend::GlobalStateContainer& state() { return frontend::globalStateContainer(); }

    std::unique_ptr<SeaMap> shown(const std::string& firstWorld) {
        // Queued for one read only. A test that makes the map read the world again has to queue
        // the next answer itself.
        fake.push("M58", firstWorld);
        auto map = std::make_unique<SeaMap>();
        map->resize(786, 510);
        map->show();
        return map;
    }
    int count(const std::string& name) const {
        const auto calls = fake.calls();
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const FakeCall& c) { return c.name == name; }));
    }
    // Sees only requests since the last reset of the fake. An argument that was not given never
    // equals a path.
    bool askedImage(const std::string& path) const {
        for (const FakeCall& c : fake.calls())
            if (c.name == "M91" && !c.args.empty() && c.args[0] == path) return true;
        return false;
    }
    // Leaves out decorations without an id, as they cannot be looked up by name.
    static QStringList ids(SeaMap& map) {
        QStringList out;
        for (auto* d : map.gameView().decorations())
            if (!d->decorationId().isEmpty()) out << d->decorationId();
        return out;
    }
    // Null for an unknown id and also when the decoration under that id is not a boat.
    static Boat* boat(SeaMap& map, const QString& id) { return dynamic_cast<Boat*>(map.gameView().findDecoration(id)); }

    FakeBackend fake;
    ManualScheduler scheduler;
};

TEST_F(SeaMapTest, PlacesBoatsGroupsAndShipPictures) {
    const struct {
        const char* name;
        std::vector<std::string> boats;
        const char* profession;
        const char* id;
        int count;
        const char* image;  // asked of M91, or empty
    } cases[] = {
        {"three anchored at AL", {anchored("a", "AL"), anchored("b", "AL"), anchored("c", "AL")}, "FISHERMAN",
         "AL_anchor", 3, ""},
        {"reverse way at 60 %", {sailing("s", "CU", "AL", 60)}, "FISHERMAN", "ac_14", 1,
         "images/game/ships/L-9.png"},
        {"reverse way at 0 %", {sailing("s", "CU", "AL", 0)}, "FISHERMAN", "ac_35", 1, "images/game/ships/L-4.png"},
        {"own way at 0 %", {sailing("s", "AL", "CU", 0)}, "FISHERMAN", "ac_1", 1, ""},
        {"a pirate", {sailing("s", "CU", "AL", 60)}, "PIRATE", "ac_14", 1, "images/game/ships/P-L-9.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset a picture asked for in an earlier case would satisfy the check of a
        // later one.
        fake.reset();
        fake.serveAssets();
        fake.setDefault("M57", "FALSE");
        auto map = shown(world(c.boats, "[]", c.profession));
        Boat* b = boat(*map, c.id);
        ASSERT_NE(b, nullptr) << ids(*map).join(",").toStdString();
        EXPECT_EQ(b->boatCount, c.count);
        EXPECT_EQ(b->isGroup, c.count > 1);
        EXPECT_EQ(b->isPirate, std::string(c.profession) == "PIRATE");
        // Looks at the first character, so a case with an empty name makes no claim about the
        // picture.
        if (*c.image) {
            EXPECT_TRUE(askedImage(c.image));
        }
        EXPECT_FALSE(b->size().isEmpty());
    }
}

TEST_F(SeaMapTest, GroupBadgeAndCountStandAboveTheShip) {
    std::vector<std::string> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(anchored("t" + std::to_string(i), "CU"));
    twelve.push_back(anchored("a", "AL"));
    twelve.push_back(anchored("b", "AL"));
    twelve.push_back(anchored("c", "AL"));
    auto map = shown(world(twelve));
    Boat* three = boat(*map, "AL_anchor");
    Boat* many = boat(*map, "CU_anchor");
    ASSERT_TRUE(three && many);
    // A group takes code and label from the first of its boats in the world's list.
    EXPECT_EQ(three->code, "a");
    EXPECT_EQ(three->label, "Boat a");
    EXPECT_EQ(many->boatCount, 12);
    EXPECT_EQ(three->badgeRect().topLeft(), QPointF(-13, -65));
    EXPECT_EQ(three->countTopLeft(), QPointF(10, -65));
    // The two digits of 12 start 11 pixels further left than the single digit of 3, while the
    // height stays the same.
    EXPECT_EQ(many->countTopLeft(), QPointF(-1, -65));
    // The badge is painted above the ship at negative coordinates, so the bounding rectangle has
    // to reach there or Qt would not repaint it properly. The shape stays the size of the ship
    // alone.
    EXPECT_TRUE(three->boundingRect().contains(QPointF(-13, -65)));
    EXPECT_EQ(three->shape().boundingRect(), QRectF(QPointF(0, 0), three->size()));
}

TEST_F(SeaMapTest, PointNamesMatchExactlyAndUnplacedBoatsAreSkipped) {
    // 1 % is 0.35 points and goes up to ac_1, 33 % is 11.55 and goes up to ac_12. As ac_1 is also
    // the beginning of ac_12, a search by prefix could mix them up. Boat z sails a route the map
    // does not have and boat w has no route.
    auto map = shown(world({sailing("x", "AL", "CU", 33), sailing("y", "AL", "CU", 1), sailing("z", "AL", "QQ", 50),
                            R"({"base":{"code":"w"},"isAnchored":false})"}));
    const QStringList drawn = ids(*map);
    EXPECT_TRUE(drawn.contains("ac_12"));
    EXPECT_TRUE(drawn.contains("ac_1"));
    EXPECT_EQ(drawn.filter("ac_").size(), 2);
}

// Warnings of the sea map's log, while alive.
class LogCapture {
public:
    // Qt takes a plain function as handler, which cannot reach an object, so the lines are static
    // and are emptied here to keep an earlier capture out.
    LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::handle); lines() = {}; }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList captured;
        return captured;
    }

private:
    // Messages of every level are kept if they belong to the sea map's category. Those of other
    // categories are not passed on while the capture is alive.
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (QString(context.category) == "tlk.seamap") lines() << message;
    }
    QtMessageHandler previous_;
};

TEST_F(SeaMapTest, ABoatWithoutPlaceIsLoggedOnceOverRedraws) {
    LogCapture log;
    const std::string lost = world({sailing("z", "AL", "QQ", 50)});
    auto map = shown(lost);
    // Each round queues a dirty answer and the same world, which makes three reads with the first
    // one. The boat is without a place in all three but may be logged only once.
    for (int i = 0; i < 2; ++i) {
        fake.push("M57", "TRUE");
        fake.push("M58", lost);
        scheduler.advance(1s);
    }
    EXPECT_EQ(count("M58"), 3);
    EXPECT_EQ(LogCapture::lines().filter("boat z").size(), 1);
    EXPECT_TRUE(ids(*map).filter("ac_").isEmpty());
}

namespace fl = models::providers::fight_log_provider;

TEST_F(SeaMapTest, ARunningBattleHidesBoatsWithinFivePointsAndPausesWhenTheMapGoes) {
    auto battle = std::make_shared<fl::BattleData>();
    battle->isBattleActive = true;
    battle->anchorPoint = "ac_20";
    auto& fights = state().read(fl::fightLogDataProvider);
    // Set before the map is made, so that the first drawing already hides the boats near the
    // battle. Points 15 and 25 are five away from ac_20 and hidden, 26 is six away and stays.
    fights.set(std::make_shared<const fl::BattleList>(fl::BattleList{battle}));

    // 35 points: ac_15 at 42 %, ac_25 at 71 %, ac_26 at 74 %.
    auto map = shown(world({sailing("a", "AL", "CU", 42), sailing("b", "AL", "CU", 71), sailing("c", "AL", "CU", 74)}));
    EXPECT_FALSE(map->decorationRendered("ac_15"));
    EXPECT_FALSE(map->decorationRendered("ac_25"));
    EXPECT_TRUE(map->decorationRendered("ac_26"));
    EXPECT_TRUE(battle->canActivateBattle);

    // Destroying the map does not pause the battle at once; it takes 200 ms of scheduler time, and
    // the callback must work without the map.
    map.reset();
    scheduler.advance(199ms);
    EXPECT_TRUE(battle->isBattleActive);
    scheduler.advance(1ms);
    EXPECT_FALSE(battle->isBattleActive);
    // The list lives in the shared container and this fixture does not empty it, so the battle
    // would reach the next test.
    fights.set(std::make_shared<const fl::BattleList>());
}

TEST_F(SeaMapTest, TownsAndFacilities) {
    auto map = shown(world({}, kCities));
    const QStringList drawn = ids(*map);
    // A city gets _home or _dock after its code, and a city that does not say whether it is home
    // gets _dock. Facilities are named by city and type.
    for (const char* id : {"AL_home", "CU_dock", "FE_dock", "TI_dock", "AL_mine", "AL_factory", "AL_research-centre",
                           "CU_factory", "CU_mine", "FE_mine", "TI_mine", "y"})
        EXPECT_TRUE(drawn.contains(id)) << id;
    EXPECT_FALSE(drawn.join(",").contains("sat-lake"));
    auto& view = map->gameView();
    EXPECT_EQ(view.findDecoration("CU_mine")->animation()->path(), "game/mine-CU-sprite.png");
    // A factory without work stands still, while the one of AL below is animated and must have
    // changed its frame after 350 ms.
    EXPECT_FALSE(view.findDecoration("CU_factory")->animation().has_value());
    auto* working = view.findDecoration("AL_factory");
    ASSERT_TRUE(working->animation().has_value());
    const int before = working->currentFrame();
    scheduler.advance(350ms);
    EXPECT_NE(working->currentFrame(), before);

    // A home-city change shows one town per city.
    std::string swapped = kCities;
    // 17 is the length of the text "isHomeCity":true with its quotes. Only AL has it, so AL turns
    // from home to dock and the old picture has to go.
    swapped.replace(swapped.find("\"isHomeCity\":true"), 17, "\"isHomeCity\":false");
    fake.push("M57", "TRUE");
    fake.push("M58", world({}, swapped));
    scheduler.advance(1s);
    EXPECT_TRUE(map->decorationRendered("AL_dock"));
    EXPECT_FALSE(map->decorationRendered("AL_home"));
}

// Stands in for the battles and only counts the calls, so the map's timing can be tested without
// any fight.
class RecordingBattles : public widgets::game::SeaBattles {
public:
    void resumeBattles() override { ++resumed; }
    void activateBattles() override { ++activated; }
    void battleStep() override { ++steps; }
    int resumed = 0, activated = 0, steps = 0;
};

TEST_F(SeaMapTest, WorldTickAsksOncePerSecondAndRedrawsOnlyWhenDirty) {
    auto map = shown(world({anchored("a", "AL")}, kCities));
    auto battles = std::make_shared<RecordingBattles>();
    // Set after the map is shown, so the counts start at zero just before the first tick.
    map->setBattles(battles);
    const int worldsAtStart = count("M58");
    scheduler.advance(10s);
    EXPECT_EQ(count("M57"), 10);
    EXPECT_EQ(count("M58"), worldsAtStart);
    // Battles are activated on each tick, also when nothing is redrawn, while the battle step
    // comes every third second: at 3, 6 and 9 s.
    EXPECT_EQ(battles->activated, 10);
    EXPECT_EQ(battles->steps, 3);

    fake.push("M57", "TRUE");
    fake.push("M58", world({anchored("a", "CU")}, kCities));
    scheduler.advance(1s);
    EXPECT_EQ(count("M58"), worldsAtStart + 1);
    EXPECT_TRUE(map->decorationRendered("CU_anchor"));
    EXPECT_FALSE(map->decorationRendered("AL_anchor"));

    // The local flag alone leads to a redraw, although M57 answers FALSE here. It is cleared by
    // that tick, or the world would be read again every second.
    state().read(tlk::models::providers::view_providers::localIsDirtyProvider).set(true);
    fake.push("M58", world({anchored("a", "FE")}, kCities));
    scheduler.advance(1s);
    EXPECT_TRUE(map->decorationRendered("FE_anchor"));
    EXPECT_FALSE(state().read(tlk::models::providers::view_providers::localIsDirtyProvider).value());

    // An unreadable world changes nothing and skips the battles' activation.
    const auto worldBefore = state().read(models::providers::view_providers::worldLoopProvider).value();
    const int activated = battles->activated;
    fake.push("M57", "TRUE");
    fake.push("M58", "error: no world");
    scheduler.advance(1s);
    EXPECT_TRUE(map->decorationRendered("FE_anchor"));
    EXPECT_EQ(state().read(models::providers::view_providers::worldLoopProvider).value(), worldBefore);
    EXPECT_EQ(battles->activated, activated);
    // Counted after the failed read to show that the tick goes on and asks again one second later.
    const int asked = count("M57");
    scheduler.advance(1s);
    EXPECT_EQ(count("M57"), asked + 1);

    // An empty world clears boats and facilities; towns and the lighthouse stay.
    fake.push("M57", "TRUE");
    // Unlike the unreadable answer above, this one is valid and simply has no boats or cities, so
    // it replaces the world.
    fake.push("M58", "{}");
    scheduler.advance(1s);
    const QStringList left = ids(*map);
    EXPECT_FALSE(left.contains("FE_anchor"));
    EXPECT_FALSE(left.contains("AL_mine"));
    EXPECT_TRUE(left.contains("AL_home"));
    EXPECT_TRUE(left.contains("y"));
}

TEST_F(SeaMapTest, ADestroyedMapReceivesNoTick) {
    auto map = shown(world({}));
    map.reset();
    // The count is taken after the map is gone, so a timer that had survived it would show within
    // the five seconds.
    const int asked = count("M57");
    scheduler.advance(5s);
    EXPECT_EQ(count("M57"), asked);
}

TEST_F(SeaMapTest, ControlButtonFollowsTheViewAndOpensTheControlCentre) {
    int opened = 0;
    // Guards against the dialog being deleted by its host, which the plain pointer would not
    // notice.
    QPointer<widgets::common_widgets::OverlayDialog> centre;
    frontend::LaterScreens::instance().registerDialog("showControlCenterDialog", [&](QWidget* context, const QVariantList&) {
        ++opened;
        centre = widgets::common_widgets::DialogHost::of(context).open(new QWidget, {.size = QSize(300, 200)});
    });
    auto map = shown(world({}));
    // Two sizes in a row, so the button must follow the latest view and not keep its first place.
    map->resize(900, 600);
    map->resize(700, 400);
    QCoreApplication::processEvents();
    const QSize view = map->gameView().viewport()->size();
    // 80 is the button's width of 60 and a gap of 20 to the right edge of the view.
    EXPECT_EQ(map->controlButton().pos(), QPoint(view.width() - 80, 10));
    EXPECT_EQ(map->controlButton().size(), QSize(60, 60));
    EXPECT_TRUE(map->controlButton().isVisible());
    EXPECT_FALSE(map->controlButton().icon().isNull());
    // Moving the camera scrolls the map, never the button.
    map->gameView().camera().setZoom(1);
    map->gameView().camera().setPosition(QPointF(300, 1500));
    map->gameView().applyCamera();
    EXPECT_EQ(map->controlButton().pos(), QPoint(view.width() - 80, 10));

    // Any page other than 1 will do, so that the later change back to 1 can be seen.
    state().read(sp::selectedControlMenuProvider).set(3);
    map->controlButton().click();
    EXPECT_EQ(opened, 1);
    // The page goes back to the cities 500 ms after the close, not the opening.
    scheduler.advance(2s);
    EXPECT_EQ(state().read(sp::selectedControlMenuProvider).value(), 3);
    ASSERT_TRUE(centre);
    centre->close();
    // The 500 ms run on without the map, so the reset must not depend on it.
    map.reset();  // the map may be gone before the reset
    scheduler.advance(499ms);
    EXPECT_EQ(state().read(sp::selectedControlMenuProvider).value(), 3);
    scheduler.advance(1ms);
    EXPECT_EQ(state().read(sp::selectedControlMenuProvider).value(), 1);
}

TEST_F(SeaMapTest, IsTheLaterScreensSeaMap) {
    fake.push("M58", world({}));
    // The fixture has cleared LaterScreens, and the sea map must still be available under this
    // name. The caller owns the widget.
    std::unique_ptr<QWidget> made(frontend::LaterScreens::instance().makeWidget("SeaMap"));
    EXPECT_NE(dynamic_cast<SeaMap*>(made.get()), nullptr);
}

}  // namespace sea_map_test
}  // namespace
}  // namespace tlk::test
