// TileGrid: tiles in rows of equal columns, each tile at most a given width
// and of a fixed width-to-height ratio; the grid is exactly as high as its
// rows. The geometry is a pure computation, so lazy lists reserve a grid's
// place before any tile exists.
//
// With W the width inside the margin and s the horizontal spacing:
// columns = max(1, ceil(W / (max width + s))),
// tile width = (W - s × (columns - 1)) / columns, height = width / ratio;
// the height is the rows plus the vertical spacing between them, plus the
// margin above and below.
//
// Threads: the GUI thread.
#pragma once

#include <QWidget>

#include <vector>

namespace tlk::widgets::common_widgets {

struct TileGridRules {
    double maxTileWidth = 200;
    double ratio = 1;  // width / height
    int margin = 0;
    int horizontalSpacing = 10;
    int verticalSpacing = 10;
};

struct TileGridMetrics {
    int columns = 1;
    double tileWidth = 0;
    double tileHeight = 0;
};

TileGridMetrics tileGridMetrics(const TileGridRules& rules, double width);
// The grid's whole height for `count` tiles at `width`.
double tileGridHeight(const TileGridRules& rules, double width, int count);
// Where its rows start, from the grid's top: 0 for the first (its margin
// above it), the tiles' top edge for the others.
std::vector<int> tileGridRowTops(const TileGridRules& rules, double width, int count);

class TileGrid : public QWidget {
    Q_OBJECT

public:
    explicit TileGrid(TileGridRules rules = {}, QWidget* parent = nullptr);

    // Takes the tiles, replacing (and deleting) the ones shown before.
    void setTiles(std::vector<QWidget*> tiles);
    const std::vector<QWidget*>& tiles() const { return tiles_; }
    const TileGridRules& rules() const { return rules_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeTiles();

    TileGridRules rules_;
    std::vector<QWidget*> tiles_;
};

}  // namespace tlk::widgets::common_widgets
