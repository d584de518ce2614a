/*
 * Draws still images and frame strips from pixmaps that the image store hands out and these
 * classes do not own. The constructors load the image once; after that a caller turns elapsed time
 * into a frame index with frameAt and gives that index to paint, so neither class keeps a clock.
 */
#include "platform/tilekit/sprite.h"

#include <algorithm>
#include <cmath>

namespace tlk::platform::tilekit {

Sprite::Sprite(const QString& path, const ImageFetch& backendImageFetch, std::optional<QRectF> source)
    : path_(path), image_(ImageStore::instance().load(path, backendImageFetch)) {
    // With neither a source nor an image, source_ stays empty, and paint never gets to use it.
    if (source) source_ = *source;
    else if (image_) source_ = QRectF(image_->rect());
}

void Sprite::paint(QPainter& painter, const QRectF& target) const {
    if (image_) painter.drawPixmap(target, *image_, source_);
}

SpriteAnimation::SpriteAnimation(const QString& path, int frames, const ImageFetch& backendImageFetch,
                                 double frameHeight, double frameWidth, double stepTime, bool oneShot)
    : path_(path),
      image_(ImageStore::instance().load(path, backendImageFetch)),
      frames_(std::max(frames, 1)),
      frame_(frameWidth, frameHeight),
      // Whole milliseconds: 0.3 ÷ 0.1 in floating point is just under 3.
      step_(std::max<long long>(std::llround(stepTime * 1000), 1)),
      oneShot_(oneShot) {}

int SpriteAnimation::frameAt(std::chrono::milliseconds elapsed) const {
    // Negative time counts as zero. With 100 ms steps and 4 frames, 950 ms is step 9: frame 1 when
    // looping, frame 3 for a one-shot.
    const long long step = std::max<long long>(elapsed.count(), 0) / step_.count();
    return oneShot_ ? int(std::min<long long>(step, frames_ - 1)) : int(step % frames_);
}

bool SpriteAnimation::finishedAt(std::chrono::milliseconds elapsed) const {
    return oneShot_ && elapsed >= step_ * frames_;
}

QRectF SpriteAnimation::frameRect(int frame) const { return QRectF(QPointF(frame * frame_.width(), 0), frame_); }

void SpriteAnimation::paint(QPainter& painter, const QRectF& target, int frame) const {
    if (image_) painter.drawPixmap(target, *image_, frameRect(frame));
}

}  // namespace tlk::platform::tilekit
