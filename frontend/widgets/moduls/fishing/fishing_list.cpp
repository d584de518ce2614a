/*
 * Turns clicks on the catch tiles into release calls to the session and keeps the shared vector in
 * step with the answers. A tile's click enters _deleteTransaction, which settles the number of
 * units and hands over to _updateQty; that calls release, edits the vector, publishes the room,
 * rebuilds the tiles and may emit roomCleared. releaseAll shares the release step but reports
 * through its return value instead of the signal. The room line is worked out again on each
 * rebuild and whenever the inventory changes.
 */
#include "widgets/moduls/fishing/fishing_list.h"

#include "api/backend.h"
#include "helper/answer.h"
#include "helper/string_helper.h"
#include "models/providers/error_provider.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/fish_quantity_dialog.h"
#include "widgets/common_widgets/tile_grid.h"
#include "widgets/moduls/fishing/fishing_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace tlk::widgets::moduls::fishing {
namespace {

namespace cw = common_widgets;
namespace vp = models::providers::view_providers;

constexpr std::int64_t kSingleReleaseLimit = 5;
const cw::TileGridRules kTileRules{140, 5.0 / 3.0, 0, 10, 10};

}  // namespace

// Three units of volume 1.5 and two units without a volume give 4.5 + 0 = 4.5; an empty list gives
// 0.
double requiredRoom(const Catches& catches) {
    double room = 0;
    for (const FishingContent& entry : catches) room += entryRoom(entry);
    return room;
}

// The available part goes below zero when more is stored than fits: 80 of 77 reads "Available:
// -3.00".
QString roomLine(double current, double maximum, double required) {
    return "Inventory: " + QString::number(current, 'f', 2) + "/" + QString::number(maximum, 'f', 0) +
           " Required: " + QString::number(required, 'f', 2) +
           " Available: " + QString::number(maximum - current, 'f', 2);
}

FishingList::FishingList(std::shared_ptr<Catches> catches, frontend::GlobalStateContainer& container,
                         QWidget* parent)
    : QWidget(parent), catches_(std::move(catches)), container_(container) {
    setObjectName("fishingList");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(cw::plainLabel(helper::StringHelper::instance().getAppString("fishing_dialog_discard_line1"),
                                     cw::dialogFont(14, false, true), Qt::AlignCenter, "discardLine"));
    roomLine_ = cw::plainLabel(QString(), cw::dialogFont(14), Qt::AlignCenter, "roomLine");
    roomLine_->setContentsMargins(0, 10, 0, 5);
    column->addWidget(roomLine_);
    grid_ = new cw::TileGrid(kTileRules);
    grid_->setObjectName("fishingGrid");
    column->addWidget(cw::panelScrollArea(grid_, "fishingScroll"), 1);
    // Needs both grid_ and roomLine_, so it comes after the widgets are made.
    rebuild();
    frontend::watch(container_.read(vp::inventoryDataProvider), this, [this] { refreshRoomLine(); });
}

void FishingList::_deleteTransaction(std::int64_t id, double) {
    // Entries without an eventId match as id 0, the same fallback the tile uses when it reports
    // its id. An id that is not on the list is ignored.
    auto it = std::find_if(catches_->begin(), catches_->end(),
                           [id](const FishingContent& e) { return e.eventId.value_or(0) == id; });
    if (it == catches_->end()) return;
    if (it->quantity.value_or(0) <= kSingleReleaseLimit) {
        _updateQty(id, 1);
        return;
    }
    cw::OverlayDialog* dialog = cw::showFishQuantityDialog(this, *it);
    QPointer<FishingList> self(this);
    // The answer comes once the dialog closes, and the list may have changed by then. The handler
    // therefore carries the id and not the iterator, which an erase would invalidate.
    connect(dialog, &cw::OverlayDialog::closed, this, [self, id](const QVariant& result) {
        // A result that is not a number converts to 0, so closing without a choice of units
        // releases nothing.
        const qulonglong units = result.toULongLong();
        if (self && units > 0) self->_updateQty(id, units);
    });
}

void FishingList::_updateQty(std::int64_t id, std::uint64_t units) {
    // The session decides first; the vector is touched only after it has agreed, so there is
    // nothing to roll back on a refusal.
    if (!release(id, units)) return;
    auto it = std::find_if(catches_->begin(), catches_->end(),
                           [id](const FishingContent& e) { return e.eventId.value_or(0) == id; });
    if (it != catches_->end()) {
        // A negative quantity is raised to 0 before the cast, which would otherwise wrap it to a
        // huge unsigned number. Of 8 units held, releasing 3 leaves 5, and releasing 8 removes the
        // entry.
        const auto held = static_cast<std::uint64_t>(std::max<std::int64_t>(0, it->quantity.value_or(0)));
        if (units == held) catches_->erase(it);
        else if (units < held) it->quantity = static_cast<std::int64_t>(held - units);
    }
    // Summed afresh from the entries rather than counted down, so no rounding remainder keeps it
    // from being exactly 0 in the test below.
    const double room = requiredRoom(*catches_);
    container_.read(fishCountProvider).set(room);
    rebuild();
    // Comes last because the connected handler may close the dialog; the count and the tiles
    // already match the list by then.
    if (room == 0) emit roomCleared();
}

bool FishingList::releaseAll() {
    while (!catches_->empty()) {
        // A reference into the vector, so it must not be used after the erase below.
        const FishingContent& entry = catches_->front();
        const auto units = static_cast<std::uint64_t>(std::max<std::int64_t>(0, entry.quantity.value_or(0)));
        if (!release(entry.eventId.value_or(0), units)) break;
        catches_->erase(catches_->begin());
    }
    // Runs after a refusal too, since entries ahead of the refused one may already be gone and the
    // count and tiles have to follow.
    container_.read(fishCountProvider).set(requiredRoom(*catches_));
    rebuild();
    return catches_->empty();
}

bool FishingList::release(std::int64_t id, std::uint64_t units) {
    // The facade takes an int; no entry holds more units than that.
    const int count = static_cast<int>(std::min<std::uint64_t>(units, INT_MAX));
    const Result<std::string> answer =
        helper::envelopeAnswer(api::Backend::instance().game().gSessionRemoveItem(QString::number(id), count));
    if (answer) return true;
    container_.read(models::providers::error_provider::errorProvider)
        .raiseErrorWithParams(QString::fromStdString(answer.error().message()));
    return false;
}

void FishingList::rebuild() {
    // The tiles are all made anew, because each one fixes its entry's id, quantity and room when
    // it is built.
    std::vector<QWidget*> tiles;
    tiles.reserve(catches_->size());
    QPointer<FishingList> self(this);
    for (const FishingContent& entry : *catches_)
        tiles.push_back(new FishingListItem(entry, [self](std::int64_t id, double room) {
            if (self) self->_deleteTransaction(id, room);
        }));
    grid_->setTiles(std::move(tiles));
    refreshRoomLine();
}

void FishingList::refreshRoomLine() {
    const auto& content = container_.read(vp::inventoryDataProvider).value();
    const double current = content ? content->currentCapacity.value_or(0) : 0;
    const double maximum = content ? content->maxCapacity.value_or(0) : 0;
    const double required = requiredRoom(*catches_);
    // The same strict comparison as the dialog's keep check: 70 + 7 against 77 hides the line, 70
    // + 9 shows it. Without inventory content both capacities are 0, and any required room shows
    // it.
    const bool over = current + required > maximum;
    roomLine_->setText(over ? roomLine(current, maximum, required) : QString());
    roomLine_->setVisible(over);
}

}  // namespace tlk::widgets::moduls::fishing
