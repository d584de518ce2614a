// FishingList: the body of the fishing dialog. It shows the catch still on
// the list as tiles, a room line while the catch does not fit the home
// inventory, and releases units back to the sea through the session (M39).
//
// The list is the caller's, shared and changed in place: an entry leaves it
// when all its units are released and shrinks when some are. After every
// release that the session accepted fishCountProvider holds the room the
// list still takes; when that reaches 0 the list reports roomCleared. A
// refused release is raised (its text, as the answer gives it) and changes
// nothing.
//
// Children by objectName: "discardLine", "roomLine", "fishingGrid" and the
// tiles "fishTile:<id>".
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "widgets/moduls/fishing/fishing_list_item.h"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;

namespace tlk::widgets::common_widgets {
class TileGrid;
}

namespace tlk::widgets::moduls::fishing {

using Catches = std::vector<FishingContent>;

// The room a catch list takes: the sum of the entries' rooms.
double requiredRoom(const Catches& catches);

// "Inventory: 70.00/77 Required: 9.00 Available: 7.00"
QString roomLine(double current, double maximum, double required);

class FishingList : public QWidget {
    Q_OBJECT

public:
    explicit FishingList(std::shared_ptr<Catches> catches,
                         frontend::GlobalStateContainer& container = frontend::globalStateContainer(),
                         QWidget* parent = nullptr);

    const Catches& catches() const { return *catches_; }

    // The tile's release action: more than 5 units ask how many in the
    // release quantity dialog, 5 or fewer release one.
    void _deleteTransaction(std::int64_t id, double room);
    // Releases `units` of the entry `id`.
    void _updateQty(std::int64_t id, std::uint64_t units);
    // Releases every entry in list order, each whole; stops at the first
    // refusal, which is raised. True when the list is empty.
    bool releaseAll();

signals:
    // A release left nothing on the list that takes room.
    void roomCleared();

private:
    // Releases `units` of `id` in the session; the refusal is raised.
    bool release(std::int64_t id, std::uint64_t units);
    void rebuild();
    void refreshRoomLine();

    std::shared_ptr<Catches> catches_;
    frontend::GlobalStateContainer& container_;
    QLabel* roomLine_;
    common_widgets::TileGrid* grid_;
};

}  // namespace tlk::widgets::moduls::fishing
