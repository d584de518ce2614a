// BoatActions: what the player does with one boat, shared by the two hosts
// of its radial menu, the boat's decoration on the sea map and its card in
// the control centre. It builds the menu's buttons (five fixed ones, then
// one embark button per open destination), the information panel, and runs
// each action: equipment, inventory, cargo transfer, free and paid repair,
// and the journey. The hosts differ only in the hooks below (how an action
// finishes, where the panel goes, what a success does to the host).
//
// Every action tests its option again before it acts. Continuations after a
// dialog or the journey's worker hold this object, never the host: a host
// that is gone skips only its own steps.
//
// Threads: the GUI thread only; the journey's backend call runs in a worker
// behind the wait dialog.
#pragma once

#include "base/result.h"
#include "models/game/vehicle_options.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/radial_menu/info_panel.h"
#include "widgets/common_widgets/radial_menu/radial_menu_item.h"

#include <QString>
#include <QVariantList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tlk::widgets::game {

namespace boat_dialogs {
inline constexpr const char* kBoatEquip = "showBoatEquipDialog";
inline constexpr const char* kInventoryTransfer = "showInventoryTransferDialog";
inline constexpr const char* kControlCenter = "showControlCenterDialog";
}  // namespace boat_dialogs

inline constexpr int kHealthBarWidth = 100;
inline constexpr int kHealthBarHeight = 28;

// How full a health bar is: health / maximum, full above the maximum and
// empty when the maximum is 0 or below.
double healthFraction(std::int64_t health, std::int64_t maxHealth);

// Opens the registered dialog `name` and runs `closed` once it has closed
// (at once when the opener opened nothing).
void openRegisteredDialog(const QString& name, QWidget* context, const QVariantList& args,
                          std::function<void()> closed);

// Loads the inventory of `location` (a city or a boat) and switches the
// layout to the inventory page showing it; a failed load is raised and
// switches nothing.
void openInventoryPage(const QString& location);

// The window dialogs open on: the application's, else `host`'s own.
QWidget* dialogContext(QWidget* host);

// The embark icon for a destination code ("" for an unknown one).
QString embarkIcon(const QString& destination);

class BoatActions : public std::enable_shared_from_this<BoatActions> {
public:
    struct Health {
        std::int64_t health = 0;
        std::int64_t maxHealth = 0;
    };

    BoatActions(QString code, QString label, bool isPirate, bool isAnchored, QString anchoredAt);
    virtual ~BoatActions() = default;
    BoatActions(const BoatActions&) = delete;
    BoatActions& operator=(const BoatActions&) = delete;

    const QString& code() const { return code_; }
    const QString& label() const { return label_; }

    models::game::vehicle_options::VehicleOptions options;
    // The destination of the embark being confirmed ("" when none).
    QString destinationPoint;

    // The buttons in ring order.
    std::vector<common_widgets::radial_menu::RadialMenuItem> menuItems();
    // The panel: `text` (24 points, bold, centred) and, with `showHealth`
    // and known numbers, the health bar below it.
    common_widgets::radial_menu::InfoPanelPtr buildInfoWidget(const QString& text, bool showHealth) const;
    // The boat's label with the health bar, into the host's provider.
    void writeDefaultPanel() const;

    void openEquipment();
    void openInventory();
    void openInventoryTransfer();
    void openRepair();
    void openRepairPay();
    void openEmbark(const models::game::vehicle_options::EmbarkableRoute& route);

protected:
    // The end of every action: the map frees its menu, the card does nothing.
    virtual void finish() = 0;
    // The equipment, transfer, repair and paid-repair dialogs have closed.
    virtual void dialogClosed() = 0;
    // The embark question has closed.
    virtual void embarkDialogClosed() = 0;
    // A disabled button was clicked.
    virtual void disabledClicked() = 0;
    // Before the page switches to the boat's inventory.
    virtual void leaveForInventory() = 0;
    // A repair or paid repair has started.
    virtual void repaired() = 0;
    // The journey has started.
    virtual void journeyStarted() = 0;
    virtual void writePanel(common_widgets::radial_menu::InfoPanelPtr panel) const = 0;
    // The numbers of the health bar (none: no bar).
    virtual std::optional<Health> health() const = 0;
    virtual bool embarkShowsHealth() const = 0;
    // The widget the host's dialogs open over (null when it is gone).
    virtual QWidget* hostWidget() const = 0;

private:
    void callRepair(common_widgets::OverlayDialog* dialog);
    void callRepairPay(common_widgets::OverlayDialog* dialog);
    void callEmbark(common_widgets::OverlayDialog* dialog);
    // "OK" starts the repair; anything else is shown as an error.
    void repairAnswered(const QString& answer);
    // Runs `after` once the confirmation `dialog` has closed, after the yes
    // action's own work.
    void whenClosed(common_widgets::OverlayDialog* dialog, void (BoatActions::*after)());
    QWidget* context() const;

    QString code_;
    QString label_;
    bool isPirate_;
    bool isAnchored_;
    QString anchoredAt_;
};

// A failed backend answer's text, as the player sees it.
QString answerText(const Result<QString>& answer);
void raiseError(const QString& text);

}  // namespace tlk::widgets::game
