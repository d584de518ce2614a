// CountBadge: a small rounded badge in bold "OpenSans" over a corner of the
// widget it marks (its parent), at given offsets inward from that corner. It
// shows a count, or a fixed text such as "NEW", and hides while its count is
// 0, its text is empty or it is switched off. It follows its parent's size.
//
// Threads: the GUI thread.
#pragma once

#include <QColor>
#include <QLabel>

#include <cstdint>

namespace tlk::widgets::common_widgets {

struct BadgeLook {
    QColor fill{0xD3, 0x2F, 0x2F};  // red, shade 700: white text reads on it
    QColor text = Qt::white;
    int points = 10;
};
// Amber with dark text: the market tile's other badge.
inline BadgeLook amberBadge() { return {QColor(0xFF, 0xC1, 0x07), QColor(0x21, 0x21, 0x21), 10}; }

class CountBadge : public QLabel {
    Q_OBJECT

public:
    CountBadge(QWidget* marked, Qt::Corner corner, QPoint offset, BadgeLook look = {});

    void setCount(std::int64_t count);
    void setBadgeText(const QString& text);
    void setSwitchedOn(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void place();

    Qt::Corner corner_;
    QPoint offset_;
    bool on_ = true;
};

}  // namespace tlk::widgets::common_widgets
