// How a peer refused one of our transactions: the reject message's code and
// reason classified into the few cases a sender acts on (invalid, fee too
// low, already in the peer's memory pool, already in a block). Plain data
// and pure functions; any thread.
#pragma once

#include "base/result.h"
#include "platform/bch/wire_messages.h"

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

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

inline constexpr const char* ErrBroadcasterStopped = "broadcaster has been stopped";

// The most of a peer's reason that an error text quotes: the longest reason
// the reject message was ever meant to carry.
inline constexpr size_t kMaxQuotedReasonLen = 111;

// The classification of a reject message from the peer at peerAddress; the
// reason reads "rejected by <address>: <the peer's reason>", the peer's part
// cut to kMaxQuotedReasonLen bytes with control characters escaped, since
// it reaches the player's screen and the log.
BroadcastError ParseBroadcastError(const bch::MsgReject& reject, std::string_view peerAddress);

// What one announcement of a transaction showed of the peers it went to:
// Held when a peer that asked for it took it or answered that it already
// has it; Refused when every one of them asked for it and rejected it for
// another cause; Unheard otherwise (no peer, or a peer that stayed silent;
// a reject from a peer that never asked counts for nothing).
enum class KeptAnswer : uint8_t { Unheard, Held, Refused };

// What announcing a transaction can fail with: a peer's classified
// rejection, or any other error.
using BroadcastFailure = std::variant<BroadcastError, Error>;
using BroadcastStatus = std::expected<void, BroadcastFailure>;

// The failure's error text.
const std::string& failureText(const BroadcastFailure& failure);

// Whether failure is a BroadcastError with one of codes.
bool IsBroadcastError(const BroadcastFailure& failure, std::initializer_list<BroadcastErrorCode> codes);

}  // namespace tlk::chainmote::neutrino::pushtx
