/*
 * Turns a loaded map into a scene of cached tile layers and runs the decorations placed over it.
 * The constructor loads the map before asking for its size, builds the layer items, then registers
 * the frame tick, which settles the camera, scrolls the view to it and steps the decorations.
 * Panning changes the camera's position rather than the scroll bars, and applyCamera carries it to
 * the view. added_ holds weak pointers in order of arrival, while index_ holds raw pointers by id,
 * so a decoration has to leave index_ before it dies.
 */
#include "platform/tilekit/game_view.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

namespace tlk::platform::tilekit {

namespace {

// How far around the map the scene reaches, so that the camera can centre
// anything near the map's edges without the view clamping it.
constexpr double kSceneMargin = 100'000;

// One tile layer, drawn cell by cell over the part that is exposed. Tiles
// taller than a cell stand on the cell's bottom edge, as Tiled draws them.
class TileLayerItem : public QGraphicsItem {
public:
    // Keeps references to the loader and the layer, so both must outlive the item; the view's
    // destructor deletes the scene before its loader goes.
    TileLayerItem(const MapLoader& loader, const TileLayer& layer) : loader_(loader), layer_(layer) {
        const QSizeF forced = loader.forcedTileSize();
        cell_ = forced;
        scale_ = QSizeF(forced.width() / loader.map().tileWidth, forced.height() / loader.map().tileHeight);
        for (const Tileset& t : loader.map().tilesets) {
            // Both extras start at 0, so tiles smaller than a cell add nothing. With 16-pixel map
            // tiles forced to 32 the scale is 2, and a 24-pixel-high tile becomes 48, which is 16
            // above its cell.
            overhang_ = std::max(overhang_, t.tileHeight * scale_.height() - cell_.height());
            widest_ = std::max(widest_, t.tileWidth * scale_.width() - cell_.width());
        }
        bounds_ = QRectF(0, -overhang_, layer.width * cell_.width() + widest_,
                         layer.height * cell_.height() + overhang_);
        setPos(layer.offsetX * scale_.width(), layer.offsetY * scale_.height());
        setOpacity(layer.opacity);
        // Without this flag exposedRect would be the whole bounding rectangle and every cell would
        // be drawn each time.
        setFlag(ItemUsesExtendedStyleOption);
        // The map changes only with the zoom: animations above it repaint
        // from the cache.
        setCacheMode(DeviceCoordinateCache);
    }

    QRectF boundingRect() const override { return bounds_; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) override {
        const QRectF exposed = option->exposedRect.intersected(bounds_);
        if (exposed.isEmpty()) return;
        // Gives a half-open range of cells, clamped to the layer. With 32-pixel cells, an exposed
        // span from 40 to 100 gives 1 and 4, so cells 1, 2 and 3 are drawn.
        const auto cells = [](double from, double to, double cell, int count) {
            const int first = std::clamp(int(std::floor(from / cell)), 0, count);
            const int last = std::clamp(int(std::ceil(to / cell)), 0, count);
            return std::pair{first, last};
        };
        // Wide tiles reach into cells to their right and tall ones into rows above, so the search
        // starts further left and ends further down than the exposed part.
        const auto [x0, x1] = cells(exposed.left() - widest_, exposed.right(), cell_.width(), layer_.width);
        const auto [y0, y1] = cells(exposed.top(), exposed.bottom() + overhang_, cell_.height(), layer_.height);
        const auto& tilesets = loader_.map().tilesets;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const std::uint32_t gid = tileOfGid(layer_.data[std::size_t(y) * layer_.width + x]);
                if (gid == 0) continue;
                // Finds the last tileset whose firstGid is not above gid, which relies on the
                // tilesets being in ascending order of firstGid. With first ids 1 and 101, gid 105
                // falls in the second as local tile 4.
                auto it = std::upper_bound(tilesets.begin(), tilesets.end(), gid,
                                           [](std::uint32_t g, const Tileset& t) { return g < std::uint32_t(t.firstGid); });
                if (it == tilesets.begin()) continue;
                --it;
                const QPixmap* image = loader_.tilesetImage(std::size_t(it - tilesets.begin()));
                const std::uint32_t local = gid - std::uint32_t(it->firstGid);
                if (!image || it->columns <= 0 || (it->tileCount > 0 && local >= std::uint32_t(it->tileCount)))
                    continue;
                const int col = int(local % std::uint32_t(it->columns)), row = int(local / std::uint32_t(it->columns));
                // With margin 1, spacing 2 and 16-pixel tiles, column 1 starts at 1 + 18 = 19.
                const QRectF source(it->margin + col * (it->tileWidth + it->spacing),
                                    it->margin + row * (it->tileHeight + it->spacing), it->tileWidth, it->tileHeight);
                const QSizeF size(it->tileWidth * scale_.width(), it->tileHeight * scale_.height());
                // Bottom edges line up: in row 2 of 32-pixel cells, a tile 48 high spans from 48
                // to 96.
                const QRectF target(QPointF(x * cell_.width(), (y + 1) * cell_.height() - size.height()), size);
                painter->drawPixmap(target, *image, source);
            }
    }

private:
    const MapLoader& loader_;
    const TileLayer& layer_;
    QSizeF cell_, scale_;
    double overhang_ = 0, widest_ = 0;
    QRectF bounds_;
};

}  // namespace

GameView::GameView(std::unique_ptr<MapLoader> loader, QColor background, GameClock clock, QWidget* parent)
    : QGraphicsView(parent),
      loader_(std::move(loader)),
      clock_(std::move(clock)),
      camera_([this] { return now(); }),
      scene_(new QGraphicsScene(this)) {
    setScene(scene_);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Qt must not shift the view by itself on a zoom or resize, since applyCamera decides what is
    // at the centre.
    setTransformationAnchor(NoAnchor);
    setResizeAnchor(NoAnchor);
    setDragMode(NoDrag);
    setBackgroundBrush(background);
    setRenderHint(QPainter::SmoothPixmapTransform);
    // The painter's state is not restored between items, so an item that changes the pen or brush
    // has to put it back itself.
    setOptimizationFlags(DontSavePainterState | DontAdjustForAntialiasing);
    scene_->setItemIndexMethod(QGraphicsScene::NoIndex);

    loader_->load();
    const QSizeF map = mapSize();
    scene_->setSceneRect(QRectF(-kSceneMargin, -kSceneMargin, map.width() + 2 * kSceneMargin,
                                map.height() + 2 * kSceneMargin));
    buildTileLayers();
    applyCamera();
    clock_.every(kFrameTick, this, [this] { tick(); });
}

GameView::~GameView() {
    // The decorations leave the index while it still exists.
    delete scene_;
}

void GameView::buildTileLayers() {
    if (loader_->map().empty()) return;
    for (const MapLayer& layer : loader_->map().layers) {
        const auto* tiles = std::get_if<TileLayer>(&layer);
        if (!tiles || !tiles->visible) continue;
        auto* item = new TileLayerItem(*loader_, *tiles);
        // The layers share one z value, so they stack in the order they are added here, which is
        // the map's order.
        item->setZValue(double(Layer::Tiles));
        scene_->addItem(item);
    }
}

void GameView::addDecoration(Decoration* decoration, Layer layer) {
    decoration->setZValue(double(layer));
    // The decoration gets its view and animation start first, so that an onGameResize override
    // below can already use game().
    decoration->attach(this, now());
    scene_->addItem(decoration);
    added_.emplace_back(decoration);
    index(decoration);
    decoration->onGameResize(QSizeF(viewport()->size()));
}

void GameView::removeDecoration(Decoration* decoration) {
    if (!decoration || decoration->decorationId() == kForDelete) return;
    // Renaming takes the entry out of the index, and index() refuses this id. The id is also the
    // mark by which tick and decorations() skip the item until it is deleted.
    decoration->setDecorationId(kForDelete);
    decoration->hide();
    decoration->deleteLater();
}

void GameView::index(Decoration* decoration) {
    if (decoration->decorationId() != kForDelete) index_.emplace(decoration->decorationId(), decoration);
}

void GameView::unindex(Decoration* decoration) {
    auto [from, to] = index_.equal_range(decoration->decorationId());
    for (auto it = from; it != to; ++it)
        if (it->second == decoration) {
            index_.erase(it);
            return;
        }
}

Decoration* GameView::findDecoration(const QString& id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : it->second;
}

bool GameView::hasDecorationWithPrefix(const QString& prefix) const {
    // Ids that begin with the prefix sort together, directly from the prefix on, so looking at the
    // first id not less than it is enough.
    auto it = index_.lower_bound(prefix);
    return it != index_.end() && it->first.startsWith(prefix);
}

std::vector<Decoration*> GameView::decorations() const {
    std::vector<Decoration*> out;
    for (const QPointer<Decoration>& d : added_)
        if (d && d->decorationId() != kForDelete) out.push_back(d);
    return out;
}

void GameView::addOverlay(QWidget* overlay) {
    // A child of the view, not of the viewport: scrolling the viewport to
    // move the camera would carry the viewport's children along. Without a
    // frame the two share their coordinates.
    overlay->setParent(this);
    // setParent leaves a widget hidden, so it has to be shown again.
    overlay->show();
    overlay->raise();
}

void GameView::applyCamera() {
    const double zoom = camera_.zoom();
    // The zoom goes first because centerOn works out the scroll position from the current
    // transform.
    setTransform(QTransform::fromScale(zoom, zoom));
    centerOn(camera_.position());
}

void GameView::tick() {
    camera_.settle();
    applyCamera();
    std::erase_if(added_, [](const QPointer<Decoration>& d) { return d.isNull(); });
    // A frame may add decorations (a shot) or remove them (a hit): walk the
    // ones that stood when the tick began.
    const std::vector<QPointer<Decoration>> standing = added_;
    for (const QPointer<Decoration>& d : standing) {
        if (!d || d->decorationId() == kForDelete) continue;
        d->tick();
        d->onFrame();
    }
}

void GameView::setDebugMode(bool on) {
    debugMode_ = on;
    scene_->update();
}

void GameView::showEvent(QShowEvent* event) {
    QGraphicsView::showEvent(event);
    if (shown_) return;
    // Set before the call, so a show event raised from within the listener does not run it again.
    // The camera is applied afterwards, so any move the listener made shows at once.
    shown_ = true;
    if (listener_) listener_();
    applyCamera();
}

void GameView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    const QSize size = viewport()->size();
    for (Decoration* d : decorations()) d->onGameResize(QSizeF(size));
    applyCamera();
    emit viewResized(size);
}

void GameView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressedAt_ = event->position().toPoint();
    lastDragAt_ = *pressedAt_;
    dragging_ = false;
}

void GameView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_) return;
    const QPoint at = event->position().toPoint();
    // With a drag distance of 10, a move of 6 right and 3 down counts as 9 and may still be a tap.
    // lastDragAt_ stays at the press point until the drag starts, so the first pan covers the
    // whole movement.
    if (!dragging_ && (at - *pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
    dragging_ = true;
    if (camera_.flag()) panBy(lastDragAt_ - at);
    // Updated even while the camera flag is off, so that setting the flag in mid-drag causes no
    // jump.
    lastDragAt_ = at;
}

void GameView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressedAt_) return;
    const QPoint at = event->position().toPoint();
    const bool tap = !dragging_ && (at - *pressedAt_).manhattanLength() < QApplication::startDragDistance();
    // The press is cleared before the handler runs, so whatever the handler does meets no
    // half-finished gesture.
    pressedAt_.reset();
    dragging_ = false;
    if (!tap) return;
    for (QGraphicsItem* item : items(at)) {  // topmost first
        auto* decoration = dynamic_cast<Decoration*>(item);
        if (decoration && decoration->takesTaps()) {
            decoration->tap();
            // The handler may have changed the scene, so the list of items is not touched after
            // it.
            return;
        }
    }
}

// Qt sends this in place of the second press; without it the second of two quick taps would be
// lost.
void GameView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void GameView::wheelEvent(QWheelEvent* event) { event->ignore(); }

// Calls QWidget directly to bypass the scroll area's own handling of the arrow and page keys.
void GameView::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }

void GameView::panBy(QPointF viewDelta) {
    const double zoom = camera_.zoom();
    const QPointF from = camera_.position();
    QPointF to = from + viewDelta / zoom;
    // The visible part stays inside the map; a camera already outside (a
    // move to a thing at the edge) is only let back in.
    const QSizeF map = mapSize();
    const QSizeF half = QSizeF(viewport()->size()) / zoom / 2;
    // For a map 1000 wide and half a view of 200, the centre stays within 200 to 800. From 900 the
    // upper limit is 900, so 950 is held at 900 while 850 is accepted and becomes the next limit.
    // On a map narrower than the view both limits are its middle.
    const auto keep = [](double wanted, double current, double extent, double halfView) {
        const double lo = extent >= 2 * halfView ? halfView : extent / 2;
        const double hi = extent >= 2 * halfView ? extent - halfView : extent / 2;
        return std::clamp(wanted, std::min(lo, current), std::max(hi, current));
    };
    to = QPointF(keep(to.x(), from.x(), map.width(), half.width()), keep(to.y(), from.y(), map.height(), half.height()));
    camera_.setPosition(to);
    applyCamera();
}

}  // namespace tlk::platform::tilekit
