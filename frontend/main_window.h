// MainWindow: the game's one top-level window, titled with the backend's
// version text. The home page is its central widget, and its dialogs open
// in its overlay host.
#pragma once

#include <QMainWindow>

namespace tlk::frontend {

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // The smallest size the game's pages are laid out for.
    static constexpr QSize kMinimumSize{1100, 650};

    explicit MainWindow(QWidget* parent = nullptr);

signals:
    // The window is about to close: the game ends with it.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace tlk::frontend
