// TopBar: the 140-high band above every page of the game layout. On its left
// a 700-wide block holds the cool-down line over the menu row (the fish
// button and the seven menu items), with the sea switches (news feed,
// profession, eco-system) at its lower left once the player may go to sea;
// on its right sit the ore stocks, the player's panel and the statistics.
//
// Every figure comes from the store: the latest loop snapshot, the menu
// highlight, the eco-system, the unread counters and the world record. The
// bar refreshes in place whenever one of them changes (the snapshot every
// 3 seconds): texts and pictures change on the widgets built once.
//
// Threads: the GUI thread only.
#pragma once

#include "api/backend.h"
#include "global_state_container.h"
#include "widgets/navigation/menu_actions.h"

#include <QDateTime>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;

namespace tlk::widgets::common_widgets {
class ButtonTooltip;
}

namespace tlk::widgets::navigation {

class AppBarItemView;
class ResourcesStats;
class TopBarStats;
class UserInfo;

class TopBar : public QWidget {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int kHeight = 140;
    static constexpr int kBlockWidth = 700;
    static constexpr int kNewsFeedWidth = 85;
    static constexpr int kSwitchSize = 30;

    // No clock: the wall clock.
    explicit TopBar(frontend::GlobalStateContainer& container, Clock clock = {},
                    api::Backend& backend = api::Backend::instance(), QWidget* parent = nullptr);

    // The time from `now` to `seconds` later, counted along the calendar, in
    // its largest unit that is not zero and the three below it ("1h 5m 30s");
    // "" below one second.
    static QString getRemaining(std::int64_t seconds, const QDateTime& now);
    QString getRemaining(std::int64_t seconds) const { return getRemaining(seconds, clock_()); }

    // The menu item numbered `number` (1 Home to 7 Settings).
    AppBarItemView* menuItem(int number) const { return items_.at(number - 1); }
    QString coolDownText() const;
    // The cool-down line's tooltip: why the chain is not syncing, when the
    // snapshot shows it; empty otherwise.
    QString coolDownTooltip() const;
    QLabel* coolDownLabel() const { return coolDown_; }
    bool showsSeaSwitches() const;
    // The pictures and tooltips the profession and eco-system switches show.
    QString professionPicture() const;
    QString professionTooltip() const;
    QString ecoSystemPicture() const;

    void tapNewsFeed() { actions_.newsFeed(window()); }
    void tapProfession() { actions_.switchProfession(window()); }
    void tapEcoSystem() { actions_.switchEcoSystem(); }

    const ResourcesStats* resourcesStats() const { return resources_; }
    const UserInfo* userInfo() const { return userInfo_; }
    TopBarStats* topBarStats() const { return stats_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QWidget* buildSeaSwitches();

    frontend::GlobalStateContainer& container_;
    Clock clock_;
    MenuActions actions_;
    QLabel* coolDown_;
    QString coolDownTip_;  // the cool-down line's tooltip as the player reads it
    std::array<AppBarItemView*, 7> items_{};
    QWidget* seaSwitches_;
    QPushButton* newsFeed_;
    QPushButton* profession_;
    common_widgets::ButtonTooltip* professionTip_;
    QPushButton* ecoSystem_;
    ResourcesStats* resources_;
    UserInfo* userInfo_;
    TopBarStats* stats_;
};

}  // namespace tlk::widgets::navigation
