// FloatingChatButton: the round button at the home page's bottom right that
// brings the minimised chat column back. It holds the chat icon (ChatButton)
// and a badge with the unread chat lines, and shows only while the chat is
// hidden, the chat may be hidden, and the settings page (menu 7) is not
// open. A press flips the hidden flag and resets the unread count.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace tlk::widgets::pages {

class FloatingChatButton : public QWidget {
public:
    static constexpr QSize kSize{75, 75};
    static constexpr int kSettingsMenu = 7;

    explicit FloatingChatButton(frontend::GlobalStateContainer& container = frontend::globalStateContainer(),
                                QWidget* parent = nullptr);

    QPushButton* button() const { return button_; }

private:
    void refresh();

    frontend::GlobalStateContainer& container_;
    QPushButton* button_;
    QLabel* badge_;
};

}  // namespace tlk::widgets::pages
