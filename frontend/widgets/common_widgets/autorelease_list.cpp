#include "widgets/common_widgets/autorelease_list.h"

#include "api/backend.h"
#include "api/fetch_data_api.h"
#include "models/providers/view_providers.h"
#include "observable.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/tile_grid.h"

#include <QMetaObject>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tlk::widgets::common_widgets {

namespace {

constexpr int kHeight = 350;
constexpr TileGridRules kGrid{.maxTileWidth = 140, .ratio = 2 / 1.15};

}  // namespace

AutoReleaseList::AutoReleaseList(frontend::GlobalStateContainer& container, QWidget* parent)
    : QWidget(parent), container_(container), grid_(new TileGrid(kGrid)) {
    setObjectName("autoReleaseList");
    setFixedHeight(kHeight);
    grid_->setObjectName("autoReleaseGrid");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panelScrollArea(grid_, "autoReleaseScroll"));
    frontend::watch(container_.read(models::providers::view_providers::autoreleaseDataProvider), this,
                    [this] { rebuild(); });
}

void AutoReleaseList::rebuild() {
    const auto& list = container_.read(models::providers::view_providers::autoreleaseDataProvider).value();
    std::vector<QWidget*> tiles;
    for (const auto& entry : *list)
        tiles.push_back(new AutoReleaseItem(
            QString::fromStdString(entry.code.value_or("")), QString::fromStdString(entry.label.value_or("")),
            QString::fromStdString(entry.image.value_or("")), entry.isAutoReleaseSet.value_or(false),
            [this](AutoReleaseItem& tile) { setAutoRelease(tile); }));
    grid_->setTiles(std::move(tiles));
}

void AutoReleaseList::setAutoRelease(AutoReleaseItem& tile) {
    api::BackendInventory inventory = api::Backend::instance().inventory();
    // A refused switch is not reported: the list read back shows the flag
    // the backend holds.
    (void)(tile.isSet() ? inventory.iUnSetAutoRelease(tile.code()) : inventory.iSetAutoRelease(tile.code()));
    QMetaObject::invokeMethod(
        this,
        [this] { api::logLoadFailure("getAutoReleaseData", api::FetchDataApi(container_).getAutoReleaseData()); },
        Qt::QueuedConnection);
}

}  // namespace tlk::widgets::common_widgets
