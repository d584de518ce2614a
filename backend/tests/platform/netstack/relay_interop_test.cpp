// Circuit relay v2 interop with js-libp2p on 127.0.0.1: a JS relay joins two
// nodes of ours that accept no inbound connections, and our relay joins two
// JS nodes, each dialling from an address of its own. A missing node or
// package fails the suite; it never skips.
#include "platform/netstack/identify.h"

#include "js_node.h"
#include "net_harness.h"
#include "relay_harness.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

namespace tlk::netstack {
namespace {
namespace relay_interop_test {

using namespace test;

bool isEvent(const nlohmann::json& e, const char* name) { return e.value("event", "") == name; }

TEST(RelayInterop, AJsRelayJoinsTwoOfOurHiddenNodes) {
    JsNode js;
    auto err = js.start({"--relay"});
    ASSERT_FALSE(err) << *err;
    const auto relay = PeerId::parse(js.peerId());
    ASSERT_TRUE(relay);
    const std::vector<Multiaddr> relayAddrs{*Multiaddr::parse(js.address())};

    Hidden a(0), b(1);
    ASSERT_TRUE(a.host->connect(*relay, relayAddrs));
    ASSERT_TRUE(b.host->connect(*relay, relayAddrs));
    auto slot = b.client.reserve(*relay);
    ASSERT_TRUE(slot) << slot.error().message();
    ASSERT_FALSE(slot->circuitAddrs.empty());

    // The JS relay names no source address: b counts the connection at
    // the pair of relay and peer.
    std::mutex seenMu;
    std::optional<CountingAddress> counted;
    b.host->addConnectionObserver([&](const ConnectionInfo& c) {
        std::lock_guard lock(seenMu);
        if (c.relayed) counted = c.countingAddress;
    });
    ASSERT_TRUE(a.host->connect(b.host->id(), slot->circuitAddrs));
    auto answer = exchange(*a.host, b.host->id(), Bytes{'h', 'i'});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, (Bytes{'h', 'i', '!'}));
    EXPECT_TRUE(b.relayedIn);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(seenMu);
        return counted.has_value();
    }));
    std::lock_guard lock(seenMu);
    EXPECT_EQ(*counted, (CountingAddress{std::nullopt, *relay, a.host->id()}));
}

TEST(RelayInterop, OurRelayJoinsTwoJsNodes) {
    Relay relay;
    IdentifyService identify(*relay.host, IdentifyService::Options{});
    const std::string relayAddr = relay.addrs().front().toString() + "/p2p/" + relay.host->id().toString();

    JsNode target, sender;
    auto err = target.start({"--listen-relay", relayAddr, "--dial-from", "127.0.0.81"});
    ASSERT_FALSE(err) << *err;
    auto reserved = target.waitFor([](const nlohmann::json& e) { return isEvent(e, "reserved"); });
    ASSERT_TRUE(reserved);
    EXPECT_EQ(relay.hop.reservationCount(), 1u);
    const auto targetId = *PeerId::parse(target.peerId());
    ASSERT_TRUE(relay.host->remoteEndpoint(targetId));
    EXPECT_EQ(relay.host->remoteEndpoint(targetId)->address().to_string(), "127.0.0.81");
    const std::string circuit = relayAddr + "/p2p-circuit/p2p/" + target.peerId();
    const auto addrs = (*reserved)["addrs"].get<std::vector<std::string>>();
    ASSERT_NE(std::ranges::find(addrs, circuit), addrs.end()) << reserved->dump();

    err = sender.start({"--listen-relay", relayAddr, "--dial-from", "127.0.0.82"});
    ASSERT_FALSE(err) << *err;
    // A frame of two bytes after its 2-byte little-endian length.
    sender.send({{"cmd", "send"}, {"addr", circuit}, {"protocol", "/tidelurker/1.0.0"}, {"hex", "02006869"}});
    auto sent = sender.waitFor([](const nlohmann::json& e) { return isEvent(e, "sent") || isEvent(e, "error"); });
    ASSERT_TRUE(sent);
    EXPECT_TRUE(isEvent(*sent, "sent")) << sent->dump();
    auto frame = target.waitFor([](const nlohmann::json& e) { return isEvent(e, "frame"); });
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["peerId"], sender.peerId());
    EXPECT_EQ((*frame)["hex"], "6869");
    EXPECT_TRUE(eventually([&] { return relay.hop.circuitCount() == 1; }));
    const auto senderEnd = relay.host->remoteEndpoint(*PeerId::parse(sender.peerId()));
    ASSERT_TRUE(senderEnd);
    EXPECT_EQ(senderEnd->address().to_string(), "127.0.0.82");
}

}  // namespace relay_interop_test
}  // namespace
}  // namespace tlk::netstack
