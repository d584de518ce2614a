/*
 * Turns the manifest in the source tree into file records and a list of font paths, reading and
 * parsing it afresh on each call. Text that is not valid JSON yields an empty object, and so empty
 * lists instead of an error.
 */
#include "support/asset_manifest.h"

#include "support/paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tlk::test {
namespace {

QJsonObject manifest() {
    return QJsonDocument::fromJson(QByteArray::fromStdString(readSourceFile("tools/assetgen/manifest.json"))).object();
}

}  // namespace

std::vector<ManifestFile> manifestFiles() {
    std::vector<ManifestFile> files;
    for (const QJsonValue& v : manifest()["files"].toArray()) {
        const QSize size(v["width"].toInt(), v["height"].toInt());
        // A missing number reads as 0, so an incomplete sheet entry gets a zero frame size.
        const QSize frame = v["kind"] == "sheet" ? QSize(v["frameWidth"].toInt(), v["frameHeight"].toInt()) : size;
        files.push_back(
            {v["path"].toString(), v["kind"].toString(), size, v["frames"].toInt(), frame, v["catalogue"].toString()});
    }
    return files;
}

bool isMapFile(const QString& path) {
    return path.startsWith("images/game/") && !path.startsWith("images/game/change-profession");
}

QStringList manifestFonts() {
    QStringList fonts;
    for (const QJsonValue& v : manifest()["fonts"].toArray()) fonts << v["path"].toString();
    return fonts;
}

}  // namespace tlk::test
