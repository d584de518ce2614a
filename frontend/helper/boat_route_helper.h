// BoatRouteHelper: the seven sea routes and where on the sea map a boat on
// one of them is drawn. Each route runs its anchors 1 to n from its start to
// its destination; a journey the other way uses the same route backwards,
// with the picture facing the other way.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tlk::helper {

enum class TravelDirection { LEFT, RIGHT };

// "TravelDirection." and the value's name.
QString toString(TravelDirection direction);

struct BoatRoute {
    std::string_view startPoint;
    std::string_view destinationPoint;
    int pointCount;
    std::string_view anchorPrefix;  // anchor k is the prefix and k
    TravelDirection direction;      // facing from start to destination
};

struct BoatLocation {
    QString anchorName;
    TravelDirection direction;
    bool isReversed;  // the journey runs the route backwards

    bool operator==(const BoatLocation&) const = default;
};

class BoatRouteHelper {
public:
    static const std::array<BoatRoute, 7>& boatRoutes();

    // The anchor for a journey from `startPoint` to `destinationPoint` that
    // is `percentDone` percent done; nothing when no route joins the two
    // (the codes compare exactly, case included).
    static std::optional<BoatLocation> boatLocation(const QString& startPoint, const QString& destinationPoint,
                                                    std::int64_t percentDone);
};

}  // namespace tlk::helper
