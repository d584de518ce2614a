// Scenes of the dialogs: each open over a 1100 by 650 screen stand-in, the
// way the player sees them.
#include "later_screens.h"
#include "models/providers/error_provider.h"
#include "progress_dialog.h"
#include "screenshots/scene.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/error_dialog.h"
#include "widgets/common_widgets/eula_dialog.h"
#include "widgets/common_widgets/passphrase_dialog.h"
#include "widgets/common_widgets/wait_dialog.h"

#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>

namespace tlk::test {
namespace {
namespace scenes_dialogs {

using namespace widgets::common_widgets;

// Registers a scene whose dialogs open over the backdrop.
SceneRegistration scene(const char* name, const char* title, std::function<void(QWidget*)> open) {
    // The lambda runs long after this function has returned, so it keeps its own copy of open. The
    // name and the title are kept as pointers and must be string literals. What open receives is a
    // borrowed pointer: the window stays owned by the lambda until it is handed to the caller.
    return SceneRegistration({name, false, [title, open](SceneContext&) {
                                  auto window = backdrop(title);
                                  open(window.get());
                                  return std::unique_ptr<QWidget>(std::move(window));
                              }});
}

const SceneRegistration kInfo = scene("dialog_info", "Info dialog", [](QWidget* w) {
    showInfoDialog(w, "Notice", "The desired username and passphrase must contain al least six (6) characters each.");
});

const SceneRegistration kEvent = scene("dialog_event", "Event dialog", [](QWidget* w) {
    // The image path starts at "achievement", without the "assets" folder that the achievement
    // dialog below is given.
    showEventDialog(w, "You won a lottery!",
                    "Your golden fish draft came up. The prize is already on its way to your wallet.",
                    "achievement/won-a-lottery.png");
});

const SceneRegistration kConfirm = scene("dialog_confirm", "Confirm dialog", [](QWidget* w) {
    showConfirmDialog(w, "Cancel this listing?", {});
});

// The window is not used here because showAchievementDialog takes none; it has to find the place
// to open by itself.
const SceneRegistration kAchievement = scene("dialog_achievement", "Achievement dialog", [](QWidget*) {
    showAchievementDialog("Level up!", "You reached tier 3: new routes are open.", "assets/achievement/36-level-up.png");
});

const SceneRegistration kAbout = scene("dialog_about", "About dialog", [](QWidget* w) {
    // The blank line in the text makes two paragraphs, so the picture also shows how the dialog
    // wraps and spaces longer text.
    showAboutAppDialog(w, "A game of fishing, shipping and trading between players, whose economy runs on the "
                          "Bitcoin Cash chain.\n\nEvery fish you catch, every boat you build and every draft you "
                          "win is yours to keep, sell or trade on the market.");
});

const SceneRegistration kAgreement = scene("dialog_agreement", "Agreement dialog", [](QWidget* w) {
    showEulaDialog(w);
});

const SceneRegistration kLoginFirstRun = scene("dialog_login_first_run", "Login, first run", [](QWidget* w) {
    // The second argument selects the first-run form. The three fields are found by object name
    // and used without a check, so the names must match those in the dialog.
    OverlayDialog* d = showPassphraseDialog(w, true);
    d->findChild<QLineEdit*>("userNameInput")->setText("fisherman");
    d->findChild<QLineEdit*>("passphraseInput")->setText("secret-phrase");
    // One letter short of the passphrase above on purpose: the scene shows the form with two
    // entries that do not match.
    d->findChild<QLineEdit*>("repeatInput")->setText("secret-phras");
});

const SceneRegistration kLogin = scene("dialog_login", "Login", [](QWidget* w) {
    // The same dialog without the first-run form; only the passphrase is filled in.
    showPassphraseDialog(w, false)->findChild<QLineEdit*>("passphraseInput")->setText("secret-phrase");
});

const SceneRegistration kProgress = scene("dialog_progress", "Progress dialog", [](QWidget* w) {
    // This object ends with the lambda, before the picture is taken, so the scene relies on what
    // show() opened belonging to the window and not to the object.
    frontend::ProgressDialog progress(w);
    // Set before show(), so the dialog opens with it. The last colour value is the opacity: 102 of
    // 255 is 40 percent, which lets the backdrop shine through.
    progress.style(QColor(0xE0, 0xF7, 0xFA, 102), dialogFont(22, true));
    progress.show();
});

const SceneRegistration kError = scene("dialog_error", "Error dialog", [](QWidget* w) {
    showErrorDialog(w, {"not enough funds: 1200 satoshis needed, 800 available"});
});

const SceneRegistration kWait = scene("dialog_wait", "Wait dialog", [](QWidget* w) {
    // Styling is a static call without a window, so it sets up the dialog before the next line
    // opens it.
    WaitDialog::style();
    WaitDialog::show(w);
});

const SceneRegistration kPlaceholder = scene("dialog_placeholder", "A screen not yet in this build", [](QWidget* w) {
    // The scene depends on this name having no screen of its own; if one were registered under it,
    // that screen would open in place of the placeholder.
    frontend::LaterScreens::instance().openDialog("showDialogOfALaterBuild", w);
});

const SceneRegistration kStacked = scene("dialogs_stacked", "Three stacked dialogs", [](QWidget* w) {
    // The order of the calls is the order of the stack: the about dialog ends at the bottom, the
    // confirm dialog on top.
    showAboutAppDialog(w, "The first dialog, under the others.");
    showEventDialog(w, "Stock delivered", "Your shares arrived.", "achievement/won-a-lottery.png");
    showConfirmDialog(w, "Sell them now?", {});
});

}  // namespace scenes_dialogs
}  // namespace
}  // namespace tlk::test
