// FishButton: the top bar's first control and the only way to start a
// fishing session. A tap plays the fishing sound, starts the session in a
// worker behind the wait dialog and shows what it brought: nothing, one
// special event, or the catch in the fishing dialog. The button then cools
// down for 60 seconds while a ring around it fills up again.
//
// A refused start (the backend's 50-second guard, a session still holding
// its catch) is shown and the game goes on; only the 50-second guard is
// called a cheat.
//
// Threads: the GUI thread only; the session start runs in a worker.
#pragma once

#include "global_state_container.h"
#include "helper/compute_helper.h"
#include "observable.h"

#include <QWidget>

#include <chrono>

class QPushButton;

namespace tlk::widgets::common_widgets {

inline constexpr int kFishButtonArea = 95;
// The ring's stroke reaches past the 95 by 95 area; the widget leaves it
// room on every side so that it is not cut off.
inline constexpr int kFishRingOverflow = 8;
inline constexpr int kFishPictureWidth = 85;
inline constexpr std::chrono::seconds kFishCoolDown{60};

// True while the button may be pressed; process-wide, so the cool-down
// outlasts a rebuilt top bar.
inline const frontend::Provider<frontend::Observable<bool>> fishCoolDownProvider{"fishCoolDownProvider",
                                                                                 &frontend::makeValue<bool, true>};

// Draws the cool-down ring for the controller's value v around `area`: full
// at 0, empty at 1.
class CustomTimerPainter {
public:
    static const QColor kBackground;
    static const QColor kGradientTop;
    static const QColor kGradientBottom;

    void paint(QPainter& painter, QRectF area, double value) const;
};

class FishButton : public QWidget {
public:
    explicit FishButton(QWidget* parent = nullptr,
                        frontend::GlobalStateContainer& container = frontend::globalStateContainer());

    // The cool-down controller's value: 1 right after a tap, back to 0 over
    // 60 seconds.
    double value() const { return value_; }
    // Shows the ring at `value` (screenshots).
    void setValue(double value);

    // The tap: nothing while cooling down.
    void tap();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void catchFishes();
    void showCatch(const QString& answer);
    void resetAnimation();
    void tick();
    void refresh();

    frontend::GlobalStateContainer& container_;
    QPushButton* active_;
    QPushButton* disabled_;
    double value_ = 0;
    std::chrono::milliseconds animationStart_{0};
    bool animating_ = false;
};

// The worker function: the answer of the session start; the message is
// ignored.
inline Result<QString> getFishItems(const QStringList& message) { return helper::sessionStartWorker(message); }

}  // namespace tlk::widgets::common_widgets
