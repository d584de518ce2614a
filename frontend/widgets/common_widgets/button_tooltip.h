// ButtonTooltip: wraps an image button and shows a message as a tooltip while
// the pointer rests on it, in the game's tooltip look (game_tooltip.h: white
// "Baloo" on a translucent dark teal plate). The wrapped control works
// unchanged.
#pragma once

#include <QWidget>

namespace tlk::widgets::common_widgets {

class ButtonTooltip : public QWidget {
public:
    // Takes `child`.
    ButtonTooltip(const QString& message, QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return child_; }
    // Shows `message` from now on (controls whose meaning follows the game).
    void setMessage(const QString& message);
    const QString& message() const { return message_; }

private:
    QWidget* child_;
    QString message_;
};

}  // namespace tlk::widgets::common_widgets
