// The settings page: its tiles, the volume and mute controls, the avatar,
// and the pass-phrase check in front of the wallet's recovery words.
#include "chat_settings/chat_settings_fixture.h"

#include "backgroundaudio.h"
#include "later_screens.h"
#include "models/providers/view_providers.h"
#include "widgets/pages/settings_page.h"
#include "widgets/pages/wallet_data_dialogs.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTextDocument>
#include <QTest>

#include <deque>

namespace tlk::test {
namespace {
namespace settings_page_test {

using widgets::pages::SettingsPage;
using Rows = std::vector<std::vector<std::string>>;

// Both rows carry the same seed with different addresses, which lets the wallet test check that
// the seed is printed once and each address in turn.
constexpr const char* kTwoRows =
    R"([{"BCH_ADDR":"bitcoincash:qfixturefirst","BIP_39_SEED":"anchor barrel compass"},)"
    R"({"BCH_ADDR":"bitcoincash:qfixturesecond","BIP_39_SEED":"anchor barrel compass"}])";

// Drives a real SettingsPage by its object names. A test sets preferences first, calls open(),
// then clicks and compares the preferences, the labels and the recorded backend calls. The page
// belongs to the window, so the base TearDown() deletes it before the audio object it refers to
// goes with the fixture.
class Settings : public ChatSettingsFixture {
protected:
    SettingsPage& open() {
        audio = std::make_unique<frontend::BackgroundAudio>(api::Backend::instance(), prefs());
        // Each use of the chooser takes one entry off the front of choices; a test must fill the
        // queue before it clicks the avatar tile, as front() on an empty deque is undefined.
        page = new SettingsPage(store, *audio, {.chooseAvatar = [this](QWidget*) {
                                    auto next = choices.front();
                                    choices.pop_front();
                                    return next;
                                }});
        page->setParent(window.get());
        page->resize(window->size());
        page->show();
        // Drops what building the page recorded, so that callsOf() counts only the test's own
        // actions; the assets are then served again.
        fake.reset();
        fake.serveAssets();
        return *page;
    }

    QWidget* tile(const char* name) { return page->findChild<QWidget*>(name); }
    QString subtitle(const char* tileName) {
        auto* label = tile(tileName)->findChild<QLabel*>("subtitle");
        // isVisibleTo() asks whether the label would show within its tile, whatever the state of
        // the widgets above the tile.
        return label->isVisibleTo(tile(tileName)) ? label->text() : QString("<hidden>");
    }
    void clickTile(const char* name) {
        QWidget* t = tile(name);
        // Without a point the click would land on the tile's centre; this one stays near the
        // corner.
        QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(5, 5));
    }
    QAbstractButton* muteSwitch() { return page->findChild<QAbstractButton*>("muteSwitch"); }
    QSlider* slider() { return page->findChild<QSlider*>("volumeSlider"); }
    // The last dialog that is not closing, or null when there is none.
    widgets::common_widgets::OverlayDialog* topDialog() {
        auto open = openDialogs();
        return open.isEmpty() ? nullptr : open.last();
    }
    // Opens the pass-phrase check with `phrase` typed and Enter pressed.
    void checkPassphrase(const QString& phrase) {
        clickTile("walletDataTile");
        auto* check = topDialog();
        // A fatal assertion returns from this helper only, and the calling test runs on; it also
        // requires the helper to return void.
        ASSERT_TRUE(check);
        ASSERT_EQ(check->objectName(), "walletPassphraseDialog");
        auto* field = check->findChild<QLineEdit*>("passphraseInput");
        field->setText(phrase);
        QTest::keyClick(field, Qt::Key_Return);
    }

    std::unique_ptr<frontend::BackgroundAudio> audio;
    SettingsPage* page = nullptr;
    std::deque<std::optional<QString>> choices;
};

TEST_F(Settings, TheTilesShowThePlayerTheVersionAndTheVolume) {
    // Set before open(), because the page takes its starting volume from the preferences.
    prefs().setVolume(0.65);
    open();
    // rfind() with position 0 is a prefix test, so whatever follows the version in the title is
    // left open.
    EXPECT_EQ(textOf(page, "versionTitle").toStdString().rfind("TideLurker 1.1300", 0), 0u);
    EXPECT_FALSE(tile("usernameTile")->isEnabled());
    EXPECT_EQ(subtitle("usernameTile"), "Skipper");
    EXPECT_EQ(subtitle("aboutTile"), "TideLurker");
    EXPECT_EQ(subtitle("volumeTile"), "65 %");
    EXPECT_EQ(subtitle("avatarTile"), "<hidden>");
    EXPECT_FALSE(muteSwitch()->isChecked());
    EXPECT_FALSE(page->findChild<QAbstractButton*>("quickBattleSwitch")->isChecked());

    // Labels follow the snapshot in place.
    auto snapshot = std::make_shared<models::backend::a_loop::ALoopContent>();
    // The angle brackets have to reach the label unchanged.
    snapshot->playerUsername = "Bosun<b>";
    store.read(models::providers::game_data_provider::gameDataProvider).set(snapshot);
    EXPECT_EQ(subtitle("usernameTile"), "Bosun<b>");

    // The click goes to the tile and not to its switch; both the preference and the switch have to
    // follow.
    clickTile("quickBattleTile");
    EXPECT_TRUE(prefs().quickBattle());
    EXPECT_TRUE(page->findChild<QAbstractButton*>("quickBattleSwitch")->isChecked());
}

// With nothing audible to go back to, the second mute records 0.1 as the last volume. Unmuting
// then stores 0.1 and sends it to the backend as the whole percentage 10.
TEST_F(Settings, AStoredZeroShowsMutedAndUnmutingAfterAMuteAtZeroRestoresATenth) {
    prefs().setVolume(0);
    open();
    EXPECT_TRUE(muteSwitch()->isChecked());
    page->setMuted(true);  // muting again while at 0
    EXPECT_DOUBLE_EQ(prefs().lastVolume(), 0.1);
    // Forgets the calls so far, so the expectation below sees just the one made by unmuting.
    fake.reset();
    muteSwitch()->click();
    EXPECT_FALSE(muteSwitch()->isChecked());
    EXPECT_DOUBLE_EQ(prefs().volume(), 0.1);
    EXPECT_EQ(callsOf("M101"), (Rows{{"10"}}));
}

// Muting stores 0 as the volume and keeps 0.65 as the last volume, while the slider and the tile
// go on showing the level that unmuting will bring back.
TEST_F(Settings, MutingLeavesTheVolumeTile) {
    prefs().setVolume(0.65);
    open();
    muteSwitch()->click();
    EXPECT_TRUE(muteSwitch()->isChecked());
    EXPECT_EQ(callsOf("M101"), (Rows{{"0"}}));
    EXPECT_DOUBLE_EQ(prefs().volume(), 0);
    EXPECT_DOUBLE_EQ(prefs().lastVolume(), 0.65);
    // The slider counts in ten-thousandths, so 0.65 stands at 6500.
    EXPECT_EQ(slider()->value(), 6500);
    EXPECT_EQ(subtitle("volumeTile"), "65 %");

    muteSwitch()->click();
    EXPECT_DOUBLE_EQ(prefs().volume(), 0.65);
    EXPECT_EQ(callsOf("M101").back(), std::vector<std::string>{"65"});
}

// A drag has two effects at different times: each change of value goes to the backend at once,
// while the preferences change only on release. The mute switch follows the stored volume, so it
// stays off while the handle passes 0.
TEST_F(Settings, DraggingSendsEachLevelAndTheReleaseStoresIt) {
    prefs().setVolume(0.8);
    open();
    // setSliderDown() stands in for pressing and releasing the handle, and setValue() for moving
    // it, so no mouse positions are needed.
    slider()->setSliderDown(true);
    slider()->setValue(0);
    EXPECT_EQ(callsOf("M101"), (Rows{{"0"}}));
    EXPECT_DOUBLE_EQ(prefs().lastVolume(), 0.8);
    EXPECT_DOUBLE_EQ(prefs().volume(), 0.8) << "stored only when the drag ends";
    EXPECT_FALSE(muteSwitch()->isChecked());
    slider()->setSliderDown(false);
    EXPECT_DOUBLE_EQ(prefs().volume(), 0);
    EXPECT_TRUE(muteSwitch()->isChecked());

    slider()->setSliderDown(true);
    // 5678 is 0.5678 of the range. The percentage is cut, not rounded, so tile and backend get 56
    // and not 57, while the provider and the stored volume keep the full fraction.
    slider()->setValue(5678);
    EXPECT_EQ(subtitle("volumeTile"), "56 %");
    EXPECT_DOUBLE_EQ(store.read(widgets::pages::currentVolumeProvider).value(), 0.5678);
    EXPECT_EQ(callsOf("M101").back(), std::vector<std::string>{"56"});
    slider()->setSliderDown(false);
    EXPECT_DOUBLE_EQ(prefs().volume(), 0.5678);
}

TEST_F(Settings, TheAvatarIsChosenThroughTheChooserAndCleared) {
    open();
    // The first click gets the empty choice, which is a cancelled chooser; the second gets the
    // path.
    choices = {std::nullopt, QString("/pictures/me.png")};
    clickTile("avatarTile");
    EXPECT_FALSE(prefs().avatarImg().has_value()) << "a cancelled choice changes nothing";
    clickTile("avatarTile");
    EXPECT_EQ(prefs().avatarImg(), QString("/pictures/me.png"));
    EXPECT_EQ(subtitle("avatarTile"), "/pictures/me.png");
    auto* clear = page->findChild<QPushButton*>("clearAvatar");
    ASSERT_TRUE(clear->isVisible());
    clear->click();
    EXPECT_FALSE(prefs().avatarImg().has_value());
    // A default QSettings reads the redirected folder. Clearing has to remove the key itself, not
    // leave an empty value behind.
    EXPECT_FALSE(QSettings().contains("avatarImg"));
    EXPECT_EQ(subtitle("avatarTile"), "<hidden>");
    EXPECT_FALSE(clear->isVisible());
}

TEST_F(Settings, AutoReleaseLoadsItsListThenOpensTheRegisteredDialog) {
    int opened = 0;
    std::size_t listed = 0;
    // The callback reads the list's size at the moment the dialog is opened, so listed is 1 only
    // if the list was loaded first.
    frontend::LaterScreens::instance().registerDialog(
        frontend::LaterScreens::kAutoReleaseDialog, [&](QWidget*, const QVariantList&) {
            ++opened;
            listed = store.read(models::providers::view_providers::autoreleaseDataProvider).value()->size();
        });
    open();
    fake.push("M32", R"([{"Code":"FISH-1","Label":"Tuna","Image":"fish/tuna.png","IsAutoReleaseSet":true}])");
    clickTile("autoReleaseTile");
    // The registered callback holds references to this test's locals, so it is removed before they
    // go out of scope.
    frontend::LaterScreens::instance().clear();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(listed, 1u);
    EXPECT_EQ(callsOf("M32").size(), 1u);
}

TEST_F(Settings, AboutShowsTheGuide) {
    open();
    clickTile("aboutTile");
    ASSERT_TRUE(topDialog());
    EXPECT_EQ(topDialog()->objectName(), "aboutDialog");
    EXPECT_FALSE(textOf(topDialog(), "body").startsWith("missing_text"));
}

// Three ways the check ends without wallet data: an empty phrase is refused without asking the
// backend, a wrong one costs one M94 call and no M17, and a click outside sends nothing.
TEST_F(Settings, TheCheckTellsAnEmptyOrAWrongPassphrase) {
    open();
    checkPassphrase("");
    ASSERT_TRUE(topDialog());
    EXPECT_EQ(textOf(topDialog(), "header"), "Empty passphrase");
    EXPECT_EQ(textOf(topDialog(), "body"), "The passphrase can not be empty.");
    EXPECT_TRUE(callsOf("M94").empty());
    // Closed so that topDialog() next finds the new check and not this message.
    topDialog()->close();

    fake.push("M94", "FALSE");
    checkPassphrase("wrong-phrase");
    EXPECT_EQ(callsOf("M94"), (Rows{{"wrong-phrase"}}));
    EXPECT_EQ(textOf(topDialog(), "header"), "Incorrect passphrase");
    EXPECT_EQ(textOf(topDialog(), "body"), "The entered passphrase is not correct.");
    EXPECT_TRUE(callsOf("M17").empty());
    topDialog()->close();

    // A click beside the check closes it without a word.
    clickTile("walletDataTile");
    auto* check = topDialog();
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(openDialogs().isEmpty());
    // Still the single call made for "wrong-phrase".
    EXPECT_EQ(callsOf("M94").size(), 1u);
}

// The answers form a chain: M94 accepts the phrase, M36 returns 7, and that 7 is the argument of
// M17, whose envelope holds the rows as a JSON string.
TEST_F(Settings, TheWalletDialogShowsOneSeedAndEveryAddress) {
    open();
    fake.push("M94", "TRUE");
    fake.push("M36", "7");
    fake.push("M17", envelope(0, "", kTwoRows));
    checkPassphrase("right-phrase");
    EXPECT_EQ(callsOf("M17"), (Rows{{"7"}}));
    auto* dialog = topDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->objectName(), "walletDataDialog");
    EXPECT_EQ(textOf(dialog, "title"), "Info:");
    auto* words = dialog->findChild<QLabel*>("walletText");
    // The seed shared by both rows appears once, and the addresses follow in row order.
    EXPECT_EQ(words->text(),
              "Seed:\n\nanchor barrel compass\n\nAddresses:\n\nbitcoincash:qfixturefirst\n\n"
              "bitcoincash:qfixturesecond\n\n");
    EXPECT_EQ(words->textFormat(), Qt::PlainText);
    EXPECT_EQ(words->width(), widgets::pages::kWalletDataBoxWidth);
    EXPECT_TRUE(words->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(prefs().avatarImg().has_value());

    // A copy of the shown text (sharing its characters, as the label's text
    // does) reads zeros once the dialog is closed, and no text document of
    // the label keeps the words.
    const QString shown = words->text();
    // The click must not be followed by a flush of deferred deletes here, because words is a plain
    // pointer and is read again below.
    dialog->findChild<QPushButton*>("closeButton")->click();
    EXPECT_TRUE(words->text().isEmpty()) << "the words go with the dialog";
    EXPECT_FALSE(shown.contains("anchor")) << "a copy of the words stays";
    // The length is unchanged and each character is zero, so the shared buffer was overwritten in
    // place. Merely clearing the label would have left this copy readable.
    EXPECT_EQ(shown.count(QChar(0)), shown.size());
    for (auto* document : words->findChildren<QTextDocument*>())
        EXPECT_TRUE(document->isEmpty()) << "the label's document keeps the words";
}

// Two different outcomes: error 8 goes to the error provider and leaves no dialog open, while a
// successful query with an empty list raises an information dialog.
TEST_F(Settings, AFailedOrEmptyWalletQueryIsShown) {
    open();
    fake.push("M94", "TRUE");
    fake.push("M36", "7");
    fake.push("M17", envelope(8, "Failed to execute query due to disk I/O error", ""));
    checkPassphrase("right-phrase");
    EXPECT_EQ(raisedError(), "Failed to execute query due to disk I/O error");
    EXPECT_TRUE(openDialogs().isEmpty());

    // The second attempt runs the whole chain again, so its three answers are queued anew.
    fake.push("M94", "TRUE");
    fake.push("M36", "7");
    fake.push("M17", envelope(0, "", "[]"));
    checkPassphrase("right-phrase");
    ASSERT_TRUE(topDialog());
    EXPECT_EQ(topDialog()->objectName(), "infoDialog");
    EXPECT_EQ(textOf(topDialog(), "header"), "Info:");
    EXPECT_EQ(textOf(topDialog(), "body"), "No wallet data found.");
}

}  // namespace settings_page_test
}  // namespace
}  // namespace tlk::test
