/*
 * Answers boat and journey calls from two failure switches and a map of chain tails, and adds a
 * text line to a list for each action it accepts. Queries and refused actions leave no line.
 * Journeys travel as JSON text: they are parsed into a Journey, have their completeness recomputed
 * for a block height, and are written back in the same form. One mutex guards both the chain map
 * and the call list, and record takes it itself, so it must not be called with the mutex held.
 */
#include "support/fake_game_boats.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tlk::test {

using game::ChainTail;
using game::Journey;

namespace {
// Carried inside Journey::route to remember the start block between parsing and writing. A Journey
// whose route holds anything else makes the any_cast calls below throw.
struct Route {
    int64_t start = 0;
};
}  // namespace

void FakeBoatWorld::record(std::string line) {
    std::lock_guard g(mu_);
    calls_.push_back(std::move(line));
}

std::vector<std::string> FakeBoatWorld::calls() {
    std::lock_guard g(mu_);
    return calls_;
}

Result<std::string> FakeBoatWorld::AddNewVehicleWithDbConn(const std::string& city, game::GameTx&) {
    // Checked before anything is recorded or counted, so a refused boat leaves no trace and uses
    // up no number.
    if (failNewBoat) return fail("no room for a boat");
    record("new boat " + city);
    // Raised before it is used, so the first boat is named boat-1.
    ++newBoats;
    return "boat-" + std::to_string(newBoats);
}

Result<game::BoatTakeBack> FakeBoatWorld::TakeBackVehicleWithDbConn(const std::string& boat, game::GameTx&) {
    record("take back " + boat);
    return game::BoatTakeBack::Taken;
}
bool FakeBoatWorld::IsVehicleAtSea(const std::string&) { return false; }

void FakeBoatWorld::UpdateVehicleRepair(const std::string& boat, int64_t height) {
    record("repair step " + boat + " " + std::to_string(height));
}
Status FakeBoatWorld::CompleteVehicleRepair(const std::string& boat) {
    record("repair done " + boat);
    return {};
}
Status FakeBoatWorld::FixVehicleAnchoringPoints() {
    record("fix anchoring");
    return {};
}
Status FakeBoatWorld::DestroyVehicle(const std::string& boat) {
    record("destroy " + boat);
    return {};
}

std::string FakeBoatWorld::routeJson(const std::string& hash, int64_t start, int64_t arrival, int64_t done,
                                     const std::string& from, const std::string& to) {
    return nlohmann::json{{"hash", hash}, {"start", start}, {"arrival", arrival}, {"done", done},
                          {"from", from}, {"to", to}}
        .dump();
}

Result<Journey> FakeBoatWorld::RouteFromJson(const std::string& text) {
    // The last argument turns exceptions off; malformed text comes back as a discarded value and
    // is refused on the next line.
    auto j = nlohmann::json::parse(text, nullptr, false);
    // Only the arrival is required. The other fields fall back to an empty string or 0.
    if (j.is_discarded() || !j.is_object() || !j.contains("arrival")) return fail("bad route");
    Journey r;
    r.TransactionHash = j.value("hash", "");
    r.ExpectedArrivalTime = j.value("arrival", int64_t{0});
    r.DistanceDone = j.value("done", int64_t{0});
    r.StartName = j.value("from", "");
    r.DestinationName = j.value("to", "");
    r.route = Route{j.value("start", int64_t{0})};
    return r;
}

int64_t FakeBoatWorld::UpdateRouteCompleteness(Journey& journey, int64_t height) {
    const int64_t start = std::any_cast<Route>(journey.route).start;
    // At least 1, so a journey whose arrival equals its start does not divide by zero.
    const int64_t span = std::max<int64_t>(journey.ExpectedArrivalTime - start, 1);
    // With start 100 and arrival 200, height 150 gives 50, height 90 gives -10 and is raised to 0,
    // and height 250 gives 150 and is cut to 100. The integer division drops fractions.
    journey.DistanceDone = std::clamp<int64_t>(100 * (height - start) / span, 0, 100);
    return journey.DistanceDone;
}

std::string FakeBoatWorld::RouteToJson(const Journey& j) {
    return routeJson(j.TransactionHash, std::any_cast<Route>(j.route).start, j.ExpectedArrivalTime, j.DistanceDone,
                     j.StartName, j.DestinationName);
}

Status FakeBoatWorld::Dock(const std::string& boat, const ChainTail& tail) {
    if (failDock) return fail("dock refused");
    record("dock " + boat + " hp=" + std::to_string(tail.HealthPoints));
    return {};
}

Status FakeBoatWorld::DockWithNoPdbEntry(const std::string& boat, const Journey&) {
    if (failDock) return fail("dock refused");
    record("dock without entry " + boat);
    return {};
}

Result<ChainTail> FakeBoatWorld::EntryFromVehicle(const std::string& boat, const Journey&) {
    ChainTail t;
    t.HealthPoints = 9;
    t.entry = boat;
    return t;
}

// There are three outcomes: an unknown hash is an error, a chain without an entry is a success
// holding an empty optional, and otherwise the tail carries the stored health.
Result<std::optional<ChainTail>> FakeBoatWorld::LastChainEntry(const std::string& hash) {
    std::lock_guard g(mu_);
    auto it = chains_.find(hash);
    if (it == chains_.end()) return fail("no chain for " + hash);
    if (!it->second) return std::optional<ChainTail>();
    ChainTail t;
    t.HealthPoints = *it->second;
    return std::optional<ChainTail>(t);
}

bool FakeBoatWorld::HasChain(const std::string& hash) {
    std::lock_guard g(mu_);
    return chains_.count(hash) != 0;
}

Status FakeBoatWorld::AddBoatEntryAfterRestart(const std::string& hash, const ChainTail&) {
    record("pdb add " + hash);
    // Called after record has let go of the mutex, because setChain locks it again. The passed
    // entry is not looked at; the health becomes 9, the same as EntryFromVehicle reports.
    setChain(hash, 9);
    return {};
}

void FakeBoatWorld::RemoveBoatEntry(const std::string& hash) {
    // Must come before the guard below, since record locks the same mutex.
    record("pdb remove " + hash);
    std::lock_guard g(mu_);
    chains_.erase(hash);
}

void FakeBoatWorld::AddSnackVehicleHalfWayThere(const std::string& label, const std::string& start,
                                                const std::string& destination) {
    record("halfway " + label + " " + start + " " + destination);
}

void FakeBoatWorld::AddSnackVehicleDocked(const std::string& label, const std::string& place) {
    record("docked " + label + " " + place);
}

// Passing nullopt still registers the hash: HasChain then says yes while LastChainEntry finds no
// tail.
void FakeBoatWorld::setChain(const std::string& hash, std::optional<int64_t> lastHealth) {
    std::lock_guard g(mu_);
    chains_[hash] = lastHealth;
}

}  // namespace tlk::test
