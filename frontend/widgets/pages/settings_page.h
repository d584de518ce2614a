// SettingsPage: the page of the top bar's settings entry. Three sections of
// tiles: the player (user name, avatar picture, auto-release settings), the
// sound (mute switch, volume slider) and "About" (the guide, the wallet's
// recovery words and addresses after the pass phrase is asked again, quick
// battles). It keeps no state of its own beyond the slider's position: it
// reads and writes the preferences, and its labels follow the preferences,
// the latest snapshot and the slider in place.
//
// A wallet query that fails or finds no row is shown (the error, or "No
// wallet data found."), never drawn from a missing row.
//
// Threads: the GUI thread only; M92, M94, M36, M17 and M32 are called on it.
#pragma once

#include "api/backend.h"
#include "backgroundaudio.h"
#include "global_state_container.h"
#include "models/providers/preferences.h"
#include "observable.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QSlider;

namespace tlk::widgets::pages {

// The volume slider's position divided by 100; it takes the stored volume
// on first use and then changes only through the slider.
inline const frontend::Provider<frontend::Observable<double>> currentVolumeProvider{
    "currentVolumeProvider", [](frontend::GlobalStateContainer& c) {
        return std::make_unique<frontend::Observable<double>>(
            c.read(models::providers::preferences::sharedPrefsProvider).volume());
    }};

class SettingsPage : public QWidget {
public:
    // Asks the player for a picture file; none when cancelled.
    using AvatarChooser = std::function<std::optional<QString>(QWidget* parent)>;

    static constexpr int kSliderWidth = 200;
    static constexpr int kSliderSteps = 10000;  // hundredths of a position
    static constexpr int kLeadingWidth = 50;

    struct Options {
        AvatarChooser chooseAvatar;  // the platform's file dialog unless a test injects one
    };

    SettingsPage(frontend::GlobalStateContainer& container, frontend::BackgroundAudio& audio, Options options = {},
                 api::Backend& backend = api::Backend::instance(), QWidget* parent = nullptr);

    // The tiles' actions.
    void chooseAvatar();
    void clearAvatar();
    void openAutoRelease();
    void setMuted(bool muted);
    void showAbout();
    void showWalletData();
    void setQuickBattle(bool on);

private:
    void refresh();
    void onSliderChanged(int value);
    void storeVolume(int value);
    void showWalletRows();
    void raiseError(const QString& text);

    frontend::GlobalStateContainer& container_;
    frontend::BackgroundAudio& audio_;
    Options options_;
    api::Backend& backend_;
    models::providers::preferences::Preferences& prefs_;
    QLabel* versionTitle_;
    QLabel* userName_;
    QLabel* avatarPath_;
    QPushButton* clearAvatar_;
    QAbstractButton* mute_;
    QLabel* volumeText_;
    QSlider* slider_;
    QAbstractButton* quickBattle_;
};

}  // namespace tlk::widgets::pages
