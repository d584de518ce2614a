/*
 * Turns a tap on a city into an open radial menu. onCityTap fetches and decodes the options, then
 * hands onDecorationTap a builder that makes the items and receives the closer they keep. Hovering
 * writes to one shared panel provider: an item's own panel on entry, the city's label on exit. The
 * build items click through to a CityMenuActions object each, while the market and inventory items
 * close the menu first and check their permission afterwards. The click handlers hold copies of
 * the code and options, since they run after the tap has been handled.
 */
#include "widgets/game/city_tap.h"

#include "api/backend.h"
#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "models/providers/event_provider.h"
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"
#include "widgets/game/boat_actions.h"
#include "widgets/game/decoration_tap.h"
#include "widgets/game/facility_actions.h"
#include "widgets/game/help_widgets/facility_price.h"
#include "widgets/game/sea_map.h"

namespace tlk::widgets::game {

namespace rm = common_widgets::radial_menu;
namespace co = models::game::city_options;

namespace {

// Hover handlers and facility actions write to the same provider, so the last write decides what
// it holds.
void showPanel(rm::InfoPanelPtr panel) {
    frontend::globalStateContainer().read(rm::providers::infoWidgetProvider).set(std::move(panel));
}

// The build actions as the city menu hosts them: every way out closes the
// menu; the build-complete dialog plays no sound.
class CityMenuActions final : public FacilityActions {
public:
    CityMenuActions(const City& city, FacilityKind kind, const co::CityOptions& options,
                    DecorationMenuCloser closeMenu)
        : FacilityActions(city.code, city.label, kind), map_(seaMapOf(city)), closeMenu_(std::move(closeMenu)) {
        // The base constructor takes no options, so they are assigned here, before build() can be
        // called on a click.
        cityOptions = options;
    }

protected:
    void disabled() override { closeMenu_(); }
    void dialogClosed() override { closeMenu_(); }
    // Success and failure leave the menu as it is; closing hangs on the disabled, dialogClosed and
    // autoWorkSwitched hooks.
    void succeeded(Action) override {}
    void failed() override {}
    void autoWorkSwitched() override { closeMenu_(); }
    void writePanel(rm::InfoPanelPtr panel) const override { showPanel(std::move(panel)); }
    QWidget* hostWidget() const override { return map_; }

private:
    // Becomes null if the map is destroyed while a menu item still holds these actions, so
    // hostWidget() then returns null and not a dangling pointer.
    QPointer<QWidget> map_;
    DecorationMenuCloser closeMenu_;
};

void buildInfoWidget(const QString& text) { showPanel(rm::textPanel(text)); }

// A missing cost, or a missing metal within it, counts as 0: a cost with only fe = 30 asks for the
// price of 0, 0, 30, 0. The panel stores a function that builds the widget when called, so the
// amounts are captured by value.
rm::InfoPanelPtr pricePanel(const std::optional<models::OreAmounts>& cost) {
    const models::OreAmounts c = cost.value_or(models::OreAmounts{});
    return std::make_shared<const rm::InfoPanel>(rm::InfoPanel{[c] {
        return help_widgets::getFacilityPrice(c.al.value_or(0), c.cu.value_or(0), c.fe.value_or(0), c.ti.value_or(0));
    }});
}

// One build item: its flag and cost in the options, its icons and the text
// shown while it cannot be built.
struct BuildItem {
    FacilityKind kind;
    // Flag and cost are pointers to members, read as options.*item.flag, which lets one loop serve
    // the three kinds. Both must belong to the same kind as the entry.
    std::optional<bool> co::CityOptions::*flag;
    std::optional<models::OreAmounts> co::CityOptions::*cost;
    const char* icon;
    const char* inactiveIcon;
    const char* text;
};

// The order here is the order of the build items in the menu.
constexpr BuildItem kBuildItems[] = {
    {FacilityKind::MINE, &co::CityOptions::canAddMine, &co::CityOptions::costOfAddingMine,
     "assets/icons/CanAddMine.png", "assets/icons/CanAddMine-non-active.png", "Add\nmine"},
    {FacilityKind::FACTORY, &co::CityOptions::canAddFactory, &co::CityOptions::costOfAddingFactory,
     "assets/icons/CanAddFactory.png", "assets/icons/CanAddFactory-non-active.png", "Add\nfactory"},
    {FacilityKind::RESEARCH_CENTRE, &co::CityOptions::canAddResearchCentre,
     &co::CityOptions::costOfAddingResearchCentre, "assets/icons/CanAddResearchCentre.png",
     "assets/icons/CanAddResearchCentre-non-active.png", "Add\nresearch\ncentre"},
};

// The hover panel of a build item: the price while the facility can be
// built, else the item's text.
rm::InfoPanelPtr buildHover(const co::CityOptions& options, const BuildItem& item) {
    // A flag absent from the options counts as false, so the text is shown even if a cost came
    // with it.
    return (options.*item.flag).value_or(false) ? pricePanel(options.*item.cost) : rm::textPanel(item.text);
}

// Reads error() without a check, so it may be called only with a failed status.
void raiseFailure(const Status& status) { raiseError(QString::fromStdString(status.error().message())); }

void openMarket(const QString& code, const co::CityOptions& options, const DecorationMenuCloser& closeMenu) {
    // Closing comes before the permission check, so a click on a market that may not be opened
    // still ends the menu.
    closeMenu();
    if (!options.canOpenMarket.value_or(false)) return;
    auto& store = frontend::globalStateContainer();
    api::FetchDataApi fetch(store);
    // Both loads must succeed before any page state is touched; if the market data fails, the
    // inventory is not requested.
    if (Status loaded = fetch.getMarketData(code); !loaded) return raiseFailure(loaded);
    if (Status loaded = fetch.getInventoryData(code); !loaded) return raiseFailure(loaded);
    // The market page's own location choice stays: the page shows this
    // city's data until the player picks another.
    namespace ev = models::providers::event_provider;
    namespace nav = navigation_bloc;
    // The navigation event is set last, so whatever reacts to it finds the menu index, the chat
    // flags and the listing count already in place.
    store.read(nav::activeMenuProvider).set(2);
    store.read(ev::canHideChatProvider).set(true);
    store.read(ev::chatHiddenProvider).set(true);
    store.read(ev::eventCountProvider).resetListingCount();
    store.read(nav::navigationProvider).set(nav::NavigationEvents::MarketPageClickEvent);
}

void openInventory(const QString& code, const co::CityOptions& options, const DecorationMenuCloser& closeMenu) {
    closeMenu();
    if (options.canOpenInventory.value_or(false)) openInventoryPage(code);
}

std::vector<rm::RadialMenuItem> menuItems(const City& city, const co::CityOptions& options,
                                          const DecorationMenuCloser& closeMenu) {
    std::vector<rm::RadialMenuItem> items;
    // Leaving an item puts the city's label back, so the panel does not keep the text of an item
    // no longer hovered.
    auto add = [&](QString icon, rm::InfoPanelPtr hover, std::function<void()> action) {
        rm::RadialMenuItem item;
        item.icon = std::move(icon);
        item.onEnter = [hover = std::move(hover)] { showPanel(hover); };
        item.onExit = [label = city.label] { buildInfoWidget(label); };
        item.action = std::move(action);
        items.push_back(std::move(item));
    };
    for (const BuildItem& build : kBuildItems) {
        // The actions hold the closer, not the city: a redraw may replace it.
        auto actions = std::make_shared<CityMenuActions>(city, build.kind, options, closeMenu);
        // The action is attached in both states, so a click on an inactive icon also reaches
        // build().
        add((options.*build.flag).value_or(false) ? build.icon : build.inactiveIcon, buildHover(options, build),
            [actions] { actions->build(); });
    }
    const QString code = city.code;
    add("assets/icons/market-non-active.png", rm::textPanel("Open\nmarket"),
        [code, options, closeMenu] { openMarket(code, options, closeMenu); });
    // Here the picture named non-active is the usable state and the disabled one the refused
    // state, unlike the build items, where non-active marks what cannot be built.
    add(options.canOpenInventory.value_or(false) ? "assets/icons/inventory-non-active.png"
                                                 : "assets/icons/CanInventory-disabled.png",
        rm::textPanel("Open\ninventory"), [code, options, closeMenu] { openInventory(code, options, closeMenu); });
    return items;
}

}  // namespace

void onCityTap(City& city) {
    if (!decorationTakesTap(city)) return;
    const Result<QString> answer = api::Backend::instance().game().gGetCityOptions(city.code);
    // A failed request is folded into the decode result, so the one test below covers both kinds
    // of failure.
    auto options = answer ? co::cityOptionsFromJson(answer->toStdString())
                          : Result<co::CityOptions>(fail(answer.error()));
    if (!options) {
        raiseError(answerText(answer));
        return;
    }
    // The builder captures the local options by reference, so it must run before this function
    // returns. It writes the city's label before the menu exists, so the panel has a text before
    // the first hover.
    onDecorationTap(city, [&](const DecorationMenuCloser& closeMenu) {
        auto items = menuItems(city, *options, closeMenu);
        buildInfoWidget(city.label);
        return std::make_unique<rm::GameRadialMenu>(std::move(items), closeMenu);
    });
}

}  // namespace tlk::widgets::game
