/*
 * Checks how a peer's reject message becomes a broadcast error. Tables of reject codes and reason
 * texts go through ParseBroadcastError, and both the resulting code and the text that quotes the
 * reason are compared. IsBroadcastError and failureText are then asked about the two kinds of
 * BroadcastFailure, a classified rejection and a plain Error. All input is built in the tests,
 * which share no state and need no peer or timer.
 */
#include "chainmote/neutrino/pushtx/broadcast_error.h"

#include <gtest/gtest.h>

namespace tlk::chainmote::neutrino::pushtx {
namespace {
namespace broadcast_error_test {

TEST(BroadcastError, ClassifiesRejectsByCodeThenReason) {
    using bch::RejectCode;
    using C = BroadcastErrorCode;
    struct Case {
        RejectCode code;
        const char* reason;
        C want;
    };
    // Under Duplicate the reason picks the result, and a conflict with the pool counts as Invalid
    // although its text names the mempool. The Obsolete and Checkpoint rows repeat reasons that
    // mean something under Duplicate, to show that they carry no weight under those codes.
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
        {RejectCode::Duplicate, "bad-txns-inputs-spent", C::Unknown},
        {RejectCode::Obsolete, "txn-already-known", C::Unknown},
        {RejectCode::Checkpoint, "already spent", C::Unknown},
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
    // The two casts stand for values without a name of their own; String has to answer Unknown for
    // them too.
    const std::pair<C, const char*> names[] = {{C::Unknown, "Unknown"},   {C::Invalid, "Invalid"},
                                               {C::InsufficientFee, "InsufficientFee"},
                                               {C::Mempool, "Mempool"},   {C::Confirmed, "Confirmed"},
                                               {static_cast<C>(5), "Unknown"}, {static_cast<C>(255), "Unknown"}};
    for (const auto& [code, name] : names) EXPECT_EQ(String(code), name);
}

TEST(BroadcastError, QuotesAtMostTheLongestReasonWithControlCharactersEscaped) {
    struct Case {
        std::string reason;
        std::string quoted;
    };
    // The limit counts raw bytes, before escaping: index 110 is the last of 111 bytes and is still
    // quoted, though the escaped text grows to 117 characters.
    std::string atLimit(bch::kMaxRejectReasonLen, 'a');
    atLimit[3] = '\n';
    atLimit[110] = '\x7f';
    // 110 letters and a two-byte character make 112 bytes. A cut at 111 would leave half of the
    // character, so the quote ends at 110.
    std::string splitsUtf8(110, 'b');
    splitsUtf8 += "\xc3\xa9";  // é across the cut
    const Case cases[] = {
        {"short", "short"},
        {atLimit, "aaa\\x0a" + std::string(106, 'a') + "\\x7f"},
        {splitsUtf8, std::string(110, 'b')},
        {std::string(111, 'c'), std::string(111, 'c')},
    };
    bch::MsgReject r{"tx", bch::RejectCode::Invalid, "", std::nullopt};
    for (const auto& c : cases) {
        r.reason = c.reason;
        EXPECT_EQ(ParseBroadcastError(r, "p").Reason, "rejected by p: " + c.quoted);
    }
    // The classification reads the whole reason.
    r.code = bch::RejectCode::Duplicate;
    // The 500 spaces push the telling words far beyond the quoted part, so a classification made
    // from the cut text would miss them.
    r.reason = std::string(500, ' ') + "txn-already-known";
    EXPECT_EQ(ParseBroadcastError(r, "p").Code, BroadcastErrorCode::Confirmed);
}

TEST(BroadcastError, IsBroadcastErrorLooksAtTheCode) {
    const BroadcastFailure mempool = BroadcastError{BroadcastErrorCode::Mempool, "m"};
    EXPECT_TRUE(IsBroadcastError(mempool, {BroadcastErrorCode::Mempool}));
    EXPECT_TRUE(IsBroadcastError(mempool, {BroadcastErrorCode::Invalid, BroadcastErrorCode::Mempool}));
    EXPECT_FALSE(IsBroadcastError(mempool, {BroadcastErrorCode::Confirmed}));
    EXPECT_FALSE(IsBroadcastError(mempool, {}));
    // A plain Error carries no broadcast code, so it does not match even when Unknown is asked
    // for.
    const BroadcastFailure other = Error(ErrBroadcasterStopped);
    EXPECT_FALSE(IsBroadcastError(other, {BroadcastErrorCode::Unknown}));
    EXPECT_EQ(failureText(other), "broadcaster has been stopped");
    EXPECT_EQ(failureText(mempool), "m");
}

}  // namespace broadcast_error_test
}  // namespace
}  // namespace tlk::chainmote::neutrino::pushtx
