// The chat service over an api layer: sends the player's lines into the peer
// network and hands received lines of the current room to the event poll.
// The api layer's Start makes one and installs it (setChatService).
//
// The room is kept as set and lower-cased, made valid UTF-8 and cut to 256
// bytes at a character boundary, since it goes out with every line. A
// received line is kept when its Filter, lower-cased, equals the room's lower
// case. Lines of other rooms are consumed and dropped. Any thread may call
// these; a poll racing SetRoom may see the old room once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "chat/chat_api.h"
#include "p2p/api_layer.h"

namespace tlk::chat {

class chatService final : public ChatService {
public:
    explicit chatService(std::shared_ptr<p2p::ApiLayer> layer, std::shared_ptr<const Clock> clock = systemClock());

    std::vector<p2p::Chat> GetIncomingChatMessages();
    std::vector<events::ChatEvent> GetIncomingChatMessagesAsEvents() override;
    // Queues the decorated line for the dispatcher and returns it whole; the
    // network cuts what it sends to 4,096 bytes. Name and text go out as
    // valid UTF-8, the name cut to 256 bytes.
    std::string SendChatMessage(const std::string& userName, const std::string& message) override;
    void SetFilter(const std::string& room);
    void SetRoom(const std::string& room) override { SetFilter(room); }

private:
    const std::shared_ptr<p2p::ApiLayer> layer_;
    const std::shared_ptr<const Clock> clock_;
    std::mutex mu_;
    std::string roomFilter_;
    std::string roomFilterLower_;
};

}  // namespace tlk::chat
