// The boat exports: equipment slots (M71, M72), repairs (M73-M75) and the
// boat view (M87).
#include "app/envelope.h"
#include "app/game_export.h"
#include "game/boats.h"
#include "platform/json/writer.h"

using tlk::app::arg;
using tlk::app::gameExport;
using tlk::app::statusExport;
using tlk::game::GameEnv;

namespace {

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
        auto text = tlk::json::write(tlk::game::toJson(*v), tlk::json::Layout::Compact);
        return text ? *text : text.error().message();
    });
}
