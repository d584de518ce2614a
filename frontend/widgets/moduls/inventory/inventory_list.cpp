/*
 * Shows the inventory content as tiles grouped by tier under a header, and runs the actions of the
 * ring around a tile. Providers hold the content, the hidden types and the collapsed tiers; a
 * change in one of them refreshes the header and rebuilds the sections. A click first stores the
 * selected code, then a ring entry goes through run(), which opens a price dialog, a flow
 * registered by name, or switches the auto release. The drop and recycle flows ask for a quantity,
 * call the backend once the dialog closes with "success", and then reload the inventory.
 */
#include "widgets/moduls/inventory/inventory_list.h"

#include "api/backend.h"
#include "api/fetch_data_api.h"
#include "helper/answer.h"
#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/providers/city_providers.h"
#include "models/providers/error_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/view_providers.h"
#include "notification_audio.h"
#include "widgets/common_widgets/answer_buttons.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/filter_chips.h"
#include "widgets/common_widgets/own_style.h"
#include "widgets/common_widgets/quantity_picker.h"
#include "widgets/common_widgets/radial_menu/radial_menu.h"
#include "widgets/common_widgets/screen_header.h"
#include "widgets/common_widgets/sticky_section_list.h"
#include "widgets/common_widgets/tile_grid.h"
#include "widgets/moduls/inventory/equip_in_city_dialog.h"
#include "widgets/moduls/inventory/inventory_info_bar.h"
#include "widgets/moduls/inventory/inventory_list_item.h"
#include "widgets/moduls/inventory/recycle_dialog.h"
#include "widgets/moduls/market/price_dialog.h"
#include "widgets/moduls/market/price_orders.h"

#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tlk::widgets::moduls::inventory {
namespace {

namespace cw = common_widgets;
namespace rm = common_widgets::radial_menu;
namespace vp = models::providers::view_providers;
namespace cp = models::providers::city_providers;
namespace gp = models::providers::game_data_provider;

const QColor kDarkBlueGreen = cw::GamePanel::kText;
const QColor kDarkTeal = cw::GamePanel::kBorder;
const QColor kRedAccent(0xFF, 0x52, 0x52);

const cw::TileGridRules kTileRules{200, 2, 0, 10, 10};

using helper::optionalText;

// Changes the WindowText role alone on a copy of the widget's palette, so its other colours stay
// as they were.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QFont semiBold(qreal points) {
    QFont font = cw::dialogFont(points);
    font.setWeight(QFont::DemiBold);
    return font;
}

// The list without `value` if it held it, else with `value` appended.
template <class T>
std::vector<T> toggled(std::vector<T> list, const T& value) {
    // Used for the hidden types and the collapsed tiers alike, so the same click undoes itself:
    // {1, 3} toggled with 3 gives {1}, and toggled with 3 again gives {1, 3}.
    if (auto it = std::find(list.begin(), list.end(), value); it != list.end()) list.erase(it);
    else list.push_back(value);
    return list;
}

// The result points into `content` and lives no longer than it does; a caller that needs the item
// later must copy it. Null means no content, no item list or no item with this code.
const Item* itemByCode(const InventoryContent* content, const QString& code) {
    if (!content || !content->items) return nullptr;
    const std::string wanted = code.toStdString();
    for (const Item& item : *content->items)
        if (item.code == wanted) return &item;
    return nullptr;
}

}  // namespace

// Asks the backend for the actions an item allows at a location. A failed call and an unreadable
// answer end the same way, in options with no flag set, so callers need no error path. The result
// has `melds` filled in each case, if only with an empty value.
InventoryItemOptions getFlags(const QString& assetCode, const QString& location) {
    const Result<QString> answer = api::Backend::instance().market().mGetInventoryItemOptions(location, assetCode);
    // A failed call is carried over as a failed options result, so the single check below handles
    // both kinds of error.
    Result<InventoryItemOptions> options =
        answer ? models::backend::inventory_item_options::inventoryItemOptionsFromJson(answer->toStdString())
               : Result<InventoryItemOptions>(fail(answer.error()));
    if (!options) {
        // Said once per item: every build of its section reads it again.
        static QSet<QString> logged;
        if (!logged.contains(assetCode)) {
            logged.insert(assetCode);
            qWarning().noquote() << "TideLurker: options of" << assetCode << "at" << location
                                 << "unreadable, no actions:" << QString::fromStdString(options.error().message());
        }
        options = InventoryItemOptions{};
    }
    if (!options->melds) options->melds.emplace();
    return *options;
}

// Builds the ring in the order of the add() calls. Listing and Bid are there whatever the flags
// say, with a non-active icon when not allowed; the others appear only when allowed. With no flag
// set the ring therefore holds two entries, and run() has to check the flags again.
std::vector<rm::RadialMenuItem> ringEntries(const InventoryItemOptions& o, const std::function<void(RingEntry)>& act) {
    std::vector<rm::RadialMenuItem> out;
    auto add = [&](RingEntry entry, const char* name, const char* tooltip, const char* icon) {
        rm::RadialMenuItem item;
        // `act` is only a reference here, while the action runs after this function has returned,
        // so the callback is copied into it.
        item.action = [act, entry] { act(entry); };
        item.tooltipMode = true;
        item.tooltipText = tooltip;
        item.icon = QString("assets/icons/") + icon;
        item.objectName = QString("ring:") + name;
        out.push_back(std::move(item));
    };
    // A flag missing from the answer counts as false.
    auto on = [](const std::optional<bool>& flag) { return flag.value_or(false); };
    if (on(o.isMeldable)) add(RingEntry::Meld, "meld", "Meld item", "meld-active.png");
    add(RingEntry::Listing, "listing", "Create listing",
        on(o.isListable) ? "listing-active.png" : "listing-non-active.png");
    if (on(o.isDroppable)) add(RingEntry::Drop, "drop", "Drop item", "drop-active.png");
    // Auto release needs the drop right as well: an item with isAutoReleasable alone gets no
    // entry. run() tests the same pair, so change both together.
    if (on(o.isDroppable) && on(o.isAutoReleasable))
        add(RingEntry::AutoRelease, "autorelease", "Set autorelease",
            on(o.isAutoReleaseSet) ? "auto-release-active.png" : "auto-release.png");
    if (on(o.isRecycleable)) add(RingEntry::Recycle, "recycle", "Recycle item", "recycle.png");
    if (on(o.isEquipable)) add(RingEntry::Equip, "equip", "Equip item", "canupgrade.png");
    add(RingEntry::Bid, "bid", "Make new bid", on(o.isBidable) ? "bidding-active.png" : "bidding-non-active.png");
    return out;
}

InventoryList::InventoryList(frontend::GlobalStateContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
    setObjectName("inventoryList");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QHBoxLayout* row = nullptr;
    QWidget* header = cw::screenHeaderBar("inventoryHeader", kHeaderHeight, row);
    title_ = cw::plainLabel(QString(), cw::dialogFont(20), Qt::AlignLeft | Qt::AlignVCenter, "inventoryTitle");
    title_->setWordWrap(false);
    capacity_ = cw::plainLabel(QString(), cw::dialogFont(20), Qt::AlignLeft | Qt::AlignVCenter, "capacity");
    capacity_->setWordWrap(false);
    setTextColour(title_, cw::GamePanel::kDeepText);
    row->addWidget(title_);
    row->addWidget(capacity_);
    row->addStretch(1);

    cityChoice_ = cw::cityChoicePill("Select city");
    // The entries follow kCityNames one to one, so a row of the box is also an index into that
    // array; chooseCity() and refreshHeader() rely on it.
    for (const CityName& city : kCityNames) cityChoice_->addItem(city.name, QString(city.code));
    // `activated` comes only from the user's choice. refreshHeader() sets the index from code, and
    // with currentIndexChanged that would start a load of its own.
    connect(cityChoice_, &QComboBox::activated, this, [this](int index) { chooseCity(index); });
    row->addWidget(cityChoice_);

    std::vector<cw::Chip> chips;
    for (const TypeChip& chip : kTypeChips) chips.push_back({QString(chip.text), chip.text});
    // The chips store nothing themselves: a click toggles the type in invTypeVisibility, and the
    // change comes back through refreshHeader(), which sets the selected chips again.
    chips_ = new cw::FilterChips(std::move(chips), [this](const QString& key) {
        auto& hidden = container_.read(invTypeVisibility);
        for (const TypeChip& chip : kTypeChips)
            if (QString(chip.text) == key) hidden.set(toggled(hidden.value(), chip.type));
    });
    chips_->setObjectName("typeChips");
    chips_->setFont(semiBold(14));
    row->addWidget(chips_);
    column->addWidget(header);

    emptyText_ = cw::plainLabel(helper::StringHelper::instance().getAppString("inventory_transfer_no_item"),
                                cw::dialogFont(26, true), Qt::AlignCenter, "emptyText");
    setTextColour(emptyText_, Qt::white);
    column->addWidget(emptyText_, 1);

    cw::StickyBarLook look;
    look.fill = kDarkBlueGreen;
    look.text = cw::kStripText;
    look.points = 16;
    // The bar's key is the tier number written as text in rebuildSections(), so it converts back
    // without loss. Collapsing goes through tierVisibility and not through the list's own
    // collapse.
    list_ = new cw::StickySectionList(
        [this](const QString& key, const QString&) {
            auto& collapsed = container_.read(tierVisibility);
            collapsed.set(toggled(collapsed.value(), static_cast<std::int64_t>(key.toLongLong())));
        },
        look);
    cw::styleListScrollBar(list_->verticalScrollBar());
    // The tiles lie on the game's sea, like the empty text.
    list_->viewport()->setAutoFillBackground(false);
    list_->widget()->setAutoFillBackground(false);
    column->addWidget(list_, 1);

    // Content and both filters change the header as well as the tiles; the two providers connected
    // to onHeader touch the header alone and so spare the options request that building a tile
    // makes.
    auto onBody = [this] {
        refreshHeader();
        rebuildSections();
    };
    auto onHeader = [this] { refreshHeader(); };
    connect(&container_.read(vp::inventoryDataProvider), &frontend::ObservableBase::changed, this, onBody);
    connect(&container_.read(invTypeVisibility), &frontend::ObservableBase::changed, this, onBody);
    connect(&container_.read(tierVisibility), &frontend::ObservableBase::changed, this, onBody);
    connect(&container_.read(cp::cityProvider), &frontend::ObservableBase::changed, this, onHeader);
    connect(&container_.read(gp::canSeeCitiesProvider), &frontend::ObservableBase::changed, this, onHeader);
    // The connections report later changes only, so the first fill has to be asked for here.
    onBody();
}

// The provider lists the types to leave out, so an empty list shows everything.
bool InventoryList::isHidden(const Item& item) const {
    if (!item.type) return false;  // a type the chips do not know is always shown
    const auto& hidden = container_.read(invTypeVisibility).value();
    return std::find(hidden.begin(), hidden.end(), *item.type) != hidden.end();
}

// Sets the whole header anew from the providers, so it can be called at any time and in any order
// with rebuildSections(). Missing content gives empty texts and a capacity of 0.
void InventoryList::refreshHeader() {
    const auto& content = container_.read(vp::inventoryDataProvider).value();
    const QString label = content ? optionalText(content->locationLabel) : QString();
    const QString code = content ? optionalText(content->locationCode) : QString();
    title_->setText("Inventory at: " + label + ":");
    const double current = content ? content->currentCapacity.value_or(0) : 0;
    const double maximum = content ? content->maxCapacity.value_or(0) : 0;
    // Two decimals for the load and none for the limit: 12.5 of 100 reads "12.50/100".
    capacity_->setText(QString::number(current, 'f', 2) + "/" + QString::number(maximum, 'f', 0));
    // Reaching the limit exactly already counts as full.
    const bool full = current >= maximum;
    // No red reads on the teal: a full capacity stands on a plate of the
    // titles' dark blue-green. The style first: dropping a style sheet
    // brings back the palette from before it.
    cw::setOwnStyle(capacity_, full ? QString("background: %1; border-radius: 14px; padding: 0 10px;")
                                          .arg(cw::GamePanel::kDeepText.name())
                                    : QString());
    setTextColour(capacity_, full ? kRedAccent : cw::GamePanel::kDeepText);

    // The choice shows only when the player may see cities and the shown location's code is one of
    // kCityNames; at another location it is hidden.
    const bool city = std::any_of(kCityNames.begin(), kCityNames.end(),
                                  [&](const CityName& c) { return code == c.code; });
    cityChoice_->setVisible(container_.read(gp::canSeeCitiesProvider).value() && city);
    // -1 leaves the box without a choice. That is the case while no city is set, or when the
    // content's label matches none of the city names.
    int shown = -1;
    if (container_.read(cp::cityProvider).value())
        for (std::size_t i = 0; i < kCityNames.size(); ++i)
            if (label == kCityNames[i].name) shown = static_cast<int>(i);
    cityChoice_->setCurrentIndex(shown);

    // Turns the hidden list around: a chip is selected when its type is not in it.
    QSet<QString> selected;
    const auto& hidden = container_.read(invTypeVisibility).value();
    for (const TypeChip& chip : kTypeChips)
        if (std::find(hidden.begin(), hidden.end(), chip.type) == hidden.end()) selected.insert(QString(chip.text));
    chips_->setSelected(selected);
}

// Works out the sections from the current content and hands them to the list. Only the tier, the
// indices and the sizes are settled here; the tiles are made in buildTier() when the list calls
// the build callback.
void InventoryList::rebuildSections() {
    // Gives the sections of this pass a revision that the previous pass did not have, even where
    // tier and count are the same.
    ++generation_;
    const std::shared_ptr<const InventoryContent> content = container_.read(vp::inventoryDataProvider).value();
    std::vector<std::int64_t> tiers;
    // An item without a tier goes to tier 0. Tiers of 3, none, 1 and 3 become 3, 0, 1, 3 here, and
    // 0, 1, 3 after sorting and dropping repeats.
    if (content && content->items)
        for (const Item& item : *content->items) tiers.push_back(item.tier.value_or(0));
    std::sort(tiers.begin(), tiers.end());
    // std::unique drops only neighbouring repeats, so the sort must come first.
    tiers.erase(std::unique(tiers.begin(), tiers.end()), tiers.end());

    // Depends on the items held, not on the filter: with all types hidden by the chips the list
    // stays visible, without sections, and the empty text does not claim that nothing is there.
    emptyText_->setVisible(tiers.empty());
    list_->setVisible(!tiers.empty());
    const auto& collapsedTiers = container_.read(tierVisibility).value();
    std::vector<cw::StickySection> sections;
    for (const std::int64_t tier : tiers) {
        std::vector<std::size_t> shown;
        for (std::size_t i = 0; i < content->items->size(); ++i) {
            const Item& item = (*content->items)[i];
            // Indices are kept instead of items; they fit only the content they were taken from,
            // which is why the build callback holds that same content.
            if (item.tier.value_or(0) == tier && !isHidden(item)) shown.push_back(i);
        }
        // A tier whose items are all hidden gets no section, and so no title bar either.
        if (shown.empty()) continue;
        const bool collapsed =
            std::find(collapsedTiers.begin(), collapsedTiers.end(), tier) != collapsedTiers.end();
        cw::StickySection section;
        section.key = QString::number(tier);
        section.title = "Tier " + QString::number(tier);
        // The list's own collapse would skip the build; a collapsed tier is
        // an empty content here, so its options are still read when built.
        const int count = static_cast<int>(shown.size());
        // Captured by value, since the callbacks outlive this turn of the loop.
        section.content.height = [collapsed, count](int width) {
            return collapsed ? 0 : static_cast<int>(std::ceil(cw::tileGridHeight(kTileRules, width, count)));
        };
        section.content.rows = [count](int width) { return cw::tileGridRowTops(kTileRules, width, count); };
        // The shared pointer keeps this content alive until the section is dropped. If the
        // provider gets new content meanwhile, the indices in `shown` still refer to the old one.
        section.content.build = [this, content, tier, shown, collapsed] {
            return buildTier(content, tier, shown, collapsed);
        };
        section.content.revision = generation_;
        sections.push_back(std::move(section));
    }
    list_->setSections(std::move(sections));

    const QString barStyle = QString("QLabel { background-color: %1; color: %2; border-bottom: 3px solid %3;"
                                     " padding: 0 10px; }")
                                 .arg(kDarkBlueGreen.name(), cw::kStripText.name(), kDarkTeal.name());
    // Runs after setSections(), so that the bars of the new sections are looked up. `tiers` also
    // holds tiers left out above, hence the null check.
    for (const std::int64_t tier : tiers)
        if (QWidget* bar = list_->bar(QString::number(tier))) {
            bar->setStyleSheet(barStyle);
            bar->setFont(semiBold(16));
            bar->setContentsMargins(0, 0, 0, 0);
        }
}

// Makes the content of one section, with one options request per shown item. `shown` must hold
// indices into the items of this same `content`.
QWidget* InventoryList::buildTier(const std::shared_ptr<const InventoryContent>& content, std::int64_t tier,
                                  const std::vector<std::size_t>& shown, bool collapsed) {
    const QString location = optionalText(content->locationCode);
    if (collapsed) {
        // Read as an open section reads them, and dropped with it.
        for (std::size_t i : shown) getFlags(optionalText((*content->items)[i].code), location);
        return new QWidget;
    }
    auto* grid = new cw::TileGrid(kTileRules);
    grid->setProperty("tier", QVariant::fromValue<qlonglong>(tier));
    std::vector<QWidget*> tiles;
    tiles.reserve(shown.size());
    // The tiles keep the order of the content's items; no sorting takes place within a tier.
    for (std::size_t i : shown) tiles.push_back(makeTile((*content->items)[i], location));
    grid->setTiles(std::move(tiles));
    return grid;
}

// Returns the radial menu, which wraps the tile. The options are read once here and copied into
// the ring's callback, so icons and checks agree with each other until the tile is built again.
QWidget* InventoryList::makeTile(const Item& item, const QString& location) {
    const QString code = optionalText(item.code);
    const InventoryItemOptions options = getFlags(code, location);
    auto* tile =
        new InventoryListItem(code, optionalText(item.label), optionalText(item.image), item.quantity.value_or(0), item);
    // The callbacks are handed to the menu and may be called when the list is gone; the QPointer
    // is null by then and they do nothing.
    QPointer<InventoryList> self(this);
    auto entries = ringEntries(options, [self, options, item](RingEntry entry) {
        if (self) self->run(entry, options, item);
    });
    auto* menu = new rm::RadialMenu(
        tile, std::move(entries),
        [self, code](std::function<void()> ready) {
            if (!self) return;
            // The selection must be stored before ready() is called, because priceFlow() and
            // flowArgs() take the item's code from it and not from the tile.
            self->_selectItem(code);
            ready();
        },
        [] {}, kRingDuration, list_->size());
    menu->setObjectName("tile:" + code);
    return menu;
}

// Indices outside the array are ignored, among them the -1 of a box without a choice.
void InventoryList::chooseCity(int index) {
    if (index < 0 || index >= static_cast<int>(kCityNames.size())) return;
    const QString code = kCityNames[static_cast<std::size_t>(index)].code;
    list_->scrollToTop();
    // Later reloads in afterItemAction() ask for the city stored here, so it has to agree with the
    // city requested on the next line.
    container_.read(cp::cityProvider).set(code);
    api::logLoadFailure("inventory", api::FetchDataApi(container_).getInventoryData(code));
}

// Starts the action of a ring entry. Each case tests its flag again, because Listing and Bid stand
// in the ring even when not allowed; a click on them then does nothing.
void InventoryList::run(RingEntry entry, const InventoryItemOptions& options, const Item& item) {
    auto on = [](const std::optional<bool>& flag) { return flag.value_or(false); };
    const auto& content = container_.read(vp::inventoryDataProvider).value();
    const QString location = content ? optionalText(content->locationCode) : QString();
    // The order of the arguments is a contract with flowArgs(), which reads the location at 0 and
    // the item at 1. `this` goes along as the context, from which the flow gets the container and
    // the selection.
    auto later = [&](const char* name) {
        frontend::LaterScreens::instance().openDialog(
            name, this, {location, QVariant::fromValue(item), QVariant::fromValue(options)});
    };
    switch (entry) {
        case RingEntry::Meld:
            if (on(options.isMeldable)) later(kInventoryMeldFlow);
            return;
        case RingEntry::Listing:
            // Listing and Bid pass no item: priceFlow() looks up the selected code in the current
            // content.
            if (on(options.isListable)) priceFlow(true);
            return;
        case RingEntry::Drop:
            if (on(options.isDroppable)) later(kInventoryDropFlow);
            return;
        case RingEntry::AutoRelease:
            if (on(options.isDroppable) && on(options.isAutoReleasable)) switchAutoRelease(options, optionalText(item.code));
            return;
        case RingEntry::Recycle:
            if (on(options.isRecycleable)) later(kInventoryRecycleFlow);
            return;
        case RingEntry::Equip:
            if (on(options.isEquipable)) later(kInventoryInstallFlow);
            return;
        case RingEntry::Bid:
            if (on(options.isBidable)) priceFlow(false);
            return;
    }
}

// Opens the price dialog for the selected item, as a listing or as a bid, and passes the answer on
// when it closes.
void InventoryList::priceFlow(bool listing) {
    const auto& content = container_.read(vp::inventoryDataProvider).value();
    const std::optional<QString>& selected = selectedItem_.value();
    // The content may have been refetched since the click: an item that has
    // left it has nothing to offer, and its tile is gone already.
    const Item* item = selected ? itemByCode(content.get(), *selected) : nullptr;
    if (!item) return;
    // Copied for the closed handler: `item` and `content` belong to the provider's current value,
    // which may be replaced while the dialog is open.
    const QString location = optionalText(content->locationCode);
    const QString code = *selected;
    cw::OverlayDialog* dialog = listing ? market::showBidDialog(this, *item, "Create listing")
                                        : market::showCreateOfferDialog(this, optionalText(item->image), optionalText(item->label));
    // The handler does not sort out a cancelled dialog. A result that is no string list becomes an
    // empty one and still reaches submitFromInventory().
    connect(dialog, &cw::OverlayDialog::closed, this, [this, listing, location, code](const QVariant& result) {
        market::submitFromInventory(this, listing ? market::PriceOrder::Listing : market::PriceOrder::Bid,
                                    result.toStringList(), location, code);
    });
}

// Flips the auto release: a set flag is unset, and an unset or missing one is set. `options` are
// those read when the tile was built.
void InventoryList::switchAutoRelease(const InventoryItemOptions& options, const QString& code) {
    api::BackendInventory& backend = api::Backend::instance().inventory();
    // The answer stays unread: the next build reads the flag from the options.
    const Status ignored = options.isAutoReleaseSet.value_or(false) ? backend.iUnSetAutoRelease(code)
                                                                    : backend.iSetAutoRelease(code);
    (void)ignored;
    selectedItem_.set(code);
    // Called directly, since the content has not changed and none of the watched providers would
    // start it. It reads the options again, and the ring's icon follows from them.
    rebuildSections();
}

// Asks how many of an item to drop. The backend is called by dropFlow(), not here.
cw::OverlayDialog* showDropDialog(QWidget* context, const Item& item, const QString& selectedCode,
                                  frontend::GlobalStateContainer& container) {
    auto* panel = new ItemDialogPanel(helper::StringHelper::instance().getAppString("drop_item_dialog_header"));
    QVBoxLayout* column = panel->content();
    column->addSpacing(20);
    auto* picture = new cw::PictureView(optionalText(item.image), "itemPicture");
    // Scaled down into its 110 by 70 box, which gives way first when the
    // texts need the height.
    picture->setMinimumSize(110, 30);
    picture->setMaximumSize(110, 70);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addWidget(cw::plainLabel(optionalText(item.label), cw::dialogFont(18), Qt::AlignCenter, "itemLabel"));
    column->addSpacing(10);

    auto& data = container.read(vp::inventoryDataProvider);
    // Looks the item up anew on each call, so the slider follows the current content; an item that
    // has left it gives 0.
    auto shownHeld = [&data, selectedCode] {
        const Item* shown = itemByCode(data.value().get(), selectedCode);
        return shown ? heldQuantity(*shown) : 0;
    };
    // Taken once from the item handed in and used by the Confirm check below: with 10 held, 0 and
    // 11 are refused and 1 to 10 pass.
    const std::uint64_t limit = heldQuantity(item);
    cw::QuantityPicker* picker = panel->addPicker(limit, shownHeld());
    // A refetch while the dialog is open moves the slider's end with it.
    frontend::watch(data, picker, [picker, shownHeld] { picker->setSliderMaximum(shownHeld()); });
    return openItemDialog(context, panel, kDropDialogSize, "dropDialog",
                          [panel, limit] { return panel->quantity() > 0 && panel->quantity() <= limit; });
}

namespace {

// Raises a refused action's text; true when the backend accepted it.
bool accepted(frontend::GlobalStateContainer& container, const Status& outcome) {
    if (outcome) return true;
    container.read(models::providers::error_provider::errorProvider)
        .raiseErrorWithParams(QString::fromStdString(outcome.error().message()));
    return false;
}

// What a drop or recycle the backend answered leads to.
void afterItemAction(frontend::GlobalStateContainer& container, const Status& outcome, const char* sound,
                     const QString& shownLocation, const QString& code, std::uint64_t quantity) {
    if (!accepted(container, outcome)) return;
    frontend::NotificationAudio::instance().playSound(sound);
    // Must come before the reload: it compares with the amount held before the action. With 5
    // held, dropping 5 removes the pinned card and dropping 3 leaves it.
    const Item* held = itemByCode(container.read(vp::inventoryDataProvider).value().get(), code);
    if (held && heldQuantity(*held) == quantity) container.read(infoInvItemsProvider).removeItemCode(code);
    const auto& city = container.read(cp::cityProvider).value();
    // The chosen city wins over the location the dialog was opened for, so the reload fits the
    // page the player looks at now.
    api::logLoadFailure("inventory", api::FetchDataApi(container).getInventoryData(city ? *city : shownLocation));
}

// The ring's arguments: the shown location, the Item and its options; the
// context is the inventory screen.
struct FlowArgs {
    frontend::GlobalStateContainer* container;
    QString location;
    Item item;
    QString code;  // the selected item's
};

// Unpacks what run() passed on. A context that is no InventoryList falls back to the global
// container and to the item's own code; an argument left out becomes a default value.
FlowArgs flowArgs(QWidget* context, const QVariantList& args) {
    auto* list = qobject_cast<InventoryList*>(context);
    FlowArgs out{list ? &list->container() : &frontend::globalStateContainer(), args.value(0).toString(),
                 args.value(1).value<Item>(), QString()};
    // The optional is copied, so `selected` does not depend on the provider afterwards.
    const std::optional<QString> selected = list ? list->selectedItemProvider().value() : std::nullopt;
    out.code = selected ? *selected : optionalText(out.item.code);
    return out;
}

void dropFlow(QWidget* context, const QVariantList& args) {
    const FlowArgs f = flowArgs(context, args);
    cw::OverlayDialog* dialog = showDropDialog(context, f.item, f.code, *f.container);
    // Relies on showDropDialog() opening an ItemDialogPanel; another panel type there would break
    // this cast without a compile error. The recycle flow has the same tie to its dialog.
    auto* panel = static_cast<ItemDialogPanel*>(dialog->panel());
    QObject::connect(dialog, &cw::OverlayDialog::closed, dialog, [f, panel](const QVariant& result) {
        if (result.toString() != QLatin1String("success")) return;
        // Read only when the dialog closes, so it is the amount the user ended on.
        const std::uint64_t quantity = panel->quantity();
        const Result<QString> answer =
            api::Backend::instance().inventory().iDropItem(f.location, f.code, QString::number(quantity));
        // Only success or failure matters here: the unpacked text is dropped, and its error goes
        // on as a Status, so that drop and recycle share afterItemAction().
        const Result<std::string> content = helper::envelopeAnswer(answer);
        afterItemAction(*f.container, content ? Status() : Status(fail(content.error())), "drop_asset.mp3",
                        f.location, f.code, quantity);
    });
}

void recycleFlow(QWidget* context, const QVariantList& args) {
    const FlowArgs f = flowArgs(context, args);
    cw::OverlayDialog* dialog = showRecycleDialog(context, f.item);
    auto* panel = static_cast<ItemDialogPanel*>(dialog->panel());
    // The code of the item handed in, not the selected one in f.code that the drop sends.
    const QString code = optionalText(f.item.code);
    QObject::connect(dialog, &cw::OverlayDialog::closed, dialog, [f, panel, code](const QVariant& result) {
        if (result.toString() != QLatin1String("success")) return;
        const std::uint64_t quantity = panel->quantity();
        const Status outcome = helper::bareAnswer(
            api::Backend::instance().inventory().gRecycleInventoryItem(f.location, code, QString::number(quantity)));
        afterItemAction(*f.container, outcome, "recycle.mp3", f.location, code, quantity);
    });
}

void installFlow(QWidget* context, const QVariantList& args) {
    const FlowArgs f = flowArgs(context, args);
    cw::OverlayDialog* dialog = showInventoryExtendDialog(context, f.item);
    const QString code = optionalText(f.item.code);
    QObject::connect(dialog, &cw::OverlayDialog::closed, dialog, [f, code](const QVariant& result) {
        if (result.toString() != QLatin1String("success")) return;
        // Nothing more: the poll reports the new room and reloads it.
        accepted(*f.container,
                 helper::bareAnswer(api::Backend::instance().inventory().gEquipCityInventoryBox(f.location, code)));
    });
}

}  // namespace

// Makes the screen and its flows known by name. run() opens the flows through these names, so the
// constants used in both places must agree.
void registerInventoryList(frontend::LaterScreens& screens) {
    screens.registerWidget(frontend::LaterScreens::kInventoryList,
                           [](const QVariantList&) { return new InventoryList; });
    screens.registerDialog(kInventoryDropFlow, &dropFlow);
    screens.registerDialog(kInventoryRecycleFlow, &recycleFlow);
    screens.registerDialog(kInventoryInstallFlow, &installFlow);
}

// Shows what a meld yields and asks for consent. The dialog closes with "success" on Confirm and
// without a value on Cancel, by which a caller tells them apart.
cw::OverlayDialog* showMeldDialog(QWidget* context, const models::backend::meld_info_data::MeldInfoData& meld,
                                  frontend::GlobalStateContainer& container) {
    auto* panel = new cw::GamePanel;
    panel->setBorderWidth(4);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 20, 20, 10);
    layout->setSpacing(0);
    layout->addWidget(cw::plainLabel(helper::StringHelper::instance().getAppString("meld_dialog_header"),
                                     cw::dialogFont(24, true), Qt::AlignCenter, "meldDialogHeader"));
    layout->addSpacing(10);

    auto* result = new QHBoxLayout;
    result->addStretch(1);
    auto* picture = new cw::PictureView(optionalText(meld.meldAssetImgUrl), "meldPicture");
    picture->setFixedSize(90, 60);
    result->addWidget(picture);
    result->addStretch(1);
    result->addWidget(cw::plainLabel(optionalText(meld.meldAssetLabel), cw::dialogFont(18, true), Qt::AlignCenter,
                                     "meldLabel"));
    result->addStretch(1);
    layout->addLayout(result);
    layout->addSpacing(10);

    // The record carries no XP value: the marker leaves its caption alone.
    QString description = optionalText(meld.meldAssetDescription);
    description.replace("#XP#", "XP: ");
    QLabel* text =
        cw::plainLabel(description, cw::dialogFont(14), Qt::AlignHCenter | Qt::AlignTop, "meldDescription");
    QScrollArea* scroll = cw::panelScrollArea(text, "meldDescriptionScroll");
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The description alone stretches and scrolls, so a long text cannot push the answer buttons
    // out of the fixed dialog size.
    layout->addWidget(scroll, 1);
    layout->addSpacing(15);

    const auto [cancel, confirm] = cw::addAnswerButtons(layout);

    cw::OverlayDialog* dialog = cw::DialogHost::of(context).open(panel, {.size = kMeldDialogSize});
    dialog->setObjectName("meldDialog");
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, &container] {
        // The quantity is read at the click, not at opening, and Confirm does nothing while it is
        // 0. The container is held by reference and must outlive the dialog.
        if (container.read(meldQtyProvider).value() > 0) dialog->close(QString("success"));
    });
    return dialog;
}

}  // namespace tlk::widgets::moduls::inventory
