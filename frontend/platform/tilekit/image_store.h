// The tile-map kit's image store: every tile image, sprite and sprite sheet
// the map views draw, fetched once per name through the backend's asset
// getter ("images/" + name) and kept for the life of the process. Names are
// keys exactly as asked, letter case included, so two spellings of one file
// are two entries and two fetches. A name whose fetch or decode failed stays
// failed (the asset tree does not change while the game runs) and draws
// nothing.
//
// Threads: the GUI thread only (it holds QPixmaps).
#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QPixmap>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>

namespace tlk::platform::tilekit {

// A function from a full asset path to the asset's bytes (the facade's
// image getter).
using ImageFetch = std::function<Result<QByteArray>(const QString& path)>;

class ImageStore {
public:
    static ImageStore& instance();

    // The image stored under `name`, fetched with `backendImageFetch` on the
    // first request; nullptr when it could not be fetched or decoded. The
    // pixmap lives as long as the store.
    const QPixmap* load(const QString& name, const ImageFetch& backendImageFetch);
    // Forgets every image (tests).
    void clear();

private:
    struct QStringHash {
        std::size_t operator()(const QString& s) const { return qHash(s); }
    };
    // nullptr: the name failed.
    std::unordered_map<QString, std::unique_ptr<QPixmap>, QStringHash> images_;
};

}  // namespace tlk::platform::tilekit
