// The world exports: home city (M55, M56), the world view and its change flag
// (M57, M58), city, facility and boat options (M59-M61), facilities and their
// work (M62-M66, M69, M70), ecosystem (M76, M77), a player setting (M79) and
// the profession (M80) and the news feed (M81).
#include "app/envelope.h"
#include "app/game_export.h"
#include "game/facilities.h"
#include "game/news_feed.h"
#include "game/work_facility.h"
#include "game/work_items.h"
#include "game/world_service.h"
#include "tdb/maps/inventory_map.h"
#include "utils/quoted.h"

using tlk::app::arg;
using tlk::app::gameExport;
using tlk::app::statusExport;
using tlk::game::GameEnv;

namespace {

// Serves M57 and M79 twice: as the second argument to gameExport and as their own negative answer.
constexpr const char* kFalse = "FALSE";
constexpr const char* kNull = "null";

// A missing list and an empty one both become "null", so the caller of M65 or M66 has one form of
// "nothing available" to handle and does not get "[]" from here.
std::string listOrNull(const std::optional<std::vector<tlk::game::AvailableFacilityWorkItems>>& items) {
    if (!items || items->empty()) return kNull;
    return tlk::game::toJson(*items);
}

}  // namespace

TLK_EXPORT char* M55(const char* city) {
    // The capture runs arg before statusExport is called, so the lambda works on the converted
    // text and not on the raw pointer. The other exports with parameters follow the same pattern.
    return statusExport("M55", [c = arg(city)](GameEnv&) { return tlk::game::SetHomeCity(c); });
}

TLK_EXPORT char* M56() {
    return gameExport("M56", "", [](GameEnv&) { return tlk::tdb::maps::InvLocationMap().GetDefaultLocation().Code; });
}

TLK_EXPORT char* M57() {
    return gameExport("M57", kFalse, [](GameEnv&) -> std::string {
        return tlk::game::GameService().IsDirty() ? "TRUE" : kFalse;
    });
}

TLK_EXPORT char* M58() {
    return gameExport("M58", "", [](GameEnv& env) -> std::string {
        // When no text comes back, the answer is the empty string, the same value given to
        // gameExport above; the reason is not reported here.
        auto text = tlk::game::GameService().GetWorldJson(env);
        return text ? *text : "";
    });
}

TLK_EXPORT char* M59(const char* city) {
    return gameExport("M59", kNull, [c = arg(city)](GameEnv& env) {
        return tlk::game::toJson(tlk::game::GetCityOptions(env, c));
    });
}

TLK_EXPORT char* M60(const char* city, const char* type) {
    return gameExport("M60", kNull, [c = arg(city), t = arg(type)](GameEnv& env) {
        return tlk::game::toJson(tlk::game::GetFacilityOptions(env, c, t));
    });
}

TLK_EXPORT char* M61(const char* boat) {
    return gameExport("M61", kNull, [b = arg(boat)](GameEnv& env) {
        return tlk::game::toJson(tlk::game::GetVehicleOptions(env, b));
    });
}

TLK_EXPORT char* M62(const char* city, const char* type) {
    return statusExport("M62", [c = arg(city), t = arg(type)](GameEnv& env) { return tlk::game::AddFacility(env, c, t); });
}

TLK_EXPORT char* M63(const char* city, const char* type) {
    return statusExport("M63", [c = arg(city), t = arg(type)](GameEnv& env) {
        return tlk::game::UpgradeFacility(env, c, t);
    });
}

TLK_EXPORT char* M64(const char* city, const char* type) {
    return statusExport("M64", [c = arg(city), t = arg(type)](GameEnv& env) {
        return tlk::game::DismantleFacility(env, c, t);
    });
}

TLK_EXPORT char* M65(const char* city) {
    return gameExport("M65", kNull, [c = arg(city)](GameEnv& env) {
        return listOrNull(tlk::game::GGetAvailableResearchItems(env, c));
    });
}

TLK_EXPORT char* M66(const char* city) {
    return gameExport("M66", kNull, [c = arg(city)](GameEnv& env) {
        return listOrNull(tlk::game::GetAvailableFactoryItems(env, c));
    });
}

TLK_EXPORT char* M69(const char* city, const char* item) {
    // The lambda names tlk::Status as its return type because fail yields a std::unexpected while
    // the two start calls yield a status; deduction could not reconcile them. M76 and M80 do the
    // same.
    return statusExport("M69", [c = arg(city), i = arg(item)](GameEnv& env) -> tlk::Status {
        // The item is looked up before any work starts, since its Obtained value picks the
        // facility. An unknown code fails here with the code quoted in the message.
        auto asset = env.AssetType(i);
        if (!asset) return tlk::fail("unknown work item:" + tlk::utils::Quoted(i));
        // The fishing boat is matched by its code, so it goes to the factory whatever its Obtained
        // says. Each other known item whose Obtained is not exactly "factory" goes on to research.
        if (asset->Obtained == "factory" || i == tlk::game::kFishingBoat) return tlk::game::StartFactoryWork(env, c, i);
        return tlk::game::StartResearchWork(env, c, i);
    });
}

TLK_EXPORT char* M70(const char* city, const char* type) {
    // Unlike the item of M69, the second text is not checked here; CancelWork receives it as it
    // came.
    return statusExport("M70", [c = arg(city), t = arg(type)](GameEnv& env) { return tlk::game::CancelWork(env, c, t); });
}

TLK_EXPORT char* M76(const char* ecoSystem) {
    return statusExport("M76", [e = arg(ecoSystem)](GameEnv&) -> tlk::Status {
        // Text that does not parse as a number fails before SetEcoSystem is reached, so the
        // current setting stays. Only the message is passed on, in a new error.
        auto n = tlk::app::parseInt64(e);
        if (!n) return tlk::fail(n.error().message());
        return tlk::game::SetEcoSystem(*n);
    });
}

TLK_EXPORT char* M77() {
    return gameExport("M77", "", [](GameEnv&) { return std::to_string(tlk::game::GetEcoSystem()); });
}

TLK_EXPORT char* M79(const char* first, const char* second) {
    // The two parts form one key: "a" and "b" look up "a_b".
    return gameExport("M79", kFalse, [key = arg(first) + "_" + arg(second)](GameEnv& env) -> std::string {
        // This tests for presence, not for truth: a stored "0" or "FALSE" also answers "TRUE", and
        // only an empty value answers "FALSE".
        return env.GetConfiguration(key).empty() ? kFalse : "TRUE";
    });
}

TLK_EXPORT char* M80(const char* profession) {
    return statusExport("M80", [p = arg(profession)](GameEnv& env) -> tlk::Status {
        // The match is exact and case-sensitive, so "pirate" ends in the error below and changes
        // nothing.
        if (p == "FISHERMAN") return tlk::game::PlayAsFisherman(env);
        if (p == "PIRATE") return tlk::game::PlayAsPirate(env);
        return tlk::fail("Unknown player profession:" + tlk::utils::Quoted(p));
    });
}

TLK_EXPORT char* M81() {
    return gameExport("M81", kNull, [](GameEnv& env) { return tlk::game::NewsFeedSvc().GetNewsFeedAsJson(env); });
}
