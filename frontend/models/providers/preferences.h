// Preferences: the player's local settings (amounts in satoshis, music
// volume and the volume to restore after muting, quick battles, avatar
// picture), kept in QSettings under fixed keys. Every setter stores its value
// and then notifies, also when the value is unchanged.
//
// Until `init` has opened the store, every getter gives its default, even
// when other values are stored; the interface starts with the defaults and
// shows the stored values on its next refresh. A stored value that does not
// read as its type (a hand-edited file) also gives the default.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "observable.h"

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace tlk::models::providers::preferences {

class Preferences : public frontend::ObservableBase {
public:
    static constexpr bool kShowSatoshi = true;
    static constexpr double kVolume = 0.8;
    static constexpr double kLastVolume = 0.8;
    static constexpr bool kQuickBattle = false;

    // The store is the application's QSettings, or the INI file `fileName`
    // when one is given.
    explicit Preferences(QString fileName = QString()) : fileName_(std::move(fileName)) {}

    // Opens the store once; later calls do nothing. QSettings opens
    // synchronously, so the stored values are read from here on.
    void init();

    bool showSatoshi() const;
    double volume() const;
    double lastVolume() const;
    bool quickBattle() const;
    // None when no avatar was chosen (never the empty text).
    std::optional<QString> avatarImg() const;

    void setShowSatoshi(bool value);
    void setVolume(double value);
    void setLastVolume(double value);
    void setQuickBattle(bool value);
    // None removes the key.
    void setAvatarImg(const std::optional<QString>& value);

    // Writes what is stored to disk now; the game calls it before it ends
    // the process itself.
    void sync();

private:
    void store(const char* key, const QVariant& value);

    QString fileName_;
    std::unique_ptr<QSettings> store_;
};

inline const frontend::Provider<Preferences> sharedPrefsProvider{"sharedPrefsProvider",
                                                                 &frontend::makeDefault<Preferences>};

}  // namespace tlk::models::providers::preferences
