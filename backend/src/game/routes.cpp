/*
 * Answers route questions from one fixed table of directed legs, and turns a boat's journey into
 * JSON and back. The offers from a point and the distance lookup both scan that table, so they
 * agree on what can be sailed. Reading a journey takes its codes and numbers but derives the point
 * names afresh, so the full and the stored form read back alike.
 */
#include "game/routes.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "game/work.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "utils/quoted.h"

namespace tlk::game {

namespace {

// One direction of a route. The table below holds every route as two rows of equal distance, and
// lookups match the direction exactly, so a new or changed route needs both rows.
struct Leg {
    const char* from;
    const char* to;
    int64_t distance;
};

// Per starting point, in the order the routes are offered.
constexpr std::array<Leg, 14> kLegs = {{
    {"CU", "AL", 400}, {"CU", "FE", 280},                    //
    {"AL", "CU", 400}, {"AL", "X", 120},                     //
    {"FE", "X", 190},  {"FE", "CU", 280}, {"FE", "Y", 160},  //
    {"TI", "X", 530},  {"TI", "Y", 380},                     //
    {"X", "TI", 530},  {"X", "FE", 190},  {"X", "AL", 120},  //
    {"Y", "TI", 380},  {"Y", "FE", 160},
}};

}  // namespace

std::string pointName(const std::string& code) {
    if (code == "AL") return "Alderon";
    if (code == "CU") return "Cudworth";
    if (code == "FE") return "Fengxiang";
    if (code == "TI") return "Tijuana";
    if (code == "X") return "Beach bar";
    if (code == "Y") return "Lighthouse";
    return "unknown point";
}

std::vector<PossibleTravelRoute> getPossibleRoutes(const std::string& point) {
    std::vector<PossibleTravelRoute> out;
    // Rows come out in table order, and the initializer is positional: the destination's name
    // stands last, after the distance.
    for (const auto& leg : kLegs)
        if (point == leg.from)
            out.push_back({leg.from, pointName(leg.from), leg.to, leg.distance, pointName(leg.to)});
    return out;
}

// Only direct legs count; nothing is added up over several. FE to CU gives 280, while FE to AL is
// an error although both border on CU.
Result<int64_t> getRouteDistance(const std::string& a, const std::string& b) {
    auto it = std::find_if(kLegs.begin(), kLegs.end(), [&](const Leg& l) { return a == l.from && b == l.to; });
    if (it == kLegs.end()) return fail("there is no such route:" + utils::Quoted(a) + "-" + utils::Quoted(b));
    return it->distance;
}

// Lends the journey's two times to a Work, which does the calculation. DistanceDone then holds a
// percentage, not a part of Distance.
int64_t TravelRoute::UpdateCompleteness(int64_t h) {
    Work w;
    w.StartChainBlock = DepartureTime;
    w.EndChainBlock = ExpectedArrivalTime;
    DistanceDone = w.UpdateCompleteness(h);
    return DistanceDone;
}

// RouteFromJson reads these same keys, apart from the two names, so a key renamed on one side only
// would no longer carry its value back.
std::string TravelRoute::ToJson() const {
    nlohmann::ordered_json j = {{"startPoint", StartPoint},
                                {"startPointName", StartPointName},
                                {"destinationPoint", DestinationPoint},
                                {"destinationPointName", DestinationPointName},
                                {"distance", Distance},
                                {"distanceDone", DistanceDone},
                                {"departureTime", DepartureTime},
                                {"expectedArrivalTime", ExpectedArrivalTime},
                                {"transactionHash", TransactionHash},
                                {"travelTime", TravelTime}};
    // Texts are replaced where not UTF-8 and there are no reals, so writing cannot fail.
    return json::write(j, json::Layout::Compact).value_or("{}");
}

std::string TravelRoute::ToStoredJson() const {
    // Clearing a copy keeps the names in this object. The name keys are still written, with empty
    // texts.
    TravelRoute stored = *this;
    stored.StartPointName.clear();
    stored.DestinationPointName.clear();
    return stored.ToJson();
}

void TravelRoute::fillNames() {
    StartPointName = pointName(StartPoint);
    DestinationPointName = pointName(DestinationPoint);
}

Result<TravelRoute> RouteFromJson(const std::string& text) {
    // With exceptions switched off, malformed text gives a discarded value instead of throwing.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("stored route is not a route: " + text);
    TravelRoute r;
    // All eight reads run, in this order, before the first result is looked at; the first failure
    // in the list is the one reported, and the partly filled route is dropped.
    for (auto s : {json::readField(j, "startPoint", r.StartPoint), json::readField(j, "destinationPoint", r.DestinationPoint),
                   json::readField(j, "distance", r.Distance), json::readField(j, "distanceDone", r.DistanceDone),
                   json::readField(j, "departureTime", r.DepartureTime),
                   json::readField(j, "expectedArrivalTime", r.ExpectedArrivalTime),
                   json::readField(j, "transactionHash", r.TransactionHash),
                   json::readField(j, "travelTime", r.TravelTime)})
        if (!s) return fail("stored route is not a route: " + s.error().message());
    // Must follow the reads, since the names are looked up from the two codes.
    r.fillNames();
    return r;
}

}  // namespace tlk::game
