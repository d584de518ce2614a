// The sea map's one geometry, from which both the map file and its picture
// are drawn: the six anchors, the seven routes' points with their clock
// headings, and the rectangles of the cities, facilities and lighthouse.
// Solved once from the heading table, so that every route closes on its
// destination anchor.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tlk::assetgen::sea {

struct Vec {
    double x = 0, y = 0;
};

inline constexpr double kMapWidth = 3008, kMapHeight = 2048;
// Every ship sprite is this square; the map centres it on its point.
inline constexpr int kShipSize = 64;

// The unit step of a clock heading: 12 up, 3 right, 6 down, 9 left (y down).
Vec headingStep(int heading);

struct RoutePoint {
    std::string name;  // "ax_1"
    Vec at;
    int heading = 12;
};

struct Route {
    std::string prefix;  // "ax"
    std::string from, to;  // anchor codes, in the route's own direction
    std::vector<int> headings;  // of points 1 ... n
    double step = 0;
    std::vector<RoutePoint> points;
};

struct Anchor {
    std::string code;  // "AL" ... "TI", "X", "Y"
    std::string sprite;  // the complete sprite name shown there
    Vec at;
};

struct Rect {
    std::string name;
    double x = 0, y = 0, width = 0, height = 0;
    double right() const { return x + width; }
    double bottom() const { return y + height; }
};

struct City {
    std::string code;  // "AL", "CU", "FE", "TI"
    bool styleOne = false;  // AL and FE share the first town style
    Rect home, factory, mine, research;
    Vec dock;  // the centre of home: the dock town stands where the home town does
    Rect dockTown() const;  // the dock town's picture placed on the dock
};

struct Geometry {
    std::vector<Anchor> anchors;
    std::vector<Route> routes;
    std::vector<City> cities;
    Rect lighthouse;  // "y"
    Rect unused;      // "x"

    const Anchor& anchor(const std::string& code) const;
};

// The geometry, solved and checked once. Throws std::runtime_error naming
// the broken rule when a route does not close, a battle would leave its
// walls or two things of the map crowd each other.
const Geometry& geometry();

// The rules above, each as text naming what breaks it; empty when all hold.
std::vector<std::string> violations(const Geometry& g);

}  // namespace tlk::assetgen::sea
