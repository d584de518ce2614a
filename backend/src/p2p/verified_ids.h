// The verdicts of the layer above that the network layer remembers: the
// last kMaxVerifiedIdsKept message ids it accepted, and the makers whose own
// copy of a frame came while another copy of it (passed on by a peer) was
// still being judged, so that the verdict counts them as players.
//
// A maker waits at the counting address of the connection its copy came
// on, at most kMaxWaitingPerAddress from one address (the address's oldest
// make room for its newest), so no address can push honest makers out;
// past kMaxVerifiedIdsKept in all, the one that waited longest goes. Safe
// from any thread.
#pragma once

#include "platform/netstack/host.h"
#include "platform/netstack/peer_id.h"

#include <asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tlk::p2p {

inline constexpr std::size_t kMaxVerifiedIdsKept = 4096;
inline constexpr std::size_t kMaxWaitingPerAddress = 64;

class VerifiedIds {
public:
    // The layer above accepted the frame: the makers that waited for it.
    std::vector<netstack::PeerId> accept(const std::string& id);
    // It refused the frame: nobody waits for it any longer.
    void refuse(const std::string& id);
    // The maker's own copy of a frame seen before, come over a connection
    // that counts at `from`: true when the frame was accepted; otherwise its
    // maker waits for the verdict.
    bool acceptedOrWait(const std::string& id, const netstack::PeerId& maker, const netstack::CountingAddress& from);

private:
    using Address = std::tuple<std::optional<asio::ip::address>, std::optional<netstack::PeerId>,
                               std::optional<netstack::PeerId>>;
    struct Waiter {
        netstack::PeerId maker;
        Address from;
        uint64_t number;  // in the order they came
    };
    using Waiting = std::map<std::string, Waiter>;
    void drop(Waiting::iterator it);

    mutable std::mutex mu_;
    std::set<std::string> ids_;
    std::deque<std::string> order_;
    Waiting waiting_;  // by message id
    // By number, oldest first: in all and per address.
    std::map<uint64_t, std::string> waitingOrder_;
    std::map<Address, std::map<uint64_t, std::string>> waitingFrom_;
    uint64_t next_ = 0;
};

}  // namespace tlk::p2p
