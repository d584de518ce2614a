// The frontend's entry: window and global set-up, then the home page, which
// runs the start-up flow. App's exported entry calls `appMain`; tests call
// it in-process with a state store, a poll interval and a clock of their own.
//
// Set-up, in order: the game's fonts; the app strings (the first use of the
// backend library) and the image cache; the preferences; the window (its
// minimum size and the backend's version text as its title); the background
// audio, which sets the backend's volume from the preferences, and its
// sound; the notification sounds' folder; the theme font. A backend library
// that cannot be loaded gets a plain window saying so instead, and the game
// ends with exit code 1 when it is closed.
//
// Threads: the GUI thread, once the QApplication exists.
#pragma once

#include "global_state_container.h"
#include "home_page.h"

#include <QWidget>

#include <memory>

namespace tlk::frontend {

struct AppOptions {
    // The state store; none: the process's own.
    std::shared_ptr<GlobalStateContainer> container;
    MyHomePage::Options home;
};

// Builds and shows the game's window (deleted when it closes) and answers
// it; the caller runs the event loop.
QWidget* appMain(AppOptions options = {});

// The window shown when the backend library cannot be loaded: the loader's
// text and a Close button that ends the game with exit code 1.
QWidget* showBackendMissing(const QString& loaderError);

}  // namespace tlk::frontend
