/*
 * Looks an image up by name and, on a miss, fetches, decodes and stores it, so callers share one
 * pixmap that the store owns.
 */
#include "platform/tilekit/image_store.h"

#include <QDebug>
#include <QImage>

namespace tlk::platform::tilekit {

ImageStore& ImageStore::instance() {
    static ImageStore store;
    return store;
}

const QPixmap* ImageStore::load(const QString& name, const ImageFetch& backendImageFetch) {
    if (auto it = images_.find(name); it != images_.end()) return it->second.get();
    std::unique_ptr<QPixmap> pixmap;
    auto bytes = backendImageFetch ? backendImageFetch("images/" + name) : fail("no image getter");
    QImage image;
    if (!bytes) {
        qWarning().noquote() << "TideLurker: image" << name << "cannot be fetched:"
                             << QString::fromStdString(bytes.error().message());
    } else if (!image.loadFromData(*bytes)) {
        qWarning().noquote() << "TideLurker: image" << name << "cannot be decoded";
    } else {
        pixmap = std::make_unique<QPixmap>(QPixmap::fromImage(std::move(image)));
    }
    // A failure is stored as null, so its warning is not repeated on later requests. clear()
    // destroys the pixmaps, and pointers handed out earlier must not be used after it.
    return images_.emplace(name, std::move(pixmap)).first->second.get();
}

void ImageStore::clear() { images_.clear(); }

}  // namespace tlk::platform::tilekit
