// Proving a listing through the shipped light client against a loopback
// regtest peer: the four chain reads the proof stands on, a listing and a
// forged row found by their filters and judged from merkle-checked blocks,
// and a block whose transactions do not hash to its header's merkle root.
#include "market/listing_proof.h"

#include "chainmote/neutrino/hub_fixture.h"
#include "platform/bch/script.h"
#include "platform/bch/text_util.h"
#include "platform/crypto/hash.h"
#include "support/listing_chain.h"

#include <gtest/gtest.h>

namespace tlk::market {
namespace {
namespace listing_proof_light_client_test {

using chainmote::neutrino::ChainService;
using chainmote::neutrino::FilterFetch;
using chainmote::neutrino::misbehaving;
using namespace std::chrono_literals;

const std::string kToken(64, 'a');
constexpr int32_t kListedAt = 20;  // the listing; the forged transaction one block later
constexpr int32_t kAnchor = 22;
constexpr int32_t kTip = 40;
constexpr int64_t kSpacing = 601;

class ListingProofOverTheLightClient : public chainmote::neutrino::HubFixture {
protected:
    void SetUp() override { forgetListingProofs(); }
    void TearDown() override { forgetListingProofs(); }

    // The chain's blocks end before the hub's now, so none lies in its future.
    std::shared_ptr<test::RegtestChain> makeListingChain() {
        auto chain = std::make_shared<test::RegtestChain>(kListedAt - 1, chainClock_);
        chain->extendWith({listing_});
        chain->extendWith({forged_});
        chain->extend(kTip - kListedAt - 1);
        return chain;
    }
    ListingClaim claimFor(const bch::Transaction& tx) const {
        return ListingClaim{tx.txid(), 1, lock_, kToken, 3, test::listingDateAnchoredAt(*chain_, kAnchor)};
    }
    // The proof on a task of its own while the hub's clock moves on, so that
    // a peer's silence ends in its time-out.
    Status proveWhileTimePasses(const ListingClaim& claim) {
        Status proof;
        auto q = run([&] { proof = proveListing(*hub, claim); });
        EXPECT_TRUE(test::waitFor([&] {
            timers->advance(1s);
            return q->done();
        }));
        return proof;
    }

    ManualClock chainClock_{kNow - (kTip - kListedAt + 2) * kSpacing};
    bch::Bytes lock_ = bch::payToScriptHash(crypto::hash160(bch::Bytes{0x51, 0x01}));
    bch::Transaction listing_ = test::listingTransaction(lock_, kToken, {3});
    // Pays the covenant's script its 546 satoshis, but carries no tokens.
    bch::Transaction forged_ = [this] {
        auto tx = test::listingTransaction(lock_, kToken, {3});
        tx.outputs[0].script = {0x6a};
        return tx;
    }();
    std::shared_ptr<test::RegtestChain> chain_ = makeListingChain();
};

TEST_F(ListingProofOverTheLightClient, TheChainReadsServeTheProof) {
    auto peer = startPeer(chain_);
    startSynced(*chain_, *peer);
    ChainService& chain = *hub;

    ASSERT_EQ(chain.GetBlockHash(kListedAt).value(), chain_->hash(kListedAt));
    EXPECT_EQ(chain.GetBlockHeader(chain_->hash(kListedAt)).value(), chain_->block(kListedAt).header);
    EXPECT_FALSE(chain.GetBlockHash(kTip + 1));
    EXPECT_FALSE(chain.GetBlockHeader(bch::BlockHash{}));

    // One filter alone, then a forward batch that asks for the rest of the chain at once.
    auto single = chain.GetCFilter(chain_->hash(5), FilterFetch::Single);
    ASSERT_TRUE(single && *single) << (single ? "no filter" : single.error().message());
    EXPECT_EQ(**single, chain_->filter(5));
    EXPECT_EQ(peer->receivedGetCFilters().back(), (bch::MsgGetCFilters{0, 5, chain_->hash(5)}));
    auto batch = chain.GetCFilter(chain_->hash(6), FilterFetch::ForwardBatch);
    ASSERT_TRUE(batch && *batch);
    EXPECT_EQ(**batch, chain_->filter(6));
    EXPECT_EQ(peer->receivedGetCFilters().back(), (bch::MsgGetCFilters{0, 6, chain_->hash(kTip)}));
    auto later = chain.GetCFilter(chain_->hash(kTip), FilterFetch::ForwardBatch);
    ASSERT_TRUE(later && *later);
    EXPECT_EQ(**later, chain_->filter(kTip));
    EXPECT_EQ(peer->getCFiltersRequests(), 2);

    auto block = chain.GetBlock(chain_->hash(kListedAt));
    ASSERT_TRUE(block) << block.error().message();
    EXPECT_EQ(**block, chain_->block(kListedAt));

    // Both transactions pay the covenant's script; only the listing carries the tokens.
    EXPECT_TRUE(proveListing(chain, claimFor(listing_)));
    auto forged = proveListing(chain, claimFor(forged_));
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().message(), kListingUnverified);
    EXPECT_EQ(peer->getCFiltersRequests(), 3) << "one more batch, for the window's blocks before the first fetched";
}

TEST_F(ListingProofOverTheLightClient, ABlockWhoseMerkleRootDoesNotMatchItsHeaderIsRefused) {
    auto bad = startPeer(chain_, misbehaving([](auto& m) { m.badMerkleAt = kListedAt; }));
    startSynced(*chain_, *bad);
    auto proof = proveWhileTimePasses(claimFor(listing_));
    ASSERT_FALSE(proof);
    EXPECT_EQ(proof.error().message(), kListingUnverified);
    EXPECT_GE(bad->getDataRequests(), 1);
    EXPECT_TRUE(logs.has("Invalid block for " + bch::hashToHex(chain_->hash(kListedAt)) + " received from " +
                         at(*bad) + " -- disconnecting peer"));

    // Not kept as a failure: an honest peer's block proves it.
    auto good = startPeer(chain_);
    connect(*good);
    EXPECT_TRUE(proveWhileTimePasses(claimFor(listing_)));
    EXPECT_EQ(good->getDataRequests(), 1);
}

}  // namespace listing_proof_light_client_test
}  // namespace
}  // namespace tlk::market
