// The player's preferences over QSettings in a temporary folder.
#include "models/providers/preferences.h"

#include <gtest/gtest.h>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace tlk::models::providers::preferences {
namespace {
namespace preferences_test {

// Every test has its own folder, and file() gives the same path on each call, so a second handle
// in a test reads what the first one stored.
class PreferencesTest : public testing::Test {
protected:
    QString file() const { return dir.filePath("prefs.ini"); }

    QTemporaryDir dir;
};

TEST_F(PreferencesTest, FreshDefaults) {
    Preferences prefs(file());
    prefs.init();
    EXPECT_TRUE(prefs.showSatoshi());
    EXPECT_DOUBLE_EQ(prefs.volume(), 0.8);
    EXPECT_DOUBLE_EQ(prefs.lastVolume(), 0.8);
    EXPECT_FALSE(prefs.quickBattle());
    EXPECT_FALSE(prefs.avatarImg());
}

TEST_F(PreferencesTest, DefaultsBeforeInitThenTheStoredValues) {
    {
        // The block ends before the preferences are built: QSettings writes its pending changes to
        // the file when it is destroyed.
        QSettings stored(file(), QSettings::IniFormat);
        stored.setValue("showSatoshi", false);
        stored.setValue("volume", 0.25);
        stored.setValue("lastVolume", 0.5);
        stored.setValue("quickBattle", true);
        stored.setValue("avatarImg", "/home/p/me.png");
    }
    Preferences prefs(file());
    // Constructing the object does not apply the stored values; until init() it answers the
    // defaults, although the file already differs in all five.
    EXPECT_TRUE(prefs.showSatoshi());
    EXPECT_DOUBLE_EQ(prefs.volume(), 0.8);
    EXPECT_DOUBLE_EQ(prefs.lastVolume(), 0.8);
    EXPECT_FALSE(prefs.quickBattle());
    EXPECT_FALSE(prefs.avatarImg());

    prefs.init();
    EXPECT_FALSE(prefs.showSatoshi());
    EXPECT_DOUBLE_EQ(prefs.volume(), 0.25);
    EXPECT_DOUBLE_EQ(prefs.lastVolume(), 0.5);
    EXPECT_TRUE(prefs.quickBattle());
    EXPECT_EQ(prefs.avatarImg(), "/home/p/me.png");
}

TEST_F(PreferencesTest, SettersStoreTheirTypesAndAlwaysNotify) {
    Preferences prefs(file());
    prefs.init();
    QSignalSpy spy(&prefs, &frontend::ObservableBase::changed);
    prefs.setVolume(35 / 100.0);  // the settings slider at 35
    // The same value as the line before, 35 / 100.0 = 0.35, and still a signal: five setter calls,
    // five notifications.
    prefs.setVolume(0.35);
    prefs.setShowSatoshi(false);
    prefs.setQuickBattle(true);
    prefs.setLastVolume(0.1);
    EXPECT_EQ(spy.count(), 5);
    EXPECT_DOUBLE_EQ(prefs.volume(), 0.35);

    // A new store handle reads what the setters wrote, with their types.
    Preferences again(file());
    // The first object is still alive here, so its values must be readable without waiting for its
    // destructor.
    again.init();
    EXPECT_DOUBLE_EQ(again.volume(), 0.35);
    EXPECT_FALSE(again.showSatoshi());
    EXPECT_TRUE(again.quickBattle());
    EXPECT_DOUBLE_EQ(again.lastVolume(), 0.1);
}

TEST_F(PreferencesTest, NoAvatarRemovesTheKey) {
    Preferences prefs(file());
    prefs.init();
    QSignalSpy spy(&prefs, &frontend::ObservableBase::changed);
    prefs.setAvatarImg(QString("/home/p/me.png"));
    prefs.setAvatarImg(std::nullopt);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(prefs.avatarImg());
    QSettings stored(file(), QSettings::IniFormat);
    // Clearing the avatar takes the key out of the store instead of leaving an empty string, which
    // could read back as a path.
    EXPECT_FALSE(stored.contains("avatarImg"));
}

TEST_F(PreferencesTest, ValuesThatDoNotReadAsTheirTypeGiveTheDefaults) {
    {
        QSettings stored(file(), QSettings::IniFormat);
        stored.setValue("showSatoshi", "maybe");
        stored.setValue("volume", "loud");
    }
    Preferences prefs(file());
    prefs.init();
    EXPECT_TRUE(prefs.showSatoshi());
    // A plain QVariant conversion would turn "loud" into 0; getting 0.8 shows that a failed
    // conversion falls back to the default.
    EXPECT_DOUBLE_EQ(prefs.volume(), 0.8);
}

}  // namespace preferences_test
}  // namespace
}  // namespace tlk::models::providers::preferences
