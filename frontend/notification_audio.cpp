/*
 * Passes sound requests to the backend's game interface, at once or through the scheduler. Only
 * playSound consults the stored volume; the other calls send what they are given.
 */
#include "notification_audio.h"

#include "backgroundaudio.h"
#include "helper/scheduler.h"

namespace tlk::frontend {

NotificationAudio& NotificationAudio::instance() {
    // Never destroyed: a QObject must not outlive the application object.
    static auto* player = new NotificationAudio(
        api::Backend::instance(), globalStateContainer().read(models::providers::preferences::sharedPrefsProvider));
    return *player;
}

// Sends the stored level once at creation; if the preferences are not open yet, that is the
// default of 0.8.
NotificationAudio::NotificationAudio(api::Backend& backend, models::providers::preferences::Preferences& preferences)
    : backend_(backend), preferences_(preferences) {
    (void)backend_.game().setVolume(soundLevel(preferences_.volume()));
}

void NotificationAudio::playSound(const QString& name, std::chrono::milliseconds delay) {
    const double volume = preferences_.volume();
    if (volume == 0) return;
    // Level and path are captured now, so a later change of volume or prefix does not alter a
    // sound already waiting.
    auto send = [this, level = soundLevel(volume), path = prefix_ + name] {
        (void)backend_.game().setVolume(level);
        (void)backend_.game().playSound(path);
    };
    if (delay.count() <= 0)
        send();
    else
        helper::Scheduler::instance().after(delay, this, send);
}

void NotificationAudio::loadFile(const QString& name) { (void)backend_.game().playSound(prefix_ + name); }

void NotificationAudio::setVolume(double volume) { (void)backend_.game().setVolume(soundLevel(volume)); }

void NotificationAudio::stopAudio() { (void)backend_.game().stopSound(); }

}  // namespace tlk::frontend
