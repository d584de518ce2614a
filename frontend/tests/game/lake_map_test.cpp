// The lake map: which scene the player's boats choose, where it stands, and
// the lake alone when the map lacks the scene's object.
#include "later_screens.h"
#include "platform/tilekit/image_store.h"
#include "support/fake_backend.h"
#include "support/manual_scheduler.h"
#include "support/paths.h"
#include "widgets/game/lake_map.h"
#include "widgets/game/map_resize.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tlk::test {
namespace {
namespace lake_map_test {

using widgets::game::LakeMap;
using namespace std::chrono_literals;

// The scene is chosen from the fake's M35 answers when the map is shown, so a test must push them
// before calling shown().
class LakeMapTest : public testing::Test {
protected:
    void SetUp() override {
        fake.reset();
        fake.serveAssets();
        // The image store is shared by the whole process. Emptying it makes each test load its
        // pictures through its own fake folders.
        platform::tilekit::ImageStore::instance().clear();
    }
    // Runs pending deleteLater calls now, as no event loop runs between tests to do it.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::unique_ptr<LakeMap> shown() {
        // The caller owns the map. It gets its size before it is shown, so the first show already
        // has the final view.
        auto map = std::make_unique<LakeMap>();
        map->resize(786, 510);
        map->show();
        return map;
    }
    // The ids of the figures on the map (MapResize has none).
    static QStringList figures(LakeMap& map) {
        QStringList out;
        for (auto* d : map.gameView().decorations())
            if (!dynamic_cast<widgets::game::MapResize*>(d)) out << d->decorationId();
        return out;
    }
    int assetChecks() const {
        int n = 0;
        // Adds the comparison's result, 1 for a match and 0 otherwise.
        for (const FakeCall& c : fake.calls()) n += c.name == "M35";
        return n;
    }

    // Both members outlive the maps, which are locals of the test bodies.
    FakeBackend fake;
    ManualScheduler scheduler;
};

TEST_F(LakeMapTest, TheBestBoatOwnedChoosesTheSceneAndOnlyTRUECounts) {
    const struct {
        const char* name;
        std::vector<const char*> answers;  // M35 for "motor-boat", then "boat"
        const char* figure;
        QRectF rect;
    } cases[] = {
        {"both boats", {"TRUE", "TRUE"}, "motor_boat", {1220, 660, 769, 474}},
        {"the rowing boat", {"FALSE", "TRUE"}, "boat", {1250, 640, 704, 512}},
        {"neither", {"FALSE", "FALSE"}, "fisherman", {820, 1150, 500, 436}},
        {"\"true\" is not owning", {"true", "true"}, "fisherman", {820, 1150, 500, 436}},
        {"a failed call is not owning", {"", "error"}, "fisherman", {820, 1150, 500, 436}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for each case: "both boats" uses one of its two answers, and the leftover "TRUE"
        // would otherwise answer the next case's first question.
        fake.reset();
        fake.serveAssets();
        for (const char* a : c.answers) fake.push("M35", a);
        auto map = shown();
        // Fatal, because the figure is looked up by this id and used unchecked below.
        ASSERT_EQ(figures(*map), QStringList{c.figure});
        EXPECT_TRUE(map->decorationRendered(c.figure));
        // Half of a name is not enough: "motor" must not match "motor_boat".
        EXPECT_FALSE(map->decorationRendered("motor"));
        auto* figure = map->gameView().findDecoration(c.figure);
        EXPECT_EQ(figure->rect(), c.rect);
        EXPECT_EQ(figure->animation()->frames(), 5);
        EXPECT_EQ(figure->animation()->stepTime(), 300ms);
        const auto calls = fake.calls();
        std::vector<std::string> asked;
        for (const FakeCall& call : calls)
            if (call.name == "M35") asked.push_back(call.args.at(0).value_or(""));
        EXPECT_EQ(asked.front(), "motor-boat");
        // Owning the motor boat settles the scene after one question; the other cases ask about
        // "boat" as well. The std::string makes this a comparison of text, not of two pointers.
        EXPECT_EQ(int(asked.size()), c.figure == std::string("motor_boat") ? 1 : 2);

        // The scene is chosen once per view: showing it again asks nothing.
        map->hide();
        map->show();
        EXPECT_EQ(assetChecks(), int(asked.size()));
    }
}

TEST_F(LakeMapTest, AMapWithoutTheScenesObjectShowsTheLakeAlone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile real(QString::fromStdString((generatedAssetsDir() / "images/game/tile/lake_map.json").string()));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    QByteArray text = real.readAll();
    // The quotes in the pattern confine the renaming to the whole name "boat" and leave
    // "motor_boat" as it is.
    text.replace("\"boat\"", "\"rowing_boat\"");
    QDir().mkpath(dir.filePath("images/game/tile"));
    QFile patched(dir.filePath("images/game/tile/lake_map.json"));
    ASSERT_TRUE(patched.open(QIODevice::WriteOnly));
    patched.write(text);
    patched.close();
    // The patched folder stands first, so its lake_map.json is found ahead of the generated one.
    // The other two folders supply the rest of the assets.
    fake.serveAssets({dir.path().toStdString(), sourceDir() / "backend" / "assets", generatedAssetsDir()});
    // No motor boat but a rowing boat: this chooses the "boat" scene, the very object the patched
    // map no longer has.
    fake.push("M35", "FALSE");
    fake.push("M35", "TRUE");
    auto map = shown();
    EXPECT_TRUE(figures(*map).isEmpty());
    EXPECT_FALSE(map->gameView().loader().map().empty()) << "the lake itself is drawn";
}

TEST_F(LakeMapTest, IsTheLaterScreensLakeMapOnItsLakeColour) {
    // The registry hands out a plain pointer, which the test takes ownership of.
    std::unique_ptr<QWidget> made(frontend::LaterScreens::instance().makeWidget("LakeMap"));
    auto* map = dynamic_cast<LakeMap*>(made.get());
    ASSERT_NE(map, nullptr);
    // The value is alpha, red, green, blue: fully opaque, with 82, 235 and 237.
    EXPECT_EQ(map->gameView().backgroundBrush().color().rgba(), 0xFF52EBEDu);
}

}  // namespace lake_map_test
}  // namespace
}  // namespace tlk::test
