// Seeded mutations of both shipped maps and both tilesets through the map
// loader with an in-memory getter: each either builds or reads as the empty
// map, and nothing crashes, throws or hangs.
#include "platform/tilekit/game_view.h"
#include "support/manual_scheduler.h"
#include "support/paths.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QRandomGenerator>

namespace tlk::test {
namespace {

namespace tk = platform::tilekit;

// A file that cannot be opened reads as an empty array, which the check on the originals below
// turns into a test failure.
QByteArray treeFile(const QString& path) {
    QFile f(QString::fromStdString((generatedAssetsDir() / path.toStdString()).string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Applies one to eight random edits to a copy of `real`. The loop ends early once the edits have
// emptied the document, because picking a position needs at least one byte.
QByteArray mutated(const QByteArray& real, QRandomGenerator& random) {
    // The characters of JSON numbers and structure plus the letters of true, false and null, so
    // many edits stay close to valid JSON and get past the parser.
    static const char alphabet[] = "0123456789.-+eE,[]{}\":truefalsn ";
    QByteArray doc = real;
    const int edits = 1 + random.bounded(8);
    for (int e = 0; e < edits && !doc.isEmpty(); ++e) {
        const int at = random.bounded(int(doc.size()));
        switch (random.bounded(5)) {
            case 0: doc[at] = alphabet[random.bounded(int(sizeof alphabet - 1))]; break;
            // The length may reach past the end; QByteArray then just truncates at `at`.
            case 1: doc.remove(at, 1 + random.bounded(16)); break;
            // Copies up to 31 bytes from elsewhere in the document, which can duplicate keys or
            // unbalance brackets.
            case 2: doc.insert(at, doc.mid(random.bounded(int(doc.size())), random.bounded(32))); break;
            // The number lies between -536870912 and 536870911, so sizes, counts and ids can turn
            // negative or huge.
            case 3: doc.insert(at, QByteArray::number(random.bounded(1 << 30) - (1 << 29))); break;
            // A raw byte may break the UTF-8; fromUtf8 in the getter below replaces what it cannot
            // decode.
            default: doc[at] = char(random.bounded(256)); break;
        }
    }
    return doc;
}

TEST(TiledFuzz, MutatedMapsAndTilesetsBuildOrReadAsEmpty) {
    const struct {
        const char* map;
        const char* tileset;
    } maps[] = {{"game/tile/ocean_map.json", "game/tile/island_tileset.json"},
                {"game/tile/lake_map.json", "game/tile/lake_background.json"}};
    // A small stand-in for the tile images, so each build stays quick.
    QImage tile(64, 64, QImage::Format_ARGB32);
    tile.fill(Qt::blue);
    QByteArray tilePng;
    {
        QBuffer buffer(&tilePng);
        buffer.open(QIODevice::WriteOnly);
        tile.save(&buffer, "PNG");
    }
    // The fixed seed makes each run repeat the same mutations, so a failure can be reproduced.
    QRandomGenerator random(5806);
    QImage canvas(32, 24, QImage::Format_ARGB32_Premultiplied);
    ManualScheduler scheduler;
    QHash<QString, QByteArray> originals;
    for (const auto& m : maps)
        for (const char* file : {m.map, m.tileset}) {
            originals.insert(QString("images/") + file, treeFile(QString("images/") + file));
            // Without this check a missing file would pass as one more map that reads as empty.
            ASSERT_FALSE(originals.value(QString("images/") + file).isEmpty()) << file;
        }
    int built = 0, empty = 0;
    for (int i = 0; i < 10000; ++i) {
        const auto& m = maps[i % 2];
        QHash<QString, QByteArray> files = originals;
        const QString target = QString("images/") + (random.bounded(2) ? m.map : m.tileset);
        // One of the pair is changed and the other stays as shipped, so a fault in either is met
        // with a good partner.
        files[target] = mutated(files[target], random);
        auto getJson = [&files](const QString& path) -> Result<QString> {
            // A mutated tileset path ends up here and is answered like a file that is not on disk.
            if (!files.contains(path)) return fail("open " + path.toStdString() + ": file does not exist");
            return QString::fromUtf8(files.value(path));
        };
        auto getImage = [&tilePng](const QString&) -> Result<QByteArray> { return tilePng; };
        tk::MapLoader loader(m.map, getJson, getImage, QSizeF(3008, 2048));
        const tk::TiledMap& map = loader.load();
        if (map.empty()) {
            ++empty;
            EXPECT_TRUE(loader.objectGroups().empty());
            EXPECT_TRUE(loader.getObjectAnchors("AL_anchor").empty());
            continue;
        }
        ++built;
        for (const char* name : {"AL_anchor", "fisherman", "ac_12", "y"})
            for (const tk::AnchorPoint& a : loader.getObjectAnchors(name))
                EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.y));
        // Now and then the whole view: tile layers drawn at a random camera.
        if (built % 25) continue;
        tk::GameView view(std::make_unique<tk::MapLoader>(m.map, getJson, getImage, QSizeF(3008, 2048)), Qt::black,
                          {[&scheduler] { return scheduler.now(); },
                           [](std::chrono::milliseconds, QObject*, std::function<void()>) {}});
        view.resize(canvas.size());
        // The zoom runs from 0.001 to just under 2.001, so it is never zero.
        view.camera().setZoom(0.001 + random.bounded(2.0));
        // x runs from -500 to 3499 and y from -500 to 2499, so the camera also looks past the
        // edges of the 3008 x 2048 area.
        view.camera().setPosition(QPointF(random.bounded(4000) - 500, random.bounded(3000) - 500));
        view.applyCamera();
        QPainter p(&canvas);
        view.render(&p);
    }
    EXPECT_GT(built, 300);  // the mutations also reach the builder
    // Both outcomes need a minimum share of the 10,000 rounds; otherwise one branch of the loop
    // could go untested unnoticed.
    EXPECT_GT(empty, 1000);
}

}  // namespace
}  // namespace tlk::test
