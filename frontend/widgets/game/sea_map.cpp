/*
 * Draws the player's world on the sea map and keeps it current. The view's game listener runs the
 * setup once: the fixed decorations, the resumed battles, a first drawing of the world, then two
 * timers. Each world tick asks the backend and a local flag whether anything changed, redraws if
 * so, and lets queued battles be placed unless the world answer was unreadable. A redraw stores
 * the decoded world for other screens, throws away boats and facilities but keeps towns, then
 * draws one sprite per place with the number of boats there. Map objects and decorations share
 * their ids, so one string both finds the position and names the sprite.
 */
#include "widgets/game/sea_map.h"

#include "app_fonts.h"
#include "helper/boat_route_helper.h"
#include "helper/scheduler.h"
#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/providers/fight_log_provider.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/own_style.h"
#include "widgets/game/boat_actions.h"
#include "widgets/game/boat_tap.h"
#include "widgets/game/city_tap.h"
#include "widgets/game/facility_tap.h"
#include "widgets/game/map_kit.h"
#include "widgets/game/map_resize.h"
#include "widgets/game/sea_battles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QIcon>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cstdlib>
#include <map>

namespace tlk::widgets::game {

namespace tk = platform::tilekit;
namespace wl = models::game::world_loop;
namespace sp = sea_map_providers;
using namespace std::chrono_literals;

namespace {

Q_LOGGING_CATEGORY(lcSeaMap, "tlk.seamap")

constexpr const char* kControlCenterDialog = "showControlCenterDialog";
constexpr const char* kBadgeImage = "game/boat-number-background.png";
const QColor kCountShade(0x1E, 0x4E, 0x8C);  // the badge's own blue
constexpr auto kControlResetDelay = 500ms;
constexpr auto kPauseBattlesDelay = 200ms;
constexpr QSize kControlButtonSize{60, 60};
constexpr int kControlButtonId = 2;

// The decorations a redraw replaces; towns, the lighthouse, MapResize and
// the battle layer stay.
bool redrawn(const QString& id) {
    // Route points are matched by the start of the id, the rest by a part after the city code, as
    // in "AL_mine". The facility methods add their sprite without looking for an old one, so a
    // facility id that neither list covers would gain another sprite at each redraw.
    static const char* const prefixes[] = {"tx_", "ax_", "ac_", "fx_", "fy_", "cf_", "ty_"};
    static const char* const parts[] = {"_anchor", "_mine", "_factory", "_research-centre"};
    for (const char* p : prefixes)
        if (id.startsWith(QLatin1String(p))) return true;
    for (const char* p : parts)
        if (id.contains(QLatin1String(p))) return true;
    return false;
}

}  // namespace

// Cuts at the last underscore: "tx_12" gives "tx" and 12. An id with no underscore, or with no
// number after it, such as "AL_anchor", gives nothing, so callers must check before comparing
// points.
std::optional<std::pair<QString, int>> splitPoint(const QString& point) {
    const auto cut = point.lastIndexOf('_');
    if (cut < 0) return std::nullopt;
    bool ok = false;
    const int n = point.mid(cut + 1).toInt(&ok);
    if (!ok) return std::nullopt;
    return std::pair{point.left(cut), n};
}

// Builds the image path from the type of the map object under the boat. A type starting with R or
// L is used whole, so `left` and `reversed` do not change it. The path is relative to the image
// folder, which getBoatImgSize adds itself.
QString shipSprite(const QString& type, bool left, bool reversed, bool pirate) {
    QString name;
    if (type.startsWith('R') || type.startsWith('L')) {
        name = type;
    } else if (type.isEmpty()) {
        // An object without a type still gets a ship, with one fixed picture.
        name = "R-2";
    } else {
        // Any other type must be a number; otherwise the empty path makes renderBoat leave the
        // boat out.
        bool ok = false;
        const int n = type.toInt(&ok);
        if (!ok) return {};
        // A reversed boat gets the opposite heading, six steps on and wrapped to stay within 1 to
        // 12: 3 becomes 9, while 9 would reach 15 and becomes 3 instead.
        const int heading = !reversed ? n : (n + 6 <= 12 ? n + 6 : n - 6);
        name = QString(left ? "L-" : "R-") + QString::number(heading);
    }
    return QString("game/ships/") + (pirate ? "P-" : "") + name + ".png";
}

namespace {

using helper::optionalText;

// A little over 40: on the smallest map the count still reads at 8 points.
QFont countFont() {
    // The pixel size set on the next line replaces the size given here.
    QFont font = frontend::appFont("Baloo-bold", 12);
    font.setPixelSize(42);
    return font;
}

}  // namespace

// One set of replaceable tap handlers for the whole process. City and facility sprites look here
// at the moment of the tap, so a handler set after drawing still applies; boats call onBoatTap
// directly.
SeaMapTaps& seaMapTaps() {
    static SeaMapTaps taps;
    return taps;
}

Boat::Boat(QString id, QPointF topLeft, QSizeF size) : Decoration(std::move(id), topLeft, size) {}

// In the sprite's own coordinates, where (0, 0) is the ship's top left corner: the badge starts 65
// above it and 13 to the left.
QRectF Boat::badgeRect() const {
    const QSizeF size = badgeImage ? QSizeF(badgeImage->size()) : QSizeF();
    return {QPointF(-13, -65), size};
}

// Two digits are wider, so they start 11 further left to stay in the middle of the badge: 9 is
// drawn from x = 10, 10 from x = -1.
QPointF Boat::countTopLeft() const { return boatCount < 10 ? QPointF(10, -65) : QPointF(-1, -65); }

// Must cover everything paint() draws, or Qt leaves traces of the badge when the view moves. It
// depends on isGroup, boatCount and badgeImage, so renderBoat sets them before adding the sprite;
// changing them on a sprite already in the scene needs prepareGeometryChange() first.
QRectF Boat::boundingRect() const {
    QRectF r = Decoration::boundingRect();
    if (!isGroup) return r;
    const QFontMetricsF metrics(countFont());
    r |= badgeRect();
    // With room for the digits' shade on the smallest map.
    r |= QRectF(countTopLeft(), metrics.size(0, QString::number(boatCount))).adjusted(-16, -16, 16, 16);
    return r;
}

QPainterPath Boat::shape() const {
    // Taps hit the ship, not the badge above it.
    QPainterPath path;
    path.addRect(QRectF(QPointF(0, 0), size()));
    return path;
}

void Boat::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
    Decoration::paint(painter, option, widget);
    if (!isGroup) return;
    if (badgeImage) painter->drawPixmap(badgeRect().topLeft(), *badgeImage);
    const QFont font = countFont();
    const QPointF at = countTopLeft();
    // countTopLeft() is the top of the text, but addText and drawText both expect the baseline,
    // hence the ascent. Both use this same point, so the white digits lie exactly on their shade.
    const QPointF baseline(at.x(), at.y() + QFontMetricsF(font).ascent());
    const QString count = QString::number(boatCount);
    // A shade of the badge's blue, a few screen pixels round the digits:
    // zoomed out, two digits fill the badge, and its pale highlight and the
    // sea beside it would come right up to their edges.
    QPainterPath digits;
    digits.addText(baseline, font, count);
    QPen shade(kCountShade, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Cosmetic means 7 screen pixels at any zoom, half of them outside the outline. The margin of
    // 16 in boundingRect() holds those 3.5 pixels down to a scale of about 0.22.
    shade.setCosmetic(true);
    // Keeps the shade's pen, brush and antialiasing from reaching the white digits drawn after the
    // restore.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(shade);
    painter->setBrush(kCountShade);
    painter->drawPath(digits);
    painter->restore();
    painter->setFont(font);
    painter->setPen(Qt::white);
    painter->drawText(baseline, count);
}

SeaMap::SeaMap(api::Backend& backend, QWidget* parent)
    : QWidget(parent),
      backend_(backend),
      view_(new tk::GameView(makeMapLoader(kMapPath, backend), QColor::fromRgba(kBackground), gameClock(), this)),
      controlButton_(new QPushButton) {
    setObjectName("SeaMap");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    controlButton_->setObjectName(QString("ChangeProffesion_%1").arg(kControlButtonId));
    controlButton_->setFixedSize(kControlButtonSize);
    controlButton_->setFlat(true);
    common_widgets::setOwnStyle(controlButton_, "border: none; background: transparent;");
    // Without the picture the button is invisible but still there, and a click still opens the
    // control centre.
    if (const QPixmap* image = tk::ImageStore::instance().load("game/control-non-active.png", imageGetter(backend_))) {
        controlButton_->setIcon(QIcon(*image));
        controlButton_->setIconSize(kControlButtonSize);
    }
    view_->addOverlay(controlButton_);
    connect(controlButton_, &QPushButton::clicked, this, [this] { openControlCentre(); });
    connect(view_, &tk::GameView::viewResized, this, [this](QSize size) { placeControlButton(size); });
    // Placed once by hand as well, so that the button does not wait in the wrong corner for the
    // first resize signal.
    placeControlButton(view_->viewport()->size());

    // The listener must not fire before the constructor ends: initGameMap() uses battles_, which
    // is set only on the next line.
    view_->setGameListener([this] { initGameMap(); });
    battles_ = std::make_shared<SeaMapBattles>(*this);
}

SeaMap::~SeaMap() {
    // The timers stop with the view; the battles pause a little later, on
    // the store, which outlives every map.
    delete worldTimer_;
    delete battleTimer_;
    // The application is the context and the lambda captures nothing, so the pause still happens
    // once this map is gone.
    helper::Scheduler::instance().after(kPauseBattlesDelay, QCoreApplication::instance(), [] {
        frontend::globalStateContainer().read(models::providers::fight_log_provider::fightLogDataProvider).pauseAllBattles();
    });
}

// The button is 60 wide, so 80 leaves a gap of 20 on the right: in a view 800 wide it covers 720
// to 780.
void SeaMap::placeControlButton(QSize viewSize) { controlButton_->move(viewSize.width() - 80, 10); }

void SeaMap::openControlCentre() {
    openRegisteredDialog(kControlCenterDialog, this, {}, [] {
        // The reset belongs to the store, not to this map, which may be gone
        // by the time the control centre has closed.
        helper::Scheduler::instance().after(kControlResetDelay, QCoreApplication::instance(), [] {
            frontend::globalStateContainer().read(sp::selectedControlMenuProvider).set(1);
        });
    });
}

void SeaMap::initGameMap() {
    // The listener may be called again; a second pass would add another lighthouse and another
    // pair of timers.
    if (!firstRun) return;
    view_->addDecoration(new MapResize(imageGetter(backend_)));
    const QSizeF map = view_->mapSize();
    view_->camera().setPosition(QPointF(map.width() / 2, map.height() / 2));
    renderLightHouse();
    // Before the first drawing, because _renderWorld() hides the boats around battles that are
    // already active.
    battles_->resumeBattles();
    _renderWorld();
    startBackendLoop();
    firstRun = false;
}

void SeaMap::startBackendLoop() {
    // Each timer runs on its own context, so that deleting it stops it.
    worldTimer_ = new QObject(this);
    battleTimer_ = new QObject(this);
    helper::Scheduler::instance().every(kWorldPeriod, worldTimer_, [this] { worldTick(); });
    helper::Scheduler::instance().every(kBattlePeriod, battleTimer_, [this] { battles_->battleStep(); });
}

// Redraws when either flag is set. No answer from the backend about its flag counts as unchanged.
void SeaMap::worldTick() {
    auto& container = frontend::globalStateContainer();
    bool dirty = backend_.game().gIsWorldDirty().value_or(false);
    auto& local = container.read(models::providers::view_providers::localIsDirtyProvider);
    if (!dirty) dirty = local.value();
    // Starts as true so that battles are also activated on ticks without a redraw; only an
    // unreadable world holds them back until a later tick.
    bool decoded = true;
    if (dirty) {
        // Cleared before drawing, so that a change reported during the redraw is kept for the next
        // tick.
        local.set(false);
        decoded = _renderWorld();
    }
    if (decoded) battles_->activateBattles();
}

bool SeaMap::decorationRendered(const QString& id) const { return view_->findDecoration(id) != nullptr; }

// Keeps a fault that returns at every redraw down to one line in the log. Boats are keyed by their
// code and three messages share unplacedBoats_, so a boat is logged once even if the reason
// changes later.
void SeaMap::logOnce(QSet<QString>& seen, const QString& key, const QString& message) {
    if (seen.contains(key)) return;
    seen.insert(key);
    qCWarning(lcSeaMap).noquote() << message;
}

bool SeaMap::_renderWorld() {
    auto& container = frontend::globalStateContainer();
    const auto answer = backend_.game().gGetWorld();
    // A missing answer goes on as empty text and takes the same path as an unreadable one.
    const QString answerText = answer ? *answer : QString();
    auto decoded = wl::worldLoopFromJson(answerText.toStdString());
    if (!decoded) {
        logOnce(badWorlds_, answerText, "the world answer could not be read: " + answerText.left(200));
        // Nothing has been touched yet, so the last good drawing and the stored world both stay.
        return false;
    }
    auto world = std::make_shared<wl::WorldLoop>(std::move(*decoded));
    // Stored before any drawing: renderBoat() reads the player's profession back from this
    // provider.
    container.read(models::providers::view_providers::worldLoopProvider).set(world);

    for (tk::Decoration* d : view_->decorations()) {
        // Battle sprites' ids begin with their route point too; they stay.
        if (tk::GameView::layerOf(*d) == tk::GameView::Layer::Battle || !redrawn(d->decorationId())) continue;
        // Renamed first so that a search for the old id no longer finds this sprite; otherwise the
        // decorationRendered() check further down could take a removed boat for a present one and
        // skip its successor.
        d->setDecorationId(tk::GameView::kForDelete);
        view_->removeDecoration(d);
    }

    for (const wl::City& city : world->cities.value_or(std::vector<wl::City>{})) {
        const QString code = city.base ? optionalText(city.base->code) : QString();
        // Leaves out the town and its facilities alike.
        if (code == "sat-lake") continue;
        const bool home = city.isHomeCity.value_or(false);
        const QString id = code + (home ? "_home" : "_dock");
        for (const wl::Facility& facility : city.facilities.value_or(std::vector<wl::Facility>{})) {
            if (!facility.type) continue;
            switch (*facility.type) {
                case wl::Type::MINE: renderMine(code + "_mine", code); break;
                // A factory with work in progress is animated, an idle one gets a still picture.
                case wl::Type::FACTORY: renderFactory(code + "_factory", code, facility.work.has_value()); break;
                case wl::Type::RESEARCH_CENTRE: renderResearch(code + "_research-centre", code); break;
            }
        }
        // Towns survive a redraw, so one is drawn only when its id is missing. When the home city
        // changes, the id changes from "_dock" to "_home" or back, and renderDock() then removes
        // the old variant.
        if (!decorationRendered(id))
            renderDock(id, home, code == "AL" || code == "FE", code, city.base ? optionalText(city.base->label) : QString());
    }

    // Where each boat stands on the map, and how many share each place.
    struct Place {
        // For boats at anchor the two strings differ: key "AL", location "AL_anchor". On a route
        // both are the name of the route point.
        QString key;  // the anchoring code or the route point
        QString location;
        bool left = true;
        bool reversed = false;
    };
    const auto& boats = world->vechicles.value_or(std::vector<wl::Vechicle>{});
    // Runs parallel to `boats`: a boat without a place still gets an empty entry, or the index in
    // the second loop would point to the wrong boat.
    std::vector<std::optional<Place>> places;
    std::map<QString, int> counts;
    for (const wl::Vechicle& boat : boats) {
        const QString code = boat.base ? optionalText(boat.base->code) : QString();
        std::optional<Place> place;
        // Being anchored wins over a route, should a boat have both.
        if (boat.isAnchored.value_or(false)) {
            const QString at = optionalText(boat.anchoredAt);
            place = Place{at, at + "_anchor", true, false};
        } else if (!boat.route) {
            logOnce(unplacedBoats_, code, "boat " + code + " is neither anchored nor on a route");
        } else if (const auto loc = helper::BoatRouteHelper::boatLocation(
                       optionalText(boat.route->startPoint), optionalText(boat.route->destinationPoint),
                       boat.route->distanceDone.value_or(0))) {
            place = Place{loc->anchorName, loc->anchorName, loc->direction == helper::TravelDirection::LEFT,
                          loc->isReversed};
        } else {
            logOnce(unplacedBoats_, code,
                    "boat " + code + " is on no known route: " + optionalText(boat.route->startPoint) + " to " +
                        optionalText(boat.route->destinationPoint));
        }
        if (place) ++counts[place->key];
        places.push_back(std::move(place));
    }

    auto& fightLog = container.read(models::providers::fight_log_provider::fightLogDataProvider);
    const auto battles = fightLog.value();
    const bool pirate = world->proffesion && world->proffesion->code == "PIRATE";
    QSet<QString> drawn;
    // A second pass, because the badge needs the full count before the first sprite is drawn. With
    // three boats at one anchor, the first in the list is drawn with a 3 and lends its code and
    // label; the other two are skipped.
    for (std::size_t i = 0; i < boats.size(); ++i) {
        if (!places[i]) continue;
        const Place& place = *places[i];
        if (drawn.contains(place.location)) continue;
        const bool anchored = boats[i].isAnchored.value_or(false);
        if (!anchored) {
            if (decorationRendered(place.location)) continue;
            bool hidden = false;
            if (battles && !battles->empty()) {
                const auto point = splitPoint(place.location);
                for (const auto& battle : *battles) {
                    // Writes to the shared battle data while drawing, for each battle in the list.
                    // Leaving this loop early once `hidden` is true would skip the battles after
                    // it.
                    battle->canActivateBattle = battle->isBattleActive;
                    if (!battle->isBattleActive || !point) continue;
                    const auto fight = splitPoint(QString::fromStdString(battle->anchorPoint));
                    // Hides boats on the same route within five points of the fight: a battle at
                    // "tx_10" hides "tx_5" to "tx_15", but neither "tx_16" nor "ty_10". It is the
                    // same distance as SeaMapBattles::kHidingDistance.
                    if (fight && fight->first == point->first && std::abs(fight->second - point->second) <= 5)
                        hidden = true;
                }
            }
            if (hidden) continue;
        }
        drawn.insert(place.location);
        renderBoat(place.key, counts[place.key], boats[i], anchored, pirate, place.location, place.left,
                   place.reversed);
    }
    // Means that the answer could be read, not that each boat found a place.
    return true;
}

// Asks the image reader for the size alone, without decoding the picture. Missing bytes and an
// unknown format both give an invalid QSize.
QSize SeaMap::getBoatImgSize(const QString& path) {
    auto bytes = backend_.game().getImageResource("images/" + path);
    if (!bytes) return {};
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&buffer).size();
    return size.isValid() ? size : QSize();
}

// `place` is the key the boats were counted by, and ends up in anchoredAt even for boats at sea;
// `locationName` is both the map object to stand on and the sprite's id.
void SeaMap::renderBoat(const QString& place, int count, const wl::Vechicle& boat, bool anchored, bool pirate,
                        const QString& locationName, bool left, bool reversed) {
    const QString code = boat.base ? optionalText(boat.base->code) : QString();
    const auto anchors = view_->loader().getObjectAnchors(locationName);
    if (anchors.empty()) {
        logOnce(unplacedBoats_, code, "boat " + code + " is at " + locationName + ", which the map lacks");
        return;
    }
    const QString path = shipSprite(anchors.front().type, left, reversed, pirate);
    if (path.isEmpty()) return;
    const QSize size = getBoatImgSize(path);
    // The map point is the middle of the ship: with the point at (500, 300) and a picture of 80 by
    // 60, the sprite's corner is at (460, 270).
    const QPointF at(anchors.front().x - size.width() / 2.0, anchors.front().y - size.height() / 2.0);
    auto* decoration = new Boat(locationName, at, QSizeF(size));
    decoration->setSprite(tk::Sprite(path, imageGetter(backend_)));
    decoration->code = code;
    decoration->label = boat.base ? optionalText(boat.base->label) : QString();
    decoration->isAnchored = anchored;
    decoration->anchoredAt = place;
    decoration->boatCount = count;
    decoration->isGroup = count > 1;
    const auto& world = frontend::globalStateContainer().read(models::providers::view_providers::worldLoopProvider).value();
    // Tells the player's profession, not something about this boat, so it is the same for all
    // boats of one drawing.
    decoration->isPirate = world && world->proffesion && world->proffesion->code == "PIRATE";
    decoration->badgeImage = tk::ImageStore::instance().load(kBadgeImage, imageGetter(backend_));
    decoration->setTapHandler([decoration] { onBoatTap(*decoration); });
    view_->addDecoration(decoration);
}

void SeaMap::renderDock(const QString& id, bool home, bool alOrFe, const QString& code, const QString& label) {
    const auto anchors = view_->loader().getObjectAnchors(id);
    // Returns before the other variant is removed, so a town without a map point for its new role
    // keeps its old sprite.
    if (anchors.empty()) return;
    const QPointF anchor(anchors.front().x, anchors.front().y);
    QString image;
    QSizeF size;
    QPointF at;
    if (home) {
        // The home town's map point is its top left corner; for the other towns it is the middle,
        // hence the half sizes below, such as 44.5 and 33.5 for a picture of 89 by 67.
        image = alOrFe ? "game/hometown-al-fe.png" : "game/hometown-cu-ti.png";
        size = {144, 102};
        at = anchor;
    } else {
        image = alOrFe ? "game/town-al-fe.png" : "game/town-cu-ti.png";
        size = alOrFe ? QSizeF(89, 67) : QSizeF(79, 59);
        at = anchor - (alOrFe ? QPointF(44.5, 33.5) : QPointF(39.5, 29.5));
    }
    // One town per city: a home-city change replaces the other variant.
    const QString other = code + (home ? "_dock" : "_home");
    while (tk::Decoration* old = view_->findDecoration(other)) {
        // Without the new id the search could keep finding the same sprite, and the loop would not
        // end.
        old->setDecorationId(tk::GameView::kForDelete);
        view_->removeDecoration(old);
    }
    auto* city = new City(id, at, size);
    city->setSprite(tk::Sprite(image, imageGetter(backend_)));
    city->code = code;
    city->label = label;
    city->setTapHandler([city] {
        if (seaMapTaps().city) seaMapTaps().city(*city);
        else onCityTap(*city);
    });
    view_->addDecoration(city);
}

namespace {
// Makes the sprite at the top left corner given by the map and sets its tap handler, typed for D.
// It is not in the view yet: the caller sets the city code and picture, then adds it. Null when
// the map has no such object, and then nothing is drawn.
template <class D>
D* facilityAt(tk::GameView& view, const QString& id, const QSizeF& size) {
    const auto anchors = view.loader().getObjectAnchors(id);
    if (anchors.empty()) return nullptr;
    auto* d = new D(id, QPointF(anchors.front().x, anchors.front().y), size);
    d->setTapHandler([d] {
        if (seaMapTaps().facility) seaMapTaps().facility(*d);
        else onFacilityTap(*d);
    });
    return d;
}
}  // namespace

void SeaMap::renderFactory(const QString& id, const QString& cityCode, bool working) {
    auto* factory = facilityAt<Factory>(*view_, id, {119, 119});
    if (!factory) return;
    factory->code = cityCode;
    if (working)
        factory->setAnimation(tk::SpriteAnimation("game/Factory-sprite-min.png", 8, imageGetter(backend_), 119, 119, 0.1));
    else
        factory->setSprite(tk::Sprite("game/factory-not-working.png", imageGetter(backend_)));
    view_->addDecoration(factory);
}

void SeaMap::renderMine(const QString& id, const QString& cityCode) {
    auto* mine = facilityAt<Mine>(*view_, id, {116, 76});
    if (!mine) return;
    mine->code = cityCode;
    // Each city has its own mine picture: "AL_mine" gives "game/mine-AL-sprite.png".
    const QString city = id.left(id.indexOf('_'));
    // The frame size is passed in the opposite order to the sprite's own size: 76, 116 for a mine
    // of 116 by 76. The lighthouse does the same.
    mine->setAnimation(
        tk::SpriteAnimation("game/mine-" + city + "-sprite.png", 14, imageGetter(backend_), 76, 116, 0.2));
    view_->addDecoration(mine);
}

void SeaMap::renderResearch(const QString& id, const QString& cityCode) {
    auto* research = facilityAt<Research>(*view_, id, {91, 101});
    if (!research) return;
    research->code = cityCode;
    research->setSprite(tk::Sprite("game/research.png", imageGetter(backend_)));
    view_->addDecoration(research);
}

// Drawn once, during setup: the id "y" matches nothing in redrawn(), so redraws leave it standing.
void SeaMap::renderLightHouse() {
    const auto anchors = view_->loader().getObjectAnchors("y");
    if (anchors.empty()) return;
    auto* light = new LightHouse("y", QPointF(anchors.front().x, anchors.front().y), QSizeF(76, 102));
    light->setAnimation(tk::SpriteAnimation("game/lighthouse-sprite.png", 10, imageGetter(backend_), 102, 76, 0.4));
    view_->addDecoration(light);
}

void registerSeaMap(frontend::LaterScreens& screens) {
    // Arguments passed to the screen are ignored; the map reads what it shows from the backend and
    // the state container.
    screens.registerWidget("SeaMap", [](const QVariantList&) { return new SeaMap; });
}

}  // namespace tlk::widgets::game
