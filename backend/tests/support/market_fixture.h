// The market covenant's test fixture, shared with the committed libauth
// vectors (backend/tests/market/vectors/market.json, whose "fixture" holds the
// same values): a sale and a bid covenant over the committed wallet-key
// vectors' addresses, and the spends of both branches built with the market's
// own functions. Any thread.
#pragma once

#include "market/covenant.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tlk::test {

const nlohmann::json& marketVectors();

struct Spend {
    bch::Transaction tx;
    std::vector<bch::TxOut> sourceOutputs;  // one per input

    // Every input passes the script check; the first failure otherwise.
    Status verify() const;
};

class MarketFixture {
public:
    MarketFixture();

    crypto::PrivateKey seller, bidder, taker;  // wallet-key vector addresses 0, 1, 2
    std::vector<bch::TxOut> saleImage, bidImage;
    bch::Bytes saleScript, bidScript;

    bch::TxOut payTo(const crypto::PrivateKey& key, int64_t value) const;
    bch::TxOut covenantOutput(const bch::Bytes& script, int64_t value) const;

    // What a spend may change before it is signed: the outputs, the value the
    // covenant input claims, the redeem script pushed, the covenant key.
    struct Options {
        bool optional = false;
        std::function<void(std::vector<bch::TxOut>&)> mutate;
        int64_t value = 546;
        std::optional<bch::Bytes> script;
        std::optional<crypto::PrivateKey> signer;
    };
    Result<Spend> takeListing(const Options& o) const;
    Result<Spend> fillBid(bool optional) const;
    // Two bids of one image spent by one transaction that delivers once.
    Result<Spend> fillTwoBids() const;
    Result<Spend> withdrawListing(const crypto::PrivateKey& signer) const;

    // The spends of the vectors' "spends" table, by name.
    Result<Spend> spend(const std::string& name) const;
};

}  // namespace tlk::test
