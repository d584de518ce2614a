// What the event poll asks of the chat service: the chat messages received
// since the last call, as events.
//
// The chat service implements ChatService and installs it with
// setChatService at start-up; until then CurrentChatService() is null and the
// poll sees no chat. Any thread may call these.
#pragma once

#include <memory>
#include <vector>

#include "events/events.h"

namespace tlk::chat {

class ChatService {
public:
    virtual ~ChatService() = default;

    // Takes every waiting message without waiting, keeps those of this
    // service's filter, in arrival order; empty when none.
    virtual std::vector<events::ChatEvent> GetIncomingChatMessagesAsEvents() = 0;
};

std::shared_ptr<ChatService> CurrentChatService();
void setChatService(std::shared_ptr<ChatService> service);

}  // namespace tlk::chat
