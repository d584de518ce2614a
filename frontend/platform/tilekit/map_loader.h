// The tile-map kit's map loader. Nothing of it reads files: the map file,
// its tilesets and their images come through the two asset getters it is
// made with, at "images/" + map path, "images/" + base directory + the
// tileset's source, and "images/" + base directory + the tileset's image
// (the image through the process-wide image store, so a second loader of
// the same map fetches the map and tilesets again but not the image).
//
// A map that cannot be fetched or read, whose Tiled version is not 1.3.5, or
// one of whose tilesets is not a readable JSON file, reads as the empty map:
// no tiles, no object groups, no anchors. A tile image that cannot be
// fetched leaves the tiles that use it empty; the rest of the map still
// builds. Each failure is logged once per path for the process.
//
// Threads: the GUI thread only; the getters are called synchronously.
#pragma once

#include "platform/tilekit/image_store.h"
#include "platform/tilekit/tiled_map.h"

#include <QPixmap>
#include <QSizeF>
#include <QString>

#include <functional>
#include <vector>

namespace tlk::platform::tilekit {

// A function from a full asset path to the asset's text (the facade's JSON
// getter).
using JsonFetch = std::function<Result<QString>(const QString& path)>;

// A named object of the map, scaled to the forced tile size.
struct AnchorPoint {
    double x = 0;
    double y = 0;
    QString type;
};

class MapLoader {
public:
    static constexpr const char* kTiledVersion = "1.3.5";

    // `mapPath` without the "images/" prefix; an axis of `forcedTileSize`
    // that is not positive takes the map's own tile size. Loads nothing yet.
    MapLoader(QString mapPath, JsonFetch jsonGetter, ImageFetch imageGetter, QSizeF forcedTileSize = {});
    MapLoader(const MapLoader&) = delete;
    MapLoader& operator=(const MapLoader&) = delete;

    // Reads the map, its tilesets and their images, once; later calls answer
    // the same map.
    const TiledMap& load();
    bool loaded() const { return loaded_; }

    const QString& mapPath() const { return mapPath_; }
    // The map path up to and including its last "/".
    const QString& baseDirectory() const { return baseDirectory_; }
    const TiledMap& map() const { return map_; }
    // Every object group of the map, visible or not, in layer order.
    const std::vector<const ObjectGroup*>& objectGroups() const { return groups_; }
    // The image of tileset `index` of the map (nullptr: none or failed).
    const QPixmap* tilesetImage(std::size_t index) const;

    QSizeF mapTileSize() const { return QSizeF(map_.tileWidth, map_.tileHeight); }
    QSizeF forcedTileSize() const;
    // The map's size in scene pixels (tiles × forced tile size); empty for
    // the empty map.
    QSizeF mapPixelSize() const;

    // Every object named exactly `name` of the visible groups, in group and
    // object order, scaled by forced ÷ map tile size, the group's offsets
    // included.
    std::vector<AnchorPoint> getObjectAnchors(const QString& name) const;

private:
    Result<TiledMap> read();
    void logOnce(const QString& path, const QString& message) const;

    QString mapPath_;
    QString baseDirectory_;
    JsonFetch jsonGetter_;
    ImageFetch imageGetter_;
    QSizeF forced_;
    bool loaded_ = false;
    TiledMap map_;
    std::vector<const ObjectGroup*> groups_;  // into map_
    std::vector<const QPixmap*> tilesetImages_;
};

}  // namespace tlk::platform::tilekit
