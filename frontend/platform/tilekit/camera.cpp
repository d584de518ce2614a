/*
 * Computes position and zoom from the clock on each reading while a move runs, and from the stored
 * fields otherwise. Every change first goes through stop, which writes the current point into
 * those fields.
 */
#include "platform/tilekit/camera.h"

#include <algorithm>
#include <cmath>

namespace tlk::platform::tilekit {

double Camera::progress() const {
    // A duration of zero or less counts as finished, which also avoids dividing by zero.
    if (!move_ || move_->duration.count() <= 0) return 1;
    return std::clamp(double((clock_() - move_->start).count()) / double(move_->duration.count()), 0.0, 1.0);
}

QPointF Camera::position() const {
    if (!move_) return position_;
    return move_->from + (move_->to - move_->from) * progress();
}

double Camera::zoom() const {
    if (!move_) return zoom_;
    return move_->fromZoom + (move_->toZoom - move_->fromZoom) * progress();
}

void Camera::stop() {
    if (!move_) return;
    position_ = position();
    zoom_ = zoom();
    // The hook is taken out before reset destroys it and runs last, when the camera already stands
    // still.
    auto done = std::move(move_->done);
    move_.reset();
    if (done) done();
}

void Camera::setPosition(QPointF position) {
    stop();
    position_ = position;
}

void Camera::setZoom(double zoom) {
    if (!(zoom > 0) || !std::isfinite(zoom)) return;
    stop();
    zoom_ = zoom;
}

void Camera::moveTo(QPointF position, double zoom, std::chrono::milliseconds duration, std::function<void()> done) {
    stop();
    if (!(zoom > 0) || !std::isfinite(zoom)) zoom = zoom_;
    move_ = Move{position_, position, zoom_, zoom, clock_(), duration, std::move(done)};
    settle();
}

void Camera::settle() {
    if (move_ && progress() >= 1) stop();
}

}  // namespace tlk::platform::tilekit
