// The chat state: the last 1,000 messages, the unread count and the
// new-message flag, and one colour per user name.
#include "startup/startup_fixture.h"

#include "models/providers/chat_provider.h"
#include "models/providers/event_provider.h"

#include <QRandomGenerator>

#include <algorithm>

namespace tlk::test {
namespace {
namespace chat_state_test {

namespace chat = models::providers::chat_provider;
namespace ev = models::providers::event_provider;

// The two notifiers are references into the store, so the store has to be declared first: members
// are built in order of declaration. Each test gets its own store, hence no messages or colours
// from another.
class ChatState : public testing::Test {
protected:
    // The false marks the message as not sent by this user, which is what makes it count as
    // unread.
    chat::Message incoming(const QString& user, const QString& text) {
        return {user, text, false, QDateTime::fromMSecsSinceEpoch(0)};
    }

    frontend::GlobalStateContainer store;
    chat::ChatMessageNotifier& messages = store.read(chat::chatMessageProvider);
    chat::ChatUserNotifier& users = store.read(chat::chatUserProvider);
};

TEST_F(ChatState, TheThousandAndFirstMessageDropsTheOldest) {
    // Numbers the messages 0 to 1000, one more than the limit. Message 0 drops out, leaving 1 at
    // the front and 1000 at the back.
    for (int i = 0; i < 1001; ++i) messages.addMessage(incoming("mate", QString::number(i)));
    const auto& kept = *messages.value();
    ASSERT_EQ(kept.size(), 1000u);
    EXPECT_EQ(kept.front().content, "1");
    EXPECT_EQ(kept.back().content, "1000");
    // The unread count is not capped with the list: it counts the dropped message too.
    EXPECT_EQ(store.read(chat::newMsgCount).value(), 1001);

    messages.clearAllMessages();
    EXPECT_TRUE(messages.value()->empty());
    EXPECT_TRUE(users.colorOf("mate")) << "colours outlive the messages";
}

TEST_F(ChatState, OnlyIncomingMessagesCountAndTheFlagRisesOnlyWhileHidden) {
    messages.addMessage({"me", "hello", true, QDateTime::currentDateTime()});
    EXPECT_EQ(store.read(chat::newMsgCount).value(), 0);
    EXPECT_FALSE(store.read(chat::newMsgFlagProvider).value());

    messages.addMessage(incoming("mate", "ahoy"));
    EXPECT_EQ(store.read(chat::newMsgCount).value(), 1);
    EXPECT_FALSE(store.read(chat::newMsgFlagProvider).value());

    store.read(ev::chatHiddenProvider).set(true);
    // While the chat is hidden, even the user's own message raises the flag, but the unread count
    // stays at 1.
    messages.addMessage({"me", "still here", true, QDateTime::currentDateTime()});
    EXPECT_TRUE(store.read(chat::newMsgFlagProvider).value());
    EXPECT_EQ(store.read(chat::newMsgCount).value(), 1);
}

TEST_F(ChatState, AUserKeepsTheirColourAndAnotherCaseGetsItsOwn) {
    // Seeds whose first draws pick different colours.
    std::int64_t seed = 0;
    // The lambda reads seed by reference, so assigning to it later changes the seed used for the
    // next new user.
    users.setSeedClock([&seed] { return seed; });
    messages.addMessage(incoming("mate", "ahoy"));
    const QColor first = *users.colorOf("mate");
    EXPECT_NE(std::find(chat::chatColors().begin(), chat::chatColors().end(), first), chat::chatColors().end());

    // Looks for a seed whose first draw from the seven colours differs from the first one, leaving
    // it in seed when the loop breaks. This repeats the draw that the notifier is expected to
    // make, so the two must stay in step or the last check loses its basis.
    for (seed = 1; seed < 50; ++seed) {
        QRandomGenerator draw(static_cast<quint64>(seed));
        if (chat::chatColors()[draw.bounded(7u)] != first) break;
    }
    messages.addMessage(incoming("mate", "again"));
    // The seed now leads to another colour, so an unchanged result shows that a known user is not
    // drawn again.
    EXPECT_EQ(*users.colorOf("mate"), first);
    messages.addMessage(incoming("Mate", "shouting"));
    // Names are compared with case, so "Mate" is a second user, appended after "mate".
    ASSERT_EQ(users.value()->size(), 2u);
    EXPECT_EQ(users.value()->at(1).user, "Mate");
    EXPECT_NE(*users.colorOf("Mate"), first);
}

}  // namespace chat_state_test
}  // namespace
}  // namespace tlk::test
