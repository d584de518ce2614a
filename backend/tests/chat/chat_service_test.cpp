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

// Names and lines as peers send them, through the receive path: a name is
// cut to 256 bytes and a line to 4,096, each at a character boundary; a
// name's line and paragraph separators and direction controls are replaced
// as control characters are, while a line keeps its own.
TEST_F(ChatServiceTest, PeersNamesAndLinesArriveCutAndNamesWithoutSeparatorsOrDirectionControls) {
    const std::string euro = "\xe2\x82\xac";      // 3 bytes
    const std::string fish = "\xf0\x9f\x90\x9f";  // 4 bytes
    const struct {
        const char* what;
        std::string name, text;
        std::string shownName, shownText;
    } cases[] = {
        {"a name of 300 bytes", repeat("n", 300), "hi", repeat("n", 256), "hi"},
        {"a name of 20,000 bytes", repeat("n", 20'000), "hi", repeat("n", 256), "hi"},
        {"a line of 5,015 bytes", "ann", repeat("x", 5015), "ann", repeat("x", 4096)},
        {"a name cut inside a character", "ab" + repeat(euro, 100), "hi", "ab" + repeat(euro, 84), "hi"},
        {"a line cut inside a character", "ann", "x" + repeat(fish, 1300), "ann", "x" + repeat(fish, 1023)},
        {"a line separator in a name", "Mal\u2028lory", "hi", "Mal?lory", "hi"},
        {"a paragraph separator in a name", "Mal\u2029lory", "hi", "Mal?lory", "hi"},
        {"a right-to-left override in a name", "\u202Eevil", "hi", "?evil", "hi"},
        {"every other direction control in a name",
         "a\u061Cb\u200Ec\u200Fd\u202Ae\u202Bf\u202Cg\u202Dh\u2066i\u2067j\u2068k\u2069l", "hi",
         "a?b?c?d?e?f?g?h?i?j?k?l", "hi"},
        {"a line keeps its separators and direction controls", "ann", "\u202Eahoy\u2028\u2066mate\u2069",
         "ann", "\u202Eahoy\u2028\u2066mate\u2069"},
        {"printable neighbours stay", "\u2027\u202F\u2070", "hi", "\u2027\u202F\u2070", "hi"},
    };
    chat->SetRoom("Deck");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        receive("Deck", c.name, c.text);
        const auto events = chat->GetIncomingChatMessagesAsEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].Username, c.shownName);
        EXPECT_EQ(events[0].Message, c.shownText);
    }
}

}  // namespace
}  // namespace tlk::chat
