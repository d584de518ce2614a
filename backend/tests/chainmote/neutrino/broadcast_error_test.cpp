#include "chainmote/neutrino/pushtx/broadcast_error.h"

#include <gtest/gtest.h>

namespace tlk::chainmote::neutrino::pushtx {
namespace {

TEST(BroadcastError, ClassifiesRejectsByCodeThenReason) {
    using bch::RejectCode;
    using C = BroadcastErrorCode;
    struct Case {
        RejectCode code;
        const char* reason;
        C want;
    };
    const Case cases[] = {
        {RejectCode::Invalid, "txn-already-in-mempool", C::Invalid},  // the code decides first
        {RejectCode::Nonstandard, "dust", C::Invalid},
        {RejectCode::InsufficientFee, "min relay fee not met", C::InsufficientFee},
        {RejectCode::Duplicate, "txn-mempool-conflict", C::Invalid},
        {RejectCode::Duplicate, "txn-already-in-mempool", C::Mempool},
        {RejectCode::Duplicate, "txn-already-known", C::Confirmed},
        {RejectCode::Duplicate, "bad-txns-inputs-missingorspent: already spent", C::Invalid},
        {RejectCode::Duplicate, "already have transaction", C::Mempool},
        {RejectCode::Duplicate, "transaction already exists", C::Confirmed},
        {RejectCode::Duplicate, "TXN-ALREADY-KNOWN", C::Unknown},  // case-sensitive
        {RejectCode::Dust, "dust", C::Unknown},
        {RejectCode::Malformed, "", C::Unknown},
    };
    for (const auto& c : cases) {
        bch::MsgReject r;
        r.command = "tx";
        r.code = c.code;
        r.reason = c.reason;
        auto e = ParseBroadcastError(r, "10.0.0.1:8333");
        EXPECT_EQ(e.Code, c.want) << c.reason;
        EXPECT_EQ(e.Reason, std::string("rejected by 10.0.0.1:8333: ") + c.reason);
    }
    EXPECT_EQ(String(C::InsufficientFee), "InsufficientFee");
    EXPECT_EQ(String(static_cast<C>(9)), "Unknown");
}

}  // namespace
}  // namespace tlk::chainmote::neutrino::pushtx
