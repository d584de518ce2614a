#include "chat/chat_service.h"

#include "log/log.h"
#include "p2p/api_layer_service.h"
#include "p2p/msg/codec.h"
#include "p2p/msg/origin_signature.h"
#include "support/chat_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace tlk::chat {
namespace {

class ChatServiceTest : public test::ChatFixture {
protected:
    // A signed chat broadcast from the other node.
    void receive(const std::string& filter, const std::string& user, const std::string& text) {
        p2p::Chat line{{0, test::peerIdOf(other).toString()}, filter, user, text};
        p2p::RawMessage m;
        m.SenderId = test::peerIdOf(other).bytes();
        m.IsBroadcast = true;
        m.Payload = *p2p::msg::encodePayload(line);
        ASSERT_TRUE(p2p::msg::appendOriginSignature(m.Payload, other, kNow));
        ASSERT_TRUE(port.deliver(m));
    }

    netstack::PrivateKey other = test::ed25519TestKey(2);
};

TEST_F(ChatServiceTest, RoomFilterIgnoresCaseAndDropsOtherRooms) {
    chat->SetRoom("Harbour");
    receive("HARBOUR", "ann", "ahoy");
    receive("harbor", "bob", "elsewhere");
    const auto events = chat->GetIncomingChatMessagesAsEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].EventName, "CHAT");
    EXPECT_EQ(events[0].EventTime, kNow);
    EXPECT_EQ(events[0].Username, "ann");
    EXPECT_EQ(events[0].Message, "ahoy");
    EXPECT_TRUE(chat->GetIncomingChatMessagesAsEvents().empty()) << "the other room's line is gone";
}

TEST_F(ChatServiceTest, LongLineComesBackWholeAndGoesOutCut) {
    chat->SetRoom("Deck");
    const std::string text(5000, 'x');
    EXPECT_EQ(chat->SendChatMessage("ann", text), text);
    ASSERT_TRUE(port.waitForSent(1));
    const auto line = sentLine(0);
    EXPECT_EQ(line.Message, std::string(4096, 'x'));
    EXPECT_EQ(line.Filter, "Deck");
    EXPECT_EQ(line.Username, "ann");
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Room, name and text go out as valid UTF-8 that fits a frame: the room is
// stored that way (cut at a character boundary), the name and text are made
// valid before the line is encoded.
TEST_F(ChatServiceTest, RoomNameAndTextGoOutAsValidUtf8ThatFitsAFrame) {
    struct Case {
        std::string room, name, text;
        std::string sentRoom, sentName, sentText;
    };
    const std::string longRoom = "x" + repeat("\xc3\xa4", 19'999) + "y";  // 40,000 bytes
    const std::string cutRoom = "x" + repeat("\xc3\xa4", 127);           // 255: the next one would split
    const std::vector<Case> cases = {
        {"Deck\xff\xfe", "ann\xed\xa0\x80", "ahoy\xc3\x28!", "Deck\uFFFD\uFFFD", "ann\uFFFD\uFFFD\uFFFD",
         "ahoy\uFFFD(!"},
        {longRoom, repeat("n", 300), "far", cutRoom, repeat("n", 256), "far"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        chat->SetRoom(c.room);
        EXPECT_EQ(chat->SendChatMessage(c.name, c.text), c.sentText);
        ASSERT_TRUE(port.waitForSent(i + 1));
        const auto line = sentLine(i);
        EXPECT_EQ(line.Filter, c.sentRoom);
        EXPECT_EQ(line.Username, c.sentName);
        EXPECT_EQ(line.Message, c.sentText);
    }
    // A line of the stored room comes in, however the peer spelt the cut room.
    receive(cutRoom, "bob", "here");
    EXPECT_EQ(chat->GetIncomingChatMessagesAsEvents().size(), 1u);
}

TEST_F(ChatServiceTest, EmptyNameOrTextIsNotSentButReported) {
    EXPECT_EQ(chat->SendChatMessage("", "hello"), "hello");
    EXPECT_EQ(chat->SendChatMessage("ann", ""), "");
    chat->SendChatMessage("ann", "last");  // the queue is in order: once this went, the others were handled
    ASSERT_TRUE(port.waitForSent(1));
    EXPECT_EQ(sentLine(0).Message, "last");
    EXPECT_EQ(port.sent().size(), 1u);
}

TEST_F(ChatServiceTest, ControlCharactersNeverReachTheLog) {
    log::SetLogLevel(log::kFine);
    test::LogCapture log;
    chat->SetRoom("r\x01");
    receive("r\x01", "a\x1b[2Jn\n", "x\ry\x7f");
    const auto text = log.text();
    // The name's control characters were replaced as it arrived; the log
    // drops what is left of the room's and the text's.
    EXPECT_NE(text.find("chat: a?[2Jn? r xy"), std::string::npos) << text;
    for (char c : {'\x01', '\x1b', '\r', '\x7f'}) EXPECT_EQ(text.find(c), std::string::npos) << int(c);
    const auto events = chat->GetIncomingChatMessagesAsEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Message, "x\ry\x7f") << "the event keeps the text";
}

}  // namespace
}  // namespace tlk::chat
