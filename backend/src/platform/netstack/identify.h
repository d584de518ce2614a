// libp2p's identify: on every new connection each side asks the other
// ("/ipfs/id/1.0.0") for its public key, listen addresses and protocols, and
// peers may push updates ("/ipfs/id/push/1.0.0"). Answers land in the host's
// peer store; the DHT hears of each identified peer through a listener.
//
// What a peer says is bounded and checked: an answer is at most 8 KiB, read
// before anything is allocated for it; a key that does not hash to the
// connection's peer id closes the connection; at most 10 addresses are kept,
// and loopback ones only from a peer that itself came from loopback, so a
// remote peer cannot point us at local services. A signed peer record is
// read past.
//
// When a handler's protocol is added or removed, or the listen addresses
// change, the service pushes its new answer to every connected peer that may
// take it, from a task of its own.
//
// A peer's records are taken in the order it sent them, whichever handler
// thread gets to them first: a push is numbered as the host accepts its
// stream, and one older than the last taken is dropped; an answer counts as
// of the moment its ask went out, so a push accepted after that makes the
// answer's protocol list stale (its addresses still count).
//
// Threads: the ask at each new connection runs on the host's I/O thread
// (Host::exchange), and only its answer is taken in a handler task; the host
// reads a push before its handler runs. Make the service after its host and
// drop it before; any thread may call it.
#pragma once

#include "base/result.h"
#include "platform/netstack/host.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tlk::netstack {

inline constexpr std::string_view kIdentifyProtocolId = "/ipfs/id/1.0.0";
inline constexpr std::string_view kIdentifyPushProtocolId = "/ipfs/id/push/1.0.0";
inline constexpr std::size_t kMaxIdentifyMessage = 8 * 1024;
inline constexpr std::size_t kMaxAddressesPerPeer = 10;

struct IdentifyInfo {
    std::string protocolVersion;
    std::string agentVersion;
    std::optional<PublicKey> publicKey;
    std::vector<Multiaddr> listenAddrs;
    std::optional<Multiaddr> observedAddr;
    std::vector<std::string> protocols;
};

Bytes encodeIdentify(const IdentifyInfo& info);
// Malformed addresses are skipped and at most kMaxAddressesPerPeer kept; a
// public key that does not decode refuses the whole answer.
Result<IdentifyInfo> decodeIdentify(std::span<const uint8_t> message);

// True for addresses that lead to this machine: 127/8, ::1, "localhost".
bool isLoopback(const Multiaddr& addr);
// The addresses of a peer that may be kept: loopback ones only when the
// peer's own connection comes from loopback; at most kMaxAddressesPerPeer.
std::vector<Multiaddr> addressesToKeep(std::span<const Multiaddr> addrs, bool peerOnLoopback);

class IdentifyService {
public:
    // Heard for every peer whose answer (or push) was taken, with the
    // protocols it listed.
    using Listener = std::function<void(const PeerId& peer, const std::vector<std::string>& protocols)>;

    struct Options {
        std::string protocolVersion = "ipfs/0.1.0";
        std::string agentVersion = "tidelurker/1.0";
        // How long addresses a peer announces stay in the peer store.
        std::chrono::seconds addressTtl{3600};
        // Runs on the handler's thread before a record of peer is taken
        // (push: true for a push, false for an answer); tests hold one back
        // to make records cross.
        std::function<void(const PeerId& peer, bool push)> beforeTake;
    };

    // Registers the handlers and asks every peer that connects from now on.
    IdentifyService(Host& host, Options options);
    ~IdentifyService();
    IdentifyService(const IdentifyService&) = delete;
    IdentifyService& operator=(const IdentifyService&) = delete;

    // Asks peer now and records its answer.
    Status identify(const PeerId& peer);
    void addListener(Listener listener);

private:
    struct State;
    std::shared_ptr<State> state_;
    // Sends identify pushes; started last, stopped first.
    std::jthread pusher_;
};

}  // namespace tlk::netstack
