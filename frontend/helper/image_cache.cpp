/*
 * Answers picture requests from a per-thread hash and turns to the backend only on a miss. Fetched
 * bytes are stored undecoded inside a shared object, so its holders share one later decode. A
 * failed fetch leaves the hash untouched and yields a fresh placeholder.
 */
#include "helper/image_cache.h"

#include <QDebug>

namespace tlk::helper {

std::shared_ptr<const CachedImage> CachedImage::placeholder(QSize size) {
    auto image = std::make_shared<CachedImage>(QByteArray());
    if (size.isValid() && !size.isEmpty()) {
        QImage transparent(size, QImage::Format_ARGB32_Premultiplied);
        transparent.fill(Qt::transparent);
        image->image_ = std::move(transparent);
    } else {
        // A null image still fills the optional, which keeps image() from trying to decode the
        // empty bytes.
        image->image_ = QImage();
    }
    return image;
}

const QImage& CachedImage::image() const {
    // Bytes that cannot be decoded give a null image, which is kept as well, so the decoding is
    // not tried again.
    if (!image_) image_ = QImage::fromData(bytes_);
    return *image_;
}

InternalImageCache& InternalImageCache::instance() {
    thread_local InternalImageCache cache(api::Backend::instance());
    return cache;
}

std::shared_ptr<const CachedImage> InternalImageCache::getCachedImage(const QString& path, QSize placeholderSize) {
    static const QString kPrefix = QStringLiteral("assets/");
    const QString key = path.startsWith(kPrefix) ? path.mid(kPrefix.size()) : path;
    if (auto it = images_.constFind(key); it != images_.constEnd()) return *it;

    auto bytes = backend_.game().getImageResource(key);
    // Empty bytes count as a failure because they are what marks a placeholder; stored, they would
    // block later fetches.
    if (!bytes || bytes->isEmpty()) {
        if (!reportedFailures_.contains(key)) {
            reportedFailures_.insert(key);
            qWarning().noquote() << "TideLurker: the picture" << key << "cannot be fetched:"
                                 << (bytes ? QStringLiteral("no bytes")
                                           : QString::fromStdString(bytes.error().message()));
        }
        return CachedImage::placeholder(placeholderSize);
    }
    auto image = std::make_shared<const CachedImage>(std::move(*bytes));
    images_.insert(key, image);
    return image;
}

}  // namespace tlk::helper
