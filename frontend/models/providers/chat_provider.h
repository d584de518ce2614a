// The chat state: the kept messages, each user name's colour, and the small
// values the chat page keeps while it is minimised (unsent text, room text,
// scroll offset, unread count). The polling handler adds every chat line of
// a snapshot here; the chat page adds the player's own messages.
//
// Every change publishes a new list object, oldest message first; at most
// the last 1,000 messages are kept. Colours are never forgotten.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "models/providers/chat_flags.h"
#include "observable.h"

#include <QColor>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tlk::models::providers::chat_provider {

struct Message {
    QString user;
    QString content;
    bool isOutgoing = false;  // sent by this player from the chat page
    QDateTime time;           // local time
    // An own message sent while no other player was connected: the backend
    // queues it, but it reached nobody.
    bool undelivered = false;
};

struct ChatUserColor {
    QString user;  // compared exactly, case included
    QColor color;
};

// Red, black, green, purple, blue, deep orange, green accent.
const std::array<QColor, 7>& chatColors();

class ChatUserNotifier : public frontend::Observable<std::shared_ptr<const std::vector<ChatUserColor>>> {
public:
    // Each new colour is drawn by a generator seeded from this clock
    // (milliseconds since the epoch; the wall clock unless a test injects one).
    using SeedClock = std::function<std::int64_t()>;

    ChatUserNotifier();

    // Gives a user name without a colour one; a known name changes nothing.
    void addUserColor(const QString& user);
    // The colour of a user name, or none when it has not been seen.
    std::optional<QColor> colorOf(const QString& user) const;

    void setSeedClock(SeedClock clock) { seedClock_ = std::move(clock); }

private:
    SeedClock seedClock_;
};

class ChatMessageNotifier : public frontend::Observable<std::shared_ptr<const std::vector<Message>>> {
public:
    static constexpr std::size_t kMaxMessages = 1000;

    explicit ChatMessageNotifier(frontend::GlobalStateContainer& container);

    // Colours the user, raises the new-message flag while the chat is
    // minimised and the unread count for an incoming message, then publishes
    // the list with the message appended (its last 1,000).
    void addMessage(Message message);
    void clearAllMessages();

private:
    frontend::GlobalStateContainer& container_;
};

inline const frontend::Provider<ChatMessageNotifier> chatMessageProvider{
    "chatMessageProvider", [](frontend::GlobalStateContainer& c) { return std::make_unique<ChatMessageNotifier>(c); }};
inline const frontend::Provider<ChatUserNotifier> chatUserProvider{"chatUserProvider",
                                                                   &frontend::makeDefault<ChatUserNotifier>};

using chat_flags::isInChatRoomProvider;
using chat_flags::newMsgFlagProvider;

// Incoming messages since the player last scrolled to the newest one.
inline const frontend::Provider<frontend::Observable<std::int64_t>> newMsgCount{
    "newMsgCount", &frontend::makeValue<std::int64_t, std::int64_t{0}>};
// The unsent text of the message input.
inline const frontend::Provider<frontend::Observable<std::optional<QString>>> newMsgTextProvider{
    "newMsgTextProvider", &frontend::makeDefault<frontend::Observable<std::optional<QString>>>};
// The text of the room input.
inline const frontend::Provider<frontend::Observable<std::optional<QString>>> chatRoomProvider{
    "chatRoomProvider", &frontend::makeDefault<frontend::Observable<std::optional<QString>>>};
// The message list's last scroll offset.
inline const frontend::Provider<frontend::Observable<std::optional<double>>> lastChatPositionProvider{
    "lastChatPositionProvider", &frontend::makeDefault<frontend::Observable<std::optional<double>>>};

}  // namespace tlk::models::providers::chat_provider
