// The files of the two game maps: the Tiled maps and tilesets, their tile
// images, the small maps of the home-city dialog, and every sprite and sheet
// drawn on the maps (ships, towns, works, lighthouse, battle and lake
// figures). All of the sea's files are drawn from one geometry
// (sea_geometry.h).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

namespace tlk::assetgen {

// The map or tileset file at that served path; nullopt when it is not one.
std::optional<QByteArray> worldJson(const QString& path);

// The tile images and the small maps, by served path; nullopt for others.
std::optional<QImage> drawMapImage(const QString& path);

// The frames of the map picture at that served path, each of the frame
// size; nullopt when no map drawing is known for the path. Tile images come
// as one palette image.
std::optional<QList<QImage>> drawWorldFrames(const QString& path, QSize frame, int frames);

}  // namespace tlk::assetgen
