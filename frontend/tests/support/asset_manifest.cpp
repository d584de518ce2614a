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
    for (const QJsonValue& v : manifest()["files"].toArray())
        files.push_back({v["path"].toString(), QSize(v["width"].toInt(), v["height"].toInt()), v["frames"].toInt()});
    return files;
}

QStringList manifestFonts() {
    QStringList fonts;
    for (const QJsonValue& v : manifest()["fonts"].toArray()) fonts << v["path"].toString();
    return fonts;
}

}  // namespace tlk::test
