// The asset generator as the build runs it: byte-stable output, a failure
// that names a listed file it cannot draw, new asset types drawn from their
// family's template, the wait spinner's GIF and the embedded fonts.
#include "app_fonts.h"
#include "support/asset_manifest.h"
#include "support/paths.h"
#include "support/spawned_program.h"

#include <gtest/gtest.h>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMovie>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace tlk::test {
namespace {
namespace generator_test {

const QString kManifest = QString::fromStdString((sourceDir() / "tools/assetgen/manifest.json").string());
const QString kCatalogue =
    QString::fromStdString((sourceDir() / "backend/src/tdb/catalogue/asset_types.json").string());

// The exit code starts at a value no successful run gives.
struct GeneratorRun {
    int exitCode = -1;
    QString errors;
};

// Runs the generator as a separate process, so its exit code and error text are seen as the build
// would see them. The offscreen platform lets Qt draw without a display. A test with asset types
// of its own passes its own catalogue; the others use the real one.
GeneratorRun generate(const QString& manifest, const QString& out, const QString& catalogue = kCatalogue) {
    const auto run = runProgram(TLK_ASSETGEN,
                                {"--manifest", manifest.toStdString(), "--out", out.toStdString(), "--npm-dir",
                                 TLK_NPM_DIR, "--catalogue", catalogue.toStdString()},
                                {{"QT_QPA_PLATFORM", "offscreen"}}, std::chrono::minutes(2));
    return {run.exitCode, QString::fromStdString(run.err)};
}

// Keys are paths with the root cut off, so trees in different directories can be compared: with
// root "/tmp/a", the file "/tmp/a/icons/x.png" becomes "/icons/x.png". A file that cannot be
// opened is left out and shows as a missing key.
QMap<QString, QByteArray> filesBelow(const QString& root) {
    QMap<QString, QByteArray> files;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly)) files.insert(f.fileName().mid(root.size()), f.readAll());
    }
    return files;
}

TEST(AssetGenerator, TwoRunsGiveTheSameBytes) {
    QTemporaryDir a, b;
    ASSERT_EQ(generate(kManifest, a.path()).exitCode, 0);
    ASSERT_EQ(generate(kManifest, b.path()).exitCode, 0);
    const auto first = filesBelow(a.path()), second = filesBelow(b.path());
    // Comparing the runs alone would miss a file absent from both, or an extra one in both, so the
    // count is also held against the manifest's pictures and fonts.
    EXPECT_EQ(first.size(), qsizetype(manifestFiles().size() + manifestFonts().size()));
    EXPECT_EQ(first.keys(), second.keys());
    // value() gives an empty array for an unknown key, so a file missing from the second run fails
    // here too unless it is empty.
    for (auto it = first.begin(); it != first.end(); ++it) EXPECT_EQ(it.value(), second.value(it.key())) << it.key().toStdString();
}

// Parsed anew at each call, so a test can edit its own copy and leave the source tree alone.
QJsonObject realManifest() {
    return QJsonDocument::fromJson(QByteArray::fromStdString(readSourceFile("tools/assetgen/manifest.json"))).object();
}

// A failed ASSERT returns from this helper, not from the test that called it; the test goes on and
// fails again when the generator lacks its input.
void writeJson(const QString& file, const QJsonDocument& doc) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(doc.toJson());
}

TEST(AssetGenerator, AnEntryWithoutDrawingFailsNamingIt) {
    QJsonObject manifest = realManifest();
    QJsonArray files = manifest["files"].toArray();
    files.append(QJsonObject{{"path", "icons/never-drawn.png"}, {"width", 10}, {"height", 10}, {"frames", 1}});
    // toArray gave a copy, so the longer list has to be put back into the manifest.
    manifest["files"] = files;
    QTemporaryDir dir;
    const QString file = dir.filePath("manifest.json");
    writeJson(file, QJsonDocument(manifest));
    const GeneratorRun run = generate(file, dir.filePath("out"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains("icons/never-drawn.png")) << run.errors.toStdString();
}

// A manifest entry of the size and frame count used for new asset types; the code links it to its
// row in the catalogue.
QJsonObject picture(const QString& path, const QString& code) {
    return {{"path", path}, {"kind", "image"}, {"width", 90}, {"height", 90}, {"frames", 1}, {"catalogue", code}};
}

// A catalogue update adds codes the generator has never seen: each is drawn
// from its family's template; an entry naming a code without its row fails.
TEST(AssetGenerator, NewAssetTypesAreDrawnFromTheirFamily) {
    const QStringList newPaths{"constructs/cannon-lvl-8.png", "constructs/res-engine-lvl-8.png",
                               "constructs/pearl-token.png", "fishes/50-lantern-fish.png"};
    QJsonArray rows;
    QJsonArray files;
    for (const QString& path : newPaths) {
        // Takes the file name, drops the four characters of ".png" and then a leading number:
        // "fishes/50-lantern-fish.png" gives "lantern-fish". Digits elsewhere stay, so
        // "cannon-lvl-8" keeps its level.
        const QString code = path.section('/', 1).chopped(4).remove(QRegularExpression("^\\d+-"));
        rows.append(QJsonObject{{"code", code}, {"img", "assets/" + path}, {"tier", 7}});
        files.append(picture(path, code));
    }
    QTemporaryDir dir;
    writeJson(dir.filePath("asset_types.json"), QJsonDocument(rows));
    QJsonObject manifest = realManifest();
    // The new entries replace the real list instead of joining it, because the catalogue written
    // above has rows for these four codes alone. The manifest's other keys stay as they are.
    manifest["files"] = files;
    writeJson(dir.filePath("manifest.json"), QJsonDocument(manifest));
    const GeneratorRun run = generate(dir.filePath("manifest.json"), dir.filePath("out"), dir.filePath("asset_types.json"));
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    for (const QString& path : newPaths) {
        const QImage image(dir.filePath("out/" + path));
        // An image that failed to load has the size 0 by 0, so this also checks that the file
        // exists and can be decoded.
        EXPECT_EQ(image.size(), QSize(90, 90)) << path.toStdString();
    }

    // Only the manifest gains this entry; the catalogue on disk stays as it was, so the code
    // "ghost" has no row.
    files.append(picture("fishes/ghost.png", "ghost"));
    manifest["files"] = files;
    writeJson(dir.filePath("manifest.json"), QJsonDocument(manifest));
    const GeneratorRun orphan = generate(dir.filePath("manifest.json"), dir.filePath("out"), dir.filePath("asset_types.json"));
    EXPECT_EQ(orphan.exitCode, 1);
    EXPECT_TRUE(orphan.errors.contains("fishes/ghost.png")) << orphan.errors.toStdString();
}

TEST(WaitSpinner, LoopsThroughItsFramesOnThePanelFill) {
    const QString path = QString::fromStdString((generatedAssetsDir() / "animations/double_ring_spinner.gif").string());
    // The manifest's entry supplies the expected frame count and size, so the GIF is checked
    // against what was listed and not against numbers repeated here.
    ManifestFile listed;
    for (const ManifestFile& f : manifestFiles())
        if (f.path == "animations/double_ring_spinner.gif") listed = f;
    QMovie movie(path);
    ASSERT_TRUE(movie.isValid());
    EXPECT_GE(movie.frameCount(), 12);
    EXPECT_EQ(movie.frameCount(), listed.frames);
    EXPECT_EQ(movie.loopCount(), -1);  // forever
    // Each frame's own delay, read from the file: the movie's next delay has
    // the time its decoding took taken off, which a slow build brings to 0.
    QImageReader frames(path);
    // Frames are read in order, and the delay is asked for after each read, so every frame in the
    // file must decode and carry a delay above 0.
    for (int i = 0; i < movie.frameCount(); ++i) {
        ASSERT_FALSE(frames.read().isNull()) << "frame " << i;
        EXPECT_GT(frames.nextImageDelay(), 0) << "frame " << i;
    }
    for (int i = 0; i < movie.frameCount(); ++i) {
        ASSERT_TRUE(movie.jumpToFrame(i));
        // A known format with alpha, whatever the decoder returned, so that the pixel checks below
        // mean the same in each frame.
        const QImage frame = movie.currentImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(frame.size(), listed.size);
        // The corners are the panel's fill, left transparent; the rings are opaque.
        EXPECT_EQ(qAlpha(frame.pixel(0, 0)), 0);
        int opaque = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) opaque += qAlpha(frame.pixel(x, y)) == 255;
        // More than a tenth of the frame must be fully opaque, or an empty frame with clear
        // corners would pass.
        EXPECT_GT(opaque, frame.width() * frame.height() / 10) << "frame " << i;
    }
}

TEST(AppFonts, TheScreensNamesResolveToTheEmbeddedFaces) {
    ASSERT_TRUE(frontend::registerAppFonts());
    EXPECT_TRUE(frontend::registerAppFonts());  // again: nothing new
    struct Case {
        const char* asked;
        const char* family;
        bool bold;
    };
    // The weight is part of the name the screens ask for: "Baloo-bold" must give the family "Baloo
    // 2" with bold set, not a family of that name.
    for (const Case& c : {Case{"Baloo", "Baloo 2", false}, Case{"Baloo-bold", "Baloo 2", true},
                          Case{"OpenSans", "Open Sans", false}}) {
        // QFontInfo tells which font was really matched, where QFont would repeat the request. A
        // silent fallback to another family therefore fails here.
        const QFontInfo info(frontend::appFont(c.asked, 12));
        EXPECT_EQ(info.family(), c.family) << c.asked;
        EXPECT_EQ(info.bold(), c.bold) << c.asked;
    }
    QFont italic = frontend::appFont("OpenSans", 12);
    italic.setItalic(true);
    italic.setBold(true);
    EXPECT_TRUE(QFontInfo(italic).italic());
    // The fonts and their licences, in the resources and in the tree alike.
    for (const QString& path : manifestFonts()) {
        // The same relative path is opened under the resource root and in the generated tree.
        // Equal bytes show that the program embeds the files the generator wrote.
        QFile resource(":/" + path), tree(QString::fromStdString((generatedAssetsDir() / path.toStdString()).string()));
        ASSERT_TRUE(resource.open(QIODevice::ReadOnly)) << path.toStdString();
        ASSERT_TRUE(tree.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(resource.readAll(), tree.readAll()) << path.toStdString();
    }
}

}  // namespace generator_test
}  // namespace
}  // namespace tlk::test
