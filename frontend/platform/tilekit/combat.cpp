/*
 * Runs the moving parts of a fight as decorations that advance on each frame and take themselves
 * out of the view when done. A combatant launches a projectile, which flies until it meets an
 * obstacle or reaches its range; its end deals damage, may leave an explosion and calls the
 * attack's hook. Damage in turn puts up a floating number and may remove the combatant. Positions
 * and fades follow from the game's clock, not from a count of frames, so late frames do not slow
 * them.
 */
#include "platform/tilekit/combat.h"

#include "platform/tilekit/game_view.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace tlk::platform::tilekit {

namespace {

// A shot moves at most this far between two collision tests, so that it
// cannot pass through a wall one pixel thick even when a frame comes late.
constexpr double kCollisionStep = 8;
constexpr double kRadiansToDegrees = 57.29577951308232;
// The glow reaches this far beyond the shot's box on every side.
constexpr double kGlowMargin = 10;

}  // namespace

OneShotEffect::OneShotEffect(QPointF topLeft, QSizeF size, SpriteAnimation animation)
    : Decoration(QString(), topLeft, size) {
    setAnimation(std::move(animation));
}

void OneShotEffect::onFrame() {
    if (animationFinished() && game()) game()->removeDecoration(this);
}

// Life is counted from the first frame inside a view, not from construction, so age is 0 until
// then. Halfway through kLifetime the text has risen by half of kRise at opacity 0.5.
FloatingText::FloatingText(const QString& text, QPointF centre, QColor colour, int pixelSize)
    : Decoration(QString(), centre, QSizeF()), text_(text), colour_(colour), start_(centre) {
    font_.setBold(true);
    font_.setPixelSize(std::max(pixelSize, 1));
}

std::chrono::milliseconds FloatingText::age() const {
    return bornAt_ && game() ? game()->now() - *bornAt_ : std::chrono::milliseconds(0);
}

void FloatingText::onFrame() {
    if (!game()) return;
    if (!bornAt_) bornAt_ = game()->now();
    const double progress = std::clamp(double(age().count()) / double(kLifetime.count()), 0.0, 1.0);
    setPos(start_ - QPointF(0, kRise * progress));
    setOpacity(1 - progress);
    if (progress >= 1) game()->removeDecoration(this);
}

QRectF FloatingText::textRect() const {
    // Centred on the position.
    const QSizeF size = QFontMetricsF(font_).size(Qt::TextSingleLine, text_);
    return QRectF(QPointF(-size.width() / 2, -size.height() / 2), size);
}

// An eighth of the font size but at least 1: a 24 pixel font gives 3. The stroke reaches only half
// its width outwards, so widening the box by a full rim covers it.
double FloatingText::rim() const { return std::max(1.0, font_.pixelSize() / 8.0); }

QRectF FloatingText::boundingRect() const { return textRect().adjusted(-rim(), -rim(), rim(), rim()); }

void FloatingText::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    // A dark rim keeps a light number readable over light water.
    const QRectF box = textRect();
    QPainterPath path;
    // addText takes the baseline, not the top, hence the added ascent.
    path.addText(box.left(), box.top() + QFontMetricsF(font_).ascent(), font_, text_);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->strokePath(path, QPen(QColor(0, 0, 0, 140), rim()));
    painter->fillPath(path, colour_);
}

// The base class is initialised first, so it reads the size before the attack is moved from; the
// body uses only attack_. origin_ is the top left corner at launch, from which every later
// position is computed.
Projectile::Projectile(const Combatant& shooter, RangedAttack attack, QPointF centre, const ImageFetch& backendImageFetch)
    : Decoration(QString(), centre - QPointF(attack.size.width() / 2, attack.size.height() / 2), attack.size),
      attack_(std::move(attack)),
      side_(shooter.side()),
      shooter_(&shooter),
      fetch_(backendImageFetch),
      origin_(pos()) {
    setSprite(Sprite(attack_.image, fetch_));
    setCollisionBox(QRectF(QPointF(), attack_.size));
    setTransformOriginPoint(attack_.size.width() / 2, attack_.size.height() / 2);
    // Turns the picture from the heading it was drawn with to the flight angle, about its centre.
    // An image heading of 0 and an angle of pi/2 give 90 degrees, which points down on screen.
    setRotation((attack_.angle - attack_.imageHeading) * kRadiansToDegrees);
    if (shooter.game()) launchedAt_ = shooter.game()->now();
}

// The glow is painted outside the shot's own box, so the box grows with it; collisions use the
// separate collision box and are not affected.
QRectF Projectile::boundingRect() const {
    const QRectF own = Decoration::boundingRect();
    return attack_.glow ? own.adjusted(-kGlowMargin, -kGlowMargin, kGlowMargin, kGlowMargin) : own;
}

void Projectile::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
    if (attack_.glow) {
        const QRectF glow = boundingRect();
        QRadialGradient light(glow.center(), glow.width() / 2);
        light.setColorAt(0, QColor(255, 230, 150, 150));
        light.setColorAt(1, QColor(255, 200, 80, 0));
        painter->setPen(Qt::NoPen);
        painter->setBrush(light);
        painter->drawEllipse(glow);
    }
    Decoration::paint(painter, option, widget);
}

// Needs a view. Returns the first match in the view's order, not the nearest one. Other shots, the
// shooter, dead fighters and fighters of the same side let the shot through; anything else with a
// collision box stops it.
Decoration* Projectile::obstacleAt(const QRectF& box) const {
    for (Decoration* d : game()->decorations()) {
        if (d == this || static_cast<const QObject*>(d) == shooter_.data() || !d->collisionBox() ||
            dynamic_cast<Projectile*>(d))
            continue;
        if (auto* fighter = dynamic_cast<Combatant*>(d); fighter && (fighter->isDead() || fighter->side() == side_))
            continue;
        if (d->collisionRect().intersects(box)) return d;
    }
    return nullptr;
}

void Projectile::onFrame() {
    if (ended_ || !game()) return;
    if (!launchedAt_) launchedAt_ = game()->now();
    // The distance due since launch, cut at the range. At speed 200, a first frame after 100 ms
    // makes 20 due, tested at 8, 16 and 20.
    const double due =
        std::min(attack_.speed * double((game()->now() - *launchedAt_).count()) / 1000.0, attack_.range);
    const QPointF direction(std::cos(attack_.angle), std::sin(attack_.angle));
    while (travelled_ < due) {
        travelled_ = std::min(travelled_ + kCollisionStep, due);
        setPos(origin_ + direction * travelled_);
        if (Decoration* hit = obstacleAt(collisionRect())) {
            end(hit);
            // The shot has ended, so it must neither move on nor reach the range check below.
            return;
        }
    }
    if (travelled_ >= attack_.range) end(nullptr);
}

// A null hit means the range ran out: no damage, but the explosion and the hook still follow.
// Obstacles that are not combatants take no damage either.
void Projectile::end(Decoration* hit) {
    // Set first, so that a further frame does nothing and the shot cannot end twice.
    ended_ = true;
    GameView* view = game();
    if (auto* target = dynamic_cast<Combatant*>(hit); target && attack_.damage > 0) target->receiveDamage(attack_.damage);
    if (!attack_.explosion.isEmpty()) {
        // Centres the explosion frame on the shot, whatever their two sizes.
        const QPointF at = centre() - QPointF(attack_.explosionFrame.width() / 2, attack_.explosionFrame.height() / 2);
        view->addDecoration(new OneShotEffect(at, attack_.explosionFrame,
                                              SpriteAnimation(attack_.explosion, attack_.explosionFrames, fetch_,
                                                              attack_.explosionFrame.height(),
                                                              attack_.explosionFrame.width(), 0.05, true)),
                            GameView::Layer::Battle);
    }
    if (attack_.onDestroyed) attack_.onDestroyed();
    view->removeDecoration(this);
}

Combatant::Combatant(QString decorationId, QPointF topLeft, QSizeF size, Side side, double life)
    : Decoration(std::move(decorationId), topLeft, size), side_(side), life_(life) {
    setCollisionBox(QRectF(QPointF(), size));
}

// The number is added before life is taken, while the combatant is still in its view, so a fatal
// hit shows one too. Life of 10 and damage of 10 leave 0, which is death.
void Combatant::receiveDamage(double amount) {
    if (dead_) return;
    if (GameView* view = game())
        view->addDecoration(new FloatingText(QString::number(amount), centre(), Qt::white,
                                             int(size().width() / 3)),
                            GameView::Layer::Battle);
    life_ -= amount;
    if (life_ <= 0) die();
}

// The flag makes death happen once and also turns away later damage and attacks, even without a
// view to leave.
void Combatant::die() {
    if (dead_) return;
    dead_ = true;
    if (GameView* view = game()) view->removeDecoration(this);
}

// Gives null when the combatant is dead or in no view. The shot starts centred on the combatant,
// which is why obstacleAt must skip the shooter.
Projectile* Combatant::launchAttack(RangedAttack attack, const ImageFetch& backendImageFetch) {
    GameView* view = game();
    if (dead_ || !view) return nullptr;
    auto* shot = new Projectile(*this, std::move(attack), centre(), backendImageFetch);
    view->addDecoration(shot, GameView::Layer::Battle);
    return shot;
}

}  // namespace tlk::platform::tilekit
