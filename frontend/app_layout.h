// AppLayout: the game's layout (top bar, pages, chat column) that replaces
// the splash screen once the start-up views are loaded. Until its pages are
// built it is an empty page area.
//
// Threads: the GUI thread only.
#pragma once

#include <QWidget>

namespace tlk::frontend {

class AppLayout : public QWidget {
public:
    explicit AppLayout(QWidget* parent = nullptr);
};

}  // namespace tlk::frontend
