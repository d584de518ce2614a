// Decorations: the things that stand on a map, each a QGraphicsObject with
// an identifier text (its `decorationId`, by which the map views find,
// replace and remove it), its top-left position and size in map pixels, a
// sprite or an animation to draw, and a tap hook with its `tapEnabled` flag.
// An animation starts when the decoration is added to a game view and runs
// on that view's clock. A decoration may carry a collision box (relative to
// its corner), which the ranged attacks of combat.h hit; the view's debug
// mode outlines it.
//
// Threads: the GUI thread only.
#pragma once

#include "platform/tilekit/sprite.h"

#include <QGraphicsObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

namespace tlk::platform::tilekit {

class GameView;

class Decoration : public QGraphicsObject {
public:
    Decoration(QString decorationId, QPointF topLeft, QSizeF size);
    ~Decoration() override;

    const QString& decorationId() const { return decorationId_; }
    // Keeps the view's id index up to date.
    void setDecorationId(const QString& id);

    void setSprite(Sprite sprite);
    void setAnimation(SpriteAnimation animation);
    const std::optional<SpriteAnimation>& animation() const { return animation_; }
    // The animation's frame now (0 without one).
    int currentFrame() const;

    QSizeF size() const { return size_; }
    QRectF rect() const { return QRectF(pos(), size_); }

    // Whether a one-shot animation has played to its end.
    bool animationFinished() const;

    // The box attacks hit, relative to the corner; none: attacks fly through.
    void setCollisionBox(QRectF box);
    const std::optional<QRectF>& collisionBox() const { return collisionBox_; }
    // The collision box in map pixels (empty without one).
    QRectF collisionRect() const;

    // A tap reaches the decoration while it has a hook and `tapEnabled`.
    bool tapEnabled = true;
    void setTapHandler(std::function<void()> handler) { tapHandler_ = std::move(handler); }
    bool takesTaps() const { return tapEnabled && tapHandler_ && isVisible(); }
    void tap();

    // The game view it was added to (nullptr before or after).
    GameView* game() const { return game_; }

    // Called when the decoration is added to a view and whenever the view is
    // resized, with the view's size in pixels.
    virtual void onGameResize(QSizeF viewSize);
    // Called on every frame tick of the view it stands on, after the
    // animation has moved on.
    virtual void onFrame() {}

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    // The sprite or the animation's current frame in (0, 0, size).
    void paintDecoration(QPainter& painter) const;

private:
    friend class GameView;
    void attach(GameView* view, std::chrono::milliseconds now);
    // Redraws when the animation's frame has changed.
    void tick();

    QString decorationId_;
    QSizeF size_;
    std::optional<Sprite> sprite_;
    std::optional<SpriteAnimation> animation_;
    std::optional<QRectF> collisionBox_;
    std::function<void()> tapHandler_;
    QPointer<GameView> game_;
    std::chrono::milliseconds startedAt_{0};
    int shownFrame_ = -1;
};

}  // namespace tlk::platform::tilekit
