// The verdicts of the layer above that the network layer remembers: the
// last kMaxVerifiedIdsKept message ids it accepted, and the makers whose own
// copy of a frame came while another copy of it (passed on by a peer) was
// still being judged, so that the verdict counts them as players. Safe from
// any thread.
#pragma once

#include "platform/netstack/peer_id.h"

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tlk::p2p {

inline constexpr std::size_t kMaxVerifiedIdsKept = 4096;

class VerifiedIds {
public:
    // The layer above accepted the frame: the makers that waited for it.
    std::vector<netstack::PeerId> accept(const std::string& id);
    // It refused the frame: nobody waits for it any longer.
    void refuse(const std::string& id);
    // The maker's own copy of a frame seen before: true when the frame was
    // accepted; otherwise its maker waits for the verdict. Only the last
    // kMaxVerifiedIdsKept wait (one refused before stays among them).
    bool acceptedOrWait(const std::string& id, const netstack::PeerId& maker);

private:
    mutable std::mutex mu_;
    std::set<std::string> ids_;
    std::deque<std::string> order_;
    std::map<std::string, netstack::PeerId> waiting_;
    std::deque<std::string> waitingOrder_;  // may name some that have gone
};

}  // namespace tlk::p2p
