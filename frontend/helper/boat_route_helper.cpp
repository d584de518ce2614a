/*
 * Turns a journey and its progress into one numbered anchor, using a fixed table of routes.
 * boatLocation looks first for a route that runs the same way as the journey, then for one that
 * runs the opposite way, whose anchors it counts down.
 */
#include "helper/boat_route_helper.h"

#include <algorithm>

namespace tlk::helper {

namespace {

// Each pair of ends is listed in one direction only, so at most one of the two searches in
// boatLocation can match. The array's size is repeated in the return type of boatRoutes.
constexpr std::array<BoatRoute, 7> kBoatRoutes{{
    {"AL", "X", 11, "ax_", TravelDirection::RIGHT},
    {"AL", "CU", 35, "ac_", TravelDirection::RIGHT},
    {"CU", "FE", 9, "cf_", TravelDirection::LEFT},
    {"FE", "X", 9, "fx_", TravelDirection::LEFT},
    {"FE", "Y", 22, "fy_", TravelDirection::RIGHT},
    {"TI", "Y", 13, "ty_", TravelDirection::LEFT},
    {"TI", "X", 47, "tx_", TravelDirection::LEFT},
}};

bool sameCode(std::string_view code, const QString& text) { return text == QLatin1String(code.data(), code.size()); }

// ceil(a / 100) for a >= 0.
std::int64_t ceilPercent(std::int64_t a) { return (a + 99) / 100; }

QString anchor(const BoatRoute& route, std::int64_t index) {
    return QLatin1String(route.anchorPrefix.data(), route.anchorPrefix.size()) + QString::number(index);
}

}  // namespace

QString toString(TravelDirection direction) {
    return direction == TravelDirection::LEFT ? QStringLiteral("TravelDirection.LEFT")
                                              : QStringLiteral("TravelDirection.RIGHT");
}

const std::array<BoatRoute, 7>& BoatRouteHelper::boatRoutes() { return kBoatRoutes; }

std::optional<BoatLocation> BoatRouteHelper::boatLocation(const QString& startPoint, const QString& destinationPoint,
                                                          std::int64_t percentDone) {
    // Outside 0..100 the anchor is the route's end either way; clamping first
    // keeps the arithmetic exact (whole numbers, no rounding of n * p / 100).
    const std::int64_t p = std::clamp<std::int64_t>(percentDone, 0, 100);
    for (const auto& route : kBoatRoutes) {
        if (sameCode(route.startPoint, startPoint) && sameCode(route.destinationPoint, destinationPoint)) {
            // Example: AL to CU has 35 anchors; at 50 percent, 35 * 50 = 1750 rounds up to 18,
            // giving ac_18. At 0 percent the 0 is lifted to 1.
            const std::int64_t n = route.pointCount;
            // ceil(n * p / 100), at least 1.
            const std::int64_t v = std::clamp<std::int64_t>(ceilPercent(n * p), 1, n);
            return BoatLocation{anchor(route, v), route.direction, false};
        }
    }
    for (const auto& route : kBoatRoutes) {
        if (sameCode(route.startPoint, destinationPoint) && sameCode(route.destinationPoint, startPoint)) {
            // Example: CU to AL at 50 percent gives 3500 - 1750 = 1750, again ac_18. It starts at
            // ac_35 and ends at ac_1.
            const std::int64_t n = route.pointCount;
            // ceil(n - n * p / 100), at least 1.
            const std::int64_t v = std::clamp<std::int64_t>(ceilPercent(100 * n - n * p), 1, n);
            const auto reversed =
                route.direction == TravelDirection::LEFT ? TravelDirection::RIGHT : TravelDirection::LEFT;
            return BoatLocation{anchor(route, v), reversed, true};
        }
    }
    return std::nullopt;
}

}  // namespace tlk::helper
