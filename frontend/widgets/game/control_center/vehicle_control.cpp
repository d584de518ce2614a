/*
 * Lists the player's boats as cards and offers to route the anchored ones together. Changes of the
 * world, the chosen group or the filter all end in refresh(), which works out the tiles, the
 * message and the visibility of the buttons from the current values. Cards are reused by boat code
 * from one refresh to the next, while the grid owns the widgets. The routing buttons share one
 * path: a question, then a worker call, then closing the dialogs and reporting a refusal.
 */
#include "widgets/game/control_center/vehicle_control.h"

#include "global_state_container.h"
#include "helper/boat_route_helper.h"
#include "helper/compute_helper.h"
#include "helper/string_helper.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/tile_grid.h"
#include "widgets/game/boat_actions.h"
#include "widgets/game/control_center/boat_item.h"
#include "widgets/game/sea_map.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tlk::widgets::game {

namespace cw = common_widgets;
namespace sp = sea_map_providers;
namespace vp = models::providers::view_providers;
namespace wl = models::game::world_loop;

namespace {

using helper::optionalText;
using helper::appString;

constexpr cw::TileGridRules kGridRules{.maxTileWidth = 240, .ratio = 50.0 / 31.0, .margin = 0,
                                       .horizontalSpacing = 10, .verticalSpacing = 10};

// A boat without a base or a code falls back to the text for a missing value, so such boats share
// one key.
QString boatCode(const wl::Vechicle& boat) { return optionalText(boat.base ? boat.base->code : std::nullopt); }

// Anchored at the group, or on a route whose current position is the group.
bool inGroup(const wl::Vechicle& boat, const QString& group) {
    // The anchorage decides first; a route is looked at only when it does not match.
    if (optionalText(boat.anchoredAt) == group) return true;
    if (!boat.route) return false;
    // A missing distance counts as 0, so the position is worked out as if the boat had just
    // started. When no location can be found, the boat is not in the group.
    const auto location = helper::BoatRouteHelper::boatLocation(
        optionalText(boat.route->startPoint), optionalText(boat.route->destinationPoint), boat.route->distanceDone.value_or(0));
    return location && location->anchorName == group;
}

}  // namespace

// filterBoats() compares against these exact texts, so a change here needs the same change there.
const std::array<QString, 3> VehicleControl::filters{"All", "Anchored", "On route"};
// A chosen group outside this list still shows its boats, but refresh() hides the routing buttons
// for it.
const std::array<QString, 6> VehicleControl::validGroups{"AL", "CU", "FE", "TI", "X", "Y"};

// `filter` is kept by reference, so the observable must live as long as this page uses it.
VehicleControl::VehicleControl(const frontend::Observable<QString>& filter, std::function<void()> closeControlCentre,
                               QWidget* parent)
    : QWidget(parent), filter_(filter), closeControlCentre_(std::move(closeControlCentre)) {
    setObjectName("vehicleControl");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    message_ = cw::plainLabel(QString(), cw::dialogFont(16, true), Qt::AlignCenter, "message");
    layout->addWidget(message_, 1);

    grid_ = new cw::TileGrid(kGridRules);
    grid_->setObjectName("boatGrid");
    auto* scroll = cw::panelScrollArea(grid_, "boatScroll");
    scroll->setWidgetResizable(true);
    // The scroll area is remembered rather than the grid, so that hiding it removes the whole
    // region and leaves its room to the message.
    gridArea_ = scroll;
    layout->addWidget(scroll, 1);

    routingRow_ = new QWidget;
    routingRow_->setObjectName("massRouting");
    auto* row = new QHBoxLayout(routingRow_);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(10);
    row->addStretch(1);
    QPushButton* autoButton = cw::imageButton("assets/buttons/auto.png", 110, "autoRouteButton");
    QPushButton* randomButton = cw::imageButton("assets/buttons/random.png", 110, "randomRouteButton");
    row->addWidget(autoButton);
    row->addWidget(randomButton);
    connect(autoButton, &QPushButton::clicked, this, [this] { callAutoRoute(); });
    connect(randomButton, &QPushButton::clicked, this, [this] { callRandomRoute(); });
    layout->addWidget(routingRow_);

    // The subscriptions come last because refresh() uses all the widgets made above.
    auto& store = frontend::globalStateContainer();
    connect(&store.read(sp::selectedBoatGroupProvider), &frontend::ObservableBase::changed, this,
            [this] { refresh(); });
    connect(&filter_, &frontend::ObservableBase::changed, this, [this] { refresh(); });
    frontend::watch(store.read(vp::worldLoopProvider), this, [this] { refresh(); });
}

// An unknown filter text passes no boat. The two tests are independent: a boat with both an
// anchorage and a route would pass "Anchored" as well as "On route".
std::vector<wl::Vechicle> VehicleControl::filterBoats(const std::vector<wl::Vechicle>& boats, const QString& filter) {
    std::vector<wl::Vechicle> passed;
    if (filter == "All") return boats;
    if (filter == "On route")
        std::ranges::copy_if(boats, std::back_inserter(passed), [](const wl::Vechicle& b) { return b.route != nullptr; });
    else if (filter == "Anchored")
        std::ranges::copy_if(boats, std::back_inserter(passed),
                             [](const wl::Vechicle& b) { return !optionalText(b.anchoredAt).isEmpty(); });
    return passed;
}

// Rebuilds the page from the current world, group and filter.
void VehicleControl::refresh() {
    auto& store = frontend::globalStateContainer();
    const auto& world = store.read(vp::worldLoopProvider).value();
    const QString group = store.read(sp::selectedBoatGroupProvider).value();
    // False for a null world as well as for one without a boat list. An empty list counts as
    // having boats, so the player then sees the "no_filtered_vehicles" text.
    const bool hasBoats = world && world->vechicles;
    const std::vector<wl::Vechicle> filtered = hasBoats ? filterBoats(*world->vechicles, filter_.value())
                                                        : std::vector<wl::Vechicle>{};
    const bool showGrid = hasBoats && !filtered.empty();
    message_->setText(!hasBoats ? appString("no_vehicles") : appString("no_filtered_vehicles"));
    message_->setVisible(!showGrid);
    gridArea_->setVisible(showGrid);

    std::vector<QWidget*> tiles;
    // Becomes the next card map; it is filled only with cards shown in this pass.
    QHash<QString, QPointer<BoatItem>> kept;
    if (showGrid) {
        auto shown = [&](const wl::Vechicle& boat) {
            const QString code = boatCode(boat);
            // take() removes the card from the old map, so a second boat with the same code cannot
            // get the same widget and receives a new one. Only the first of the two is kept for
            // the next refresh.
            QPointer<BoatItem> card = cards_.take(code);
            if (card) card->setBoat(boat);
            else card = new BoatItem(boat, closeControlCentre_);
            tiles.push_back(card);
            if (!kept.contains(code)) kept.insert(code, card);
        };
        if (group.isEmpty()) std::ranges::for_each(filtered, shown);
        else
            for (const wl::Vechicle& boat : *world->vechicles)
                if (inGroup(boat, group)) shown(boat);
    }
    // The grid deletes the cards it no longer shows.
    grid_->setTiles(std::move(tiles));
    // Cards that were not taken are forgotten here. The map holds QPointers, so replacing it
    // deletes no widget.
    cards_ = std::move(kept);

    // No chosen group means all boats and is allowed; otherwise the group must be listed, so "FE"
    // passes and "Z" does not.
    const bool groupRoutes = group.isEmpty() || std::ranges::find(validGroups, group) != validGroups.end();
    // A boat without the flag counts as not anchored.
    const bool anyAnchored =
        std::ranges::any_of(filtered, [](const wl::Vechicle& b) { return b.isAnchored.value_or(false); });
    routingRow_->setVisible(hasBoats && groupRoutes && !filtered.empty() && anyAnchored);
}

void VehicleControl::callAutoRoute() { route("ship_auto_route", "auto"); }

void VehicleControl::callRandomRoute() { route("ship_random_route", "random"); }

// `question` is the key of the text to show, `mode` is what the worker receives. The page may
// vanish while the question is open or the worker runs, so the callbacks hold weak pointers and
// their own copy of the close function.
void VehicleControl::route(const char* question, const QString& mode) {
    QPointer<QWidget> self(this);
    cw::showConfirmDialog(this, appString(question), [self, mode, close = closeControlCentre_](cw::OverlayDialog* dialog) {
        if (!self) return dialog->close();
        // Read when the player confirms, not when the question appears, so the group chosen at
        // that moment counts.
        const QString group = frontend::globalStateContainer().read(sp::selectedBoatGroupProvider).value();
        QPointer<cw::OverlayDialog> confirm(dialog);
        // Only strings go to the worker, and a null group is sent as an empty one. The question
        // stays open until the answer arrives.
        helper::ComputeHelper::computeOperation(
            self, {mode, group.isNull() ? QStringLiteral("") : group}, &VehicleControl::callBackend,
            [confirm, close](Result<QString> answer) {
                if (confirm) confirm->close();
                if (close) close();
                // The boats before a refusing one have left; the player
                // learns why the others stayed.
                const QString said = answerText(answer);
                // Raised after both dialogs have been told to close. Any text other than "OK",
                // including that of a failed call, reaches the player.
                if (said != "OK") raiseError(said);
            });
    });
}

// Static and given only strings, so it touches no widget while it runs outside the GUI thread.
Result<QString> VehicleControl::callBackend(const QStringList& message) { return helper::routeShipsWorker(message); }

}  // namespace tlk::widgets::game
