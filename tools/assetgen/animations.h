// The moving pictures: the vector animations (.flr documents: the start-up
// logo and the fishing badge) and the frames of the wait spinner.
#pragma once

#include "gif_writer.h"

#include <QByteArray>
#include <QPainterPath>
#include <QSize>
#include <QString>

namespace tlk::assetgen {

// The .flr document with the animation "splash", w by h.
QByteArray splashDocument(QSize size);
// The .flr document with the animation "fishit", w by h.
QByteArray fishItDocument(QSize size);
// The double ring spinner on the wait panel's fill, `frames` frames.
GifFrames spinnerFrames(QSize size, int frames);

// SVG path data (M, L, C, Z, absolute) of a path, one decimal.
QString svgPathData(const QPainterPath& path);

}  // namespace tlk::assetgen
