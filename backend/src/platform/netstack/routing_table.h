// The DHT's routing table: contacts in buckets by the common prefix length
// of their SHA-256 id with ours, at most k (20) per bucket, each bucket kept
// from least to most recently seen. A full bucket takes a newcomer only when
// its least recently seen contact fails a ping; a contact that answers stays
// and counts as seen. Who may enter at all (peers that serve the DHT and
// answered us) is the DHT's rule, not the table's.
//
// A second index holds every contact by its SHA-256 id in order, so that the
// k closest to a key come from a short range of it instead of a sort of the
// whole table. Any thread may call; pings run outside the table's lock.
#pragma once

#include "platform/netstack/kad_id.h"
#include "platform/netstack/peer_id.h"

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tlk::netstack {

class RoutingTable {
public:
    static constexpr std::size_t kBucketSize = 20;
    static constexpr int kBuckets = 256;
    // True when the contact answered.
    using Ping = std::function<bool(const PeerId&)>;

    explicit RoutingTable(const PeerId& self, std::size_t bucketSize = kBucketSize);

    const KadId& selfId() const { return selfId_; }
    // The bucket of peer: its common prefix length with this node (0 to 255;
    // 256 for the node itself, which is never held).
    int bucketOf(const PeerId& peer) const { return commonPrefixLength(kadIdOf(peer), selfId_); }

    // Adds peer, or marks it seen when held. Over a full bucket, pings the
    // least recently seen contact and evicts it only when the ping fails.
    // True when peer is held afterwards.
    bool tryAdd(const PeerId& peer, const Ping& ping);
    void remove(const PeerId& peer);
    bool contains(const PeerId& peer) const;
    std::size_t size() const;
    // A bucket's contacts, least recently seen first.
    std::vector<PeerId> bucket(int index) const;
    // Up to count contacts closest to target, closest first.
    std::vector<PeerId> closest(const KadId& target, std::size_t count) const;

private:
    struct Contact {
        PeerId peer;
        KadId id;
    };
    using Bucket = std::vector<Contact>;

    static Bucket::iterator find(Bucket& b, const KadId& id);
    void insertLocked(Bucket& b, const PeerId& peer, const KadId& id);

    const KadId selfId_;
    const std::size_t bucketSize_;
    mutable std::mutex mu_;
    std::array<Bucket, kBuckets> buckets_;
    std::map<KadId, PeerId> byId_;
};

}  // namespace tlk::netstack
