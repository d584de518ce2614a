/*
 * Turns a peer's reject message into a class and a printable text, and reads either back out of a
 * failure. The class is taken from the whole reason, the text from a cut and escaped copy, so
 * shortening cannot change the class.
 */
#include "chainmote/neutrino/pushtx/broadcast_error.h"

#include "utils/utils.h"

namespace tlk::chainmote::neutrino::pushtx {

std::string_view String(BroadcastErrorCode code) {
    switch (code) {
        case BroadcastErrorCode::Invalid: return "Invalid";
        case BroadcastErrorCode::InsufficientFee: return "InsufficientFee";
        case BroadcastErrorCode::Mempool: return "Mempool";
        case BroadcastErrorCode::Confirmed: return "Confirmed";
        default: return "Unknown";
    }
}

namespace {

BroadcastErrorCode classify(bch::RejectCode code, std::string_view reason) {
    using bch::RejectCode;
    switch (code) {
        case RejectCode::Invalid:
        case RejectCode::Nonstandard: return BroadcastErrorCode::Invalid;
        case RejectCode::InsufficientFee: return BroadcastErrorCode::InsufficientFee;
        case RejectCode::Duplicate: break;
        default: return BroadcastErrorCode::Unknown;
    }
    // Duplicates are told apart by the node's reason text; first match wins.
    struct Rule {
        std::string_view text;
        BroadcastErrorCode code;
    };
    static constexpr Rule kDuplicateRules[] = {
        {"txn-mempool-conflict", BroadcastErrorCode::Invalid},
        {"txn-already-in-mempool", BroadcastErrorCode::Mempool},
        {"txn-already-known", BroadcastErrorCode::Confirmed},
        {"already spent", BroadcastErrorCode::Invalid},
        {"already have transaction", BroadcastErrorCode::Mempool},
        {"transaction already exists", BroadcastErrorCode::Confirmed},
    };
    // A case-sensitive substring search, so text around the phrase does no harm: "18:
    // txn-already-known" gives Confirmed.
    for (const auto& rule : kDuplicateRules)
        if (reason.find(rule.text) != std::string_view::npos) return rule.code;
    return BroadcastErrorCode::Unknown;
}

// The peer's reason as an error text may quote it: at most
// kMaxQuotedReasonLen bytes, never ending inside a UTF-8 sequence, with
// control characters written as \xNN.
std::string quotedReason(std::string_view reason) {
    const std::string_view kept = utils::Utf8Cut(reason, kMaxQuotedReasonLen);
    std::string out;
    // Only a starting size: an escaped byte takes four characters, so 111 control bytes become
    // 444.
    out.reserve(kept.size());
    // Unsigned matters here: as negative chars, UTF-8 bytes from 0x80 up would pass the test below
    // 0x20 and index kHex out of range.
    for (unsigned char c : kept) {
        if (c < 0x20 || c == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            // High half first: a newline, 0x0a, gives 0 and then a, written \x0a.
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

BroadcastError ParseBroadcastError(const bch::MsgReject& reject, std::string_view peerAddress) {
    BroadcastError e;
    e.Code = classify(reject.code, reject.reason);
    e.Reason = "rejected by " + std::string(peerAddress) + ": " + quotedReason(reject.reason);
    return e;
}

const std::string& failureText(const BroadcastFailure& failure) {
    // This reference points into failure, so it must not outlive it.
    if (const auto* be = std::get_if<BroadcastError>(&failure)) return be->Reason;
    return std::get<Error>(failure).message();
}

bool IsBroadcastError(const BroadcastFailure& failure, std::initializer_list<BroadcastErrorCode> codes) {
    const auto* be = std::get_if<BroadcastError>(&failure);
    // A plain Error matches no code, not even Unknown; an empty list of codes matches nothing
    // either.
    if (!be) return false;
    for (auto c : codes)
        if (be->Code == c) return true;
    return false;
}

}  // namespace tlk::chainmote::neutrino::pushtx
