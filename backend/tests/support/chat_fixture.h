// The chat service over a started api layer on a recording network port, on
// a manual clock: what the chat tests share. sentLine reads a chat line back
// as it went out, its origin signature checked.
#pragma once

#include "base/clock.h"
#include "chat/chat_service.h"
#include "p2p/api_layer_service.h"
#include "p2p/msg/codec.h"
#include "p2p/msg/origin_signature.h"
#include "support/fake_network_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace tlk::test {

class ChatFixture : public ::testing::Test {
protected:
    static constexpr int64_t kNow = 1'765'800'000;

    void SetUp() override {
        p2p::ApiLayerOptions options;
        options.clock = clock;
        options.idleSleep = std::chrono::milliseconds(2);
        api = std::make_shared<p2p::apiLayerService>(port, options);
        ASSERT_TRUE(api->Start(testConfiguration(key)));
        chat = std::make_shared<chat::chatService>(api, clock);
    }
    void TearDown() override { api->ShutDown(); }

    // The i-th message sent, read as a chat line signed by key.
    p2p::Chat sentLine(std::size_t i) {
        const auto payload = port.sent().at(i).message.Payload;
        p2p::msg::OriginVerifier v;
        auto len = v.verify(payload, peerIdOf(key).bytes(), kNow);
        EXPECT_TRUE(len) << (len ? "" : len.error().message());
        p2p::Chat line;
        EXPECT_TRUE(p2p::msg::decodeBody(std::span(payload).subspan(1, len.value_or(1) - 1), line));
        return line;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
    netstack::PrivateKey key = ed25519TestKey(1);
    FakeNetworkPort port;
    std::shared_ptr<p2p::apiLayerService> api;
    std::shared_ptr<chat::chatService> chat;
};

}  // namespace tlk::test
