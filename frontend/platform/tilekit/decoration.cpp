/*
 * Draws a decoration and keeps it in step with the view it stands on. The view calls attach when
 * it takes the decoration, which sets the animation's zero point, and tick on each frame after
 * that; both the frame shown and the end test come from the view's clock minus that start. The id
 * is also the key in the view's index, so renaming and destruction go through the view.
 */
#include "platform/tilekit/decoration.h"

#include "platform/tilekit/game_view.h"

namespace tlk::platform::tilekit {

Decoration::Decoration(QString decorationId, QPointF topLeft, QSizeF size)
    : decorationId_(std::move(decorationId)), size_(size) {
    setPos(topLeft);
}

Decoration::~Decoration() {
    if (game_) game_->unindex(this);
}

void Decoration::setDecorationId(const QString& id) {
    if (id == decorationId_) return;
    // The view looks the entry up by the current id, so it must be taken out before decorationId_
    // changes.
    if (game_) game_->unindex(this);
    decorationId_ = id;
    if (game_) game_->index(this);
}

void Decoration::setSprite(Sprite sprite) {
    animation_.reset();
    sprite_ = std::move(sprite);
    update();
}

void Decoration::setAnimation(SpriteAnimation animation) {
    sprite_.reset();
    animation_ = std::move(animation);
    // Without a view there is no clock yet; attach sets the start later.
    if (game_) startedAt_ = game_->now();
    update();
}

int Decoration::currentFrame() const {
    if (!animation_ || !game_) return 0;
    return animation_->frameAt(game_->now() - startedAt_);
}

bool Decoration::animationFinished() const {
    return animation_ && game_ && animation_->finishedAt(game_->now() - startedAt_);
}

void Decoration::setCollisionBox(QRectF box) {
    // The box widens boundingRect, and the scene must hear of a geometry change before it happens.
    prepareGeometryChange();
    collisionBox_ = box;
}

QRectF Decoration::collisionRect() const { return collisionBox_ ? collisionBox_->translated(pos()) : QRectF(); }

void Decoration::tap() {
    if (takesTaps()) tapHandler_();
}

void Decoration::onGameResize(QSizeF) {}

QRectF Decoration::boundingRect() const {
    const QRectF own(QPointF(), size_);
    // The collision box too, for the debug outline; +1 for the pen.
    return collisionBox_ ? own.united(collisionBox_->adjusted(0, 0, 1, 1)) : own;
}

void Decoration::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    paintDecoration(*painter);
    if (collisionBox_ && game_ && game_->debugMode()) {
        painter->save();
        // Width 0 is a cosmetic pen, one device pixel wide at every zoom.
        painter->setPen(QPen(QColor(255, 40, 40), 0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(*collisionBox_);
        painter->restore();
    }
}

void Decoration::paintDecoration(QPainter& painter) const {
    const QRectF target(QPointF(), size_);
    if (sprite_) sprite_->paint(painter, target);
    else if (animation_) animation_->paint(painter, target, currentFrame());
}

void Decoration::attach(GameView* view, std::chrono::milliseconds now) {
    game_ = view;
    startedAt_ = now;
    shownFrame_ = -1;
}

void Decoration::tick() {
    if (!animation_) return;
    const int frame = currentFrame();
    if (frame != shownFrame_) {
        shownFrame_ = frame;
        update();
    }
}

}  // namespace tlk::platform::tilekit
