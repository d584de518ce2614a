// NotificationAudio: the sounds of game events (see backgroundaudio.h). Each
// event sound is preceded by the level of the stored volume, so it plays at
// that volume even after the backend has reset its output; with the volume
// at 0 nothing at all is sent.
//
// Threads: the GUI thread only; delayed sounds are sent later on it.
#pragma once

#include "api/backend.h"
#include "models/providers/preferences.h"

#include <QObject>

#include <chrono>

namespace tlk::frontend {

class NotificationAudio : public QObject {
public:
    static NotificationAudio& instance();

    NotificationAudio(api::Backend& backend, models::providers::preferences::Preferences& preferences);

    // The folder of the sounds; the entry sets "audio/" at start-up.
    void setPrefix(const QString& prefix) { prefix_ = prefix; }
    const QString& prefix() const { return prefix_; }

    // Reads the volume now; unless it is 0, sends its level and then the
    // sound after `delay`.
    void playSound(const QString& name, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void loadFile(const QString& name);
    void setVolume(double volume);
    void stopAudio();

private:
    api::Backend& backend_;
    models::providers::preferences::Preferences& preferences_;
    QString prefix_;
};

}  // namespace tlk::frontend
