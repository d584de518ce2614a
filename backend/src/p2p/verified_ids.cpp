/*
 * One mutex guards two groups of state: accepted ids, as a set plus a queue by age, and waiting
 * makers, held in three maps that must agree. acceptedOrWait fills all three maps, and drop, which
 * needs the lock held, clears all three.
 */
#include "p2p/verified_ids.h"

namespace tlk::p2p {

std::vector<netstack::PeerId> VerifiedIds::accept(const std::string& id) {
    std::lock_guard lock(mu_);
    if (ids_.insert(id).second) {
        order_.push_back(id);
        // Accepting a known id again does not renew its place in the queue.
        if (order_.size() > kMaxVerifiedIdsKept) {
            ids_.erase(order_.front());
            order_.pop_front();
        }
    }
    std::vector<netstack::PeerId> makers;
    if (auto it = waiting_.find(id); it != waiting_.end()) {
        makers.push_back(it->second.maker);
        drop(it);
    }
    return makers;
}

void VerifiedIds::refuse(const std::string& id) {
    std::lock_guard lock(mu_);
    if (auto it = waiting_.find(id); it != waiting_.end()) drop(it);
}

bool VerifiedIds::acceptedOrWait(const std::string& id, const netstack::PeerId& maker,
                                 const netstack::CountingAddress& from) {
    std::lock_guard lock(mu_);
    if (ids_.contains(id)) return true;
    if (waiting_.contains(id)) return false;
    Address at{from.ip, from.relay, from.peer};
    // Numbers only grow, so begin() is the oldest waiter. If this drop happens, the overall limit
    // below is no longer reached.
    if (auto mine = waitingFrom_.find(at); mine != waitingFrom_.end() && mine->second.size() >= kMaxWaitingPerAddress)
        drop(waiting_.find(mine->second.begin()->second));
    if (waiting_.size() >= kMaxVerifiedIdsKept) drop(waiting_.find(waitingOrder_.begin()->second));
    const uint64_t number = next_++;
    waitingOrder_.emplace(number, id);
    waitingFrom_[at].emplace(number, id);
    waiting_.emplace(id, Waiter{maker, std::move(at), number});
    return false;
}

void VerifiedIds::drop(Waiting::iterator it) {
    const uint64_t number = it->second.number;
    waitingOrder_.erase(number);
    if (auto from = waitingFrom_.find(it->second.from); from != waitingFrom_.end()) {
        from->second.erase(number);
        // Empty entries go, so the map does not grow with each address ever seen.
        if (from->second.empty()) waitingFrom_.erase(from);
    }
    waiting_.erase(it);
}

}  // namespace tlk::p2p
