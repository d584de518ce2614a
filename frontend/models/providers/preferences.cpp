#include "models/providers/preferences.h"

namespace tlk::models::providers::preferences {

namespace {

constexpr const char* kShowSatoshiKey = "showSatoshi";
constexpr const char* kVolumeKey = "volume";
constexpr const char* kLastVolumeKey = "lastVolume";
constexpr const char* kQuickBattleKey = "quickBattle";
constexpr const char* kAvatarImgKey = "avatarImg";

bool readFlag(const QSettings* store, const char* key, bool fallback) {
    if (!store) return fallback;
    QVariant v = store->value(key);
    // INI files give flags back as text; only what QVariant reads as a flag counts.
    if (!v.isValid() || !v.canConvert<bool>()) return fallback;
    if (v.typeId() == QMetaType::QString) {
        const QString text = v.toString();
        if (text != QLatin1String("true") && text != QLatin1String("false")) return fallback;
    }
    return v.toBool();
}

double readReal(const QSettings* store, const char* key, double fallback) {
    if (!store) return fallback;
    QVariant v = store->value(key);
    bool ok = false;
    double value = v.toDouble(&ok);
    return v.isValid() && ok ? value : fallback;
}

}  // namespace

void Preferences::init() {
    checkThread();
    if (store_) return;
    store_ = fileName_.isEmpty() ? std::make_unique<QSettings>()
                                 : std::make_unique<QSettings>(fileName_, QSettings::IniFormat);
}

bool Preferences::showSatoshi() const { return readFlag(store_.get(), kShowSatoshiKey, kShowSatoshi); }
double Preferences::volume() const { return readReal(store_.get(), kVolumeKey, kVolume); }
double Preferences::lastVolume() const { return readReal(store_.get(), kLastVolumeKey, kLastVolume); }
bool Preferences::quickBattle() const { return readFlag(store_.get(), kQuickBattleKey, kQuickBattle); }

std::optional<QString> Preferences::avatarImg() const {
    if (!store_) return std::nullopt;
    QVariant v = store_->value(kAvatarImgKey);
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

void Preferences::store(const char* key, const QVariant& value) {
    checkThread();
    // Setters run after start-up, once the store is open; open it here should
    // one come first, rather than lose the player's choice.
    init();
    if (value.isValid())
        store_->setValue(key, value);
    else
        store_->remove(key);
    emit changed();
}

void Preferences::setShowSatoshi(bool value) { store(kShowSatoshiKey, value); }
void Preferences::setVolume(double value) { store(kVolumeKey, value); }
void Preferences::setLastVolume(double value) { store(kLastVolumeKey, value); }
void Preferences::setQuickBattle(bool value) { store(kQuickBattleKey, value); }
void Preferences::setAvatarImg(const std::optional<QString>& value) {
    store(kAvatarImgKey, value ? QVariant(*value) : QVariant());
}

void Preferences::sync() {
    checkThread();
    if (store_) store_->sync();
}

}  // namespace tlk::models::providers::preferences
