// The tile-map kit: the loader's fetches over M91, anchors, the reader's
// failures, the image store and sprite sheets, the camera with MapResize,
// drags and taps, and the id index.
#include "helper/scheduler.h"
#include "platform/tilekit/combat.h"
#include "platform/tilekit/game_view.h"
#include "support/fake_backend.h"
#include "support/manual_scheduler.h"
#include "support/paths.h"
#include "tilekit/tilemap_fixture.h"
#include "widgets/game/map_kit.h"
#include "widgets/game/map_resize.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QMouseEvent>

#include <cmath>
#include <numbers>

namespace tlk::test {
namespace {

namespace tk = platform::tilekit;
using namespace std::chrono_literals;

// Every qWarning of a test, to check what was logged.
QStringList* gLog = nullptr;
// Takes the place of Qt's message output while a test runs. The message type is ignored, so
// messages of every level land in the log, and with no log set the text is dropped.
void collect(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (gLog) *gLog << text;
}

// Gives each test a fake backend that serves the assets, a clock that moves only when the test
// advances it, and a captured log. Tests build their views as locals, so those are destroyed
// before TearDown runs.
class TileKit : public testing::Test {
protected:
    void SetUp() override {
        fake.reset();
        fake.serveAssets();
        // The store is shared by the whole process and remembers both images and failures. Without
        // clearing it, a picture loaded by an earlier test would be missing from this test's list
        // of fetches.
        tk::ImageStore::instance().clear();
        gLog = &log;
        // The log is set before the handler is installed, and TearDown undoes the two in the
        // opposite order, so the handler never runs in between with a pointer to a log that is
        // gone.
        previousHandler = qInstallMessageHandler(collect);
    }
    void TearDown() override {
        qInstallMessageHandler(previousHandler);
        gLog = nullptr;
        // No event loop runs in these tests, so objects waiting for a deferred delete would
        // otherwise live on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The asset paths asked of the backend, in call order and with repeats kept, so a comparison
    // with a list checks the order and the number of fetches at once. Calls with another name,
    // another argument count or a null argument are skipped.
    std::vector<std::string> assetCalls() const {
        std::vector<std::string> out;
        for (const FakeCall& c : fake.calls())
            if (c.name == "M91" && c.args.size() == 1 && c.args[0]) out.push_back(*c.args[0]);
        return out;
    }

    // A view of `loader` at `size`, shown, with a MapResize like both maps.
    std::unique_ptr<tk::GameView> shownView(std::unique_ptr<tk::MapLoader> loader, QSize size,
                                            bool withResize = true) {
        auto view = std::make_unique<tk::GameView>(std::move(loader), QColor(0x52, 0xEB, 0xED), widgets::game::gameClock());
        view->resize(size);
        // The listener holds a raw pointer to the view it is set on, so the view never owns
        // itself. It also captures the fixture, which therefore has to outlive the view.
        view->setGameListener([v = view.get(), withResize, this] {
            if (withResize) {
                resize = new widgets::game::MapResize(widgets::game::imageGetter(api::Backend::instance()));
                v->addDecoration(resize);
            }
            // Starts the camera at the middle of the map, for instance at (1504, 1024) on a map of
            // 3008 by 2048. The camera tests count their expected positions from there.
            v->camera().setPosition(QPointF(v->mapSize().width() / 2, v->mapSize().height() / 2));
        });
        view->show();
        return view;
    }

    FakeBackend fake;
    ManualScheduler scheduler;
    QStringList log;
    QtMessageHandler previousHandler = nullptr;
    widgets::game::MapResize* resize = nullptr;
};

// Reads a generated asset straight from disk, past the loader, so that a test has something
// independent to compare with. A file that can't be opened gives null, and malformed text gives a
// discarded value, since parsing is told not to throw.
Json generatedJson(const char* relative) {
    QFile f(QString::fromStdString((generatedAssetsDir() / relative).string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// ---- The loader over M91.

TEST_F(TileKit, LoaderFetchesTheMapTilesetAndImageOnceAndAnchorsAreTheFilesPoints) {
    auto& backend = api::Backend::instance();
    auto first = widgets::game::makeMapLoader("game/tile/ocean_map.json", backend);
    EXPECT_EQ(first->baseDirectory(), "game/tile/");
    EXPECT_TRUE(assetCalls().empty()) << "nothing is read before the map is built";
    ASSERT_FALSE(first->load().empty());
    EXPECT_EQ(assetCalls(), (std::vector<std::string>{"images/game/tile/ocean_map.json",
                                                       "images/game/tile/island_tileset.json",
                                                       "images/game/tile/otoci.png"}));
    ASSERT_NE(first->tilesetImage(0), nullptr);
    EXPECT_EQ(first->tilesetImage(0)->size(), QSize(3008, 2048));

    // Resetting the fake starts a new list of calls, but the image store is left as it is. The
    // second loader therefore reads both JSON files again and takes the tileset image from the
    // store.
    fake.reset();
    fake.serveAssets();
    auto second = widgets::game::makeMapLoader("game/tile/ocean_map.json", backend);
    second->load();
    EXPECT_EQ(assetCalls(), (std::vector<std::string>{"images/game/tile/ocean_map.json",
                                                       "images/game/tile/island_tileset.json"}));
    // Compares pointers, not pixels: both loaders must hold the very same pixmap.
    EXPECT_EQ(second->tilesetImage(0), first->tilesetImage(0));

    // The anchor is the file's own point: the forced size is the tile size.
    const Json map = generatedJson("images/game/tile/ocean_map.json");
    std::optional<Json> point;
    // Tile layers carry no "objects", so the empty default lets the inner loop pass over them.
    for (const Json& layer : map["layers"])
        for (const Json& o : layer.value("objects", Json::array()))
            if (o["name"] == "AL_anchor") point = o;
    ASSERT_TRUE(point);
    const auto anchors = second->getObjectAnchors("AL_anchor");
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors[0].x, (*point)["x"].get<double>());
    EXPECT_EQ(anchors[0].y, (*point)["y"].get<double>());
    EXPECT_EQ(anchors[0].type, "R-3");
    EXPECT_TRUE(second->getObjectAnchors("al_anchor").empty()) << "names match exactly";
}

TEST_F(TileKit, BaseDirectoryIsThePathUpToItsLastSlash) {
    FixtureFiles files;
    // The folder name appears twice on purpose. Cutting the path at its first slash would give
    // "tile/" and the tileset would be looked for in the wrong place.
    files.put("images/tile/tile/map.json", fixtureMap(Json::array({tileLayer()})));
    files.put("images/tile/tile/set.json", fixtureTileset());
    tk::MapLoader loader("tile/tile/map.json", files.json(), files.image());
    EXPECT_EQ(loader.baseDirectory(), "tile/tile/");
    EXPECT_FALSE(loader.load().empty());
    // Entry 0 is the map itself. value() gives an empty string past the end of the list, so a
    // loader that stopped early fails the comparison instead of crashing the test.
    EXPECT_EQ(files.asked.value(1), "images/tile/tile/set.json");
    EXPECT_EQ(files.asked.value(2), "images/tile/tile/set.png");
}

// ---- Anchors.

TEST_F(TileKit, AnchorsComeFromVisibleGroupsInOrderScaledWithTheirOffsets) {
    // The name "a" stands in three groups, one of them invisible, and only the last group has an
    // offset. One lookup thus checks the order, the visibility and the offset together.
    const Json map = fixtureMap(Json::array({
        tileLayer(),
        objectGroup("first", Json::array({tiledObject("a", 10, 20, "T1"), tiledObject("b", 1, 1)})),
        objectGroup("hidden", Json::array({tiledObject("only_hidden", 5, 5), tiledObject("a", 99, 99)}), false),
        objectGroup("second", Json::array({tiledObject("a", 30, 40, "T2")}), true, 7, 3),
    }));
    FixtureFiles files = fixtureFiles(map);
    tk::MapLoader same("fix/map.json", files.json(), files.image(), QSizeF(100, 50));
    same.load();
    EXPECT_EQ(same.objectGroups().size(), 3u) << "invisible groups are kept too";
    auto anchors = same.getObjectAnchors("a");
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors[0].x, 10);
    EXPECT_EQ(anchors[0].y, 20);
    EXPECT_EQ(anchors[0].type, "T1");
    // The object's 30 and 40 plus the group's offset of 7 and 3.
    EXPECT_EQ(anchors[1].x, 37);
    EXPECT_EQ(anchors[1].y, 43);
    EXPECT_EQ(anchors[1].type, "T2");
    EXPECT_TRUE(same.getObjectAnchors("only_hidden").empty());
    EXPECT_TRUE(same.getObjectAnchors("A").empty());

    // The map's own size is 100 by 50, so forcing 200 by 100 scales by 2. The second anchor
    // becomes (37 × 2, 43 × 2) = (74, 86); with the offset left unscaled it would be (67, 83).
    tk::MapLoader doubled("fix/map.json", files.json(), files.image(), QSizeF(200, 100));
    doubled.load();
    anchors = doubled.getObjectAnchors("a");
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(QPointF(anchors[0].x, anchors[0].y), QPointF(20, 40));
    EXPECT_EQ(QPointF(anchors[1].x, anchors[1].y), QPointF(74, 86)) << "offsets scale with the objects";
    EXPECT_EQ(doubled.mapPixelSize(), QSizeF(200, 100));
}

// ---- Failures.

// Every pixel of the viewport is the view's background.
bool backgroundOnly(tk::GameView& view) {
    const QImage image = view.viewport()->grab().toImage();
    const QRgb background = view.backgroundBrush().color().rgb();
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (image.pixel(x, y) != background) return false;
    return true;
}

TEST_F(TileKit, AMapThatCannotBeReadGivesTheBackgroundOnly) {
    const Json good = fixtureMap(Json::array({tileLayer(), objectGroup("o", Json::array({tiledObject("a", 1, 1)}))}));
    // Each case starts from a fresh copy of the good map and makes its own change, so cases can't
    // affect one another. The result is text and not Json, because some cases are not valid JSON
    // at all.
    auto with = [&](auto change) {
        Json map = good;
        change(map);
        return map.dump();
    };
    Json seventy = Json::array();
    for (int i = 0; i < 70; ++i) seventy.push_back(objectGroup("o", Json::array({tiledObject("a", 1, 1)})));
    const struct {
        const char* name;
        std::optional<std::string> text;  // none: the map path is refused
        const char* logged;
    } cases[] = {
        {"refused map path", std::nullopt, "file does not exist"},
        {"not JSON", "{\"tiledversion\": \"1.3.5\", ", "not JSON"},
        {"Tiled 1.3.4", with([](Json& m) { m["tiledversion"] = "1.3.4"; }), "1.3.4"},
        {"tsx tileset", with([](Json& m) { m["tilesets"][0]["source"] = "island_tileset.tsx"; }),
         "Invalid TileSet source: only supports json files"},
        {"base64 data", with([](Json& m) {
             m["layers"][0]["encoding"] = "base64";
             m["layers"][0]["data"] = "AQAAAA==";
         }),
         "encoded"},
        {"70 layers", with([&](Json& m) { m["layers"] = seventy; }), "64 layers"},
        {"data not width × height", with([](Json& m) { m["layers"][0]["data"] = Json::array({1, 1}); }), "width"},
        {"too many tiles", with([](Json& m) {
             // 1001 × 1000 is 1,001,000 tiles, just over the limit. The data still holds a single
             // gid, yet the log is expected to name the limit, so the size has to be judged before
             // the length of the data.
             m["layers"][0]["width"] = 1001;
             m["layers"][0]["height"] = 1000;
         }),
         "1,000,000"},
        {"isometric", with([](Json& m) { m["orientation"] = "isometric"; }), "orthogonal"},
        {"infinite", with([](Json& m) { m["infinite"] = true; }), "infinite"},
        {"a number not finite", R"({"tiledversion": "1.3.5", "width": 1, "height": 1, "tilewidth": 100,)"
                                R"( "tileheight": 50, "layers": [{"type": "objectgroup", "objects":)"
                                R"( [{"name": "a", "x": 1e999, "y": 1}]}]})",
         "finite"},
        {"a tileset that is not there", with([](Json& m) { m["tilesets"][0]["source"] = "gone.json"; }),
         "gone.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        FixtureFiles files = fixtureFiles(good);
        // The fixture's default map is taken away and the case's text, if it has one, is stored
        // under the case's own path. That path stays in "fix/", so the relative tileset source
        // still leads to "images/fix/set.json".
        files.files.remove("images/fix/map.json");
        const QString path = QString("fix/%1.json").arg(QString(c.name).replace(' ', '_'));
        if (c.text) files.files.insert("images/" + path, QByteArray::fromStdString(*c.text));
        auto loader = std::make_unique<tk::MapLoader>(path, files.json(), files.image(), QSizeF(100, 50));
        // The view takes over the loader, so this pointer is good only while the view lives.
        auto* raw = loader.get();
        auto view = shownView(std::move(loader), {300, 200});
        EXPECT_TRUE(raw->map().empty());
        EXPECT_TRUE(raw->objectGroups().empty());
        EXPECT_TRUE(raw->getObjectAnchors("a").empty());
        EXPECT_TRUE(backgroundOnly(*view));
        EXPECT_TRUE(log.join('\n').contains(c.logged)) << log.join('\n').toStdString();
        // Runs the clock while the view is still alive, so that its frame timer also fires with an
        // empty map.
        scheduler.advance(100ms);
    }
}

TEST_F(TileKit, AMissingTileImageLeavesItsTilesEmptyAndTheAnchorsStand) {
    FixtureFiles files = fixtureFiles(
        fixtureMap(Json::array({tileLayer(), objectGroup("o", Json::array({tiledObject("a", 3, 4)}))})));
    files.files.remove("images/fix/set.png");
    auto loader = std::make_unique<tk::MapLoader>("fix/map.json", files.json(), files.image());
    auto* raw = loader.get();
    auto view = shownView(std::move(loader), {300, 200});
    EXPECT_FALSE(raw->map().empty());
    // Unlike the failures above, a missing image is not fatal: the map and its anchors are kept
    // and only the drawing is lost.
    ASSERT_EQ(raw->getObjectAnchors("a").size(), 1u);
    EXPECT_TRUE(backgroundOnly(*view));
    EXPECT_EQ(log.filter("fix/set.png").size(), 1) << log.join('\n').toStdString();

    // A second view logs it no more and asks for the image no more.
    files.asked.clear();
    // A new loader over the same getters, yet the failure is already in the image store under this
    // name, so neither the fetch nor the message comes again.
    auto again = shownView(std::make_unique<tk::MapLoader>("fix/map.json", files.json(), files.image()), {300, 200});
    EXPECT_FALSE(files.asked.contains("images/fix/set.png"));
    EXPECT_EQ(log.filter("fix/set.png").size(), 1);
}

TEST_F(TileKit, TileLayersDrawTheirTilesWithFlipFlagsMaskedAndGidZeroEmpty) {
    // Two cells of 100 by 50: gid 1 with the horizontal flip flag, then none.
    Json map = fixtureMap(Json::array({tileLayer({0x80000001u, 0u}, 2, 1)}));
    // fixtureMap() says one tile across; the layer has two, so the map has to be widened to match
    // it.
    map["width"] = 2;
    FixtureFiles files = fixtureFiles(map);
    auto view = shownView(std::make_unique<tk::MapLoader>("fix/map.json", files.json(), files.image()), {200, 50},
                          false);
    // The view is exactly as large as the map, 200 by 50. With the camera on its middle, a
    // viewport pixel and a map point have the same coordinates, and the checks below hit the
    // middle of each cell.
    view->camera().setPosition(QPointF(100, 25));
    // Puts the camera's state on the view now, without waiting for the next frame of a clock that
    // stands still.
    view->applyCamera();
    const QImage image = view->viewport()->grab().toImage();
    EXPECT_EQ(image.pixelColor(50, 25), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(150, 25), view->backgroundBrush().color());
}

// ---- Image store and sprite sheets.

TEST_F(TileKit, ImageStoreFetchesOncePerNameAndKeepsFailures) {
    auto fetch = widgets::game::imageGetter(api::Backend::instance());
    auto& store = tk::ImageStore::instance();
    const QPixmap* upper = store.load("game/Factory-sprite-min.png", fetch);
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(store.load("game/Factory-sprite-min.png", fetch), upper);
    const QPixmap* lower = store.load("game/factory-sprite-min.png", fetch);
    ASSERT_NE(lower, nullptr);
    EXPECT_NE(lower, upper) << "two spellings are two entries";
    EXPECT_EQ(store.load("game/missing.png", fetch), nullptr);
    EXPECT_EQ(store.load("game/missing.png", fetch), nullptr);
    // Five loads have been made, but only three fetches are seen: the repeated good name and the
    // repeated missing name were both answered by the store.
    EXPECT_EQ(assetCalls(), (std::vector<std::string>{"images/game/Factory-sprite-min.png",
                                                       "images/game/factory-sprite-min.png",
                                                       "images/game/missing.png"}));

    // A sprite whose image failed draws nothing.
    tk::Sprite missing("game/missing.png", fetch);
    EXPECT_FALSE(missing.loaded());
    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Filled with transparent, a pixel of 0 at the end shows
    // that neither paint call touched it.
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    missing.paint(p, QRectF(0, 0, 20, 20));
    tk::SpriteAnimation(QString("game/missing.png"), 4, fetch, 10, 10).paint(p, QRectF(0, 0, 20, 20), 2);
    p.end();
    EXPECT_EQ(canvas.pixel(10, 10), 0u);
}

TEST_F(TileKit, SheetsShowTheFrameOfTheirClock) {
    auto view = shownView(widgets::game::makeMapLoader("game/tile/lake_map.json", api::Backend::instance()),
                          {786, 510}, false);
    auto fetch = widgets::game::imageGetter(api::Backend::instance());
    auto* factory = new tk::Decoration("AL_factory", {100, 100}, {119, 119});
    factory->setAnimation(tk::SpriteAnimation("game/Factory-sprite-min.png", 8, fetch, 119, 119));
    auto* mine = new tk::Decoration("AL_mine", {300, 100}, {116, 76});
    mine->setAnimation(tk::SpriteAnimation("game/mine-AL-sprite.png", 14, fetch, 76, 116, 0.2));
    auto* blast = new tk::Decoration("blast", {500, 100}, {64, 64});
    blast->setAnimation(tk::SpriteAnimation("game/factory-sprite-min.png", 4, fetch, 64, 64, 0.1, true));
    view->addDecoration(factory);
    view->addDecoration(mine);
    view->addDecoration(blast, tk::GameView::Layer::Battle);
    // Frames lie side by side, so frame 3 starts at 3 × 119 = 357.
    EXPECT_EQ(factory->animation()->frameRect(3), QRectF(357, 0, 119, 119));

    // At 350 ms, frames of 0.1 s give index 3 and the mine's frames of 0.2 s give index 1.
    scheduler.advance(350ms);
    EXPECT_EQ(factory->currentFrame(), 3);
    EXPECT_EQ(mine->currentFrame(), 1);
    EXPECT_EQ(blast->currentFrame(), 3);
    scheduler.advance(2550ms);  // 2.9 s: the mine's 14 frames of 0.2 s have come round
    EXPECT_EQ(mine->currentFrame(), 0);
    // At 2.9 s, 29 frames of 0.1 s have passed on a looping sheet of 8, which leaves frame 5.
    EXPECT_EQ(factory->currentFrame(), 29 % 8);
    EXPECT_EQ(blast->currentFrame(), 3) << "a one-shot sheet stays on its last frame";
    EXPECT_TRUE(blast->animation()->finishedAt(2900ms));
}

// ---- Camera and MapResize.

QPointF viewCentre(tk::GameView& view) { return view.mapToScene(view.viewport()->rect().center()); }

TEST_F(TileKit, MapResizeFitsTheZoomAtOnceThenMovesToTheCentreOverASecond) {
    auto view = shownView(widgets::game::makeMapLoader("game/tile/lake_map.json", api::Backend::instance()),
                          {786, 510});
    auto& camera = view->camera();
    // The ratios are 786 / 3008 = 0.261 and 510 / 2048 = 0.249, and the larger one is taken.
    EXPECT_DOUBLE_EQ(camera.zoom(), 786.0 / 3008);
    EXPECT_FALSE(camera.moving()) << "the first call only sets the zoom";
    EXPECT_EQ(camera.position(), QPointF(1504, 1024));
    EXPECT_NEAR(view->transform().m11(), 786.0 / 3008, 1e-12);

    // Moves off the centre first, so that the resize has a distance to cover and the halfway point
    // can be told from both ends.
    camera.setPosition(QPointF(500, 300));
    view->resize(600, 900);
    EXPECT_DOUBLE_EQ(camera.zoom(), 900.0 / 2048) << "the larger ratio at once";
    EXPECT_TRUE(camera.moving());
    scheduler.advance(500ms);
    // Halfway in time is halfway in value: the zoom is the mean of 0.439 and 0.199, and the
    // position the mean of (500, 300) and (1504, 1024).
    EXPECT_DOUBLE_EQ(camera.zoom(), (900.0 / 2048 + 600.0 / 3008) / 2);
    EXPECT_EQ(camera.position(), QPointF(1002, 662));
    view->applyCamera();  // the frame ticker last ran at 496 ms
    const QPointF half = viewCentre(*view);
    EXPECT_NEAR(half.x(), 1002, 4);
    EXPECT_NEAR(half.y(), 662, 4);
    scheduler.advance(500ms);
    EXPECT_DOUBLE_EQ(camera.zoom(), 600.0 / 3008);
    EXPECT_EQ(camera.position(), QPointF(1504, 1024));
    // Frames come every 16 ms, so the last one before the full second ran at 992 ms. The one at
    // 1008 ms ends the move and puts the final zoom on the view.
    scheduler.advance(16ms);
    EXPECT_FALSE(camera.moving());
    EXPECT_NEAR(view->transform().m11(), 600.0 / 3008, 1e-12);
    const QPointF centre = viewCentre(*view);
    EXPECT_NEAR(centre.x(), 1504, 6);
    EXPECT_NEAR(centre.y(), 1024, 6);
    // The bands above and below the map show the background.
    EXPECT_LT(view->mapToScene(QPoint(300, 5)).y(), -100);
    // Row 895 is 445 pixels below the middle. At zoom 0.199 that is about 2231 scene units, so the
    // point lies near y = 3255, far below the map's edge at 2048.
    EXPECT_GT(view->mapToScene(QPoint(300, 895)).y(), 2048 + 100);
    const QImage image = view->viewport()->grab().toImage();
    EXPECT_EQ(image.pixelColor(300, 5), view->backgroundBrush().color());
    EXPECT_EQ(image.pixelColor(300, 895), view->backgroundBrush().color());
}

TEST_F(TileKit, AMoveEndsOnTimeAndAReplacedMoveStillReportsItsEnd) {
    // A camera without a view: no frame timer drives it, so the test calls settle() itself where a
    // move's end is to be noticed.
    tk::Camera camera([this] { return scheduler.now(); });
    int ended = 0;
    camera.moveTo(QPointF(100, 100), 2, 800ms, [&] { ++ended; });
    scheduler.advance(400ms);
    EXPECT_EQ(camera.position(), QPointF(50, 50));
    EXPECT_DOUBLE_EQ(camera.zoom(), 1.5);
    // Only half the time is over, so settling must neither end the move nor report it.
    camera.settle();
    EXPECT_EQ(ended, 0);
    scheduler.advance(400ms);
    camera.settle();
    EXPECT_EQ(ended, 1);
    camera.moveTo(QPointF(0, 0), 1, 800ms, [&] { ++ended; });
    // Setting the position cuts the new move short, and its callback still runs, at once and
    // without settle(). Code that waits for a move's end is thus never left waiting.
    camera.setPosition(QPointF(7, 7));
    EXPECT_EQ(ended, 2);
    EXPECT_FALSE(camera.moving());
    // Zero and NaN are refused. The zoom is still 2, since the cut move towards 1 had no time to
    // run.
    camera.setZoom(0);
    camera.setZoom(std::nan(""));
    EXPECT_DOUBLE_EQ(camera.zoom(), 2);
}

// Builds the event as Qt would: a move names no button but reports the left one as held, and a
// release names the button but holds none. sendEvent() delivers at once, so the effect can be
// checked on the next line.
void mouse(QWidget* target, QEvent::Type type, QPoint at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// Goes through the midpoint, so the view sees two moves in one drag and has to add them up without
// counting any distance twice.
void drag(tk::GameView& view, QPoint from, QPoint to) {
    mouse(view.viewport(), QEvent::MouseButtonPress, from);
    mouse(view.viewport(), QEvent::MouseMove, (from + to) / 2);
    mouse(view.viewport(), QEvent::MouseMove, to);
    mouse(view.viewport(), QEvent::MouseButtonRelease, to);
}

TEST_F(TileKit, DragsPanInsideTheMapOnlyWhileTheFlagIsSet) {
    auto view = shownView(widgets::game::makeMapLoader("game/tile/lake_map.json", api::Backend::instance()),
                          {786, 510});
    auto& camera = view->camera();
    // At zoom 1 a pixel of drag equals a unit of the map. Dragging by (-100, -50) moves the camera
    // the opposite way, from (1504, 1024) to (1604, 1074).
    camera.setZoom(1);
    EXPECT_TRUE(camera.flag()) << "set when the camera is made";
    drag(*view, {400, 300}, {300, 250});
    EXPECT_EQ(camera.position(), QPointF(1604, 1074));

    camera.setFlag(false);
    drag(*view, {400, 300}, {100, 100});
    EXPECT_EQ(camera.position(), QPointF(1604, 1074));

    camera.setFlag(true);
    // Each drag asks for 700 by 500 more. Two are enough to reach the limit, and the others push
    // against it.
    drag(*view, {700, 500}, {0, 0});
    drag(*view, {700, 500}, {0, 0});
    drag(*view, {700, 500}, {0, 0});
    drag(*view, {700, 500}, {0, 0});
    // The limit keeps half a viewport, 393 by 255, between the camera and the map's edges.
    EXPECT_EQ(camera.position(), QPointF(3008 - 393, 2048 - 255)) << "the view stays on the map";
}

TEST_F(TileKit, ATapReachesTheTopmostDecorationThatTakesTapsAndADragNone) {
    auto view = shownView(widgets::game::makeMapLoader("game/tile/lake_map.json", api::Backend::instance()),
                          {786, 510}, false);
    view->camera().setZoom(1);
    // Half of 786 by 510, so at zoom 1 the viewport's top left is the map's origin and the clicks
    // can use the decorations' own coordinates.
    view->camera().setPosition(QPointF(393, 255));
    view->applyCamera();
    QStringList tapped;
    auto add = [&](const char* id, QRectF r, tk::GameView::Layer layer = tk::GameView::Layer::Decorations) {
        auto* d = new tk::Decoration(id, r.topLeft(), r.size());
        d->setTapHandler([&tapped, d] { tapped << d->decorationId(); });
        view->addDecoration(d, layer);
        return d;
    };
    add("below", {100, 100, 200, 200});
    auto* above = add("above", {150, 150, 50, 50});
    add("battle", {400, 100, 50, 50}, tk::GameView::Layer::Battle);
    // Same place as "battle" and added after it, but in the lower layer: the layer counts before
    // the order of adding.
    add("later", {400, 100, 50, 50});
    const auto click = [&](QPoint at) {
        mouse(view->viewport(), QEvent::MouseButtonPress, at);
        // Released one pixel away from the press, which must still count as a tap and not as a
        // drag.
        mouse(view->viewport(), QEvent::MouseButtonRelease, at + QPoint(1, 0));
    };
    click({160, 160});
    click({120, 120});
    click({420, 120});
    // With "above" switched off, the same click falls through to "below" instead of being
    // swallowed.
    above->tapEnabled = false;
    click({160, 160});
    drag(*view, {160, 160}, {260, 260});
    click({700, 450});
    // The four clicks on decorations give four names; the drag and the click on empty map add
    // nothing.
    EXPECT_EQ(tapped, (QStringList{"above", "below", "battle", "below"}));
}

// ---- The id index.

TEST_F(TileKit, RemovedDecorationsLeaveTheIndexAtOnceAndAreDeletedLater) {
    auto view = shownView(widgets::game::makeMapLoader("game/tile/lake_map.json", api::Backend::instance()),
                          {786, 510}, false);
    auto* boat = new tk::Decoration("ac_12", {0, 0}, {10, 10});
    auto* mine = new tk::Decoration("AL_mine", {0, 0}, {10, 10});
    view->addDecoration(boat);
    view->addDecoration(mine);
    EXPECT_EQ(view->findDecoration("ac_12"), boat);
    EXPECT_TRUE(view->hasDecorationWithPrefix("ac_"));
    EXPECT_FALSE(view->hasDecorationWithPrefix("ax_"));

    // A QPointer turns null when its object is destroyed, which tells a decoration that is merely
    // removed from one that is deleted.
    QPointer<tk::Decoration> guard(boat);
    view->removeDecoration(boat);
    // Reading through the raw pointer is still allowed here, because the deletion waits for the
    // deferred-delete event sent further down.
    EXPECT_EQ(boat->decorationId(), "for-delete");
    EXPECT_FALSE(boat->isVisible());
    EXPECT_EQ(view->findDecoration("ac_12"), nullptr);
    EXPECT_FALSE(view->hasDecorationWithPrefix("ac_"));
    EXPECT_EQ(view->decorations(), (std::vector<tk::Decoration*>{mine}));
    EXPECT_TRUE(guard) << "alive until control is back in the event loop";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);

    // Renaming must move the entry in the index: the old id finds nothing and the new one finds
    // the same object.
    mine->setDecorationId("CU_mine");
    EXPECT_EQ(view->findDecoration("AL_mine"), nullptr);
    EXPECT_EQ(view->findDecoration("CU_mine"), mine);
}

// ---- Combat.

TEST_F(TileKit, ShotsPassTheirOwnSideAndEndOnTheFirstEnemyOrWallOrAtTheirRange) {
    auto view = shownView(widgets::game::makeMapLoader("game/tile/lake_map.json", api::Backend::instance()),
                          {786, 510}, false);
    const auto fetch = widgets::game::imageGetter(api::Backend::instance());
    auto* shooter = new tk::Combatant("shooter", {100, 100}, {40, 40}, tk::Side::Player, 100);
    // Stands between the shooter and the enemy on the same line, so a shot to the right has to
    // cross it first.
    auto* ally = new tk::Combatant("ally", {200, 100}, {40, 40}, tk::Side::Player, 100);
    auto* enemy = new tk::Combatant("enemy", {300, 100}, {40, 40}, tk::Side::Enemy, 5);
    auto* wall = new tk::Decoration("", {100, 300}, {1, 1});
    // Stretches the 1 by 1 wall into a strip from x = 100 to 200, which lies right under the
    // shooter.
    wall->setCollisionBox(QRectF(0, 0, 100, 1));
    // A braced list in a range-for needs one common type, hence the casts from Combatant to
    // Decoration.
    for (tk::Decoration* d : {static_cast<tk::Decoration*>(shooter), static_cast<tk::Decoration*>(ally),
                              static_cast<tk::Decoration*>(enemy), wall})
        view->addDecoration(d, tk::GameView::Layer::Battle);

    int ended = 0;
    // Fires from the shooter with a range of 400 and counts the end of the shot, whatever ended
    // it. The angle is in radians, with 0 to the right and, as y grows downwards, a quarter turn
    // pointing down.
    const auto shot = [&](double angle, double damage) {
        tk::RangedAttack attack;
        attack.angle = angle;
        attack.damage = damage;
        attack.image = "game/attack/ammo-right.png";
        attack.explosion = "game/attack/explosion-9-30px.png";
        attack.explosionFrames = 9;
        attack.range = 400;
        attack.onDestroyed = [&ended] { ++ended; };
        return shooter->launchAttack(attack, fetch);
    };

    // Right: through the ally, into the enemy, which the damage sinks.
    QPointer<tk::Combatant> target(enemy);
    ASSERT_NE(shot(0, 7), nullptr);
    scheduler.advance(1s);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(ally->life(), 100);
    // A damage of 7 against a life of 5 kills. The enemy is out of the view by now, but its
    // deletion is deferred, so the pointer can still be read.
    EXPECT_TRUE(enemy->isDead());
    EXPECT_EQ(enemy->decorationId(), "for-delete");
    // Down: the wall takes it; left: nothing, it ends at its range.
    shot(std::numbers::pi / 2, 7);
    shot(std::numbers::pi, 7);
    // The wall is about 180 units from the shooter's middle and the range is 400. After half a
    // second only the downward shot has ended, and the left one needs the next second.
    scheduler.advance(500ms);
    EXPECT_EQ(ended, 2);
    scheduler.advance(1s);
    EXPECT_EQ(ended, 3);
    EXPECT_EQ(shooter->life(), 100);
    EXPECT_EQ(ally->life(), 100);
    scheduler.advance(1s);  // the explosions and the number have gone
    // Nothing short-lived may stay in the view: effects, damage numbers and shots have to remove
    // themselves.
    for (tk::Decoration* d : view->decorations()) {
        EXPECT_EQ(dynamic_cast<tk::OneShotEffect*>(d), nullptr);
        EXPECT_EQ(dynamic_cast<tk::FloatingText*>(d), nullptr);
        EXPECT_EQ(dynamic_cast<tk::Projectile*>(d), nullptr);
    }
}

// ---- The scheduler's periodic timers.

TEST_F(TileKit, PeriodicTimersFireTiesInTheOrderTheyWereStarted) {
    QStringList fired;
    QObject world, battle;
    auto* once = new QObject;
    helper::Scheduler::instance().every(1000ms, &world, [&] { fired << "world"; });
    helper::Scheduler::instance().every(3000ms, &battle, [&] { fired << "battle"; });
    helper::Scheduler::instance().after(3000ms, once, [&] { fired << "once"; });
    scheduler.advance(3000ms);
    // At 3000 ms all three are due together. The world timer was last renewed at 2000 ms, after
    // the battle timer was set, and still goes first, so the order of starting decides and not the
    // order of renewal.
    EXPECT_EQ(fired, (QStringList{"world", "world", "world", "battle", "once"}));
    delete once;
    fired.clear();
    scheduler.advance(3000ms);
    // The world fires at 4000, 5000 and 6000 ms and the battle at 6000 ms, again after it. The
    // single shot does not come back.
    EXPECT_EQ(fired, (QStringList{"world", "world", "world", "battle"}));
}

}  // namespace
}  // namespace tlk::test
