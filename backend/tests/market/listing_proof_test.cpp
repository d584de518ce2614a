// Proving a listing from a served regtest chain: the search window around
// the listing's date, the covenant output and the token send it must carry,
// and the outcomes kept for the process.
#include "market/listing_proof.h"

#include "chainmote/slp/slp.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "support/fake_chain.h"
#include "support/listing_chain.h"

#include <gtest/gtest.h>

#include <functional>

namespace tlk::market {
namespace {
namespace listing_proof_test {

const std::string kToken(64, 'a');
// With the tip at 300, a window from 144 blocks before the anchor to 143 after it covers heights 6
// to 293. Heights 5 and 294, the nearest misses on either side, are still mined blocks, so a
// refusal there comes from the window and not from the chain's end.
constexpr int32_t kAnchor = 150;
constexpr int32_t kTip = 300;

// The salt is part of the hashed script, so another salt gives another script hash: 1 locks the
// fixture's covenant, 2 a foreign one.
bch::Bytes lockOf(uint8_t salt) { return bch::payToScriptHash(crypto::hash160(bch::Bytes{0x51, salt})); }

// The amounts belong to outputs 1, 2 and so on in order, since output 0 holds the send itself: {0,
// 3} gives output 1 nothing and output 2 three tokens.
bch::Bytes sendOf(const std::string& token, const std::vector<uint64_t>& amounts) {
    bch::Bytes id;
    EXPECT_TRUE(crypto::fromHex(token, id));
    return chainmote::slp::CreateOpReturnSend(1, id, amounts).value();
}

class ListingProof : public ::testing::Test {
protected:
    // Outcomes are kept for the whole process, so they are dropped before and after each test;
    // otherwise a proof from one test could answer for another.
    void SetUp() override { forgetListingProofs(); }
    void TearDown() override { forgetListingProofs(); }

    // Mines the listing at height at, the row dated so the window is anchored
    // at kAnchor, and gives the claim the row makes.
    ListingClaim mine(int32_t at, const std::function<void(bch::Transaction&)>& mutate = {},
                      const std::string& token = kToken) {
        auto tx = test::listingTransaction(lock_, token, {3, 7});
        // The change is made before the transaction is mined and its txid taken, so the claim
        // names the changed transaction. A refusal then comes from its outputs and not from a hash
        // that is nowhere in the chain.
        if (mutate) mutate(tx);
        auto chain = test::chainWithListing(clock_, tx, at, kTip);
        chain_->serveChain(chain);
        // Output 1 and quantity 3 describe the unchanged listing whatever mutate did, which is
        // what sets the claim against the mined outputs.
        return ListingClaim{tx.txid(), 1, lock_, token, 3, test::listingDateAnchoredAt(*chain, kAnchor)};
    }

    ManualClock clock_;
    bch::Bytes lock_ = lockOf(1);
    std::shared_ptr<test::FakeChainService> chain_ = std::make_shared<test::FakeChainService>();
};

TEST_F(ListingProof, TheWindowAndTheListingsOutputsDecide) {
    const struct {
        const char* what;
        int32_t at;
        std::function<void(bch::Transaction&)> mutate;
        bool proven;
    } cases[] = {
        {"in the anchor block", kAnchor, {}, true},
        {"three blocks earlier", kAnchor - 3, {}, true},
        {"144 blocks before the anchor", kAnchor - 144, {}, true},
        {"the window's last block", kAnchor + 143, {}, true},
        {"145 blocks before the anchor", kAnchor - 145, {}, false},
        {"after the window", kAnchor + 144, {}, false},
        {"no token send", kAnchor, [](bch::Transaction& tx) { tx.outputs[0].script = {0x6a}; }, false},
        {"another token", kAnchor,
         [](bch::Transaction& tx) { tx.outputs[0].script = sendOf(std::string(64, 'b'), {3}); }, false},
        {"two tokens instead of three", kAnchor,
         [](bch::Transaction& tx) { tx.outputs[0].script = sendOf(kToken, {2}); }, false},
        {"the tokens given to output 2", kAnchor,
         [](bch::Transaction& tx) { tx.outputs[0].script = sendOf(kToken, {0, 3}); }, false},
        {"a covenant output of 545", kAnchor, [](bch::Transaction& tx) { tx.outputs[1].value = 545; }, false},
        {"another covenant", kAnchor, [](bch::Transaction& tx) { tx.outputs[1].script = lockOf(2); }, false},
        {"the covenant output elsewhere", kAnchor, [](bch::Transaction& tx) { std::swap(tx.outputs[1], tx.outputs[2]); },
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The window cases mine one and the same transaction at different heights, so a proof kept
        // from an earlier case could answer for a later one that must fail.
        forgetListingProofs();
        const auto claim = mine(k.at, k.mutate);
        auto proof = proveListing(*chain_, claim);
        EXPECT_EQ(static_cast<bool>(proof), k.proven);
        if (!proof) {
            EXPECT_EQ(proof.error().message(), kListingUnverified);
        }
    }
}

TEST_F(ListingProof, APlaceholderTokenHasNoSendToCheck) {
    const std::string placeholder = "000000" + std::string(58, '1');
    // Output 0 is a bare OP_RETURN, the same change that gets an ordinary token's listing refused
    // as "no token send".
    const auto claim = mine(kAnchor, [](bch::Transaction& tx) { tx.outputs[0].script = {0x6a}; }, placeholder);
    EXPECT_TRUE(proveListing(*chain_, claim));
}

TEST_F(ListingProof, AWrongClaimIsRefused) {
    auto claim = mine(kAnchor);
    // Each change spoils one field of a claim that is otherwise true. Output 2 does exist, but it
    // is neither the covenant's nor the one given three tokens.
    for (auto change : std::vector<std::function<void(ListingClaim&)>>{
             [](ListingClaim& c) { c.quantity = 4; },
             [](ListingClaim& c) { c.index = 2; },
             [](ListingClaim& c) { c.index = 7; },
             [](ListingClaim& c) { c.txHash = "zz"; },
         }) {
        auto wrong = claim;
        change(wrong);
        EXPECT_FALSE(proveListing(*chain_, wrong));
    }
    // Proven last, so that a refusal of a wrong claim on the same transaction is shown not to
    // stick to the true one.
    EXPECT_TRUE(proveListing(*chain_, claim));
}

TEST_F(ListingProof, OutcomesFoundAreKeptAndAMissingListingIsLookedForAgain) {
    const auto proven = mine(kAnchor);
    ASSERT_TRUE(proveListing(*chain_, proven));
    // Taken after the first proof: the second must be answered without one more block or filter
    // being served.
    const int blocks = chain_->blocksServed(), filters = chain_->filtersServed();
    EXPECT_TRUE(proveListing(*chain_, proven));
    EXPECT_EQ(chain_->blocksServed(), blocks);
    EXPECT_EQ(chain_->filtersServed(), filters);

    // The transaction is found in its block but carries no send. That is a final outcome, so it is
    // kept like a success and the second attempt fetches no filters.
    const auto failed = mine(kAnchor, [](bch::Transaction& tx) { tx.outputs[0].script = {0x6a}; });
    ASSERT_FALSE(proveListing(*chain_, failed));
    const int afterFailed = chain_->filtersServed();
    EXPECT_FALSE(proveListing(*chain_, failed));
    EXPECT_EQ(chain_->filtersServed(), afterFailed);

    // Not yet mined: looked for again each time, and proven once it is.
    auto tx = test::listingTransaction(lock_, kToken, {3, 7});
    tx.outputs[2].value = 19'999;  // another transaction than the proven one
    chain_->serveChain(std::make_shared<test::RegtestChain>(kTip, clock_));
    const ListingClaim pending{tx.txid(), 1, lock_, kToken, 3, proven.insertDate};
    EXPECT_FALSE(proveListing(*chain_, pending));
    const int missing = chain_->filtersServed();
    EXPECT_FALSE(proveListing(*chain_, pending));
    // One search costs missing - afterFailed filters, and the second must cost the same again:
    // with 300 served before and 588 after the first search, the total is 588 + 288 = 876, which
    // is 2 * 588 - 300.
    EXPECT_EQ(chain_->filtersServed(), 2 * missing - afterFailed);
    chain_->serveChain(test::chainWithListing(clock_, tx, kAnchor, kTip));
    EXPECT_TRUE(proveListing(*chain_, pending));
}

TEST_F(ListingProof, TheAnchorIsTheFirstBlockWhoseMedianTimeReachesTheDate) {
    const auto chain = test::chainWithListing(clock_, test::listingTransaction(lock_, kToken, {3}), kAnchor, kTip);
    chain_->serveChain(chain);
    // Heights 0 and 1 have fewer than the eleven blocks of a full median time, and kTip is the
    // last height that can be an anchor.
    for (int32_t anchor : {0, 1, 12, kAnchor, kTip}) {
        // The helper's date has the slack included, while listingWindowAnchor takes a date with
        // the slack already off.
        const int64_t date = test::listingDateAnchoredAt(*chain, anchor) - kListingDateSlack;
        EXPECT_EQ(listingWindowAnchor(*chain_, date, kTip).value(), anchor) << anchor;
    }
    // One more than the date that anchors at the tip is reached by no block, and the answer is
    // then the height after the tip, 301.
    const int64_t afterTip = test::listingDateAnchoredAt(*chain, kTip) - kListingDateSlack + 1;
    EXPECT_EQ(listingWindowAnchor(*chain_, afterTip, kTip).value(), kTip + 1);
}

}  // namespace listing_proof_test
}  // namespace
}  // namespace tlk::market
