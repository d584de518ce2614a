// ClickableLabel: a plain-text label that calls a function when the left
// button is pressed and released on it. The kit's chips and section bars are
// made of it; it gives no visual feedback.
//
// Threads: the GUI thread.
#pragma once

#include <QLabel>

#include <functional>

namespace tlk::widgets::common_widgets {

class ClickableLabel : public QLabel {
    Q_OBJECT

public:
    explicit ClickableLabel(std::function<void()> clicked, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> clicked_;
};

}  // namespace tlk::widgets::common_widgets
