// SplashScreen: the first thing the window shows, from the start until every
// start-up view is loaded: the start-up animation ("splash" of
// "animations/splash.flr"), filling the screen and centred, over a plasma of
// soft green particles on a blue field, with a mute button at the top right
// for the background sound.
//
// Every frame is computed from the clock it is given, so a fixed clock
// draws the same picture every time. It animates at about 60 frames per
// second while it is shown and stops when hidden. An animation that cannot
// be read is logged once; the plasma and the button go on without it.
//
// The mute state is the stored `volume` (0 is muted) with `lastVolume` to
// come back to, the same values the settings page shows.
//
// Threads: the GUI thread only.
#pragma once

#include "api/backend.h"
#include "backgroundaudio.h"
#include "helper/flr_animation.h"
#include "models/providers/preferences.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QPushButton;

namespace tlk::widgets::pages {

enum class VolumeIcon { VolumeDown, VolumeOff };

// The toolkit-style speaker icons of the mute button, drawn at `size` in
// `color`.
QPixmap volumeIconPixmap(VolumeIcon icon, int size, QColor color, qreal devicePixelRatio = 1);

class SplashScreen : public QWidget {
public:
    using Clock = std::function<std::chrono::milliseconds()>;

    static constexpr std::chrono::milliseconds kPlasmaCycle{30612};
    static constexpr std::chrono::milliseconds kFrameInterval{16};
    static constexpr int kParticles = 20;
    static constexpr int kMuteIconSize = 50;
    static constexpr int kMuteMargin = 20;

    // `clock` gives the time of each frame; the time since the screen was
    // made when none is given.
    SplashScreen(frontend::BackgroundAudio& audio, models::providers::preferences::Preferences& preferences,
                 Clock clock = {}, api::Backend& backend = api::Backend::instance(), QWidget* parent = nullptr);

    VolumeIcon volumeIcon() const { return volumeIcon_; }
    bool hasAnimation() const { return animation_ != nullptr; }
    bool isAnimating() const { return frameTimer_.isActive(); }

    // Draws the background and the animation at time `t` into `target`.
    void paintFrame(QPainter& painter, const QRect& target, std::chrono::milliseconds t);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void toggleMute();
    void showVolumeIcon(VolumeIcon icon);
    void paintPlasma(QPainter& painter, const QRect& target, std::chrono::milliseconds t);

    frontend::BackgroundAudio& audio_;
    models::providers::preferences::Preferences& preferences_;
    Clock clock_;
    frontend::helper::FlrDocument document_;
    std::unique_ptr<frontend::helper::FlrSpritePainter> animation_;
    VolumeIcon volumeIcon_;
    QPushButton* muteButton_;
    QTimer frameTimer_;
    QImage plasma_;  // the plasma is drawn small and scaled up: it is all soft
};

}  // namespace tlk::widgets::pages
