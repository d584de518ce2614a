/*
 * Replays the player's logged fights on the sea map. SeaMapBattles places two boats for a battle
 * and moves it along in battleStep; the boats act in onFrame, where they fire the current round
 * or, at the end, sink. The two sides do not call each other: they meet in the fight log provider,
 * where battleStep starts a round or the finale and the boats stop the fire or set their end
 * flags. When both end flags are set, the boats are removed and the aftermath dialog opens. Hits,
 * damage and sinking come from the log; only the angle of a miss is random.
 */
#include "widgets/game/sea_battles.h"

#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/providers/view_providers.h"
#include "widgets/game/map_kit.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tlk::widgets::game {

namespace tk = platform::tilekit;
namespace fl = models::providers::fight_log_provider;
namespace wl = models::game::world_loop;

namespace {

Q_LOGGING_CATEGORY(lcBattles, "tlk.seabattles")

constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr double kDegreesToRadians = 0.017453292519943295;
// A missed shot flies this many degrees, plus up to kMissSpread − 1 more,
// beside its target.
constexpr int kMissOffset = 25;
constexpr int kMissSpread = 25;
constexpr int kAttackIds = 9999999;
// The explosion of a sinking ship.
constexpr const char* kSinking = "game/attack/explosion12-50px.png";
constexpr int kSinkingFrames = 12;
constexpr double kSinkingFrame = 50;
constexpr double kSinkingStep = 0.08;

using helper::optionalText;

// The result points into an object that the list keeps alive, so the caller must hold the list for
// as long as it uses the battle.
const fl::BattleData* findBattle(const fl::BattleList& list, const std::string& key) {
    for (const auto& battle : list)
        if (battle->fightKey() == key) return battle.get();
    return nullptr;
}

// The route whose points are named with `prefix` ("ac"); nullptr: none.
const helper::BoatRoute* routeOf(const QString& prefix) {
    // The table's prefixes include the underscore, so "ac" is compared as "ac_" and has to match
    // in full.
    for (const helper::BoatRoute& route : helper::BoatRouteHelper::boatRoutes())
        if (prefix + "_" == QLatin1String(route.anchorPrefix.data(), route.anchorPrefix.size())) return &route;
    return nullptr;
}

}  // namespace

// The key is read through the member battleData because the parameter has been moved from by then;
// members are initialised in declaration order, so battleData must stay declared before fightKey_.
BattleBoat::BattleBoat(QString id, QPointF topLeft, QSize size, tk::Side side, const QString& shipImage,
                       std::shared_ptr<fl::BattleData> battle, BattleServices services)
    : Combatant(std::move(id), topLeft, QSizeF(size), side, kLife),
      battleData(std::move(battle)),
      services_(std::move(services)),
      fightKey_(battleData->fightKey()) {
    setSprite(tk::Sprite(shipImage, services_.images));
    setTapHandler([this] {
        if (tk::GameView* view = game()) view->camera().moveTo(centre(), 1, kCameraMove);
    });
}

// Launches one shot. `angle` is in radians, and a damage of 0 means a miss. The battle's outcome
// does not depend on where the shot lands, since onFrame reads the sinking from the log.
void BattleBoat::execAttackRange(double damage, double angle) {
    services_.audio.stopAudio();
    services_.audio.playSound("cannon_fire.mp3");
    tk::RangedAttack attack;
    attack.angle = angle;
    attack.damage = damage;
    attack.attackId = services_.random.below(kAttackIds);
    // A shot straight to the right uses the picture drawn pointing right. Any other angle uses the
    // one pointing up, whose own heading is -π/2 because y grows downwards on the map.
    if (angle == 0) {
        attack.image = "game/attack/ammo-right.png";
        attack.imageHeading = 0;
    } else {
        attack.image = "game/attack/ammo-up.png";
        attack.imageHeading = -std::numbers::pi / 2;
    }
    attack.explosion = "game/attack/explosion-9-30px.png";
    attack.explosionFrames = 9;
    // The shot lives in the view; once the view is gone there is nothing to
    // sound for.
    attack.onDestroyed = [view = QPointer<tk::GameView>(game()), audio = &services_.audio, damage] {
        if (!view) return;
        audio->stopAudio();
        // The damage is captured by value and the boat not at all, so the right sound is chosen
        // even if the boat that fired has gone before its shot ends.
        audio->playSound(damage != 0 ? "cannon_hit.mp3" : "cannon_miss.mp3");
    };
    launchAttack(std::move(attack), services_.images);
}

void BattleBoat::die() {
    // A second call would otherwise add a second explosion.
    if (isDead()) return;
    if (tk::GameView* view = game())
        view->addDecoration(new tk::OneShotEffect(pos(), size(),
                                                  tk::SpriteAnimation(kSinking, kSinkingFrames, services_.images,
                                                                      kSinkingFrame, kSinkingFrame, kSinkingStep,
                                                                      true)),
                            tk::GameView::Layer::Battle);
    Combatant::die();
}

// Runs every frame and looks the battle up afresh by its key, so it sees the provider's current
// flags and does nothing once the battle has left the list. While canFire is set it plays the
// current round; after that it waits for finalizeBattle.
void BattleBoat::onFrame() {
    const auto list = services_.fights.value();
    const fl::BattleData* battle = list ? findBattle(*list, fightKey_) : nullptr;
    if (!battle || isDead()) return;
    const auto& log = battle->fightLogEntry.log;
    if (battle->canFire) {
        const auto* rounds = log && log->rounds ? &*log->rounds : nullptr;
        // A missing log or a round number outside it, such as 3 in a log of three rounds, ends the
        // firing instead of indexing past the list; battleStep then carries the battle on.
        if (!rounds || battle->currentRound < 0 || battle->currentRound >= std::int64_t(rounds->size())) {
            services_.fights.stopFire(fightKey_);
            return;
        }
        const auto& round = (*rounds)[std::size_t(battle->currentRound)];
        // The round belongs to the other boat. The fire is left on, because stopping it here could
        // take the round away before that boat's own frame.
        if (round.actor != letter()) return;
        if (round.fired.value_or(false)) {
            // A fired round with no damage given, or with 0, is shown as a miss.
            const std::int64_t damage = round.damageDone.value_or(0);
            if (damage > 0) {
                execAttackRange(double(damage), firingAngle * kDegreesToRadians);
            } else {
                // The offset is 25 to 49 degrees to either side. With a firing angle of 10 and a
                // draw of 7 it is 32, so the shot leaves at 42 or, when the second draw is 1, at
                // -22.
                int offset = kMissOffset + services_.random.below(kMissSpread);
                if (services_.random.below(2) == 1) offset = -offset;
                execAttackRange(0, (firingAngle + offset) * kDegreesToRadians);
            }
        }
        // Stopping the fire makes a round play once and not on every frame. It is also reached
        // when the round's actor did not fire, so a silent round ends too.
        services_.fights.stopFire(fightKey_);
    } else if (battle->finalizeBattle && !endFlag(*battle)) {
        // A side without an end record counts as still afloat.
        const auto* end = log ? &atEnd(*log) : nullptr;
        if (end && *end && (*end)->isSunken.value_or(false)) {
            services_.audio.stopAudio();
            services_.audio.playSound("sunk_ship.mp3");
            die();
        }
        // Set for a boat that stays afloat as well, because battleStep waits for both sides. It
        // has to happen in the same frame as die(): a dead boat returns at the top of onFrame from
        // then on.
        setEndFlag(fightKey_);
    }
}

// The side follows the profession, not the player: a pirate is Side::Enemy even when the player is
// the pirate. Who is who is told by `code`, set in initializeBattle.
PirateBoat::PirateBoat(QString id, QPointF topLeft, QSize size, const QString& shipImage,
                       std::shared_ptr<fl::BattleData> battle, BattleServices services)
    : BattleBoat(std::move(id), topLeft, size, tk::Side::Enemy, shipImage, std::move(battle), std::move(services)) {}

// The flag read here and the one set below must be the same one; otherwise the boat would repeat
// its ending every frame and battleStep would not see both sides finished.
bool PirateBoat::endFlag(const fl::BattleData& battle) const { return battle.endBattleP; }
void PirateBoat::setEndFlag(const std::string& fightKey) { services_.fights.setEndBattleP(fightKey); }
const std::optional<models::game::battle_log::AtEnd>& PirateBoat::atEnd(
    const models::game::battle_log::FightLog& log) const {
    return log.pirateAtEnd;
}

FishBoat::FishBoat(QString id, QPointF topLeft, QSize size, const QString& shipImage,
                   std::shared_ptr<fl::BattleData> battle, BattleServices services)
    : BattleBoat(std::move(id), topLeft, size, tk::Side::Player, shipImage, std::move(battle), std::move(services)) {}

bool FishBoat::endFlag(const fl::BattleData& battle) const { return battle.endBattleF; }
void FishBoat::setEndFlag(const std::string& fightKey) { services_.fights.setEndBattleF(fightKey); }
const std::optional<models::game::battle_log::AtEnd>& FishBoat::atEnd(
    const models::game::battle_log::FightLog& log) const {
    return log.fishermanAtEnd;
}

// The decoration itself is a single pixel; the wall's real extent is only in the collision box,
// which is given relative to the top-left corner.
CollisionBox::CollisionBox(QPointF topLeft, QSizeF box, const tk::ImageFetch& backendImageFetch)
    : Decoration(QString(), topLeft, QSizeF(1, 1)) {
    setSprite(tk::Sprite("game/magic_pixel.png", backendImageFetch));
    setCollisionBox(QRectF(QPointF(), box));
}

SeaMapBattles::SeaMapBattles(SeaMap& map)
    : map_(&map),
      services_{frontend::globalStateContainer().read(fl::fightLogDataProvider),
                frontend::NotificationAudio::instance(), helper::RandomSource::instance(),
                imageGetter(map.backend())} {}

// Fire starts only when both boats stand on the map. After a false the battle is either still
// queued for another try or has already gone to its dialog.
void SeaMapBattles::start(const BattlePtr& battle) {
    if (!initializeBattle(battle)) return;
    const std::string key = battle->fightKey();
    services_.fights.setBattleState(key);
    services_.fights.startFire(key);
}

// Unlike activateBattles, this also takes battles that are already active, so that their boats are
// placed again, and it picks no new battle from the queue.
void SeaMapBattles::resumeBattles() {
    const auto list = services_.fights.value();
    if (!list) return;
    for (const auto& battle : *list)
        if (battle->canActivateBattle && !battle->waitForDialog) start(battle);
}

void SeaMapBattles::activateBattles() {
    const auto list = services_.fights.value();
    if (!list || list->empty()) return;
    // A new battle is picked only when none is eligible or active, and then just the first of the
    // list, so queued fights play one after another. A finished battle holds back the next for as
    // long as it stays in the list with either flag set.
    if (std::ranges::none_of(*list, [](const auto& b) { return b->canActivateBattle || b->isBattleActive; })) {
        const std::string first = list->front()->fightKey();
        services_.fights.setCanActivateBattle(first);
        services_.fights.setWaitForDialog(first, false);
    }
    // A battle whose dialog is open is done with the map.
    for (const auto& battle : *list)
        if (!battle->isBattleActive && battle->canActivateBattle && !battle->waitForDialog) start(battle);
}

// Moves each active battle on by one step. As long as increaseFireRound returns true, another
// round is fired; on false the finale is requested, the boats set their end flags in their next
// frames, and a later step finds both flags and opens the dialog.
void SeaMapBattles::battleStep() {
    const auto list = services_.fights.value();
    if (!list || list->empty() || !map_) return;
    for (const auto& battle : *list) {
        if (!battle->isBattleActive || battle->waitForDialog) continue;
        const std::string key = battle->fightKey();
        if (battle->endBattleF && battle->endBattleP) {
            // Set before the dialog opens, so that the test above skips this battle in later steps
            // and the dialog is opened once.
            services_.fights.setWaitForDialog(key, true);
            // initializeBattle ends both boats' ids with the fight key, so searching for the key
            // finds whichever of the two are still there.
            const QString fight = QString::fromStdString(key);
            // An empty key is in every id.
            if (!fight.isEmpty())
                for (tk::Decoration* d : map_->gameView().decorations())
                    if (d->decorationId().contains(fight)) map_->gameView().removeDecoration(d);
            openAftermath(battle);
        } else if (services_.fights.increaseFireRound(key)) {
            services_.fights.startFire(key);
        } else {
            services_.fights.setFinalizeBattle(key);
        }
    }
}

void SeaMapBattles::openAftermath(const BattlePtr& battle) {
    // The dialog may outlast the map, so the callback checks the map before redrawing it.
    const frontend::LaterScreens::DialogClosed closed = [map = map_] {
        if (map) map->renderWorld();
    };
    frontend::LaterScreens::instance().openDialog(
        frontend::LaterScreens::kBattleAftermathDialog, map_,
        {QVariant::fromValue(battle), QVariant::fromValue(static_cast<QObject*>(&services_.fights)),
         QVariant::fromValue(closed)});
}

// Ends a battle that cannot be shown without placing any boats. The wait flag keeps resumeBattles,
// activateBattles and battleStep from taking it up again.
void SeaMapBattles::skipToDialog(const BattlePtr& battle) {
    const std::string key = battle->fightKey();
    services_.fights.setWaitForDialog(key, true);
    services_.fights.setBattleState(key);
    openAftermath(battle);
}

// Picks the route point for the opponent, a fixed distance from the player's point n. Up to 30
// percent of the way it lies ahead in the direction of travel, from 70 percent behind, and in
// between on the side of the higher numbers. If the distance were 10, a boat at point 3 with 20
// percent done would get point 13; reversed, 3 - 10 = -7 is off the route, so the other side is
// used and the result is 13 again.
int SeaMapBattles::opponentPointNumber(int n, int pointCount, std::int64_t percentDone, bool reversed) {
    int s = kOpponentDistance;
    if (percentDone <= 30) s = reversed ? -kOpponentDistance : kOpponentDistance;
    else if (percentDone >= 70) s = reversed ? kOpponentDistance : -kOpponentDistance;
    // Every route has more than twice the distance in points, so the other
    // side always fits.
    return n + s >= 1 && n + s <= pointCount ? n + s : n - s;
}

QString SeaMapBattles::getBattleBoatImage(const tk::AnchorPoint& anchor, bool pirate,
                                          const helper::BoatLocation& location) {
    // Both ships are drawn with the player's travel direction; only the anchor's type and the
    // pirate flag differ between them.
    return shipSprite(anchor.type, location.direction == helper::TravelDirection::LEFT, location.isReversed, pirate);
}

// Returns true only after both boats have been added. Before that there are two kinds of failure:
// a boat or map point that is not found leaves the battle queued for another try, while a boat
// without a usable position sends it straight to the dialog.
bool SeaMapBattles::initializeBattle(const BattlePtr& battle) {
    if (!map_) return false;
    const auto world = frontend::globalStateContainer().read(models::providers::view_providers::worldLoopProvider).value();
    const auto& entry = battle->fightLogEntry;
    // Any value but "LOOSER", a missing one included, is taken as the winner's side.
    const std::string ownCode =
        (entry.youAre == "LOOSER" ? entry.looserVehicleCode : entry.winnerVehicleCode).value_or(std::string());
    const wl::Vechicle* own = nullptr;
    if (world && world->vechicles)
        for (const wl::Vechicle& boat : *world->vechicles)
            if (boat.base && boat.base->code == ownCode) {
                own = &boat;
                break;
            }
    // Not in the world (yet): tried again at the next tick.
    if (!own) return false;

    // A boat that has anchored since the fight, or is on no known route, has
    // no place for the battle; leaving it queued would hold back every later
    // fight of the player.
    std::optional<helper::BoatLocation> location;
    if (!own->isAnchored.value_or(false) && own->route)
        location = helper::BoatRouteHelper::boatLocation(optionalText(own->route->startPoint),
                                                         optionalText(own->route->destinationPoint),
                                                         own->route->distanceDone.value_or(0));
    const auto point = location ? splitPoint(location->anchorName) : std::nullopt;
    const helper::BoatRoute* route = point ? routeOf(point->first) : nullptr;
    // An anchored boat, an unknown route and an unreadable point name all end here as a null
    // route; past this test location, point and own->route are known to be set.
    if (!route) {
        skipToDialog(battle);
        return false;
    }
    const std::string key = battle->fightKey();
    services_.fights.setAnchorPoint(location->anchorName.toStdString(), key);

    tk::GameView& view = map_->gameView();
    const auto ownAnchors = view.loader().getObjectAnchors(location->anchorName);
    const int opponentNumber = opponentPointNumber(point->second, route->pointCount,
                                                   own->route->distanceDone.value_or(0), location->isReversed);
    const QString opponentPoint = point->first + "_" + QString::number(opponentNumber);
    const auto opponentAnchors = view.loader().getObjectAnchors(opponentPoint);
    if (ownAnchors.empty() || opponentAnchors.empty()) {
        // Tried again every second: said once per battle.
        if (!unplaceable_.contains(key)) {
            unplaceable_.insert(key);
            qCWarning(lcBattles).noquote() << "the map lacks" << location->anchorName << "or" << opponentPoint;
        }
        return false;
    }
    const bool pirate = world->proffesion && world->proffesion->code == "PIRATE";
    const QString ownImage = getBattleBoatImage(ownAnchors.front(), pirate, *location);
    // The two sides have opposite professions, hence the inverted flag.
    const QString opponentImage = getBattleBoatImage(opponentAnchors.front(), !pirate, *location);
    const QSize ownSize = map_->getBoatImgSize(ownImage);
    const QSize opponentSize = map_->getBoatImgSize(opponentImage);
    // The anchor marks the ship's centre, while a decoration is placed by its top-left corner: an
    // anchor at (500, 300) and a picture of 80 by 40 give (460, 280). Dividing by 2.0 keeps the
    // half pixel of odd sizes.
    const QPointF ownAt(ownAnchors.front().x - ownSize.width() / 2.0, ownAnchors.front().y - ownSize.height() / 2.0);
    const QPointF opponentAt(opponentAnchors.front().x - opponentSize.width() / 2.0,
                             opponentAnchors.front().y - opponentSize.height() / 2.0);

    // The id joins the point's name and the fight key. battleStep relies on the key being in it to
    // remove the boats.
    const QString ownId = location->anchorName + "_" + QString::fromStdString(key);
    const QString opponentId = opponentPoint + "_" + QString::fromStdString(key);
    BattleBoat* ownBoat = nullptr;
    BattleBoat* opponent = nullptr;
    if (world->proffesion && world->proffesion->code == "FISHERMAN") {
        ownBoat = new FishBoat(ownId, ownAt, ownSize, ownImage, battle, services_);
        opponent = new PirateBoat(opponentId, opponentAt, opponentSize, opponentImage, battle, services_);
    } else {
        ownBoat = new PirateBoat(ownId, ownAt, ownSize, ownImage, battle, services_);
        opponent = new FishBoat(opponentId, opponentAt, opponentSize, opponentImage, battle, services_);
    }
    ownBoat->code = "player";
    opponent->code = "enemy";
    // Degrees with y growing downwards: an opponent straight to the right is at 0, one straight
    // below at 90. The opponent's own angle is the opposite direction, so the boats face each
    // other.
    ownBoat->firingAngle = std::atan2(opponentAt.y() - ownAt.y(), opponentAt.x() - ownAt.x()) * kRadiansToDegrees;
    opponent->firingAngle = std::atan2(ownAt.y() - opponentAt.y(), ownAt.x() - opponentAt.x()) * kRadiansToDegrees;
    view.addDecoration(ownBoat, tk::GameView::Layer::Battle);
    view.addDecoration(opponent, tk::GameView::Layer::Battle);

    // The new boats' ids begin with the same prefix and nearby numbers; they survive this call
    // only because they are in the Battle layer.
    hideMapBoats(point->first, point->second);
    // Routes with these prefixes get the tall collision frame, all others the wide one.
    static const QStringList kVertical{"ax", "cf", "fy", "ty"};
    drawCollisions(ownAt, ownSize, kVertical.contains(point->first), opponentAt, opponentSize);
    return true;
}

// Clears the map's own decorations from the stretch of route around point n. An id such as
// "ac_12_x" is read as prefix "ac" and number 12; if the hiding distance were 5, points 7 to 17
// would be cleared for n = 12.
void SeaMapBattles::hideMapBoats(const QString& prefix, int n) {
    tk::GameView& view = map_->gameView();
    for (tk::Decoration* d : view.decorations()) {
        if (tk::GameView::layerOf(*d) == tk::GameView::Layer::Battle) continue;
        const QStringList parts = d->decorationId().split('_');
        if (parts.size() < 2 || parts[0] != prefix) continue;
        bool ok = false;
        const int number = parts[1].toInt(&ok);
        // toInt gives 0 on failure, so without `ok` an id whose second part is no number would
        // pass for point 0.
        if (ok && std::abs(number - n) <= kHidingDistance) view.removeDecoration(d);
    }
}

void SeaMapBattles::drawCollisions(QPointF ownPosition, QSize ownSize, bool vertical, QPointF opponentPosition,
                                   QSize opponentSize) {
    if (!map_) return;
    // The middle between the two pictures' centres. Boats at (100, 100) sized 80 by 40 and (300,
    // 100) sized 120 by 40 have centres at x = 140 and 360, and the formula gives (400 + 100) / 2
    // = 250; cy is 120.
    const double cx = (ownPosition.x() + opponentPosition.x() + (ownSize.width() + opponentSize.width()) / 2.0) / 2;
    const double cy = (ownPosition.y() + opponentPosition.y() + (ownSize.height() + opponentSize.height()) / 2.0) / 2;
    // A box of 250 by 500 along a route that runs up and down, else 500 by 250.
    const double halfWidth = vertical ? 125 : 250;
    const double halfHeight = vertical ? 250 : 125;
    // Left, right, top and bottom walls, each one unit thick, form a closed frame around the
    // fight. For a centre of (250, 120) on a wide route the left wall starts at (0, -5) and is 250
    // high, and the right one stands at x = 500.
    const struct {
        QPointF at;
        QSizeF box;
    } walls[] = {
        {{cx - halfWidth, cy - halfHeight}, {1, 2 * halfHeight}},
        {{cx + halfWidth, cy - halfHeight}, {1, 2 * halfHeight}},
        {{cx - halfWidth, cy - halfHeight}, {2 * halfWidth, 1}},
        {{cx - halfWidth, cy + halfHeight}, {2 * halfWidth, 1}},
    };
    for (const auto& wall : walls)
        map_->gameView().addDecoration(new CollisionBox(wall.at, wall.box, services_.images),
                                       tk::GameView::Layer::Battle);
}

}  // namespace tlk::widgets::game
