// Fixture maps for the tile-map kit's tests: a small Tiled map built in
// memory and served by getters that log what they are asked.
#pragma once

#include "platform/tilekit/map_loader.h"

#include <nlohmann/json.hpp>
#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QStringList>

namespace tlk::test {

using Json = nlohmann::json;

inline Json tiledObject(const char* name, double x, double y, const char* type = "") {
    return {{"id", 1}, {"name", name}, {"type", type}, {"x", x}, {"y", y}, {"width", 10}, {"height", 10}};
}

inline Json objectGroup(const char* name, Json objects, bool visible = true, double offsetX = 0, double offsetY = 0) {
    return {{"type", "objectgroup"}, {"name", name},        {"visible", visible},
            {"offsetx", offsetX},    {"offsety", offsetY}, {"objects", std::move(objects)}};
}

inline Json tileLayer(std::vector<std::uint32_t> gids = {1}, int width = 1, int height = 1) {
    return {{"type", "tilelayer"}, {"name", "tiles"},  {"visible", true},
            {"width", width},      {"height", height}, {"data", std::move(gids)}};
}

// A one-tile map of 100 by 50 with the tileset "set.json".
inline Json fixtureMap(Json layers) {
    return {{"tiledversion", "1.3.5"}, {"orientation", "orthogonal"}, {"infinite", false},
            {"width", 1},             {"height", 1},                 {"tilewidth", 100},
            {"tileheight", 50},       {"layers", std::move(layers)},
            {"tilesets", Json::array({{{"firstgid", 1}, {"source", "set.json"}}})}};
}

inline Json fixtureTileset() {
    return {{"image", "set.png"}, {"imagewidth", 100}, {"imageheight", 50}, {"tilewidth", 100},
            {"tileheight", 50},   {"columns", 1},      {"tilecount", 1}};
}

inline QByteArray png(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Files by full asset path; anything else is refused as the export would.
struct FixtureFiles {
    QHash<QString, QByteArray> files;
    QStringList asked;

    void put(const QString& path, const Json& json) { files.insert(path, QByteArray::fromStdString(json.dump())); }

    platform::tilekit::JsonFetch json() {
        return [this](const QString& path) -> Result<QString> {
            asked << path;
            if (!files.contains(path)) return fail("open " + path.toStdString() + ": file does not exist");
            return QString::fromUtf8(files.value(path));
        };
    }
    platform::tilekit::ImageFetch image() {
        return [this](const QString& path) -> Result<QByteArray> {
            asked << path;
            if (!files.contains(path)) return fail("open " + path.toStdString() + ": file does not exist");
            return files.value(path);
        };
    }
};

// The map under "images/fix/map.json", its tileset and a red tile image.
inline FixtureFiles fixtureFiles(const Json& map) {
    FixtureFiles f;
    f.put("images/fix/map.json", map);
    f.put("images/fix/set.json", fixtureTileset());
    f.files.insert("images/fix/set.png", png({100, 50}, Qt::red));
    return f;
}

}  // namespace tlk::test
