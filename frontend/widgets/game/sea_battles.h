// Sea battles: the fights of the player's boats, replayed on the sea map.
// A queued battle is placed at its boat's route point, with the opponent
// three points along the route and four invisible walls around the pair;
// the logged rounds fire as cannon shots, one per battle step (3 seconds),
// the side that sank explodes, and the battle aftermath dialog opens. Its
// close finishes the fight in the backend, which only then offers the boat's
// next one, and the map redraws the world.
//
// The battle list (fight_log_provider.h) holds the state; the sea map's
// timers drive the placing and the steps, and each battle sprite plays its
// own side of the current round on the view's frame ticks. Timing comes from
// the frontend's scheduler and chance from its random source, so tests drive
// both.
//
// Threads: the GUI thread only.
#pragma once

#include "helper/boat_route_helper.h"
#include "helper/random_source.h"
#include "models/providers/fight_log_provider.h"
#include "notification_audio.h"
#include "platform/tilekit/combat.h"
#include "platform/tilekit/map_loader.h"
#include "widgets/game/sea_map.h"

#include <QPointer>

#include <memory>
#include <set>
#include <string>

namespace tlk::widgets::game {

// What the battle sprites use of the process.
struct BattleServices {
    models::providers::fight_log_provider::FightLogDataNotifier& fights;
    frontend::NotificationAudio& audio;
    helper::RandomSource& random;
    platform::tilekit::ImageFetch images;
};

// One side of a battle on the map: `PirateBoat` or `FishBoat`.
class BattleBoat : public platform::tilekit::Combatant {
public:
    static constexpr double kLife = 10000;
    static constexpr auto kCameraMove = std::chrono::milliseconds(800);

    // `id`: the route point, "_" and the fight key.
    BattleBoat(QString id, QPointF topLeft, QSize size, platform::tilekit::Side side, const QString& shipImage,
               std::shared_ptr<models::providers::fight_log_provider::BattleData> battle, BattleServices services);

    QString code;               // "player" for the player's own boat, "enemy"
    double firingAngle = 0;     // degrees, towards the other boat
    std::shared_ptr<models::providers::fight_log_provider::BattleData> battleData;

    // "P" for the pirate, "F" for the fisherman: the log's actor letter.
    virtual const char* letter() const = 0;

    // Shoots at `angle` (radians) with the sounds of a shot.
    void execAttackRange(double damage, double angle);
    void die() override;
    // Plays this side's part of the current round, or sinks it at the end.
    void onFrame() override;

protected:
    virtual bool endFlag(const models::providers::fight_log_provider::BattleData& battle) const = 0;
    virtual void setEndFlag(const std::string& fightKey) = 0;
    virtual const std::optional<models::game::battle_log::AtEnd>& atEnd(
        const models::game::battle_log::FightLog& log) const = 0;

    BattleServices services_;

private:
    std::string fightKey_;
};

// The pirate's ship: on the enemy side, hit by the player's shots.
class PirateBoat final : public BattleBoat {
public:
    PirateBoat(QString id, QPointF topLeft, QSize size, const QString& shipImage,
               std::shared_ptr<models::providers::fight_log_provider::BattleData> battle, BattleServices services);
    const char* letter() const override { return "P"; }

private:
    bool endFlag(const models::providers::fight_log_provider::BattleData& battle) const override;
    void setEndFlag(const std::string& fightKey) override;
    const std::optional<models::game::battle_log::AtEnd>& atEnd(
        const models::game::battle_log::FightLog& log) const override;
};

// The fisherman's boat: on the player's side, hit by the enemy's shots.
class FishBoat final : public BattleBoat {
public:
    FishBoat(QString id, QPointF topLeft, QSize size, const QString& shipImage,
             std::shared_ptr<models::providers::fight_log_provider::BattleData> battle, BattleServices services);
    const char* letter() const override { return "F"; }

private:
    bool endFlag(const models::providers::fight_log_provider::BattleData& battle) const override;
    void setEndFlag(const std::string& fightKey) override;
    const std::optional<models::game::battle_log::AtEnd>& atEnd(
        const models::game::battle_log::FightLog& log) const override;
};

// An invisible wall: a 1 by 1 decoration whose collision box reaches right
// and down from its corner. It has no id, so nothing finds or removes it; it
// goes with the view.
class CollisionBox final : public platform::tilekit::Decoration {
public:
    CollisionBox(QPointF topLeft, QSizeF box, const platform::tilekit::ImageFetch& backendImageFetch);
};

class SeaMapBattles final : public SeaBattles {
public:
    static constexpr int kOpponentDistance = 3;  // route points
    static constexpr int kHidingDistance = 5;    // route points

    explicit SeaMapBattles(SeaMap& map);

    void resumeBattles() override;
    void activateBattles() override;
    void battleStep() override;

    // Places the battle's two boats and walls; false when it cannot be
    // placed now (it stays queued) or went straight to its dialog.
    bool initializeBattle(const std::shared_ptr<models::providers::fight_log_provider::BattleData>& battle);
    void drawCollisions(QPointF ownPosition, QSize ownSize, bool vertical, QPointF opponentPosition,
                        QSize opponentSize);

    static QString getBattleBoatImage(const platform::tilekit::AnchorPoint& anchor, bool pirate,
                                      const helper::BoatLocation& location);
    // The number of the opponent's point, three points along the route from
    // point `n` of `pointCount` at `percentDone`; on the other side when that
    // would leave the route.
    static int opponentPointNumber(int n, int pointCount, std::int64_t percentDone, bool reversed);

private:
    using BattlePtr = std::shared_ptr<models::providers::fight_log_provider::BattleData>;

    // Places the battle and, when it stands, starts its fire.
    void start(const BattlePtr& battle);
    // The battle can no longer be shown: its dialog opens at once.
    void skipToDialog(const BattlePtr& battle);
    void openAftermath(const BattlePtr& battle);
    void hideMapBoats(const QString& prefix, int n);

    QPointer<SeaMap> map_;
    BattleServices services_;
    std::set<std::string> unplaceable_;
};

}  // namespace tlk::widgets::game
