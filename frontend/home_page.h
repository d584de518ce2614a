// MyHomePage: the window's content for the life of the game. It takes the
// player from the first frame to the running game: the agreement on a first
// run, the login until the backend accepts the pass phrase (M13), the
// backend's start-up (M14) on a worker behind the progress dialog, then the
// polling worker. It shows the splash screen until every start-up view is
// loaded, and the game layout from then on; the error dialog's listener and
// the place of the floating chat button live here for the whole game. When
// the layout first shows after a first run, which created the wallet, the
// wallet dialog shows its recovery words once with a note to write them down.
//
// The pass phrase passes from the login's result to M13 and M14 and is then
// wiped; it is never logged, stored or put in a signal.
//
// Threads: the GUI thread only; M14 runs on a pool thread.
#pragma once

#include "api/backend.h"
#include "api/backend_isolate.h"
#include "backgroundaudio.h"
#include "global_state_container.h"
#include "widgets/pages/splash_screen.h"

#include <QStringList>
#include <QWidget>

#include <chrono>
#include <memory>

class QStackedLayout;

namespace tlk::frontend {

class MyHomePage : public QWidget {
public:
    // The floating chat button's place, at the bottom right.
    static constexpr QSize kChatButtonSize{75, 75};
    static constexpr int kChatButtonMargin = 16;
    static constexpr const char* kRecoveryNote =
        "Your new wallet's recovery words are below. Write them down and keep them safe: "
        "they are the only way to restore your coins and tokens if this computer is lost.";

    struct Options {
        std::chrono::milliseconds pollInterval = api::BackendIsolate::kInterval;
        widgets::pages::SplashScreen::Clock clock;  // the splash screen's; none: the wall clock
    };

    // The page shares the store and the background audio with its maker.
    MyHomePage(std::shared_ptr<GlobalStateContainer> container, std::shared_ptr<BackgroundAudio> audio,
               Options options, api::Backend& backend = api::Backend::instance(), QWidget* parent = nullptr);
    ~MyHomePage() override;

    bool isFirstRun() const { return firstRun_; }
    api::BackendIsolate& backendIsolate() { return *isolate_; }
    // The floating chat button at the bottom right.
    QWidget* chatButtonArea() const { return chatButtonArea_; }

    // Stops the poll and writes the preferences: the window is closing.
    void shutDown();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void afterFirstFrame();
    void showLogin();
    void checkLogin(QStringList login);
    void onInitialized(const Result<QString>& answer);
    void showLayout();

    std::shared_ptr<GlobalStateContainer> container_;
    std::shared_ptr<BackgroundAudio> audio_;
    api::Backend& backend_;
    std::unique_ptr<api::BackendIsolate> isolate_;  // destroyed first: its handler reads the container
    QStackedLayout* content_;
    QWidget* splash_;
    QWidget* chatButtonArea_;
    bool firstRun_ = false;
};

}  // namespace tlk::frontend
