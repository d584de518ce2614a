// AppBarItem: one entry of the top bar's menu (its name, its two pictures,
// whether it is the active page, its action and its unread count), and
// AppBarItemView, the control that draws it: the picture for its state with
// the name as tooltip, and a red badge at the upper right while the count is
// at least 1. A view is kept for the bar's lifetime and takes each new item
// in place.
//
// Threads: the GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tlk::widgets::common_widgets {
class ButtonTooltip;
}

namespace tlk::widgets::navigation {

struct AppBarItem {
    QString label;
    QString icon;
    QString activeIcon;
    bool isActive = false;
    std::function<void()> onTap;
    std::optional<std::int64_t> counter;
};

class AppBarItemView : public QWidget {
public:
    static constexpr int kIconWidth = 65;
    static constexpr int kBadgeHeight = 20;

    explicit AppBarItemView(const QString& objectName, QWidget* parent = nullptr);

    void setItem(AppBarItem item);
    const AppBarItem& item() const { return item_; }
    // The picture drawn now.
    QString shownIcon() const;
    // The badge's text, "" while it is hidden.
    QString badgeText() const;

    void tap();

private:
    AppBarItem item_;
    QPushButton* button_;
    common_widgets::ButtonTooltip* tip_;
    QLabel* badge_;
};

}  // namespace tlk::widgets::navigation
