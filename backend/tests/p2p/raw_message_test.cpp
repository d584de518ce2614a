// Peer frames byte for byte: goldens for floods, direct sends and forwards
// with every push prefix, message ids against an independent Hash160, round
// trips, and the parser's verdict on frames our senders never write.
#include "p2p/raw_message.h"

#include "platform/crypto/hash.h"
#include "support/golden.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace tlk::p2p {
namespace {
namespace raw_message_test {

// A malformed string is recorded as a failure but does not stop the test, because ASSERT macros
// need a function that returns void; the caller then goes on with whatever out holds.
std::vector<uint8_t> unhex(const std::string& h) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(crypto::fromHex(h, out)) << h;
    return out;
}

// The oracle's payload: a type byte, then a fixed pattern.
std::vector<uint8_t> payload(std::size_t n) {
    // For n = 10 the bytes run 04, 26, 45 and so on to ff at i = 8, then wrap to 1e at i = 9 (286
    // & 0xff). n = 0 gives an empty payload without the type byte.
    std::vector<uint8_t> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = i == 0 ? 0x04 : static_cast<uint8_t>((i * 31 + 7) & 0xff);
    return p;
}

// The file is read again on each call. A missing or malformed file makes parse throw, which gtest
// reports as a failure of the calling test.
nlohmann::json oracle() {
    std::ifstream in(test::sourceDir() / "backend/tests/p2p/vectors/frame_ids.json");
    return nlohmann::json::parse(in);
}

// MessageHash is left unset and IsNew is set, so the id has to come from the message's own sender
// and payload.
RawMessage newMessage(const std::vector<uint8_t>& sender, std::vector<uint8_t> body) {
    RawMessage m;
    m.SenderId = sender;
    m.Payload = std::move(body);
    m.IsNew = true;
    return m;
}

// A body from explicit pushes, for frames our builder would not write.
std::vector<uint8_t> pushes(const std::vector<std::vector<uint8_t>>& elements) {
    std::vector<uint8_t> body;
    for (const auto& e : elements) {
        // The size doubles as the push opcode, which holds for elements of 1 to 75 bytes. From 76
        // (0x4c) on, the byte would read as a prefix that announces a separate length.
        body.push_back(static_cast<uint8_t>(e.size()));
        body.insert(body.end(), e.begin(), e.end());
    }
    return body;
}

TEST(RawMessage, IdsAgreeWithIndependentHash160) {
    for (const auto& row : oracle()) {
        auto m = newMessage(unhex(row["sender"]), payload(row["payloadLength"]));
        EXPECT_EQ(crypto::toHex(m.GetMessageHash()), row["id"].get<std::string>());
        EXPECT_EQ(m.GetMessageHashAsString(), row["id"].get<std::string>());
    }
}

TEST(RawMessage, FramesMatchGoldensAndRoundTrip) {
    std::string produced;
    for (const auto& row : oracle()) {
        const auto sender = unhex(row["sender"]);
        struct Case {
            const char* name;
            bool broadcast;
            int height;
        };
        // Height 30 differs from the default, so a forward shows that the height written is the
        // message's own.
        for (const Case c : {Case{"new broadcast", true, kDefaultBroadcastHeight}, Case{"direct", false, kDefaultBroadcastHeight},
                             Case{"forward", true, 30}}) {
            auto m = newMessage(sender, payload(row["payloadLength"]));
            m.MessageType = 0;
            m.IsBroadcast = c.broadcast;
            m.BroadcastHeight = c.height;
            auto frame = m.ToByteArray();
            ASSERT_TRUE(frame) << frame.error().message();
            // The text of all rows and cases gathers in one string, so the order of both loops is
            // part of the golden file.
            produced += std::string(c.name) + " id" + std::to_string(sender.size()) + " payload" +
                        std::to_string(m.Payload.size()) + " " + crypto::toHex(*frame) + "\n";

            // Length, then kind, sender, flag and height as the layout says.
            const std::size_t bodyLen = (*frame)[0] | ((*frame)[1] << 8);
            ASSERT_EQ(bodyLen + 2, frame->size());
            // Skips the two length bytes, then takes 3 for the kind push, 1 for the sender's push
            // byte, the sender itself, and 6 for the flag and height pushes of 3 bytes each. A
            // 34-byte sender gives a head of 44 bytes.
            std::vector<uint8_t> head(frame->begin() + 2, frame->begin() + 2 + 3 + 1 + sender.size() + 6);
            std::vector<uint8_t> want{0x02, 0x00, 0x00, static_cast<uint8_t>(sender.size())};
            want.insert(want.end(), sender.begin(), sender.end());
            // The byte orders differ: the flag has its value in the second byte, while the height
            // goes low byte first, so 30 is written as 1e 00.
            want.insert(want.end(), {0x02, 0x00, static_cast<uint8_t>(c.broadcast ? 1 : 0), 0x02,
                                     static_cast<uint8_t>(c.height & 0xff), static_cast<uint8_t>(c.height >> 8)});
            EXPECT_EQ(head, want) << c.name;

            // The parser takes the body alone, so the two length bytes are cut off first.
            auto back = RawMessageFromByteArray(std::span(*frame).subspan(2));
            ASSERT_TRUE(back) << back.error().message();
            EXPECT_EQ(back->MessageType, m.MessageType);
            EXPECT_EQ(back->SenderId, m.SenderId);
            EXPECT_EQ(back->IsBroadcast, m.IsBroadcast);
            EXPECT_EQ(back->BroadcastHeight, m.BroadcastHeight);
            EXPECT_EQ(back->Payload, m.Payload);
            // The test never sets m's id, so this also shows that ToByteArray stores the id it put
            // into the frame.
            EXPECT_EQ(back->MessageHash, m.MessageHash);
            EXPECT_FALSE(back->IsNew);
        }
    }
    EXPECT_EQ(produced, test::golden("backend/tests/p2p/vectors/frames.txt", produced));
    // All three push prefixes appear: one byte, 4c, 4d.
    EXPECT_NE(produced.find("4c50"), std::string::npos);
    // After 4d the length takes two bytes, low byte first: 2c 01 is 0x012c, or 300 bytes. In 4c50
    // above, the length is the single byte 0x50, or 80.
    EXPECT_NE(produced.find("4d2c01"), std::string::npos);
}

TEST(RawMessage, ParserVerdicts) {
    const auto sender = unhex(oracle()[0]["sender"]);
    const std::vector<uint8_t> body{0x04, 0x01, 0x02};
    const auto id = computeMessageId(body, sender);
    // The kind reads high byte first and gives 5; the height ff ff reads as a signed 16-bit number
    // and gives -1. The loop below expects both values from each frame that parses.
    const std::vector<uint8_t> kind{0x00, 0x05}, flag{0x00, 0x00}, height{0xff, 0xff};
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        std::string error;  // empty: parses
    };
    // The payload 07 is pushed as 01 07. Its id is computed over the same single byte, so the
    // frame passes the id check and tests just the push form.
    auto bare7 = pushes({kind, sender, flag, height, {0x07}, computeMessageId(std::vector<uint8_t>{0x07}, sender)});
    auto withOpcodes = pushes({kind, sender, flag, height, body, id});
    withOpcodes.insert(withOpcodes.begin(), {0x00, 0x51, 0x6a});  // non-push operations yield nothing
    // Each refused row departs from the six-element frame in one respect, except the last, where
    // 4d ff 7f announces 32767 bytes and one follows. Error texts are matched as substrings.
    const std::vector<Case> cases{
        {"six elements", pushes({kind, sender, flag, height, body, id}), ""},
        {"explicit one-byte push", bare7, ""},
        {"other opcodes skipped", withOpcodes, ""},
        {"five elements", pushes({kind, sender, flag, height, body}), "bad message to parse with total elements: 5"},
        {"seven elements", pushes({kind, sender, flag, height, body, id, id}),
         "bad message to parse with total elements: 7"},
        {"wrong id", pushes({kind, sender, flag, height, body, std::vector<uint8_t>(20, 0x11)}), "bad message id"},
        {"short id", pushes({kind, sender, flag, height, body, std::vector<uint8_t>(id.begin(), id.end() - 1)}),
         "bad message id"},
        {"short kind", pushes({{0x05}, sender, flag, height, body, id}), "two bytes"},
        {"sender not a peer id", pushes({kind, {0x01, 0x02, 0x03}, flag, height, body, id}), ""},
        {"push past the end", {0x4d, 0xff, 0x7f, 0x00}, "runs past the end"},
    };
    for (const auto& c : cases) {
        auto m = RawMessageFromByteArray(c.body);
        // This row has an empty error text, which would otherwise mean that it parses. It is
        // handled first, and just the refusal is required, whatever the message says.
        if (std::string(c.name) == "sender not a peer id") {
            EXPECT_FALSE(m) << c.name;
            continue;
        }
        if (c.error.empty()) {
            ASSERT_TRUE(m) << c.name << ": " << m.error().message();
            EXPECT_EQ(m->BroadcastHeight, -1) << c.name;
            EXPECT_EQ(m->MessageType, 5) << c.name;
        } else {
            ASSERT_FALSE(m) << c.name;
            EXPECT_NE(m.error().message().find(c.error), std::string::npos) << c.name << ": " << m.error().message();
        }
    }
    EXPECT_EQ(RawMessageFromByteArray(bare7)->Payload, std::vector<uint8_t>{0x07});
}

TEST(RawMessage, BodyTooLongForTheLengthFieldIsRefused) {
    const auto sender = unhex(oracle()[0]["sender"]);

    // The 68 bytes around the payload are 3 for the kind, 35 for a 34-byte sender with its push
    // byte, 3 for the flag, 3 for the height, 3 for the payload's 4d prefix and 21 for the id with
    // its push byte. The body then lands exactly on the limit.
    auto fits = newMessage(sender, payload(kMaxFrameBody - 68));
    auto frame = fits.ToByteArray();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), kMaxFrameBody + 2);
    // One payload byte more makes the body kMaxFrameBody + 1, the smallest size that must be
    // refused.
    auto over = newMessage(sender, payload(kMaxFrameBody - 67));
    auto refused = over.ToByteArray();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("too long"), std::string::npos);
}

// The first call to GetMessageHash settles the id, so a sender has to finish the payload before
// asking for it.
TEST(RawMessage, NewMessageKeepsItsFirstId) {
    auto m = newMessage({0x12, 0x20, 1}, {0x04, 0x09});
    const auto id = m.GetMessageHash();
    m.Payload.push_back(0x01);  // later edits do not move the id
    EXPECT_EQ(m.GetMessageHash(), id);
}

TEST(RawMessageDeathTest, ReceivedMessageWithoutIdEndsTheProcess) {
    // In this style gtest runs the test program anew for the dying statement instead of just
    // forking, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // IsNew keeps its default and no id is set. Such a message cannot answer with an id, and both
    // accessors must end the process rather than make one up.
    RawMessage m;
    m.SenderId = {0x12};
    EXPECT_DEATH(m.GetMessageHash(), "oooh, this message should have hash already");
    EXPECT_DEATH((void)m.GetMessageHashAsString(), "oooh, this message should have hash already");
}

}  // namespace raw_message_test
}  // namespace
}  // namespace tlk::p2p
