// CustomSnackbar: the toast overlay each page lays over its content. It
// shows the head of the toast queue, whatever its time, in a 410 by 55 box
// at the page's bottom left, and lets every mouse event through. While it
// exists it checks the queue's expiry every 500 ms on the scheduler.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"

#include <QWidget>

namespace tlk::widgets::common_widgets {

inline constexpr QSize kSnackbarSize{410, 55};

class CustomSnackbar : public QWidget {
    Q_OBJECT

public:
    // Follows `page`'s bottom left corner.
    explicit CustomSnackbar(QWidget* page,
                            frontend::GlobalStateContainer& container = frontend::globalStateContainer());

    // The text shown ("" when the queue is empty).
    QString shownText() const { return text_; }
    // The text as drawn: at most two lines in the largest type from 14 down
    // to 10 points that holds it whole with room above and below, cut with
    // an ellipsis only below that.
    QStringList shownLines() const;
    QFont shownFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void place();
    void scheduleCheck();

    frontend::GlobalStateContainer& container_;
    QString text_;
};

}  // namespace tlk::widgets::common_widgets
