// FacilityActions: what the player does with one facility of a city (its
// mine, factory or research centre): build, upgrade, dismantle, give a
// factory or research centre its next job, cancel that job, and switch a
// factory's auto work. It also makes what every facility menu shares: the
// menu's items and the information panel in its middle.
//
// Three hosts offer the actions: the facility decorations of the sea map
// (facility_tap.h), the sea map's city menu (build only) and the control
// centre's facility cards (CardFacilityActions below). Every action runs the
// same steps: test the flag of the options the host read (an action reads
// no fresh options), confirm in a dialog, call the backend with the city
// code and the kind's text, show any answer but "OK" in the error dialog.
// What happens around that belongs to the host, through the hooks:
//
//   hook            map menu            city menu          card
//   disabled        closeMenu           closeMenu          nothing
//   dialogClosed    closeMenu           closeMenu          updateWorldData
//   succeeded       remove, closeMenu   nothing more       build: re-read the
//                                                          facility options;
//                                                          dismantle: the city
//                                                          options
//   failed          closeMenu           nothing more       nothing more
//
// A build's "OK" always shows the build-complete dialog (a factory card
// plays its sound first). The yes-callbacks close their dialog first; the
// dialog-closed hook runs after the callback's own work. A facility the
// world record no longer holds opens no upgrade or dismantle dialog: the
// disabled hook runs instead.
//
// Continuations hold this object, never the host: a host that is gone skips
// only its own steps.
//
// Threads: the GUI thread only; the backend is asked synchronously.
#pragma once

#include "later_screens.h"
#include "models/game/city_options.h"
#include "models/game/facility_options.h"
#include "models/game/factory_items.h"
#include "models/game/world_loop.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/radial_menu/info_panel.h"
#include "widgets/common_widgets/radial_menu/radial_menu_item.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tlk::widgets::game {

using FacilityKind = models::game::world_loop::Type;
using FacilityWorkItems = std::vector<models::game::factory_items::FactoryItems>;

// "factory", "mine" or "research-centre": the kind as the backend knows it.
QString facilityKindText(FacilityKind kind);
// "assets/constructs/<kind>-lvl-<level>.png".
QString facilityPicture(FacilityKind kind, std::int64_t level);
// " factory", " mine" or " research centre".
QString facilityNameSuffix(FacilityKind kind);
// The panel's title: the city code followed by " factory" or " research
// centre", or the code alone for a mine.
QString facilityTitle(FacilityKind kind, const QString& cityCode);
// The first facility of `kind` in the first city with this code in the
// current world record; none when the city or the facility is not there.
std::optional<models::game::world_loop::Facility> findFacility(const QString& cityCode, FacilityKind kind);

class FacilityActions : public std::enable_shared_from_this<FacilityActions> {
public:
    enum class Action { Build, Upgrade, Dismantle, AssignWork, CancelWork };

    // `cityLabel` names the facility in the build dialog.
    FacilityActions(QString cityCode, QString cityLabel, FacilityKind kind);
    virtual ~FacilityActions() = default;
    FacilityActions(const FacilityActions&) = delete;
    FacilityActions& operator=(const FacilityActions&) = delete;

    const QString& cityCode() const { return cityCode_; }
    FacilityKind kind() const { return kind_; }
    QString title() const { return facilityTitle(kind_, cityCode_); }

    // The options the host read; the actions use these and read no others.
    models::game::facility_options::FacilityOptions options;
    models::game::city_options::CityOptions cityOptions;
    // The work items fetched by the last Assign work (none before, or when
    // the backend had no list).
    std::optional<FacilityWorkItems> workItems;

    // The kind's items in ring order: Dismantle, Upgrade, then for a factory
    // or research centre Assign work and Cancel work, then a factory's Auto
    // work. A disabled item shows its inactive icon and runs only the
    // disabled hook.
    std::vector<common_widgets::radial_menu::RadialMenuItem> menuItems();
    // The information panel, written into the host's panel provider.
    void buildInfoWidget(const QString& text, bool showInfo = false) const;

    void build();
    void upgrade();
    void dismantle();
    void assignWork();
    void cancelWork();
    // No dialog: switches the factory's auto work off when it is set, on
    // when it can be set, else does nothing; then the auto-work hook.
    void callAutoWork();

protected:
    // An item or action whose flag is not true was chosen (also when the
    // facility is missing from the world record).
    virtual void disabled() = 0;
    // The action's dialog has closed, whichever way, after its yes-callback.
    virtual void dialogClosed() = 0;
    // The backend answered "OK" (after a build's complete dialog).
    virtual void succeeded(Action action) = 0;
    // The backend's answer has been raised as the error.
    virtual void failed() = 0;
    // Auto work has been switched (or could not be).
    virtual void autoWorkSwitched() = 0;
    // A build succeeded; runs before the build-complete dialog opens.
    virtual void beforeBuildComplete() {}
    // Assign work has fetched its list (kept in `workItems` as well).
    virtual void keepWorkItems(const FacilityWorkItems&) {}
    virtual void writePanel(common_widgets::radial_menu::InfoPanelPtr panel) const = 0;
    // The widget the dialogs open over (null when it is gone).
    virtual QWidget* hostWidget() const = 0;

private:
    QWidget* context() const;
    // The backend's answer: "OK" runs the success hook, anything else is
    // raised and runs the failure hook.
    void answered(Action action, const QString& answer);
    void open(const char* dialog, const QVariantList& args);
    void closedLater();
    // A dialog's yes: closes the dialog, then runs `call`.
    frontend::LaterScreens::FacilityConfirm confirm(void (FacilityActions::*call)());
    void callBuild();
    void callUpgrade();
    void callDismantle();
    void callAssignWork(common_widgets::OverlayDialog* dialog, const QString& item);
    void callCancelWork();
    // The level of the facility in the world record; none (logged once,
    // and the disabled hook run) when it is not there.
    std::optional<std::int64_t> currentLevel();

    QString cityCode_;
    QString cityLabel_;
    FacilityKind kind_;
    bool missingLogged_ = false;
};

// The actions as a control-centre facility card hosts them. The card owns
// one per facility (or per missing facility, for its build card), sets
// `options` and `cityOptions` from what it read, and reads them back after
// `updateWorldData`: a build re-reads the facility options and a dismantle
// the city options here, so that the card can turn into its next face. A
// factory card's build plays "facility_built.mp3" before the
// build-complete dialog. The panel goes to `controlInfoWidgetProvider`.
class CardFacilityActions final : public FacilityActions {
public:
    // `updateWorldData` runs after every dialog and after auto work; `card`
    // is where the dialogs open.
    CardFacilityActions(QString cityCode, QString cityLabel, FacilityKind kind, QWidget* card,
                        std::function<void()> updateWorldData);

protected:
    void disabled() override {}
    void dialogClosed() override;
    void succeeded(Action action) override;
    void failed() override {}
    void autoWorkSwitched() override;
    void beforeBuildComplete() override;
    void writePanel(common_widgets::radial_menu::InfoPanelPtr panel) const override;
    QWidget* hostWidget() const override { return card_; }

private:
    QPointer<QWidget> card_;
    std::function<void()> updateWorldData_;
};

}  // namespace tlk::widgets::game
