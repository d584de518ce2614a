/*
 * Builds the button, box and bar that the top bar's panels share, and paints the box and the bar
 * by hand. Pictures come from the shared image cache: once when a StatBox is built, and again when
 * a button is given a different path. In ProgressBarView, setState() stores the target, the
 * animation moves shown_ towards it, and paintEvent() draws the fill from shown_.
 */
#include "widgets/navigation/stat_widgets.h"

#include "helper/image_cache.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace tlk::widgets::navigation {

namespace {

// Dynamic property in which a button remembers its last path. Before the first call it reads as an
// empty string.
constexpr const char* kShownPath = "tlkPicturePath";

QImage picture(const QString& path) { return helper::InternalImageCache::instance().getCachedImage(path)->image(); }

}  // namespace

QPushButton* pictureButton(const QString& objectName, QSize size) {
    auto* button = new QPushButton;
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
    button->setFixedSize(size);
    button->setIconSize(size);
    return button;
}

void setButtonPicture(QPushButton* button, const QString& path) {
    if (button->property(kShownPath).toString() == path) return;
    button->setProperty(kShownPath, path);
    const QImage image = picture(path);
    // Drawn at twice the size for high-density screens.
    button->setIcon(image.isNull() ? QIcon()
                                   : QIcon(QPixmap::fromImage(image.scaled(button->iconSize() * 2, Qt::KeepAspectRatio,
                                                                           Qt::SmoothTransformation))));
}

StatBox::StatBox(const QString& picturePath, QWidget* content, const QString& objectName, QWidget* parent)
    : QWidget(parent), picture_(picture(picturePath)) {
    setObjectName(objectName);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPicture + 4, 2, 6, 2);
    layout->addWidget(content);
}

void StatBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 80));
    // The plate starts at half the picture's width, 11 of 22 pixels, so the picture overhangs its
    // left edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(kPicture / 2.0, 0.5, -0.5, -0.5), 8, 8);
    if (!picture_.isNull()) p.drawImage(QRectF(0, 0, kPicture, kPicture), picture_);
}

ProgressBarView::ProgressBarView(const QString& objectName, QWidget* parent) : QWidget(parent) {
    setObjectName(objectName);
    setFixedHeight(kHeight);
    animation_.setDuration(kAnimationMs);
    animation_.setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toDouble();
        update();
    });
}

void ProgressBarView::setState(double fraction, const QString& label, QColor colour) {
    // NaN is caught first because std::clamp would pass it through, and a NaN target never
    // compares equal.
    fraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    if (label != label_ || colour != colour_) {
        label_ = label;
        colour_ = colour;
        update();
    }
    // Compared with the target, not with shown_, so a refresh repeating the same value leaves a
    // running animation alone. first_ lets an initial 0 through although target_ already starts at
    // 0.
    if (fraction == target_ && !first_) return;
    target_ = fraction;
    if (first_) {
        first_ = false;
        shown_ = fraction;
        update();
        return;
    }
    // Starting from the drawn fill avoids a jump: a bar on its way from 0.2 to 0.6 that gets 0.3
    // while at 0.5 runs back from 0.5.
    animation_.stop();
    animation_.setStartValue(shown_);
    animation_.setEndValue(fraction);
    animation_.start();
}

void ProgressBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = frame.height() / 2;
    p.setPen(Qt::NoPen);
    // A dark groove: the white label reads on it over the top bar's teal.
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawRoundedRect(frame, radius, radius);
    if (shown_ > 0) {
        // The fill is a plain rectangle cut to the groove's outline, so even a narrow fill follows
        // the round end.
        QPainterPath clip;
        clip.addRoundedRect(frame, radius, radius);
        p.setClipPath(clip);
        p.setBrush(colour_);
        p.drawRect(QRectF(frame.left(), frame.top(), frame.width() * shown_, frame.height()));
        p.setClipping(false);
    }
    QFont font = p.font();
    font.setPixelSize(height() - 4);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, label_);
}

}  // namespace tlk::widgets::navigation
