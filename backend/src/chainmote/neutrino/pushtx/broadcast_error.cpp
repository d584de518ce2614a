#include "chainmote/neutrino/pushtx/broadcast_error.h"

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
    for (const auto& rule : kDuplicateRules)
        if (reason.find(rule.text) != std::string_view::npos) return rule.code;
    return BroadcastErrorCode::Unknown;
}

}  // namespace

BroadcastError ParseBroadcastError(const bch::MsgReject& reject, std::string_view peerAddress) {
    BroadcastError e;
    e.Code = classify(reject.code, reject.reason);
    e.Reason = "rejected by " + std::string(peerAddress) + ": " + reject.reason;
    return e;
}

}  // namespace tlk::chainmote::neutrino::pushtx
