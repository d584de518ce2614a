/*
 * Loads a picture through the image cache, fixes the button's size from its proportions and paints
 * it over the whole button.
 */
#include "widgets/common_widgets/image_button.h"

#include "helper/image_cache.h"

#include <QPainter>

namespace tlk::widgets::common_widgets {

QSize imageSizeAtWidth(const QImage& image, int width) {
    // A missing picture gives a square, so the button keeps a click area even though nothing is
    // painted.
    if (image.isNull() || image.width() == 0) return {width, width};
    // Multiplying as double keeps the fraction for rounding: at width 85, a picture of 170 by 200
    // becomes 85 by 100.
    return {width, static_cast<int>(std::lround(static_cast<double>(width) * image.height() / image.width()))};
}

ImageButton::ImageButton(const QString& imagePath, int width, QWidget* parent)
    : QAbstractButton(parent), width_(width) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setImage(imagePath);
}

void ImageButton::setImage(const QString& imagePath) {
    path_ = imagePath;
    image_ = helper::InternalImageCache::instance().getCachedImage(imagePath, QSize(width_, width_))->image();
    // Recomputed for each picture, because a new one may have another shape and so another height.
    setFixedSize(imageSizeAtWidth(image_, width_));
    update();
}

QSize ImageButton::sizeHint() const { return imageSizeAtWidth(image_, width_); }

void ImageButton::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), image_);
}

}  // namespace tlk::widgets::common_widgets
