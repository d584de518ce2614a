/*
 * Paints the start-up screen: a plasma of moving glows with the parsed animation over it, both
 * computed from the clock for each frame. The frame timer only asks for a repaint; paintEvent then
 * reads the clock and paintFrame draws the two layers in order. A failed load leaves animation_
 * null, which paintFrame checks. A click on the mute button changes the audio, the stored volume
 * and the icon together, and the stored volume decides which way it goes.
 */
#include "widgets/pages/splash_screen.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>

#include <array>
#include <cstdint>
#include <cmath>
#include <numbers>

namespace tlk::widgets::pages {

namespace {

using std::chrono::milliseconds;
using frontend::helper::parseFlr;

constexpr const char* kAnimationPath = "animations/splash.flr";
constexpr const char* kAnimationName = "splash";
// The plasma is drawn at this fraction of the screen and scaled up.
constexpr int kPlasmaScale = 4;

const QColor kFieldTop(0x08, 0x2E, 0x78);
const QColor kFieldBottom(0x0B, 0x4F, 0xA8);
const QColor kParticle(0x3C, 0xDC, 0x78);

// One particle's path: a slow ellipse about its home, whole turns per cycle
// so that the cycle repeats without a jump.
struct Particle {
    double x, y;          // home, as fractions of the screen
    double dx, dy;        // reach, as fractions of the screen
    int turnsX, turnsY;   // turns per cycle
    double phaseX, phaseY;
    double radius;        // as a fraction of the screen's larger side
    double alpha;         // 0..1 at the centre
};

// Each particle takes ten draws in this fixed order, one statement each; moving a line or adding a
// draw changes the picture from there on.
std::array<Particle, SplashScreen::kParticles> makeParticles() {
    std::array<Particle, SplashScreen::kParticles> out{};
    // A fixed little generator: the same plasma on every machine.
    std::uint32_t state = 0x7E1DA5u;
    auto next = [&state] {
        // The unsigned state wraps at 32 bits by definition. Dropping its low 8 bits leaves 24, so
        // the result starts at 0 and stays below 1: a state of 0x80000000 gives 0.5.
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    for (Particle& p : out) {
        p.x = next();
        p.y = next();
        p.dx = 0.08 + 0.17 * next();
        p.dy = 0.06 + 0.14 * next();
        // As next() stays below 1, this gives 1, 2 or 3: 0.7 * 3 is 2.1, cut to 2, plus 1 is 3.
        p.turnsX = 1 + static_cast<int>(next() * 3);
        p.turnsY = 1 + static_cast<int>(next() * 3);
        p.phaseX = next();
        p.phaseY = next();
        p.radius = 0.10 + 0.14 * next();
        p.alpha = 0.25 + 0.30 * next();
    }
    return out;
}

const std::array<Particle, SplashScreen::kParticles>& particles() {
    static const auto table = makeParticles();
    return table;
}

// Fills with the painter's pen colour, so the pen must be set first. Points are fractions of `s`:
// at 50 the speaker spans x 5 to 25 and y 8.5 to 41.5.
void drawSpeaker(QPainter& p, double s) {
    QPainterPath body;
    body.moveTo(0.10 * s, 0.38 * s);
    body.lineTo(0.28 * s, 0.38 * s);
    body.lineTo(0.50 * s, 0.17 * s);
    body.lineTo(0.50 * s, 0.83 * s);
    body.lineTo(0.28 * s, 0.62 * s);
    body.lineTo(0.10 * s, 0.62 * s);
    body.closeSubpath();
    p.fillPath(body, p.pen().color());
}

}  // namespace

QPixmap volumeIconPixmap(VolumeIcon icon, int size, QColor color, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    // With the ratio set before the painter opens, drawing stays in logical units: size 50 at
    // ratio 2 is a 100-pixel pixmap still addressed as 0 to 50.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QPen pen(color, 0.08 * s, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    drawSpeaker(p, s);
    p.setBrush(Qt::NoBrush);
    // One wave: the lower of the toolkit's volume levels.
    p.drawArc(QRectF(0.36 * s, 0.32 * s, 0.36 * s, 0.36 * s), -55 * 16, 110 * 16);
    if (icon == VolumeIcon::VolumeOff) {
        // The slash, with a gap cut around it so it reads over the speaker.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        // Clear mode removes what it covers whatever the pen's colour. At size 50 the cut is 9
        // wide and the slash 4, which leaves a gap of 2.5 on each side.
        p.setPen(QPen(Qt::transparent, 0.18 * s, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0.14 * s, 0.12 * s), QPointF(0.86 * s, 0.88 * s));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(pen);
        p.drawLine(QPointF(0.14 * s, 0.12 * s), QPointF(0.86 * s, 0.88 * s));
    }
    return pixmap;
}

SplashScreen::SplashScreen(frontend::BackgroundAudio& audio, models::providers::preferences::Preferences& preferences,
                           Clock clock, api::Backend& backend, QWidget* parent)
    : QWidget(parent),
      audio_(audio),
      preferences_(preferences),
      clock_(std::move(clock)),
      volumeIcon_(preferences.volume() == 0 ? VolumeIcon::VolumeOff : VolumeIcon::VolumeDown),
      muteButton_(new QPushButton(this)) {
    setObjectName("splashScreen");
    if (!clock_) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        clock_ = [started] { return milliseconds(started->elapsed()); };
    }

    auto bytes = backend.game().getImageResource(kAnimationPath);
    auto document =
        bytes ? parseFlr(*bytes, kAnimationName) : Result<frontend::helper::FlrDocument>(fail(bytes.error()));
    if (document) {
        document_ = std::move(*document);
        animation_ = std::make_unique<frontend::helper::FlrSpritePainter>(document_, *document_.find(kAnimationName));
    } else {
        qWarning().noquote() << "TideLurker: the start-up animation cannot be shown:"
                             << QString::fromStdString(document.error().message());
    }

    muteButton_->setObjectName("muteButton");
    muteButton_->setFlat(true);
    muteButton_->setCursor(Qt::PointingHandCursor);
    muteButton_->setFocusPolicy(Qt::NoFocus);
    muteButton_->setFixedSize(kMuteIconSize, kMuteIconSize);
    muteButton_->setIconSize(QSize(kMuteIconSize, kMuteIconSize));
    muteButton_->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
    connect(muteButton_, &QPushButton::clicked, this, [this] { toggleMute(); });
    showVolumeIcon(volumeIcon_);

    frameTimer_.setInterval(kFrameInterval);
    connect(&frameTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void SplashScreen::toggleMute() {
    // The stored volume is asked, not volumeIcon_, so a change made elsewhere in the preferences
    // counts at the next click.
    if (preferences_.volume() != 0) {
        audio_.setVolume(0);
        preferences_.setVolume(0);
        showVolumeIcon(VolumeIcon::VolumeOff);
    } else {
        double last = preferences_.lastVolume();
        audio_.setVolume(last);
        preferences_.setVolume(last);
        showVolumeIcon(VolumeIcon::VolumeDown);
    }
    update();
}

void SplashScreen::showVolumeIcon(VolumeIcon icon) {
    volumeIcon_ = icon;
    muteButton_->setIcon(QIcon(volumeIconPixmap(icon, kMuteIconSize, Qt::white, devicePixelRatioF())));
    muteButton_->setAccessibleName(icon == VolumeIcon::VolumeOff ? "volume off" : "volume down");
}

void SplashScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout holds the button, so each resize places it again: at a width of 800 its x is 800 -
    // 50 - 20 = 730.
    muteButton_->move(width() - kMuteIconSize - kMuteMargin, kMuteMargin);
}

void SplashScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    frameTimer_.start();
}

void SplashScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only the repaints stop here. The built-in clock runs on, so a screen shown again continues
    // at the present time, not where it was hidden.
    frameTimer_.stop();
}

void SplashScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintFrame(painter, rect(), clock_());
}

void SplashScreen::paintFrame(QPainter& painter, const QRect& target, milliseconds t) {
    paintPlasma(painter, target, t);
    if (animation_) animation_->paint(painter, target, static_cast<double>(t.count()));
}

void SplashScreen::paintPlasma(QPainter& painter, const QRect& target, milliseconds t) {
    if (target.isEmpty()) return;
    // Rounded up, so a partial block still gets a pixel: a width of 801 gives 201.
    const QSize small((target.width() + kPlasmaScale - 1) / kPlasmaScale,
                      (target.height() + kPlasmaScale - 1) / kPlasmaScale);
    if (plasma_.size() != small) plasma_ = QImage(small, QImage::Format_ARGB32_Premultiplied);

    QPainter p(&plasma_);
    QLinearGradient field(0, 0, 0, small.height());
    field.setColorAt(0, kFieldTop);
    field.setColorAt(1, kFieldBottom);
    // The opaque field covers the previous frame, or the undefined pixels of a new image. It must
    // come before the switch to Plus, which would add onto the old picture and brighten it frame
    // by frame.
    p.fillRect(plasma_.rect(), field);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setCompositionMode(QPainter::CompositionMode_Plus);

    // The position in the cycle, from 0 to just below 1: at 45918 ms the remainder is 15306, which
    // gives 0.5.
    const double cycle = std::fmod(static_cast<double>(t.count()), static_cast<double>(kPlasmaCycle.count())) /
                         static_cast<double>(kPlasmaCycle.count());
    const double tau = 2 * std::numbers::pi;
    const double w = small.width(), h = small.height(), side = std::max(w, h);
    for (const Particle& q : particles()) {
        QPointF centre(w * (q.x + q.dx * std::sin(tau * (q.turnsX * cycle + q.phaseX))),
                       h * (q.y + q.dy * std::cos(tau * (q.turnsY * cycle + q.phaseY))));
        double radius = side * q.radius;
        QRadialGradient glow(centre, radius);
        QColor core = kParticle;
        core.setAlphaF(static_cast<float>(q.alpha));
        QColor rim = kParticle;
        rim.setAlpha(0);
        glow.setColorAt(0, core);
        glow.setColorAt(1, rim);
        p.setBrush(glow);
        p.drawEllipse(centre, radius, radius);
    }
    p.end();

    // Keeps the scaling hint from reaching the animation, which paintFrame draws next with the
    // same painter.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, plasma_);
    painter.restore();
}

}  // namespace tlk::widgets::pages
