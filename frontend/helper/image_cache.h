// InternalImageCache: the frontend's pictures, fetched from the backend's
// asset export once per path and kept for the life of the process. Screens
// ask on every rebuild, so a hit is one hash lookup and yields the very same
// image object.
//
// A picture keeps its encoded bytes and is decoded on first draw; animated
// pictures hand their bytes to QMovie instead.
//
// Threads: one cache per thread (the GUI thread in practice).
#pragma once

#include "api/backend.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace tlk::helper {

class CachedImage {
public:
    explicit CachedImage(QByteArray encoded) : bytes_(std::move(encoded)) {}
    // A transparent picture of `size` (none when the size is not known),
    // shown in place of one that cannot be fetched.
    static std::shared_ptr<const CachedImage> placeholder(QSize size);

    // The encoded file bytes as the backend served them; empty for a
    // placeholder.
    const QByteArray& bytes() const { return bytes_; }
    bool isPlaceholder() const { return bytes_.isEmpty(); }
    // The decoded picture, at scale 1; decoded on the first call.
    const QImage& image() const;

private:
    QByteArray bytes_;
    mutable std::optional<QImage> image_;
};

class InternalImageCache {
public:
    // The calling thread's cache, filled through the process's facade.
    static InternalImageCache& instance();

    explicit InternalImageCache(api::Backend& backend) : backend_(backend) {}

    // The picture of an asset path; a leading "assets/" is dropped, so
    // "assets/icons/chat.png" and "icons/chat.png" share one entry. A picture
    // that cannot be fetched gives a placeholder of `placeholderSize`, is not
    // kept (the next request asks again) and is logged once per path.
    std::shared_ptr<const CachedImage> getCachedImage(const QString& path, QSize placeholderSize = QSize());

private:
    api::Backend& backend_;
    QHash<QString, std::shared_ptr<const CachedImage>> images_;
    QSet<QString> reportedFailures_;
};

}  // namespace tlk::helper
