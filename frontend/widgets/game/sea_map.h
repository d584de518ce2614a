// SeaMap: the home page's game view while the player is on the sea. It draws
// the ocean map with the four harbour towns, their facilities, the
// lighthouse and the player's boats (grouped per place, with a count
// badge), asks the backend every second whether the world changed and
// redraws from the world answer when it did. A button in the top right
// corner opens the control centre.
//
// Taps on the decorations are later screens': each decoration class has a
// tap hook. The battles (sea_battles.h) play through the map's battle
// interface.
//
// Threads: the GUI thread only; M57, M58 and M91 are asked synchronously.
#pragma once

#include "api/backend.h"
#include "models/game/factory_items.h"
#include "models/game/world_loop.h"
#include "global_state_container.h"
#include "observable.h"
#include "platform/tilekit/game_view.h"

#include <QPushButton>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::game {

namespace sea_map_providers {
using frontend::Observable;
using frontend::Provider;
// A radial menu is open on the sea map.
inline const Provider<Observable<bool>> radialMenuOpenProvider{"radialMenuOpenProvider",
                                                               &frontend::makeValue<bool, false>};
// The control centre's selected tab.
inline const Provider<Observable<int>> selectedControlMenuProvider{"selectedControlMenuProvider",
                                                                   &frontend::makeValue<int, 1>};
// The boat group chosen on the map (a null text: none).
inline const Provider<Observable<QString>> selectedBoatGroupProvider{"selectedBoatGroupProvider",
                                                                     &frontend::makeDefault<Observable<QString>>};
}  // namespace sea_map_providers

// What the battles do on the map; the default does nothing.
class SeaBattles {
public:
    virtual ~SeaBattles() = default;
    virtual void resumeBattles() {}
    virtual void activateBattles() {}
    virtual void battleStep() {}
};

// "ac_14" → ("ac", 14); no number after the last "_": nothing.
std::optional<std::pair<QString, int>> splitPoint(const QString& point);
// The ship picture for an anchor's type, the way the boat faces, whether it
// runs its route backwards and whether it is a pirate's; empty: none.
QString shipSprite(const QString& type, bool left, bool reversed, bool pirate);

// The tap hooks of the sea-map decorations, set by the menu screens (a
// boat's tap opens its own menu; a city's or a facility's opens its own
// unless a hook is set).
struct SeaMapTaps {
    std::function<void(class City&)> city;
    std::function<void(platform::tilekit::Decoration&)> facility;
};
SeaMapTaps& seaMapTaps();

class Boat : public platform::tilekit::Decoration {
public:
    Boat(QString id, QPointF topLeft, QSizeF size);
    QString code;
    QString label;
    bool isAnchored = false;
    QString anchoredAt;
    bool isGroup = false;
    int boatCount = 1;
    bool isPirate = false;
    const QString fishingBoatImage = "assets/constructs/13-fishing-boat.png";
    const QString pirateBoatImage = "assets/constructs/13-pirate-boat.png";
    QString destinationPoint;
    const QPixmap* badgeImage = nullptr;

    // Where the badge and the count stand, relative to the sprite's corner.
    QRectF badgeRect() const;
    QPointF countTopLeft() const;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
};

class City : public platform::tilekit::Decoration {
public:
    using Decoration::Decoration;
    QString code;
    QString label;
};
class Factory : public platform::tilekit::Decoration {
public:
    using Decoration::Decoration;
    QString code;
    // The work items fetched by the last Assign work.
    std::vector<models::game::factory_items::FactoryItems> factoryItems;
};
class Mine : public platform::tilekit::Decoration {
public:
    using Decoration::Decoration;
    QString code;
};
class Research : public platform::tilekit::Decoration {
public:
    using Decoration::Decoration;
    QString code;
    std::vector<models::game::factory_items::FactoryItems> researchItems;
};
class LightHouse : public platform::tilekit::Decoration {
public:
    using Decoration::Decoration;
};

class SeaMap : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kMapPath = "game/tile/ocean_map.json";
    static constexpr QRgb kBackground = 0xFF00A1FF;
    static constexpr std::chrono::milliseconds kWorldPeriod{1000};
    static constexpr std::chrono::milliseconds kBattlePeriod{3000};

    explicit SeaMap(api::Backend& backend = api::Backend::instance(), QWidget* parent = nullptr);
    ~SeaMap() override;

    platform::tilekit::GameView& gameView() { return *view_; }
    api::Backend& backend() { return backend_; }
    QPushButton& controlButton() { return *controlButton_; }
    void setBattles(std::shared_ptr<SeaBattles> battles) { battles_ = std::move(battles); }
    // True when a decoration has exactly this id.
    bool decorationRendered(const QString& id) const;

    // The pixel size of the image at `path`, read from its header.
    QSize getBoatImgSize(const QString& path);
    // Reads the world and redraws it (the battles, after their dialog).
    bool renderWorld() { return _renderWorld(); }

    // Set from a decoration's accepted tap until its menu starts to open;
    // while set, no decoration of this map takes a tap. A new map starts
    // clear, whatever the map it replaces left behind.
    bool decorationTapLock = false;

private:
    void initGameMap();
    void startBackendLoop();
    void worldTick();
    // False when the world answer could not be read.
    bool _renderWorld();
    void renderBoat(const QString& place, int count, const models::game::world_loop::Vechicle& boat, bool anchored,
                    bool pirate, const QString& locationName, bool left, bool reversed);
    void renderDock(const QString& id, bool home, bool alOrFe, const QString& code, const QString& label);
    void renderFactory(const QString& id, const QString& cityCode, bool working);
    void renderMine(const QString& id, const QString& cityCode);
    void renderResearch(const QString& id, const QString& cityCode);
    void renderLightHouse();
    void placeControlButton(QSize viewSize);
    void openControlCentre();
    void logOnce(QSet<QString>& seen, const QString& key, const QString& message);

    api::Backend& backend_;
    platform::tilekit::GameView* view_;
    QPushButton* controlButton_;
    std::shared_ptr<SeaBattles> battles_ = std::make_shared<SeaBattles>();
    QObject* worldTimer_ = nullptr;
    QObject* battleTimer_ = nullptr;
    bool firstRun = true;
    QSet<QString> unplacedBoats_;
    QSet<QString> badWorlds_;
};

// Registers the view as "SeaMap" with the later screens.
void registerSeaMap(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::game
