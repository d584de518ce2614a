// What the game asks of the chat service: the chat messages received since
// the last call, as events (the event poll); sending a message and choosing
// the room (the chat exports).
//
// The chat service implements ChatService and installs it with
// setChatService at start-up; until then CurrentChatService() is null and the
// poll sees no chat. Any thread may call these.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "events/events.h"

namespace tlk::chat {

class ChatService {
public:
    virtual ~ChatService() = default;

    // Takes every waiting message without waiting, keeps those of this
    // service's filter, in arrival order; empty when none.
    virtual std::vector<events::ChatEvent> GetIncomingChatMessagesAsEvents() = 0;

    // Replaces emoji short codes in the message, addresses it to the current
    // room under userName and queues it for the peers; the text as sent.
    virtual std::string SendChatMessage(const std::string& userName, const std::string& message) = 0;

    // The room goes unchanged with every sent message; in lower case it is
    // the filter of incoming ones.
    virtual void SetRoom(const std::string& room) = 0;
};

std::shared_ptr<ChatService> CurrentChatService();
void setChatService(std::shared_ptr<ChatService> service);

}  // namespace tlk::chat
