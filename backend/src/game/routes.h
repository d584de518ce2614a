// The sea: its points (four cities, two islands), the seven two-way routes
// between them with their distances, and a boat's journey along one of them
// (TravelRoute), whose stored form leaves the point names empty.
//
// Pure data and rules; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace tlk::game {

// The name of a point of the sea; "unknown point" for any other code.
std::string pointName(const std::string& code);

struct PossibleTravelRoute {
    std::string StartPoint;
    std::string StartPointName;
    std::string DestinationPoint;
    int64_t Distance = 0;
    std::string DestinationName;
};

// The routes from a point in the order they are offered; none for a point
// that is not a starting point.
std::vector<PossibleTravelRoute> getPossibleRoutes(const std::string& point);
// The distance between two points, either direction.
Result<int64_t> getRouteDistance(const std::string& a, const std::string& b);

struct TravelRoute {
    std::string StartPoint;
    std::string StartPointName;
    std::string DestinationPoint;
    std::string DestinationPointName;
    int64_t Distance = 0;
    int64_t DistanceDone = 0;
    int64_t DepartureTime = 0;
    int64_t ExpectedArrivalTime = 0;
    std::string TransactionHash;
    int64_t TravelTime = 0;

    // Progress in percent at height h, clamped to 0..100, stored and returned.
    int64_t UpdateCompleteness(int64_t h);
    // Compact JSON with the names as they are held.
    std::string ToJson() const;
    // The stored form: the names left empty.
    std::string ToStoredJson() const;
    void fillNames();
    bool operator==(const TravelRoute&) const = default;
};

// A stored route with its point names filled in; an error when the text is
// not a route object, so that readers can log and skip it.
Result<TravelRoute> RouteFromJson(const std::string& text);

}  // namespace tlk::game
