/*
 * Keeps peers in buckets by how many leading bits their id shares with this node's, and beside
 * them an index ordered by id. Insertions and removals change both under one mutex, so the two
 * always name the same peers. Each bucket runs from least to most recently seen, and a full one
 * makes tryAdd ping its front peer, with the mutex released, before deciding who stays. Lookups by
 * distance use only the index.
 */
#include "platform/netstack/routing_table.h"

#include <algorithm>

namespace tlk::netstack {
namespace {

// target with every bit from bit `from` on set to `bit` (bits counted from
// the most significant).
KadId fillFrom(const KadId& target, int from, bool bit) {
    // Clearing the tail gives the smallest id that shares target's first `from` bits, setting it
    // gives the largest; closest uses the pair as range bounds.
    KadId k = target;
    for (int i = from; i < 256; ++i) {
        const auto byte = static_cast<std::size_t>(i / 8);
        // For i = 10 this is byte 1 with mask 0x20, the third bit from the top.
        const auto mask = static_cast<uint8_t>(0x80u >> (i % 8));
        k[byte] = bit ? static_cast<uint8_t>(k[byte] | mask) : static_cast<uint8_t>(k[byte] & ~mask);
    }
    return k;
}

}  // namespace

// A bucket size of 0 is raised to 1, since tryAdd reads the front of a full bucket and that must
// not be empty.
RoutingTable::RoutingTable(const PeerId& self, std::size_t bucketSize)
    : selfId_(kadIdOf(self)), bucketSize_(std::max<std::size_t>(bucketSize, 1)) {}

RoutingTable::Bucket::iterator RoutingTable::find(Bucket& b, const KadId& id) {
    return std::find_if(b.begin(), b.end(), [&](const Contact& c) { return c.id == id; });
}

// The caller holds mu_ and has checked that id is absent; otherwise the bucket would gain a
// duplicate while emplace left the index as it was.
void RoutingTable::insertLocked(Bucket& b, const PeerId& peer, const KadId& id) {
    b.push_back({peer, id});
    byId_.emplace(id, peer);
}

// Returns whether peer is in the table at the end, so true also covers one that was already there.
bool RoutingTable::tryAdd(const PeerId& peer, const Ping& ping) {
    const KadId id = kadIdOf(peer);
    const int cpl = commonPrefixLength(id, selfId_);
    if (cpl >= kBuckets) return false;
    Bucket& b = buckets_[static_cast<std::size_t>(cpl)];
    PeerId oldest = peer;
    {
        std::lock_guard lock(mu_);
        if (byId_.contains(id)) {
            auto it = find(b, id);
            // Moves the peer to the most recently seen end: seeing A in [A, B, C] gives [B, C, A].
            std::rotate(it, it + 1, b.end());
            return true;
        }
        if (b.size() < bucketSize_) {
            insertLocked(b, peer, id);
            return true;
        }
        oldest = b.front().peer;
    }
    // The ping runs without mu_, so a slow peer does not block other callers. The table may change
    // meanwhile, which is why everything is looked up again below. Without a ping function the
    // oldest peer counts as dead.
    const bool alive = ping && ping(oldest);
    std::lock_guard lock(mu_);
    const KadId oldId = kadIdOf(oldest);
    if (auto it = find(b, oldId); it != b.end()) {
        if (alive) {
            std::rotate(it, it + 1, b.end());
            // The newcomer is turned away unless another thread added it during the ping.
            return byId_.contains(id);
        }
        byId_.erase(oldId);
        b.erase(it);
    }
    if (byId_.contains(id)) return true;
    // Another thread may have taken the freed place: if two callers find the same peer dead, the
    // first replaces it and the second, bringing a different peer, stops here.
    if (b.size() >= bucketSize_) return false;
    insertLocked(b, peer, id);
    return true;
}

void RoutingTable::remove(const PeerId& peer) {
    const KadId id = kadIdOf(peer);
    const int cpl = commonPrefixLength(id, selfId_);
    if (cpl >= kBuckets) return;
    std::lock_guard lock(mu_);
    Bucket& b = buckets_[static_cast<std::size_t>(cpl)];
    if (auto it = find(b, id); it != b.end()) {
        b.erase(it);
        byId_.erase(id);
    }
}

bool RoutingTable::contains(const PeerId& peer) const {
    std::lock_guard lock(mu_);
    return byId_.contains(kadIdOf(peer));
}

std::size_t RoutingTable::size() const {
    std::lock_guard lock(mu_);
    return byId_.size();
}

std::vector<PeerId> RoutingTable::bucket(int index) const {
    std::vector<PeerId> out;
    if (index < 0 || index >= kBuckets) return out;
    std::lock_guard lock(mu_);
    for (const auto& c : buckets_[static_cast<std::size_t>(index)]) out.push_back(c.peer);
    return out;
}

std::vector<PeerId> RoutingTable::closest(const KadId& target, std::size_t count) const {
    std::lock_guard lock(mu_);
    if (byId_.empty() || count == 0) return {};
    // Ids sharing at least b leading bits with target form one range of the
    // index, and every id in it is closer than any id outside it. Start at
    // the longest prefix a neighbour of target shares and widen the range
    // one bit at a time until it holds count ids.
    auto at = byId_.lower_bound(target);
    int b = 0;
    // In sorted order the ids sharing the longest prefix with target sit next to it, so checking
    // both neighbours is enough.
    if (at != byId_.end()) b = std::max(b, commonPrefixLength(at->first, target));
    if (at != byId_.begin()) b = std::max(b, commonPrefixLength(std::prev(at)->first, target));
    auto lo = byId_.begin();
    auto hi = byId_.end();
    for (; b > 0; --b) {
        lo = byId_.lower_bound(fillFrom(target, b, false));
        hi = byId_.upper_bound(fillFrom(target, b, true));
        // For count 3, if 5 shared bits give 2 ids and 4 bits give 6, the search stops at 4 and
        // sorts those 6.
        if (static_cast<std::size_t>(std::distance(lo, hi)) >= count) break;
    }
    // No prefix held enough ids, so the whole index is taken, even if it has fewer than count.
    if (b == 0) {
        lo = byId_.begin();
        hi = byId_.end();
    }
    // Pointers into the index avoid copying peers for the sort; they hold only while mu_ is
    // locked.
    std::vector<const std::pair<const KadId, PeerId>*> range;
    for (auto it = lo; it != hi; ++it) range.push_back(&*it);
    const std::size_t n = std::min(count, range.size());
    std::partial_sort(range.begin(), range.begin() + static_cast<std::ptrdiff_t>(n), range.end(),
                      [&](const auto* x, const auto* y) { return kadCloser(x->first, y->first, target); });
    std::vector<PeerId> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(range[i]->second);
    return out;
}

}  // namespace tlk::netstack
