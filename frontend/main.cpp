#include "main.h"

#include "app_fonts.h"
#include "helper/image_cache.h"
#include "helper/string_helper.h"
#include "main_window.h"
#include "models/providers/preferences.h"
#include "notification_audio.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/game_tooltip.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tlk::frontend {

namespace {

class BackendMissingWindow : public QWidget {
public:
    explicit BackendMissingWindow(const QString& loaderError) {
        setObjectName("backendMissing");
        setWindowTitle("TideLurker");
        setAttribute(Qt::WA_DeleteOnClose);
        // Its own exit code: the last window closing would end with 0.
        setAttribute(Qt::WA_QuitOnClose, false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(16);
        auto* headline = new QLabel("TideLurker cannot start: its backend library could not be loaded.");
        headline->setObjectName("headline");
        headline->setTextFormat(Qt::PlainText);
        QFont bold = headline->font();
        bold.setBold(true);
        headline->setFont(bold);
        layout->addWidget(headline);
        auto* text = new QLabel(loaderError);
        text->setObjectName("loaderError");
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setMinimumWidth(560);
        layout->addWidget(text, 1, Qt::AlignTop);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* close = new QPushButton("Close");
        close->setObjectName("closeButton");
        close->setDefault(true);
        row->addWidget(close);
        layout->addLayout(row);
        connect(close, &QPushButton::clicked, this, &QWidget::close);
        // A message, not a page: as large as its text.
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        QCoreApplication::exit(1);
        QWidget::closeEvent(event);
    }
};

}  // namespace

QWidget* showBackendMissing(const QString& loaderError) {
    qWarning().noquote() << "TideLurker: the backend library cannot be loaded:" << loaderError;
    auto* window = new BackendMissingWindow(loaderError);
    window->show();
    return window;
}

QWidget* appMain(AppOptions options) {
    registerAppFonts();
    widgets::common_widgets::installGameTooltips();
    // The process's own store, or a test's; the sound players that serve the
    // whole process belong to the process's store.
    const bool processStore = !options.container;
    if (processStore)
        options.container =
            std::shared_ptr<GlobalStateContainer>(&globalStateContainer(), [](GlobalStateContainer*) {});
    GlobalStateContainer& container = *options.container;
    api::Backend& backend = api::Backend::instance();

    // The app strings are the first use of the library.
    if (auto bound = backend.library().bind(api::Export::M91); !bound)
        return showBackendMissing(QString::fromStdString(bound.error().message()));
    tlk::helper::StringHelper::instance();
    tlk::helper::InternalImageCache::instance();

    // The preferences live in the settings of the game's name.
    if (QCoreApplication::organizationName().isEmpty()) {
        QCoreApplication::setOrganizationName("TideLurker");
        QCoreApplication::setApplicationName("TideLurker");
    }
    auto& preferences = container.read(models::providers::preferences::sharedPrefsProvider);
    // Before the audio is made, so that a muted player's first sound is silent.
    preferences.init();

    // No orientation to fix on a desktop.
    auto* window = new MainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);

    std::shared_ptr<BackgroundAudio> audio =
        processStore ? std::shared_ptr<BackgroundAudio>(&BackgroundAudio::instance(), [](BackgroundAudio*) {})
                     : std::make_shared<BackgroundAudio>(backend, preferences);
    audio->loadFile();
    if (processStore) NotificationAudio::instance().setPrefix("audio/");

    QApplication::setFont(appFont("OpenSans", QApplication::font().pointSizeF()));

    auto* home = new MyHomePage(options.container, std::move(audio), std::move(options.home), backend);
    window->setCentralWidget(home);
    QObject::connect(window, &MainWindow::closing, home, [home] { home->shutDown(); });
    widgets::common_widgets::DialogHost::setApplicationWindow(window);
    window->show();
    return window;
}

}  // namespace tlk::frontend
