#include "chat/chat_service.h"

#include <chrono>

#include "log/log.h"
#include "tdb/models/wallet_records.h"
#include "utils/utils.h"

namespace tlk::chat {
namespace {

// The dispatcher drains the queue continuously; a queue still full after
// this long means the network has stopped, and the export must not hang.
constexpr std::chrono::seconds kSendWait{5};

// A room goes out with every chat line, which must fit one frame (so does
// the name, within the player name's bound).
constexpr std::size_t kMaxRoomBytes = 256;
static_assert(p2p::kMaxChatName == tdb::models::kMaxPlayerNameBytes);

// Outside text as the protobuf encoder wants it: valid UTF-8, cut to at most
// max bytes at a character boundary.
std::string validCut(const std::string& text, std::size_t max) {
    std::string out = utils::ValidUtf8(text);
    out.resize(utils::Utf8CutLength(out, max));
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

chatService::chatService(std::shared_ptr<p2p::ApiLayer> layer, std::shared_ptr<const Clock> clock)
    : layer_(std::move(layer)), clock_(std::move(clock)) {}

void chatService::SetFilter(const std::string& room) {
    std::string stored = validCut(room, kMaxRoomBytes);
    std::string storedLower = lower(stored);
    std::lock_guard lock(mu_);
    roomFilter_ = std::move(stored);
    roomFilterLower_ = std::move(storedLower);
}

std::vector<p2p::Chat> chatService::GetIncomingChatMessages() {
    std::string room;
    {
        std::lock_guard lock(mu_);
        room = roomFilterLower_;
    }
    std::vector<p2p::Chat> kept;
    while (auto line = layer_->Queues().EventChatInChannel.tryTake())
        if (lower(line->Filter) == room) kept.push_back(std::move(*line));
    return kept;
}

std::vector<events::ChatEvent> chatService::GetIncomingChatMessagesAsEvents() {
    std::vector<events::ChatEvent> out;
    for (const auto& line : GetIncomingChatMessages()) out.push_back(events::ChatEventFromChatMsg(line, *clock_));
    return out;
}

std::string chatService::SendChatMessage(const std::string& userName, const std::string& message) {
    // Text that is not UTF-8 would make the encoder complain and a peer's
    // decoder refuse the line; the network cuts the text itself.
    std::string text = utils::EmojiDecorator(utils::ValidUtf8(message));
    p2p::Chat line;
    line.Base.SenderId = layer_->GetPeerID();
    {
        std::lock_guard lock(mu_);
        line.Filter = roomFilter_;
    }
    line.Username = validCut(userName, tdb::models::kMaxPlayerNameBytes);
    line.Message = text;
    if (!layer_->Queues().EventChatOutChannel.putFor(std::move(line), kSendWait))
        log::Error("The chat queue stays full; the line was not sent");
    return text;
}

}  // namespace tlk::chat
