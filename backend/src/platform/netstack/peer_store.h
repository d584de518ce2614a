// The peers a host knows: for each peer id its public key, its addresses
// with the time each expires, the protocols it was seen to speak and whether
// it is connected. The host's own id, key and listen addresses are in it as
// well (never expiring), as in libp2p, so a node alone counts one.
//
// The store is bounded. A peer whose addresses have all expired and that has
// no connection leaves it; a new peer that finds it full takes the place of
// the unconnected peer whose last address expires first, and is not stored
// when every other peer is connected. Any thread may call.
#pragma once

#include "base/timers.h"
#include "platform/netstack/keys.h"
#include "platform/netstack/multiaddr.h"
#include "platform/netstack/peer_id.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tlk::netstack {

class PeerStore {
public:
    static constexpr std::size_t kDefaultMaxPeers = 5000;
    // Protocols remembered per peer: ones we opened to it, or its identify list.
    static constexpr std::size_t kMaxProtocols = 32;
    static constexpr std::size_t kMaxAddresses = 16;

    PeerStore(PeerId self, PublicKey selfKey, std::shared_ptr<Timers> timers,
              std::size_t maxPeers = kDefaultMaxPeers);

    const PeerId& self() const { return self_; }
    void setListenAddresses(std::vector<Multiaddr> addrs);

    // Adds or refreshes addresses that expire after ttl. False when the
    // peer is not stored (the store is full).
    bool addAddresses(const PeerId& peer, std::span<const Multiaddr> addrs, Timers::Duration ttl);
    // Addresses that have not expired, most recently added first.
    std::vector<Multiaddr> addresses(const PeerId& peer) const;
    bool setPublicKey(const PeerId& peer, const PublicKey& key);
    std::optional<PublicKey> publicKey(const PeerId& peer) const;
    void addProtocol(const PeerId& peer, const std::string& protocol);
    // Replaces what peer was seen to speak (the first kMaxProtocols), as its
    // identify answer lists it; a known peer only. order ranks the record
    // among the peer's: one not above the last taken is dropped (false).
    bool setProtocols(const PeerId& peer, std::span<const std::string> protocols, uint64_t order = 0);
    std::vector<std::string> protocols(const PeerId& peer) const;
    // Whether peer's own protocol list has come (setProtocols); until then
    // protocols() holds only the ones we opened to it.
    bool identified(const PeerId& peer) const;
    bool setConnected(const PeerId& peer, bool connected);
    bool connected(const PeerId& peer) const;

    // Every peer held, this node included, in id order.
    std::vector<PeerId> peers();
    std::size_t count();

private:
    struct Address {
        Multiaddr addr;
        std::chrono::system_clock::time_point expires;
    };
    struct Entry {
        std::optional<PublicKey> key;
        std::vector<Address> addrs;
        std::vector<std::string> protocols;
        bool identified = false;
        uint64_t protocolsOrder = 0;
        bool connected = false;
        bool self = false;
    };
    using TimePoint = std::chrono::system_clock::time_point;

    // The entry of peer, made (room permitting) when absent; null when full.
    Entry* entryLocked(const PeerId& peer);
    void pruneLocked(TimePoint now);
    static bool liveLocked(const Entry& e, TimePoint now);

    const PeerId self_;
    std::shared_ptr<Timers> timers_;
    const std::size_t maxPeers_;
    mutable std::mutex mu_;
    std::map<PeerId, Entry> peers_;
};

}  // namespace tlk::netstack
