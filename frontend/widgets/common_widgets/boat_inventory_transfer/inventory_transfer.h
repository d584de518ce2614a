// The inventory transfer dialog: a boat's hold and the inventory of the city
// where it lies, side by side with their used and maximum capacity, and the
// hovered stack described between them. A click moves the stack to the other
// side: one piece for stacks of up to five, a chosen quantity for larger
// ones. The backend decides every move; after each click both inventories
// are read again, so the lists always show the backend's view.
//
// The inventories and capacities live in the store for the life of the
// process and are read again at every opening; one that cannot be read is
// raised and no dialog opens. After a move, a failed read keeps the lists
// shown and raises its text. Every refused move shows the one "no space"
// text, and the backend's own answer goes to the log.
//
// Threads: the GUI thread only; every backend call is synchronous.
#pragma once

#include "base/result.h"
#include "global_state_container.h"
#include "models/backend/inventory_content_data.h"
#include "models/game/inventory_capacity.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/tile_grid.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::common_widgets::boat_inventory_transfer {

namespace icd = models::backend::inventory_content_data;
namespace ic = models::game::inventory_capacity;

inline constexpr QSize kInventoryTransferDialogSize{800, 550};
inline constexpr QSize kTransferQuantityDialogSize{400, 325};
// Tiles at most 225 wide, 1.5625 : 1, 1 apart across and 10 down.
inline const TileGridRules kTransferGridRules{225, 1.5625, 0, 1, 10};
// Stacks up to this size move one piece per click.
inline constexpr std::int64_t kSinglePieceLimit = 5;

// One location's inventory; none until it has been read.
class InventoryNotifier : public frontend::Observable<std::optional<icd::InventoryContent>> {
public:
    // The backend's view of `location`; a failure keeps the shown list.
    Status fillInventory(const QString& location);
    // Appends a stack like `item` (its ID, code, label, description, image,
    // tier and volume) holding `quantity`.
    void addItem(const icd::Item& item, std::int64_t quantity);
    // Drops every stack with `code`.
    void removeItem(const QString& code);
    // Sets the first stack with `code` to `quantity`.
    void changeQty(const QString& code, std::int64_t quantity);

private:
    // A copy of the shown list to edit (the record shares it with others).
    std::optional<icd::InventoryContent> editable() const;
};

class CapacityNotifier : public frontend::Observable<std::optional<ic::InventoryCapacity>> {
public:
    // A failure keeps the shown capacity.
    Status loadCapacity(const QString& location);
};

using TextState = frontend::Observable<std::optional<QString>>;
using QuantityState = frontend::Observable<std::uint64_t>;

extern const frontend::Provider<InventoryNotifier> boatInventoryProvider;
extern const frontend::Provider<InventoryNotifier> cityInventoryProvider;
extern const frontend::Provider<CapacityNotifier> boatCapacityProvider;
extern const frontend::Provider<CapacityNotifier> cityCapacityProvider;
// The hovered stack's code and its list's location code (none when nothing
// is hovered); every opening starts with none.
extern const frontend::Provider<TextState> transferItemProvider;
extern const frontend::Provider<TextState> transferInventoryProvider;
// The quantity chosen in the quantity dialog; 1 at each opening.
extern const frontend::Provider<QuantityState> selectedTransferQtyProvider;

// The heading's bracket: "(12.50/40)".
QString capacityText(const ic::InventoryCapacity& capacity);
// The description as the middle column shows it: "#VOL#" becomes
// "Volume: " and the volume, "#tier#" goes.
QString describedText(const icd::Item& item);

// One stack: its picture (30 by 30) over its title. A click moves it.
class TransferListItem : public QWidget {
    Q_OBJECT

public:
    using Select = std::function<void(const QString& code, const QString& location)>;

    TransferListItem(const icd::Item& item, QString location, Select select, QWidget* parent = nullptr);

    // Shows another stack: the lists reuse their tiles after every move.
    void setItem(const icd::Item& item, QString location);

    const QString& code() const { return code_; }
    const QString& location() const { return location_; }
    // The label, with " (quantity)" when the quantity is above 1.
    QString getTitle() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString code_;
    QString label_;
    QString location_;
    std::int64_t quantity_ = 0;
    QString imagePath_;
    QImage image_;
    Select select_;
};

// The dialog's content: the boat's panel, the middle column and the city's.
class TransferList : public QWidget {
    Q_OBJECT

public:
    TransferList(QString boat, QString city, frontend::GlobalStateContainer& store, QWidget* parent = nullptr);
    ~TransferList() override;

    // Both inventories, then both capacities; the first failure stops.
    static Status load(const QString& boat, const QString& city, frontend::GlobalStateContainer& store);

    void selectItem(const QString& code, const QString& location);
    // The hovered stack (none when nothing is hovered or it is gone).
    std::optional<icd::Item> getHoverItem() const;

private:
    struct Side;

    void build();
    void refreshSide(Side& side);
    void refreshHeading(Side& side);
    void refreshMiddle();
    // Step 4 and 5 of a move: the backend's call and the local update.
    void move(const QString& code, bool fromBoat, std::int64_t quantity);
    // Both inventories again; a failure keeps the lists and is raised.
    void reread();

    QString boat_;
    QString city_;
    frontend::GlobalStateContainer& store_;
    std::unique_ptr<Side> boatSide_;
    std::unique_ptr<Side> citySide_;
    QWidget* middle_ = nullptr;
};

// Completes with the chosen quantity, or none when cancelled or dismissed.
using QuantityChosen = std::function<void(std::optional<std::uint64_t> quantity)>;
OverlayDialog* showTransferQuantityDialog(QWidget* context, const icd::Item& item, QuantityChosen done);

// Reads both sides and opens the dialog; a failed read is raised and
// nothing opens (null).
OverlayDialog* showInventoryTransferDialog(QWidget* context, const QString& boat, const QString& city);

// Registers "showInventoryTransferDialog" (args: the boat's code, the city's).
void registerInventoryTransferDialog(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::common_widgets::boat_inventory_transfer
