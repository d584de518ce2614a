// ChatButton: the chat icon inside the home page's chat button. When a
// message arrives while the chat is minimised and the player is in a named
// room, it clears the new-message flag and turns once in 500 ms; in the main
// chat it leaves the flag alone and stays still.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"

#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

namespace tlk::widgets::common_widgets {

class ChatButton : public QWidget {
public:
    static constexpr int kTurnMs = 500;

    explicit ChatButton(frontend::GlobalStateContainer& container = frontend::globalStateContainer(),
                        QWidget* parent = nullptr);

    // The current turn, 0 to 1.
    double turn() const { return turn_; }
    bool isTurning() const { return animation_.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onNewMessage();

    frontend::GlobalStateContainer& container_;
    QImage icon_;
    QVariantAnimation animation_;
    double turn_ = 0;
};

}  // namespace tlk::widgets::common_widgets
