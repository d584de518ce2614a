// AppLayout: the game's layout, which replaces the splash screen once the
// start-up views are loaded: the 140-high top bar across the window and,
// below it, the page that `navigationProvider` names, made anew whenever the
// page changes (a detail screen does not survive a page change).
//
// Threads: the GUI thread only.
#pragma once

#include "api/backend.h"
#include "global_state_container.h"
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"
#include "widgets/navigation/top_bar.h"

#include <QWidget>

#include <optional>

class QPainter;

namespace tlk::frontend {

// The game's sea behind the top bar and the pages, filling `area`.
void paintSea(QPainter& painter, const QRect& area);

class AppLayout : public QWidget {
public:
    explicit AppLayout(GlobalStateContainer& container = globalStateContainer(),
                       widgets::navigation::TopBar::Clock clock = {}, api::Backend& backend = api::Backend::instance(),
                       QWidget* parent = nullptr);

    widgets::navigation::TopBar* topBar() const { return topBar_; }
    // The page shown now.
    QWidget* page() const { return page_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showPage();

    GlobalStateContainer& container_;
    widgets::navigation::TopBar* topBar_;
    QWidget* pageArea_;
    QWidget* page_ = nullptr;
    std::optional<widgets::navigation_bloc::NavigationEvents> shown_;
};

}  // namespace tlk::frontend
