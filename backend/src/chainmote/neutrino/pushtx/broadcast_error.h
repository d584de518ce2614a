// How a peer refused one of our transactions: the reject message's code and
// reason classified into the few cases a sender acts on (invalid, fee too
// low, already in the peer's memory pool, already in a block). Plain data
// and pure functions; any thread.
#pragma once

#include "platform/bch/wire_messages.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tlk::chainmote::neutrino::pushtx {

enum class BroadcastErrorCode : uint8_t {
    Unknown = 0,
    Invalid = 1,
    InsufficientFee = 2,
    Mempool = 3,
    Confirmed = 4,
};

// "Unknown", "Invalid", "InsufficientFee", "Mempool", "Confirmed"; any other
// value is "Unknown".
std::string_view String(BroadcastErrorCode code);

struct BroadcastError {
    BroadcastErrorCode Code = BroadcastErrorCode::Unknown;
    std::string Reason;  // the error text

    bool operator==(const BroadcastError&) const = default;
    // The peer already holds the transaction, so it is out on the network.
    bool alreadyKnown() const { return Code == BroadcastErrorCode::Mempool || Code == BroadcastErrorCode::Confirmed; }
};

// The classification of a reject message from the peer at peerAddress; the
// reason reads "rejected by <address>: <the peer's reason>".
BroadcastError ParseBroadcastError(const bch::MsgReject& reject, std::string_view peerAddress);

}  // namespace tlk::chainmote::neutrino::pushtx
