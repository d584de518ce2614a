/*
 * Lays widgets out in equal columns and works out how much room they take. One pure function
 * derives the column count and tile size from a width; the total height, the row tops and the
 * placement all start from it, so space reserved in advance agrees with the tiles placed later.
 * The widget places its tiles when they are set and again at each resize.
 */
#include "widgets/common_widgets/tile_grid.h"

#include <algorithm>
#include <cmath>

namespace tlk::widgets::common_widgets {

TileGridMetrics tileGridMetrics(const TileGridRules& rules, double width) {
    const double inner = std::max(0.0, width - 2.0 * rules.margin);
    const double step = rules.maxTileWidth + rules.horizontalSpacing;
    TileGridMetrics m;
    // With the default rules, a width of 500 gives ceil(500 / 210) = 3 columns, each (500 - 20) /
    // 3 = 160 wide. The floor of 1 keeps the divisions by columns valid even when the inner width
    // is 0.
    m.columns = step > 0 ? std::max(1, static_cast<int>(std::ceil(inner / step))) : 1;
    m.tileWidth = std::max(0.0, (inner - rules.horizontalSpacing * (m.columns - 1.0)) / m.columns);
    m.tileHeight = rules.ratio > 0 ? m.tileWidth / rules.ratio : 0;
    return m;
}

double tileGridHeight(const TileGridRules& rules, double width, int count) {
    const TileGridMetrics m = tileGridMetrics(rules, width);
    // Integer division rounded up: 7 tiles in 3 columns make (7 + 2) / 3 = 3 rows.
    const int rows = count > 0 ? (count + m.columns - 1) / m.columns : 0;
    const double content = rows > 0 ? rows * m.tileHeight + (rows - 1.0) * rules.verticalSpacing : 0;
    return content + 2.0 * rules.margin;
}

std::vector<int> tileGridRowTops(const TileGridRules& rules, double width, int count) {
    const TileGridMetrics m = tileGridMetrics(rules, width);
    const int rows = count > 0 ? (count + m.columns - 1) / m.columns : 0;
    std::vector<int> tops;
    for (int row = 0; row < rows; ++row)
        tops.push_back(row == 0 ? 0
                                : static_cast<int>(std::round(rules.margin +
                                                              row * (m.tileHeight + rules.verticalSpacing))));
    return tops;
}

TileGrid::TileGrid(TileGridRules rules, QWidget* parent) : QWidget(parent), rules_(rules) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TileGrid::setTiles(std::vector<QWidget*> tiles) {
    // Runs before tiles_ is replaced, while both lists are known. A tile in both survives;
    // pointers held elsewhere to a dropped one dangle.
    for (QWidget* old : tiles_)
        if (std::find(tiles.begin(), tiles.end(), old) == tiles.end()) delete old;
    tiles_ = std::move(tiles);
    // Re-parenting hides a widget even under its own parent, so kept tiles
    // are left alone.
    for (QWidget* tile : tiles_) {
        if (tile->parentWidget() != this) tile->setParent(this);
        if (tile->isHidden()) tile->show();
    }
    // Done here because new tiles need not change the grid's size, and then no resize event would
    // place them.
    placeTiles();
    updateGeometry();
}

int TileGrid::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(tileGridHeight(rules_, width, static_cast<int>(tiles_.size()))));
}

QSize TileGrid::sizeHint() const {
    const int width = std::max(this->width(), static_cast<int>(rules_.maxTileWidth) + 2 * rules_.margin);
    return {width, heightForWidth(width)};
}

void TileGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeTiles();
}

void TileGrid::placeTiles() {
    const TileGridMetrics m = tileGridMetrics(rules_, width());
    // Size is rounded down, but positions are rounded from the exact widths, so the error does not
    // add up across columns.
    const auto w = static_cast<int>(std::floor(m.tileWidth));
    const auto h = static_cast<int>(std::floor(m.tileHeight));
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        const int row = static_cast<int>(i) / m.columns;
        const int column = static_cast<int>(i) % m.columns;
        const double x = rules_.margin + column * (m.tileWidth + rules_.horizontalSpacing);
        const double y = rules_.margin + row * (m.tileHeight + rules_.verticalSpacing);
        tiles_[i]->setGeometry(static_cast<int>(std::round(x)), static_cast<int>(std::round(y)), w, h);
    }
}

}  // namespace tlk::widgets::common_widgets
