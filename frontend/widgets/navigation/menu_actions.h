// MenuActions: what the top bar's menu items and sea switches do. A menu
// item loads the views its page shows, one after the other, and only when
// every load succeeded marks itself active, resets its unread counter and
// opens its page; a failed load is shown and changes nothing. The sea
// switches open the news feed, change the player's profession and switch the
// home page between the lake and the sea.
//
// The backend's exports are synchronous: each action has done its work when
// it returns.
//
// Threads: the GUI thread only (it writes the store and opens dialogs).
#pragma once

#include "api/backend.h"
#include "api/fetch_data_api.h"
#include "global_state_container.h"

class QWidget;

namespace tlk::widgets::navigation {

class MenuActions {
public:
    explicit MenuActions(frontend::GlobalStateContainer& container, api::Backend& backend = api::Backend::instance())
        : container_(container), backend_(backend), fetch_(container, backend) {}

    void home();
    void market();
    void inventory();
    void shop();
    void wallet();
    void achievements();
    void settings();

    // Dialogs open over `context`'s window.
    void newsFeed(QWidget* context);
    void switchProfession(QWidget* context);
    void switchEcoSystem();

private:
    // The home city's code, or the error (raised) that ends the action.
    std::optional<QString> homeCity();
    // Runs the loads in order; the first failure is raised and ends them.
    bool loaded(std::initializer_list<std::function<Status()>> loads);
    void open(int menu, bool canHideChat);

    frontend::GlobalStateContainer& container_;
    api::Backend& backend_;
    api::FetchDataApi fetch_;
};

}  // namespace tlk::widgets::navigation
