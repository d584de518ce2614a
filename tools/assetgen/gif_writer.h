// A small GIF89a writer: Qt reads GIF but cannot write it. One global
// palette, one transparent index, LZW-coded frames and the NETSCAPE2.0
// extension that makes viewers loop without end.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>

namespace tlk::assetgen {

struct GifFrames {
    QList<QImage> frames;    // all of one size
    QList<QRgb> palette;     // at most 256 opaque colours, matched by nearest colour
    int transparentIndex = -1;  // palette index shown as transparent, or -1
    int delayCentiseconds = 4;
};

// The file's bytes; empty when the frames or the palette are unusable.
QByteArray writeGif(const GifFrames& gif);

}  // namespace tlk::assetgen
