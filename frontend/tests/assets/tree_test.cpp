// The built-in asset tree as the real library serves it through M91: every
// generated file, the committed sounds and strings, the naming rules, the
// unreachable fonts and the achievement catalogue's pictures.
#include "api/backend.h"
#include "helper/flr_animation.h"
#include "support/asset_manifest.h"
#include "support/paths.h"
#include "support/served_assets.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace tlk::test {
namespace {
namespace tree_test {

// The cast matters where plain char is signed: a byte such as 0xC3 would then be negative and pass
// the comparison. Empty bytes count as ASCII.
bool isAscii(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TEST(AssetTree, EveryGeneratedFileIsServedAtItsSize) {
    for (const ManifestFile& f : manifestFiles()) {
        SCOPED_TRACE(f.path.toStdString());
        EXPECT_EQ(f.path, f.path.toLower());
        const QByteArray bytes = served(f.path);
        // JSON files need only parse, so they leave the loop before the picture checks; the other
        // entries go on to have their size compared with the manifest.
        if (f.kind == "json") {
            QJsonParseError error;
            QJsonDocument::fromJson(bytes, &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
            continue;
        }
        if (f.path.endsWith(".flr")) {
            auto doc = frontend::helper::parseFlr(bytes);
            // A failed ASSERT leaves the whole test, not just this round, because the lines below
            // dereference doc.
            ASSERT_TRUE(doc.has_value()) << doc.error().message();
            EXPECT_EQ(doc->size.toSize(), f.size);
            EXPECT_LT(bytes.size(), 100 * 1024);
            continue;
        }
        QBuffer buffer;
        buffer.setData(bytes);
        // The reader opens the closed buffer itself. Format and size come from the header, so a
        // picture with broken pixel data is caught only by the read() below.
        QImageReader reader(&buffer);
        EXPECT_EQ(reader.format(), f.path.endsWith(".gif") ? QByteArray("gif") : QByteArray("png"));
        EXPECT_EQ(reader.size(), f.size);
        EXPECT_FALSE(reader.read().isNull()) << reader.errorString().toStdString();
    }
}

TEST(AssetTree, CommittedFilesAreServedUnchanged) {
    const QString root = QString::fromStdString((sourceDir() / "backend" / "assets").string());
    int sounds = 0;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        // Cuts off the root and the slash after it, leaving the relative path with forward slashes
        // under which the library serves the file.
        const QString path = file.mid(root.size() + 1);
        EXPECT_EQ(path, path.toLower());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(served(path), f.readAll()) << path.toStdString();
        // The bool adds 0 or 1, so files that are not mp3 sounds are compared but not counted.
        sounds += path.startsWith("audio/") && path.endsWith(".mp3");
    }
    EXPECT_EQ(sounds, 26);
    EXPECT_FALSE(served("strings/app_strings.json").isEmpty());
}

TEST(AssetTree, FontsLieInTheTreeButCannotBeServed) {
    const QStringList fonts = manifestFonts();
    ASSERT_FALSE(fonts.isEmpty());
    for (const QString& path : fonts) {
        EXPECT_TRUE(path.startsWith("font/"));
        EXPECT_TRUE(QFile::exists(QString::fromStdString((generatedAssetsDir() / path.toStdString()).string())))
            << path.toStdString();
        // The file exists on disk under its own spelling, yet the answer names the lower-cased
        // path: font/OpenSans-LICENSE.txt is reported as font/opensans-license.txt.
        EXPECT_EQ(rawAssetAnswer(path), "open " + path.toLower().toStdString() + ": file does not exist");
    }
    EXPECT_TRUE(fonts.contains("font/OpenSans-LICENSE.txt"));
    EXPECT_TRUE(fonts.contains("font/Baloo2-LICENSE.txt"));
}

TEST(AssetTree, EveryJsonFileIsAscii) {
    QStringList json{"strings/app_strings.json"};
    for (const ManifestFile& f : manifestFiles())
        if (f.path.endsWith(".json") || f.path.endsWith(".flr")) json << f.path;
    const QString root = QString::fromStdString((sourceDir() / "backend" / "assets").string());
    for (QDirIterator it(root, {"*.json"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        json << it.next().mid(root.size() + 1);
    // The strings file is named at the start and found again by the directory walk, so duplicates
    // go before counting.
    json.removeDuplicates();
    EXPECT_GE(json.size(), 3);
    for (const QString& path : json) EXPECT_TRUE(isAscii(served(path))) << path.toStdString();
}

// A new achievement without its pictures fails here.
TEST(AssetTree, EveryAchievementOfTheCatalogueHasItsPictures) {
    const QByteArray catalogue =
        QByteArray::fromStdString(readSourceFile("backend/src/tdb/catalogue/achievement_types.json"));
    const QJsonArray achievements = QJsonDocument::fromJson(catalogue).array();
    // Unparsable text gives a null document, whose array is empty, so a broken catalogue stops
    // here instead of passing with nothing to check.
    ASSERT_FALSE(achievements.isEmpty());
    QSet<QString> listed;
    for (const ManifestFile& f : manifestFiles()) listed.insert(f.path);
    for (const QJsonValue& a : achievements) {
        for (const char* key : {"imgActive", "imgNa"}) {
            // A missing key yields an empty string, which the prefix check below rejects.
            QString path = a[key].toString();
            ASSERT_TRUE(path.startsWith("assets/")) << path.toStdString();
            // Seven is the length of "assets/"; manifest paths start below that directory, and the
            // lookup that follows is case-sensitive.
            path.remove(0, 7);
            EXPECT_TRUE(listed.contains(path)) << path.toStdString() << " is not in the asset manifest";
        }
    }
}

}  // namespace tree_test
}  // namespace
}  // namespace tlk::test
