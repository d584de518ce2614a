/*
 * Keeps the installed chat service in a mutex-guarded slot and hands out shared pointers, so a
 * replaced service lives until its last holder lets go.
 */
#include "chat/chat_api.h"

#include <mutex>

namespace tlk::chat {

namespace {
std::mutex& serviceMutex() {
    static std::mutex mu;
    return mu;
}
std::shared_ptr<ChatService>& serviceSlot() {
    // Never freed, so no destructor empties the slot at exit.
    static std::shared_ptr<ChatService>& service = *new std::shared_ptr<ChatService>();
    return service;
}
}  // namespace

std::shared_ptr<ChatService> CurrentChatService() {
    std::lock_guard lock(serviceMutex());
    return serviceSlot();
}

void setChatService(std::shared_ptr<ChatService> service) {
    std::lock_guard lock(serviceMutex());
    serviceSlot() = std::move(service);
}

}  // namespace tlk::chat
