// The files of the two game maps as the real library serves them: the
// objects and headings the map code relies on, typed here from the map
// code's tables; the route geometry (closure, headings, battles inside their
// walls, clearances); the sprite names every boat position can ask for; and
// the pictures' sizes, frames and small maps.
#include "support/asset_manifest.h"
#include "support/served_assets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <QImage>
#include <QRectF>
#include <QSet>

#include <cmath>
#include <map>
#include <numbers>
#include <optional>

namespace tlk::test {
namespace {
namespace world_maps_test {

using Json = nlohmann::json;

// With exceptions switched off, malformed or empty bytes give a discarded value instead of a
// throw. The tests catch that with is_object() before they index into a map.
Json servedJson(const QString& path) {
    const QByteArray bytes = served(path);
    return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// Parsed once on first use and shared by the tests, so references taken from it stay valid for the
// whole run.
const Json& oceanMap() {
    static const Json map = servedJson("images/game/tile/ocean_map.json");
    return map;
}

// Returns a reference into the given map, which must therefore outlive the result. An unknown name
// yields a shared empty object.
const Json& layer(const Json& map, const std::string& name) {
    for (const Json& l : map["layers"])
        if (l["name"] == name) return l;
    static const Json none = Json::object();
    return none;
}

struct Point {
    double x = 0, y = 0;
};

// Copies the objects, so the result does not depend on the group's lifetime. When two objects
// share a name the later one wins, which makes the result smaller than the list; callers compare
// sizes to notice this.
std::map<std::string, Json> objectsByName(const Json& group) {
    std::map<std::string, Json> out;
    for (const Json& o : group["objects"]) out[o["name"].get<std::string>()] = o;
    return out;
}

// Accepts whole and fractional coordinates alike; a value that is not a number throws.
Point at(const Json& object) { return {object["x"].get<double>(), object["y"].get<double>()}; }

// ---- The route table and the boat placement of the map code.

struct Route {
    // The prefix names the route's points, "ax_1" onwards, counted from the start. The two places
    // lead to their anchors by adding "_anchor".
    std::string prefix, start, destination;
    // Chooses the R- or L- sprites for a boat sailing from start to destination; the way back uses
    // the other side.
    bool right;
    // (last point, heading) runs of the points' types.
    std::vector<std::pair<int, int>> headings;

    // The end of the last run is also the number of points, so the list must not be empty. For
    // "ax" the runs end at 9 and 11, giving 11 points.
    int count() const { return headings.back().first; }
    // Relies on the runs being in ascending order: the first one ending at or after k applies. On
    // "ax", points 1 to 9 have heading 12 and points 10 and 11 have heading 11. A k beyond the
    // last run gives 0, which is no heading.
    int heading(int k) const {
        for (auto [last, h] : headings)
            if (k <= last) return h;
        return 0;
    }
};

// The runs add up to 11 + 35 + 9 + 9 + 22 + 13 + 47 = 146 points, the total the tests below
// expect. Keeping the table static gives its elements fixed addresses, which the route comparison
// uses to visit each pair once.
const std::vector<Route>& routes() {
    static const std::vector<Route> table{
        {"ax", "AL", "X", true, {{9, 12}, {11, 11}}},
        {"ac", "AL", "CU", true, {{1, 6}, {5, 5}, {9, 4}, {17, 3}, {27, 2}, {28, 1}, {29, 12}, {31, 11}, {35, 10}}},
        {"cf", "CU", "FE", false, {{1, 11}, {6, 10}, {8, 11}, {9, 12}}},
        {"fx", "FE", "X", false, {{6, 9}, {9, 10}}},
        {"fy", "FE", "Y", true, {{19, 4}, {20, 5}, {22, 6}}},
        {"ty", "TI", "Y", false, {{1, 5}, {4, 6}, {7, 7}, {9, 8}, {13, 9}}},
        {"tx", "TI", "X", false, {{2, 12}, {4, 11}, {18, 10}, {43, 9}, {45, 8}, {47, 7}}},
    };
    return table;
}

// These types start with R or L, so spritePath takes them as finished sprite names and does no
// heading arithmetic.
const std::map<std::string, std::string> kAnchorTypes{{"AL_anchor", "R-3"}, {"CU_anchor", "L-8"}, {"FE_anchor", "R-5"},
                                                      {"TI_anchor", "R-2"}, {"X_anchor", "L-11"}, {"Y_anchor", "L-8"}};

// The flag reversed means the boat sails from the route's destination to its start, so the heading
// stored at the point must be turned by half a circle.
struct Location {
    std::string point;
    bool right = false, reversed = false;
};

// The route point of a boat between two places at a percentage of its way.
std::optional<Location> boatLocation(const std::string& from, const std::string& to, int percent) {
    // Each route is stored in one direction and tried both ways. Places without a direct route,
    // such as AL and TI, fall through to nullopt.
    for (const Route& r : routes()) {
        const int n = r.count();
        if (r.start == from && r.destination == to) {
            // Adding 99 rounds up: with 11 points, 50 percent gives (550 + 99) / 100 = 6. At 0
            // percent the result is 0, so the clamp puts the boat on point 1, as points are
            // counted from 1.
            const int v = std::clamp((n * percent + 99) / 100, 1, n);
            return Location{r.prefix + "_" + std::to_string(v), r.right, false};
        }
        if (r.start == to && r.destination == from) {
            // Counts down from the far end: with 11 points, 25 percent gives 11 - 2 = 9. At 100
            // percent the result is 0 and is clamped to point 1.
            const int v = std::clamp(n - n * percent / 100, 1, n);
            return Location{r.prefix + "_" + std::to_string(v), !r.right, true};
        }
    }
    return std::nullopt;
}

// The ship sprite for a point's type, as the map asks for it (capitals and all).
std::string spritePath(const std::string& type, const Location& where, bool pirate) {
    const std::string prefix = pirate ? "game/ships/P-" : "game/ships/";
    // Must come before the number parsing, since std::stoi throws on a type such as "R-3". The
    // check for emptiness guards type[0].
    if (!type.empty() && (type[0] == 'R' || type[0] == 'L')) return prefix + type + ".png";
    if (type.empty()) return prefix + "R-2.png";
    const int n = std::stoi(type);
    // Headings are clock hours, so turning round adds six and wraps past 12: 3 becomes 9, 9
    // becomes 3 and 12 becomes 6. A boat going from X back to FE over fx_1, heading 9, faces right
    // and gets "R-3".
    const int h = !where.reversed ? n : (n + 6 <= 12 ? n + 6 : n - 6);
    return prefix + (where.right ? "R-" : "L-") + std::to_string(h) + ".png";
}

// Turns a clock heading into a step of length one, 30 degrees an hour. The y axis points down,
// hence the minus: 12 gives (0, -1), straight up, and 3 gives (1, 0), to the right.
Point unitStep(int heading) {
    const double a = heading * 30.0 * std::numbers::pi / 180.0;
    return {std::sin(a), -std::cos(a)};
}

// ---- Map structure.

TEST(SeaMapFile, HasTheLayersObjectsAndTypesTheMapCodeNames) {
    const Json& map = oceanMap();
    // A file that failed to parse is no object and stops the test here, before it is indexed.
    ASSERT_TRUE(map.is_object());
    EXPECT_EQ(map["tiledversion"], "1.3.5");
    EXPECT_EQ(map["orientation"], "orthogonal");
    EXPECT_EQ(map["infinite"], false);
    EXPECT_EQ(map["tilewidth"], 3008);
    EXPECT_EQ(map["tileheight"], 2048);
    // Compares the complete array, so a second tileset or an extra key fails as well.
    EXPECT_EQ(map["tilesets"], Json::parse(R"([{"firstgid": 1, "source": "island_tileset.json"}])"));
    // Has to be an ASSERT, because the layers are then read by index.
    ASSERT_EQ(map["layers"].size(), 3u);
    const Json& tiles = map["layers"][0];
    EXPECT_EQ(tiles["type"], "tilelayer");
    EXPECT_EQ(tiles["data"], Json::parse("[1]"));
    for (int i : {1, 2}) {
        EXPECT_EQ(map["layers"][i]["type"], "objectgroup");
        EXPECT_EQ(map["layers"][i]["visible"], true);
    }
    EXPECT_EQ(map["layers"][1]["name"], "object_layer");
    EXPECT_EQ(map["layers"][2]["name"], "route_layer");

    // object_layer: 22 objects, all with an empty type.
    const Json& objects = layer(map, "object_layer")["objects"];
    EXPECT_EQ(objects.size(), 22u);
    // Expected width and height by object name. Two objects here and five for each of the four
    // cities make the 22 counted above; a size of 0 by 0 marks a dock, which is a point.
    std::map<std::string, std::pair<int, int>> sizes{{"y", {76, 102}}, {"x", {64, 64}}};
    for (const char* c : {"AL", "CU", "FE", "TI"}) {
        const std::string code = c;
        sizes[code + "_home"] = {144, 102};
        sizes[code + "_factory"] = {118, 119};
        sizes[code + "_mine"] = {116, 76};
        sizes[code + "_research-centre"] = {91, 101};
        sizes[code + "_dock"] = {0, 0};
    }
    const auto byName = objectsByName(layer(map, "object_layer"));
    // The raw list was counted before and the distinct names are counted here, so a duplicated
    // name cannot stand in for a missing one.
    EXPECT_EQ(byName.size(), sizes.size());
    for (const auto& [name, size] : sizes) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(byName.contains(name));
        const Json& o = byName.at(name);
        EXPECT_EQ(o["type"], "");
        // The key may be absent on an ordinary rectangle and then reads as false; an expected
        // width of 0 demands that it be true.
        EXPECT_EQ(o.value("point", false), size.first == 0);
        EXPECT_EQ(o["width"], size.first);
        EXPECT_EQ(o["height"], size.second);
    }

    // route_layer: 146 route points with their headings, and six anchors.
    const Json& group = layer(map, "route_layer");
    // 146 route points and 6 anchors make 152, which leaves no room for an object that the checks
    // below do not name.
    EXPECT_EQ(group["objects"].size(), 152u);
    const auto points = objectsByName(group);
    int routePoints = 0;
    for (const Route& r : routes())
        for (int k = 1; k <= r.count(); ++k, ++routePoints) {
            const std::string name = r.prefix + "_" + std::to_string(k);
            // The ASSERT protects at(), which would throw for a missing name.
            ASSERT_TRUE(points.contains(name)) << name;
            // Types are strings in the map, so the heading from the table is turned into text for
            // the comparison.
            EXPECT_EQ(points.at(name)["type"], std::to_string(r.heading(k))) << name;
            EXPECT_EQ(points.at(name)["point"], true) << name;
        }
    EXPECT_EQ(routePoints, 146);
    for (const auto& [name, type] : kAnchorTypes) {
        ASSERT_TRUE(points.contains(name)) << name;
        EXPECT_EQ(points.at(name)["type"], type) << name;
    }

    // Object ids are unique across the map.
    QSet<int> ids;
    // A layer without an objects list, as a tile layer may be, gets an empty array, so one loop
    // can go over the layers of both kinds.
    for (const Json& l : map["layers"])
        for (const Json& o : l.value("objects", Json::array())) ids.insert(o["id"].get<int>());
    // The set drops repeated ids, so reaching the full 174 proves that none is used twice.
    EXPECT_EQ(ids.size(), 22 + 152);
    // The next id to be given out must lie above the ones in use, or an object added later could
    // take an existing id.
    EXPECT_GT(map["nextobjectid"].get<int>(), *std::max_element(ids.begin(), ids.end()));

    const Json tileset = servedJson("images/game/tile/island_tileset.json");
    EXPECT_EQ(tileset["image"], "otoci.png");
    // The picture has the size of the map's single tile, so one map unit is one picture pixel. The
    // water check below depends on this.
    EXPECT_EQ(tileset["imagewidth"], 3008);
    EXPECT_EQ(tileset["imageheight"], 2048);
    EXPECT_EQ(tileset["tilecount"], 1);
    EXPECT_EQ(tileset["columns"], 1);
}

TEST(LakeMapFile, HasItsFigureRectanglesAndAnInvisibleWaterLayer) {
    const Json map = servedJson("images/game/tile/lake_map.json");
    ASSERT_TRUE(map.is_object());
    EXPECT_EQ(map["tiledversion"], "1.3.5");
    EXPECT_EQ(map["tilesets"], Json::parse(R"([{"firstgid": 1, "source": "lake_background.json"}])"));
    ASSERT_EQ(map["layers"].size(), 3u);
    EXPECT_EQ(map["layers"][0]["type"], "tilelayer");
    EXPECT_EQ(map["layers"][0]["data"], Json::parse("[1]"));
    EXPECT_EQ(map["layers"][1]["name"], "water_layer");
    EXPECT_EQ(map["layers"][1]["visible"], false);
    // A 0 in a tile layer means no tile, so the water layer is empty as well as hidden.
    EXPECT_EQ(map["layers"][1]["data"], Json::parse("[0]"));
    EXPECT_EQ(map["layers"][2]["name"], "object_layer");
    EXPECT_EQ(map["layers"][2]["visible"], true);
    // Taken by index, which the checks of the layer count and name above allow.
    const auto objects = objectsByName(map["layers"][2]);
    const std::map<std::string, std::pair<int, int>> sizes{{"fisherman", {500, 436}}, {"boat", {704, 512}},
                                                           {"motor_boat", {769, 474}}};
    // With the count equal and each expected name found below, no further figure can be in the
    // layer.
    EXPECT_EQ(objects.size(), sizes.size());
    for (const auto& [name, size] : sizes) {
        ASSERT_TRUE(objects.contains(name)) << name;
        EXPECT_EQ(objects.at(name)["width"], size.first) << name;
        EXPECT_EQ(objects.at(name)["height"], size.second) << name;
    }
    const Json tileset = servedJson("images/game/tile/lake_background.json");
    EXPECT_EQ(tileset["image"], "jezero-podloga.png");
    EXPECT_EQ(tileset["imagewidth"], 3008);
    EXPECT_EQ(tileset["imageheight"], 2048);
    // Shipped beside them, named by no map.
    const Json waves = servedJson("images/game/tile/valovi-sprite.json");
    // The picture's name comes from the JSON itself, so this fails if the description names a file
    // that is not served or gives it the wrong size.
    EXPECT_EQ(servedImage("images/game/tile/" + QString::fromStdString(waves["image"].get<std::string>())).size(),
              QSize(waves["imagewidth"].get<int>(), waves["imageheight"].get<int>()));
}

// ---- Geometry.

TEST(SeaMapGeometry, RoutesFollowTheirHeadingsAndCloseOnTheirAnchors) {
    const auto points = objectsByName(layer(oceanMap(), "route_layer"));
    for (const Route& r : routes()) {
        SCOPED_TRACE(r.prefix);
        // The start anchor takes index 0, so way[k] is route point k and the segment ending there
        // is the one its heading describes.
        std::vector<Point> way{at(points.at(r.start + "_anchor"))};
        for (int k = 1; k <= r.count(); ++k) way.push_back(at(points.at(r.prefix + "_" + std::to_string(k))));
        double step = 0;
        for (size_t k = 1; k < way.size(); ++k) {
            const double dx = way[k].x - way[k - 1].x, dy = way[k].y - way[k - 1].y;
            const Point u = unitStep(r.heading(int(k)));
            // The signed angle between the expected direction and the real one, from their cross
            // and dot products; the segment need not be scaled to length one. For heading 3, a
            // move of (45, 1) is off by about 1.3 degrees and passes, while (45, 2) is off by
            // about 2.5 and fails.
            const double angle = std::atan2(u.x * dy - u.y * dx, u.x * dx + u.y * dy) * 180 / std::numbers::pi;
            EXPECT_LT(std::abs(angle), 2.0) << "to point " << k;
            // Each segment adds its share, so after the loop step holds the average distance
            // between points, the first one measured from the anchor.
            step += std::hypot(dx, dy) / r.count();
        }
        EXPECT_GE(step, 35);
        EXPECT_LE(step, 55);
        // The last point lies one step short of the destination. Going on by the average step at
        // the last heading must end within one unit of the destination's anchor, which is what
        // closes the route.
        const Point u = unitStep(r.heading(r.count()));
        const Point end{way.back().x + step * u.x, way.back().y + step * u.y};
        const Point destination = at(points.at(r.destination + "_anchor"));
        EXPECT_LT(std::hypot(end.x - destination.x, end.y - destination.y), 1.0);
    }
}

// One picture can stand for the whole fleet because
// ShipsShareOneSizeAndEveryFacingAndLiveryReadsApart holds the others to the same size. An empty
// result means that the picture could not be read.
QSize shipSize() { return servedImage("images/game/ships/r-2.png").size(); }

// The point is the centre of the ship, not its corner, so half the size is taken off each way.
QRectF shipAt(Point p, QSize ship) {
    return QRectF(p.x - ship.width() / 2.0, p.y - ship.height() / 2.0, ship.width(), ship.height());
}

TEST(SeaMapGeometry, EveryBattleFitsInsideItsWalls) {
    const auto points = objectsByName(layer(oceanMap(), "route_layer"));
    const QSize ship = shipSize();
    ASSERT_FALSE(ship.isEmpty());
    int battles = 0;
    for (const Route& r : routes()) {
        // These four routes get walls 250 wide and 500 high; the other three get the same
        // rectangle lying on its side.
        const bool upright = r.prefix == "ax" || r.prefix == "cf" || r.prefix == "fy" || r.prefix == "ty";
        // Every point with its opponent three points on or back, whichever lie on the route.
        for (int n = 1; n <= r.count(); ++n)
            for (int m : {n + 3, n - 3}) {
                // Near the ends of a route only one opponent exists: on "ax", point 2 can meet
                // point 5 but not point -1.
                if (m < 1 || m > r.count()) continue;
                const QRectF own = shipAt(at(points.at(r.prefix + "_" + std::to_string(n))), ship);
                const QRectF other = shipAt(at(points.at(r.prefix + "_" + std::to_string(m))), ship);
                // The walls are centred midway between the two ships, so both have to fit around
                // that common middle.
                const QPointF c = (own.center() + other.center()) / 2;
                const QRectF walls = upright ? QRectF(c.x() - 125, c.y() - 250, 250, 500)
                                             : QRectF(c.x() - 250, c.y() - 125, 500, 250);
                EXPECT_TRUE(walls.contains(own) && walls.contains(other)) << r.prefix << " " << n << " against " << m;
                ++battles;
            }
    }
    // A route of n points has n - 3 pairs three points apart, and each pair is met from both
    // sides. Over the seven routes that is 2 * (146 - 21) = 250, which shows that the loops
    // skipped nothing.
    EXPECT_EQ(battles, 2 * (146 - 3 * 7));
}

TEST(SeaMapGeometry, TownsWorksAndRoutesKeepClearAndBoatsSailOnWater) {
    const auto objects = objectsByName(layer(oceanMap(), "object_layer"));
    const auto points = objectsByName(layer(oceanMap(), "route_layer"));
    const QSize ship = shipSize();
    std::vector<std::pair<std::string, QRectF>> rects;
    for (const auto& [name, o] : objects)
        if (!o.value("point", false))
            rects.emplace_back(name, QRectF(o["x"].get<double>(), o["y"].get<double>(), o["width"].get<double>(),
                                            o["height"].get<double>()));
    // A city's dock town stands centred on its dock, in the style of its pair.
    std::vector<std::pair<std::string, QRectF>> towns;
    for (const char* c : {"AL", "CU", "FE", "TI"}) {
        const std::string code = c;
        const bool one = code == "AL" || code == "FE";
        const Point dock = at(objects.at(code + "_dock"));
        // The offsets are half the town's size, 44.5 of 89 and 33.5 of 67, which puts the dock in
        // the middle.
        towns.emplace_back(code, QRectF(dock.x - (one ? 44.5 : 39.5), dock.y - (one ? 33.5 : 29.5), one ? 89 : 79,
                                        one ? 67 : 59));
    }
    std::vector<QRectF> boats;
    // Includes the anchors as well as the route points, so a boat lying at an anchor has to keep
    // clear too.
    for (const auto& [name, o] : points) boats.push_back(shipAt(at(o), ship));
    for (size_t i = 0; i < rects.size(); ++i) {
        const auto& [name, r] = rects[i];
        // Starting at i + 1 tests each pair once and keeps a rectangle from being compared with
        // itself.
        for (size_t j = i + 1; j < rects.size(); ++j) EXPECT_FALSE(r.intersects(rects[j].second)) << name << " " << rects[j].first;
        // A city's own home is left out because its dock town is meant to lie inside it, as the
        // check on the towns below demands.
        for (const auto& [code, town] : towns)
            if (name != code + "_home") {
                EXPECT_FALSE(r.intersects(town)) << name << " and the town of " << code;
            }
        for (const QRectF& b : boats) EXPECT_FALSE(r.intersects(b)) << name << " lies in a boat's way";
    }
    for (const auto& [code, town] : towns) {
        // The town must lie wholly within the home of the same city; an overlap is not enough.
        EXPECT_TRUE(rects.end() != std::find_if(rects.begin(), rects.end(), [&](const auto& r) {
                        return r.first == code + "_home" && r.second.contains(town);
                    })) << "the dock town of " << code << " stands where its home town does";
        for (const QRectF& b : boats) EXPECT_FALSE(town.intersects(b)) << "the town of " << code;
    }
    // Points of different routes keep apart, but where they meet at an anchor.
    auto nearAnchor = [](const Route& r, int k, const std::string& code) {
        // Near means the first two points after the start or the last two before the destination.
        // On a route of 11 points those are 1 and 2, or 10 and 11.
        return (r.start == code && k <= 2) || (r.destination == code && k > r.count() - 2);
    };
    for (const Route& a : routes())
        for (const Route& b : routes()) {
            // The routes sit in one vector, so comparing addresses compares positions: each pair
            // is visited once and no route meets itself.
            if (&a >= &b) continue;
            for (int i = 1; i <= a.count(); ++i)
                for (int j = 1; j <= b.count(); ++j) {
                    const Point p = at(points.at(a.prefix + "_" + std::to_string(i)));
                    const Point q = at(points.at(b.prefix + "_" + std::to_string(j)));
                    // Points 40 or more units apart need no excuse; closer ones go on to the
                    // anchor check.
                    if (std::hypot(p.x - q.x, p.y - q.y) >= 40) continue;
                    bool shared = false;
                    // Both points must be near the same place. Two points near different anchors
                    // do not excuse each other.
                    for (const char* c : {"AL", "CU", "FE", "TI", "X", "Y"})
                        shared = shared || (nearAnchor(a, i, c) && nearAnchor(b, j, c));
                    EXPECT_TRUE(shared) << a.prefix << "_" << i << " crowds " << b.prefix << "_" << j;
                }
        }
    // Every point and anchor lies on water in the tile image: the sea's blue,
    // its wave marks or its shallows, never beach or land.
    const QImage sea = servedImage("images/game/tile/otoci.png");
    // Map coordinates are used directly as pixel coordinates below, which holds only at this exact
    // size.
    ASSERT_EQ(sea.size(), QSize(3008, 2048));
    // Opaque colours with the alpha byte in front, the form in which pixel() returns them, and
    // matched exactly, so a blended shade does not count as water.
    const QSet<QRgb> water{0xFF00A1FFu, 0xFF9ADDFFu, 0xFF4DC3FFu};
    for (const auto& [name, o] : points) {
        const Point p = at(o);
        // Takes nine samples, the point itself and its neighbours 20 pixels away, so that a point
        // right beside a shore fails too.
        for (double dx : {-20.0, 0.0, 20.0})
            for (double dy : {-20.0, 0.0, 20.0})
                EXPECT_TRUE(water.contains(sea.pixel(int(p.x + dx), int(p.y + dy)))) << name << " is not on water";
    }
}

// ---- Sprite names.

TEST(SeaMapSprites, EveryBoatPositionAsksForAShippedShip) {
    const auto points = objectsByName(layer(oceanMap(), "route_layer"));
    QSet<QString> listed, ships;
    for (const ManifestFile& f : manifestFiles()) {
        listed.insert(f.path);
        if (f.path.startsWith("images/game/ships/")) ships.insert(f.path);
    }
    EXPECT_EQ(ships.size(), 36);
    QSet<QString> reached;
    // Checks one position in both liveries and records the paths, so that the end of the test can
    // compare what was asked for with what is shipped.
    auto reach = [&](const std::string& type, const Location& where) {
        for (bool pirate : {false, true}) {
            // The export lower-cases what the map asks for.
            const QString path = QString::fromStdString("images/" + spritePath(type, where, pirate)).toLower();
            EXPECT_TRUE(listed.contains(path)) << path.toStdString();
            reached.insert(path);
        }
    };
    for (const Route& r : routes())
        for (int percent = 0; percent <= 100; ++percent)
            for (bool back : {false, true}) {
                // Swapping the two places makes boatLocation walk the stored route backwards,
                // which turns the heading and changes the side.
                const auto where = back ? boatLocation(r.destination, r.start, percent)
                                        : boatLocation(r.start, r.destination, percent);
                ASSERT_TRUE(where.has_value());
                ASSERT_TRUE(points.contains(where->point)) << where->point;
                // The type is read from the served map, not from the table above, so this follows
                // what the map really says.
                reach(points.at(where->point)["type"].get<std::string>(), *where);
            }
    // An anchor's type already names its side and heading, so the two flags have no effect here.
    for (const auto& [anchor, type] : kAnchorTypes) reach(points.at(anchor)["type"].get<std::string>(), {anchor, false, false});
    // A point without a type falls back to the R-2 ship.
    reach("", {"", false, false});
    // Works both ways: a sprite that no position asks for fails just as a missing one does. A new
    // ship picture therefore needs a position that reaches it.
    EXPECT_EQ(reached, ships);
    // Spelt with capitals, as the map builds the paths.
    EXPECT_EQ(served("images/game/ships/P-L-9.png"), served("images/game/ships/p-l-9.png"));
    EXPECT_EQ(served("images/game/Factory-sprite-min.png"), served("images/game/factory-sprite-min.png"));
    EXPECT_EQ(served("images/game/mine-AL-sprite.png"), served("images/game/mine-al-sprite.png"));
}

TEST(SeaMapSprites, ShipsShareOneSizeAndEveryFacingAndLiveryReadsApart) {
    const QSize ship = shipSize();
    // Limits the longer side, whichever that is.
    EXPECT_LE(std::max(ship.width(), ship.height()), 72);
    std::map<QString, QImage> images;
    for (const ManifestFile& f : manifestFiles())
        if (f.path.startsWith("images/game/ships/")) {
            images[f.path] = servedImage(f.path);
            EXPECT_EQ(images[f.path].size(), ship) << f.path.toStdString();
        }
    // For these headings the left and right pictures must differ, so a copy of one under the
    // other's name is caught.
    for (int h : {4, 5, 6, 10, 11, 12})
        EXPECT_NE(images[QString("images/game/ships/l-%1.png").arg(h)], images[QString("images/game/ships/r-%1.png").arg(h)]) << h;
    // Each pirate ship is compared with the plain one of the same facing: p-l-9.png with l-9.png.
    // The path is copied first, because replace() changes the string it is called on and map keys
    // are constant.
    for (const auto& [path, image] : images)
        if (path.contains("/p-")) {
            EXPECT_NE(image, images[QString(path).replace("/p-", "/")]) << path.toStdString();
        }
}

// ---- Pictures.

TEST(MapPictures, SheetsHoldTheirFramesAndNeighbouringFramesDiffer) {
    int sheets = 0;
    for (const ManifestFile& f : manifestFiles()) {
        if (!isMapFile(f.path) || f.kind == "json") continue;
        SCOPED_TRACE(f.path.toStdString());
        const QImage image = servedImage(f.path);
        // An ASSERT, since the frames cut out below would be wrong for a picture of another size.
        ASSERT_EQ(image.size(), f.size);
        if (f.kind != "sheet") continue;
        ++sheets;
        // Frames lie side by side in a single row, so the sheet is as wide as its frames together
        // and as high as one.
        EXPECT_EQ(f.size, QSize(f.frame.width() * f.frames, f.frame.height()));
        // Compares each frame with the next, which catches a frame drawn twice in a row. The last
        // is not compared with the first, and a sheet of one frame has nothing to compare.
        for (int i = 0; i + 1 < f.frames; ++i)
            EXPECT_NE(image.copy(QRect(QPoint(i * f.frame.width(), 0), f.frame)),
                      image.copy(QRect(QPoint((i + 1) * f.frame.width(), 0), f.frame)))
                << "frames " << i << " and " << i + 1;
    }
    EXPECT_EQ(sheets, 12);  // factory, four mines, lighthouse, two bursts, three lake scenes, waves
}

TEST(MapPictures, TileImagesAreSmallAndMeetTheViewsBackground) {
    for (const auto& [path, background] : {std::pair{"images/game/tile/otoci.png", 0xFF00A1FFu},
                                           std::pair{"images/game/tile/jezero-podloga.png", 0xFF52EBEDu}}) {
        const QByteArray bytes = served(path);
        EXPECT_LT(bytes.size(), 500 * 1024) << path;
        const QImage image = QImage::fromData(bytes);
        // The pictures have to stay palette images. The colour checks below still see full
        // colours, because pixel() looks the index up in the palette.
        EXPECT_EQ(image.format(), QImage::Format_Indexed8) << path;
        // Samples the middle of the right edge here and the middle of the top edge next; both must
        // equal the given background exactly, or a seam would show against a view of that colour.
        EXPECT_EQ(image.pixel(image.width() - 1, image.height() / 2), background) << path;
        EXPECT_EQ(image.pixel(image.width() / 2, 0), background) << path;
    }
}

TEST(MapPictures, SmallMapOverlaysLightTheirOwnCityOnly) {
    const QImage base = servedImage("images/game/mala-mapa.png");
    // A quarter of the sea map each way, 3008 / 4 by 2048 / 4, which is why the home towns are
    // divided by four below.
    ASSERT_EQ(base.size(), QSize(752, 512));
    const auto objects = objectsByName(layer(oceanMap(), "object_layer"));
    // One flag a pixel, row after row, kept across the four cities so that a later overlay is
    // checked against the earlier ones.
    std::vector<bool> taken(size_t(base.width() * base.height()), false);
    for (const char* code : {"AL", "CU", "FE", "TI"}) {
        SCOPED_TRACE(code);
        const QImage overlay =
            servedImage(QString("images/game/mala-mapa-%1.png").arg(QString(code).toLower())).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(overlay.size(), base.size());
        int transparent = 0;
        for (int y = 0; y < overlay.height(); ++y)
            for (int x = 0; x < overlay.width(); ++x) {
                // Only fully transparent pixels count as unlit; a faint one already belongs to the
                // city.
                if (qAlpha(overlay.pixel(x, y)) == 0) {
                    ++transparent;
                    continue;
                }
                EXPECT_FALSE(taken[size_t(y * base.width() + x)]) << "overlays overlap at " << x << "," << y;
                taken[size_t(y * base.width() + x)] = true;
            }
        // At least 80 percent must stay clear, here 308019 of 385024 pixels, so an overlay cannot
        // light most of the map.
        EXPECT_GE(transparent, overlay.width() * overlay.height() * 8 / 10);
        const Json& home = objects.at(std::string(code) + "_home");
        // Rounding the corner up and taking one off the size keeps the rectangle inside the scaled
        // home. A home 144 by 102 gives 35 by 24 pixels, so blurred or partly covered edge pixels
        // are not tested.
        const QRect quarter(int(std::ceil(home["x"].get<double>() / 4)), int(std::ceil(home["y"].get<double>() / 4)),
                            home["width"].get<int>() / 4 - 1, home["height"].get<int>() / 4 - 1);
        // QRect's right and bottom are the last pixels inside it, hence the <= in both loops. The
        // ASSERT ends the test at the first dark pixel instead of reporting hundreds.
        for (int y = quarter.top(); y <= quarter.bottom(); ++y)
            for (int x = quarter.left(); x <= quarter.right(); ++x)
                ASSERT_GT(qAlpha(overlay.pixel(x, y)), 0) << "the home town is not lit at " << x << "," << y;
    }
}

}  // namespace world_maps_test
}  // namespace
}  // namespace tlk::test
