// VehicleControl: the control centre's ships page. It shows the player's
// boats as BoatItem cards in a grid, narrowed by the dialog's filter or by
// the boat group chosen on the map, and under them the two mass-routing
// buttons that send the anchored boats out in one step.
//
// It follows `worldLoopProvider`, `selectedBoatGroupProvider` and the
// dialog's filter; cards are kept by boat code and given each new record,
// so a world change reads no boat's options again.
//
// Threads: the GUI thread; the mass routing's backend call runs in a worker
// behind the wait dialog.
#pragma once

#include "base/result.h"
#include "models/game/world_loop.h"
#include "observable.h"
#include "widgets/game/control_center/boat_item.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QLabel;

namespace tlk::widgets::common_widgets {
class TileGrid;
}

namespace tlk::widgets::game {

class VehicleControl : public QWidget {
    Q_OBJECT

public:
    // "All", "Anchored", "On route", in the drop-down's order.
    static const std::array<QString, 3> filters;
    // The harbour anchors whose groups are offered the mass routing.
    static const std::array<QString, 6> validGroups;

    // `filter` is the dialog's; `closeControlCentre` closes the dialog.
    VehicleControl(const frontend::Observable<QString>& filter, std::function<void()> closeControlCentre,
                   QWidget* parent = nullptr);

    // The boats that pass `filter`, in the world's order.
    static std::vector<models::game::world_loop::Vechicle> filterBoats(
        const std::vector<models::game::world_loop::Vechicle>& boats, const QString& filter);

    // Ask, then send the anchored boats of the group (every anchored boat
    // when no group is chosen) back on their last route or to a random one.
    void callAutoRoute();
    void callRandomRoute();
    // The worker's entry: mode ("auto" or "random") and group.
    static Result<QString> callBackend(const QStringList& message);

    const common_widgets::TileGrid& grid() const { return *grid_; }
    BoatItem* card(const QString& code) const { return cards_.value(code); }

private:
    void refresh();
    void route(const char* question, const QString& mode);

    const frontend::Observable<QString>& filter_;
    std::function<void()> closeControlCentre_;
    QLabel* message_;
    QWidget* gridArea_;
    common_widgets::TileGrid* grid_;
    QWidget* routingRow_;
    QHash<QString, QPointer<BoatItem>> cards_;
};

}  // namespace tlk::widgets::game
