// Sprites and sequenced animations of the tile-map kit. A sprite is an image
// of the image store, or a rectangle of one; an animation cuts its frames
// from one sheet whose frames lie side by side in one row (frame i is the
// rectangle at x = i × frame width, y = 0) and shows each for the step time.
// Both load their image through the image store when they are made.
//
// Threads: the GUI thread only.
#pragma once

#include "platform/tilekit/image_store.h"

#include <QPainter>
#include <QRectF>

#include <chrono>
#include <optional>

namespace tlk::platform::tilekit {

class Sprite {
public:
    // `source`: the part of the image to draw; none: all of it.
    Sprite(const QString& path, const ImageFetch& backendImageFetch, std::optional<QRectF> source = std::nullopt);

    // Draws into `target`; nothing when the image failed.
    void paint(QPainter& painter, const QRectF& target) const;
    bool loaded() const { return image_ != nullptr; }
    const QString& path() const { return path_; }

private:
    QString path_;
    const QPixmap* image_;
    QRectF source_;
};

class SpriteAnimation {
public:
    static constexpr double kDefaultStepTime = 0.1;

    // `stepTime` in seconds. A one-shot animation stops on its last frame.
    SpriteAnimation(const QString& path, int frames, const ImageFetch& backendImageFetch, double frameHeight,
                    double frameWidth, double stepTime = kDefaultStepTime, bool oneShot = false);

    // floor(elapsed ÷ step) mod frames; a one-shot animation's stays on the last.
    int frameAt(std::chrono::milliseconds elapsed) const;
    // Whether a one-shot animation has reached its last frame's end.
    bool finishedAt(std::chrono::milliseconds elapsed) const;
    QRectF frameRect(int frame) const;
    void paint(QPainter& painter, const QRectF& target, int frame) const;

    int frames() const { return frames_; }
    std::chrono::milliseconds stepTime() const { return step_; }
    bool oneShot() const { return oneShot_; }
    bool loaded() const { return image_ != nullptr; }
    const QString& path() const { return path_; }

private:
    QString path_;
    const QPixmap* image_;
    int frames_;
    QSizeF frame_;
    std::chrono::milliseconds step_;
    bool oneShot_;
};

}  // namespace tlk::platform::tilekit
