#include "p2p/verified_ids.h"

namespace tlk::p2p {

std::vector<netstack::PeerId> VerifiedIds::accept(const std::string& id) {
    std::lock_guard lock(mu_);
    if (ids_.insert(id).second) {
        order_.push_back(id);
        if (order_.size() > kMaxVerifiedIdsKept) {
            ids_.erase(order_.front());
            order_.pop_front();
        }
    }
    std::vector<netstack::PeerId> makers;
    if (auto node = waiting_.extract(id)) makers.push_back(std::move(node.mapped()));
    return makers;
}

void VerifiedIds::refuse(const std::string& id) {
    std::lock_guard lock(mu_);
    waiting_.erase(id);
}

bool VerifiedIds::acceptedOrWait(const std::string& id, const netstack::PeerId& maker) {
    std::lock_guard lock(mu_);
    if (ids_.contains(id)) return true;
    while (!waitingOrder_.empty() &&
           (waiting_.size() >= kMaxVerifiedIdsKept || waitingOrder_.size() >= 2 * kMaxVerifiedIdsKept)) {
        waiting_.erase(waitingOrder_.front());
        waitingOrder_.pop_front();
    }
    if (waiting_.try_emplace(id, maker).second) waitingOrder_.push_back(id);
    return false;
}

}  // namespace tlk::p2p
