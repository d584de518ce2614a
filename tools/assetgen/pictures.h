// The table of every still picture the generator can draw, by served path.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace tlk::assetgen {

// The picture at that served path, drawn at the size; nullopt when no
// drawing is known for the path.
std::optional<QImage> drawPicture(const QString& path, QSize size);

}  // namespace tlk::assetgen
