// The boat exports: equipment slots (M71, M72), repairs (M73-M75), journeys
// (M78, M98) and the boat view (M87).
#include "app/envelope.h"
#include "app/game_export.h"
#include "game/boats.h"
#include "game/journeys.h"
#include "game/pdb.h"
#include "platform/json/writer.h"

using tlk::app::arg;
using tlk::app::gameExport;
using tlk::app::statusExport;
using tlk::game::GameEnv;

namespace {

// Shared by M71 and M72, which differ only in the operation passed as op. The slot is parsed
// inside the body, so before start-up even a malformed slot answers the start-up text. Slot "2"
// reaches op as the number 2; "2.5" answers the parser's error and op is not called. Capturing by
// reference is sound because statusExport runs the body before it returns.
template <class Op>
char* slotExport(const char* name, Op op, const char* boat, const char* type, const char* slot, const char* code) {
    return statusExport(name, [&](GameEnv& env) -> tlk::Status {
        auto n = tlk::app::parseInt64(arg(slot));
        if (!n) return tlk::fail(n.error().message());
        return op(env, arg(boat), arg(type), *n, arg(code));
    });
}

}  // namespace

TLK_EXPORT char* M71(const char* boat, const char* type, const char* slot, const char* code) {
    return slotExport("M71", tlk::game::EquipVehicleSlot, boat, type, slot, code);
}

TLK_EXPORT char* M72(const char* boat, const char* type, const char* slot, const char* code) {
    return slotExport("M72", tlk::game::UnEquipVehicleSlot, boat, type, slot, code);
}

TLK_EXPORT char* M73(const char* boat) {
    return statusExport("M73", [b = arg(boat)](GameEnv& env) { return tlk::game::StartVehicleRepair(env, b); });
}

TLK_EXPORT char* M74(const char* boat) {
    // Uses gameExport since success answers the price as JSON; statusExport could only say "OK". A
    // failure answers bare error text.
    return gameExport("M74", std::string(tlk::app::kStartupNotCompleted), [b = arg(boat)](GameEnv& env) {
        auto price = tlk::game::GetPriceForVehicleRepair(env, b);
        return price ? tlk::game::toJson(*price) : price.error().message();
    });
}

TLK_EXPORT char* M75(const char* boat) {
    return statusExport("M75", [b = arg(boat)](GameEnv& env) { return tlk::game::StartPaidVehicleRepair(env, b); });
}

TLK_EXPORT char* M87(const char* boat) {
    return gameExport("M87", std::string(tlk::app::kStartupNotCompleted), [b = arg(boat)](GameEnv& env) {
        auto v = tlk::game::LoadVehicleByCode(env, b);
        if (!v) return v.error().message();
        // Encoding can fail after the boat has loaded, so this step has its own error answer.
        auto text = tlk::json::write(tlk::game::toJson(*v), tlk::json::Layout::Compact);
        return text ? *text : text.error().message();
    });
}

TLK_EXPORT char* M78(const char* boat, const char* destination) {
    return statusExport("M78", [b = arg(boat), d = arg(destination)](GameEnv& env) -> tlk::Status {
        auto route = tlk::game::StartVehicleJourney(env, tlk::game::GameDb(), b, d);
        // Only the outcome matters here: the route is dropped and success answers "OK".
        if (!route) return tlk::fail(route.error());
        return {};
    });
}

TLK_EXPORT char* M98(const char* mode, const char* group) {
    // Mode and group are passed on as received, a null one as empty text; StartVehiclesJourney's
    // status alone decides the answer.
    return statusExport("M98", [m = arg(mode), g = arg(group)](GameEnv& env) {
        return tlk::game::StartVehiclesJourney(env, tlk::game::GameDb(), m, g);
    });
}
