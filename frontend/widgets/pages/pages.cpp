/*
 * Assembles the pages from widgets that the LaterScreens registry makes by name, and keeps them in
 * step with the providers. SideColumnPage sets up two permanent holders; its subclasses fill the
 * content holder through setContent(), while rebuildColumn() swaps the side column when the chat
 * flag changes. Both go through replaceIn(), which retires the old widget and hands back the new
 * one to be remembered. makePage() turns a navigation event into one of these pages.
 */
#include "widgets/pages/pages.h"

#include "later_screens.h"
#include "models/providers/event_provider.h"
#include "models/providers/game_data_provider.h"
#include "widgets/common_widgets/custom_snackbar.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tlk::widgets::pages {

namespace {

using frontend::LaterScreens;
namespace ev = models::providers::event_provider;

QWidget* made(const char* name, const QVariantList& args = {}) {
    return LaterScreens::instance().makeWidget(name, args);
}

// Replaces what `holder` shows by `widget` (none: nothing).
QWidget* replaceIn(QWidget* holder, QWidget* old, QWidget* widget) {
    // The old widget is hidden at once because deleteLater() waits for the event loop; until then
    // both would share the holder's space. The delayed deletion also lets a widget cause its own
    // replacement from inside a signal handler.
    if (old) {
        old->hide();
        old->deleteLater();
    }
    if (widget) holder->layout()->addWidget(widget);
    return widget;
}

QWidget* holder(const QString& objectName) {
    auto* widget = new QWidget;
    widget->setObjectName(objectName);
    // replaceIn() adds to this layout without checking that there is one, so a holder needs it
    // from the start.
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    return widget;
}

}  // namespace

PageStack::PageStack(QWidget* first, QWidget* parent) : QStackedWidget(parent) {
    setObjectName("pageStack");
    addWidget(first);
}

void PageStack::push(QWidget* screen) {
    addWidget(screen);
    setCurrentWidget(screen);
}

// push() appends, so the last index is the top screen. removeWidget() only takes it out of the
// stack, hence the separate deleteLater(). With three screens, count() is 2 after the removal and
// index 1 becomes current.
void PageStack::pop() {
    if (count() <= 1) return;
    QWidget* top = widget(count() - 1);
    removeWidget(top);
    top->deleteLater();
    setCurrentIndex(count() - 1);
}

SideColumnPage::SideColumnPage(frontend::GlobalStateContainer& container, const QString& objectName,
                               const char* infoBar)
    : container_(container), infoBar_(infoBar) {
    setObjectName(objectName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    contentHolder_ = holder("pageContent");
    columnHolder_ = holder("sideColumn");
    row->addWidget(contentHolder_, kContentStretch);
    row->addWidget(columnHolder_, kColumnStretch);
    new common_widgets::CustomSnackbar(this, container_);
    // Set up after the holders, since rebuildColumn() puts its widgets into columnHolder_.
    frontend::watch(container_.read(ev::chatHiddenProvider), this, [this] { rebuildColumn(); });
}

void SideColumnPage::setContent(QWidget* content) { content_ = replaceIn(contentHolder_, content_, content); }

// On a page without a bar columnShowsBar_ stays false, and hiding the chat passes a null widget to
// replaceIn(). That empties the column while its holder stays in the row and keeps its share of
// the width.
void SideColumnPage::rebuildColumn() {
    const bool hidden = container_.read(ev::chatHiddenProvider).value();
    // The bar keeps its state while it stays on: it redraws and scrolls to
    // its newest card by itself when the flag is set again.
    if (hidden && columnShowsBar_) return;
    QWidget* next = nullptr;
    if (!hidden)
        next = made(LaterScreens::kChat);
    else if (infoBar_)
        next = made(infoBar_);
    columnShowsBar_ = hidden && infoBar_;
    column_ = replaceIn(columnHolder_, column_, next);
}

HomePage::HomePage(frontend::GlobalStateContainer& container) : SideColumnPage(container, "pageHome", nullptr) {
    frontend::watch(container_.read(models::providers::game_data_provider::ecoSystemProvider), this,
                    [this] { showMap(); });
}

void HomePage::showMap() {
    // lake_ starts as false, so a first call at sea already matches it; the content() test below
    // is what makes that call build the map instead of leaving the page empty.
    const bool lake = container_.read(models::providers::game_data_provider::ecoSystemProvider).value() == 1;
    // Every snapshot writes the eco-system; the map is only replaced when
    // the player moved between lake and sea.
    if (content() && lake == lake_) return;
    lake_ = lake;
    setContent(made(lake ? LaterScreens::kLakeMap : LaterScreens::kSeaMap));
}

Inventory::Inventory(frontend::GlobalStateContainer& container)
    : SideColumnPage(container, "pageInventory", LaterScreens::kInventoryInfoBar) {
    setContent(made(LaterScreens::kInventoryList));
}

Wallet::Wallet(frontend::GlobalStateContainer& container)
    : SideColumnPage(container, "pageWallet", LaterScreens::kWalletInfoBar) {
    setContent(made(LaterScreens::kWalletList));
}

Achievement::Achievement(frontend::GlobalStateContainer& container)
    : SideColumnPage(container, "pageAchievement", LaterScreens::kAchievementInfoBar) {
    setContent(made(LaterScreens::kAchievementList));
}

namespace {

// A nested stack whose first screen is the list `name`, given the stack.
PageStack* listStack(const char* name) {
    // The list needs the stack as an argument and the stack needs a first screen, so an empty
    // wrapper is stacked first and the list is put into it afterwards.
    auto* first = new QWidget;
    auto* layout = new QVBoxLayout(first);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* stack = new PageStack(first);
    layout->addWidget(made(name, {QVariant::fromValue<QObject*>(stack)}));
    return stack;
}

}  // namespace

Market::Market(frontend::GlobalStateContainer& container)
    : SideColumnPage(container, "pageMarket", LaterScreens::kMarketInfoBar),
      stack_(listStack(LaterScreens::kMarketList)) {
    setContent(stack_);
}

Shop::Shop(frontend::GlobalStateContainer& container)
    : SideColumnPage(container, "pageShop", LaterScreens::kShopInfoBar), stack_(listStack(LaterScreens::kShopList)) {
    setContent(stack_);
}

SettingsPlace::SettingsPlace(frontend::GlobalStateContainer& container) {
    setObjectName("pageSettings");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(made(LaterScreens::kSettingsPage));
    new common_widgets::CustomSnackbar(this, container);
}

QWidget* makePage(navigation_bloc::NavigationEvents page, frontend::GlobalStateContainer& container) {
    using navigation_bloc::NavigationEvents;
    switch (page) {
        case NavigationEvents::SettingsPageClickedEvent: return new SettingsPlace(container);
        case NavigationEvents::InventoryPageClickEvent: return new Inventory(container);
        case NavigationEvents::ShopPageClickEvent: return new Shop(container);
        case NavigationEvents::MarketPageClickEvent: return new Market(container);
        case NavigationEvents::WalletPageClickEvent: return new Wallet(container);
        case NavigationEvents::AchievementPageClickEvent: return new Achievement(container);
        // Home leaves the switch and shares the return below, which also catches a value that no
        // case names. The page has no parent yet, so the caller has to take ownership.
        case NavigationEvents::HomePageClickedEvent: break;
    }
    return new HomePage(container);
}

}  // namespace tlk::widgets::pages
