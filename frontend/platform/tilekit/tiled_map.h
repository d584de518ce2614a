// The Tiled JSON reader of the tile-map kit: maps and tilesets as the asset
// tree holds them (orthogonal, finite, layer data as arrays of gids). The
// reader is bounded, since the files come from outside the program: it
// refuses text over 8 MiB, more than 64 layers or tilesets, more than 10,000
// objects in a group, a tile layer of more than 1,000,000 tiles or whose data
// is not exactly width × height gids, encoded or compressed layer data, and
// numbers that are not finite. Unknown keys and layer types are ignored.
//
// Plain data and pure functions; any thread.
#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>
#include <vector>

namespace tlk::platform::tilekit {

// The top three bits of a gid are Tiled's flip flags.
constexpr std::uint32_t kGidFlipMask = 0xE0000000u;
inline std::uint32_t tileOfGid(std::uint32_t gid) { return gid & ~kGidFlipMask; }

inline constexpr qsizetype kMaxTiledText = 8 * 1024 * 1024;
inline constexpr int kMaxLayers = 64;
inline constexpr int kMaxTilesets = 64;
inline constexpr int kMaxObjectsPerGroup = 10'000;
inline constexpr qint64 kMaxTilesPerLayer = 1'000'000;

struct TiledObject {
    QString name;
    QString type;
    double x = 0, y = 0, width = 0, height = 0;
    bool point = false;
    bool visible = true;
};

struct ObjectGroup {
    QString name;
    bool visible = true;
    double offsetX = 0, offsetY = 0;
    std::vector<TiledObject> objects;
};

struct TileLayer {
    QString name;
    bool visible = true;
    double opacity = 1;
    double offsetX = 0, offsetY = 0;
    int width = 0, height = 0;
    std::vector<std::uint32_t> data;  // row by row, gids with their flip flags
};

using MapLayer = std::variant<TileLayer, ObjectGroup>;

struct Tileset {
    int firstGid = 1;
    QString source;  // the entry's file name in the map
    // From the tileset file once it is attached:
    QString image;  // empty: a tileset without one image (draws nothing)
    int tileWidth = 0, tileHeight = 0;
    int columns = 0, tileCount = 0;
    int margin = 0, spacing = 0;
};

struct TiledMap {
    QString tiledVersion;
    int width = 0, height = 0;          // in tiles
    int tileWidth = 0, tileHeight = 0;  // in map pixels
    std::vector<MapLayer> layers;       // in file order
    std::vector<Tileset> tilesets;      // in file order, by rising firstgid

    // The empty map: what every failure reads as.
    bool empty() const { return width == 0 || height == 0 || tileWidth == 0 || tileHeight == 0; }
};

// A map file; its tilesets carry only firstgid and source.
Result<TiledMap> parseTiledMap(const QByteArray& text);
// A tileset file; fills everything of `entry` but firstGid and source.
Status parseTileset(const QByteArray& text, Tileset& entry);

}  // namespace tlk::platform::tilekit
