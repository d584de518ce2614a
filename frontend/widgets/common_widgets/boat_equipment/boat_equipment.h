// The boat equipment dialog: the player mounts parts on one boat (seven
// cannon slots with their ammunition switches, seven hull-plate and seven
// expansion-plate slots, the engine) and sees its two radars. Only the parts
// lying free in the boat's own hold are offered; the backend decides every
// change, and the dialog shows the boat as the backend answers it.
//
// The boat and the four free-part lists live in the store for the life of
// the process; every opening reads all five again before drawing. Only the
// boat is watched: the content is rebuilt whenever it is read again. A boat
// that cannot be read is raised and no dialog opens; a part list that cannot
// be read counts as nothing to offer and is logged.
//
// Threads: the GUI thread only; every backend call is synchronous.
#pragma once

#include "base/result.h"
#include "global_state_container.h"
#include "models/game/available_equipment.h"
#include "models/game/world_loop.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/tile_grid.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::common_widgets::boat_equipment {

namespace wl = models::game::world_loop;
namespace ae = models::game::available_equipment;

inline constexpr QSize kBoatEquipDialogSize{900, 550};
inline constexpr QSize kSlotItemsDialogSize{450, 350};
inline constexpr QSize kEquipmentSlotSize{100, 55};
inline constexpr int kSlotCount = 7;
// Chooser tiles at most 140 wide, 40 : 27, 10 apart.
inline const TileGridRules kSlotItemsGridRules{140, 40.0 / 27.0, 0, 10, 10};

// The slot kinds as the backend names them; "radar" is the screen's own.
namespace kind {
inline constexpr const char* kWeapon = "weapon";
inline constexpr const char* kAmmo = "ammo";
inline constexpr const char* kHull = "hull";
inline constexpr const char* kExpansion = "expansion";
inline constexpr const char* kEngine = "engine";
inline constexpr const char* kRadar = "radar";
}  // namespace kind

// The shown boat. getBoat replaces it with the backend's answer.
class VehicleEquipNotifier : public frontend::Observable<std::shared_ptr<const wl::Vechicle>> {
public:
    // The boat export's answer; a failure keeps the shown boat.
    Status getBoat(const QString& boat);
    // Takes off the cannons, hull plates or expansion plates whose base code
    // and slot number both match, and publishes the boat.
    void removeItem(const QString& kind, std::int64_t slot, const QString& code);
};

// The free parts of one kind; none when the backend lists nothing.
class EquipListNotifier : public frontend::Observable<std::optional<ae::AvailableEquipment>> {
public:
    using Reader = Result<QString> (*)(const QString& location);
    explicit EquipListNotifier(Reader read) : read_(read) {}
    // Reads the list of `location` (always the boat's code); an answer that
    // cannot be read counts as nothing to offer and is logged.
    void getEquipment(const QString& location);

private:
    Reader read_;
};

extern const frontend::Provider<VehicleEquipNotifier> vehicleEquipProvider;
extern const frontend::Provider<EquipListNotifier> weaponEquipProvider;
extern const frontend::Provider<EquipListNotifier> hullEquipProvider;
extern const frontend::Provider<EquipListNotifier> cargoEquipProvider;
extern const frontend::Provider<EquipListNotifier> engineEquipProvider;

// The free-list provider of a kind ("weapon", "hull", "expansion", "engine");
// null for any other kind.
const frontend::Provider<EquipListNotifier>* equipListProvider(const QString& kind);

// "AP" when the ammunition picture is the armour-piercing one, else "AI".
QString ammoTypeCaption(const QString& imagePath);
// The picture of a loaded ammunition type: 1 is armour-piercing.
QString ammoTypeImage(std::int64_t ammoTypeLoaded);

using SlotTap = std::function<void(const QString& kind, std::int64_t slot)>;
using SlotRemove = std::function<void(const QString& kind, std::int64_t slot, const QString& code)>;
using SlotPart = std::variant<std::monostate, wl::Weapon, wl::HullPlate, wl::ExpansionPlate, wl::Engine>;

// One square of 100 by 55: a part with its caption, a shown ammunition type,
// a radar, the add sign, or nothing. Amber with a code, white without. A
// removable square carries a close-x whose tap takes the part out.
class EquipmentSlot : public QWidget {
    Q_OBJECT

public:
    struct Spec {
        std::int64_t slot = 0;
        QString kind{};
        std::optional<QString> code{};
        QString image{};
        SlotTap tap{};
        bool removable = false;
        SlotRemove remove{};
        bool showAdd = true;
        SlotPart part{};
    };

    explicit EquipmentSlot(Spec spec, QWidget* parent = nullptr);

    const Spec& spec() const { return spec_; }
    QString getAmmoType() const { return ammoTypeCaption(spec_.image); }
    // The caption under the picture ("" when none is shown).
    const QString& caption() const { return caption_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Spec spec_;
    QString caption_;
};

// The dialog's content for one boat, rebuilt from vehicleEquipProvider.
class BoatEquipmentList : public QWidget {
    Q_OBJECT

public:
    BoatEquipmentList(QString boat, frontend::GlobalStateContainer& store, QWidget* parent = nullptr);

    // The boat, then the expansion plates, engines, hull plates and cannons;
    // fails (raising nothing) when the boat cannot be read.
    static Status load(const QString& boat, frontend::GlobalStateContainer& store);

    // The chooser of the kind's free parts, or the "No available items"
    // information when there are none.
    void openEquip(const QString& kind, std::int64_t slot);
    void callEquip(OverlayDialog* chooser, const QString& kind, std::int64_t slot, const QString& code);
    void callUnEquip(const QString& kind, std::int64_t slot, const QString& code);
    void changeAmmoType(const QString& kind, std::int64_t slot);
    static std::int64_t getAttackPower(const wl::Vechicle& boat);

private:
    void rebuild();
    QWidget* buildContent(const wl::Vechicle& boat);
    // Reads the boat again; a failure is raised and the shown boat stays.
    void reloadBoat();
    void reloadList(const QString& kind);

    QString boat_;
    frontend::GlobalStateContainer& store_;
    QWidget* content_ = nullptr;
};

using ChooseAction =
    std::function<void(OverlayDialog* chooser, const QString& kind, std::int64_t slot, const QString& code)>;

// One chooser tile: the part's picture over its label.
class SlotListItem : public QWidget {
    Q_OBJECT

public:
    SlotListItem(const ae::EquipItem& item, std::function<void(const QString&)> tap, QWidget* parent = nullptr);
    const QString& code() const { return code_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString code_;
    std::function<void(const QString&)> tap_;
};

// The chooser's grid of the free parts, in the list's order.
class SlotItemsList : public QWidget {
    Q_OBJECT

public:
    SlotItemsList(const ae::AvailableEquipment& items, std::function<void(const QString&)> choose,
                  QWidget* parent = nullptr);
    TileGrid* grid() const { return grid_; }

private:
    TileGrid* grid_;
};

OverlayDialog* showSlotItemsDialog(QWidget* context, const ae::AvailableEquipment& items, std::int64_t slot,
                                   const QString& kind, ChooseAction choose);

// Reads the boat and its free parts and opens the dialog; a boat that cannot
// be read is raised and nothing opens (null).
OverlayDialog* showBoatEquipDialog(QWidget* context, const QString& boat);

// Registers "showBoatEquipDialog" (args: the boat's code).
void registerBoatEquipDialog(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::common_widgets::boat_equipment
