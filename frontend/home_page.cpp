#include "home_page.h"

#include "app_layout.h"
#include "helper/secret_text.h"
#include "models/backend/a_loop.h"
#include "models/providers/error_provider.h"
#include "models/providers/preferences.h"
#include "progress_dialog.h"
#include "widgets/common_widgets/error_dialog.h"
#include "widgets/common_widgets/eula_dialog.h"
#include "widgets/common_widgets/passphrase_dialog.h"
#include "widgets/pages/floating_chat_button.h"
#include "widgets/pages/wallet_data_dialogs.h"

#include <QFutureWatcher>
#include <QStackedLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace tlk::frontend {

namespace cw = widgets::common_widgets;
namespace ep = models::providers::error_provider;

namespace {

// The pass phrase shares its characters with the login dialog's result (the
// argument of its closed signal): wiping them in place wipes that copy too.
void wipe(QString& secret) { tlk::helper::wipeShared(secret); }

// The error text of an envelope answer: "" on success.
QString envelopeError(const Result<QString>& answer) {
    auto content = models::backend::a_loop::envelopeContent(answer);
    return content ? QString() : QString::fromStdString(content.error().message());
}

}  // namespace

MyHomePage::MyHomePage(std::shared_ptr<GlobalStateContainer> container, std::shared_ptr<BackgroundAudio> audio,
                       Options options, api::Backend& backend, QWidget* parent)
    : QWidget(parent),
      container_(std::move(container)),
      audio_(std::move(audio)),
      backend_(backend),
      isolate_(std::make_unique<api::BackendIsolate>(*container_, backend, options.pollInterval)),
      content_(new QStackedLayout(this)) {
    setObjectName("homePage");
    splash_ = new widgets::pages::SplashScreen(
        *audio_, container_->read(models::providers::preferences::sharedPrefsProvider), std::move(options.clock),
        backend_);
    content_->addWidget(splash_);

    new cw::ErrorDialog(this, *container_);

    // It shows itself only while the chat is minimised.
    chatButtonArea_ = new widgets::pages::FloatingChatButton(*container_, this);
    chatButtonArea_->raise();

    auto& loaded = container_->read(ep::allDataLoadedProvider);
    connect(&loaded, &ObservableBase::changed, this, [this] { showLayout(); });

    // After the first frame: the window is up before the first question.
    QMetaObject::invokeMethod(this, [this] { afterFirstFrame(); }, Qt::QueuedConnection);
}

MyHomePage::~MyHomePage() { isolate_.reset(); }

void MyHomePage::shutDown() {
    isolate_->stop();
    container_->read(models::providers::preferences::sharedPrefsProvider).sync();
}

void MyHomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    chatButtonArea_->move(width() - kChatButtonSize.width() - kChatButtonMargin,
                          height() - kChatButtonSize.height() - kChatButtonMargin);
}

void MyHomePage::afterFirstFrame() {
    firstRun_ = backend_.game().isFirstRun().value_or(false);
    if (!firstRun_) {
        showLogin();
        return;
    }
    // No ends the game from inside the dialog; only Yes closes it.
    cw::OverlayDialog* agreement = cw::showEulaDialog(this);
    connect(agreement, &cw::OverlayDialog::closed, this, [this] { showLogin(); });
}

void MyHomePage::showLogin() {
    cw::OverlayDialog* login = cw::showPassphraseDialog(this, firstRun_);
    connect(login, &cw::OverlayDialog::closed, this, [this](const QVariant& result) {
        QStringList fields = result.toStringList();
        if (fields.size() == 2) checkLogin(std::move(fields));
    });
}

void MyHomePage::checkLogin(QStringList login) {
    QString passphrase = std::move(login[0]);
    QString userName = std::move(login[1]);
    login.clear();

    QString error = envelopeError(backend_.game().aTestConnectionToDb(passphrase));
    if (!error.isEmpty()) {
        wipe(passphrase);
        container_->read(ep::errorProvider).raiseErrorWithParams(error);
        showLogin();
        return;
    }

    ProgressDialog progress(this);
    QColor background = cw::GamePanel::kFill;
    background.setAlphaF(0.4f);
    progress.style(background, cw::dialogFont(22, true));
    progress.show();

    auto* watcher = new QFutureWatcher<Result<QString>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        onInitialized(watcher->result());
        watcher->deleteLater();
    });
    api::Backend* backend = &backend_;
    watcher->setFuture(QtConcurrent::run(
        [backend, passphrase = std::move(passphrase), userName = std::move(userName)]() mutable {
            Result<QString> answer = backend->game().aInitialize(passphrase, userName);
            wipe(passphrase);
            return answer;
        }));
}

void MyHomePage::onInitialized(const Result<QString>& answer) {
    QString error = envelopeError(answer);
    if (error.isEmpty())
        isolate_->start();
    else
        container_->read(ep::errorProvider).raiseErrorWithParams(error);
    ProgressDialog(this).hide();
}

void MyHomePage::showLayout() {
    if (!container_->read(ep::allDataLoadedProvider).value() || !splash_) return;
    audio_->stopAudio();
    auto* layout = new AppLayout(*container_, {}, backend_);
    content_->addWidget(layout);
    content_->setCurrentWidget(layout);
    // The splash never comes back: its animation stops with it.
    splash_->hide();
    splash_->deleteLater();
    splash_ = nullptr;
    chatButtonArea_->raise();

    // The recovery words are the only backup of the player's coins and
    // tokens: they are shown after start-up until the player has seen them.
    // They count as seen once the player closes their dialog, so a first run
    // whose start-up failed after the database was made, or a window closed
    // over them, shows them on the next. A backend that cannot tell leaves it
    // to whether this run made the database. The pass phrase was just
    // entered, so it is not asked again.
    const Result<bool> seen = backend_.game().isPlayerSettingSet("recovery-words", "shown");
    if (seen ? !*seen : firstRun_)
        widgets::pages::showPlayersWalletData(this, backend_, container_->read(ep::errorProvider), kRecoveryNote);
}

}  // namespace tlk::frontend
