/*
 * Forwards play, stop and volume requests to the backend's game exports, and uses the stored
 * preferences for the starting level and for unmuting.
 */
#include "backgroundaudio.h"

#include <cmath>

namespace tlk::frontend {

// Cuts towards zero: 0.559 gives 55, and a volume below 0.01 gives 0.
int soundLevel(double volume) { return static_cast<int>(std::trunc(volume * 100)); }

BackgroundAudio& BackgroundAudio::instance() {
    static BackgroundAudio player(api::Backend::instance(),
                                  globalStateContainer().read(models::providers::preferences::sharedPrefsProvider));
    return player;
}

BackgroundAudio::BackgroundAudio(api::Backend& backend, models::providers::preferences::Preferences& preferences)
    : backend_(backend), preferences_(preferences) {
    (void)backend_.game().setVolume(soundLevel(preferences_.volume()));
}

void BackgroundAudio::loadFile() { (void)backend_.game().playSound("audio/lake_sound.mp3"); }

void BackgroundAudio::setVolume(double volume) {
    if (volume == 0) {
        // Callers must store the 0 after this call, or 0.1 would replace the real volume here.
        double stored = preferences_.volume();
        preferences_.setLastVolume(stored != 0 ? stored : 0.1);
    }
    (void)backend_.game().setVolume(soundLevel(volume));
}

void BackgroundAudio::stopAudio() { (void)backend_.game().stopSound(); }

}  // namespace tlk::frontend
