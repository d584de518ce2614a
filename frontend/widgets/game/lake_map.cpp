/*
 * Shows the lake map with one animated scene on it. The constructor creates the view and hands it
 * initGameMap as its listener; the first call adds the resize helper, centres the camera and lets
 * _renderWorld choose the scene by asking the backend what the player owns. All scenes are drawn
 * by renderFigure, which places a figure at the map object that bears its id.
 */
#include "widgets/game/lake_map.h"

#include "later_screens.h"
#include "widgets/game/map_kit.h"
#include "widgets/game/map_resize.h"

#include <QVBoxLayout>

namespace tlk::widgets::game {

namespace tk = platform::tilekit;

namespace {

// The three scenes: 5 frames side by side, 0.3 s each, as large as their
// rectangles on the map.
struct Figure {
    const char* id;  // also the map object's name
    const char* sheet;
    QSizeF size;
};
constexpr double kStepTime = 0.3;
constexpr int kFrames = 5;
const Figure kFisherman{"fisherman", "game/ribic-sprite.png", {500, 436}};
const Figure kLakeBoat{"boat", "game/ribic-na-camcu-sprite.png", {704, 512}};
const Figure kLakeMotorBoat{"motor_boat", "game/ribic-na-motornom-sprite.png", {769, 474}};

void renderFigure(tk::GameView& view, const Figure& figure, const tk::ImageFetch& fetch) {
    // Only the first object of that name counts, and its point becomes the picture's top-left
    // corner, not its centre.
    const auto anchors = view.loader().getObjectAnchors(figure.id);
    if (anchors.empty()) return;
    auto* decoration = new tk::Decoration(figure.id, QPointF(anchors.front().x, anchors.front().y), figure.size);
    // The animation takes the frame's height before its width, the reverse of QSizeF's order.
    decoration->setAnimation(tk::SpriteAnimation(figure.sheet, kFrames, fetch, figure.size.height(),
                                                 figure.size.width(), kStepTime));
    view.addDecoration(decoration);
}

}  // namespace

LakeMap::LakeMap(api::Backend& backend, QWidget* parent)
    : QWidget(parent),
      backend_(backend),
      view_(new tk::GameView(makeMapLoader(kMapPath, backend), QColor::fromRgba(kBackground), gameClock(), this)) {
    setObjectName("LakeMap");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->setGameListener([this] { initGameMap(); });
}

void LakeMap::initGameMap() {
    // The listener can run more than once; without this guard each call would add another
    // MapResize and centre the camera again.
    if (!firstRun) return;
    view_->addDecoration(new MapResize(imageGetter(backend_)));
    const QSizeF map = view_->mapSize();
    // For a map of 3008 by 2048 this is the point (1504, 1024).
    view_->camera().setPosition(QPointF(map.width() / 2, map.height() / 2));
    _renderWorld();
    firstRun = false;
}

bool LakeMap::owns(const char* assetCode) {
    // Only the exact answer "TRUE" counts; a failed call is not owning.
    return backend_.inventory().iHasInventoryItem(assetCode).value_or(false);
}

void LakeMap::_renderWorld() {
    // The better boat is asked for first, so a player who owns both fishes from the motor boat,
    // and the second backend question is put only when the first answer is no.
    if (owns("motor-boat")) {
        if (!decorationRendered(kLakeMotorBoat.id)) renderLakeMotorBoat();
    } else if (owns("boat")) {
        if (!decorationRendered(kLakeBoat.id)) renderLakeBoat();
    } else if (!decorationRendered(kFisherman.id)) {
        renderFisherman();
    }
}

bool LakeMap::decorationRendered(const QString& id) const { return view_->findDecoration(id) != nullptr; }

void LakeMap::renderFisherman() { renderFigure(*view_, kFisherman, imageGetter(backend_)); }
void LakeMap::renderLakeBoat() { renderFigure(*view_, kLakeBoat, imageGetter(backend_)); }
void LakeMap::renderLakeMotorBoat() { renderFigure(*view_, kLakeMotorBoat, imageGetter(backend_)); }

void registerLakeMap(frontend::LaterScreens& screens) {
    screens.registerWidget("LakeMap", [](const QVariantList&) { return new LakeMap; });
}

}  // namespace tlk::widgets::game
