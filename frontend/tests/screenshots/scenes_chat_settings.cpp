// Scenes of the chat column, the floating chat button, the settings page and
// its wallet dialogs, each with a store of its own.
#include "backgroundaudio.h"
#include "home_page.h"
#include "models/backend/a_loop.h"
#include "models/providers/chat_provider.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/preferences.h"
#include "screenshots/scene.h"
#include "widgets/pages/chat.h"
#include "widgets/pages/floating_chat_button.h"
#include "widgets/pages/settings_page.h"
#include "widgets/pages/wallet_data_dialogs.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>

namespace tlk::test {
namespace {
namespace scenes_chat_settings {

namespace chat = models::providers::chat_provider;
namespace ev = models::providers::event_provider;
using frontend::GlobalStateContainer;

// A backdrop that owns the store, the settings folder and the sound player
// of the screens on it.
class Stage : public Backdrop {
public:
    // The members are already built when this body runs, so the audio player has been given
    // prefs() before init() is called on it. The body then fills the store, which has to be done
    // before a scene adds its widgets.
    Stage() {
        // setPath applies to the whole process and only to QSettings objects created afterwards,
        // so both formats are redirected to the temporary folder before init(). Moved below it,
        // the preferences could read and write the real settings of whoever runs the scenes.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
        prefs().init();
        auto snapshot = std::make_shared<models::backend::a_loop::ALoopContent>();
        // The same name as on the messages marked as own in the scenes below; keep them equal so
        // that the player and the sender agree.
        snapshot->playerUsername = "Skipper";
        store.read(models::providers::game_data_provider::gameDataProvider).set(snapshot);
        resize(1100, 650);
        widgets::common_widgets::DialogHost::setApplicationWindow(this);
    }

    // Hands out the preferences held by this stage's own store, so the reference is good only as
    // long as the store. It is also called while the members are being built, which works because
    // the store is declared before the audio player.
    models::providers::preferences::Preferences& prefs() {
        return store.read(models::providers::preferences::sharedPrefsProvider);
    }

    // Declared first, so the folder is removed only after the audio player and the store have
    // gone.
    QTemporaryDir settings;
    GlobalStateContainer store;
    // Must stay below the store: its initialiser calls prefs(), which reads from the store, and
    // members are built in the order of their declaration.
    frontend::BackgroundAudio audio{api::Backend::instance(), prefs()};
};

// Fills the store with a fixed conversation whose times are counted back from the given moment, so
// the same moment gives the same list.
void addMessages(GlobalStateContainer& store, const QDateTime& now) {
    auto& users = store.read(chat::chatUserProvider);
    std::int64_t seed = 3;
    // Replaces the seed source by a counter, so the seeds drawn while the messages are added run
    // 3, 4, 5 and so on in each run. The lambda refers to the local variable and must not outlive
    // this function.
    users.setSeedClock([&seed] { return seed++; });
    auto& messages = store.read(chat::chatMessageProvider);
    // Listed from oldest to newest, as they are added in this order. Between them they cover own
    // and foreign messages, a very short name and text, and a text with markup characters in it.
    const struct {
        const char* user;
        const char* text;
        bool own;
        int secondsAgo;
    } lines[] = {
        {"Marlin", "Anyone seen the tuna run near the north cape?", false, 340},
        {"Bosun_Kate", "Yes! Two boats full this morning, prices dropped to 900 sat.", false, 300},
        {"Skipper", "Thanks, heading there now.", true, 250},
        {"Marlin", "<b>careful</b>, pirates were spotted on route 4", false, 200},
        {"x", "ok", false, 120},
        {"Skipper", "Noted. Will take route 5 then.", true, 60},
        {"Bosun_Kate", "Good luck out there!", false, 5},
    };
    // The age is subtracted from the fixed moment: 340 gives a message 5 minutes and 40 seconds
    // old, 5 one from just before the picture. The names and texts come from the table, the
    // conversion to local time matches the clock given to the column.
    for (const auto& l : lines)
        messages.addMessage({l.user, QString::fromUtf8(l.text), l.own, now.addSecs(-l.secondsAgo).toLocalTime()});
    // Takes the counting lambda out again; left in place it would refer to a variable that is gone
    // once the function returns.
    users.setSeedClock({});
}

// The chat column beside a page stand-in, 25 : 10 as the layout splits it.
std::unique_ptr<QWidget> chatStage(SceneContext& ctx, const std::function<void(Stage&)>& prepare,
                                   const std::function<void(widgets::pages::Chat&)>& after = {}) {
    // The order is what callers rely on: prepare fills the store before the column exists, so the
    // column is built on finished state, while after gets the column once it is in the layout. An
    // empty after is skipped.
    auto stage = std::make_unique<Stage>();
    stage->setWindowTitle("Chat column");
    prepare(*stage);
    auto* row = new QHBoxLayout(stage.get());
    row->setContentsMargins(0, 0, 0, 0);
    // The empty stretch takes 25 parts of 35 and the column 10, so of 1100 pixels the column gets
    // about 314, unless its own size limits say otherwise.
    row->addStretch(25);
    // The clock holds its own copy of the scene's moment, so it keeps working after the context is
    // gone. It returns the same time on each call, which keeps whatever the column derives from
    // message ages stable between runs.
    auto* column = new widgets::pages::Chat(stage->store, api::Backend::instance(),
                                            {.clock = [now = ctx.now] { return now.toLocalTime(); }});
    row->addWidget(column, 10);
    if (after) after(*column);
    return stage;
}

const SceneRegistration kChat({"chat_column", true, [](SceneContext& ctx) {
                                   return chatStage(ctx, [&](Stage& s) {
                                       addMessages(s.store, ctx.now);
                                       // Set after the messages are added, so that whatever adding
                                       // them did to the count is overwritten.
                                       s.store.read(chat::newMsgCount).set(0);
                                       // An unfinished sentence, put in the store before the
                                       // column is built.
                                       s.store.read(chat::newMsgTextProvider).set(QString("Where are the"));
                                   });
                               }});

const SceneRegistration kChatNotice({"chat_column_notice", true, [](SceneContext& ctx) {
                                         return chatStage(ctx, [&](Stage& s) {
                                             // A single foreign message, 30 seconds old, leaves
                                             // the rest of the list empty.
                                             s.store.read(chat::chatMessageProvider)
                                                 .addMessage({"Marlin", "Fair winds, everyone!", false,
                                                              ctx.now.addSecs(-30).toLocalTime()});
                                         });
                                     }});

const SceneRegistration kChatRoom({"chat_column_room_badge", true, [](SceneContext& ctx) {
                                       return chatStage(
                                           ctx,
                                           [&](Stage& s) {
                                               // The room's name and the flag for being in it are
                                               // separate values, and the scene needs both.
                                               s.store.read(chat::chatRoomProvider).set(QString("#TunaHunters"));
                                               s.store.read(chat::isInChatRoomProvider).set(true);
                                               addMessages(s.store, ctx.now);
                                               // Comes last for the same reason as in the plain
                                               // chat scene. Four digits test the room the badge
                                               // has for a large number.
                                               s.store.read(chat::newMsgCount).set(1234);
                                           });
                                   }});

// "hello sailors" sent while no other player was connected: marked on its
// bubble, with the notice under the list.
const SceneRegistration kChatUndelivered(
    {"chat_column_undelivered", true, [](SceneContext& ctx) {
         return chatStage(ctx, [&](Stage& s) {
             auto& messages = s.store.read(chat::chatMessageProvider);
             messages.addMessage({"Marlin", "Fair winds, everyone!", false, ctx.now.addSecs(-300).toLocalTime()});
             messages.addMessage({"Skipper", "Thanks, heading out now.", true, ctx.now.addSecs(-240).toLocalTime()});
             // The fifth value, left out for the two messages above, is what sets this one apart
             // as undelivered.
             messages.addMessage({"Skipper", "hello sailors", true, ctx.now.addSecs(-10).toLocalTime(), true});
         });
     }});

const SceneRegistration kMinimised({"chat_minimised_button", false, [](SceneContext&) {
                                        auto stage = std::make_unique<Stage>();
                                        stage->setWindowTitle("Chat minimised: the floating button");
                                        // Set before the counting and before the button is built,
                                        // so both find the chat already hidden.
                                        stage->store.read(ev::chatHiddenProvider).set(true);
                                        auto& counters = stage->store.read(ev::eventCountProvider);
                                        // setChatCount takes no number, so the count is built up
                                        // by repeated calls; twelve of them aim at a two-digit
                                        // figure.
                                        for (int i = 0; i < 12; ++i) counters.setChatCount();
                                        auto* button = new widgets::pages::FloatingChatButton(stage->store, stage.get());
                                        // Gives the position (1009, 559): in an 1100 by 650 stage
                                        // that leaves a 75 pixel button 16 pixels from the right
                                        // and bottom edges.
                                        button->move(1100 - 75 - 16, 650 - 75 - 16);
                                        return std::unique_ptr<QWidget>(std::move(stage));
                                    }});

// Builds the settings page on a fresh stage. The preferences are written before the page is
// created, so the page starts from these values and needs no later update. A volume of exactly 0
// also changes the title; the scenes pass the literal 0, so the comparison is exact.
std::unique_ptr<QWidget> settingsStage(double volume) {
    auto stage = std::make_unique<Stage>();
    stage->setWindowTitle(volume == 0 ? "Settings page, muted" : "Settings page");
    stage->prefs().setVolume(volume);
    stage->prefs().setAvatarImg(QString("/home/skipper/Pictures/skipper.png"));
    // The page is given the stage's own store and audio player. It has no parent until the layout
    // below adopts it for the stage.
    auto* page = new widgets::pages::SettingsPage(stage->store, stage->audio);
    auto* row = new QHBoxLayout(stage.get());
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(page);
    return stage;
}

const SceneRegistration kSettings({"settings_page", true, [](SceneContext&) { return settingsStage(0.65); }});
const SceneRegistration kSettingsMuted({"settings_page_muted", true, [](SceneContext&) { return settingsStage(0); }});

const SceneRegistration kPassphrase({"dialog_wallet_passphrase", false, [](SceneContext&) {
                                         auto stage = settingsStage(0.65);
                                         // The settings page stays underneath, as the dialog opens
                                         // over the finished stage.
                                         auto* d = widgets::pages::showWalletPassphraseDialog(stage.get(),
                                                                                              api::Backend::instance());
                                         // The field is found by its object name and used without
                                         // a check, so renaming it in the dialog means renaming it
                                         // here.
                                         d->findChild<QLineEdit*>("passphraseInput")->setText("not-my-phrase");
                                         return stage;
                                     }});

const SceneRegistration kWalletData({"dialog_wallet_data", false, [](SceneContext&) {
                                         // The text is built from rows made here, so no reply has
                                         // to be queued. One row has words and the other has none,
                                         // which takes getWalletString through both cases.
                                         auto stage = settingsStage(0.65);
                                         // Fixture words: not a phrase of any wallet.
                                         std::vector<models::backend::settings_wallet_data::WalletData> rows{
                                             {"bitcoincash:qzfixture0000000000000000000000000000000first",
                                              "anchor barrel compass dolphin engine ferry galley harbor island jetty "
                                              "keel lantern"},
                                             {"bitcoincash:qzfixture000000000000000000000000000000second",
                                              std::nullopt}};
                                         widgets::pages::showWalletDataDialog(
                                             stage.get(), widgets::pages::getWalletString(rows));
                                         return stage;
                                     }});

// Right after the first run created the wallet: the words once, with the
// note to write them down.
const SceneRegistration kFirstRunWords({"dialog_wallet_data_first_run", false, [](SceneContext& ctx) {
                                            // Uses a bare stage without the settings page, because
                                            // on a first run the words appear before the player
                                            // has opened any page.
                                            auto stage = std::make_unique<Stage>();
                                            stage->setWindowTitle("First run: the recovery words");
                                            // Fixture words: not a phrase of any wallet.
                                            ctx.fake.push("M36", "7");
                                            // The reply is JSON whose Content is a string holding
                                            // JSON again, hence the escaped quotes inside it. The
                                            // raw pieces are joined as they stand, so the space at
                                            // the end of a piece is what keeps two words apart, as
                                            // between "ferry" and "galley".
                                            ctx.fake.push(
                                                "M17",
                                                R"({"errorId":0,"errorDescription":"","Content":"[{\"BCH_ADDR\":)"
                                                R"(\"bitcoincash:qzfixture0000000000000000000000000000000first\",)"
                                                R"(\"BIP_39_SEED\":\"anchor barrel compass dolphin engine ferry )"
                                                R"(galley harbor island jetty keel lantern\"}]"})");
                                            // Unlike the wallet data scene, this one goes through
                                            // the backend call, so both replies are queued before
                                            // it. Errors would go to the stage's own store, not to
                                            // the global one.
                                            widgets::pages::showPlayersWalletData(
                                                stage.get(), api::Backend::instance(),
                                                stage->store.read(models::providers::error_provider::errorProvider),
                                                frontend::MyHomePage::kRecoveryNote);
                                            return std::unique_ptr<QWidget>(std::move(stage));
                                        }});

}  // namespace scenes_chat_settings
}  // namespace
}  // namespace tlk::test
