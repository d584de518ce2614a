/*
 * Holds a map of peer entries under one mutex and keeps it within maxPeers_. addAddresses,
 * setPublicKey and setConnected may add a peer and do so through entryLocked, which prunes and
 * evicts only when the map is full; the protocol setters change known peers only. Otherwise
 * expired entries stay until peers() or count() prunes them, so addresses() checks the time
 * itself. Methods that end in Locked and touch the map expect the caller to hold mu_.
 */
#include "platform/netstack/peer_store.h"

#include <algorithm>

namespace tlk::netstack {

PeerStore::PeerStore(PeerId self, PublicKey selfKey, std::shared_ptr<Timers> timers, std::size_t maxPeers)
    : self_(std::move(self)), timers_(std::move(timers)), maxPeers_(std::max<std::size_t>(maxPeers, 1)) {
    // The node's own entry takes one of the places, which is why a limit of 0 is raised to 1. The
    // self flag keeps it from being pruned or evicted.
    Entry& e = peers_[self_];
    e.key = std::move(selfKey);
    e.self = true;
}

// An address that expires exactly now counts as expired, here and in the other checks. An
// unconnected entry with no address, such as one made by setPublicKey alone, is not live and goes
// at the next prune.
bool PeerStore::liveLocked(const Entry& e, TimePoint now) {
    return e.self || e.connected ||
           std::any_of(e.addrs.begin(), e.addrs.end(), [&](const Address& a) { return a.expires > now; });
}

void PeerStore::pruneLocked(TimePoint now) {
    // Whole entries go first, then the expired addresses of those that remain; a connected peer
    // can end up with an empty list.
    std::erase_if(peers_, [&](const auto& p) { return !liveLocked(p.second, now); });
    for (auto& [id, e] : peers_)
        std::erase_if(e.addrs, [&](const Address& a) { return a.expires <= now; });
}

// std::map does not move its nodes, so the pointer holds until this entry is erased; callers use
// it only while they hold mu_.
PeerStore::Entry* PeerStore::entryLocked(const PeerId& peer) {
    if (auto it = peers_.find(peer); it != peers_.end()) return &it->second;
    if (peers_.size() >= maxPeers_) {
        const auto now = timers_->now();
        pruneLocked(now);
        if (peers_.size() >= maxPeers_) {
            // Ranks a peer by its latest expiry: one with addresses for 10 and 60 more minutes
            // outlasts one with a single address for 30. On a tie the first in id order goes.
            auto lastExpiry = [](const Entry& e) {
                TimePoint t{};
                for (const auto& a : e.addrs) t = std::max(t, a.expires);
                return t;
            };
            auto victim = peers_.end();
            for (auto it = peers_.begin(); it != peers_.end(); ++it) {
                if (it->second.self || it->second.connected) continue;
                if (victim == peers_.end() || lastExpiry(it->second) < lastExpiry(victim->second)) victim = it;
            }
            // Also the case with a limit of 1, where the node's own entry fills the store.
            if (victim == peers_.end()) return nullptr;
            peers_.erase(victim);
        }
    }
    return &peers_[peer];
}

void PeerStore::setListenAddresses(std::vector<Multiaddr> addrs) {
    std::lock_guard lock(mu_);
    auto& e = peers_[self_];
    e.addrs.clear();
    for (auto& a : addrs) e.addrs.push_back({std::move(a), TimePoint::max()});
}

bool PeerStore::addAddresses(const PeerId& peer, std::span<const Multiaddr> addrs, Timers::Duration ttl) {
    const auto now = timers_->now();
    // Compares ttl with the time left up to the maximum instead of adding first, as now + ttl
    // could overflow for a very long ttl.
    const TimePoint expires = ttl >= std::chrono::duration_cast<Timers::Duration>(TimePoint::max() - now)
                                  ? TimePoint::max()
                                  : now + std::chrono::duration_cast<TimePoint::duration>(ttl);
    std::lock_guard lock(mu_);
    Entry* e = entryLocked(peer);
    if (!e) return false;
    for (const auto& a : addrs) {
        // Removing and inserting at the front moves a refreshed address forward and gives it the
        // new expiry, even an earlier one. Adding a and then b leaves b, a, so the cut below drops
        // the addresses added longest ago.
        std::erase_if(e->addrs, [&](const Address& x) { return x.addr == a; });
        e->addrs.insert(e->addrs.begin(), {a, expires});
    }
    if (e->addrs.size() > kMaxAddresses) e->addrs.erase(e->addrs.begin() + kMaxAddresses, e->addrs.end());
    return true;
}

std::vector<Multiaddr> PeerStore::addresses(const PeerId& peer) const {
    const auto now = timers_->now();
    std::lock_guard lock(mu_);
    std::vector<Multiaddr> out;
    if (auto it = peers_.find(peer); it != peers_.end())
        for (const auto& a : it->second.addrs)
            if (a.expires > now) out.push_back(a.addr);
    return out;
}

bool PeerStore::setPublicKey(const PeerId& peer, const PublicKey& key) {
    // An id is derived from its key, so a key cannot be filed under another peer's id. False
    // therefore means a mismatch or a full store.
    if (!peer.matches(key)) return false;
    std::lock_guard lock(mu_);
    Entry* e = entryLocked(peer);
    if (!e) return false;
    e->key = key;
    return true;
}

std::optional<PublicKey> PeerStore::publicKey(const PeerId& peer) const {
    std::lock_guard lock(mu_);
    auto it = peers_.find(peer);
    return it == peers_.end() ? std::nullopt : it->second.key;
}

void PeerStore::addProtocol(const PeerId& peer, const std::string& protocol) {
    std::lock_guard lock(mu_);
    auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    auto& p = it->second.protocols;
    if (p.size() < kMaxProtocols && std::find(p.begin(), p.end(), protocol) == p.end()) p.push_back(protocol);
}

bool PeerStore::setProtocols(const PeerId& peer, std::span<const std::string> protocols, uint64_t order) {
    std::lock_guard lock(mu_);
    auto it = peers_.find(peer);
    if (it == peers_.end()) return false;
    // The first list is taken whatever its order, and order 0 is unranked and is taken too. After
    // order 5, a 4 or 5 is dropped and a 6 replaces the list; a 0 also replaces it, but the max
    // below keeps the mark at 5.
    if (it->second.identified && order && order <= it->second.protocolsOrder) return false;
    it->second.identified = true;
    it->second.protocolsOrder = std::max(it->second.protocolsOrder, order);
    auto& p = it->second.protocols;
    p.clear();
    for (const auto& proto : protocols) {
        if (p.size() == kMaxProtocols) break;
        // Repeated names are skipped and do not count towards the limit.
        if (std::find(p.begin(), p.end(), proto) == p.end()) p.push_back(proto);
    }
    return true;
}

std::vector<std::string> PeerStore::protocols(const PeerId& peer) const {
    std::lock_guard lock(mu_);
    auto it = peers_.find(peer);
    return it == peers_.end() ? std::vector<std::string>{} : it->second.protocols;
}

bool PeerStore::identified(const PeerId& peer) const {
    std::lock_guard lock(mu_);
    auto it = peers_.find(peer);
    return it != peers_.end() && it->second.identified;
}

bool PeerStore::setConnected(const PeerId& peer, bool connected) {
    std::lock_guard lock(mu_);
    if (!connected) {
        // Disconnecting makes no entry, and an unknown peer is no error. The entry itself stays
        // until a prune finds it without live addresses.
        if (auto it = peers_.find(peer); it != peers_.end()) it->second.connected = false;
        return true;
    }
    Entry* e = entryLocked(peer);
    if (!e) return false;
    e->connected = true;
    return true;
}

bool PeerStore::connected(const PeerId& peer) const {
    std::lock_guard lock(mu_);
    auto it = peers_.find(peer);
    return it != peers_.end() && it->second.connected;
}

std::vector<PeerId> PeerStore::peers() {
    std::lock_guard lock(mu_);
    pruneLocked(timers_->now());
    std::vector<PeerId> out;
    out.reserve(peers_.size());
    for (const auto& [id, e] : peers_) out.push_back(id);
    return out;
}

std::size_t PeerStore::count() {
    std::lock_guard lock(mu_);
    pruneLocked(timers_->now());
    return peers_.size();
}

}  // namespace tlk::netstack
