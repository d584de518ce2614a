// The two sound players. The frontend plays nothing itself: both translate
// the volume preference and the game's events into the backend's sound
// exports. A backend level is the volume (0 to 1) times 100, truncated.
//
// BackgroundAudio plays the start-up screen's background sound and serves
// the volume and mute controls; NotificationAudio (notification_audio.h)
// plays the short sounds of game events. Creating either sets the backend
// level from the stored volume once. Neither looks at the exports' answers.
//
// Threads: the GUI thread only.
#pragma once

#include "api/backend.h"
#include "models/providers/preferences.h"

namespace tlk::frontend {

// The backend level of a volume.
int soundLevel(double volume);

class BackgroundAudio {
public:
    // The process's player, made on first use.
    static BackgroundAudio& instance();

    BackgroundAudio(api::Backend& backend, models::providers::preferences::Preferences& preferences);

    // Plays the background sound once.
    void loadFile();
    // Sets the backend level. Muting (exactly 0) first keeps the volume to
    // come back to as `lastVolume`: the stored volume, or 0.1 when that is 0
    // too. The new volume itself is stored by the caller.
    void setVolume(double volume);
    void stopAudio();

private:
    api::Backend& backend_;
    models::providers::preferences::Preferences& preferences_;
};

}  // namespace tlk::frontend
