// AutoReleaseList: the grid of releasable item types, as
// `autoreleaseDataProvider` holds them, in the backend's order. A click on a
// tile switches its type and reads the whole list again; the grid follows
// every read.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "widgets/common_widgets/autorelease_item.h"

#include <QWidget>

namespace tlk::widgets::common_widgets {

class TileGrid;

class AutoReleaseList : public QWidget {
    Q_OBJECT

public:
    explicit AutoReleaseList(frontend::GlobalStateContainer& container = frontend::globalStateContainer(),
                             QWidget* parent = nullptr);

    // Switches the tile's type (set when clear, clear when set) and reads
    // the list again. The read runs after the tile's click has returned, as
    // it replaces every tile.
    void setAutoRelease(AutoReleaseItem& tile);

private:
    void rebuild();

    frontend::GlobalStateContainer& container_;
    TileGrid* grid_;
};

}  // namespace tlk::widgets::common_widgets
