// The pages of the game layout, below the top bar. Every page but settings
// is a row split 25 : 10: the page's content on the left and a side column on
// the right that shows the chat, or the page's information bar while the
// chat is minimised (the home page shows nothing there then). The toast
// overlay lies above every page.
//
// Pages hold no state of their own and are made anew whenever the layout
// shows them; their lists keep their data in the view providers. The market
// and shop pages carry a nested page stack of their own, new with each page,
// in which their lists open detail screens while the top bar and the side
// column stay in place.
//
// The maps, lists, information bars, chat and settings page come through the
// later-screens registry.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"

#include <QStackedWidget>
#include <QString>
#include <QWidget>

namespace tlk::widgets::pages {

// A nested navigator: its first screen stays alive under the screens pushed
// over it. Lists receive it (as a QObject*) to open their detail screens.
class PageStack : public QStackedWidget {
public:
    explicit PageStack(QWidget* first, QWidget* parent = nullptr);

    // Shows `screen` over the current one; the stack takes it.
    void push(QWidget* screen);
    // Back to the screen below; the first one stays.
    void pop();
};

// The row of content and side column, with the toast overlay above.
class SideColumnPage : public QWidget {
public:
    static constexpr int kContentStretch = 25;
    static constexpr int kColumnStretch = 10;

    QWidget* content() const { return content_; }
    // What the side column shows now.
    QWidget* sideColumn() const { return column_; }

protected:
    // `infoBar` names what the column shows while the chat is hidden; none
    // leaves it empty.
    SideColumnPage(frontend::GlobalStateContainer& container, const QString& objectName, const char* infoBar);
    void setContent(QWidget* content);

    frontend::GlobalStateContainer& container_;

private:
    void rebuildColumn();

    const char* infoBar_;
    QWidget* contentHolder_;
    QWidget* columnHolder_;
    QWidget* content_ = nullptr;
    QWidget* column_ = nullptr;
    bool columnShowsBar_ = false;
};

// The lake map while the eco-system is 1, the sea map otherwise.
class HomePage : public SideColumnPage {
public:
    explicit HomePage(frontend::GlobalStateContainer& container);

    bool showsLake() const { return lake_; }

private:
    void showMap();

    bool lake_ = false;
};

class Inventory : public SideColumnPage {
public:
    explicit Inventory(frontend::GlobalStateContainer& container);
};

class Wallet : public SideColumnPage {
public:
    explicit Wallet(frontend::GlobalStateContainer& container);
};

class Achievement : public SideColumnPage {
public:
    explicit Achievement(frontend::GlobalStateContainer& container);
};

class Market : public SideColumnPage {
public:
    explicit Market(frontend::GlobalStateContainer& container);
    PageStack* pageStack() const { return stack_; }

private:
    PageStack* stack_;
};

class Shop : public SideColumnPage {
public:
    explicit Shop(frontend::GlobalStateContainer& container);
    PageStack* pageStack() const { return stack_; }

private:
    PageStack* stack_;
};

// The settings page's place: the page itself, with the toast overlay.
class SettingsPlace : public QWidget {
public:
    explicit SettingsPlace(frontend::GlobalStateContainer& container);
};

// A new page object for `page`.
QWidget* makePage(navigation_bloc::NavigationEvents page, frontend::GlobalStateContainer& container);

}  // namespace tlk::widgets::pages
