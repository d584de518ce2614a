/*
 * Runs the fishing button through two independent timers: one reopens the button by setting
 * fishCoolDownProvider back to true, the other moves the ring. A tap closes the provider first,
 * then restarts the ring, plays the sound and hands the session start to a worker, whose text
 * answer comes back to showCatch. There the answer is sorted by its content, from "null" through a
 * refusal to a decoded list. The provider belongs to the container and not to the button, so
 * readiness is shared state, while the ring's value lives in each button.
 */
#include "widgets/common_widgets/fish_button.h"

#include "helper/scheduler.h"
#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/backend/a_loop.h"
#include "models/backend/fishing_content_data.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/view_providers.h"
#include "notification_audio.h"
#include "api/fetch_data_api.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/common_dialogs.h"

#include <QDebug>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <numbers>

namespace tlk::widgets::common_widgets {

using namespace std::chrono_literals;

namespace {

// The grey ring's stroke spans radii 37.5 to 52.5. The green arc follows the 95-pixel area
// instead, at radius 47.5, so it reaches 55 and just fits the widget's half width of 55.5.
constexpr qreal kRingRadius = 45;
constexpr qreal kRingStroke = 15;
constexpr auto kAnimationTick = 100ms;
constexpr const char* kActivePicture = "assets/icons/fish-it-active.png";
constexpr const char* kDisabledPicture = "assets/icons/fish-it-disabled.png";
// The backend's 50-second guard; every other refusal is no cheat.
constexpr const char* kCheatRefusal = "you are running too fast, kill that cheat engine";

QString appString(const char* key) { return helper::StringHelper::instance().getAppString(key); }

}  // namespace

const QColor CustomTimerPainter::kBackground(0x9E, 0x9E, 0x9E, 0x40);
const QColor CustomTimerPainter::kGradientTop(0x7C, 0xE0, 0x5A);
const QColor CustomTimerPainter::kGradientBottom(0x1B, 0x8A, 0x3A);

// The value is the share of the cool-down still left, so the arc covers the rest: 0.25 gives a
// sweep of 270 degrees, passed to Qt as 4320. Values outside 0 to 1 are clamped.
void CustomTimerPainter::paint(QPainter& painter, QRectF area, double value) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = area.center();
    const QRectF ring(centre.x() - kRingRadius, centre.y() - kRingRadius, 2 * kRingRadius, 2 * kRingRadius);
    painter.setPen(QPen(kBackground, kRingStroke, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);
    const double sweep = (1.0 - std::clamp(value, 0.0, 1.0)) * 360.0;
    // With no sweep the arc is skipped, because the round caps could still leave a green dot at 12
    // o'clock.
    if (sweep > 0) {
        QLinearGradient green(area.topRight(), area.bottomLeft());
        green.setColorAt(0, kGradientTop);
        green.setColorAt(1, kGradientBottom);
        painter.setPen(QPen(QBrush(green), kRingStroke, Qt::SolidLine, Qt::RoundCap));
        // From 12 o'clock, counter-clockwise; Qt counts sixteenths of a
        // degree with positive angles counter-clockwise.
        painter.drawArc(area, 90 * 16, static_cast<int>(sweep * 16));
    }
    painter.restore();
}

FishButton::FishButton(QWidget* parent, frontend::GlobalStateContainer& container)
    : QWidget(parent), container_(container) {
    setObjectName("fishButton");
    // 95 plus 8 on both sides makes 111 pixels, which puts the 85-pixel picture at offset 13.
    setFixedSize(kFishButtonArea + 2 * kFishRingOverflow, kFishButtonArea + 2 * kFishRingOverflow);
    auto* holder = new QWidget;
    holder->setFixedSize(kFishPictureWidth, kFishPictureWidth);
    active_ = imageButton(kActivePicture, kFishPictureWidth, "fishActive", holder);
    disabled_ = imageButton(kDisabledPicture, kFishPictureWidth, "fishDisabled", holder);
    auto* tooltip = new ButtonTooltip("Start fishing", holder, this);
    tooltip->setObjectName("fishTooltip");
    tooltip->setFixedSize(kFishPictureWidth, kFishPictureWidth);
    tooltip->move((width() - kFishPictureWidth) / 2, (height() - kFishPictureWidth) / 2);
    // Both pictures lead to tap(), which decides by the provider and not by the picture that was
    // clicked.
    connect(active_, &QPushButton::clicked, this, [this] { tap(); });
    connect(disabled_, &QPushButton::clicked, this, [this] { tap(); });
    frontend::watch(container_.read(fishCoolDownProvider), this, [this] { refresh(); });
    // Redrawn with every snapshot, as the rest of the top bar is.
    connect(&container_.read(models::providers::game_data_provider::gameDataProvider),
            &frontend::ObservableBase::changed, this, [this] { update(); });
}

// The two pictures share one place in the holder, so exactly one of them may be visible at a time.
void FishButton::refresh() {
    const bool ready = container_.read(fishCoolDownProvider).value();
    active_->setVisible(ready);
    disabled_->setVisible(!ready);
    update();
}

void FishButton::setValue(double value) {
    // The early return saves a repaint when the ring would look the same.
    if (value == value_) return;
    value_ = value;
    update();
}

// The cool-down starts before the session is requested and isn't taken back when the start is
// refused or fails.
void FishButton::tap() {
    auto& ready = container_.read(fishCoolDownProvider);
    if (!ready.value()) return;
    // Closed before anything else happens, so that a second tap during the start returns at the
    // check above.
    ready.set(false);
    frontend::GlobalStateContainer* container = &container_;
    // The timer is bound to the provider's observable and captures the container, not the button.
    // If it hung on `this`, a button destroyed within the 60 seconds could leave the provider at
    // false.
    helper::Scheduler::instance().after(kFishCoolDown, &ready, [container] {
        container->read(fishCoolDownProvider).set(true);
    });
    catchFishes();
}

void FishButton::resetAnimation() {
    animationStart_ = helper::Scheduler::instance().now();
    setValue(1.0);
    // Only one chain of ticks may run. A reset during a running animation just moves the start
    // time, and the pending tick picks it up.
    if (!animating_) {
        animating_ = true;
        helper::Scheduler::instance().after(kAnimationTick, this, [this] { tick(); });
    }
}

void FishButton::tick() {
    const auto elapsed = helper::Scheduler::instance().now() - animationStart_;
    // Both durations become seconds in floating point, so the division keeps its fraction: 15
    // seconds after the tap, 1 - 15/60 leaves 0.75.
    const double left = 1.0 - std::chrono::duration<double>(elapsed) / std::chrono::duration<double>(kFishCoolDown);
    setValue(std::max(0.0, left));
    // The clamp above makes the last value exactly 0, so the full ring is drawn before the chain
    // ends. Clearing the flag lets the next reset start a new chain.
    if (value_ <= 0) {
        animating_ = false;
        return;
    }
    helper::Scheduler::instance().after(kAnimationTick, this, [this] { tick(); });
}

void FishButton::catchFishes() {
    resetAnimation();
    frontend::NotificationAudio::instance().playSound("fish_it.mp3");
    // The answer arrives later, when the button may be gone; the guarded pointer is then null and
    // the catch isn't shown.
    QPointer<FishButton> self(this);
    helper::ComputeHelper::computeOperation(this, {QString()}, &getFishItems, [self](Result<QString> answer) {
        // A failed worker shows nothing; the cool-down runs its course.
        if (!answer) {
            qWarning().noquote() << "TideLurker: fishing start:" << QString::fromStdString(answer.error().message());
            return;
        }
        if (self) self->showCatch(*answer);
    });
}

// The order of the checks matters: "null" and refusals are answers too, and must be caught before
// the text is decoded as a catch.
void FishButton::showCatch(const QString& answer) {
    namespace fc = models::backend::fishing_content_data;
    QWidget* context = window();
    if (answer == "null") {
        showInfoDialog(context, appString("fish_dialog_no_fish_header"),
                       appString("fish_dialog_no_fish_message_line1") + "\n" +
                           appString("fish_dialog_no_fish_message_line2"));
        return;
    }
    if (answer.contains("errorDescription")) {
        const auto envelope = models::backend::a_loop::aLoopFromJson(answer.toStdString());
        const std::string refusal = envelope ? envelope->errorDescription.value_or(std::string()) : std::string();
        // A refusal that can't be decoded or has no text leaves nothing to show, so it is only
        // logged.
        if (!envelope || refusal.empty()) {
            qWarning().noquote() << "TideLurker: fishing start answered" << answer;
            return;
        }
        // The backend has refused the start already; the game goes on.
        const QString title = refusal.find(kCheatRefusal) != std::string::npos ? QString("Cheat engine detected")
                                                                               : appString("error_dialog_header");
        showInfoDialog(context, title, QString::fromStdString(refusal));
        return;
    }
    const auto catches = fc::fishingContentFromJson(answer.toStdString());
    if (!catches) {
        qWarning().noquote() << "TideLurker: the catch does not decode:"
                             << QString::fromStdString(catches.error().message());
        return;
    }
    // A lone entry whose isObtainable is false or missing is a special event. Two or more entries,
    // or one obtainable entry, go on to the fishing dialog.
    if (catches->size() == 1 && !catches->front().isObtainable.value_or(false)) {
        const fc::FishingContent& event = catches->front();
        const QString description =
            QString::fromStdString(event.eventDescription.value_or(std::string()))
                .replace("#XP#", "XP: " + QString::number(event.xpValue.value_or(0)));
        showEventDialog(context, QString::fromStdString(event.eventLabel.value_or(std::string())), description,
                        QString::fromStdString(event.eventImageUrl.value_or(std::string())));
        return;
    }
    // The fishing dialog opens as an overlay on the window's host; once it
    // closes, the inventory it was showing is reloaded.
    DialogHost& host = DialogHost::of(context);
    // The dialog is opened through the registry, so it is found by comparing the host's list
    // before and after. If the last dialog was there before, no new one is on top and nothing gets
    // connected.
    const QList<OverlayDialog*> before = host.dialogs();
    frontend::LaterScreens::instance().openDialog(frontend::LaterScreens::kFishingDialog, context, {answer});
    const QList<OverlayDialog*> after = host.dialogs();
    if (after.isEmpty() || before.contains(after.last())) return;
    frontend::GlobalStateContainer* container = &container_;
    // Captures the container alone, so the reload doesn't depend on this button still existing.
    // The location is read at closing time and so follows changes made while the dialog was open.
    connect(after.last(), &OverlayDialog::closed, [container] {
        const QString location = container->read(models::providers::view_providers::prevInventoryLocationProvider).value();
        if (auto loaded = api::FetchDataApi(*container).getInventoryData(location); !loaded)
            qWarning().noquote() << "TideLurker: inventory reload:" << QString::fromStdString(loaded.error().message());
    });
}

void FishButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CustomTimerPainter().paint(painter, QRectF(kFishRingOverflow, kFishRingOverflow, kFishButtonArea, kFishButtonArea),
                               value_);
}

}  // namespace tlk::widgets::common_widgets
