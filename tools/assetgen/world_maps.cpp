// The Tiled files of the sea and the lake, their tile images and the small
// maps. The Tiled files keep the keys and layout Tiled 1.3.5 writes, since
// the map code accepts no other version.
#include "sea_geometry.h"
#include "style.h"
#include "world.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tlk::assetgen {
namespace {

using sea::Geometry;
using sea::Rect;

constexpr int kTileWidth = 3008, kTileHeight = 2048;

QJsonObject object(int id, const QString& name, const QString& type, double x, double y, double w, double h) {
    return {{"id", id}, {"name", name}, {"type", type}, {"x", x}, {"y", y}, {"width", w}, {"height", h},
            {"rotation", 0}, {"visible", true}};
}

QJsonObject rectObject(int id, const Rect& r) {
    return object(id, QString::fromStdString(r.name), "", r.x, r.y, r.width, r.height);
}

QJsonObject pointObject(int id, const std::string& name, const QString& type, sea::Vec at) {
    QJsonObject o = object(id, QString::fromStdString(name), type, at.x, at.y, 0, 0);
    o.insert("point", true);
    return o;
}

QJsonObject tileLayer(int id, const QString& name, int gid, bool visible) {
    return {{"id", id}, {"name", name}, {"type", "tilelayer"}, {"data", QJsonArray{gid}}, {"width", 1}, {"height", 1},
            {"opacity", 1}, {"visible", visible}, {"x", 0}, {"y", 0}};
}

QJsonObject objectGroup(int id, const QString& name, const QJsonArray& objects) {
    return {{"id", id}, {"name", name}, {"type", "objectgroup"}, {"draworder", "topdown"}, {"objects", objects},
            {"opacity", 1}, {"visible", true}, {"x", 0}, {"y", 0}};
}

QByteArray mapFile(const QJsonArray& layers, int nextObjectId, const QString& tileset) {
    const QJsonObject map{{"type", "map"},
                          {"version", 1.2},
                          {"tiledversion", "1.3.5"},
                          {"orientation", "orthogonal"},
                          {"renderorder", "right-down"},
                          {"infinite", false},
                          {"width", 1},
                          {"height", 1},
                          {"tilewidth", kTileWidth},
                          {"tileheight", kTileHeight},
                          {"nextlayerid", layers.size() + 1},
                          {"nextobjectid", nextObjectId},
                          {"layers", layers},
                          {"tilesets", QJsonArray{QJsonObject{{"firstgid", 1}, {"source", tileset}}}}};
    return QJsonDocument(map).toJson(QJsonDocument::Indented);
}

QByteArray tilesetFile(const QString& name, const QString& image, int w, int h, int tileW, int tileH) {
    const QJsonObject tileset{{"type", "tileset"},     {"version", 1.2},         {"tiledversion", "1.3.5"},
                              {"name", name},          {"image", image},         {"imagewidth", w},
                              {"imageheight", h},      {"tilewidth", tileW},     {"tileheight", tileH},
                              {"tilecount", (w / tileW) * (h / tileH)}, {"columns", w / tileW},
                              {"margin", 0},           {"spacing", 0}};
    return QJsonDocument(tileset).toJson(QJsonDocument::Indented);
}

QByteArray oceanMap() {
    const Geometry& g = sea::geometry();
    int id = 1;
    QJsonArray objects;
    for (const sea::City& c : g.cities) {
        objects.append(rectObject(id++, c.home));
        objects.append(rectObject(id++, c.factory));
        objects.append(rectObject(id++, c.mine));
        objects.append(rectObject(id++, c.research));
        objects.append(pointObject(id++, c.code + "_dock", "", c.dock));
    }
    objects.append(rectObject(id++, g.lighthouse));
    objects.append(rectObject(id++, g.unused));
    QJsonArray routes;
    for (const sea::Route& r : g.routes)
        for (const sea::RoutePoint& p : r.points) routes.append(pointObject(id++, p.name, QString::number(p.heading), p.at));
    for (const sea::Anchor& a : g.anchors)
        routes.append(pointObject(id++, a.code + "_anchor", QString::fromStdString(a.sprite), a.at));
    return mapFile({tileLayer(1, "tile_layer", 1, true), objectGroup(2, "object_layer", objects),
                    objectGroup(3, "route_layer", routes)},
                   id, "island_tileset.json");
}

// The lake scene's rectangles: the fisherman on the shore, the boats on the
// open water, all near the centre where the camera starts.
const Rect kFisherman{"fisherman", 820, 1150, 500, 436};
const Rect kRowingBoat{"boat", 1250, 640, 704, 512};
const Rect kMotorBoat{"motor_boat", 1220, 660, 769, 474};

QByteArray lakeMap() {
    QJsonArray objects{rectObject(1, kFisherman), rectObject(2, kRowingBoat), rectObject(3, kMotorBoat)};
    // The water layer holds no tile (gid 0), so it needs no tileset of its own.
    return mapFile({tileLayer(1, "tile_layer", 1, true), tileLayer(2, "water_layer", 0, false),
                    objectGroup(3, "object_layer", objects)},
                   4, "lake_background.json");
}

// ---- Tile images: flat colours on a small palette, so they stay small.

namespace tile {
const QColor kShallow(0x4D, 0xC3, 0xFF);
const QColor kFoam(0x9A, 0xDD, 0xFF);
const QColor kSand(0xF2, 0xD9, 0x8C);
const QColor kGrass(0x6C, 0xC2, 0x4A);
const QColor kForest(0x4E, 0x9E, 0x36);
const QColor kRock(0x9A, 0x9A, 0x92);
const QColor kLakeShallow(0x8E, 0xF3, 0xEE);
}  // namespace tile

// A fixed sequence of numbers, so two runs draw the same scatter.
struct Scatter {
    std::uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1 << 24);
    }
};

// One piece of land: a rounded rectangle or a round blob, drawn grown or
// shrunk by an inset for its shallows, beach and grass.
struct Land {
    QRectF box;
    bool blob = false;
    double radius = 0;  // of a rounded rectangle's corners
    QPainterPath at(double grow) const {
        const QRectF r = box.adjusted(-grow, -grow, grow, grow);
        QPainterPath path;
        if (blob) path.addEllipse(r);
        else path.addRoundedRect(r, std::max(0.0, radius + grow), std::max(0.0, radius + grow));
        return path;
    }
};

Land around(const Rect& r, double margin) {
    return {QRectF(r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin), false, margin};
}

// The land of one city: its buildings with room around them.
QList<Land> cityIsland(const sea::City& c) {
    QList<Land> land;
    QRectF bounds;
    for (const Rect& r : {c.home, c.factory, c.mine, c.research}) {
        land << around(r, 30);
        bounds |= land.back().box;
    }
    // A rounded shore round the whole town (channels cut it where boats pass).
    land << Land{bounds.adjusted(-20, -20, 20, 20), true, 0};
    return land;
}

QList<Land> seaLand(const Geometry& g) {
    QList<Land> land;
    for (const sea::City& c : g.cities) land << cityIsland(c);
    land << around(g.lighthouse, 40) << around(g.unused, 40);
    // Islands of the open sea, away from the routes (the channels clear any overlap).
    for (const QRectF& r : {QRectF(160, 210, 340, 240), QRectF(2490, 190, 380, 260), QRectF(2500, 1580, 400, 280),
                            QRectF(220, 1570, 320, 260), QRectF(1280, 1720, 440, 220), QRectF(1210, 120, 480, 200),
                            QRectF(1760, 760, 280, 200), QRectF(1010, 1320, 220, 120), QRectF(2660, 860, 180, 320),
                            QRectF(140, 860, 180, 340)})
        land << Land{r, true, 0};
    return land;
}

QPainterPath all(const QList<Land>& land, double grow) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const Land& l : land) path.addPath(l.at(grow));
    return path;
}

// The water every boat needs: a channel along each route from anchor to
// anchor, drawn with a pen of the given width.
void channels(QPainter& p, const Geometry& g, const QColor& colour, double width) {
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    for (const sea::Route& r : g.routes) {
        QPainterPath line;
        const sea::Vec a = g.anchor(r.from).at, b = g.anchor(r.to).at;
        line.moveTo(a.x, a.y);
        for (const sea::RoutePoint& pt : r.points) line.lineTo(pt.at.x, pt.at.y);
        line.lineTo(b.x, b.y);
        p.drawPath(line);
    }
}

QImage paletted(const QImage& image, const QList<QColor>& colours) {
    QList<QRgb> table;
    for (const QColor& c : colours) table << c.rgba();
    return image.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither | Qt::AvoidDither);
}

void waves(QPainter& p, QSizeF area, const QColor& colour, std::uint32_t seed, int count) {
    Scatter s{seed};
    p.setPen(QPen(colour, 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < count; ++i) {
        const double x = s.next() * area.width(), y = s.next() * area.height(), w = 24 + 20 * s.next();
        QPainterPath wave;
        wave.moveTo(x, y);
        wave.quadTo(x + w / 4, y - 8, x + w / 2, y);
        wave.quadTo(x + 3 * w / 4, y + 8, x + w, y);
        p.drawPath(wave);
    }
}

// Trees as dark round crowns, scattered where the image already shows grass
// all round them and no building stands.
void trees(QPainter& p, const QImage& image, const QList<QRectF>& keepClear, std::uint32_t seed, int tries) {
    Scatter s{seed};
    const QRgb grass = tile::kGrass.rgb();
    auto onGrass = [&](QPointF at) {
        const QPoint px = at.toPoint();
        return image.rect().contains(px) && image.pixel(px) == grass;
    };
    p.setPen(Qt::NoPen);
    p.setBrush(tile::kForest);
    for (int i = 0; i < tries; ++i) {
        const QPointF at(s.next() * image.width(), s.next() * image.height());
        const double r = 10 + 8 * s.next();
        const QRectF crown(at.x() - r, at.y() - r, 2 * r, 2 * r);
        if (!onGrass(at) || !onGrass(crown.topLeft()) || !onGrass(crown.topRight()) || !onGrass(crown.bottomLeft()) ||
            !onGrass(crown.bottomRight()))
            continue;
        if (std::any_of(keepClear.begin(), keepClear.end(), [&](const QRectF& k) { return k.intersects(crown); })) continue;
        p.drawEllipse(crown);
    }
}

QImage drawOtoci() {
    const Geometry& g = sea::geometry();
    const QList<Land> land = seaLand(g);
    QImage image(kTileWidth, kTileHeight, QImage::Format_ARGB32);
    image.fill(colour::kSea);
    QPainter p(&image);
    // Flat fills without blending: every pixel is one palette colour.
    waves(p, QSizeF(image.size()), tile::kFoam, 7, 420);
    p.setPen(Qt::NoPen);
    for (auto [grow, colour] : {std::pair{28.0, tile::kShallow}, {0.0, tile::kSand}, {-14.0, tile::kGrass}}) {
        p.setBrush(colour);
        p.drawPath(all(land, grow));
    }
    // Channels through the land, with a beach and shallows along their banks.
    p.setClipPath(all(land, 0));
    channels(p, g, tile::kSand, sea::kShipSize + 44);
    p.setClipPath(all(land, 28));
    channels(p, g, tile::kShallow, sea::kShipSize + 24);
    channels(p, g, colour::kSea, sea::kShipSize + 8);
    p.setClipping(false);
    QList<QRectF> buildings;
    for (const sea::City& c : g.cities)
        for (const Rect& r : {c.home, c.factory, c.mine, c.research}) buildings << QRectF(r.x, r.y, r.width, r.height);
    buildings << QRectF(g.lighthouse.x, g.lighthouse.y, g.lighthouse.width, g.lighthouse.height);
    trees(p, image, buildings, 11, 9000);
    // A rock where the lighthouse stands.
    p.setPen(Qt::NoPen);
    p.setBrush(tile::kRock);
    p.drawEllipse(QRectF(g.lighthouse.x - 10, g.lighthouse.bottom() - 30, g.lighthouse.width + 20, 40));
    p.end();
    return paletted(image, {colour::kSea, tile::kFoam, tile::kShallow, tile::kSand, tile::kGrass, tile::kForest, tile::kRock});
}

const QImage& otoci() {
    static const QImage image = drawOtoci();
    return image;
}

QImage jezero() {
    QImage image(kTileWidth, kTileHeight, QImage::Format_ARGB32);
    image.fill(colour::kLake);
    QPainter p(&image);
    waves(p, QSizeF(image.size()), tile::kLakeShallow, 23, 300);
    const QList<Land> land{{QRectF(-400, 1440, 2200, 1120), true, 0}, {QRectF(2000, -460, 1800, 760), true, 0}};
    p.setPen(Qt::NoPen);
    for (auto [grow, colour] : {std::pair{36.0, tile::kLakeShallow}, {0.0, tile::kSand}, {-40.0, tile::kGrass}}) {
        p.setBrush(colour);
        p.drawPath(all(land, grow));
    }
    trees(p, image, {QRectF(kFisherman.x, kFisherman.y, kFisherman.width, kFisherman.height)}, 29, 3000);
    p.end();
    return paletted(image, {colour::kLake, tile::kLakeShallow, tile::kSand, tile::kGrass, tile::kForest});
}

// The small maps of the home-city dialog: the sea at a quarter, and for
// each city an overlay that lights its island in the city's metal colour.
constexpr double kSmall = 0.25;

QImage smallMap() {
    QImage image = otoci().convertToFormat(QImage::Format_ARGB32).scaled(
        QSize(kTileWidth, kTileHeight) * kSmall, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The home towns and the lighthouse where the sea map shows them, so a
    // city can be told on the small map.
    const Geometry& g = sea::geometry();
    QPainter p(&image);
    prepare(p);
    p.scale(kSmall, kSmall);
    auto place = [&](const QString& path, const Rect& r) {
        const auto frames = drawWorldFrames(path, QSize(int(r.width), int(r.height)), 1);
        if (frames) p.drawImage(QRectF(r.x, r.y, r.width, r.height), frames->front());
    };
    for (const sea::City& c : g.cities)
        place(c.styleOne ? "images/game/hometown-al-fe.png" : "images/game/hometown-cu-ti.png", c.home);
    place("images/game/lighthouse-sprite.png", g.lighthouse);
    p.end();
    return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
}

QImage smallOverlay(const QString& code) {
    const Geometry& g = sea::geometry();
    static const QHash<QString, QColor> metal{{"al", colour::kAluminium}, {"cu", colour::kCopper},
                                              {"fe", colour::kIron}, {"ti", colour::kTitanium}};
    QImage image = blank(int(kTileWidth * kSmall), int(kTileHeight * kSmall));
    QPainter p(&image);
    prepare(p);
    p.scale(kSmall, kSmall);
    for (size_t i = 0; i < g.cities.size(); ++i) {
        if (QString::fromStdString(g.cities[i].code).toLower() != code) continue;
        const QPainterPath island = all(cityIsland(g.cities[i]), 0).simplified();
        QColor fill = metal.value(code);
        fill.setAlpha(200);
        p.setPen(QPen(Qt::white, 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(fill);
        p.drawPath(island);
    }
    p.end();
    return image;
}

}  // namespace

std::optional<QByteArray> worldJson(const QString& path) {
    if (path == "images/game/tile/ocean_map.json") return oceanMap();
    if (path == "images/game/tile/island_tileset.json")
        return tilesetFile("island_tileset", "otoci.png", kTileWidth, kTileHeight, kTileWidth, kTileHeight);
    if (path == "images/game/tile/lake_map.json") return lakeMap();
    if (path == "images/game/tile/lake_background.json")
        return tilesetFile("lake_background", "jezero-podloga.png", kTileWidth, kTileHeight, kTileWidth, kTileHeight);
    // Shipped with the tree and named by no map: the loader would fetch it.
    if (path == "images/game/tile/valovi-sprite.json") return tilesetFile("valovi-sprite", "valovi-sprite.png", 256, 64, 64, 64);
    return std::nullopt;
}

std::optional<QImage> drawMapImage(const QString& path) {
    if (path == "images/game/tile/otoci.png") return otoci();
    if (path == "images/game/tile/jezero-podloga.png") return jezero();
    if (path == "images/game/mala-mapa.png") return smallMap();
    static const QRegularExpression overlay("^images/game/mala-mapa-(al|cu|fe|ti)\\.png$");
    if (const QRegularExpressionMatch m = overlay.match(path); m.hasMatch()) return smallOverlay(m.captured(1));
    return std::nullopt;
}

}  // namespace tlk::assetgen
