// Fighting on a map: decorations that take damage and die (`Combatant`),
// the shots they fire (`Projectile`), and the short-lived pictures a fight
// leaves behind (`OneShotEffect`, `FloatingText`). Everything moves on the
// view's frame ticks and its clock, so a test that drives the scheduler
// drives the fight.
//
// A combatant is on the player's side or the enemy's. Its shots fly in a
// straight line from its centre and end on the first thing they meet: a
// living combatant of the other side, or any other decoration that carries a
// collision box (a wall). They never hit their own side, other shots or the
// shooter, and a shot that meets nothing ends after its range.
//
// Threads: the GUI thread only.
#pragma once

#include "platform/tilekit/decoration.h"

#include <QFont>

#include <functional>
#include <optional>

namespace tlk::platform::tilekit {

enum class Side { Player, Enemy };

// Plays its animation once where it was put, then removes itself.
class OneShotEffect : public Decoration {
public:
    OneShotEffect(QPointF topLeft, QSizeF size, SpriteAnimation animation);
    void onFrame() override;
};

// A number that rises and fades over its lifetime, then removes itself.
class FloatingText : public Decoration {
public:
    static constexpr std::chrono::milliseconds kLifetime{1000};
    static constexpr double kRise = 40;

    // `centre`: where the text starts, in map pixels.
    FloatingText(const QString& text, QPointF centre, QColor colour, int pixelSize);
    const QString& text() const { return text_; }
    void onFrame() override;
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    std::chrono::milliseconds age() const;
    QRectF textRect() const;
    double rim() const;

    QString text_;
    QColor colour_;
    QFont font_;
    QPointF start_;
    std::optional<std::chrono::milliseconds> bornAt_;
};

// What a ranged attack is made of.
struct RangedAttack {
    double angle = 0;   // radians, screen coordinates (0: right, π/2: down)
    double damage = 0;  // given to a combatant it hits
    int attackId = 0;
    // The shot's picture and which way that picture points (radians): it is
    // turned to the flight direction.
    QString image;
    double imageHeading = 0;
    QSizeF size{30, 30};  // also its collision box
    // Played where the shot ends.
    QString explosion;
    int explosionFrames = 1;
    QSizeF explosionFrame{30, 30};
    double speed = 400;   // map pixels per second
    double range = 1200;  // map pixels
    bool glow = true;     // a soft light around the shot
    // Runs once when the shot ends (a hit, a wall, or out of range).
    std::function<void()> onDestroyed;
};

class Combatant;

class Projectile : public Decoration {
public:
    Projectile(const Combatant& shooter, RangedAttack attack, QPointF centre, const ImageFetch& backendImageFetch);

    const RangedAttack& attack() const { return attack_; }
    // The shot's centre now.
    QPointF centre() const { return pos() + QPointF(size().width() / 2, size().height() / 2); }

    void onFrame() override;
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    // What a shot with its box at `box` hits; nullptr: nothing.
    Decoration* obstacleAt(const QRectF& box) const;
    void end(Decoration* hit);

    RangedAttack attack_;
    Side side_;
    QPointer<const QObject> shooter_;  // compared, never used
    ImageFetch fetch_;
    QPointF origin_;
    std::optional<std::chrono::milliseconds> launchedAt_;
    double travelled_ = 0;
    bool ended_ = false;
};

class Combatant : public Decoration {
public:
    Combatant(QString decorationId, QPointF topLeft, QSizeF size, Side side, double life);

    Side side() const { return side_; }
    double life() const { return life_; }
    bool isDead() const { return dead_; }
    QPointF centre() const { return pos() + QPointF(size().width() / 2, size().height() / 2); }

    // Shows the amount as a floating white number a third of the width
    // high, then takes it off the life;
    // at 0 or below the combatant dies.
    virtual void receiveDamage(double amount);
    // Removes the combatant from its view and marks it dead.
    virtual void die();
    // Fires from the centre; the view takes the shot (nullptr: not on a view,
    // or dead).
    Projectile* launchAttack(RangedAttack attack, const ImageFetch& backendImageFetch);

private:
    Side side_;
    double life_;
    bool dead_ = false;
};

}  // namespace tlk::platform::tilekit
