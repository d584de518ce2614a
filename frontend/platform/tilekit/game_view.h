// The game view of the tile-map kit: a QGraphicsView whose scene is one map
// in map pixels. It draws, bottom to top, the map's visible tile layers, the
// decorations in the order they were added, then the battle layer; overlay
// widgets sit on the viewport above all of it, placed in view coordinates.
// Behind and around the map it shows its background colour.
//
// The map is read when the view is made (synchronously, through the
// loader's getters); the game listener is called once, when the view is
// first shown and its size is known. One frame ticker per view, on the
// game's clock, moves the camera and the animations and then gives every
// decoration its frame (`onFrame`), in the order they were added.
//
// Input: a press and release within the platform's drag distance is a tap
// on the topmost decoration under it that takes taps; more movement is a
// drag, which pans the camera, kept inside the map, while the camera flag is
// set. Nothing else (wheel, keys) moves the camera.
//
// Decorations are found by their id through an index. Removing one gives it
// the id "for-delete" and drops it from the index at once, hides it, and
// deletes it once control is back in the event loop, since the action that
// removed it may still be running on it.
//
// Threads: the GUI thread only.
#pragma once

#include "platform/tilekit/camera.h"
#include "platform/tilekit/decoration.h"
#include "platform/tilekit/map_loader.h"

#include <QColor>
#include <QGraphicsView>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tlk::platform::tilekit {

// Where a game view gets its time and its frame ticks: the game's one
// scheduler, handed in by the map views.
struct GameClock {
    std::function<std::chrono::milliseconds()> now;
    // Runs the task every period until the context is gone.
    std::function<void(std::chrono::milliseconds period, QObject* context, std::function<void()> task)> every;
};

class GameView : public QGraphicsView {
    Q_OBJECT
public:
    enum class Layer { Tiles = 0, Decorations = 1, Battle = 2 };
    static constexpr std::chrono::milliseconds kFrameTick{16};
    static constexpr const char* kForDelete = "for-delete";

    // Reads the map now.
    GameView(std::unique_ptr<MapLoader> loader, QColor background, GameClock clock, QWidget* parent = nullptr);
    ~GameView() override;

    MapLoader& loader() { return *loader_; }
    // The map's size in map pixels (empty for the empty map).
    QSizeF mapSize() const { return loader_->mapPixelSize(); }
    Camera& camera() { return camera_; }
    std::chrono::milliseconds now() const { return clock_.now(); }

    // Called once, when the view is first shown.
    void setGameListener(std::function<void()> listener) { listener_ = std::move(listener); }

    // The view takes the decoration; it gets the view's size at once.
    void addDecoration(Decoration* decoration, Layer layer = Layer::Decorations);
    void removeDecoration(Decoration* decoration);
    // The first decoration added with exactly this id (nullptr: none).
    Decoration* findDecoration(const QString& id) const;
    // Whether a decoration's id begins with `prefix`.
    bool hasDecorationWithPrefix(const QString& prefix) const;
    // Every decoration not removed, in the order they were added.
    std::vector<Decoration*> decorations() const;

    // Puts a widget on the viewport, above the map; the caller places it.
    void addOverlay(QWidget* overlay);

    // Outlines every collision box (a developer's view of the battles).
    void setDebugMode(bool on);
    bool debugMode() const { return debugMode_; }
    // The layer a decoration was added to.
    static Layer layerOf(const Decoration& decoration) { return Layer(int(decoration.zValue())); }

    // Applies the camera to the view now (the frame ticker does it too).
    void applyCamera();

    // No preference: QGraphicsView would ask for the scene's size, and the
    // scene reaches far beyond the map.
    QSize sizeHint() const override { return {}; }

signals:
    // The viewport's new size, after the decorations have had it.
    void viewResized(QSize size);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class Decoration;
    void index(Decoration* decoration);
    void unindex(Decoration* decoration);
    void buildTileLayers();
    void tick();
    void panBy(QPointF viewDelta);

    std::unique_ptr<MapLoader> loader_;
    GameClock clock_;
    Camera camera_;
    QGraphicsScene* scene_;
    std::function<void()> listener_;
    bool shown_ = false;
    std::multimap<QString, Decoration*> index_;
    std::vector<QPointer<Decoration>> added_;
    std::optional<QPoint> pressedAt_;
    QPoint lastDragAt_;
    bool dragging_ = false;
    bool debugMode_ = false;
};

}  // namespace tlk::platform::tilekit
