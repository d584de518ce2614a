// The news feed's content: per sea route, how many fishing and pirate boats
// are under way and how many were destroyed, and, when the backend sends
// it, the cargo per tier; shown as a vertical timeline of route cards,
// joined by dashed lines, in the order the backend sent them.
//
// The list reads `newsFeedProvider` once, when it is built: it does not
// follow later changes. Route names are plain text.
//
// Threads: the GUI thread only.
#pragma once

#include <QColor>
#include <QPen>
#include <QWidget>

namespace tlk::widgets::game::news_feed {

// The dashed line between the timeline's tiles (and above the first).
class NewsFeedConnector : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDash = 6;
    static constexpr int kGap = 4;
    static constexpr int kThickness = 2;
    static constexpr int kHeight = 24;

    explicit NewsFeedConnector(QWidget* parent = nullptr);
    // White, kThickness wide, dashes of kDash and gaps of kGap points.
    static QPen pen();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class NewsFeedList : public QWidget {
    Q_OBJECT

public:
    explicit NewsFeedList(QWidget* parent = nullptr);

    // The connector line used between timeline tiles.
    static QWidget* getConnector();
};

}  // namespace tlk::widgets::game::news_feed
