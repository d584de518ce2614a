// The players' network end to end on 127.0.0.1: a bootstrap node and five
// regular nodes, each the real api, session and network layers inside this
// test process, and a forger that speaks the frame format with a key of its
// own. Chat lines, boat entries, sync answers and relayed fight challenges
// travel the real wire with their origin signatures (RSA and Ed25519 nodes
// side by side); boat entries forged under another node's name fail at every
// receiver.
#include "p2p/api_layer_service.h"

#include "chat/chat_service.h"
#include "log/log.h"
#include "p2p/msg/codec.h"
#include "p2p/msg/origin_signature.h"
#include "p2p/network_layer.h"
#include "support/fake_network_port.h"
#include "support/log_capture.h"
#include "support/loopback_network.h"
#include "support/recording_upper_layer.h"
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <asio/ip/address.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tlk::p2p {
namespace {
namespace api_nodes_test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using netstack::Multiaddr;
using netstack::PrivateKey;

// Delivery takes milliseconds on an idle machine; sanitizer builds on a
// loaded one are many times slower, and a bound only has to end a hang.
constexpr std::chrono::milliseconds kWait = 60s;

test::LogCapture& capture() {
    static test::LogCapture c;
    return c;
}

// Log lines holding the text (an error's text may appear twice on its line).
std::size_t linesWith(const std::string& log, const std::string& what) {
    std::size_t n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) n += line.find(what) != std::string::npos;
    return n;
}

template <class T>
std::optional<T> bodyOf(const RawMessage& m, uint8_t type) {
    if (m.Payload.empty() || m.Payload[0] != type) return std::nullopt;
    T out;
    // The origin signature is field 99, which the decoder skips.
    if (!msg::decodeBody(std::span(m.Payload).subspan(1), out)) return std::nullopt;
    return out;
}

auto isBoatEntry(std::string transactionHash, int32_t entryType = 0) {
    return [=](const RawMessage& m) {
        auto b = bodyOf<BoatEntry>(m, msg::BoatOnRouteType);
        return b && b->TransactionHash == transactionHash && b->EntryType == entryType;
    };
}

PrivateKey rsaKey() { return *PrivateKey::generateRsa(); }

NetworkLayerOptions optionsFor(uint8_t sourceOctet) {
    auto o = test::loopbackNetworkOptions();
    o.dialFrom = asio::ip::make_address("127.0.0." + std::to_string(sourceOctet));
    return o;
}

ServerConfiguration configFor(const PrivateKey& key, std::string runType, std::vector<Multiaddr> bootstrap) {
    return ServerConfiguration{.TransportProtocol = "tcp",
                               .IPVersion = "ipv4",
                               .ListenPort = 0,
                               .DiscoveryTime = 1s,
                               .ListenHost = "",
                               .ProtocolID = "/tidelurker/1.0.0",
                               .PrivateKey = key,
                               .PublicKey = key.publicKey(),
                               .BootstrapPeers = std::move(bootstrap),
                               .AppConnectString = "tidelurker_test",
                               .RunType = std::move(runType),
                               .KeySeed = 0,
                               .BootstrapPeerIds = {}};
}

// A node's network layer with a window on its upper layer: every message the
// network hands up, and whether Process asked for it to be forwarded.
class WatchedNetwork final : public NetworkPort, public UpperLayerCallbackInterface {
public:
    struct Handled {
        RawMessage message;
        bool forwarded = false;
    };
    using Match = std::function<bool(const RawMessage&)>;

    explicit WatchedNetwork(NetworkLayerOptions options) : inner_(std::move(options)) {}

    Status Start(const ServerConfiguration& config) override { return inner_.Start(config); }
    void ShutDown() override { inner_.ShutDown(); }
    bool IsInitialized() const override { return inner_.IsInitialized(); }
    void SetUpperLayer(UpperLayerCallbackInterface* upper) override {
        upper_.store(upper);
        inner_.SetUpperLayer(this);
    }
    std::string GetPeerID() const override { return inner_.GetPeerID(); }
    std::vector<uint8_t> GetPeerIDBytes() const override { return inner_.GetPeerIDBytes(); }
    bool HasHost() const override { return inner_.HasHost(); }
    std::size_t PeerCount() const override { return inner_.PeerCount(); }
    std::size_t ConnectedPlayerCount() const override { return inner_.ConnectedPlayerCount(); }
    std::vector<std::string> ListenAddresses() const override { return inner_.ListenAddresses(); }
    void RefreshPeers() override { inner_.RefreshPeers(); }
    Status SendToAll(RawMessage& message) override { return inner_.SendToAll(message); }
    void Broadcast(RawMessage& message) override { inner_.Broadcast(message); }
    Status Send(RawMessage& message, const std::vector<std::string>& peerIds) override {
        return inner_.Send(message, peerIds);
    }

    bool Process(RawMessage& message) override {
        auto* upper = upper_.load();
        const bool forward = upper != nullptr && upper->Process(message);
        std::lock_guard lock(mu_);
        handled_.push_back({message, forward});
        cv_.notify_all();
        return forward;
    }

    // The matching messages handled so far.
    std::vector<Handled> handled(const Match& match) const {
        std::lock_guard lock(mu_);
        std::vector<Handled> out;
        std::ranges::copy_if(handled_, std::back_inserter(out), [&](const Handled& h) { return match(h.message); });
        return out;
    }
    // Waits until a matching message was handled; false at the bound. A
    // message is recorded once Process returned, so whatever it queued is
    // in its queue by then.
    bool waitFor(const Match& match) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kWait,
                            [&] { return std::ranges::any_of(handled_, [&](const Handled& h) { return match(h.message); }); });
    }
    // The matching messages, once there is one.
    std::vector<Handled> awaited(const Match& match) const {
        EXPECT_TRUE(waitFor(match));
        return handled(match);
    }

private:
    std::atomic<UpperLayerCallbackInterface*> upper_{nullptr};
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Handled> handled_;
    // Last, so it goes first: its handlers call Process until it is gone.
    networkLayerService inner_;
};

// The real layers of one node, with a chat service of its own (Start installs
// the process's, which the last node to start owns).
struct ApiNode {
    ApiNode(std::string name, uint8_t sourceOctet, const PrivateKey& key, const std::string& runType,
            std::vector<Multiaddr> bootstrap)
        : name(std::move(name)), network(optionsFor(sourceOctet)) {
        ApiLayerOptions options;
        options.idleSleep = 5ms;
        api = std::make_shared<apiLayerService>(network, options);
        if (auto s = api->Start(configFor(key, runType, std::move(bootstrap))); !s)
            throw std::runtime_error(this->name + ": " + s.error().message());
        chat = std::make_unique<chat::chatService>(api);
    }
    ~ApiNode() { api->ShutDown(); }

    std::string id() const { return api->GetPeerID(); }
    Bytes idBytes() const { return network.GetPeerIDBytes(); }
    Multiaddr address() const {
        return *Multiaddr::parse(network.ListenAddresses().at(0) + "/p2p/" + network.GetPeerID());
    }

    std::string name;
    WatchedNetwork network;
    std::shared_ptr<apiLayerService> api;
    std::unique_ptr<chat::chatService> chat;
};

// A node with a network layer and a key of its own, and no api layer to keep
// it honest: it floods whatever frame it is given.
struct Forger {
    Forger(uint8_t sourceOctet, PrivateKey key, std::vector<Multiaddr> bootstrap)
        : layer(optionsFor(sourceOctet)), key(std::move(key)) {
        layer.SetUpperLayer(&upper);
        if (auto s = layer.Start(configFor(this->key, "regular", std::move(bootstrap))); !s)
            throw std::runtime_error("forger: " + s.error().message());
    }
    ~Forger() { layer.ShutDown(); }

    test::RecordingUpperLayer upper;
    networkLayerService layer;
    PrivateKey key;
};

struct Network {
    std::unique_ptr<ApiNode> boot;
    std::vector<std::unique_ptr<ApiNode>> regular;
    std::unique_ptr<Forger> forger;

    std::vector<ApiNode*> nodes() const {
        std::vector<ApiNode*> all{boot.get()};
        for (const auto& n : regular) all.push_back(n.get());
        return all;
    }
    ~Network() {
        forger.reset();
        regular.clear();
        boot.reset();
    }
};



class ApiNodes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        capture();
        log::SetLogLevel(log::kFine);
        try {
            auto n = std::make_unique<Network>();
            n->boot = std::make_unique<ApiNode>("bootstrap", 101, rsaKey(), "Bootstrap", std::vector<Multiaddr>{});
            for (int i = 0; i < 5; ++i) {
                // Ed25519 and RSA nodes alternate, so both kinds of origin signature cross the wire.
                const auto key = i % 2 == 0 ? test::ed25519TestKey(static_cast<uint8_t>(41 + i)) : rsaKey();
                n->regular.push_back(std::make_unique<ApiNode>("node " + std::to_string(i), static_cast<uint8_t>(102 + i),
                                                               key, "regular", std::vector{n->boot->address()}));
            }
            n->forger = std::make_unique<Forger>(107, test::ed25519TestKey(49), std::vector{n->boot->address()});
            network_ = n.release();
        } catch (const std::exception& e) {
            startError_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete network_;
        network_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(network_, nullptr) << startError_;
        // Every node knows itself and the six others.
        const auto counts = [] {
            std::vector<std::size_t> c;
            for (auto* n : network_->nodes()) c.push_back(n->network.PeerCount());
            c.push_back(network_->forger->layer.PeerCount());
            return c;
        };
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::ranges::any_of(counts(), [](std::size_t c) { return c < 7; })) {
            ASSERT_TRUE(std::chrono::steady_clock::now() < deadline) << ::testing::PrintToString(counts());
            std::this_thread::sleep_for(20ms);
        }
        for (auto* n : network_->nodes()) ASSERT_TRUE(n->api->IsReady()) << n->name;
    }

    static Network& net() { return *network_; }
    static std::vector<ApiNode*> othersThan(const ApiNode& node) {
        auto all = network_->nodes();
        std::erase(all, &node);
        return all;
    }

    static inline Network* network_ = nullptr;
    static inline std::string startError_;
};

TEST_F(ApiNodes, ChatLineReachesEveryNodeOfTheRoomOnce) {
    ApiNode& sender = *net().regular[1];  // an RSA node
    ApiNode& elsewhere = *net().regular[4];
    for (auto* n : net().nodes()) n->chat->SetRoom(n == &elsewhere ? "Reef" : n == net().boot.get() ? "HARBOUR" : "Harbour");

    const std::string sent = sender.chat->SendChatMessage("ann", "ahoy :)");
    EXPECT_EQ(sent, utils::EmojiDecorator("ahoy :)"));
    const auto isLine = [&](const RawMessage& m) {
        return m.SenderId == sender.idBytes() && bodyOf<Chat>(m, msg::ChatType).has_value();
    };
    for (auto* n : othersThan(sender)) {
        SCOPED_TRACE(n->name);
        ASSERT_TRUE(n->network.waitFor(isLine));
        const auto handled = n->network.handled(isLine);
        ASSERT_EQ(handled.size(), 1u);
        EXPECT_TRUE(handled[0].forwarded);
        const auto events = n->chat->GetIncomingChatMessagesAsEvents();
        if (n == &elsewhere) {
            EXPECT_TRUE(events.empty()) << "another room's line is dropped";
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].EventName, "CHAT");
        EXPECT_EQ(events[0].Username, "ann");
        EXPECT_EQ(events[0].Message, sent);
    }
    EXPECT_TRUE(sender.chat->GetIncomingChatMessagesAsEvents().empty());
}

// A room and text that are not UTF-8, and a room far beyond a frame, still
// make one line that the encoder takes without complaint and the other
// nodes of the room receive.
TEST_F(ApiNodes, ChatLineWithInvalidUtf8OrAHugeRoomStillArrives) {
    ApiNode& sender = *net().regular[0];
    std::string longRoom = "x";
    for (int i = 0; i < 19'999; ++i) longRoom += "\xc3\xa4";
    longRoom += "y";  // 40,000 bytes
    const std::vector<std::pair<std::string, std::string>> cases = {{"Deck\xff\xfe", "ahoy\xc3\x28!"},
                                                                     {longRoom, "far \xff"}};
    for (const auto& [room, text] : cases) {
        SCOPED_TRACE(room.size());
        for (auto* n : net().nodes()) n->chat->SetRoom(room);
        testing::internal::CaptureStderr();
        const std::string sent = sender.chat->SendChatMessage("ann", text);
        EXPECT_EQ(sent, utils::ValidUtf8(text));
        const auto isLine = [&](const RawMessage& m) {
            auto line = bodyOf<Chat>(m, msg::ChatType);
            return m.SenderId == sender.idBytes() && line && line->Message == sent;
        };
        for (auto* n : othersThan(sender)) {
            SCOPED_TRACE(n->name);
            if (!n->network.waitFor(isLine)) {
                ADD_FAILURE() << "the line did not arrive";
                break;
            }
            const auto events = n->chat->GetIncomingChatMessagesAsEvents();
            EXPECT_EQ(events.size(), 1u);
            if (!events.empty()) {
                EXPECT_EQ(events[0].Message, sent);
            }
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("libprotobuf"), std::string::npos) << errors;
    }
}

TEST_F(ApiNodes, BoatEntryReachesEveryNodeOnceAndASyncAnswerOnlyItsAsker) {
    ApiNode& origin = *net().regular[0];  // an Ed25519 node
    ApiNode& asker = *net().regular[2];
    BoatEntry entry;
    entry.TransactionHash = "boat-on-route";
    entry.VehicleCode = "V-7";
    entry.PlayerProfession = "FISHERMAN";
    origin.api->Queues().BoatOnRouteOutChannel.put(entry);
    for (auto* n : othersThan(origin)) {
        SCOPED_TRACE(n->name);
        auto got = n->api->Queues().BoatOnRouteInChannel.takeFor(kWait);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->TransactionHash, "boat-on-route");
        EXPECT_EQ(got->Base.SenderId, origin.id());
        const auto handled = n->network.awaited(isBoatEntry("boat-on-route"));
        ASSERT_EQ(handled.size(), 1u);
        EXPECT_TRUE(handled[0].message.IsBroadcast);
        EXPECT_TRUE(handled[0].forwarded);
    }

    // The same entry as the answer to one node's sync request: queued there, forwarded by nobody.
    BoatEntry answer = entry;
    answer.EntryType = 37;
    ASSERT_TRUE(origin.api->SendDbSyncResponse(answer, asker.id()));
    auto got = asker.api->Queues().BoatOnRouteInChannel.takeFor(kWait);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->EntryType, 37);
    EXPECT_EQ(got->TransactionHash, "boat-on-route");
    const auto handled = asker.network.awaited(isBoatEntry("boat-on-route", 37));
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_FALSE(handled[0].message.IsBroadcast);
    EXPECT_FALSE(handled[0].forwarded);

    // A later entry of the origin reaches everyone; by then the answer had
    // reached no one else, and nothing came twice.
    BoatEntry later = entry;
    later.TransactionHash = "boat-on-route-2";
    origin.api->Queues().BoatOnRouteOutChannel.put(later);
    for (auto* n : othersThan(origin)) {
        SCOPED_TRACE(n->name);
        auto next = n->api->Queues().BoatOnRouteInChannel.takeFor(kWait);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->TransactionHash, "boat-on-route-2");
        if (n != &asker) {
            EXPECT_TRUE(n->network.handled(isBoatEntry("boat-on-route", 37)).empty());
        }
        EXPECT_EQ(n->api->Queues().BoatOnRouteInChannel.size(), 0u);
    }
}

TEST_F(ApiNodes, RelayedFightChallengeNamesTheRelay) {
    ApiNode& pirate = *net().regular[3];
    ApiNode& relay = *net().regular[1];
    pirate.api->Queues().FightLockChallengeOutChannel.put(FightLockChallenge{{}, "pirate-tx", "boat-tx", 2});
    auto received = relay.api->Queues().FightLockChallengeInChannel.takeFor(kWait);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->WireMessage.SenderId, pirate.idBytes());
    EXPECT_EQ(received->FightLockMsg.Base.SenderId, pirate.id());

    ASSERT_TRUE(relay.api->BroadcastFightLockChallenge(*received));
    for (auto* n : othersThan(relay)) {
        SCOPED_TRACE(n->name);
        std::optional<RawMessageBeContainer> onward;
        while (!onward) {
            auto next = n->api->Queues().FightLockChallengeInChannel.takeFor(kWait);
            ASSERT_TRUE(next);
            if (next->WireMessage.SenderId == relay.idBytes()) onward = std::move(next);
            else EXPECT_EQ(next->WireMessage.SenderId, pirate.idBytes());
        }
        EXPECT_EQ(onward->FightLockMsg.Base.SenderId, relay.id());
        EXPECT_EQ(onward->FightLockMsg.TransactionHash, "pirate-tx");
        EXPECT_EQ(onward->FightLockMsg.ChallengedTransactionHash, "boat-tx");
        EXPECT_EQ(onward->FightLockMsg.LockCount, 2);
        EXPECT_NE(onward->WireMessage.GetMessageHashAsString(), received->WireMessage.GetMessageHashAsString());
        const auto isOnward = [&](const RawMessage& m) {
            return m.SenderId == relay.idBytes() && bodyOf<FightLockChallenge>(m, msg::FightLockChallengeType);
        };
        const auto handled = n->network.awaited(isOnward);
        ASSERT_EQ(handled.size(), 1u);
        EXPECT_FALSE(handled[0].forwarded);
    }
}

TEST_F(ApiNodes, BoatEntryForgedUnderAnotherNodesNameFailsAtEveryReceiver) {
    ApiNode& victim = *net().regular[0];
    Forger& forger = *net().forger;
    const Bytes victimId = victim.idBytes();
    const Bytes forgerId = forger.layer.GetPeerIDBytes();

    // The forger keeps a genuine entry of the victim as it passes by.
    BoatEntry genuine;
    genuine.TransactionHash = "victim-boat";
    victim.api->Queues().BoatOnRouteOutChannel.put(genuine);
    for (auto* n : othersThan(victim)) ASSERT_TRUE(n->api->Queues().BoatOnRouteInChannel.takeFor(kWait)) << n->name;
    const auto seen = net().boot->network.awaited(isBoatEntry("victim-boat"));
    ASSERT_FALSE(seen.empty());
    const Bytes captured = seen[0].message.Payload;
    ASSERT_TRUE(forger.upper.waitFor(captured));

    const auto now = static_cast<uint64_t>(systemClock()->unixSeconds());
    const auto claim = [&](const std::string& tx, const PrivateKey* signer) {
        BoatEntry e;
        e.TransactionHash = tx;
        e.Base.SenderId = victim.id();
        e.Base.Ttl = 1;
        Bytes p = *msg::encodePayload(e);
        if (signer) {
            EXPECT_TRUE(msg::appendOriginSignature(p, *signer, now));
        }
        return p;
    };
    Bytes changed = captured;  // the victim's signature over a body it never signed
    const std::string from = "victim-boat";
    auto at = std::search(changed.begin(), changed.end(), from.begin(), from.end());
    ASSERT_NE(at, changed.end());
    *at = 'V';

    const struct {
        const char* name;
        Bytes frameSender;
        Bytes payload;
        std::string tx;
        const char* log;
    } forgeries[] = {
        {"signed by the forger under the victim's name", victimId, claim("forged-1", &forger.key), "forged-1",
         "the origin signature names another sender"},
        {"unsigned under the victim's name", victimId, claim("forged-2", nullptr), "forged-2",
         "the broadcast carries no origin signature"},
        {"the victim's signature over a changed body", victimId, changed, "Victim-boat",
         "the origin signature's digest does not match"},
        {"the forger's own frame with the victim in the header", forgerId, claim("forged-4", &forger.key), "forged-4",
         "Dropping a message whose header names another sender than its frame"},
    };
    for (const auto& f : forgeries) {
        SCOPED_TRACE(f.name);
        const auto before = capture().text().size();
        RawMessage m;
        m.SenderId = f.frameSender;
        m.Payload = f.payload;
        m.IsNew = true;
        ASSERT_TRUE(forger.layer.SendToAll(m));
        // A flood goes to every peer but the one its frame names.
        std::size_t receivers = 0;
        for (auto* n : net().nodes()) {
            if (n->idBytes() == f.frameSender) continue;
            ++receivers;
            SCOPED_TRACE(n->name);
            const auto isForgery = [&](const RawMessage& r) { return r.Payload == f.payload; };
            ASSERT_TRUE(n->network.waitFor(isForgery));
            const auto handled = n->network.handled(isForgery);
            ASSERT_EQ(handled.size(), 1u);
            EXPECT_FALSE(handled[0].forwarded);
        }
        const auto logged = capture().text().substr(before);
        EXPECT_EQ(linesWith(logged, f.log), receivers) << logged;
    }
    for (auto* n : net().nodes()) EXPECT_EQ(n->api->Queues().BoatOnRouteInChannel.size(), 0u) << n->name;
}

}  // namespace api_nodes_test
}  // namespace
}  // namespace tlk::p2p
