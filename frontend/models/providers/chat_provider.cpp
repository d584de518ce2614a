#include "models/providers/chat_provider.h"

#include "models/providers/event_provider.h"

#include <QRandomGenerator>

namespace tlk::models::providers::chat_provider {

const std::array<QColor, 7>& chatColors() {
    static const std::array<QColor, 7> colors{QColor(0xF4, 0x43, 0x36), QColor(0x00, 0x00, 0x00),
                                              QColor(0x4C, 0xAF, 0x50), QColor(0x9C, 0x27, 0xB0),
                                              QColor(0x21, 0x96, 0xF3), QColor(0xFF, 0x57, 0x22),
                                              QColor(0x69, 0xF0, 0xAE)};
    return colors;
}

ChatUserNotifier::ChatUserNotifier()
    : Observable(std::make_shared<const std::vector<ChatUserColor>>()),
      seedClock_([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

std::optional<QColor> ChatUserNotifier::colorOf(const QString& user) const {
    for (const ChatUserColor& entry : *value())
        if (entry.user == user) return entry.color;
    return std::nullopt;
}

void ChatUserNotifier::addUserColor(const QString& user) {
    if (colorOf(user)) return;
    QRandomGenerator random(static_cast<quint64>(seedClock_()));
    auto list = std::make_shared<std::vector<ChatUserColor>>(*value());
    list->push_back({user, chatColors()[random.bounded(static_cast<quint32>(chatColors().size()))]});
    set(std::move(list));
}

ChatMessageNotifier::ChatMessageNotifier(frontend::GlobalStateContainer& container)
    : Observable(std::make_shared<const std::vector<Message>>()), container_(container) {}

void ChatMessageNotifier::addMessage(Message message) {
    container_.read(chatUserProvider).addUserColor(message.user);
    if (container_.read(event_provider::chatHiddenProvider).value()) container_.read(newMsgFlagProvider).set(true);
    if (!message.isOutgoing) {
        auto& count = container_.read(newMsgCount);
        count.set(count.value() + 1);
    }
    const std::vector<Message>& old = *value();
    // The oldest beyond the cap are left out of the copy rather than
    // published and then dropped.
    std::size_t keep = std::min(old.size(), kMaxMessages - 1);
    auto list = std::make_shared<std::vector<Message>>(old.end() - static_cast<std::ptrdiff_t>(keep), old.end());
    list->push_back(std::move(message));
    set(std::move(list));
}

void ChatMessageNotifier::clearAllMessages() { set(std::make_shared<const std::vector<Message>>()); }

}  // namespace tlk::models::providers::chat_provider
