// InventoryList: the inventory screen. It shows what the player holds at one
// location (the content of inventoryDataProvider): a header with the
// location, its used and maximum room, a city choice and four type chips,
// and below it the items by tier in sections whose headers stick and
// collapse. Every item is a tile in the item's ring menu, whose entries the
// backend allows per item and location (M30).
//
// The options of an item are read when its section is built (the list
// builds sections only near the view) and never kept: a section is built
// again, and its options read again, when the content, the type filters or
// the collapsed tiers change, and after an auto-release switch, so that the
// ring shows the backend's current word. An options answer that is not an
// object (the backend's null for an unknown location or item type) counts as
// every flag false.
//
// Listing and bidding go through the price dialogs and the inventory's
// price orders; meld, drop, recycle and install go through the later-screens
// registry under the names below, with the shown location, the Item and its
// InventoryItemOptions as arguments and the screen as context.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "models/backend/inventory_content_data.h"
#include "models/backend/inventory_item_options.h"
#include "models/backend/meld_info_data.h"
#include "observable.h"
#include "widgets/common_widgets/radial_menu/radial_menu_item.h"

#include <QMetaType>
#include <QSize>
#include <QString>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::common_widgets {
class FilterChips;
class OverlayDialog;
class StickySectionList;
}  // namespace tlk::widgets::common_widgets

namespace tlk::widgets::moduls::inventory {

using models::backend::inventory_content_data::InventoryContent;
using models::backend::inventory_content_data::Item;
using models::backend::inventory_content_data::Type;
using models::backend::inventory_item_options::InventoryItemOptions;

// The tiers whose sections are collapsed, and the item types that are
// hidden: the player's choices, kept while the game runs.
inline const frontend::Provider<frontend::Observable<std::vector<std::int64_t>>> tierVisibility{
    "tierVisibility", &frontend::makeDefault<frontend::Observable<std::vector<std::int64_t>>>};
inline const frontend::Provider<frontend::Observable<std::vector<Type>>> invTypeVisibility{
    "invTypeVisibility", &frontend::makeDefault<frontend::Observable<std::vector<Type>>>};

struct CityName {
    const char* code;
    const char* name;
};
inline constexpr std::array<CityName, 4> kCityNames{
    {{"AL", "Alderon"}, {"CU", "Cudworth"}, {"FE", "Fengxiang"}, {"TI", "Tijuana"}}};

struct TypeChip {
    Type type;
    const char* text;
};
inline constexpr std::array<TypeChip, 4> kTypeChips{{{Type::EQUIPMENT, "Equipment"},
                                                     {Type::FISH, "Fish"},
                                                     {Type::SALVAGE, "Salvage"},
                                                     {Type::RESOURCE, "Resource"}}};

// The registry names of the ring's later flows.
inline constexpr const char* kInventoryMeldFlow = "inventoryMeldFlow";
inline constexpr const char* kInventoryDropFlow = "inventoryDropFlow";
inline constexpr const char* kInventoryRecycleFlow = "inventoryRecycleFlow";
inline constexpr const char* kInventoryInstallFlow = "inventoryInstallFlow";

// The item's options at `location` (M30). An answer that cannot be read as
// an options object is logged (once per item code) and counts as every flag
// false and no melds.
InventoryItemOptions getFlags(const QString& assetCode, const QString& location);

// The ring entries for `options`, in ring order; `act` runs when the entry
// with that flag is chosen. Entries are named "ring:<entry>".
enum class RingEntry { Meld, Listing, Drop, AutoRelease, Recycle, Equip, Bid };
std::vector<common_widgets::radial_menu::RadialMenuItem> ringEntries(
    const InventoryItemOptions& options, const std::function<void(RingEntry)>& act);

class InventoryList : public QWidget {
    Q_OBJECT

public:
    using Selection = frontend::Observable<std::optional<QString>>;

    static constexpr int kHeaderHeight = 35;
    static constexpr std::chrono::milliseconds kRingDuration{1200};

    explicit InventoryList(frontend::GlobalStateContainer& container = frontend::globalStateContainer(),
                           QWidget* parent = nullptr);

    // The code of the item whose tile was clicked last, and the meld result
    // chosen in the meld options; they live as long as the screen.
    Selection& selectedItemProvider() { return selectedItem_; }
    Selection& selectedMeldProvider() { return selectedMeld_; }
    common_widgets::StickySectionList* sectionList() const { return list_; }

    void _selectItem(const QString& code) { selectedItem_.set(code); }
    frontend::GlobalStateContainer& container() const { return container_; }

private:
    void refresh();
    void refreshHeader();
    void rebuildSections();
    QWidget* buildTier(const std::shared_ptr<const InventoryContent>& content, std::int64_t tier,
                       const std::vector<std::size_t>& shown, bool collapsed);
    QWidget* makeTile(const Item& item, const QString& location);
    void chooseCity(int index);
    void run(RingEntry entry, const InventoryItemOptions& options, const Item& item);
    void priceFlow(bool listing);
    void switchAutoRelease(const InventoryItemOptions& options, const QString& code);
    bool isHidden(const Item& item) const;

    frontend::GlobalStateContainer& container_;
    Selection selectedItem_;
    Selection selectedMeld_;
    QLabel* title_;
    QLabel* capacity_;
    QComboBox* cityChoice_;
    common_widgets::FilterChips* chips_;
    QLabel* emptyText_;
    common_widgets::StickySectionList* list_;
    // Bumped by every rebuild: each built section is made again.
    quint64 generation_ = 0;
};

inline constexpr QSize kDropDialogSize{400, 325};

// The drop dialog for `item`, whose quantity bounds typing and Confirm. The
// slider runs to the held quantity of the item `selectedCode` in the shown
// content (inventoryDataProvider), followed while the dialog is open.
// Confirm closes with "success" only while 0 < quantity ≤ the item's
// quantity; the panel is an ItemDialogPanel.
common_widgets::OverlayDialog* showDropDialog(
    QWidget* context, const Item& item, const QString& selectedCode,
    frontend::GlobalStateContainer& container = frontend::globalStateContainer());

// Registers the screen and the ring's drop, recycle and install flows. On
// "success" a flow calls the backend at the shown location; a drop or
// recycle that the backend accepted plays its sound, unpins the item's info
// card when it used the item up, and reloads the inventory of the chosen
// city (or the shown location). A refusal raises its text and reloads
// nothing; an installation reloads nothing either (the poll reports it).
void registerInventoryList(frontend::LaterScreens& screens);

// How many melds one confirmation makes: always one, no control changes it.
inline const frontend::Provider<frontend::Observable<std::int64_t>> meldQtyProvider{
    "meldQtyProvider", &frontend::makeValue<std::int64_t, 1>};

inline constexpr QSize kMeldDialogSize{450, 450};

// Opens the meld dialog for a prepared meld over `context`'s window without
// waiting. It closes with "success" when Confirm is clicked while the meld
// quantity is above 0, and with nothing on Cancel or a click beside it.
common_widgets::OverlayDialog* showMeldDialog(
    QWidget* context, const models::backend::meld_info_data::MeldInfoData& meld,
    frontend::GlobalStateContainer& container = frontend::globalStateContainer());

}  // namespace tlk::widgets::moduls::inventory

Q_DECLARE_METATYPE(tlk::models::backend::inventory_content_data::Item)
Q_DECLARE_METATYPE(tlk::models::backend::inventory_item_options::InventoryItemOptions)
