#include "sea_geometry.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>

namespace tlk::assetgen::sea {
namespace {

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y}; }
double length(Vec a) { return std::hypot(a.x, a.y); }

// Headings by point number, as runs of (last point, heading).
std::vector<int> runs(std::initializer_list<std::pair<int, int>> table) {
    std::vector<int> out;
    for (auto [last, heading] : table)
        while (int(out.size()) < last) out.push_back(heading);
    return out;
}

std::vector<Route> routeTable() {
    // The routes in their own direction, with the headings of their points.
    auto route = [](const char* prefix, const char* from, const char* to, std::vector<int> headings) {
        return Route{prefix, from, to, std::move(headings), 0, {}};
    };
    return {
        route("ax", "AL", "X", runs({{9, 12}, {11, 11}})),
        route("ac", "AL", "CU", runs({{1, 6}, {5, 5}, {9, 4}, {17, 3}, {27, 2}, {28, 1}, {29, 12}, {31, 11}, {35, 10}})),
        route("cf", "CU", "FE", runs({{1, 11}, {6, 10}, {8, 11}, {9, 12}})),
        route("fx", "FE", "X", runs({{6, 9}, {9, 10}})),
        route("fy", "FE", "Y", runs({{19, 4}, {20, 5}, {22, 6}})),
        route("ty", "TI", "Y", runs({{1, 5}, {4, 6}, {7, 7}, {9, 8}, {13, 9}})),
        route("tx", "TI", "X", runs({{2, 12}, {4, 11}, {18, 10}, {43, 9}, {45, 8}, {47, 7}})),
    };
}

// Steps are pulled towards this length: long enough to spread the network
// over the map, short enough that a battle three points long stays inside
// its walls.
constexpr double kTargetStep = 45;

// The sum of a route's unit steps from its start anchor to its destination:
// one per point, and the last heading once more from point n to the anchor.
Vec unitSpan(const Route& r) {
    Vec sum;
    for (int h : r.headings) sum = sum + headingStep(h);
    return sum + headingStep(r.headings.back());
}

// Solves a small dense system in place (Gaussian elimination with pivoting).
std::vector<double> solve(std::vector<std::vector<double>> a, std::vector<double> b) {
    const size_t n = b.size();
    for (size_t c = 0; c < n; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        if (std::abs(a[c][c]) < 1e-12) throw std::runtime_error("the route network cannot close");
        for (size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (size_t k = c; k < n; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (size_t c = 0; c < n; ++c) b[c] /= a[c][c];
    return b;
}

// The steps closest to the target under which both loops of the network
// close: AL-X-FE-CU-AL and TI-X-FE-Y-TI. Each loop is a vector equation
// sum(sign * step * span) = 0, so the steps are t - C'(CC')^-1 C t.
void solveSteps(std::vector<Route>& routes) {
    std::map<std::string, size_t> at;
    for (size_t i = 0; i < routes.size(); ++i) at[routes[i].prefix] = i;
    const std::pair<const char*, int> loops[2][4] = {{{"ax", 1}, {"fx", -1}, {"cf", -1}, {"ac", -1}},
                                                     {{"tx", 1}, {"ty", -1}, {"fx", -1}, {"fy", 1}}};
    const size_t n = routes.size();
    std::vector<std::vector<double>> c(4, std::vector<double>(n, 0.0));
    for (int l = 0; l < 2; ++l)
        for (auto [prefix, sign] : loops[l]) {
            const Vec span = unitSpan(routes[at.at(prefix)]);
            c[2 * l][at.at(prefix)] = sign * span.x;
            c[2 * l + 1][at.at(prefix)] = sign * span.y;
        }
    std::vector<double> t(n, kTargetStep), ct(4, 0.0);
    std::vector<std::vector<double>> cc(4, std::vector<double>(4, 0.0));
    for (size_t i = 0; i < 4; ++i) {
        for (size_t k = 0; k < n; ++k) ct[i] += c[i][k] * t[k];
        for (size_t j = 0; j < 4; ++j)
            for (size_t k = 0; k < n; ++k) cc[i][j] += c[i][k] * c[j][k];
    }
    const std::vector<double> y = solve(cc, ct);
    for (size_t k = 0; k < n; ++k) {
        double s = t[k];
        for (size_t i = 0; i < 4; ++i) s -= c[i][k] * y[i];
        routes[k].step = s;
    }
}

Rect rectAt(std::string name, Vec topLeft, double w, double h) { return {std::move(name), topLeft.x, topLeft.y, w, h}; }

bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

Rect shipAt(Vec p) {
    const double half = kShipSize / 2.0;
    return {"", p.x - half, p.y - half, double(kShipSize), double(kShipSize)};
}

// Each city's buildings as offsets from its anchor: the anchor lies in the
// harbour, the town on the shore behind it, the works around the town.
struct Layout {
    const char* code;
    Vec home, factory, mine, research;  // top-left corners, relative to the anchor
};

Geometry build() {
    Geometry g;
    g.routes = routeTable();
    solveSteps(g.routes);

    // Anchors by walking the routes from AL, then the points.
    std::map<std::string, Vec> anchors{{"AL", {}}};
    for (bool grew = true; grew;) {
        grew = false;
        for (const Route& r : g.routes) {
            const Vec span = r.step * unitSpan(r);
            if (anchors.contains(r.from) && !anchors.contains(r.to)) anchors[r.to] = anchors[r.from] + span, grew = true;
            if (anchors.contains(r.to) && !anchors.contains(r.from)) anchors[r.from] = anchors[r.to] - span, grew = true;
        }
    }
    for (Route& r : g.routes) {
        Vec p = anchors.at(r.from);
        for (size_t k = 0; k < r.headings.size(); ++k) {
            p = p + r.step * headingStep(r.headings[k]);
            r.points.push_back({r.prefix + "_" + std::to_string(k + 1), p, r.headings[k]});
        }
    }
    // Centre the network's bounds on the map, where the camera starts.
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    auto extend = [&](Vec p) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    };
    for (const auto& [code, p] : anchors) extend(p);
    for (const Route& r : g.routes)
        for (const RoutePoint& p : r.points) extend(p.at);
    const Vec shift = Vec{kMapWidth / 2, kMapHeight / 2} - Vec{(minX + maxX) / 2, (minY + maxY) / 2};
    auto place = [&](Vec p) {
        // Hundredths keep the map file short and every route closed.
        p = p + shift;
        return Vec{std::round(p.x * 100) / 100, std::round(p.y * 100) / 100};
    };
    for (Route& r : g.routes)
        for (RoutePoint& p : r.points) p.at = place(p.at);
    const std::map<std::string, std::string> sprites{{"AL", "R-3"}, {"CU", "L-8"}, {"FE", "R-5"},
                                                     {"TI", "R-2"}, {"X", "L-11"}, {"Y", "L-8"}};
    for (const char* code : {"AL", "CU", "FE", "TI", "X", "Y"}) g.anchors.push_back({code, sprites.at(code), place(anchors.at(code))});

    const Layout layouts[] = {
        {"AL", {-190, -51}, {-330, -70}, {-180, -140}, {-170, 65}},
        {"CU", {-220, 0}, {-380, -20}, {-200, 120}, {-340, 110}},
        {"FE", {-180, -140}, {-20, -160}, {-300, -200}, {110, -150}},
        {"TI", {80, -80}, {240, -90}, {80, 50}, {240, 60}},
    };
    for (const Layout& l : layouts) {
        const Vec a = g.anchor(l.code).at;
        City c;
        c.code = l.code;
        c.styleOne = c.code == "AL" || c.code == "FE";
        c.home = rectAt(c.code + "_home", a + l.home, 144, 102);
        c.factory = rectAt(c.code + "_factory", a + l.factory, 118, 119);
        c.mine = rectAt(c.code + "_mine", a + l.mine, 116, 76);
        c.research = rectAt(c.code + "_research-centre", a + l.research, 91, 101);
        c.dock = {c.home.x + 72, c.home.y + 51};
        g.cities.push_back(c);
    }
    const Vec y = g.anchor("Y").at, x = g.anchor("X").at;
    g.lighthouse = rectAt("y", y + Vec{-38, 45}, 76, 102);
    g.unused = rectAt("x", x + Vec{-140, -32}, 64, 64);
    return g;
}

}  // namespace

Vec headingStep(int heading) {
    const double a = heading * 30.0 * std::numbers::pi / 180.0;
    return {std::sin(a), -std::cos(a)};
}

Rect City::dockTown() const {
    const double w = styleOne ? 89 : 79, h = styleOne ? 67 : 59;
    return {code + "_dock", dock.x - w / 2, dock.y - h / 2, w, h};
}

const Anchor& Geometry::anchor(const std::string& code) const {
    for (const Anchor& a : anchors)
        if (a.code == code) return a;
    throw std::runtime_error("no anchor " + code);
}

std::vector<std::string> violations(const Geometry& g) {
    std::vector<std::string> out;
    // Every route ends on its destination anchor.
    for (const Route& r : g.routes) {
        const RoutePoint& last = r.points.back();
        const Vec end = last.at + r.step * headingStep(last.heading);
        if (length(end - g.anchor(r.to).at) > 1.0) out.push_back(r.prefix + "_ does not reach " + r.to + "_anchor");
    }
    // Battles: an opponent three points away, both ships inside the walls.
    constexpr double kMargin = 4;
    for (const Route& r : g.routes) {
        const bool upright = r.prefix == "ax" || r.prefix == "cf" || r.prefix == "fy" || r.prefix == "ty";
        const double halfW = upright ? 125 : 250, halfH = upright ? 250 : 125;
        const int n = int(r.points.size());
        for (int i = 0; i < n; ++i)
            for (int j : {i + 3, i - 3}) {
                if (j < 0 || j >= n) continue;
                const Vec a = r.points[size_t(i)].at, b = r.points[size_t(j)].at;
                const Vec mid = 0.5 * (a + b);
                for (Vec c : {a, b}) {
                    const Rect s = shipAt(c);
                    if (s.x < mid.x - halfW + kMargin || s.right() > mid.x + halfW - kMargin ||
                        s.y < mid.y - halfH + kMargin || s.bottom() > mid.y + halfH - kMargin)
                        out.push_back("a battle between " + r.points[size_t(i)].name + " and " +
                                      r.points[size_t(j)].name + " leaves its walls");
                }
            }
    }
    // Rectangles: apart from each other, from the towns and from every boat.
    struct Owned {
        Rect rect;
        std::string city;
    };
    std::vector<Owned> rects, towns;
    for (const City& c : g.cities) {
        for (const Rect& r : {c.home, c.factory, c.mine, c.research}) rects.push_back({r, c.code});
        towns.push_back({c.dockTown(), c.code});
    }
    rects.push_back({g.lighthouse, ""});
    rects.push_back({g.unused, ""});
    std::vector<Rect> ships;
    for (const Anchor& a : g.anchors) ships.push_back(shipAt(a.at));
    for (const Route& r : g.routes)
        for (const RoutePoint& p : r.points) ships.push_back(shipAt(p.at));
    for (size_t i = 0; i < rects.size(); ++i) {
        for (size_t j = i + 1; j < rects.size(); ++j)
            if (overlaps(rects[i].rect, rects[j].rect)) out.push_back(rects[i].rect.name + " overlaps " + rects[j].rect.name);
        for (const Owned& t : towns)
            // A city shows its home town or its dock town, never both, in one place.
            if (!(t.city == rects[i].city && rects[i].rect.name == t.city + "_home") && overlaps(rects[i].rect, t.rect))
                out.push_back(rects[i].rect.name + " overlaps the town of " + t.city);
        for (const Rect& s : ships)
            if (overlaps(rects[i].rect, s)) {
                out.push_back(rects[i].rect.name + " lies in a boat's way");
                break;
            }
    }
    for (const Owned& t : towns)
        for (const Rect& s : ships)
            if (overlaps(t.rect, s)) {
                out.push_back("the town of " + t.city + " lies in a boat's way");
                break;
            }
    // Routes keep apart, except where they meet at a shared anchor.
    constexpr double kApart = 48;
    auto nearAnchor = [&](const Route& r, size_t k, const std::string& code) {
        return (r.from == code && k < 2) || (r.to == code && k + 2 >= r.points.size());
    };
    for (size_t a = 0; a < g.routes.size(); ++a)
        for (size_t b = a + 1; b < g.routes.size(); ++b) {
            const Route &ra = g.routes[a], &rb = g.routes[b];
            for (size_t i = 0; i < ra.points.size(); ++i)
                for (size_t j = 0; j < rb.points.size(); ++j) {
                    if (length(ra.points[i].at - rb.points[j].at) >= kApart) continue;
                    bool shared = false;
                    for (const Anchor& an : g.anchors)
                        shared = shared || (nearAnchor(ra, i, an.code) && nearAnchor(rb, j, an.code));
                    if (!shared) out.push_back(ra.points[i].name + " crowds " + rb.points[j].name);
                }
        }
    // Everything lies on the map.
    for (const Rect& s : ships)
        if (s.x < 0 || s.y < 0 || s.right() > kMapWidth || s.bottom() > kMapHeight) out.push_back("a boat leaves the map");
    for (const Owned& r : rects)
        if (r.rect.x < 0 || r.rect.y < 0 || r.rect.right() > kMapWidth || r.rect.bottom() > kMapHeight)
            out.push_back(r.rect.name + " leaves the map");
    return out;
}

const Geometry& geometry() {
    static const Geometry g = [] {
        Geometry built = build();
        const std::vector<std::string> broken = violations(built);
        if (!broken.empty()) {
            std::string text = "the sea map's geometry breaks its rules:";
            for (const std::string& b : broken) text += "\n  " + b;
            throw std::runtime_error(text);
        }
        return built;
    }();
    return g;
}

}  // namespace tlk::assetgen::sea
