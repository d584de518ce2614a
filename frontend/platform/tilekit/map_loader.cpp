/*
 * Reads a map and its tilesets through the getters and answers questions about sizes and named
 * objects in map pixels. load must run first: it has read assemble and check a complete map, then
 * collects the object groups and fetches the tileset images. Until then, or after a failure, the
 * map stays empty and the anchor and size queries return empty results. The forced tile size is
 * the common basis for scaling positions and extents.
 */
#include "platform/tilekit/map_loader.h"

#include <QDebug>
#include <QSet>

namespace tlk::platform::tilekit {

namespace {

Result<QByteArray> fetchText(const JsonFetch& getter, const QString& path) {
    if (!getter) return fail("no JSON getter");
    auto text = getter(path);
    if (!text) return std::unexpected(text.error());
    if (text->size() > kMaxTiledText) return fail("the file is larger than 8 MiB");
    return text->toUtf8();
}

}  // namespace

// The base directory keeps its final slash: "maps/town/a.json" gives "maps/town/", and a path
// without a slash gives nothing. It is cut from mapPath_, so that member must be initialised
// first.
MapLoader::MapLoader(QString mapPath, JsonFetch jsonGetter, ImageFetch imageGetter, QSizeF forcedTileSize)
    : mapPath_(std::move(mapPath)),
      baseDirectory_(mapPath_.left(mapPath_.lastIndexOf('/') + 1)),
      jsonGetter_(std::move(jsonGetter)),
      imageGetter_(std::move(imageGetter)),
      forced_(forcedTileSize) {}

const TiledMap& MapLoader::load() {
    if (loaded_) return map_;
    // Set before reading, so a failed load is not tried again.
    loaded_ = true;
    auto map = read();
    if (!map) {
        logOnce(mapPath_, QString::fromStdString(map.error().message()));
        return map_;
    }
    map_ = std::move(*map);
    // The groups are pointers into map_.layers, so that vector must not change from here on.
    for (const MapLayer& layer : map_.layers)
        if (const auto* group = std::get_if<ObjectGroup>(&layer)) groups_.push_back(group);
    for (const Tileset& tileset : map_.tilesets) {
        // A failed image (logged once by the store) leaves its tiles empty.
        tilesetImages_.push_back(tileset.image.isEmpty()
                                     ? nullptr
                                     : ImageStore::instance().load(baseDirectory_ + tileset.image, imageGetter_));
    }
    return map_;
}

// Works on a local map and returns at the first error, so load never stores a partly read one.
Result<TiledMap> MapLoader::read() {
    auto text = fetchText(jsonGetter_, "images/" + mapPath_);
    if (!text) return std::unexpected(text.error());
    auto map = parseTiledMap(*text);
    if (!map) return std::unexpected(map.error());
    if (map->tiledVersion != kTiledVersion)
        return fail("Tiled version " + map->tiledVersion.toStdString() + " is not " + kTiledVersion);
    if (map->empty()) return fail("the map has no tiles");
    for (Tileset& tileset : map->tilesets) {
        if (!tileset.source.contains(".json")) return fail("Invalid TileSet source: only supports json files");
        const QString path = "images/" + baseDirectory_ + tileset.source;
        auto tilesetText = fetchText(jsonGetter_, path);
        if (!tilesetText) return fail(path.toStdString() + ": " + tilesetText.error().message());
        if (auto read = parseTileset(*tilesetText, tileset); !read)
            return fail(path.toStdString() + ": " + read.error().message());
    }
    return map;
}

void MapLoader::logOnce(const QString& path, const QString& message) const {
    // Shared by all loaders, so a path is reported once per process even when several views load
    // it.
    static QSet<QString> logged;
    if (logged.contains(path)) return;
    logged.insert(path);
    qWarning().noquote() << "TideLurker: tile map" << path << ":" << message;
}

const QPixmap* MapLoader::tilesetImage(std::size_t index) const {
    return index < tilesetImages_.size() ? tilesetImages_[index] : nullptr;
}

// Width and height fall back separately: a forced size of 32 by 0 on 16 by 24 tiles gives 32 by
// 24.
QSizeF MapLoader::forcedTileSize() const {
    return QSizeF(forced_.width() > 0 ? forced_.width() : map_.tileWidth,
                  forced_.height() > 0 ? forced_.height() : map_.tileHeight);
}

QSizeF MapLoader::mapPixelSize() const {
    if (map_.empty()) return {};
    const QSizeF tile = forcedTileSize();
    return QSizeF(map_.width * tile.width(), map_.height * tile.height());
}

std::vector<AnchorPoint> MapLoader::getObjectAnchors(const QString& name) const {
    std::vector<AnchorPoint> anchors;
    if (map_.empty()) return anchors;
    const double sx = forcedTileSize().width() / map_.tileWidth;
    const double sy = forcedTileSize().height() / map_.tileHeight;
    for (const ObjectGroup* group : groups_) {
        if (!group->visible) continue;
        for (const TiledObject& object : group->objects)
            if (object.name == name)
                anchors.push_back({object.x * sx + group->offsetX * sx, object.y * sy + group->offsetY * sy, object.type});
    }
    return anchors;
}

}  // namespace tlk::platform::tilekit
