// The asset generator as the build runs it: byte-stable output, a failure
// that names a listed file it cannot draw, the wait spinner's GIF and the
// embedded fonts.
#include "app_fonts.h"
#include "support/asset_manifest.h"
#include "support/paths.h"

#include <gtest/gtest.h>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMovie>
#include <QProcess>
#include <QTemporaryDir>

namespace tlk::test {
namespace {

const QString kManifest = QString::fromStdString((sourceDir() / "tools/assetgen/manifest.json").string());

struct GeneratorRun {
    int exitCode = -1;
    QString errors;
};

GeneratorRun generate(const QString& manifest, const QString& out) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(TLK_ASSETGEN, {"--manifest", manifest, "--out", out, "--npm-dir", TLK_NPM_DIR});
    if (!p.waitForFinished(120000)) return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError())};
}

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
    EXPECT_EQ(first.size(), qsizetype(manifestFiles().size() + manifestFonts().size()));
    EXPECT_EQ(first.keys(), second.keys());
    for (auto it = first.begin(); it != first.end(); ++it) EXPECT_EQ(it.value(), second.value(it.key())) << it.key().toStdString();
}

TEST(AssetGenerator, AnEntryWithoutDrawingFailsNamingIt) {
    QJsonObject manifest = QJsonDocument::fromJson(QByteArray::fromStdString(readSourceFile("tools/assetgen/manifest.json"))).object();
    QJsonArray files = manifest["files"].toArray();
    files.append(QJsonObject{{"path", "icons/never-drawn.png"}, {"width", 10}, {"height", 10}, {"frames", 1}});
    manifest["files"] = files;
    QTemporaryDir dir;
    const QString file = dir.filePath("manifest.json");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(manifest).toJson());
    f.close();
    const GeneratorRun run = generate(file, dir.filePath("out"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains("icons/never-drawn.png")) << run.errors.toStdString();
}

TEST(WaitSpinner, LoopsThroughItsFramesOnThePanelFill) {
    const QString path = QString::fromStdString((generatedAssetsDir() / "animations/double_ring_spinner.gif").string());
    ManifestFile listed;
    for (const ManifestFile& f : manifestFiles())
        if (f.path == "animations/double_ring_spinner.gif") listed = f;
    QMovie movie(path);
    ASSERT_TRUE(movie.isValid());
    EXPECT_GE(movie.frameCount(), 12);
    EXPECT_EQ(movie.frameCount(), listed.frames);
    EXPECT_EQ(movie.loopCount(), -1);  // forever
    for (int i = 0; i < movie.frameCount(); ++i) {
        ASSERT_TRUE(movie.jumpToFrame(i));
        const QImage frame = movie.currentImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(frame.size(), listed.size);
        EXPECT_GT(movie.nextFrameDelay(), 0);
        // The corners are the panel's fill, left transparent; the rings are opaque.
        EXPECT_EQ(qAlpha(frame.pixel(0, 0)), 0);
        int opaque = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) opaque += qAlpha(frame.pixel(x, y)) == 255;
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
    for (const Case& c : {Case{"Baloo", "Baloo 2", false}, Case{"Baloo-bold", "Baloo 2", true},
                          Case{"OpenSans", "Open Sans", false}}) {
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
        QFile resource(":/" + path), tree(QString::fromStdString((generatedAssetsDir() / path.toStdString()).string()));
        ASSERT_TRUE(resource.open(QIODevice::ReadOnly)) << path.toStdString();
        ASSERT_TRUE(tree.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(resource.readAll(), tree.readAll()) << path.toStdString();
    }
}

}  // namespace
}  // namespace tlk::test
