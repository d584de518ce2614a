// The fight exports: a fight's record (M16), its spoils (M97) and closing it
// (M96).
#include "app/game_export.h"
#include "game/pdb.h"
#include "platform/json/writer.h"

using tlk::app::arg;
using tlk::app::gameExport;
using tlk::app::statusExport;
using tlk::game::GameEnv;

TLK_EXPORT char* M16(const char* key) {
    // The empty text is the "no such fight" answer; before start-up too.
    return gameExport("M16", "", [k = arg(key)](GameEnv&) -> std::string {
        auto fight = tlk::game::GameDb().GetFightEntry(k);
        if (!fight) return "";
        auto text = tlk::json::write(tlk::game::toJson(*fight), tlk::json::Layout::Compact);
        return text ? *text : text.error().message();
    });
}

TLK_EXPORT char* M96(const char* key) {
    return statusExport("M96", [k = arg(key)](GameEnv& env) { return tlk::game::GameDb().FinishCombat(env, k); });
}

TLK_EXPORT char* M97(const char* key) {
    return gameExport("M97", std::string(tlk::app::kStartupNotCompleted), [k = arg(key)](GameEnv& env) {
        auto spoils = tlk::game::GameDb().GetFightSpoils(env, k);
        if (!spoils) return spoils.error().message();
        auto text = tlk::json::write(tlk::game::toJson(*spoils), tlk::json::Layout::Compact);
        return text ? *text : text.error().message();
    });
}
