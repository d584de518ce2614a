/*
 * Answers a tap on a boat on the sea map. A group opens the control centre on its anchorage,
 * passing the choice through the global store; a single boat has its options fetched first and
 * then gets a radial menu. The actions behind that menu report back through hooks that close the
 * menu or remove the decoration.
 */
#include "widgets/game/boat_tap.h"

#include "api/backend.h"
#include "helper/scheduler.h"
#include "models/providers/view_providers.h"
#include "widgets/game/boat_actions.h"
#include "widgets/game/decoration_tap.h"
#include "widgets/game/sea_map.h"

#include <QCoreApplication>

namespace tlk::widgets::game {

namespace rm = common_widgets::radial_menu;
namespace sp = sea_map_providers;

namespace {

// The boat actions hosted by a decoration: each way out ends in closeMenu,
// a success removes the decoration until the map's next refresh draws the
// boat where it now is.
class MapBoatActions final : public BoatActions {
public:
    // The map is looked up now, while the boat surely exists; later the decoration may be gone and
    // could not lead to it.
    MapBoatActions(Boat& boat, DecorationMenuCloser closeMenu)
        : BoatActions(boat.code, boat.label, boat.isPirate, boat.isAnchored, boat.anchoredAt),
          boat_(&boat),
          map_(seaMapOf(boat)),
          closeMenu_(std::move(closeMenu)) {}

protected:
    // One action can reach this and then dialogClosed, as a confirmed repair does, so closeMenu_
    // has to bear a repeated call.
    void finish() override { closeMenu_(); }
    void dialogClosed() override { closeMenu_(); }
    void embarkDialogClosed() override { closeMenu_(); }
    void disabledClicked() override { closeMenu_(); }
    void leaveForInventory() override { closeMenu_(); }
    void repaired() override { removeDecoration(boat_); }
    void journeyStarted() override { removeDecoration(boat_); }
    void writePanel(rm::InfoPanelPtr panel) const override {
        frontend::globalStateContainer().read(rm::providers::infoWidgetProvider).set(std::move(panel));
    }
    std::optional<Health> health() const override {
        const auto& world =
            frontend::globalStateContainer().read(models::providers::view_providers::worldLoopProvider).value();
        // Without world data, or without an entry carrying this boat's code, there are no numbers
        // and the panel has no bar. An entry whose numbers are absent gives 0 of 0, an empty bar.
        if (!world || !world->vechicles) return std::nullopt;
        for (const auto& boat : *world->vechicles)
            if (boat.base && boat.base->code && QString::fromStdString(*boat.base->code) == code())
                return Health{boat.health.value_or(0), boat.maxHealth.value_or(0)};
        return std::nullopt;
    }
    bool embarkShowsHealth() const override { return false; }
    QWidget* hostWidget() const override { return map_; }

private:
    // Guards only: a redraw replaces the decoration, the poll the map.
    QPointer<QGraphicsObject> boat_;
    QPointer<QWidget> map_;
    DecorationMenuCloser closeMenu_;
};

void openGroup(Boat& boat) {
    onDecorationDialogTap(boat, [&boat](const DecorationMenuCloser& closeMenu) {
        auto& store = frontend::globalStateContainer();
        // Both values are stored before the dialog opens, so it can read them while it is being
        // built.
        store.read(sp::selectedControlMenuProvider).set(2);
        store.read(sp::selectedBoatGroupProvider).set(boat.anchoredAt);
        // The close callback captures only closeMenu: by the time it runs, a redraw may have
        // replaced the boat that the outer lambda refers to.
        openRegisteredDialog(boat_dialogs::kControlCenter, dialogContext(seaMapOf(boat)), {}, [closeMenu] {
            closeMenu();
            // The reset belongs to the store, which outlives the map.
            helper::Scheduler::instance().after(kGroupResetDelay, QCoreApplication::instance(), [] {
                auto& store = frontend::globalStateContainer();
                store.read(sp::selectedControlMenuProvider).set(1);
                store.read(sp::selectedBoatGroupProvider).set(QString());
            });
        });
    });
}

}  // namespace

void onBoatTap(Boat& boat) {
    if (boat.isGroup) return openGroup(boat);
    // Tested before the backend is asked, so a tap the decoration does not take costs no request.
    if (!decorationTakesTap(boat)) return;
    const Result<QString> answer = api::Backend::instance().game().gGetVehicleOptions(boat.code);
    auto options = answer ? models::game::vehicle_options::vehicleOptionsFromJson(answer->toStdString())
                          : Result<models::game::vehicle_options::VehicleOptions>(fail(answer.error()));
    if (!options) {
        // Reached by a failed call or by an answer that does not parse. The first shows the
        // error's message, the second the answer's own text.
        raiseError(answerText(answer));
        return;
    }
    // The builder moves the options out of a local variable captured by reference, so it must run
    // before this function returns, and no more than once.
    onDecorationTap(boat, [&boat, &options](const DecorationMenuCloser& closeMenu) {
        // Shared ownership is required by menuItems. Once the builder returns, the menu's
        // callbacks hold the actions, and any dialog opened from them holds them further. The
        // options have to be in place before menuItems, which reads them to choose icons and
        // actions.
        auto actions = std::make_shared<MapBoatActions>(boat, closeMenu);
        actions->options = std::move(*options);
        auto items = actions->menuItems();
        actions->writeDefaultPanel();
        return std::make_unique<rm::GameRadialMenu>(std::move(items), closeMenu);
    });
}

}  // namespace tlk::widgets::game
