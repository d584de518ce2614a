// The pictures of the world's cards and dialogs that are not round icons or
// buttons: the boats, the cargo signs, the facilities by level, and every
// asset type's picture, drawn from one template per family. They share the
// map sprites' palette and outline (world_art.h).
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace tlk::assetgen {

// "constructs/<name>.png" at the size, name being the catalogue code in lower
// case or the card picture's name; nullopt when no family template knows it.
std::optional<QImage> drawConstruct(const QString& name, QSize size);

// A catalogue fish (or catch) at the size: the few that are not fish have a
// drawing of their own; every other code is the fish template, shaped and
// coloured by its tier and a hash of the code.
QImage drawFish(const QString& code, int tier, QSize size);

}  // namespace tlk::assetgen
