/*
 * Runs the dialog in which the player moves item stacks between a boat's hold and a city's
 * inventory. Opening it reads both inventories and both capacities into store notifiers;
 * TransferList watches these and redraws its two side panels and the middle column whenever one
 * publishes. A tile writes the hovered code and location to the store on hover, and hands its
 * stack to selectItem on a click. The backend is asked for the move first; when it agrees, the
 * held lists are adjusted locally, then read again. A stack above the single-piece limit goes
 * through a second dialog that asks for the quantity.
 */
#include "widgets/common_widgets/boat_inventory_transfer/inventory_transfer.h"

#include "api/backend.h"
#include "helper/answer.h"
#include "helper/image_cache.h"
#include "helper/numbers.h"
#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/providers/error_provider.h"
#include "widgets/common_widgets/own_style.h"
#include "widgets/common_widgets/quantity_picker.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tlk::widgets::common_widgets::boat_inventory_transfer {

namespace {

constexpr int kTileImageSize = 30;
constexpr int kHoverImageHeight = 90;
constexpr int kCloseButtonWidth = 110;
constexpr int kQuantityButtonWidth = 110;

QString appString(const char* key) { return helper::StringHelper::instance().getAppString(key); }

// An absent field reads as an empty string, so callers can compare and show fields without testing
// each one.
QString text(const std::optional<std::string>& value) { return QString::fromStdString(value.value_or("")); }

void raiseError(const QString& message) {
    frontend::globalStateContainer()
        .read(models::providers::error_provider::errorProvider)
        .raiseErrorWithParams(message);
}

QString errorText(const Error& error) { return QString::fromStdString(error.message()); }

// Factory for the hover providers. The store argument goes unused, since this state depends on no
// other provider.
template <class T>
std::unique_ptr<frontend::Observable<T>> makeState(frontend::GlobalStateContainer&) {
    return std::make_unique<frontend::Observable<T>>();
}

std::unique_ptr<QuantityState> makeQuantity(frontend::GlobalStateContainer&) {
    return std::make_unique<QuantityState>(1);
}

// Returns a pointer into the list's own items, so it holds only while that list is alive: copy the
// item before anything publishes a new list. Null when there is no list, no items or no match.
// With duplicate codes the first entry wins.
const icd::Item* firstWithCode(const std::optional<icd::InventoryContent>& list, const QString& code) {
    if (!list || !list->items) return nullptr;
    const std::string wanted = code.toStdString();
    const auto it = std::find_if(list->items->begin(), list->items->end(),
                                 [&](const icd::Item& item) { return item.code.value_or("") == wanted; });
    return it == list->items->end() ? nullptr : &*it;
}

}  // namespace

// Boat and city each get their own inventory and capacity provider of the same class, so one set
// of code can serve both sides.
const frontend::Provider<InventoryNotifier> boatInventoryProvider{"boatInventoryProvider",
                                                                  &frontend::makeDefault<InventoryNotifier>};
const frontend::Provider<InventoryNotifier> cityInventoryProvider{"cityInventoryProvider",
                                                                  &frontend::makeDefault<InventoryNotifier>};
const frontend::Provider<CapacityNotifier> boatCapacityProvider{"boatCapacityProvider",
                                                                &frontend::makeDefault<CapacityNotifier>};
const frontend::Provider<CapacityNotifier> cityCapacityProvider{"cityCapacityProvider",
                                                                &frontend::makeDefault<CapacityNotifier>};
// The hovered stack is kept as two values, its code here and its location in the next provider.
// Both are needed, because the same code can lie in the boat and in the city at once.
const frontend::Provider<TextState> transferItemProvider{"transferItemProvider",
                                                         &makeState<std::optional<QString>>};
const frontend::Provider<TextState> transferInventoryProvider{"transferInventoryProvider",
                                                              &makeState<std::optional<QString>>};
const frontend::Provider<QuantityState> selectedTransferQtyProvider{"selectedTransferQtyProvider", &makeQuantity};

QString capacityText(const ic::InventoryCapacity& capacity) {
    // The current load goes through the two-decimals helper, while the maximum is rounded to a
    // whole number, so 1500.0 shows as 1500. Absent values count as 0.
    return "(" + helper::twoDecimalsText(capacity.currentCapacity.value_or(0)) + "/" +
           QString::number(capacity.maxCapacity.value_or(0), 'f', 0) + ")";
}

QString describedText(const icd::Item& item) {
    QString description = text(item.description);
    // Descriptions carry placeholders. Each #VOL# becomes the volume text, and #tier# is dropped
    // because the middle column shows the tier on a line of its own.
    description.replace(QLatin1String("#VOL#"), "Volume: " + helper::defaultDecimalText(item.volume.value_or(0)));
    description.remove(QLatin1String("#tier#"));
    return description;
}

// --- The holders -------------------------------------------------------------

Status InventoryNotifier::fillInventory(const QString& location) {
    // A failed read returns before anything is published, so the list held until then stays in
    // place and the watchers are not called.
    auto view = helper::bareRecord(api::Backend::instance().inventory().gGetInventoryView(location),
                           &icd::inventoryContentFromJson);
    if (!view) return fail(view.error());
    set(std::move(*view));
    return {};
}

// Every local edit starts from this copy, changes it and publishes it as a whole. Empty when no
// inventory has been read yet, in which case the edits do nothing.
std::optional<icd::InventoryContent> InventoryNotifier::editable() const {
    std::optional<icd::InventoryContent> copy = value();
    if (!copy) return copy;
    // The items sit behind a shared pointer, so copying the content alone would still share them
    // with the published value. A fresh vector keeps the edit out of that value, and a missing
    // list becomes an empty one so that callers can dereference it.
    copy->items = copy->items ? std::make_shared<icd::Items>(*copy->items) : std::make_shared<icd::Items>();
    return copy;
}

// Appends a new stack at the end without looking for an existing one of the same code; move()
// checks that first and calls changeQty instead when the target already holds the item. The
// quantity is the amount moved, not the amount in the source stack.
void InventoryNotifier::addItem(const icd::Item& item, std::int64_t quantity) {
    auto list = editable();
    if (!list) return;
    icd::Item added;
    added.id = item.id;
    added.code = item.code;
    added.label = item.label;
    added.description = item.description;
    added.image = item.image;
    added.tier = item.tier;
    added.volume = item.volume;
    added.quantity = quantity;
    list->items->push_back(std::move(added));
    set(std::move(list));
}

void InventoryNotifier::removeItem(const QString& code) {
    auto list = editable();
    if (!list) return;
    const std::string wanted = code.toStdString();
    // Takes out every entry with the code, whereas changeQty touches the first one only. The list
    // is published even when nothing matched.
    std::erase_if(*list->items, [&](const icd::Item& item) { return item.code.value_or("") == wanted; });
    set(std::move(list));
}

// Sets the quantity to the given total; it does not add to it. An unknown code returns without
// publishing, so nothing is redrawn.
void InventoryNotifier::changeQty(const QString& code, std::int64_t quantity) {
    auto list = editable();
    if (!list) return;
    const std::string wanted = code.toStdString();
    const auto it = std::find_if(list->items->begin(), list->items->end(),
                                 [&](const icd::Item& item) { return item.code.value_or("") == wanted; });
    if (it == list->items->end()) return;
    it->quantity = quantity;
    set(std::move(list));
}

// Works like fillInventory: a failure leaves the held capacity as it was.
Status CapacityNotifier::loadCapacity(const QString& location) {
    auto capacity = helper::bareRecord(api::Backend::instance().inventory().gGetInventoryCapacity(location),
                               &ic::inventoryCapacityFromJson);
    if (!capacity) return fail(capacity.error());
    set(std::move(*capacity));
    return {};
}

// --- TransferListItem ----------------------------------------------------------

TransferListItem::TransferListItem(const icd::Item& item, QString location, Select select, QWidget* parent)
    : QWidget(parent), select_(std::move(select)) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setItem(item, std::move(location));
}

// Used by the constructor and again by refreshSide, which gives an existing tile another stack.
// Everything shown or sent on a click must therefore be set here, or a reused tile would keep
// values of its former stack.
void TransferListItem::setItem(const icd::Item& item, QString location) {
    code_ = text(item.code);
    label_ = text(item.label);
    location_ = std::move(location);
    quantity_ = item.quantity.value_or(0);
    // The image cache is asked only when the path changes or no picture is held yet, so a tile
    // whose image came back null tries again on the next refresh.
    if (const QString path = text(item.image); path != imagePath_ || image_.isNull()) {
        imagePath_ = path;
        image_ = helper::InternalImageCache::instance().getCachedImage(path)->image();
    }
    setObjectName("transferItem_" + code_);
    update();
}

QString TransferListItem::getTitle() const {
    // A quantity of 5 gives "label (5)"; 1 or less gives the label alone.
    return quantity_ > 1 ? label_ + " (" + QString::number(quantity_) + ")" : label_;
}

// Painted, not composed of child widgets: a side may hold hundreds of stacks
// and both sides are laid out again after every move.
void TransferListItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Drawn one pixel inside the widget, so that the border line is not cut off at the edges.
    card.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    painter.fillPath(card, underMouse() ? QColor(0xE0, 0xF7, 0xFA) : QColor(Qt::white));
    painter.setPen(QPen(GamePanel::kBorder, 1));
    painter.drawPath(card);
    const QRect imageBox((width() - kTileImageSize) / 2, 6, kTileImageSize, kTileImageSize);
    if (!image_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Fits the picture into the 30 by 30 box with its proportions kept: 60 by 30 is drawn as
        // 30 by 15, centred by the next line.
        QSize shown = image_.size().scaled(imageBox.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRect(imageBox.center() - QPoint(shown.width() / 2, shown.height() / 2), shown), image_);
    }
    painter.setFont(dialogFont(10, true));
    painter.setPen(GamePanel::kText);
    // The image box covers rows 6 to 35, so the text starts at row 37 and ends two pixels above
    // the tile's lower edge.
    const QRect textBox(4, imageBox.bottom() + 2, width() - 8, height() - imageBox.bottom() - 4);
    // The title wraps, so it is shortened to twice the box width, roughly two lines of text,
    // instead of one.
    const QString title = painter.fontMetrics().elidedText(getTitle(), Qt::ElideRight, textBox.width() * 2);
    // Drawn as plain text: labels come from the chain.
    painter.drawText(textBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, title);
}

void TransferListItem::enterEvent(QEnterEvent*) {
    auto& store = frontend::globalStateContainer();
    // The location first: the middle column redraws when the code changes.
    store.read(transferInventoryProvider).set(location_);
    store.read(transferItemProvider).set(code_);
    update();
}

void TransferListItem::leaveEvent(QEvent*) {
    auto& store = frontend::globalStateContainer();
    // The code goes first here as well: it is the watched value, and without it getHoverItem finds
    // nothing, so the middle column returns to the help text.
    store.read(transferItemProvider).set(std::nullopt);
    store.read(transferInventoryProvider).set(std::nullopt);
    update();
}

// Taken here, so that the press does not reach the overlay as a click beside.
void TransferListItem::mousePressEvent(QMouseEvent* event) { event->accept(); }

void TransferListItem::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left release inside the tile counts as a click, so dragging off the tile cancels it.
    // The queued call below carries its own copies of the callback, code and location, and so does
    // not depend on the tile's members while it runs.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || !select_) return;
    // The move lays the lists out again, which may delete this tile.
    QMetaObject::invokeMethod(
        this, [select = select_, code = code_, location = location_] { select(code, location); },
        Qt::QueuedConnection);
}

// --- TransferList --------------------------------------------------------------

struct TransferList::Side {
    // One half of the dialog. The flag tells which location code belongs to the side; the
    // notifiers are references into the store, and the widget pointers stay null until build()
    // fills them.
    bool isBoat;
    InventoryNotifier& inventory;
    CapacityNotifier& capacity;
    QWidget* panel = nullptr;
    QLabel* name = nullptr;
    QLabel* bracket = nullptr;
    QLabel* empty = nullptr;
    QScrollArea* scroll = nullptr;
    TileGrid* grid = nullptr;
};

TransferList::TransferList(QString boat, QString city, frontend::GlobalStateContainer& store, QWidget* parent)
    : QWidget(parent),
      boat_(std::move(boat)),
      city_(std::move(city)),
      store_(store),
      boatSide_(std::make_unique<Side>(Side{true, store.read(boatInventoryProvider), store.read(boatCapacityProvider)})),
      citySide_(
          std::make_unique<Side>(Side{false, store.read(cityInventoryProvider), store.read(cityCapacityProvider)})) {
    setObjectName("transferList");
    build();
}

// Defined here because Side is a complete type only in this file, and destroying a unique_ptr
// needs the complete type.
TransferList::~TransferList() = default;

// Must succeed before the dialog is built. The first failure ends the sequence, but values read
// before it have already been published to the store.
Status TransferList::load(const QString& boat, const QString& city, frontend::GlobalStateContainer& store) {
    if (Status read = store.read(boatInventoryProvider).fillInventory(boat); !read) return read;
    if (Status read = store.read(cityInventoryProvider).fillInventory(city); !read) return read;
    if (Status read = store.read(boatCapacityProvider).loadCapacity(boat); !read) return read;
    return store.read(cityCapacityProvider).loadCapacity(city);
}

// Creates the fixed frame once. The tiles, headings and middle column are filled later by the
// refresh methods.
void TransferList::build() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    for (Side* side : {boatSide_.get(), citySide_.get()}) {
        side->panel = new QWidget;
        side->panel->setObjectName(side->isBoat ? "boatSide" : "citySide");
        auto* column = new QVBoxLayout(side->panel);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* heading = new QHBoxLayout;
        heading->setSpacing(0);
        side->name = plainLabel(QString(), dialogFont(12, true), Qt::AlignRight | Qt::AlignVCenter, "heading");
        side->name->setWordWrap(false);
        side->bracket = plainLabel(QString(), dialogFont(12, true), Qt::AlignLeft | Qt::AlignVCenter, "capacity");
        side->bracket->setWordWrap(false);
        heading->addStretch(1);
        heading->addWidget(side->name);
        heading->addWidget(side->bracket);
        heading->addStretch(1);
        column->addLayout(heading);
        // This label and the scroll area take turns: refreshSide shows one and hides the other,
        // depending on whether the side holds any items.
        side->empty =
            plainLabel(appString("inventory_transfer_no_item"), dialogFont(14, false, true), Qt::AlignCenter, "noItems");
        column->addWidget(side->empty);
        side->grid = new TileGrid(kTransferGridRules);
        side->grid->setObjectName("grid");
        side->scroll = panelScrollArea(side->grid, "gridScroll");
        column->addWidget(side->scroll, 1);
        column->addStretch(0);
    }
    middle_ = new QWidget;
    middle_->setObjectName("middle");
    // refreshMiddle casts this layout back to QVBoxLayout, so the type must not change here alone.
    new QVBoxLayout(middle_);
    // The stretch factors share the width 4 : 3 : 4 as far as the size hints allow: 1120 pixels
    // less two gaps of 10 give 400, 300 and 400.
    row->addWidget(boatSide_->panel, 4);
    row->addWidget(middle_, 3);
    row->addWidget(citySide_->panel, 4);

    // Watching starts only after both panels and the middle exist, because refreshing one side
    // also shows or hides the other panel and the middle. The captured Side pointers stay valid as
    // the list owns both sides on the heap.
    for (Side* side : {boatSide_.get(), citySide_.get()}) {
        frontend::watch(side->inventory, this, [this, side] {
            refreshSide(*side);
            refreshMiddle();
        });
        frontend::watch(side->capacity, this, [this, side] { refreshHeading(*side); });
    }
    // Only the code is watched, not the location. Whoever sets a hover must write the location
    // before the code, or the middle would look the item up in the wrong place.
    frontend::watch(store_.read(transferItemProvider), this, [this] { refreshMiddle(); });
}

void TransferList::refreshSide(Side& side) {
    // Nothing is shown until both inventories are known.
    const bool known = boatSide_->inventory.value() && citySide_->inventory.value();
    for (Side* each : {boatSide_.get(), citySide_.get()}) each->panel->setVisible(known);
    middle_->setVisible(known);
    const auto& list = side.inventory.value();
    // An unread inventory, a missing item list and an empty one are all treated as a side without
    // items.
    const bool none = !list || !list->items || list->items->empty();
    side.empty->setVisible(none);
    side.scroll->setVisible(!none);
    // The shown tiles take the new stacks in order; only the difference in
    // count is made or deleted, so a re-read of hundreds of stacks stays cheap.
    const std::vector<QWidget*>& shown = side.grid->tiles();
    const std::size_t count = none ? 0 : list->items->size();
    // Collected in a separate vector because shown refers to the grid's own list. With 3 tiles and
    // 5 stacks, three tiles are reused and two made; with 5 tiles and 3 stacks, only the first
    // three are passed on.
    std::vector<QWidget*> tiles;
    tiles.reserve(count);
    const QString location = none ? QString() : text(list->locationCode);
    for (std::size_t i = 0; i < count; ++i) {
        const icd::Item& item = (*list->items)[i];
        if (i < shown.size()) {
            // The cast relies on this method being the one that fills the grid, always with
            // TransferListItem tiles.
            static_cast<TransferListItem*>(shown[i])->setItem(item, location);
            tiles.push_back(shown[i]);
        } else {
            tiles.push_back(new TransferListItem(item, location, [this](const QString& code, const QString& at) {
                selectItem(code, at);
            }));
        }
    }
    side.grid->setTiles(std::move(tiles));
    refreshHeading(side);
}

void TransferList::refreshHeading(Side& side) {
    const auto& list = side.inventory.value();
    const auto& capacity = side.capacity.value();
    // The heading needs the label from the inventory and the numbers from the capacity. Both
    // notifiers lead here, so whichever arrives last completes it.
    if (!list || !capacity) {
        side.name->clear();
        side.bracket->clear();
        return;
    }
    side.name->setText(text(list->locationLabel) + " inventory ");
    side.bracket->setText(capacityText(*capacity));
    // Reaching the maximum already counts as full: 100 of 100 is red, 99.5 of 100 is not.
    const bool full = capacity->currentCapacity.value_or(0) >= capacity->maxCapacity.value_or(0);
    // Red in a shade that reads on the panel (red, shade 800).
    common_widgets::setOwnStyle(side.bracket, full ? QStringLiteral("color: #C62828;") : QString());
}

// Looks the item up afresh in the current lists on each call, so the middle column shows the new
// quantity after a move. A location that is not the boat's is taken to be the city's. A stack that
// has gone yields nothing.
std::optional<icd::Item> TransferList::getHoverItem() const {
    const auto& code = store_.read(transferItemProvider).value();
    const auto& location = store_.read(transferInventoryProvider).value();
    if (!code || !location) return std::nullopt;
    const auto& boatList = boatSide_->inventory.value();
    const bool inBoat = boatList && *location == text(boatList->locationCode);
    const icd::Item* item = firstWithCode(inBoat ? boatList : citySide_->inventory.value(), *code);
    return item ? std::optional<icd::Item>(*item) : std::nullopt;
}

void TransferList::refreshMiddle() {
    QLayout* layout = middle_->layout();
    // Empties the column before it is rebuilt. Old widgets are hidden at once, as deleteLater
    // keeps them until control returns to the event loop; deleting the layout item frees only the
    // item, not its widget.
    while (QLayoutItem* old = layout->takeAt(0)) {
        if (QWidget* widget = old->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete old;
    }
    auto* column = static_cast<QVBoxLayout*>(layout);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const std::optional<icd::Item> item = getHoverItem();
    // Without a hovered stack the column explains the dialog, with an arrow above and below the
    // help text.
    if (!item) {
        column->addStretch(1);
        column->addWidget(plainLabel(QStringLiteral("→"), dialogFont(36, true), Qt::AlignCenter, "rightArrow"));
        column->addWidget(
            plainLabel(appString("inventory_transfer_help"), dialogFont(13, false, true), Qt::AlignCenter, "help"));
        column->addWidget(plainLabel(QStringLiteral("←"), dialogFont(36, true), Qt::AlignCenter, "leftArrow"));
        column->addStretch(1);
        return;
    }
    auto* picture = new PictureView(text(item->image), "hoverImage");
    picture->setFixedHeight(kHoverImageHeight);
    column->addWidget(picture);
    column->addWidget(plainLabel(text(item->label), dialogFont(16, true), Qt::AlignCenter, "hoverLabel"));
    column->addWidget(plainLabel("Quantity: " + QString::number(item->quantity.value_or(0)), dialogFont(12),
                                 Qt::AlignCenter, "hoverQuantity"));
    column->addWidget(plainLabel("Tier: " + QString::number(item->tier.value_or(0)), dialogFont(12), Qt::AlignCenter,
                                 "hoverTier"));
    column->addWidget(plainLabel(describedText(*item), dialogFont(11), Qt::AlignCenter, "hoverDescription"));
    column->addStretch(1);
}

// Works out from the tile's location which side the stack leaves, then looks the stack up again,
// since the lists may have changed between the click and this queued call.
void TransferList::selectItem(const QString& code, const QString& location) {
    const auto& boatList = boatSide_->inventory.value();
    const auto& cityList = citySide_->inventory.value();
    const bool fromBoat = boatList && location == text(boatList->locationCode);
    const bool fromCity = !fromBoat && cityList && location == text(cityList->locationCode);
    const icd::Item* stack = fromBoat ? firstWithCode(boatList, code) : fromCity ? firstWithCode(cityList, code) : nullptr;
    // The clicked stack is no longer held, so the tile was out of date; reading both sides again
    // corrects the display.
    if (!stack) return reread();
    // Small stacks skip the question, and each click moves one piece. An absent quantity counts as
    // 0 and takes this path too.
    if (stack->quantity.value_or(0) <= kSinglePieceLimit) {
        move(code, fromBoat, 1);
        return reread();
    }
    showTransferQuantityDialog(this, *stack,
                               [self = QPointer<TransferList>(this), code, fromBoat](std::optional<std::uint64_t> q) {
                                   // Runs when the quantity dialog closes, by which time this list
                                   // may be gone; the QPointer is then null. Cancelling gives no
                                   // quantity, and a quantity of 0 moves nothing.
                                   if (!self || !q || *q == 0) return;
                                   self->move(code, fromBoat, static_cast<std::int64_t>(*q));
                                   self->reread();
                               });
    // The quantity dialog has only been opened at this point, not answered. This reread may
    // replace the list that stack points into, so the dialog must not keep a reference to the item
    // after it is built.
    reread();
}

// Asks the backend, refreshes both capacities, then applies the same change to the held lists.
// Callers follow it with reread(), which replaces the local result with the backend's own lists.
void TransferList::move(const QString& code, bool fromBoat, std::int64_t quantity) {
    Side& source = fromBoat ? *boatSide_ : *citySide_;
    Side& target = fromBoat ? *citySide_ : *boatSide_;
    const auto& sourceList = source.inventory.value();
    const auto& targetList = target.inventory.value();
    if (!sourceList || !targetList) return;
    const Status moved = helper::bareAnswer(api::Backend::instance().inventory().gTransferInventoryItem(
        text(sourceList->locationCode), text(targetList->locationCode), code, QString::number(quantity)));
    // A refusal changes nothing locally. The player sees the no-space message whatever the cause;
    // the backend's own reason goes to the log.
    if (!moved) {
        qWarning().noquote() << "TideLurker: the move of" << code << "was refused:" << errorText(moved.error());
        raiseError(appString("inventory_transfer_no_space"));
        return;
    }
    // The move has already taken place, so a capacity that cannot be read is reported but does not
    // stop the inventories from being updated.
    for (Side* side : {boatSide_.get(), citySide_.get()})
        if (Status read = side->capacity.loadCapacity(side->isBoat ? boat_ : city_); !read)
            raiseError(errorText(read.error()));

    const icd::Item* stack = firstWithCode(source.inventory.value(), code);
    if (!stack) return;
    // Copied because the edits below publish new lists, while the pointer leads into the source's
    // current one.
    const icd::Item movedStack = *stack;
    if (const icd::Item* there = firstWithCode(target.inventory.value(), code))
        target.inventory.changeQty(code, there->quantity.value_or(0) + quantity);
    else
        target.inventory.addItem(movedStack, quantity);
    // With 10 held in the source and 3 in the target, moving 4 leaves 6 and 7. Moving all 10
    // removes the source stack instead of leaving one with quantity 0.
    const std::int64_t held = movedStack.quantity.value_or(0);
    if (quantity >= held) {
        // The hover is cleared before the stack goes, so the middle column no longer refers to an
        // item that is about to vanish.
        store_.read(transferItemProvider).set(std::nullopt);
        source.inventory.removeItem(code);
    } else {
        source.inventory.changeQty(code, held - quantity);
    }
}

// Reads the inventories only; the capacities are read in move(). If the boat cannot be read, the
// error is raised and the city is not tried.
void TransferList::reread() {
    if (Status read = boatSide_->inventory.fillInventory(boat_); !read) return raiseError(errorText(read.error()));
    if (Status read = citySide_->inventory.fillInventory(city_); !read) raiseError(errorText(read.error()));
}

// --- The dialogs -----------------------------------------------------------------

OverlayDialog* showTransferQuantityDialog(QWidget* context, const icd::Item& item, QuantityChosen done) {
    auto& chosen = frontend::globalStateContainer().read(selectedTransferQtyProvider);
    // The quantity lives in the store and outlasts each dialog, so the choice made last time must
    // be reset before the new dialog opens.
    chosen.set(1);
    // Negative or absent quantities are raised to 0 before the cast; unsigned, a -1 would
    // otherwise become 18446744073709551615.
    const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(0, item.quantity.value_or(0)));

    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 10, 20, 15);
    layout->setSpacing(4);
    layout->addWidget(
        plainLabel(appString("inventory_transfer_quantity"), dialogFont(22, true), Qt::AlignCenter, "header"));
    auto* picture = new PictureView(text(item.image), "image");
    picture->setFixedSize(110, 70);
    layout->addWidget(picture, 0, Qt::AlignCenter);
    layout->addWidget(plainLabel(text(item.label), dialogFont(14, true), Qt::AlignCenter, "label"));
    auto* picker = new QuantityPicker(limit, limit);
    picker->setObjectName("quantityPicker");
    layout->addWidget(picker);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = imageButton("assets/buttons/cancel.png", kQuantityButtonWidth, "cancelButton");
    QPushButton* confirm = imageButton("assets/buttons/confirm.png", kQuantityButtonWidth, "confirmButton");
    buttons->addWidget(cancel);
    buttons->addSpacing(10);
    buttons->addWidget(confirm);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    OverlayDialog* dialog = DialogHost::of(context).open(panel, {.size = kTransferQuantityDialogSize});
    dialog->setObjectName("transferQuantityDialog");
    // The dialog is the context object of these connections, so they end with it. Each change in
    // the picker is stored at once, and the confirm button reads the stored value.
    QObject::connect(picker, &QuantityPicker::quantityChanged, dialog,
                     [&chosen](std::uint64_t quantity) { chosen.set(quantity); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, &chosen] {
        dialog->close(QVariant::fromValue<qulonglong>(chosen.value()));
    });
    // Reports the outcome at most once. A valid result is the confirmed quantity; an invalid one,
    // as when nothing was chosen, reaches the caller as no value.
    QObject::connect(dialog, &OverlayDialog::closed, dialog,
                     [done = std::move(done)](const QVariant& result) {
                         if (!done) return;
                         done(result.isValid() ? std::optional<std::uint64_t>(result.toULongLong()) : std::nullopt);
                     },
                     Qt::SingleShotConnection);
    return dialog;
}

OverlayDialog* showInventoryTransferDialog(QWidget* context, const QString& boat, const QString& city) {
    auto& store = frontend::globalStateContainer();
    // Everything is read before any widget is made, so a failure shows only the error and leaves
    // no half-filled dialog behind.
    if (Status loaded = TransferList::load(boat, city, store); !loaded) {
        raiseError(errorText(loaded.error()));
        return nullptr;
    }
    // A new dialog starts with nothing hovered.
    store.read(transferItemProvider).set(std::nullopt);
    store.read(transferInventoryProvider).set(std::nullopt);

    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 10, 20, 15);
    layout->setSpacing(8);
    layout->addWidget(
        plainLabel(appString("inventory_transfer_header"), dialogFont(24, true), Qt::AlignCenter, "header"));
    // Takes the stretch, so the lists get the height left over by the header and the close button.
    layout->addWidget(new TransferList(boat, city, store), 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    QPushButton* close = imageButton("assets/buttons/close.png", kCloseButtonWidth, "closeButton");
    bottom->addWidget(close);
    layout->addLayout(bottom);

    OverlayDialog* dialog = DialogHost::of(context).open(panel, {.size = kInventoryTransferDialogSize});
    dialog->setObjectName("inventoryTransferDialog");
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    return dialog;
}

void registerInventoryTransferDialog(frontend::LaterScreens& screens) {
    screens.registerDialog("showInventoryTransferDialog", [](QWidget* context, const QVariantList& args) {
        // Expects the boat's code first and the city's second. QVariantList::value gives an
        // invalid variant for a missing argument, which turns into an empty string instead of an
        // access beyond the list.
        showInventoryTransferDialog(context, args.value(0).toString(), args.value(1).toString());
    });
}

}  // namespace tlk::widgets::common_widgets::boat_inventory_transfer
