// The chat and player exports: send a chat message (M19), choose the room
// (M20), the player's id (M36) and achievements (M88).
#include "ach/achievement_service.h"
#include "app/envelope.h"
#include "app/game_export.h"
#include "chat/chat_api.h"
#include "p2p/api_layer.h"
#include "platform/json/writer.h"
#include "startup/startup.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/models/wallet_records.h"
#include "tdb/store.h"

#include <cstring>

using tlk::app::arg;
using tlk::app::gameExport;
using tlk::game::GameEnv;

namespace {

constexpr int64_t kErrChatWithoutNetwork = 12;

std::string chatFailure(const std::string& err) {
    tlk::log::Error(err);
    return tlk::app::failure(kErrChatWithoutNetwork, err).toJsonString();
}

}  // namespace

// The message goes out under the current player's own name: the name the
// caller passes is not trusted, so no one writes as another player. A name
// over start-up's bound is still refused, before anything is queued: a line
// under such a name would not fit its frame.
TLK_EXPORT char* M19(const char* message, const char* userName) {
    return tlk::app::runExport(
        "M19",
        [m = arg(message), nameBytes = userName ? std::strlen(userName) : 0]() -> std::string {
            auto env = tlk::app::startupCompleted() ? tlk::game::gameEnv() : nullptr;
            if (!env) return tlk::app::failure(kErrChatWithoutNetwork, std::string(tlk::app::kStartupNotCompleted)).toJsonString();
            if (nameBytes > tlk::tdb::models::kMaxPlayerNameBytes) {
                auto text = tlk::tdb::maps::AsString("ASendChatMessage_2");
                tlk::log::Error(text);
                return tlk::app::failure(kErrChatWithoutNetwork, text).toJsonString();
            }
            auto chat = tlk::chat::CurrentChatService();
            if (!tlk::p2p::CurrentApiLayer() || !chat) {
                auto text = tlk::tdb::maps::AsString("ASendChatMessage_1");
                tlk::log::Error(text);
                return tlk::app::failure(kErrChatWithoutNetwork, text).toJsonString();
            }
            auto player = tlk::tdb::CurrentPlayer();
            const std::string sent = chat->SendChatMessage(player ? player->Username : "", m);
            if (auto s = env->FireAchievement("wrote-something-in-a-chat"); !s)
                tlk::log::Error("Failed to fire achievement ach.WROTESOMETHINGINCHAT due to", s.error());
            return tlk::app::success(sent).toJsonString();
        },
        chatFailure);
}

// Always the empty success envelope: the room needs nothing started.
TLK_EXPORT char* M20(const char* room) {
    return tlk::app::runExport(
        "M20",
        [r = arg(room)] {
            if (auto chat = tlk::chat::CurrentChatService()) chat->SetRoom(r);
            return tlk::app::success().toJsonString();
        },
        chatFailure);
}

TLK_EXPORT char* M36() {
    return gameExport("M36", std::string(tlk::app::kStartupNotCompleted), [](GameEnv&) -> std::string {
        auto player = tlk::tdb::CurrentPlayer();
        return player ? std::to_string(player->ID) : std::string(tlk::app::kStartupNotCompleted);
    });
}

TLK_EXPORT char* M88() {
    return gameExport("M88", "null", [](GameEnv&) -> std::string {
        const auto items = tlk::ach::Service().GetPlayerAchivementView();
        if (items.empty()) return "null";
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& item : items) list.push_back(tlk::ach::toJson(item));
        auto text = tlk::json::write(list, tlk::json::Layout::Compact);
        return text ? *text : text.error().message();
    });
}
