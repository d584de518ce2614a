// MainWindow: the game's one top-level window, titled with the backend's
// version text. It is empty until the game's layout moves in.
#pragma once

#include <QMainWindow>

namespace tlk::frontend {

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // The smallest size the game's pages are laid out for.
    static constexpr QSize kMinimumSize{1100, 650};

    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace tlk::frontend
